/*
 * Prepares each launch and clears old data. InitializeMain stores the start path and time, points
 * SSH_ASKPASS at a helper program, installs signal handlers and three stages of startup event
 * handlers, writes the defaults version, drops a bad transfer-column layout, creates the product
 * folders, starts NMain with the launch mode read from the environment and saves the defaults. The
 * Remove functions delete leftover temporary items, offline folders and the database folder.
 */
#include "app/NInitializer.h"

#include "app/Signals.h"
#include "app/StartupEvents.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
const QString kProductFolder = QStringLiteral("Kestrow");
const QString kDatabaseFolder = QStringLiteral("KESTROWDB");
const QString kOfflineFolder = QStringLiteral("Offline");
const QString kTransferColumnsKey = QStringLiteral("TMBrowser");
constexpr int kLastColumn = 8;
constexpr qint64 kDefaultsVersion = 200;
// Appended to the install prefix: an executable at /usr/bin/kestrow gives
// /usr/libexec/kestrow/quillet.
const QString kQuilletInPrefix = QStringLiteral("/libexec/kestrow/quillet");

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A non-folder item of the name goes first; the folder and its parents are made when missing.
void MakeProductFolder(const QString& path) {
    const QFileInfo info(path);
    // isSymLink catches a dangling link, which exists() reports as absent because it follows the
    // link; a link to a folder counts as a folder and is kept.
    if (info.exists() || info.isSymLink()) {
        if (!info.isDir())
            QFile::remove(path);
    }
    // A fresh QFileInfo, since info still describes the item removed just above.
    if (!QFileInfo(path).exists())
        QDir().mkpath(path);
}

bool IsExecutableFile(const QString& path) {
    const QFileInfo info(path);
    // isFile follows links; access tests execute permission for this process's real user.
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString ExecutablePath() {
    // Empty when the link cannot be read, which sends AskpassProgram to its argv0 fallback.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void RemoveTree(const QString& path) {
    const QFileInfo info(path);
    // A link to a folder is removed as a link and never followed, so the folder it points at keeps
    // its contents.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}
} // namespace

namespace NInitializer {

bool InitializeMain(int argc, char** argv) {
    UserDefaults& defaults = UserDefaults::Standard();
    // An argc of zero or a null argv[0] records an empty path.
    const char* argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    defaults.SetObject(QStringLiteral("LastStartPath"), QString::fromUtf8(argv0));
    defaults.SetObject(QStringLiteral("LastStartDate"), QDateTime::currentDateTimeUtc());
    SetAskpassVariable(argv0);
    InstallSignalHandlers();
    InstallStartupEventHandlers(5);
    defaults.SetObject(QStringLiteral("Version"), kDefaultsVersion);
    CheckTransferColumns(defaults);
    CreareBDFolder();
    NMain* main = NMain::Shared();
    main->Init(QStringLiteral(KESTROW_VERSION));
    InstallStartupEventHandlers(10);
    main->iCronActivation = LaunchModeFromEnvironment();
    // The event loop's first turn runs the launch sequence (main() arranges it once the application exists).
    main->iDidFinishLaunchingObserved = true;
    InstallStartupEventHandlers(14);
    defaults.Synchronize();
    return true;
}

void CreareBDFolder() {
    const std::string support = UserApplicationSupportFolder();
    if (!support.empty())
        MakeProductFolder(FromPath(support) + QLatin1Char('/') + kProductFolder);
    const std::string caches = UserCachesFolder();
    if (caches.empty())
        return;
    const QString cache = FromPath(caches) + QLatin1Char('/') + kProductFolder;
    MakeProductFolder(cache);
    MakeProductFolder(cache + QLatin1Char('/') + kDatabaseFolder);
}

void CheckTransferColumns(UserDefaults& defaults) {
    const QVariantMap layout = defaults.DictionaryForKey(kTransferColumnsKey);
    const auto key = [](int column) { return QStringLiteral("XCol%1Id").arg(column); };
    // A layout with no XCol8Id is dropped whole: a stored layout of columns 0 to 7 only is
    // removed.
    if (!layout.contains(key(kLastColumn))) {
        defaults.RemoveObject(kTransferColumnsKey);
        return;
    }
    QSet<QString> seen;
    // Walks from XCol0Id until the first missing key; two columns with the same id, such as
    // XCol2Id and XCol5Id both "size", drop the layout. Columns after a gap are not checked.
    for (int column = 0; layout.contains(key(column)); ++column) {
        const QString id = layout.value(key(column)).toString();
        if (seen.contains(id)) {
            defaults.RemoveObject(kTransferColumnsKey);
            return;
        }
        seen.insert(id);
    }
}

int LaunchModeFromEnvironment() {
    int mode = kLaunchNormal;
    const char* cron = std::getenv("KEST_CRON");
    // Only the exact text "1" counts: "01" or "yes" leave a normal launch.
    if (cron != nullptr && std::string(cron) == "1")
        mode = kLaunchScheduled;
    // Children (a scheduled start's own helpers) see the mode the program was started in.
    setenv("KEST_CRON", "0", 0);
    // Presence alone, even with an empty value, makes a widget launch and overrides a scheduled
    // one; the variable is removed so children do not inherit it.
    if (std::getenv("KEST_WDGT") != nullptr) {
        unsetenv("KEST_WDGT");
        mode = kLaunchWidget;
    }
    return mode;
}

QString AskpassProgram(const QString& executablePath, const QString& argv0) {
    if (!executablePath.isEmpty()) {
        // The prefix is the folder above the executable's own (bin/ in an install and in the build tree).
        const QString prefix = QFileInfo(QFileInfo(executablePath).path()).path();
        const QString installed = prefix + kQuilletInPrefix;
        if (IsExecutableFile(installed))
            return installed;
    }
    // Fallback through the start path: /opt/k/bin/kestrow becomes /opt/k/libexec/kestrow/quillet.
    // replace changes every occurrence.
    if (argv0.contains(QStringLiteral("/bin/kestrow"))) {
        QString fromArgument = argv0;
        fromArgument.replace(QStringLiteral("/bin/kestrow"), kQuilletInPrefix);
        if (IsExecutableFile(fromArgument))
            return fromArgument;
    }
    // Never the program itself: ssh would start a second Kestrow to ask for a password.
    return QString();
}

void SetAskpassVariable(const char* argv0) {
    const QString askpass = AskpassProgram(ExecutablePath(), QString::fromUtf8(argv0));
    if (askpass.isEmpty()) {
        // Removed so that an SSH_ASKPASS inherited from the parent does not stay in effect.
        unsetenv("SSH_ASKPASS");
        std::fprintf(stderr, "SSH_ASKPASS not set: no executable quillet in libexec/kestrow/ beside %s\n", argv0);
        return;
    }
    setenv("SSH_ASKPASS", QFile::encodeName(askpass).constData(), 1);
}

void RemoveKESTFilesFromCachesFolder() {
    const std::string temporary = UserTemporaryFolder();
    if (temporary.empty())
        return;
    const QDir folder(FromPath(temporary));
    QStringList collected;
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.left(5).compare(QStringLiteral("Kstr."), Qt::CaseInsensitive) == 0)
            collected << folder.filePath(name);
    for (const QString& path : collected)
        RemoveTree(path);
}

void RemoveOfflineFile520() {
    const QString cache = NAppHelp::MainCacheFolder();
    if (!cache.isEmpty())
        RemoveTree(cache + QLatin1Char('/') + kOfflineFolder);
}

void RemoveOfflineFile() {
    const QString support = NAppHelp::ApplicationSupportFolder();
    const QString offline = support + QLatin1Char('/') + kOfflineFolder;
    // A dangling link named Offline is not removed, because QFileInfo::exists follows links.
    if (QFileInfo(support).isDir() && QFileInfo::exists(offline))
        RemoveTree(offline);
}

void RemoveAllDB() {
    const QString cache = NAppHelp::MainCacheFolder();
    if (cache.isEmpty())
        return;
    RemoveTree(cache + QLatin1Char('/') + kDatabaseFolder);
    RemoveTree(cache + QLatin1Char('/') + kOfflineFolder);
}

} // namespace NInitializer
