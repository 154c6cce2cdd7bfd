// Requests from other programs over the instance's real event socket, with the real main windows: the URL
// table (the record a pane or the transfer manager receives), the script no-op's window mark, widget uploads
// sent by kestrow-script to a real pure-ftpd, and upload-items answers.
#include "app/KestScripting.h"
#include "app/StartupEvents.h"
#include "app/UrlEvents.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/transfer/SegmentsTestSupport.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "localtools/BBEditInfo.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/PropertyList.h"
#include "platform/events/AEChannel.h"
#include "platform/events/AEFrames.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Notes every job with a copy of its record, as the queue would take it.
class RecordingQueue : public NMTMLink {
public:
    struct Job {
        int kind = -1;
        CServerInfo server;
        QStringList names;
        QString remotePath, localPath;
    };
    int MainState() const override { return 1; }
    void ShowWindow() override { ++shown; }
    QWidget* Window() const override { return nullptr; }
    bool IsLocked() const override { return false; }
    void SetLocked(bool) override {}
    bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server, const QString& remotePath,
                  const QString& localPath, JobEnded = {}) override {
        Job job{kind, server != nullptr ? *server : CServerInfo(), {}, remotePath, localPath};
        FileInfoClass* entry = nullptr;
        int pos = 0;
        elements->GetNext(&entry, &pos); // the header
        while (elements->GetNext(&entry, &pos))
            job.names << QString::fromUtf8(entry->name.Text());
        jobs.push_back(job);
        return true;
    }
    std::vector<Job> jobs;
    int shown = 0;
};

// The instance's socket for the whole program: this test process is the running Kestrow.
class Instance : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        prefs = std::make_unique<NPrefs>();
        ASSERT_EQ(AEClaimChannel(), AEChannelRole::Instance);
        AEStartServing();
        for (int step : {5, 10, 14})
            InstallStartupEventHandlers(step);
    }
    void TearDown() override {
        AECloseChannel();
        prefs.reset();
    }
    QTemporaryDir runtime;
    std::unique_ptr<NPrefs> prefs;
};
Instance* const gInstance = static_cast<Instance*>(::testing::AddGlobalTestEnvironment(new Instance));

std::string SocketPath() {
    return gInstance->runtime.path().toStdString() + "/kestrow/events";
}

// Sends the event from another thread over the socket, as another program does, and runs the event loop
// until the answer is back.
std::optional<AppleEvent> SendOverSocket(AppleEvent event) {
    event.replyWanted = true;
    event.returnID = 4242;
    const QByteArray frame = EncodeEventFrame(event);
    std::atomic<bool> done{false};
    std::optional<AppleEvent> answer;
    std::thread sender([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write(fd, frame.constData(), frame.size()) == frame.size()) {
            AEFrameReader reader;
            for (;;) {
                AppleEvent got;
                if (reader.Next(&got) == AEFrameReader::Result::Frame) {
                    if (got.eventID == kAEAnswer) {
                        answer = got;
                        break;
                    }
                    continue;
                }
                pollfd p{fd, POLLIN, 0};
                char buffer[4096];
                const ssize_t n = poll(&p, 1, 20000) == 1 ? read(fd, buffer, sizeof buffer) : 0;
                if (n <= 0)
                    break;
                reader.Append(buffer, n);
            }
        }
        close(fd);
        done = true;
    });
    testenv::WaitUntil([&] { return done.load(); }, 30s);
    sender.join();
    return answer;
}

AppleEvent Event(AEEventClass eventClass, AEEventID eventID) {
    AppleEvent event;
    event.eventClass = eventClass;
    event.eventID = eventID;
    return event;
}

void PutText(AppleEvent* event, AEKeyword keyword, const QByteArray& text) {
    AEPutParamPtr(event, keyword, typeChar, text.constData(), text.size());
}

QString Text(const XString& text) {
    return QString::fromUtf8(text.Text() != nullptr ? text.Text() : "");
}

// Every main window goes, with what it was doing.
void CloseAllWindows() {
    for (NDocument* document : NMain::Shared()->Documents())
        if (document->WC() != nullptr && document->WC()->Window() != nullptr)
            document->WC()->Window()->close();
    testenv::WaitUntil(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return NMain::Shared()->Documents().isEmpty();
        },
        5s);
}

class UrlEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        port = QByteArray::number(silent.serverPort());
        main->SetReady(true);
        main->iMTM = &queue;
    }
    void TearDown() override {
        CloseAllWindows();
        main->iMTM = nullptr;
        main->SetReady(false);
        NMain::DropletWindowFlag = false;
    }
    // A fresh main window, as the program has it open.
    NDocument* OpenWindow() {
        auto* document = new NDocument();
        document->MakeWindowControllers();
        document->WC()->iDeleteDocumentOnClose = true;
        document->WC()->Window()->show();
        return document;
    }
    // The remote pane that a request opened, in any window.
    static NFileBrowser* ConnectedPane() {
        for (NDocument* document : NMain::Shared()->Documents())
            for (NFileBrowser* pane : {document->OwnBrowser(), document->LeftBrowser()})
                if (pane != nullptr && pane->iConnectInfo && !Text(pane->iConnectInfo->addr).isEmpty())
                    return pane;
        return nullptr;
    }

    // The record a URL request handed on, the pane's for a folder and the queued job's for a file, once the
    // folder opened or the file queued is the one asked for; null when nothing was handed on.
    const CServerInfo* HandedOn(NDocument* document, bool folder, const char* path, const char* name) {
        if (folder) {
            EXPECT_TRUE(queue.jobs.empty());
            NFileBrowser* pane = document->LeftBrowser();
            if (pane == nullptr || !pane->iConnectInfo)
                return nullptr;
            EXPECT_EQ(pane->iChangeDirAfterLogin, QString::fromUtf8(path));
            return pane->iConnectInfo.get();
        }
        if (queue.jobs.size() != 1u)
            return nullptr;
        const RecordingQueue::Job& job = queue.jobs.front();
        EXPECT_EQ(job.kind, 0);
        EXPECT_EQ(job.remotePath, QString::fromUtf8(path));
        EXPECT_EQ(job.names, QStringList{QString::fromUtf8(name)});
        EXPECT_EQ(ConnectedPane(), nullptr);
        return &job.server;
    }
    // "PORT" in the URL stands for the silent server's port.
    AppleEvent URLEvent(const char* url) const {
        AppleEvent event = Event(kInternetEventClass, kAEGetURL);
        PutText(&event, keyDirectObject, QByteArray(url).replace("PORT", port));
        return event;
    }
    void ExpectLogin(const CServerInfo& record, const char* user, const char* pass, int protocol) const {
        EXPECT_EQ(Text(record.addr), "127.0.0.1:" + QString::fromUtf8(port));
        EXPECT_EQ(Text(record.user), user);
        EXPECT_EQ(Text(record.pass), pass);
        EXPECT_EQ(record.protocol, protocol);
    }

    NMain* main = NMain::Shared();
    RecordingQueue queue;
    // Takes connections and says nothing: a pane connects and waits, and no failure comes in the meantime.
    QTcpServer silent;
    QByteArray port;
};

TEST_F(UrlEvents, AURLOpensItsFolderInAPaneOrQueuesItsFile) {
    QTemporaryDir dest, downloads;
    NPrefs::Shared()->SetDefDownPath(downloads.path());
    struct Case {
        const char* url; // "PORT" is the silent server's port
        const char* dest;
        bool folder;
        const char* user;
        const char* pass;
        int protocol;
        const char* path; // the folder opened, or the folder of the file
        const char* name; // the file queued
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:PORT/pub/docs/", nullptr, true, "anonymous", "anonymous@anonymous.com", 0,
         "/pub/docs/", ""},
        {"sftp://alice@127.0.0.1:PORT/home/alice/notes.txt", "DEST", false, "alice", "", 1, "/home/alice",
         "notes.txt"},
        {"127.0.0.1:PORT/pub/", nullptr, true, "anonymous", "anonymous@anonymous.com", 0, "/pub/", ""},
        {"ftp://127.0.0.1:PORT", nullptr, true, "anonymous", "anonymous@anonymous.com", 0, "", ""},
        {"ftp://bob:s3cret@127.0.0.1:PORT/", nullptr, true, "bob", "s3cret", 0, "/", ""},
        {"ftp://127.0.0.1:PORT/a%2541/", nullptr, true, "anonymous", "anonymous@anonymous.com", 0, "/a%41/",
         ""},
        {"ftp://127.0.0.1:PORT/x%252Fy/f.bin", nullptr, false, "anonymous", "anonymous@anonymous.com", 0,
         "/x%2Fy", "f.bin"},
        {"ftp://127.0.0.1:PORT//abs/dir/", nullptr, true, "anonymous", "anonymous@anonymous.com", 0,
         "/abs/dir/", ""},
        {"ftp://127.0.0.1:PORT/caf%C3%A9/%E6%97%A5.txt", nullptr, false, "anonymous",
         "anonymous@anonymous.com", 0, "/caf\xC3\xA9", "\xE6\x97\xA5.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        queue.jobs.clear();
        NDocument* document = OpenWindow();
        AppleEvent event = URLEvent(c.url);
        const QByteArray destination = dest.path().toUtf8();
        if (c.dest != nullptr)
            AEPutParamPtr(&event, keyURLDestination, typeFileURL, destination.constData(),
                          destination.size());
        const std::optional<AppleEvent> answer = SendOverSocket(event);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->params.contains(keyErrorNumber));
        EXPECT_EQ(main->GetServerInfo(), nullptr) << "the request is carried out and dropped";
        const CServerInfo* record = HandedOn(document, c.folder, c.path, c.name);
        ASSERT_NE(record, nullptr);
        if (!c.folder)
            EXPECT_EQ(queue.jobs.front().localPath, c.dest != nullptr ? dest.path() : downloads.path());
        ExpectLogin(*record, c.user, c.pass, c.protocol);
        EXPECT_TRUE(record->passive);
        EXPECT_TRUE(record->percent);
        CloseAllWindows();
    }
    EXPECT_GT(queue.shown, 0) << "a file request shows the transfer manager";
}

TEST_F(UrlEvents, AURLNamingNoServerOrACutNameIsIgnoredAndAnOddOneIsTakenAsWritten) {
    QTemporaryDir downloads;
    NPrefs::Shared()->SetDefDownPath(downloads.path());
    enum Outcome { Ignored, Folder, File };
    struct Case {
        const char* url; // "PORT" is the silent server's port
        Outcome outcome;
        const char* user = "anonymous";
        const char* pass = "anonymous@anonymous.com";
        int protocol = 0;
        const char* path = ""; // the folder opened, or the folder of the file
        const char* name = ""; // the file queued
    };
    const Case cases[] = {
        {"ftp:///x", Ignored},
        {"ftp://", Ignored},
        {"ftp://u:Hush@/x/", Ignored},
        {"ftp://127.0.0.1:99999/d/", Ignored},
        {"ftp://127.0.0.1:0/d/", Ignored},
        {"ftp://127.0.0.1:abc/d/", Ignored},
        {"ftp://u@x:Hush@127.0.0.1:PORT/d/", Ignored},
        {"file:///etc/passwd", Ignored},
        {"http://127.0.0.1:PORT/d/", Ignored},
        {"ftp://127.0.0.1:PORT/d/a%00b", Ignored},
        {"ftp://u:Hush%00@127.0.0.1:PORT/d/", Ignored},
        {"FTP://127.0.0.1:PORT/d/", Folder, "anonymous", "anonymous@anonymous.com", 0, "/d/"},
        {"SFTP://kim@127.0.0.1:PORT/d/f", File, "kim", "", 1, "/d", "f"},
        {"ftp://us%3Aer:p%40ss%3Aw%25@127.0.0.1:PORT/d/", Folder, "us:er", "p@ss:w%", 0, "/d/"},
        {"ftp://127.0.0.1:PORT/d/f.txt?x=1#frag", File, "anonymous", "anonymous@anonymous.com", 0, "/d",
         "f.txt"},
        {"ftp://127.0.0.1:PORT/d/..", Folder, "anonymous", "anonymous@anonymous.com", 0, "/d/.."},
        {" ftp://127.0.0.1:PORT/d/\n", Folder, "anonymous", "anonymous@anonymous.com", 0, "/d/"},
    };
    // What the program says of them, its debugging lines included, never holds a password.
    static QStringList logged;
    logged.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("kestrow.*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        queue.jobs.clear();
        NDocument* document = OpenWindow();
        AppleEvent event = URLEvent(c.url);
        ASSERT_TRUE(SendOverSocket(event).has_value());
        EXPECT_EQ(main->GetServerInfo(), nullptr);
        if (c.outcome == Ignored) {
            EXPECT_TRUE(queue.jobs.empty());
            EXPECT_EQ(ConnectedPane(), nullptr);
        } else if (const CServerInfo* record = HandedOn(document, c.outcome == Folder, c.path, c.name)) {
            ExpectLogin(*record, c.user, c.pass, c.protocol);
        } else {
            ADD_FAILURE() << "nothing was opened or queued";
        }
        CloseAllWindows();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(logged.filter(QStringLiteral("ignored")).isEmpty());
    EXPECT_TRUE(logged.filter(QStringLiteral("Hush")).isEmpty()) << logged.join('\n').toStdString();
}

TEST_F(UrlEvents, AURLRequestWithoutAURLOpensAndQueuesNothing) {
    OpenWindow();
    const std::optional<AppleEvent> answer = SendOverSocket(Event(kInternetEventClass, kAEGetURL));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(queue.jobs.empty());
    EXPECT_EQ(ConnectedPane(), nullptr);
    EXPECT_EQ(main->GetServerInfo(), nullptr);
}

// With both panes of the window busy a link opens in a new tab of it, unless the window is asking something on
// a sheet: a tab would hide the pane the sheet is about, so the link takes a window of its own.
TEST_F(UrlEvents, ALinkOpensBesideBusyPanesButNotUnderAWindowsSheet) {
    for (const bool asking : {false, true}) {
        SCOPED_TRACE(asking);
        NDocument* document = OpenWindow();
        AppleEvent event = Event(kInternetEventClass, kAEGetURL);
        PutText(&event, keyDirectObject, "ftp://127.0.0.1:" + port + "/pub/");
        for (int pane = 0; pane < 2; ++pane)
            ASSERT_TRUE(SendOverSocket(event).has_value());
        ASSERT_EQ(main->Documents().size(), 1);
        QPointer<QDialog> sheet;
        if (asking) {
            sheet = new QDialog;
            NSApplication::beginSheet(sheet, document->WC()->Window(), [](int) {});
            ASSERT_EQ(NSApplication::attachedSheet(document->WC()->Window()), sheet.data());
        }
        ASSERT_TRUE(SendOverSocket(event).has_value());
        EXPECT_EQ(main->Documents().size(), asking ? 2 : 1);
        if (sheet)
            NSApplication::endSheet(sheet, 0);
        CloseAllWindows();
    }
}

TEST_F(UrlEvents, TheScriptNoOpMarksTheNextMainWindowOnly) {
    ASSERT_TRUE(SendOverSocket(Event(FourCC("ascr"), FourCC("noop"))).has_value());
    NDocument* first = OpenWindow();
    NDocument* second = OpenWindow();
    EXPECT_TRUE(first->WC()->iDroplet);
    EXPECT_FALSE(second->WC()->iDroplet);
}

TEST_F(UrlEvents, AWidgetRequestOpensAMarkedWindowHoldingItsTextFiles) {
    struct Case {
        const char* prot;
        const char* user;
        const char* path;
        int protocol;
        const char* expectedUser;
        const char* expectedRemote;
    };
    const Case cases[] = {
        {"sftp", "_kest_noval_", "/up", 1, "", "/up"},
        {"SSL", "carol", "_kest_noval_", 2, "carol", ""},
        {"ftp", "carol", "/in", 0, "carol", "/in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prot);
        AppleEvent event = Event(kWidgetEventClass, kWidgetUploadEvent);
        const SInt32 pid = SInt32(getpid());
        AEPutParamPtr(&event, keyWidgetPid, typeSInt32, &pid, sizeof pid);
        PutText(&event, keyWidgetProtocol, c.prot);
        PutText(&event, keyWidgetPassive, "Y");
        PutText(&event, keyWidgetAddress, "127.0.0.1:" + port);
        PutText(&event, keyWidgetUser, c.user);
        PutText(&event, keyWidgetPassword, "_kest_noval_");
        PutText(&event, keyWidgetPath, c.path);
        AEDescList files;
        AECreateList(&files);
        const QByteArray a = "/tmp/a.txt", b = "/tmp/b.txt", relative = "c.txt";
        const SInt32 number = 7;
        AEPutPtr(&files, 0, typeChar, a.constData(), a.size());
        AEPutPtr(&files, 0, typeSInt32, &number, sizeof number);
        AEPutPtr(&files, 0, typeChar, relative.constData(), relative.size());
        AEPutPtr(&files, 0, typeChar, b.constData(), b.size());
        AEPutParamDesc(&event, keyDirectObject, &files);
        ASSERT_TRUE(SendOverSocket(event).has_value());

        NFileBrowser* pane = ConnectedPane();
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(NMain::Shared()->Documents().last()->WC()->iDroplet);
        EXPECT_EQ(pane->iConnectInfo->protocol, c.protocol);
        EXPECT_EQ(Text(pane->iConnectInfo->user), c.expectedUser);
        EXPECT_EQ(Text(pane->iConnectInfo->pass), "");
        EXPECT_TRUE(pane->iConnectInfo->passive);
        ASSERT_TRUE(pane->iBBEditInfo && pane->iBBEditInfo->fileList);
        EXPECT_EQ(*pane->iBBEditInfo->fileList, QVariantList({QString(a), QString(b)}))
            << "the number and the relative path are skipped";
        EXPECT_EQ(pane->iBBEditInfo->remotePath, c.expectedRemote);
        EXPECT_TRUE(WaitsForWidgetUpload(pane));
        // The window answers the process; no later request's refusal goes to it.
        EXPECT_EQ(pane->iBBEditInfo->widgetPid, getpid());
        EXPECT_EQ(RememberedWidgetPid(), 0);
        CloseAllWindows();
        EXPECT_EQ(RememberedWidgetPid(), 0);
    }
}

// kestrow-script, run as the widget would be.
// A segmented download stopped half-way and opened again: it goes on in segments (several sessions at once)
// from the parts in its target, with no question, and the row goes. The first byte, received before the
// stop, is changed in the target meanwhile: it stays changed when the parts were kept, and every other byte
// is the server's. A server file of another size since is fetched whole instead: nothing of the parts stays.
// Either way the next window is an ordinary one.
TEST_F(UrlEvents, AHalfDoneSegmentedDownloadGoesOnInSegmentsFromItsParts) {
    constexpr UInt64 kSize = 4 * 1024 * 1024;
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "server file replaced" : "server file as it was");
        testenv::PureFtpdServer server;
        server.SetSessionBandwidth(512);
        ASSERT_TRUE(server.Start()) << server.Error();
        std::string file = SegmentsPattern(kSize);
        ASSERT_TRUE(server.PutFile("big.bin", file));
        QTemporaryDir local;
        const std::string target = local.filePath("big.bin").toStdString();
        {
            SegmentsRun run(server.Port(), server.User(), server.Password());
            run.server.passive = true;
            run.segments.minSegmentSize = kSize / 4;
            ASSERT_TRUE(run.LoginOwner());
            ASSERT_EQ(FSMakeFSSpec(local.path().toUtf8().constData(), "big.bin", &run.server.local), noErr);
            run.owner.SetServerInfo(&run.server);
            run.owner.segments = &run.segments;
            run.owner.currentDir = XString("/");
            FileInfoClass entry("big.bin", kSize, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                "-rw-r--r--");
            // The download tells its size before it starts: the window goes on.
            testenv::ScriptedMainThread window;
            window.Attach(run.owner);
            window.SetQuestionReader(
                [](CPortComm* w, uintptr_t) { return static_cast<CFtpClient*>(w)->state; });
            window.Script(kFtpSetSize, kAnswerGoOn);
            bool whole = true;
            std::atomic<bool> ended{false};
            std::thread worker([&] {
                whole = run.owner.DownloadInSegments(entry, target, "big.bin");
                ended = true;
            });
            const bool started = window.RunUntil(
                [&] {
                    std::lock_guard<std::mutex> guard(run.segments.ListLock());
                    CFtpSegmentClient* first = run.segments.SegmentClient(1);
                    return ended || (first != nullptr && first->received.load() >= 64 * 1024);
                },
                30000);
            run.segments.stopRequested = true;
            window.RunUntil([&] { return ended.load(); }, 30000);
            worker.join();
            ASSERT_TRUE(started);
            ASSERT_FALSE(whole);
        }
        CServerInfo stored;
        double storedSize = 0;
        const CFStringRef targetText = CFStringCreateWithQString(QString::fromStdString(target));
        ASSERT_TRUE(ReadSegmentsFileInfo(targetText, &stored, &storedSize));
        CFRelease(targetText);
        EXPECT_EQ(document::CStringText(stored.name), "#big.bin");
        EXPECT_EQ(storedSize, double(kSize));
        {
            QFile half(QString::fromStdString(target));
            ASSERT_TRUE(half.open(QIODevice::ReadWrite));
            ASSERT_LT(half.size(), qint64(kSize));
            half.write(QByteArray(1, char(~file[0])));
        }
        if (replaced) {
            file = SegmentsPattern(kSize + 4096, 11);
            ASSERT_TRUE(server.PutFile("big.bin", file));
        }
        ASSERT_TRUE(testenv::WaitUntil([&] { return server.Sessions().empty(); }, 10s));

        ASSERT_TRUE(KestScripting::Shared()->ReadSrvInfoAndDownload(QString::fromStdString(target)));
        EXPECT_FALSE(NMain::DropletWindowFlag);
        // The store keeps no password: the window asks for it. Any other sheet would be a question the
        // resume must not ask.
        size_t mostSessions = 0;
        int otherSheets = 0;
        std::string sheetText;
        std::string got;
        const bool arrived = testenv::WaitUntil(
            [&] {
                for (NDocument* document : NMain::Shared()->Documents()) {
                    QDialog* sheet = document->WC() != nullptr && document->WC()->Window() != nullptr
                                         ? NSApplication::attachedSheet(document->WC()->Window())
                                         : nullptr;
                    if (sheet == nullptr || !sheet->isVisible())
                        continue;
                    auto* password = sheet->findChild<QLineEdit*>("iPassword");
                    auto* ok = sheet->findChild<QPushButton*>("iOkBt");
                    if (password == nullptr || ok == nullptr) {
                        if (otherSheets++ == 0)
                            for (QLabel* label : sheet->findChildren<QLabel*>())
                                sheetText += label->text().toStdString() + "\n";
                        continue;
                    }
                    password->setText(QString::fromStdString(server.Password()));
                    ok->click();
                }
                mostSessions = std::max(mostSessions, server.Sessions().size());
                got = testenv::ReadAll(target);
                return got.size() == file.size() && got.compare(1, std::string::npos, file, 1) == 0;
            },
            90s);
        ASSERT_TRUE(arrived) << "sheet: " << sheetText << server.Log();
        EXPECT_EQ(otherSheets, 0);
        EXPECT_EQ(got[0] == file[0], replaced);
        got[0] = file[0];
        EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(got), QCryptographicHash::Sha256),
                  QCryptographicHash::hash(QByteArray::fromStdString(file), QCryptographicHash::Sha256));
        if (!replaced)
            EXPECT_GE(mostSessions, 3u);
        ClientStores stores;
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return !LoadSegmentsInfo(GetSegmentsDB(&stores, true), target.c_str()).has_value(); },
            10s));
        NDocument* next = OpenWindow();
        EXPECT_FALSE(next->WC()->iDroplet);
        CloseAllWindows();
    }
}

struct ScriptRun {
    int exitCode = -1;
    QString out, err;
};

class WidgetScript : public UrlEvents {
protected:
    void Start(const QStringList& arguments) {
        script.setProgram(QStringLiteral(KESTROW_SCRIPT));
        script.setArguments(arguments);
        script.start();
        ASSERT_TRUE(script.waitForStarted());
    }
    ScriptRun Finish(std::chrono::milliseconds limit = 30s) {
        testenv::WaitUntil([&] { return script.state() == QProcess::NotRunning; }, limit);
        return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
                QString::fromUtf8(script.readAllStandardOutput()),
                QString::fromUtf8(script.readAllStandardError())};
    }
    // A request to the silent server, without its folder and files.
    QStringList Request(int seconds, const QString& user) const {
        return {"widget-upload",
                "--timeout",
                QString::number(seconds),
                "--prot",
                "FTP",
                "--pasi",
                "Y",
                "--addr",
                "127.0.0.1:" + QString::fromUtf8(port),
                "--user",
                user,
                "--pass",
                "p"};
    }
    QProcess script;
};

TEST_F(WidgetScript, TwoFilesReachTheServerAndTheClosingWindowAnswersFour) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    QTemporaryDir local;
    std::vector<std::pair<QString, QByteArray>> files = {{"one.bin", QByteArray(300000, 'x')},
                                                         {"two words.txt", "second file\n"}};
    QStringList arguments = {"widget-upload",
                             "--prot",
                             "FTP",
                             "--pasi",
                             "Y",
                             "--addr",
                             "127.0.0.1:" + QString::number(server.Port()),
                             "--user",
                             QString::fromStdString(server.User()),
                             "--pass",
                             QString::fromStdString(server.Password()),
                             "--path",
                             "/up"};
    for (auto& [name, bytes] : files) {
        for (int i = 0; i < bytes.size(); i += 7)
            bytes[i] = char(i * 31);
        QFile file(local.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        arguments << file.fileName();
    }
    // A path relative to the folder the command runs in.
    arguments.last() = files.back().first;
    script.setWorkingDirectory(local.path());
    Start(arguments);
    const auto arrived = [&] {
        for (const auto& [name, bytes] : files) {
            QFile file(QString::fromStdString(server.Root()) + "/up/" + name);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != bytes)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(testenv::WaitUntil(arrived, 30s)) << server.Log();
    // The upload's window closes by itself once the upload is done; then the widget hears 4.
    const ScriptRun run = Finish();
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_EQ(run.out, "4\n");
}

TEST_F(WidgetScript, ARefusedRequestAnswersZeroAndOneWithoutItsProcessIsNotAnswered) {
    const QStringList request = Request(2, "u");
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        QString out, err;
    };
    const Case cases[] = {
        {"no path", request + QStringList{"/tmp/a.txt"}, 0, "0\n", ""},
        {"a path too long", request + QStringList{"--path", QString(PATH_MAX + 10, 'd'), "/tmp/a.txt"}, 0,
         "0\n", ""},
        {"no process id",
         QStringList{"widget-upload", "--no-wpid"} + request.mid(1) + QStringList{"/tmp/a.txt"}, 1, "",
         "no answer from Kestrow within 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.arguments);
        const ScriptRun run = Finish();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        EXPECT_EQ(ConnectedPane(), nullptr);
    }
    // While the program quits no window opens for it: the widget hears so instead of waiting.
    main->SetReady(false);
    Start(request + QStringList{"--path", "/up", "/tmp/a.txt"});
    const ScriptRun run = Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "0\n");
    EXPECT_EQ(ConnectedPane(), nullptr);
}

TEST_F(WidgetScript, EachClosingWindowAnswersTheSenderThatAskedForIt) {
    const auto request = [&](const char* user) {
        return Request(20, user) + QStringList{"--path", "/up", "/tmp/a.txt"};
    };
    const auto windowOf = [](const char* user) -> QWidget* {
        for (NDocument* document : NMain::Shared()->Documents())
            if (NFileBrowser* pane = document->LeftBrowser();
                pane != nullptr && pane->iConnectInfo && Text(pane->iConnectInfo->user) == user)
                return document->WC()->Window();
        return nullptr;
    };
    Start(request("first"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return windowOf("first") != nullptr; }, 20s));
    QProcess second;
    second.setProgram(QStringLiteral(KESTROW_SCRIPT));
    second.setArguments(request("second"));
    second.start();
    ASSERT_TRUE(testenv::WaitUntil([&] { return windowOf("second") != nullptr; }, 20s));

    windowOf("first")->close();
    const ScriptRun first = Finish();
    EXPECT_EQ(first.exitCode, 4) << first.err.toStdString();
    EXPECT_EQ(first.out, "4\n");
    EXPECT_EQ(second.state(), QProcess::Running) << "the other sender's window is still open";

    windowOf("second")->close();
    EXPECT_TRUE(testenv::WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(second.exitCode(), 4) << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.readAllStandardOutput(), "4\n");
}

TEST_F(WidgetScript, UploadItemsAnswersTheItemsItTookOrWhyNot) {
    const QStringList servers209 = {"--field",  "a.example",
                                    "--field",  "ann",
                                    "--field",  "HF_Value_Not_Set",
                                    "--field",  "/in",
                                    "--number", "0",
                                    "--number", "1",
                                    "--number", "3",
                                    "--field",  "b.example",
                                    "--field",  "ben",
                                    "--field",  "pw",
                                    "--field",  "HF_Value_Not_Set",
                                    "--number", "1",
                                    "--number", "0",
                                    "--number", "4"};
    QStringList servers210_16 = servers209;
    servers210_16.insert(14, "Server A");
    servers210_16.insert(14, "--field");
    servers210_16 << "--field"
                  << "Server B";
    const QStringList servers210_15 = servers210_16.mid(0, servers210_16.size() - 2);
    QStringList textProtocol = servers209;
    textProtocol[8] = "--field";
    textProtocol[9] = "x";
    const QStringList items = {"--item", "z.txt=30", "--item", "a.txt=10", "--item", "sub/m.txt=20"};
    // The same request as a property list, where a number and a text stay apart as they do in the event.
    QTemporaryDir folder;
    const QString plist = folder.filePath("request.plist");
    const QVariantList server = {"a.example", "ann", "pw", "/in", 0, 1, 3, "Server A"};
    ASSERT_TRUE(WritePropertyListFile(
        plist, QVariantMap{{"Finf", QVariantList{210, "/home/u", server + server}},
                           {"Ftms", QVariantList{QVariantList{"b.txt", 2}, QVariantList{"a.txt", 1}}}}));
    struct Case {
        const char* what;
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        {"209, 14 fields", QStringList{"--version", "209", "--base", "/home/u"} + servers209 + items,
         "errn 1\nCrep 30 10 20\n"},
        {"210, 16 fields", QStringList{"--version", "210", "--base", "/home/u"} + servers210_16 + items,
         "errn 1\nCrep 30 10 20\n"},
        {"210, 15 fields", QStringList{"--version", "210", "--base", "/home/u"} + servers210_15 + items,
         "errn 1\nCrep 30 10 20\n"},
        {"a property list", QStringList{"--plist", plist}, "errn 1\nCrep 2 1\n"},
        {"one field", QStringList{"--version", "210", "--base", "/home/u", "--field", "a"} + items,
         "errn 2\n"},
        {"text version", QStringList{"--version-text", "210", "--base", "/home/u"} + servers209 + items,
         "errn 2\n"},
        {"empty base", QStringList{"--version", "209", "--base", ""} + servers209 + items, "errn 2\n"},
        {"no items", QStringList{"--version", "209", "--base", "/home/u"} + servers209, "errn 1\n"},
        {"Ftms missing", QStringList{"--version", "209", "--base", "/home/u", "--no-items"} + servers209,
         QString("errn %1\n").arg(errAEDescNotFound)},
        {"a text where a number is",
         QStringList{"--version", "209", "--base", "/home/u"} + textProtocol + items,
         QString("errn %1\n").arg(errAECoercionFail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(QStringList{"upload-items"} + c.arguments);
        const ScriptRun run = Finish();
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(UploadItemsReply, KeepsAnErrorNumberAlreadyThereAndListsNumbersInOrder) {
    AppleEvent reply;
    const SInt16 earlier = 5;
    AEPutParamPtr(&reply, keyErrorNumber, typeSInt16, &earlier, sizeof earlier);
    const QList<SInt32> numbers = {3, 1, 2};
    PutUploadItemsReply(kUploadItemsRead, &reply, &numbers);
    SInt16 code = 0;
    ASSERT_EQ(AEGetParamPtr(&reply, keyErrorNumber, typeSInt16, nullptr, &code, sizeof code, nullptr), noErr);
    EXPECT_EQ(code, 5);
    AEDesc accepted;
    ASSERT_EQ(AEGetParamDesc(&reply, keyUploadAccepted, typeAEList, &accepted), noErr);
    ASSERT_EQ(accepted.items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(accepted.items[i].descriptorType, typeWildCard);
        SInt32 number = 0;
        std::memcpy(&number, accepted.items[i].data.constData(), sizeof number);
        EXPECT_EQ(number, numbers[i]);
    }
    AppleEvent empty;
    const QList<SInt32> none;
    PutUploadItemsReply(kUploadItemsRead, &empty, &none);
    EXPECT_FALSE(empty.params.contains(keyUploadAccepted));
    PutUploadItemsReply(kUploadItemsRead, nullptr, &numbers); // no reply: nothing to do
}

} // namespace
