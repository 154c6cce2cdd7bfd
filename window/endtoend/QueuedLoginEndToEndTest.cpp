// Copies queued from a logged-in pane of the real main window, run by the application's transfer manager:
// over SFTP against a real sshd (files and folders both ways, a refusal with the server's words) and with a
// login typed on the pane's sheet, which the queue's own client must log in with, against sshd and
// pure-ftpd. Trees are compared byte for byte on disk. Links are marked alike in local, SFTP and FTP panes.
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "localtools/NExtEditor.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "protocols/sftp/SftpChild.h"
#include "queue/NMTM.h"
#include "queue/NMTMRow.h"
#include "queue/QueueConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Every item below the folder by its relative path: a file's SHA-256, "folder" for a folder.
std::map<std::string, std::string> Tree(const QString& folder) {
    std::map<std::string, std::string> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const std::string relative = QDir(folder).relativeFilePath(path).toStdString();
        QFile file(path);
        tree[relative] =
            it.fileInfo().isDir() ? "folder"
            : file.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString()
                : "<unreadable>";
    }
    return tree;
}

// Gives the folder and everything below it to the account, as sshd's sessions run as that account.
void GiveTo(const QString& folder, const passwd* account) {
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid), 0);
    while (it.hasNext())
        ASSERT_EQ(chown(QFile::encodeName(it.next()).constData(), account->pw_uid, account->pw_gid), 0);
}

class QueuedLoginEndToEnd : public TransferPaneWindowTest {
protected:
    void TearDown() override {
        CloseSheets(wc->Window(), kAnswerStop);
        CloseSheets(manager->Window(), kAnswerStop);
        for (NFileBrowser* pane : {Left(), Right()})
            if (pane && !Idle(pane))
                testenv::WaitUntil([&] { return Idle(pane); }, 15s);
        manager.reset(); // the pool's ssh children end before the server
        NMain::Shared()->iMTM = nullptr;
        SftpSetTestSshOptions({});
        SftpSetQuilletPath("");
    }

    void ClickCopy() { QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton); }
    QDialog* Sheet() const { return NSApplication::attachedSheet(wc->Window()); }
    QDialog* QueueSheet() const { return NSApplication::attachedSheet(manager->Window()); }
    static QString Text(QDialog* sheet) {
        QString all;
        if (sheet != nullptr)
            for (QLabel* label : sheet->findChildren<QLabel*>())
                all += label->text() + QLatin1Char('\n');
        return all;
    }

    // Waits until every row has ended; *asked collects what the queue's sheets said, each answered Stop.
    bool AllRowsEnded(QString* asked = nullptr) {
        return testenv::WaitUntil(
            [&] {
                if (QDialog* sheet = QueueSheet()) {
                    if (asked != nullptr)
                        *asked += Text(sheet);
                    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
                        if (SheetPanel::Tag(button) == kAnswerStop && button->isVisible() &&
                            !qobject_cast<QCheckBox*>(button)) {
                            button->click();
                            return false;
                        }
                }
                if (manager->Count() == 0)
                    return false;
                for (int i = 0; i < manager->Count(); ++i)
                    if (!queue::IsFinished(manager->RowAt(i)->State()))
                        return false;
                return true;
            },
            60s);
    }
    std::map<std::string, int> RowStates() const {
        std::map<std::string, int> states;
        for (int i = 0; i < manager->Count(); ++i)
            states[manager->RowAt(i)->pName.toStdString()] = manager->RowAt(i)->State();
        return states;
    }
    std::string Traces() const {
        std::string all;
        for (int i = 0; i < manager->Count(); ++i)
            all += manager->RowAt(i)->pName.toStdString() + ":\n" +
                   manager->RowAt(i)->Trace()->Lines().join('\n').toStdString() + "\n";
        return all;
    }
    void ClearRows() { manager->RemoveFinished(); }

    // sshd letting the test account in with its password; the pane's ssh trusts its host key unless told
    // otherwise. The remote
    // folder belongs to the account.
    bool StartSshd(testenv::SshServer& sshd, bool trusted = true) {
        const std::string missing = testenv::SshServer::MissingPrerequisite(true);
        if (!missing.empty()) {
            skipped = missing;
            return false;
        }
        account = getpwnam(testenv::kSshTestUser);
        EXPECT_NE(account, nullptr);
        EXPECT_TRUE(clientKey.Make(temp.path().toStdString()));
        SftpSetQuilletPath(QUILLET_PATH);
        SftpSetTestSshOptions(clientKey.SshOptions());
        std::string error;
        EXPECT_TRUE(sshd.Start(&error)) << error;
        if (trusted)
            clientKey.Trust(sshd.Port(), sshd.HostPublicKey());
        return account != nullptr;
    }
    CServerInfo SftpRecord(const testenv::SshServer& sshd, const QString& folder,
                           const std::string& password) {
        CServerInfo record;
        record.protocol = kServerProtocolSftp;
        record.addr = ("127.0.0.1:" + std::to_string(sshd.Port())).c_str();
        record.user = testenv::kSshTestUser;
        record.pass = password.c_str();
        record.name = CString("Test server");
        record.remote = CString(folder.toUtf8().constData());
        return record;
    }
    void WaitForListing(NFileBrowser* pane, const char* expect, const std::string& log) {
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(pane) && pane->GetRowNamed(QString::fromUtf8(expect)) != nullptr; }, 20s))
            << log;
        ASSERT_EQ(pane->Type(), kPaneRemote);
    }
    // A tree of a file, an empty folder and a nested file, and a file beside it.
    void MakeItems(const QString& where, const QString& folder, const QString& file, quint32 seed) {
        ASSERT_TRUE(QDir(where).mkpath(folder + "/inner/deeper"));
        ASSERT_TRUE(QDir(where).mkpath(folder + "/empty"));
        ASSERT_TRUE(Write(where + '/' + folder + "/inner/deeper/bottom.bin", Random(300000, seed)));
        ASSERT_TRUE(Write(where + '/' + folder + "/with space.txt", "spaced"));
        ASSERT_TRUE(Write(where + '/' + file, Random(1900000, seed + 1)));
    }
    // Copies the named items from one pane to the other with the copy button, as a user does, and checks
    // that every row ends done and the items arrive byte for byte.
    void CopyAndCompare(NFileBrowser* from, const QString& fromFolder, const QString& toFolder,
                        const QStringList& names, const std::string& log) {
        ClearRows();
        Select(from, names);
        if (from == Left()) {
            ClickCopy();
        } else {
            // The copy button takes the left pane's selection; the keys follow the pane clicked.
            QWidget* source = from->iBrowserTab->Outline();
            QWidget* target = Left()->iBrowserTab->Outline();
            source->setFocus();
            QTest::keyClick(source, Qt::Key_C, Qt::ControlModifier);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        }
        QString asked;
        ASSERT_TRUE(AllRowsEnded(&asked)) << Traces() << log;
        std::map<std::string, int> done;
        for (const QString& name : names)
            done[name.toStdString()] = queue::kRowDone;
        EXPECT_EQ(RowStates(), done) << asked.toStdString() << Traces() << log;
        for (const QString& name : names) {
            const bool folder = QFileInfo(fromFolder + '/' + name).isDir();
            if (folder)
                EXPECT_EQ(Tree(toFolder + '/' + name), Tree(fromFolder + '/' + name)) << name.toStdString();
            if (!folder) {
                QFile a(fromFolder + '/' + name), b(toFolder + '/' + name);
                ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << name.toStdString();
                EXPECT_TRUE(a.readAll() == b.readAll()) << name.toStdString();
            }
        }
    }

    // The left pane's item copied with the copy button: its one row fails, and the user reads why in the
    // row or in what the queue asked.
    void CopyFailsSaying(const QString& name, const QString& reason) {
        ClearRows();
        Select(Left(), {name});
        Left()->iBrowserTab->Outline()->setFocus();
        ClickCopy();
        QString asked;
        ASSERT_TRUE(AllRowsEnded(&asked)) << Traces();
        ASSERT_EQ(manager->Count(), 1);
        const NMTMRow* row = manager->RowAt(0);
        EXPECT_EQ(row->State(), queue::kRowFailed) << Traces();
        EXPECT_TRUE(asked.contains(reason) || row->pSize.contains(reason) || row->pName.contains(reason))
            << "asked: " << asked.toStdString() << "\nrow: " << row->pSize.toStdString() << "\n"
            << Traces();
    }

    testenv::SshClientKey clientKey;
    const passwd* account = nullptr;
    std::string skipped;
};

// Downloads and uploads of files and folders over SFTP through the queue arrive whole, and a download the
// server refuses ends with the server's words for the user.
TEST_F(QueuedLoginEndToEnd, SftpCopiesFilesAndFoldersBothWaysAndSaysWhyOneFailed) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString remote = Local("remote"), local = Local("local");
    ASSERT_TRUE(QDir().mkpath(remote) && QDir().mkpath(local));
    MakeItems(remote, "down tree", "down.bin", 10);
    MakeItems(local, "up tree", "up.bin", 20);
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    CServerInfo record = SftpRecord(sshd, remote, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "down.bin", sshd.Log()));
    ShowFolder(Right(), local);

    CopyAndCompare(Left(), remote, local, {"down.bin", "down tree"}, sshd.Log());
    CopyAndCompare(Right(), local, remote, {"up.bin", "up tree"}, sshd.Log());

    // Gone from the server after it was listed: the row fails and the user reads why.
    ASSERT_TRUE(QFile::remove(remote + "/down.bin"));
    ASSERT_TRUE(QFile::remove(local + "/down.bin"));
    ASSERT_NO_FATAL_FAILURE(CopyFailsSaying("down.bin", QStringLiteral("No such file")));
    EXPECT_FALSE(QFile::exists(local + "/down.bin"));
}

// Members of an archive go to an SFTP pane's folder as a local file would: dropped from a folder of the
// archive, and by Copy to Other Pane.
TEST_F(QueuedLoginEndToEnd, ArchiveMembersDroppedOrCopiedOnAnSftpPaneUpload) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString remote = Local("remote"), local = Local("local");
    ASSERT_TRUE(QDir().mkpath(remote) && QDir(local).mkpath("docs"));
    ASSERT_TRUE(Write(remote + "/there.txt", "there"));
    ASSERT_TRUE(Write(local + "/docs/readme.txt", "read me"));
    ASSERT_TRUE(Write(local + "/top.txt", "top of the archive"));
    QProcess zip;
    zip.setWorkingDirectory(local);
    zip.start("zip", {"-q", "-r", local + "/pack.zip", "docs", "top.txt"});
    ASSERT_TRUE(zip.waitForFinished(20000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    CServerInfo record = SftpRecord(sshd, remote, testenv::SshTestPassword());
    document.ConnectFtpClient(Right(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Right(), "there.txt", sshd.Log()));
    ShowFolder(Left(), local);
    const auto enter = [&](const char* name, const char* expect) {
        const int index = Left()->GetRowIndexNamed(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        DoubleClickRowAt(Left()->Browser(), index);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed(QString::fromUtf8(expect)) != nullptr; }, 15s));
    };
    enter("pack.zip", "top.txt");

    Select(Left(), {"top.txt"});
    ChooseMenuBarItem("UpDownCopy:");
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(remote + "/top.txt").size() == 18; }, 30s))
        << Traces() << sshd.Log();
    // A drop onto a pane still listing is refused: the listing with the upload comes first.
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return Idle(Right()) && Right()->GetRowNamed("top.txt") != nullptr; }, 15s));

    enter("docs", "readme.txt");
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed("readme.txt")}, &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(remote + "/readme.txt").size() == 7; }, 30s))
        << Traces() << sshd.Log();
    QFile arrived(remote + "/readme.txt");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), "read me");
}

// A server whose record holds no password: the user types it on the pane's sheet (FTP) or for ssh's prompt
// (SFTP), browsing works, and the queue's client logs in with the same password.
TEST_F(QueuedLoginEndToEnd, AQueuedFtpCopyLogsInWithThePasswordTypedForThePane) {
    const QString local = Local("local");
    ASSERT_TRUE(QDir().mkpath(local));
    ASSERT_TRUE(Write(local + "/up.bin", Random(700000, 30)));
    ShowFolder(Right(), local);

    {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.PutFile("down.bin", Random(900000, 31).toStdString()));
        CServerInfo record;
        RecordForServer(record, server, "/");
        record.pass = "";
        document.ConnectFtpClient(Left(), &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 15s)) << server.Log();
        QDialog* sheet = Sheet();
        ASSERT_EQ(sheet->objectName(), "LoginFailed");
        sheet->findChild<QLineEdit*>("iPassword")->setText(QString::fromStdString(server.Password()));
        QTest::mouseClick(sheet->findChild<QPushButton*>("iOkBt"), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "down.bin", server.Log()));
        const QString root = QString::fromStdString(server.Root());
        CopyAndCompare(Left(), root, local, {"down.bin"}, server.Log());
        CopyAndCompare(Right(), local, root, {"up.bin"}, server.Log());
        ASSERT_TRUE(QFile::remove(local + "/down.bin"));
    }
}

// ssh's question about a host key it does not know shows the whole fingerprint and asks in words, with its
// buttons in sight; a refusal connects nothing.
TEST_F(QueuedLoginEndToEnd, AnUnknownHostKeyIsAskedWithItsWholeFingerprintAndItsQuestionInSight) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd, false))
        GTEST_SKIP() << skipped;
    CServerInfo record = SftpRecord(sshd, temp.path(), testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 20s)) << sshd.Log();
    QDialog* sheet = Sheet();
    sheet->layout()->activate();
    QApplication::processEvents();
    const auto* message = sheet->findChild<QLabel*>("iMessage");
    ASSERT_NE(message, nullptr);
    const QString text = message->text();
    EXPECT_TRUE(text.contains(LoadLocalized("MsgHostKeyAsk"))) << text.toStdString();
    const qsizetype at = text.indexOf("SHA256:");
    ASSERT_GE(at, 0) << text.toStdString();
    const QString fingerprint = text.mid(at).section(QRegularExpression("\\s"), 0, 0);
    EXPECT_LE(QFontMetrics(message->font()).horizontalAdvance(fingerprint), message->contentsRect().width());
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    const QRect shown(message->mapTo(sheet, QPoint()), message->size());
    EXPECT_TRUE(sheet->rect().contains(shown));
    for (const char* name : {"iYesBt", "iCancelBt"}) {
        const QPushButton* button = sheet->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        const QRect place(button->mapTo(sheet, QPoint()), button->size());
        EXPECT_TRUE(button->isVisible() && sheet->rect().contains(place)) << name;
        EXPECT_FALSE(place.intersects(shown)) << name;
    }
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        sheet->grab().save(QDir(shots).filePath("host-key-question.png"));
        wc->Window()->grab().save(QDir(shots).filePath("host-key-question-window.png"));
    }
    QTest::mouseClick(sheet->findChild<QPushButton*>("iCancelBt"), Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (QDialog* next = Sheet(); next != nullptr && next != sheet)
                CloseSheets(wc->Window(), kAnswerStop);
            return Sheet() == nullptr && Idle(Left());
        },
        20s));
    EXPECT_NE(Left()->Type(), kPaneRemote);
}

TEST_F(QueuedLoginEndToEnd, AQueuedSftpCopyLogsInWithThePasswordTypedForSsh) {
    const QString local = Local("local");
    ASSERT_TRUE(QDir().mkpath(local));
    ASSERT_TRUE(Write(local + "/up.bin", Random(700000, 30)));
    ShowFolder(Right(), local);
    {
        testenv::SshServer sshd;
        if (!StartSshd(sshd))
            GTEST_SKIP() << skipped;
        const QString remote = Local("remote");
        ASSERT_TRUE(QDir().mkpath(remote));
        ASSERT_TRUE(Write(remote + "/down.bin", Random(900000, 32)));
        ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
        CServerInfo record = SftpRecord(sshd, remote, "");
        document.ConnectFtpClient(Left(), &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 20s)) << sshd.Log();
        QDialog* sheet = Sheet();
        QLineEdit* field = nullptr;
        for (QLineEdit* edit : sheet->findChildren<QLineEdit*>())
            if (edit->isVisible())
                field = edit;
        ASSERT_NE(field, nullptr) << sheet->objectName().toStdString();
        field->setText(QString::fromStdString(testenv::SshTestPassword()));
        QTest::mouseClick(sheet->findChild<QPushButton*>("iOkBt"), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "down.bin", sshd.Log()));
        CopyAndCompare(Left(), remote, local, {"down.bin"}, sshd.Log());
        CopyAndCompare(Right(), local, remote, {"up.bin"}, sshd.Log());
        // The queue never asked the user again.
        EXPECT_EQ(QueueSheet(), nullptr);
    }
}

// sshd gone under a logged-in pane: ssh can no longer reach the server, which is no refused login. The
// queue's copy says the server could not be reached, and the pane asks whether to connect again as an FTP
// pane does, keeping its server's address until the user answers; Cancel leaves it disconnected.
TEST_F(QueuedLoginEndToEnd, AnSftpServerThatWentAwayIsReportedUnreachableAndThePaneAsksToRetry) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString remote = Local("remote"), local = Local("local");
    ASSERT_TRUE(QDir().mkpath(remote) && QDir().mkpath(local));
    ASSERT_TRUE(Write(remote + "/notes.txt", "notes"));
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    CServerInfo record = SftpRecord(sshd, remote, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "notes.txt", sshd.Log()));
    ShowFolder(Right(), local);
    const QString title = Left()->iBrowserTab->Title();
    const QString unreachable = QStringLiteral("Could not connect to 127.0.0.1:%1.").arg(sshd.Port());
    const std::vector<pid_t> sessions = sshd.Sessions();
    sshd.Stop();
    for (pid_t session : sessions)
        kill(session, SIGKILL);

    ASSERT_NO_FATAL_FAILURE(CopyFailsSaying("notes.txt", unreachable));

    // The pane's next command finds its session gone and connects again.
    document.RefreshBrowser(Left(), true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 20s));
    EXPECT_TRUE(Text(Sheet()).contains(unreachable)) << Text(Sheet()).toStdString();
    testenv::Shot(wc->Window(), "sftp-unreachable-pane.png");
    testenv::Shot(Sheet(), "sftp-unreachable-retry.png");
    EXPECT_EQ(Left()->Type(), kPaneRemote);
    EXPECT_EQ(Left()->iBrowserTab->Title().toStdString(), title.toStdString());
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : Sheet()->findChildren<QAbstractButton*>())
        if (SheetPanel::Tag(button) == kAnswerStop && button->isVisible())
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() == nullptr && Idle(Left()); }, 10s));
    EXPECT_EQ(Left()->Type(), kPaneLocal);
}

// A link is marked in a local, an SFTP and an FTP pane: the link badge on its icon (a file's and a folder's)
// and the link colour, and its size cell says the size shown is the link's own; its target has neither.
TEST_F(QueuedLoginEndToEnd, LinksShowTheirMarkAndSayWhichSizeIsShownInEveryPane) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    const NPrefs prefs; // the program's preferences, the link colour among them
    const QString folder = Local("links");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_TRUE(Write(folder + "/target.bin", Random(5000, 50)));
    ASSERT_TRUE(QFile::link("target.bin", folder + "/link.bin"));
    ASSERT_TRUE(QFile::link("sub", folder + "/sublink"));
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("target.bin", Random(5000, 50).toStdString()));
    ASSERT_TRUE(server.MakeFolder("sub"));
    ASSERT_TRUE(server.MakeLink("target.bin", "link.bin"));
    ASSERT_TRUE(server.MakeLink("sub", "sublink"));

    const auto cell = [](NFileBrowser* pane, const QString& name, int column) {
        const QAbstractItemModel* model = pane->Browser()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->index(i, 0).data().toString() == name)
                return model->index(i, column);
        return QModelIndex();
    };
    const auto icon = [&](NFileBrowser* pane, const QString& name) {
        return cell(pane, name, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
    };
    const auto check = [&](NFileBrowser* pane, const char* where) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(cell(pane, "link.bin", 0).isValid() && cell(pane, "target.bin", 0).isValid());
        EXPECT_NE(icon(pane, "link.bin"), icon(pane, "target.bin"));
        EXPECT_NE(icon(pane, "sublink"), icon(pane, "sub"));
        EXPECT_TRUE(cell(pane, "link.bin", 0).data(Qt::ForegroundRole).value<QColor>().isValid());
        EXPECT_EQ(cell(pane, "link.bin", 1).data(Qt::ToolTipRole).toString(), LoadLocalized("LinkSizeTip"));
        EXPECT_FALSE(cell(pane, "target.bin", 1).data(Qt::ToolTipRole).isValid());
        EXPECT_FALSE(cell(pane, "target.bin", 0).data(Qt::ForegroundRole).isValid());
    };

    ShowFolder(Right(), folder);
    check(Right(), "local");
    CServerInfo record = SftpRecord(sshd, folder, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "sublink", sshd.Log()));
    check(Left(), "SFTP");
    testenv::Shot(wc->Window(), "links-sftp-and-local.png");
    ASSERT_NO_FATAL_FAILURE(Connect(Right(), server, "/", "sublink"));
    check(Right(), "FTP");
    testenv::Shot(wc->Window(), "links-sftp-and-ftp.png");
}

// A double click on a link to a folder in an SFTP pane goes into the folder, and no error sheet comes with
// it: the server said nothing went wrong.
TEST_F(QueuedLoginEndToEnd, ADoubleClickedSftpLinkToAFolderGoesInWithoutAnErrorSheet) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString folder = Local("linked");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_TRUE(Write(folder + "/sub/inside.txt", "inside"));
    ASSERT_TRUE(QFile::link("sub", folder + "/sublink"));
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    CServerInfo record = SftpRecord(sshd, folder, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "sublink", sshd.Log()));

    DoubleClickRowAt(Left()->iBrowserTab->Outline(), Left()->GetRowIndexNamed(QStringLiteral("sublink")));
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "inside.txt", sshd.Log()));
    EXPECT_EQ(SheetText(wc->Window()).toStdString(), "");
}

// A Shift-drag between an SFTP pane and a local one does what the drop shows: down, a move whose source the
// SFTP pane no longer lists; up, a copy (uploads by a drag never move).
TEST_F(QueuedLoginEndToEnd, AnSftpShiftDragMovesDownAndCopiesUpAsShown) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString remote = Local("remote"), local = Local("local");
    ASSERT_TRUE(QDir().mkpath(remote) && QDir().mkpath(local));
    ASSERT_TRUE(Write(remote + "/down.bin", Random(200000, 40)));
    ASSERT_TRUE(Write(remote + "/stays.txt", "stays"));
    ASSERT_TRUE(Write(local + "/up.txt", "copied up"));
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    CServerInfo record = SftpRecord(sshd, remote, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "down.bin", sshd.Log()));
    ShowFolder(Right(), local);
    const QByteArray bytes = Random(200000, 40);

    QMimeData down;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed(QStringLiteral("down.bin"))}, &down));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &down, Qt::ShiftModifier), Qt::MoveAction);
    ASSERT_TRUE(AllRowsEnded()) << Traces();
    QFile arrived(local + "/down.bin");
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_TRUE(arrived.readAll() == bytes);
    EXPECT_FALSE(QFile::exists(remote + "/down.bin"));
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed(QStringLiteral("down.bin")) == nullptr; }, 15s))
        << "the moved file is still listed on the server";
    EXPECT_NE(Left()->GetRowNamed(QStringLiteral("stays.txt")), nullptr);

    ClearRows();
    QMimeData up;
    up.setUrls({QUrl::fromLocalFile(local + "/up.txt")});
    EXPECT_EQ(Drop(Left(), PointOf(Left(), QString()), &up, Qt::ShiftModifier), Qt::CopyAction);
    ASSERT_TRUE(AllRowsEnded()) << Traces();
    QFile sent(remote + "/up.txt");
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    EXPECT_EQ(sent.readAll(), "copied up");
    EXPECT_TRUE(QFile::exists(local + "/up.txt"));
}

// A file of an SFTP server edited in an outside editor: the copy holds the server's text, and a save goes
// back to that file over SFTP.
TEST_F(QueuedLoginEndToEnd, AnSftpFileEditedOutsideIsSavedBackToIt) {
    testenv::SshServer sshd;
    if (!StartSshd(sshd))
        GTEST_SKIP() << skipped;
    const QString remote = Local("remote");
    ASSERT_TRUE(QDir().mkpath(remote));
    ASSERT_TRUE(Write(remote + "/notes.txt", "server text"));
    ASSERT_NO_FATAL_FAILURE(GiveTo(temp.path(), account));
    ASSERT_TRUE(QDir().mkpath(Local("tmp")));
    const QString editor = Local("editor"), log = Local("edited.log");
    ASSERT_TRUE(Write(editor, ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n").toUtf8()));
    QFile::setPermissions(editor, QFile::permissions(editor) | QFileDevice::ExeOwner);
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(Local("tmp")));
    if (NPrefs::Shared() == nullptr)
        new NPrefs(); // for the program's life, as in it
    NPrefs::Shared()->SetEditor(editor);
    NMain::Shared()->MakeExtEditor();

    CServerInfo record = SftpRecord(sshd, remote, testenv::SshTestPassword());
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_NO_FATAL_FAILURE(WaitForListing(Left(), "notes.txt", sshd.Log()));
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    const bool edited = testenv::WaitUntil([&] { return QFileInfo::exists(log); }, 20s);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    const QStringList starts = QString::fromUtf8(FileBytes(log)).split('\n', Qt::SkipEmptyParts);
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
    ASSERT_TRUE(edited) << SheetText(wc->Window()).toStdString() << sshd.Log();
    EXPECT_EQ(starts.size(), 1) << starts.join(" | ").toStdString();
    const QString copy = starts.value(0);
    EXPECT_EQ(FileBytes(copy), "server text") << copy.toStdString();
    ASSERT_TRUE(Write(copy, "edited over sftp"));
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return FileBytes(remote + "/notes.txt") == "edited over sftp"; }, 20s))
        << Traces();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return manager->Count() == 1 && queue::IsFinished(manager->RowAt(0)->State()); }, 10s));
    // An editor the program may still start is the script, never the desktop's own.
    NMain::Shared()->ExtEditor()->ApplicationHasFinished(editor);
}

} // namespace
