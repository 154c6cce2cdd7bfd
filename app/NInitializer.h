#pragma once
// What the program does before its event loop runs: the start keys, the askpass program for ssh, signal
// handling, the event handlers, the transfer list's column check, the data and cache folders, the
// application's delegate and the launch mode. Also the clean-ups of the cache folders, which the start
// itself does not run.

#include <QString>

class UserDefaults;

namespace NInitializer {

// Launch modes (NMain::iCronActivation).
constexpr int kLaunchNormal = 0;
constexpr int kLaunchScheduled = 1;
constexpr int kLaunchWidget = 2;

// The start-up sequence; always true. Run once, before the QApplication exists.
bool InitializeMain(int argc, char** argv);

// The data folder's and the cache folder's "Kestrow" and the cache's "KESTROWDB": an item of that name that
// is not a folder is removed first, a missing folder is made.
void CreareBDFolder();

// Removes the transfer list's column layout unless its nine column ids are all there and all different.
void CheckTransferColumns(UserDefaults& defaults);

// The launch mode from KEST_CRON and KEST_WDGT; KEST_CRON is "0" afterwards unless it was set, KEST_WDGT is
// removed.
int LaunchModeFromEnvironment();

// The askpass program for ssh: Quillet in libexec/kestrow/ of the prefix above the executable's folder, else
// argv[0] with "/bin/kestrow" replaced by "/libexec/kestrow/quillet"; "" when neither is an executable file.
QString AskpassProgram(const QString& executablePath, const QString& argv0);
// Sets SSH_ASKPASS to AskpassProgram() of this process, or unsets it and logs why.
void SetAskpassVariable(const char* argv0);

// The clean-ups start-up offers but does not run; errors are ignored.
void RemoveKESTFilesFromCachesFolder();
void RemoveOfflineFile520();
void RemoveOfflineFile();
void RemoveAllDB();

// Does nothing.
inline void CreateKESTSubfolder() {}

} // namespace NInitializer
