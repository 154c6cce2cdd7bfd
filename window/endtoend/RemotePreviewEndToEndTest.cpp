// The preview drawer of the real window with a remote pane on a real pure-ftpd and sshd: the drawer opened
// from the View menu, a click on a picture's row shows the fetch's percentage, then the picture; its Get Info
// button opens the row's panel as the menu's does; a link to a picture shows the picture.
#include "protocols/sftp/SftpChild.h"
#include "queue/task/NPreviewFtpTask.h"
#include "testenv/support/Shots.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "window/NGetInfo.h"
#include "window/NPVImageView.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A picture of noise, which PNG cannot make much smaller: its fetch takes a while on a slow server.
std::string NoisePng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator generator(86);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, generator.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The panes' preview tasks, made before the window's panes as the program makes them.
struct WithPreviewTasks {
    WithPreviewTasks() { NMain::Shared()->iPreviewTasks = NPreviewFtpTask::Link(); }
    ~WithPreviewTasks() { NMain::Shared()->iPreviewTasks = nullptr; }
};

class RemotePreviewEndToEnd : public WithPreviewTasks, public PaneWindowTest {
protected:
    void TearDown() override { CloseSheets(wc->Window()); }
    testenv::PureFtpdServer server;
};

TEST_F(RemotePreviewEndToEnd, ClickingAPictureRowShowsTheFetchsPercentageThenThePicture) {
    server.SetSessionBandwidth(150);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("pub"));
    ASSERT_TRUE(server.PutFile("pub/notes.txt", "notes"));
    ASSERT_TRUE(server.PutFile("pub/photo.png", NoisePng(420)));
    wc->RestoreSplit(0);

    ChooseMenuBarItem("TogglePreview:", 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    ASSERT_TRUE(document.iPVDrawerIsOpen);
    ASSERT_NO_FATAL_FAILURE(Connect(Right(), server, "/pub", "photo.png"));

    QWidget* list = Right()->Browser()->viewport();
    // The window in front, as the user's click makes it.
    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, PointOf(Right(), "photo.png"));
    QLabel* percent = wc->iPVProgress;
    ASSERT_NE(percent, nullptr);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const QRegularExpressionMatch shown = QRegularExpression("^([0-9]+)%$").match(percent->text());
            return percent->isVisible() && shown.hasMatch() && shown.captured(1).toInt() > 0;
        },
        15s))
        << percent->text().toStdString() << ", fetches: " << document.iPVFetches.size();
    EXPECT_EQ(wc->iCurrentPVview, 5); // the item's own page while its picture is on the way
    testenv::Shot(wc->Window(), "pvremote-progress.png");

    ASSERT_TRUE(
        testenv::WaitUntil([&] { return wc->iCurrentPVview == 1 && !wc->PVImageSize().isEmpty(); }, 20s))
        << wc->iCurrentPVview;
    EXPECT_EQ(wc->PVImageSize(), QSize(420, 420));
    EXPECT_FALSE(percent->isVisible());
    EXPECT_FALSE(wc->iPVPath.isEmpty());
    EXPECT_EQ(Right()->FileExistsInOffline("photo.png"), wc->iPVPath);
    testenv::Shot(wc->Window(), "pvremote-picture.png");

    // The drawer's Get Info answers for the row as the menu's Get Info does, also once the focus left the
    // list, which stops the pane's fetches but leaves the pane in use.
    Right()->Browser()->clearFocus();
    ASSERT_EQ(document.SelectedBrowser(), Right());
    auto* getInfo = wc->iPVDrawer->findChild<QAbstractButton*>(QStringLiteral("previewAction2"));
    ASSERT_NE(getInfo, nullptr);
    const size_t before = NGetInfo::OpenPanels().size();
    QTest::mouseClick(getInfo, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return NGetInfo::OpenPanels().size() == before + 1; }, 3s));
    NGetInfo* byButton = NGetInfo::OpenPanels().back();
    EXPECT_EQ(byButton->iRPath->text(), "/pub/photo.png");
    ChooseMenuBarItem("GetInfo:", 0);
    ASSERT_TRUE(testenv::WaitUntil([&] { return NGetInfo::OpenPanels().size() == before + 2; }, 3s));
    EXPECT_EQ(NGetInfo::OpenPanels().back()->iRPath->text(), byButton->iRPath->text());
    for (NGetInfo* panel : std::vector<NGetInfo*>(NGetInfo::OpenPanels()))
        panel->Window()->close();
}

// The same drawer on a pane of sshd: a link to a picture shows the picture it leads to, and its copy holds
// that picture, never the link's empty stand-in.
class RemotePreviewSftpEndToEnd : public WithPreviewTasks, public PaneWindowTest {
protected:
    void TearDown() override {
        CloseSheets(wc->Window());
        SftpSetTestSshOptions({});
        SftpSetQuilletPath("");
    }
    testenv::SshServer sshd;
    testenv::SshClientKey clientKey;
    QTemporaryDir temp;
};

TEST_F(RemotePreviewSftpEndToEnd, ALinkToAPictureShowsThePictureItLeadsTo) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(true);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(temp.isValid());
    const QString remote = temp.filePath("remote");
    ASSERT_TRUE(QDir().mkpath(remote));
    QFile picture(remote + "/photo.png");
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray::fromStdString(NoisePng(60)));
    picture.close();
    // The listing selects its first row: the link's row is chosen by the click alone.
    QFile first(remote + "/a.txt");
    ASSERT_TRUE(first.open(QIODevice::WriteOnly));
    first.write("a");
    first.close();
    ASSERT_EQ(symlink("photo.png", QFile::encodeName(remote + "/link-to-photo.png").constData()), 0);
    for (const QString& path : {temp.path(), remote, picture.fileName(), first.fileName()})
        ASSERT_EQ(chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid), 0);
    ASSERT_TRUE(clientKey.Make(temp.path().toStdString()));
    SftpSetQuilletPath(QUILLET_PATH);
    SftpSetTestSshOptions(clientKey.SshOptions());
    std::string error;
    ASSERT_TRUE(sshd.Start(&error)) << error;
    clientKey.Trust(sshd.Port(), sshd.HostPublicKey());
    CServerInfo record;
    record.protocol = kServerProtocolSftp;
    record.addr = ("127.0.0.1:" + std::to_string(sshd.Port())).c_str();
    record.user = testenv::kSshTestUser;
    record.pass = testenv::SshTestPassword().c_str();
    record.name = CString("Test server");
    record.remote = CString(remote.toUtf8().constData());
    wc->RestoreSplit(0);
    ChooseMenuBarItem("TogglePreview:", 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    document.ConnectFtpClient(Right(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed(QStringLiteral("link-to-photo.png")) != nullptr; },
        20s))
        << sshd.Log();

    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    QTest::mouseClick(Right()->Browser()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      PointOf(Right(), "link-to-photo.png"));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return wc->iCurrentPVview == 1 && !wc->PVImageSize().isEmpty(); }, 20s))
        << wc->iCurrentPVview << " " << sshd.Log();
    EXPECT_EQ(wc->PVImageSize(), QSize(60, 60));
    const QString copy = Right()->FileExistsInOffline("link-to-photo.png");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(QFileInfo(copy).size(), picture.size());
}

} // namespace
