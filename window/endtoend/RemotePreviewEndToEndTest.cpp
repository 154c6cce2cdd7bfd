// The preview drawer of the real window with a remote pane on a real pure-ftpd: the drawer opened from the
// View menu, a click on a picture's row shows the fetch's percentage, then the picture.
#include "queue/task/NPreviewFtpTask.h"
#include "testenv/support/Shots.h"
#include "window/NPVImageView.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QBuffer>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>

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
}

} // namespace
