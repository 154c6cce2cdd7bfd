// The delegate's calls on the neighbours that come later, each answered by a recording double: the outside
// editor, the Bonjour service, and the work the launch schedules (upgrade check, combining, tutorial, the
// address book's window).
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "localtools/NExtEditor.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;

// What one AddTasks call received. Each entry keeps its name and its (size, attrib) pair.
struct QueuedJob {
    int kind = -1;
    std::vector<std::pair<std::string, std::pair<UInt64, UInt32>>> entries; // name, (size, attrib)
    const CServerInfo* server = nullptr;
    QString remotePath;
    QString localPath;
    std::string localFile; // the path the edited file's entry names
};

// Records every job it accepts and keeps each job's JobEnded callback, so a test can later report
// the job's end as the queue would. With accept false, AddTasks refuses and records nothing.
class TransferManagerDouble : public NMTMLink {
public:
    std::vector<QueuedJob> jobs;
    std::vector<JobEnded> endings; // each job's, to be told as the queue would
    bool accept = true;
    int MainState() const override { return 1; }
    void ShowWindow() override {}
    QWidget* Window() const override { return nullptr; }
    bool IsLocked() const override { return false; }
    void SetLocked(bool) override {}
    bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server, const QString& remotePath,
                  const QString& localPath, JobEnded ended = {}) override {
        if (!accept)
            return false;
        QueuedJob job{kind, {}, server, remotePath, localPath};
        // The callback is stored before the entries are walked, so endings[i] always belongs to
        // jobs[i].
        endings.push_back(std::move(ended));
        FileInfoClass* entry = nullptr;
        // GetNext advances pos from 0 until the list is done. An entry whose name has no text is
        // recorded as an empty string.
        for (int pos = 0; elements->GetNext(&entry, &pos);) {
            job.entries.push_back(
                {entry->name.Text() ? entry->name.Text() : "", {entry->size, entry->attrib}});
            // Only an entry carrying a spec names a local file. If several do, the last one is
            // kept.
            if (entry->spec != nullptr)
                job.localFile = FSSpecPath(*entry->spec);
        }
        jobs.push_back(job);
        return true;
    }
};

class EditorDouble : public NExtEditorLink {
public:
    // Edit records keyed by the edited object's address. EditorInfo answers false for any address
    // not in the map.
    std::map<const void*, NEditorRecord> records;
    QStringList finished;
    bool EditorInfo(const void* edited, NEditorRecord* record) const override {
        const auto found = records.find(edited);
        if (found == records.end())
            return false;
        *record = found->second;
        return true;
    }
    void ApplicationHasFinished(const QString& path) override { finished << path; }
    std::vector<const void*> queued;
    // Returns the count after adding, so the first upload is numbered 1 and the second 2, the
    // numbers the ended list is checked against.
    int UploadQueued(const void* edited) override {
        queued.push_back(edited);
        return static_cast<int>(queued.size());
    }
    struct Ended {
        const void* edited;
        int upload;
        bool succeeded;
        bool operator==(const Ended&) const = default;
    };
    std::vector<Ended> ended;
    void UploadEnded(const void* edited, int upload, bool succeeded) override {
        ended.push_back({edited, upload, succeeded});
    }
};

// Counts publishes and stops and keeps the last TXT data set. Its parameter text is 15 characters
// long.
class ServiceDouble : public NNetServiceLink {
public:
    QByteArray txt;
    int published = 0;
    int stopped = 0;
    QString Name() const override { return "desk"; }
    QString Type() const override { return "_kestrow._tcp."; }
    QString Domain() const override { return ""; }
    QByteArray ParameterText() const override { return "0123456789ABCDE"; }
    void SetTXTRecordData(const QByteArray& data) override { txt = data; }
    void Publish() override { ++published; }
    void Stop() override { ++stopped; }
};

// One object answers the upgrade, combining and address-book links, logging into a single list so
// that calls across all three can be compared together.
class LaunchWorkDouble : public NUpgradeLink, public NCombiningLink, public NAddrBookWindowLink {
public:
    QStringList calls;
    void CheckForUpgrade() override { calls << "upgrade"; }
    void StartCombining() override { calls << "combine"; }
    void StopCombining() override { calls << "stop combining"; }
    void ShowAddrBook() override { calls << "address book"; }
};

// The tutorial the delegate owns, telling the launch's double which popovers were asked for.
class DemoDouble : public NDemoLink {
public:
    // Writes into the launch double's list through the pointer, so tutorial popovers show up among
    // the other calls.
    explicit DemoDouble(QStringList* calls) : calls(calls) {}
    void ShowPopoverWith(int number, QWidget*) override { *calls << QStringLiteral("demo %1").arg(number); }
    // Shows at once, ignoring the delay, so no test has to wait for a popover.
    void ShowPopoverLater(int number, QWidget* view, std::chrono::milliseconds) override {
        ShowPopoverWith(number, view);
    }
    QStringList* calls;
};

class DelegateLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        main = NMain::Shared();
        // Removes stored keys and sets showDemo, so each test's launch starts from the same
        // defaults.
        for (const char* key : {"OpenedWindows", "kestrowLaunchedAlready", "ABstate"})
            UserDefaults::Standard().RemoveObject(QLatin1String(key));
        // The tutorial is on, as it is by default.
        UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), true);
    }
    void TearDown() override {
        // Pending delayed calls are cancelled first, so none fires after this test's stack doubles
        // are gone.
        DelayedPerform::CancelPrevious(main->Target());
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
        QCoreApplication::processEvents();
        // Deferred deletions are sent explicitly, because processEvents alone does not run them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main->SetReady(false);
        main->iTerminated = false;
        main->iCronActivation = 0;
        main->SetLastOpenedDocNumber(0);
        // Every link a test may point at a stack double is cleared, and every delay a test may
        // shorten is set back, because NMain is shared by all tests.
        main->iMTM = nullptr;
        main->iExtEditor = nullptr;
        main->iDNSService = nullptr;
        main->iDNSServiceStarted = false;
        main->iUpgrade = nullptr;
        main->iCombining = nullptr;
        main->setIDemo(nullptr);
        UserDefaults::Standard().RemoveObject(QStringLiteral("showDemo"));
        main->iAddrBookWindow = nullptr;
        main->iUpgradeDelay = 1000ms;
        main->iCombiningDelay = 10000ms;
        main->iDemoDelay = 1000ms;
        main->iEditorFinishedDelay = 1500ms;
    }
    // How many delayed calls with this name wait on NMain's target.
    int Pending(const char* name) { return DelayedPerform::Pending(main->Target(), QLatin1String(name)); }

    NMain* main = nullptr;
    NPrefs prefs;
};

TEST_F(DelegateLinksTest, ASavedEditQueuesOneUploadOfTheEditedFile) {
    QTemporaryDir dir;
    const QString local = dir.filePath("notes.txt");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    CServerInfo server;
    EditorDouble editor;
    TransferManagerDouble mtm;
    main->iExtEditor = &editor;
    main->iMTM = &mtm;
    // The five ints serve only as distinct addresses to key edit records by.
    int saved = 0, serverless = 0, gone = 0, pathless = 0, unknown = 0;
    editor.records[&saved] = {&server, "/srv/www/notes.txt", local};
    editor.records[&serverless] = {nullptr, "/srv/www/notes.txt", local};
    editor.records[&gone] = {&server, "/srv/www/gone.txt", dir.filePath("gone.txt")};
    editor.records[&pathless] = {&server, "/srv/www/notes.txt", QString()};

    // Nothing is queued for an edit the manager does not know, one without a server or a local file.
    for (const void* edited : {static_cast<const void*>(&unknown), static_cast<const void*>(&serverless),
                               static_cast<const void*>(&gone), static_cast<const void*>(&pathless)})
        main->ExternalEditorCallback(edited);
    EXPECT_TRUE(mtm.jobs.empty());
    EXPECT_TRUE(editor.queued.empty());

    main->ExternalEditorCallback(&saved);
    ASSERT_EQ(mtm.jobs.size(), 1u);
    // The manager keeps the copy until it hears how that upload ended.
    EXPECT_EQ(editor.queued, std::vector<const void*>{&saved});
    const QueuedJob& job = mtm.jobs.front();
    // The job targets the folder holding the local file. Its first entry is named by the remote
    // path and its second by the file name, with size 5 for the five bytes written.
    EXPECT_EQ(job.kind, 1);
    EXPECT_EQ(job.server, &server);
    EXPECT_EQ(job.remotePath, "/srv/www/notes.txt");
    EXPECT_EQ(job.localPath, dir.path());
    ASSERT_EQ(job.entries.size(), 2u);
    EXPECT_EQ(job.entries[0].first, "/srv/www/notes.txt");
    EXPECT_EQ(job.entries[0].second, (std::pair<UInt64, UInt32>{1, 288}));
    EXPECT_EQ(job.entries[1].first, "notes.txt");
    EXPECT_EQ(job.entries[1].second.first, 5u);
    EXPECT_EQ(job.entries[1].second.second & 32u, 32u);
    EXPECT_EQ(job.localFile, local.toStdString());

    // The queue's word on the job reaches the manager with the upload's number; a save the queue did not
    // take is told as an upload that failed.
    EXPECT_TRUE(editor.ended.empty());
    ASSERT_EQ(mtm.endings.size(), 1u);
    // Calling the stored ending reports upload 1 as done. The next save, which the refusing double
    // does not queue, is numbered 2 and reported as failed.
    mtm.endings.front()(true);
    mtm.accept = false;
    main->ExternalEditorCallback(&saved);
    EXPECT_EQ(editor.ended, (std::vector<EditorDouble::Ended>{{&saved, 1, true}, {&saved, 2, false}}));
}

TEST_F(DelegateLinksTest, AnEndedEditorReachesTheManagerLaterUnlessTheQuitCancelsIt) {
    EditorDouble editor;
    main->iExtEditor = &editor;
    // An empty path schedules nothing. A real path is passed on later, not at once.
    main->TerminateApplicationNotification(QString());
    EXPECT_EQ(Pending("ApplicationHasFinished"), 0);
    main->TerminateApplicationNotification("/usr/bin/gedit");
    EXPECT_EQ(Pending("ApplicationHasFinished"), 1);
    EXPECT_TRUE(editor.finished.isEmpty());
    // The quit cancels what waits.
    main->ApplicationWillTerminate();
    EXPECT_EQ(Pending("ApplicationHasFinished"), 0);
    main->iTerminated = false;

    // With no delay the call still arrives later, so the test waits up to 2 s for it.
    main->iEditorFinishedDelay = 0ms;
    main->TerminateApplicationNotification("/usr/bin/gedit");
    EXPECT_TRUE(testenv::WaitUntil([&] { return !editor.finished.isEmpty(); }, 2s));
    EXPECT_EQ(editor.finished, QStringList{"/usr/bin/gedit"});
}

TEST_F(DelegateLinksTest, TheServiceIsPublishedAgainWithItsParameterTextAfterAStop) {
    ServiceDouble service;
    main->iDNSService = &service;
    main->NetServiceWillPublish(&service);
    EXPECT_TRUE(main->iDNSServiceStarted);
    // A failed publish clears the started flag without trying again.
    main->NetServiceDidNotPublish(&service, "-72004");
    EXPECT_FALSE(main->iDNSServiceStarted);
    EXPECT_EQ(service.published, 0);

    main->NetServiceWillPublish(&service);
    main->NetServiceDidStop(&service);
    EXPECT_FALSE(main->iDNSServiceStarted);
    // After a stop, the TXT data is one byte holding 15 (the parameter text's length) followed by
    // that text, and the service is published once more.
    EXPECT_EQ(service.txt, QByteArray("\x0f") + "0123456789ABCDE");
    EXPECT_EQ(service.published, 1);

    // The quit stops it for good: the stop's own callback, which follows it, publishes nothing again.
    main->ApplicationWillTerminate();
    EXPECT_EQ(service.stopped, 1);
    // The quit stops the service once and drops the link, which is why the stop callback that
    // follows publishes nothing.
    EXPECT_EQ(main->iDNSService, nullptr);
    main->NetServiceDidStop(&service);
    EXPECT_EQ(service.published, 1);
    EXPECT_FALSE(main->iDNSServiceStarted);
}

TEST_F(DelegateLinksTest, TheLaunchSchedulesItsWorkByModeAndTheQuitStopsIt) {
    struct Case {
        int mode;
        int abState;
        QStringList scheduled; // pending right after the launch
        QStringList atOnce;    // called during the launch itself
    };
    // mode is set as iCronActivation and abState is stored under ABstate. Only mode 0 with state 2
    // opens the address book during the launch itself.
    const Case cases[] = {
        {0, 2, {"CheckForUpgrade", "DemoForKeyWindow", "StartCombining"}, {"address book"}},
        {0, 1, {"CheckForUpgrade", "DemoForKeyWindow", "StartCombining"}, {}},
        // Scheduled launches open no windows and check for no upgrade, but combine.
        {1, 2, {"StartCombining"}, {}},
        // Widget launches do none of it.
        {2, 2, {}, {}},
    };
    for (const Case& c : cases) {
        LaunchWorkDouble work;
        main->iUpgrade = &work;
        main->iCombining = &work;
        main->setIDemo(std::make_unique<DemoDouble>(&work.calls));
        main->iAddrBookWindow = &work;
        UserDefaults::Standard().SetObject(QStringLiteral("ABstate"), c.abState);
        main->iCronActivation = c.mode;
        main->ApplicationDidStarted();
        QStringList scheduled;
        // Pending returning 1 means exactly one call of that name is waiting.
        for (const char* name : {"CheckForUpgrade", "DemoForKeyWindow", "StartCombining"})
            if (Pending(name) == 1)
                scheduled << name;
        EXPECT_EQ(scheduled, c.scheduled) << c.mode << " " << c.abState;
        EXPECT_EQ(work.calls, c.atOnce) << c.mode << " " << c.abState;
        main->ApplicationWillTerminate();
        EXPECT_EQ(DelayedPerform::Pending(main->Target()), 0);
        // The quit stops combining even in modes that never started it.
        EXPECT_EQ(work.calls.last(), "stop combining");
        // The cases run inside one test, so main and the stored defaults are reset between them.
        TearDown();
        SetUp();
    }
}

TEST_F(DelegateLinksTest, TheLaunchMakesTheOneOutsideEditorManager) {
    // After the launch, ExtEditor and iExtEditor are the same object.
    main->ApplicationDidStarted();
    NExtEditor* made = main->ExtEditor();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(main->iExtEditor, made);
    // TearDown clears iExtEditor, yet the next launch hands back the same object and points
    // iExtEditor at it again.
    TearDown();
    SetUp();
    main->ApplicationDidStarted();
    EXPECT_EQ(main->ExtEditor(), made);
    EXPECT_EQ(main->iExtEditor, made);
}

TEST_F(DelegateLinksTest, TheDocumentsReachTheOneOutsideEditorManager) {
    // Making the manager also registers it as the link documents reach through SheetEndLinks.
    main->MakeExtEditor();
    NOutsideEditorLink* link = SheetEndLinks::Shared().editor;
    ASSERT_NE(link, nullptr);
    NExtEditor* editor = main->ExtEditor();
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(QFile::encodeName(dir.path()).constData(), "notes.txt", &spec), noErr);
    // An edit started through the documents' link is watched by that same manager, and the
    // editor's end stops the watch without deleting the user's file.
    ASSERT_TRUE(link->Edit(std::make_unique<BBEditInfo>(&spec, nullptr, "", "", 0), "/bin/true"));
    EXPECT_TRUE(editor->IsWatching(file));
    editor->ApplicationHasFinished("/bin/true");
    EXPECT_FALSE(editor->IsWatching(file));
    EXPECT_TRUE(QFileInfo(file).isFile()) << "the user's own file stays";
}

TEST_F(DelegateLinksTest, TheEndOfAnEditorTheManagerStartedEndsItsFilesThroughTheDelegate) {
    main->MakeExtEditor();
    NExtEditor* editor = main->ExtEditor();
    main->iEditorFinishedDelay = 0ms;
    const auto span = editor->iHandOverSpan;
    // With a zero span, /bin/true ending at once counts as the editor quitting, so editing ends
    // within the wait.
    editor->iHandOverSpan = 0ms; // this editor's quick end is a quit, not a hand-over
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(QFile::encodeName(dir.path()).constData(), "notes.txt", &spec), noErr);
    ASSERT_TRUE(editor->Edit(std::make_unique<BBEditInfo>(&spec, nullptr, "", "", 0), "/bin/true"));
    EXPECT_TRUE(editor->IsEditing(file));
    EXPECT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(file); }, 5s));
    EXPECT_FALSE(editor->IsWatching(file));
    EXPECT_TRUE(QFileInfo(file).isFile());
    // The span is restored because the manager outlives this test.
    editor->iHandOverSpan = span;
}

TEST_F(DelegateLinksTest, TheScheduledWorkRunsWhenItsTimeComes) {
    LaunchWorkDouble work;
    main->iUpgrade = &work;
    main->iCombining = &work;
    main->setIDemo(std::make_unique<DemoDouble>(&work.calls));
    // With all delays at zero, the three calls arrive within 2 s. They are sorted because the test
    // checks which calls happened, not their order.
    main->iUpgradeDelay = main->iCombiningDelay = main->iDemoDelay = 0ms;
    main->ApplicationDidStarted();
    // The first window's lock button gets the tutorial's first popover.
    EXPECT_TRUE(testenv::WaitUntil([&] { return work.calls.size() == 3; }, 2s));
    work.calls.sort();
    EXPECT_EQ(work.calls, (QStringList{"combine", "demo 1", "upgrade"}));
}

} // namespace
