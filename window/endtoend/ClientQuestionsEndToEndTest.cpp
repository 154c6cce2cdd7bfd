// The questions a pane's client asks while it works against a real pure-ftpd, answered on the real main
// window's sheets as a user answers them: resuming, one answer for every conflict, the login questions, a
// file the server refuses, a full local disk, two panes asking at once, and what waiting costs meanwhile.
// Screenshots of the sheets go into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

QByteArray Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Processor time of the whole program and of its main thread, user and system together.
struct CpuTime {
    double process = 0;
    double mainThread = 0;
    static CpuTime Now() {
        rusage self{}, thread{};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_THREAD, &thread);
        return {Seconds(self.ru_utime) + Seconds(self.ru_stime),
                Seconds(thread.ru_utime) + Seconds(thread.ru_stime)};
    }
};

// The share of one processor the program used while the window's event loop ran for that long, idle but
// for what the program does by itself.
CpuTime CpuShareWhileWaiting(std::chrono::milliseconds span) {
    const CpuTime before = CpuTime::Now();
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
    const CpuTime after = CpuTime::Now();
    const double seconds = std::chrono::duration<double>(span).count();
    return {(after.process - before.process) / seconds, (after.mainThread - before.mainThread) / seconds};
}

class ClientQuestionsEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.PutFile("hello.txt", "hello"));
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
        if (NPrefs::Shared())
            NPrefs::Shared()->SetQOWCheck(false);
        PaneWindowTest::SetUp();
        wc->RestoreSplit(0);
    }
    void TearDown() override {
        CloseSheets(wc->Window(), kAnswerStop);
        for (NFileBrowser* pane : {Left(), Right()})
            if (pane && !Idle(pane))
                testenv::WaitUntil([&] { return Idle(pane); }, 15s);
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
        if (NPrefs::Shared())
            NPrefs::Shared()->SetQOWCheck(false);
    }

    QDialog* Sheet() const { return NSApplication::attachedSheet(wc->Window()); }
    bool WaitForSheet(QDialog* notThis = nullptr) const {
        return testenv::WaitUntil([&] { return Sheet() != nullptr && Sheet() != notThis; }, 15s);
    }
    QString Local(const QString& name) const { return temp.path() + '/' + name; }
    QString OnServer(const QString& name) const { return QString::fromStdString(server.Root()) + '/' + name; }

    // Connections go to the fixture's server.
    void Connect(NFileBrowser* pane, CServerInfo& record, const char* expect) {
        PaneWindowTest::Connect(pane, server, record, expect);
    }
    void Connect(NFileBrowser* pane, const char* folder, const char* expect) {
        PaneWindowTest::Connect(pane, server, folder, expect);
    }
    // Server folders "a" and "b" each hold a "same.txt", and so does the local folder.
    void SameNameInTwoFolders() {
        ASSERT_TRUE(server.MakeFolder("a"));
        ASSERT_TRUE(server.MakeFolder("b"));
        ASSERT_TRUE(server.PutFile("a/same.txt", "old a"));
        ASSERT_TRUE(server.PutFile("b/same.txt", "old b"));
        ASSERT_TRUE(Write(Local("same.txt"), "new"));
    }
    // The copy button copies from the left pane; from the right one the same road starts with that pane.
    void CopyFrom(NFileBrowser* pane) {
        if (pane == Left())
            QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton);
        else
            document.UpDownCopy(pane);
    }
    // Runs until the pane is idle, ending every sheet that comes up meanwhile with the code; the number
    // of those sheets.
    int SettleCountingSheets(NFileBrowser* pane, int code) {
        int sheets = 0;
        QDialog* seen = nullptr;
        EXPECT_TRUE(testenv::WaitUntil(
            [&] {
                if (QDialog* now = Sheet(); now != nullptr && now != seen) {
                    seen = now;
                    ++sheets;
                    NSApplication::endSheet(now, code);
                }
                return Idle(pane);
            },
            30s))
            << server.Log();
        return sheets;
    }
    void Shot(const char* name) const {
        const QString folder = qEnvironmentVariable("KESTROW_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        // The sheet is a window of its own: the window's picture would not show it.
        QWidget* shown = Sheet() ? static_cast<QWidget*>(Sheet()) : wc->Window();
        shown->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    }

    QTemporaryDir temp;
    PureFtpdServer server;
};

TEST_F(ClientQuestionsEndToEnd, ResumeOnTheOverwriteSheetCompletesTheFileFromWhereItStopped) {
    const QByteArray whole = Random(3 * 1024 * 1024 + 17, 11);
    struct Case {
        const char* what;
        bool upload;
    };
    ASSERT_TRUE(QDir().mkpath(Local("here")));
    ShowFolder(Right(), Local("here"));
    Connect(Left(), "/", "hello.txt");
    for (const Case c : {Case{"upload", true}, Case{"download", false}}) {
        SCOPED_TRACE(c.what);
        const QString name = QString::fromLatin1(c.what) + ".bin";
        // The side that receives holds the first 1,000,000 bytes already.
        const QString source = c.upload ? Local("here/" + name) : OnServer(name);
        const QString target = c.upload ? OnServer(name) : Local("here/" + name);
        // The received part differs from the source in its first byte: a file sent whole again would not
        // keep it, a resumed one does.
        QByteArray head = whole.left(1000000);
        head[0] = static_cast<char>(~head[0]);
        const QByteArray resumed = head + whole.mid(head.size());
        // Files on the server are the server user's own.
        ASSERT_TRUE(c.upload ? Write(source, whole)
                             : server.PutFile(name.toStdString(), whole.toStdString()));
        ASSERT_TRUE(c.upload ? server.PutFile(name.toStdString(), head.toStdString()) : Write(target, head));
        document.RefreshBrowser(Left(), true);
        document.RefreshBrowser(Right(), true);
        NFileBrowser* from = c.upload ? Right() : Left();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Idle(Right()) && from->GetRowNamed(name) != nullptr; }, 15s));
        Select(from, {name});
        CopyFrom(from);
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        QDialog* sheet = Sheet();
        ASSERT_EQ(sheet->objectName(), "QuestionOW");
        EXPECT_TRUE(sheet->findChild<QLabel*>("iMessage")->text().contains(name));
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage1")->text(), c.upload ? "Local" : "Remote");
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage2")->text(), c.upload ? "Remote" : "Local");
        // Each side's size stands beside its label: the sending side holds the whole file.
        const auto digits = [sheet](const char* field) {
            return sheet->findChild<QLabel*>(field)->text().remove(QRegularExpression(QStringLiteral("\\D")));
        };
        EXPECT_EQ(digits("iSize1"), QString::number(whole.size()));
        EXPECT_EQ(digits("iSize2"), QString::number(head.size()));
        auto* resume = sheet->findChild<QPushButton*>("iResumeBt");
        ASSERT_NE(resume, nullptr);
        ASSERT_TRUE(resume->isEnabled());
        Shot(c.upload ? "questions-resume-upload.png" : "questions-resume-download.png");
        resume->click();
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 30s))
            << server.Log() << SheetText(wc->Window()).toStdString() << " left " << Left()->iAsyncCommand
            << " right " << Right()->iAsyncCommand << " size " << QFileInfo(target).size();
        EXPECT_EQ(Sheet(), nullptr) << SheetText(wc->Window()).toStdString();
        EXPECT_EQ(Sha256(Read(target)), Sha256(resumed));
        EXPECT_EQ(Sha256(Read(source)), Sha256(whole));
    }
}

TEST_F(ClientQuestionsEndToEnd, SeveralConflictsAreAskedOnceForAllOrNotAtAll) {
    const QStringList names{"one.txt", "two.txt", "three.txt"};
    ASSERT_TRUE(QDir().mkpath(Local("up")));
    for (const QString& name : names)
        ASSERT_TRUE(Write(Local("up/" + name), "new " + name.toUtf8()));
    ShowFolder(Right(), Local("up"));
    Connect(Left(), "/", "hello.txt");
    struct Case {
        const char* what;
        bool warn;        // the user default "warnExisting"
        const char* pick; // pressed on the first sheet with apply-to-all on
        int sheets;
        bool replaced;
    };
    const Case cases[] = {
        {"replace all", true, "iReplaceBt", 1, true},
        {"skip all", true, "iSkipBt", 1, false},
        {"warnExisting off replaces without asking", false, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), c.warn);
        for (const QString& name : names)
            ASSERT_TRUE(server.PutFile(name.toStdString(), "old"));
        Select(Right(), names);
        CopyFrom(Right());
        int sheets = 0;
        if (c.pick) {
            ASSERT_TRUE(WaitForSheet()) << server.Log();
            sheets = 1;
            QDialog* sheet = Sheet();
            sheet->findChild<QCheckBox*>("iCheck")->setChecked(true);
            // Apply-to-all takes the name field back to the conflicting name and locks it.
            EXPECT_FALSE(sheet->findChild<QLineEdit*>("iNewName")->isEnabled());
            Shot("questions-apply-to-all.png");
            sheet->findChild<QPushButton*>(c.pick)->click();
        }
        // Any further sheet is a repeat, answered Stop so the run still ends.
        sheets += SettleCountingSheets(Left(), kAnswerStop);
        EXPECT_EQ(sheets, c.sheets);
        for (const QString& name : names)
            EXPECT_EQ(Read(OnServer(name)), c.replaced ? "new " + name.toUtf8() : "old")
                << name.toStdString();
        if (NPrefs::Shared())
            NPrefs::Shared()->SetQOWCheck(false);
    }
}

TEST_F(ClientQuestionsEndToEnd, AMissingUserOrPasswordIsAskedAndWhatIsTypedLogsIn) {
    // The FTP client asks for a missing user before it sends anything; a missing password is sent empty
    // and the server's refusal asks on the same sheet.
    struct Case {
        const char* what;
        bool withUser;
    };
    for (const Case c : {Case{"no user", false}, Case{"no password", true}}) {
        SCOPED_TRACE(c.what);
        CServerInfo record;
        RecordForServer(record, server, "/");
        record.user = c.withUser ? server.User().c_str() : "";
        record.pass = "";
        document.ConnectFtpClient(Left(), &record, kConnectNew);
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        QDialog* sheet = Sheet();
        EXPECT_EQ(sheet->objectName(), "LoginFailed");
        auto* user = sheet->findChild<QLineEdit*>("iUser");
        auto* password = sheet->findChild<QLineEdit*>("iPassword");
        ASSERT_NE(user, nullptr);
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(user->text().toStdString(), c.withUser ? server.User() : "");
        EXPECT_TRUE(password->text().isEmpty());
        Shot(c.withUser ? "questions-login-no-password.png" : "questions-login-no-user.png");
        user->setText(QString::fromStdString(server.User()));
        password->setText(QString::fromStdString(server.Password()));
        sheet->findChild<QPushButton*>("iOkBt")->click();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed(QStringLiteral("hello.txt")) != nullptr; }, 15s))
            << server.Log();
        EXPECT_EQ(Left()->Type(), kPaneRemote);
        EXPECT_EQ(Sheet(), nullptr) << SheetText(wc->Window()).toStdString();
    }
}

// A refused password asks again; behind that sheet the pane does not claim to be connected.
TEST_F(ClientQuestionsEndToEnd, BehindTheRefusedLoginSheetThePaneSaysItIsNotConnected) {
    CServerInfo record;
    RecordForServer(record, server, "/");
    record.user = server.User().c_str();
    record.pass = "not the password";
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    EXPECT_EQ(Sheet()->objectName(), "LoginFailed");
    ASSERT_NE(Left()->iStatus, nullptr);
    EXPECT_EQ(Left()->iStatus->text(), LoadLocalized(QString::fromLatin1(kStatNotConnected)));
    Sheet()->findChild<QPushButton*>("iCancelBt")->click();
}

TEST_F(ClientQuestionsEndToEnd, AFileTheServerRefusesShowsTheServersWordsAndTheRestArrives) {
    ASSERT_TRUE(server.PutFile("secret.txt", "hidden"));
    ASSERT_TRUE(server.PutFile("open.txt", "open"));
    QFile::setPermissions(OnServer("secret.txt"), {});
    ASSERT_TRUE(QDir().mkpath(Local("down")));
    ShowFolder(Right(), Local("down"));
    Connect(Left(), "/", "open.txt");
    Select(Left(), {"secret.txt", "open.txt"});
    CopyFrom(Left());
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    const QString text = SheetText(wc->Window());
    EXPECT_TRUE(text.contains(QStringLiteral("The server answered: Can't open secret.txt")))
        << text.toStdString();
    Shot("questions-reply-error.png");
    // Continue: the refused file is left out, the other one comes.
    EXPECT_EQ(SettleCountingSheets(Left(), kAnswerGoOn), 1);
    EXPECT_EQ(Read(Local("down/open.txt")), "open");
    EXPECT_TRUE(!QFile::exists(Local("down/secret.txt")) || QFileInfo(Local("down/secret.txt")).size() == 0);
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed(QStringLiteral("open.txt")) != nullptr; }, 10s));
}

TEST_F(ClientQuestionsEndToEnd, AFullDiskDuringADownloadIsAskedOnceAndNothingUnarrivedIsShown) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    const QString folder = Local("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(mount("tmpfs", folder.toUtf8().constData(), "tmpfs", 0, "size=256k"), 0)
        << std::strerror(errno);
    ASSERT_TRUE(Write(folder + "/keep.txt", "already here"));
    ASSERT_TRUE(server.PutFile("a-first.txt", "arrives whole"));
    ASSERT_TRUE(server.PutFile("big.bin", Random(1024 * 1024, 7).toStdString()));
    ShowFolder(Right(), folder);
    Connect(Left(), "/", "big.bin");
    Select(Left(), {"a-first.txt", "big.bin"});
    CopyFrom(Left());
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    const QString text = SheetText(wc->Window());
    EXPECT_TRUE(text.contains(QStringLiteral("big.bin"))) << text.toStdString();
    const QString full = LoadLocalized(QStringLiteral("MsgDiskFull"));
    EXPECT_TRUE(text.startsWith(full.left(full.indexOf(QLatin1Char('%'))))) << text.toStdString();
    // What arrived before the question shows in the local pane while it is asked.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Right()->GetRowNamed(QStringLiteral("a-first.txt")) != nullptr; }, 5s));
    Shot("questions-disk-full.png");
    EXPECT_EQ(SettleCountingSheets(Left(), kAnswerStop), 1);
    EXPECT_EQ(Read(folder + "/keep.txt"), "already here");
    EXPECT_EQ(Read(folder + "/a-first.txt"), "arrives whole");
    EXPECT_FALSE(QFile::exists(folder + "/big.bin"));
    // The local pane shows what is there, and nothing that did not arrive.
    document.RefreshBrowser(Right(), true);
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed(QStringLiteral("a-first.txt")) != nullptr; },
        10s));
    EXPECT_EQ(Right()->GetRowNamed(QStringLiteral("big.bin")), nullptr);
    umount2(folder.toUtf8().constData(), MNT_DETACH);
}

TEST_F(ClientQuestionsEndToEnd, TwoPanesAskingAtOnceAreAskedInTurnAndWaitingCostsLittle) {
    SameNameInTwoFolders();
    Connect(Left(), "/a", "same.txt");
    Connect(Right(), "/b", "same.txt");
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Local("same.txt")}, nullptr, Left(), false));
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    // Only one question is up: its worker waits on its answer pipe.
    const CpuTime oneWaits = CpuShareWhileWaiting(2s);
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Local("same.txt")}, nullptr, Right(), false));
    // The second pane's question comes back every millisecond, answered "not now" while the first is up.
    const CpuTime secondAsksAgain = CpuShareWhileWaiting(2s);
    std::printf("processor share while a sheet waits: %.3f (main thread %.3f); with a second question "
                "asked again behind it: %.3f (main thread %.3f)\n",
                oneWaits.process, oneWaits.mainThread, secondAsksAgain.process, secondAsksAgain.mainThread);
    RecordProperty("cpu_one_waits", std::to_string(oneWaits.process));
    RecordProperty("cpu_second_asks_again", std::to_string(secondAsksAgain.process));
    EXPECT_LT(oneWaits.process, 0.1);

    // Replace on the first, skip on the second: each pane gets its own answer.
    QDialog* first = Sheet();
    ASSERT_TRUE(first->findChild<QLabel*>("iMessage")->text().contains("same.txt"));
    first->findChild<QPushButton*>("iReplaceBt")->click();
    ASSERT_TRUE(WaitForSheet(first)) << server.Log();
    Sheet()->findChild<QPushButton*>("iSkipBt")->click();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 15s)) << server.Log();
    EXPECT_EQ(Sheet(), nullptr);
    EXPECT_EQ(Read(OnServer("a/same.txt")), "new");
    EXPECT_EQ(Read(OnServer("b/same.txt")), "old b");
}

TEST_F(ClientQuestionsEndToEnd, APaneClosedWhileItsQuestionWaitsLetsItsWorkerGo) {
    SameNameInTwoFolders();
    NFileBrowser* first = Left();
    Connect(first, "/a", "same.txt");
    QPointer<NFileBrowser> second = wc->iLTab->AddTab(QString(), true, temp.path());
    ASSERT_NE(second, nullptr);
    Connect(second, "/b", "same.txt");
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Local("same.txt")}, nullptr, first, false));
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    QDialog* sheet = Sheet();
    // The second tab's question waits behind the first one's sheet when its tab goes.
    ASSERT_NE(second->iFtp, nullptr);
    const CFtpClient* worker = second->iFtp.get();
    const uint64_t before = worker->QuestionSerial();
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Local("same.txt")}, nullptr, second, false));
    // Answered "not now" while the first sheet is up, the upload's first question is asked again and again,
    // and every ask ends a wait and moves the question's number on. One step could be any question answered
    // for good; several, with the upload still running, the worker still inside its question (the state
    // holds the question's code until the answer) and the first sheet still the only one, are the question
    // coming back behind it.
    constexpr uint64_t kAsks = 3;
    ASSERT_TRUE(testenv::WaitUntil([&] { return worker->QuestionSerial() >= before + kAsks; }, 15s))
        << "waits ended: " << worker->QuestionSerial() - before << "\n"
        << server.Log();
    EXPECT_EQ(Sheet(), sheet);
    EXPECT_EQ(second->iAsyncCommand, kCmdUpload);
    EXPECT_NE(worker->state, kFtpNoErr);
    // Closing the tab stops its client, whose end waits for the worker: the pane is gone only once the worker
    // has left its question.
    ASSERT_NE(wc->iLTab->RemoveTabWithBrowser(second), nullptr);
    ASSERT_TRUE(testenv::WaitUntil([&] { return second.isNull(); }, 15s));
    EXPECT_EQ(Sheet(), sheet);
    sheet->findChild<QPushButton*>("iReplaceBt")->click();
    EXPECT_EQ(SettleCountingSheets(first, kAnswerStop), 0);
    EXPECT_EQ(Read(OnServer("a/same.txt")), "new");
    EXPECT_EQ(Read(OnServer("b/same.txt")), "old b");
}

TEST_F(ClientQuestionsEndToEnd, AWindowClosedWhileAQuestionIsUpTakesTheSheetAndLetsTheWorkerGo) {
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(server.PutFile("same.txt", "old"));
    ASSERT_TRUE(Write(Local("same.txt"), "new"));
    QPointer<NDocument> other = new NDocument();
    other->MakeWindowControllers();
    other->WC()->iDeleteDocumentOnClose = true;
    other->WC()->Window()->show();
    NFileBrowser* pane = other->WC()->iLTab->SelectedTab()->FBrowser();
    CServerInfo record;
    RecordForServer(record, server, "/");
    other->ConnectFtpClient(pane, &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(pane) && pane->GetRowNamed(QStringLiteral("same.txt")) != nullptr; }, 15s))
        << server.Log();
    ASSERT_TRUE(other->CopyLocalFilesToRemoteFromArray({Local("same.txt")}, nullptr, pane, false));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return NSApplication::attachedSheet(other->WC()->Window()) != nullptr; }, 15s))
        << server.Log();
    QPointer<QDialog> sheet = NSApplication::attachedSheet(other->WC()->Window());
    other->WC()->Window()->close();
    // The document goes with its window; the pane's client is let go from its wait, not left to hang.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return other.isNull() && sheet.isNull();
        },
        15s));
    EXPECT_EQ(Read(OnServer("same.txt")), "old");
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

// A local path as an image source in a file name, which cannot hold "/": entities stand in for it.
QString ImageNaming(const QString& path, const char* tail) {
    return QStringLiteral("<img src=\"file:") + QString(path).replace('/', QStringLiteral("&#47;")) + "\">" +
           tail;
}

TEST_F(ClientQuestionsEndToEnd, NamesListedByTheServerShowAsTypedInTheDeleteAndOverwriteQuestions) {
    // Read on the window's thread, /dev/zero never ends and a FIFO waits for a writer.
    const QString fifo = Local("pipe");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QImage red(60, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(Local("red.png")));
    struct Case {
        QString name;
        bool download; // a copy of the same name waits in the local folder
    };
    const Case cases[] = {
        {ImageNaming("/dev/zero", "boom.txt"), true},
        {ImageNaming(fifo, "pipe.txt"), true},
        {ImageNaming(Local("red.png"), "image.txt"), false},
        {"<b>bold.txt", true},
        // A name holds no "/": tags are left open.
        {"a.txt<span style=\"font-size:1px\">.exe", false},
        {"<h1>Heading.txt", false},
        // Reads as "photoexe.jpg" where the override works.
        {QString::fromUtf8("photo\u202Egpj.exe"), false},
    };
    ASSERT_TRUE(QDir().mkpath(Local("here")));
    for (const Case& c : cases) {
        ASSERT_TRUE(server.PutFile(c.name.toStdString(), "new")) << c.name.toStdString();
        if (c.download)
            ASSERT_TRUE(Write(Local("here/" + c.name), "old"));
    }
    ShowFolder(Right(), Local("here"));
    Connect(Left(), "/", "hello.txt");
    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_NE(Left()->GetRowNamed(c.name), nullptr);
        // The Delete key on the server's list asks first.
        Select(Left(), {c.name});
        QWidget* list = Left()->iBrowserTab->Outline();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        ASSERT_TRUE(WaitForSheet());
        const QString asked = SheetText(wc->Window());
        EXPECT_TRUE(asked.contains(LoadLocalized("MsgRemove1").section("%@", 0, 0))) << asked.toStdString();
        // Set apart from the question's own words, and an override shows instead of turning the name round.
        EXPECT_TRUE(asked.contains(strings::ShownName(c.name))) << asked.toStdString();
        EXPECT_FALSE(asked.contains(QChar(0x202E))) << asked.toStdString();
        const QLabel* markup = LabelShowingMarkup(Sheet());
        EXPECT_EQ(markup, nullptr) << (markup ? markup->text().toStdString() : "");
        Shot(QStringLiteral("questions-delete-named-%1.png").arg(&c - cases).toLatin1().constData());
        NSApplication::endSheet(Sheet(), kSheetNo);
        if (!c.download)
            continue;
        // A download onto the local copy asks whether to replace it.
        Select(Left(), {c.name});
        CopyFrom(Left());
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        const QString replace = SheetText(wc->Window());
        EXPECT_TRUE(replace.contains(c.name)) << replace.toStdString();
        markup = LabelShowingMarkup(Sheet());
        EXPECT_EQ(markup, nullptr) << (markup ? markup->text().toStdString() : "");
        NSApplication::endSheet(Sheet(), kAnswerStop);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 15s));
    }
    // Nothing was deleted or replaced.
    for (const Case& c : cases) {
        EXPECT_TRUE(QFileInfo::exists(OnServer(c.name))) << c.name.toStdString();
        if (c.download) {
            EXPECT_EQ(Read(Local("here/" + c.name)), "old");
        }
    }
}

} // namespace
