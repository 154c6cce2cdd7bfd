// The preview drawer through the real window: its key opens it, clicks on rows of a local pane fill it, its
// buttons act. Screenshots of the drawer go into the folder KESTROW_SHOTS names, when it names one.
#include "window/NBrowser.h"
#include "window/NPVImageView.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAbstractButton>
#include <QDir>
#include <QDockWidget>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace {

using namespace std::chrono_literals;

class PreviewDrawerEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QImage picture(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                picture.setPixel(x, y, qRgb(x * 255 / 400, y * 255 / 300, 160));
        ASSERT_TRUE(picture.save(temp.filePath("sunset.png")));
        ASSERT_TRUE(QDir(temp.path()).mkpath("photos/2026"));
        ASSERT_TRUE(Write(temp.filePath("photos/a.raw"), QByteArray(4000, 'a')));
        ASSERT_TRUE(Write(temp.filePath("photos/2026/b.raw"), QByteArray(6000, 'b')));
        PaneWindowTest::SetUp();
        wc->RestoreSplit(0);
        ShowFolder(Left(), temp.path());
        ASSERT_TRUE(testenv::WaitUntil([&] { return Left()->GetRowNamed("sunset.png") != nullptr; }, 5s));
        Left()->Browser()->setFocus();
    }
    void Click(const QString& name) {
        QTest::mouseClick(Left()->Browser()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          PointOf(Left(), name));
    }
    QString Text(int index) const {
        auto* label = qobject_cast<QLabel*>(wc->PVControl(index));
        return label != nullptr ? label->text() : QStringLiteral("<none>");
    }
    void Shot(const char* name) {
        const QString shots = qEnvironmentVariable("KESTROW_SHOTS");
        if (shots.isEmpty() || !QDir().mkpath(shots))
            return;
        // On a real display the screen holds what the movie's own surface draws, which a widget's grab
        // leaves out.
        QPixmap shot = wc->iPVDrawer->grab();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            const QRect area(wc->iPVDrawer->mapToGlobal(QPoint(0, 0)), wc->iPVDrawer->size());
            shot = wc->iPVDrawer->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        }
        shot.save(QDir(shots).filePath(QString::fromLatin1(name)));
    }
    QTemporaryDir temp;
};

TEST_F(PreviewDrawerEndToEnd, TheKeyOpensTheDrawerAndClickedRowsFillIt) {
    EXPECT_FALSE(wc->iPVDrawer->isVisibleTo(wc->Window()));
    Click("sunset.png");
    QTest::keySequence(wc->Window(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    EXPECT_TRUE(document.iPVDrawerIsOpen);
    // Opening shows the row already selected.
    EXPECT_EQ(wc->iCurrentPVview, 1);
    EXPECT_EQ(Text(1), "sunset.png");
    EXPECT_EQ(Text(6), "400 x 300");
    EXPECT_EQ(wc->PVImage()->Image().size(), QSize(400, 300));
    testenv::WaitUntil([] { return false; }, 100ms);
    Shot("drawer-picture.png");

    Click("photos");
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iCurrentPVview == 5 && Text(1) == "photos"; }, 3s));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Text(2) == NBrowser::ConvertSize(10000); }, 10s))
        << Text(2).toStdString();
    EXPECT_EQ(wc->iPVPath, temp.filePath("photos"));
    EXPECT_FALSE(wc->iPVFinderBtn->isHidden());
    testenv::WaitUntil([] { return false; }, 100ms);
    Shot("drawer-general.png");

    // The drawer's own buttons act on what it shows.
    std::vector<std::string> revealed;
    document.iRevealItem = [&](const std::string& path) { revealed.push_back(path); };
    QTest::mouseClick(wc->iPVFinderBtn, Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::string>{temp.filePath("photos").toStdString()});
    // The pane keeps the focus: a server pane that loses it stops the fetch of what the drawer shows.
    EXPECT_EQ(wc->Window()->focusWidget(), Left()->Browser());

    // The key closes it again; selections then change nothing.
    QTest::keySequence(wc->Window(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !wc->iPVDrawer->isVisible(); }, 3s));
    EXPECT_FALSE(document.iPVDrawerIsOpen);
    Click("sunset.png");
    testenv::WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(wc->iCurrentPVview, 5);
}

TEST_F(PreviewDrawerEndToEnd, TheDrawerFollowsThePaneInUseWhenTheProgramChangesItOrItsSelection) {
    ChooseMenuBarItem("TogglePreview:", 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    Left()->Browser()->setFocus();
    Click("sunset.png");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Text(1) == "sunset.png"; }, 3s));
    // What the drawer shows: the name of the one row selected in the pane, else nothing.
    auto shows = [&](NFileBrowser* pane) {
        const std::vector<NFileBrowserRow*> rows = pane->SelectedRows();
        if (wc->iCurrentPVBrowser != pane)
            return false;
        return rows.size() == 1 ? wc->iCurrentPVview != 0 && Text(1) == rows.front()->iName
                                : wc->iCurrentPVview == 0;
    };

    // The other side is made the one in use and its folder opened and a row chosen by the program, the
    // focus being in none of the lists (a dialog's, as Go to Folder leaves it).
    QWidget* elsewhere = wc->Window()->focusWidget();
    ASSERT_NE(elsewhere, nullptr);
    elsewhere->clearFocus();
    wc->MakeActiveSideOf(Right());
    ASSERT_EQ(document.SelectedBrowser(), Right());
    if (QWidget* focus = wc->Window()->focusWidget())
        focus->clearFocus();
    ShowFolder(Right(), temp.filePath("photos"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("a.raw") != nullptr; }, 5s));
    Select(Right(), {"a.raw"});
    ASSERT_TRUE(testenv::WaitUntil([&] { return shows(Right()) && Text(1) == "a.raw"; }, 3s))
        << Text(1).toStdString() << " " << wc->iCurrentPVview;

    // The pane in use lists another folder: its new selection, or none, is shown.
    ShowFolder(Right(), temp.path());
    Select(Right(), {"sunset.png"});
    ASSERT_TRUE(testenv::WaitUntil([&] { return shows(Right()) && Text(6) == "400 x 300"; }, 3s))
        << Text(1).toStdString() << " " << wc->iCurrentPVview;

    // A new tab on the side in use: the drawer follows its pane.
    NFileBrowser* before = Right();
    ChooseMenuBarItem("NewTab:");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right() != before; }, 3s));
    EXPECT_EQ(document.SelectedBrowser(), Right());
    ASSERT_TRUE(testenv::WaitUntil([&] { return shows(Right()); }, 3s))
        << Text(1).toStdString() << " " << wc->iCurrentPVview;

    // Back to the left side by the program: its picture again.
    wc->MakeActiveSideOf(Left());
    ASSERT_TRUE(testenv::WaitUntil([&] { return shows(Left()) && Text(1) == "sunset.png"; }, 3s))
        << Text(1).toStdString() << " " << wc->iCurrentPVview;
}

// A folder's size counted for the one row selected on the side not in use changes that row's size only: the
// drawer keeps showing the selection of the side in use.
TEST_F(PreviewDrawerEndToEnd, ASizeCountedOnTheOtherSideLeavesTheDrawerOnTheSideInUse) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("photos"));
    ASSERT_TRUE(server.PutFile("photos/a.raw", std::string(4000, 'a')));
    ASSERT_TRUE(server.PutFile("photos/b.raw", std::string(6000, 'b')));
    ChooseMenuBarItem("TogglePreview:", 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "a folder on a server" : "a local folder");
        if (remote)
            Connect(Right(), server, "/", "photos");
        else
            ShowFolder(Right(), temp.path());
        ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("photos") != nullptr; }, 5s));
        Select(Right(), {"photos"});
        Left()->Browser()->setFocus();
        Left()->UnselectAll();
        Click("sunset.png");
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return wc->iCurrentPVBrowser == Left() && Text(1) == "sunset.png"; }, 3s));
        ASSERT_EQ(document.SelectedBrowser(), Left());

        ASSERT_TRUE(document.CalcDirSize(Right()));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                const NFileBrowserRow* row = Right()->GetRowNamed("photos");
                return row != nullptr && row->iSize == NBrowser::ConvertSize(10000);
            },
            15s))
            << Right()->GetRowNamed("photos")->iSize.toStdString();
        EXPECT_EQ(wc->iCurrentPVBrowser, Left());
        EXPECT_EQ(Text(1), "sunset.png");
        EXPECT_EQ(Text(6), "400 x 300");
    }
}

TEST_F(PreviewDrawerEndToEnd, AClickedMovieShowsItsDurationAndFrame) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed: no movie to preview";
    QProcess make;
    make.start(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "4",
                        "-pix_fmt", "yuv420p", temp.filePath("clip.mp4")});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Left()->GetRowNamed("clip.mp4") != nullptr; }, 10s));
    QMenu* menu = nullptr;
    ASSERT_NE(MenuItem("TogglePreview:", 2, &menu), nullptr);
    ChooseMenuBarItem("TogglePreview:", 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVDrawer->isVisible(); }, 3s));
    Left()->Browser()->setFocus();
    Click("clip.mp4");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return wc->iCurrentPVview == 2 && Text(6).endsWith("(160x120)"); }, 10s))
        << Text(6).toStdString();
    EXPECT_EQ(wc->iPVSize, QSize(160, 120));
    EXPECT_EQ(Text(1), "clip.mp4");
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iPVmovieView->isVisible(); }, 3s));
    testenv::WaitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(wc->iPVmovieView->videoSink()->videoFrame().isValid());
    Shot("drawer-movie.png");
    // A small window leaves the movie above its button and texts.
    wc->Window()->resize(753, 467);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Window()->size() == QSize(753, 467); }, 3s));
    testenv::WaitUntil([] { return false; }, 300ms);
    Shot("drawer-movie-small.png");
}

} // namespace
