// NMain: the launch sequence, the first windows and the folders and clean-ups of the launch.
#include "document/NDocument.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "localtools/NExtEditor.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/MountWatcher.h"
#include "window/NExtEditorPanes.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NQLPreview.h"
#include "window/WndController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>

#include "protocols/s3/S3Api.h"
#include <cstdio>

#include <QFile>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <thread>

namespace {
const QString kOpenedWindowsKey = QStringLiteral("OpenedWindows");
const QString kLaunchedAlreadyKey = QStringLiteral("kestrowLaunchedAlready");
const QString kClearDateKey = QStringLiteral("ClearDate2");
constexpr qint64 kClearInterval = 1728000; // 20 days, in seconds
// The soft open-file limit that RaiseOpenFileLimit aims for.
constexpr rlim_t kOpenFiles = 1024;
// Values of iCronActivation tested below. Only kLaunchNormal checks for upgrades, opens the first
// windows and may show the address book. kLaunchWidget alone skips the clean-up, the offline check
// and the side bar.
constexpr int kLaunchNormal = 0;
constexpr int kLaunchWidget = 2;
// "ABstate": the address book was open in its own window.
constexpr int kAddrBookInOwnWindow = 2;

// Calls a neighbour after a delay, when it is registered then as well.
template <typename Link>
void PerformLater(QObject* target, const char* name, Link* const& link, void (Link::*call)(),
                  std::chrono::milliseconds delay) {
    // The link is captured by reference to the member pointer itself. The delayed call therefore
    // sees it if it has been cleared in the meantime, which requires that member to outlive the
    // delay.
    if (link == nullptr)
        return;
    DelayedPerform::Perform(
        target, QLatin1String(name),
        [&link, call] {
            if (link != nullptr)
                (link->*call)();
        },
        delay);
}
} // namespace

// Raises a soft limit below 1024, never above the hard limit, which is left unchanged. Example:
// soft 256 with hard 512 becomes 512, and soft 256 with an unlimited hard limit becomes 1024.
void NMain::RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kOpenFiles)
        return;
    // A lowered hard limit could never be raised again by this process or its children.
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kOpenFiles ? kOpenFiles : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void NMain::ApplicationDidStarted() {
    // Cleared on every start of the sequence.
    iDidFinishLaunchingObserved = false;
    // A quit request (SIGTERM) read on the loop's first turn ahead of this one: no windows flash up, no
    // clean-up thread outlives the program.
    if (iTerminated)
        return;
    RaiseOpenFileLimit();
    MakeExtEditor();
    UserDefaults& defaults = UserDefaults::Standard();
    SetLastOpenedDocNumber(static_cast<int>(defaults.IntegerForKey(kOpenedWindowsKey)));
    defaults.SetObject(QStringLiteral("warnExisting"), true);
    CreateCacheFolders();
    if (iQLPreview == nullptr)
        iQLPreview = std::make_unique<NQLPreview>();
    WatchWindowActivation();
    // A scheduled launch shows the transfer list alone: it needs the menus too.
    GiveMenusToEveryWindow();
    if (iCronActivation == kLaunchNormal)
        PerformLater(Target(), "CheckForUpgrade", iUpgrade, &NUpgradeLink::CheckForUpgrade, iUpgradeDelay);
    // Every mount change refreshes all the computer views.
    new MountWatcher([this] { RefreshAllCompView(); }, Target());
    StartFirstNewDocument();
    if (iCronActivation == kLaunchNormal && iAddrBookWindow != nullptr &&
        defaults.IntegerForKey(QStringLiteral("ABstate")) == kAddrBookInOwnWindow)
        iAddrBookWindow->ShowAddrBook();
    if (iCronActivation != kLaunchWidget) {
        // A thread from an earlier call is joined first, because assigning to a joinable
        // std::thread terminates the program.
        if (iCleanUp.joinable())
            iCleanUp.join();
        iCleanUp =
            std::thread([this] { RemoveOldBDFiles(iClock ? iClock() : QDateTime::currentDateTimeUtc()); });
        FixOfflineIntegrity();
        PerformLater(Target(), "StartCombining", iCombining, &NCombiningLink::StartCombining,
                     iCombiningDelay);
        if (iSideBar != nullptr)
            iSideBar->InitializeSideBaritems();
    }
}

// Creates the external editor once and keeps it for the program's life. iExtEditor and the sheets'
// editor link are filled only when they are still empty, so values set elsewhere are kept.
void NMain::MakeExtEditor() {
    if (!iExtEditorOwned) {
        iExtEditorOwned = std::make_unique<NExtEditor>();
        iExtEditorOwned->InitWithTarget(Target(),
                                        [this](NExtEditorData* edited) { ExternalEditorCallback(edited); });
        iExtEditorOwned->iApplicationTerminated = [this](const QString& editor) {
            TerminateApplicationNotification(editor);
        };
        iExtEditorOwned->iCopyKept = [this](const QString& path) { EditedCopyKept(path); };
        iExtEditorPanes = std::make_unique<NExtEditorPanes>(iExtEditorOwned.get());
    }
    if (iExtEditor == nullptr)
        iExtEditor = iExtEditorOwned.get();
    if (SheetEndLinks::Shared().editor == nullptr)
        SheetEndLinks::Shared().editor = iExtEditorPanes.get();
}

// Shows the windows and sets iReady. A pending server file is handled before a pending location
// file, and both are dropped afterwards. With neither, the remembered number of windows is opened.
void NMain::StartFirstNewDocument() {
    UnhideMainWindows();
    RegisterInRdv();
    iReady = true;
    if (!PendingServerFile.isEmpty()) {
        ReadSrvInfoAndDownload(PendingServerFile);
        PendingServerFile.clear();
        PendingLocationFile.clear();
        return;
    }
    if (!PendingLocationFile.isEmpty()) {
        ReadURLFromResAndConnect(PendingLocationFile);
        PendingLocationFile.clear();
        return;
    }
    // Started by the droplet program: its request opens the window it needs.
    if (DropletWindowFlag || iCronActivation != kLaunchNormal || WasLaunchedByProcess(QStringLiteral("dplt")))
        return;
    if (NumberOfMainWindows() == 0) {
        UserDefaults& defaults = UserDefaults::Standard();
        // Example: a stored count of 3 opens three windows. A count of 0 opens one window on a
        // later launch and two on the very first.
        int count = iLastOpenedDocNumber;
        bool firstLaunch = false;
        // A damaged count below 1 would open no window at all.
        if (count <= 0) {
            // The very first launch shows two windows side by side, locked together.
            firstLaunch = !defaults.BoolForKey(kLaunchedAlreadyKey);
            count = firstLaunch ? 2 : 1;
            defaults.SetObject(kLaunchedAlreadyKey, true);
        }
        iLastOpenedDocNumber = count;
        for (int i = 0; i < count; ++i) {
            NDocument* document = OpenDocument(false);
            if (firstLaunch && document->WC() != nullptr)
                if (auto* window = dynamic_cast<NLockedWindow*>(document->WC()->Window()))
                    window->CheckForFirstLaunch(count);
        }
    }
    if (iDemo() != nullptr)
        PerformDemoStep(QStringLiteral("DemoForKeyWindow"), [this] { DemoForKeyWindow(); }, iDemoDelay);
    UserDefaults& defaults = UserDefaults::Standard();
    if (iMTM != nullptr && defaults.BoolForKey(QStringLiteral("TQOpen"))) {
        iMTM->ShowWindow();
        if (defaults.BoolForKey(QStringLiteral("TQLock")))
            iMTM->SetLocked(true);
    }
}

bool NMain::ApplicationShouldOpenUntitledFile() const {
    return iReady && iCronActivation == kLaunchNormal;
}

NDocument* NMain::NewDocument() {
    return iReady ? OpenDocument(true) : nullptr;
}

NDocument* NMain::OpenDocument(bool userAsked) {
    // Set to 1 only while MakeWindowControllers runs and reset right after, so only the creation
    // of the window sees whether the user asked for it.
    iUserNewDocument = userAsked ? 1 : 0;
    auto* document = new NDocument();
    document->MakeWindowControllers();
    iUserNewDocument = 0;
    if (WndController* controller = document->WC()) {
        // The controller is marked to delete the document when its window closes.
        controller->iDeleteDocumentOnClose = true;
        controller->Window()->show();
    }
    WindowActivated(document);
    return document;
}

// Makes the cache folder and its KESTROWDB subfolder. mkpath also succeeds for folders that
// already exist.
void NMain::CreateCacheFolders() {
    const QString cache = NAppHelp::MainCacheFolder();
    if (cache.isEmpty())
        return;
    QDir().mkpath(cache);
    QDir().mkpath(cache + QStringLiteral("/KESTROWDB"));
}

// Runs on the clean-up thread. The first run only records the date. Later runs act only when more
// than kClearInterval seconds have passed: at 1728000 seconds nothing happens, at 1728001 the
// cache's "trace." files and the side bar's dead files are removed and the date is stored again.
void NMain::RemoveOldBDFiles(const QDateTime& now) {
    UserDefaults& defaults = UserDefaults::Standard();
    const QDateTime last = defaults.ObjectForKey(kClearDateKey).toDateTime();
    if (!last.isValid()) {
        defaults.SetObject(kClearDateKey, now);
        return;
    }
    if (last.secsTo(now) <= kClearInterval)
        return;
    const QString cache = NAppHelp::MainCacheFolder();
    if (cache.isEmpty() || !QFileInfo(cache).isDir())
        return;
    const QDir folder(cache);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QStringLiteral("trace.")))
            QFile::remove(folder.filePath(name));
    if (iSideBar != nullptr)
        iSideBar->RemoveDeadFiles();
    defaults.SetObject(kClearDateKey, now);
}

// Does something only while offline browsing is on. It then expires the listings beyond the cache
// limit.
void NMain::FixOfflineIntegrity() {
    NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr || !prefs->OfflineBrws())
        return;
    DBOfflineBrowser offline;
    if (offline.OpenDatabase())
        offline.ExpireOldListings(prefs->CacheLimit());
}

// Packs major and minor into digits that are read as hexadecimal, using the kernel release when
// VERSION_ID has no dot. Example: "22.04" gives "2240", read as 0x2240. Kernel "6.5.0-generic"
// gives 0x650. "12.10" bumps the major and gives 0x1310. Input with fewer than two parts from
// either source gives 0.
long NMain::OSVersionFrom(const QString& versionId, const QString& kernelRelease) {
    QStringList parts = versionId.split(QLatin1Char('.'));
    if (parts.size() < 2)
        parts = kernelRelease.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    int major = parts.at(0).toInt();
    int minor = parts.at(1).toInt();
    if (minor < 10)
        minor *= 10;
    else
        ++major;
    return QStringLiteral("%1%2").arg(major).arg(minor, 2, 10, QLatin1Char('0')).toLong(nullptr, 16);
}

void NMain::Init(const QString& version) {
    // Once, before any thread can make an S3 request; a failure leaves S3 unusable but the rest working.
    static const std::string userAgent = "Kestrow/" + version.toStdString();
    // Both strings are function-local statics, so they are built on the first call only and stay
    // alive for the library. Later calls reuse the first version.
    static const std::string s3Host = services::S3Address().toStdString();
    const S3Status status = S3_initialize(userAgent.c_str(), S3_INIT_ALL, s3Host.c_str());
    if (status != S3StatusOK)
        std::fprintf(stderr, "libs3 initialization error: %d - %s\n", status, S3_get_status_name(status));
    struct utsname system {};
    iOSVer =
        OSVersionFrom(OSVersionString(), uname(&system) == 0 ? QString::fromUtf8(system.release) : QString());
    // Programs and library calls that read TMPDIR from this point on no longer see it.
    unsetenv("TMPDIR");
}

void NMain::Dealloc() {
    // The clean-up writes the defaults and may call the side bar: both must still be there, and its date
    // must reach the disk after the quit's last write.
    if (iCleanUp.joinable()) {
        iCleanUp.join();
        UserDefaults::Standard().Synchronize();
    }
    // Undoes the S3_initialize of Init.
    S3_deinitialize();
}
