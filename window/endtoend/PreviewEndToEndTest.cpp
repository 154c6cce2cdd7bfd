// The preview panel and the text viewer from the real main window: Space in a pane's list previews its
// selection, the panel's arrows step through it, a selection moved in the pane while the panel is shown
// moves the panel with it, Escape closes it; View in the menu bar does what Space does, and the raw listing
// opens in the text viewer.
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NTextViewer.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

using namespace std::chrono_literals;

class PreviewEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QPainter(&picture).fillRect(QRect(40, 40, 120, 80), Qt::white);
        ASSERT_TRUE(picture.save(temp.filePath("a-picture.png")));
        {
            QPdfWriter writer(temp.filePath("b-document.pdf"));
            QPainter painter(&writer);
            QFont font = painter.font();
            font.setPointSize(24);
            painter.setFont(font);
            painter.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "A PDF page");
        }
        ASSERT_TRUE(Write(temp.filePath("c-notes.txt"), "Notes of the day\n- first\n- second\n"));
        // The launch makes the program's one preview list; this test's window stands alone.
        if (NQLPreview::Shared() == nullptr)
            NMain::Shared()->iQLPreview = std::make_unique<NQLPreview>();
        PaneWindowTest::SetUp();
        ShowFolder(Left(), temp.path());
        ShowFolder(Right(), temp.path());
        Activate();
    }
    void TearDown() override {
        if (NPreviewPanel::SharedPreviewPanelExists())
            NPreviewPanel::SharedPreviewPanel()->close();
        CloseSheets(wc->Window());
    }
    // The main window becomes the active one, its left list focused, as a click into it makes it.
    void Activate() {
        QApplication::setActiveWindow(wc->Window());
        NMain::Shared()->WindowActivated(&document);
        Left()->Browser()->setFocus();
        ASSERT_TRUE(testenv::WaitUntil([&] { return Left()->Browser()->hasFocus(); }, 3s));
    }
    static NPreviewPanel* Panel() { return NPreviewPanel::SharedPreviewPanel(); }
    static void Grab(QWidget* widget, const char* name) {
        widget->grab().save(QStringLiteral("/work/wt/shots/qlview-window-%1.png").arg(QLatin1String(name)));
    }
    static std::string Rect(const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    }
    QString Path(const char* name) const { return temp.filePath(QLatin1String(name)); }

    QTemporaryDir temp;
};

TEST_F(PreviewEndToEnd, SpaceShowsTheSelectionArrowsStepAndThePanelFollowsThePane) {
    Select(Left(), {"a-picture.png"});
    QTest::keyClick(Left()->Browser(), Qt::Key_Space);
    ASSERT_TRUE(testenv::WaitUntil([] { return NQLPreview::PanelIsShown(); }, 3s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    EXPECT_EQ(Panel()->Controller(), wc) << "the active main window controls the panel";
    EXPECT_EQ(NQLPreview::Shared()->pPreviewPanel(), Panel());
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPagePicture);
    EXPECT_EQ(Panel()->CurrentPath(), Path("a-picture.png"));
    EXPECT_EQ(Panel()->CurrentImage().size(), QSize(320, 240));
    Grab(Panel(), "picture");

    // Several files: the arrows step through them.
    QTest::keyClick(Panel(), Qt::Key_Escape);
    Activate();
    Select(Left(), {"a-picture.png", "b-document.pdf", "c-notes.txt"});
    QTest::keyClick(Left()->Browser(), Qt::Key_Space);
    ASSERT_TRUE(testenv::WaitUntil([] { return NQLPreview::Shared()->NumberOfPreviewItems() == 3; }, 3s));
    EXPECT_EQ(Panel()->CurrentPath(), Path("a-picture.png"));
    QTest::keyClick(Panel(), Qt::Key_Right);
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPagePdf);
    EXPECT_EQ(Panel()->CurrentTitle(), "b-document.pdf (2 of 3)");
    Grab(Panel(), "pdf");
    QTest::keyClick(Panel(), Qt::Key_Right);
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPageText);
    EXPECT_EQ(Panel()->CurrentText(), "Notes of the day\n- first\n- second\n");
    Grab(Panel(), "text");

    // Back in the window, the selection moved with the arrow keys is what the panel shows.
    Activate();
    Select(Left(), {"a-picture.png"});
    QTest::keyClick(Left()->Browser(), Qt::Key_Down);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Panel()->isVisible() && Panel()->CurrentPath() == Path("b-document.pdf"); }, 3s))
        << Panel()->CurrentPath().toStdString();
    EXPECT_EQ(NQLPreview::Shared()->NumberOfPreviewItems(), 1);

    QTest::keyClick(Panel(), Qt::Key_Escape);
    EXPECT_FALSE(Panel()->isVisible());
    // Hidden, the panel is left alone by the pane.
    Activate();
    QTest::keyClick(Left()->Browser(), Qt::Key_Down);
    // The pane hands a selection on once the events queued with it have run.
    QCoreApplication::processEvents();
    ASSERT_EQ(Left()->SelectedRow()->iName, "c-notes.txt");
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_EQ(Panel()->CurrentPath(), Path("b-document.pdf"));
}

TEST_F(PreviewEndToEnd, ThePanelStaysOverItsWindowAndSpaceInTheListClosesItWhereShown) {
    QWidget* window = wc->Window();
    // A window away from the screen's corner, with room around it.
    window->setGeometry(window->screen()->availableGeometry().adjusted(40, 20, -20, -20));
    Select(Left(), {"a-picture.png"});
    QTest::keyClick(Left()->Browser(), Qt::Key_Space);
    ASSERT_TRUE(testenv::WaitUntil([] { return NQLPreview::PanelIsShown(); }, 3s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    // Opened the first time, it stands over the middle of its window, not over the list's corner (its frame,
    // unknown before it is first shown, may move it by its margins).
    EXPECT_LE((Panel()->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 10)
        << Rect(Panel()->frameGeometry()) << " over " << Rect(window->frameGeometry()) << " on "
        << Rect(window->screen()->availableGeometry());

    // A click in the list makes the main window active again: the panel, a tool window of that window, is
    // kept above it by the window system, and follows the clicked row.
    Activate();
    QTest::mouseClick(Left()->Browser()->viewport(), Qt::LeftButton, {}, PointOf(Left(), "b-document.pdf"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Panel()->CurrentPath() == Path("b-document.pdf"); }, 3s));
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_TRUE(Panel()->isWindow());
    EXPECT_EQ(Panel()->windowType(), Qt::Tool);
    EXPECT_EQ(Panel()->parentWidget(), window);
    ASSERT_NE(Panel()->windowHandle(), nullptr);
    EXPECT_EQ(Panel()->windowHandle()->transientParent(), window->windowHandle());

    // The user sees it: Space in the list closes it; the next opens it again where the user left it.
    const QPoint moved = Panel()->pos() + QPoint(-60, 10);
    Panel()->move(moved);
    QTest::keyClick(Left()->Browser(), Qt::Key_Space);
    EXPECT_FALSE(Panel()->isVisible());
    QTest::keyClick(Left()->Browser(), Qt::Key_Space);
    ASSERT_TRUE(testenv::WaitUntil([] { return NQLPreview::PanelIsShown(); }, 3s));
    EXPECT_EQ(Panel()->pos(), moved);
    EXPECT_EQ(Panel()->CurrentPath(), Path("b-document.pdf"));
    // The picture of the window with the panel drawn where it stands over it.
    QImage shot = window->grab().toImage();
    QPainter(&shot).drawPixmap(Panel()->geometry().topLeft() - window->geometry().topLeft(), Panel()->grab());
    shot.save(QStringLiteral("/work/wt/shots/qlview-window-panel-over-window.png"));
}

TEST_F(PreviewEndToEnd, ViewInTheMenuBarPreviewsAndTheRawListingOpensTheTextViewer) {
    document.SetLeftBrowser(Left());
    Select(Left(), {"c-notes.txt"});
    ChooseMenuBarItem("ViewFile:");
    ASSERT_TRUE(testenv::WaitUntil([] { return NQLPreview::PanelIsShown(); }, 3s));
    EXPECT_EQ(Panel()->CurrentPath(), Path("c-notes.txt"));
    QTest::keyClick(Panel(), Qt::Key_Space);
    EXPECT_FALSE(Panel()->isVisible());

    Activate();
    ChooseMenuBarItem("ShowFileListing:");
    NTextViewer& viewer = Left()->iTextViewer;
    ASSERT_TRUE(viewer.IsOpen());
    EXPECT_NE(qobject_cast<NSTextViewWrapper*>(viewer.Edit()), nullptr);
    EXPECT_TRUE(viewer.Edit()->toPlainText().contains("c-notes.txt"));
    EXPECT_EQ(viewer.Window()->windowTitle(), temp.path());
    Grab(viewer.Window(), "textviewer");
    viewer.Window()->close();
}

} // namespace
