// The preview panel and its list: what a pane's selection puts in it while it is shown, the keys that step
// through it and close it, what each kind of file shows as, and which main window controls it (offscreen).
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/files/FileDates.h"
#include "window/NFileBrowser.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A pane on a real outline whose rows are files of the folder (local) or bare entries (remote).
struct PanelPane {
    // Builds a browser pane of the given kind on an outline parented to this object's own widget,
    // then fills the pane's root with one row per name. Every row gets the same date (1000 seconds
    // after the Unix epoch), a size of 10 and its own inode counting up from 1. So rows differ
    // only in name, inode and whether they carry a file spec.
    PanelPane(int kind, const QString& folder, const QStringList& names) {
        outline = std::make_unique<NTypeHeadOutline>(&window);
        pane = std::make_unique<NFileBrowser>();
        pane->SetType(kind);
        pane->SetupBrowser(outline.get(), nullptr, &delegate, true);
        CFileInfoList listing;
        const UTCDateTime time = UTCDateTimeFromUnixSeconds(1000);
        UInt64 inode = 1;
        for (const QString& name : names) {
            FSSpec spec{};
            // A row has a spec only when the pane is local and the folder path converts. Remote
            // rows always get none, which is what lets the first test expect an empty preview list
            // from a remote selection.
            const bool local =
                kind == kPaneLocal &&
                CPathToFSSpec(QFile::encodeName(folder + "/" + name).constData(), nullptr, &spec);
            listing.Add(new FileInfoClass(local ? &spec : nullptr, name.toUtf8().constData(), 10, 0, &time,
                                          "", inode++));
        }
        // Merging the listing into the root row is what makes the names findable by GetRowNamed in
        // Select.
        pane->MergeRow(pane->iRootRow.get(), &listing);
    }
    // The pane is destroyed before the outline, widget and delegate it was set up with.
    ~PanelPane() { pane.reset(); }
    // Looks up each name and selects all the rows in one call, so the pane reports a single
    // selection holding every named row.
    void Select(const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names)
            rows.push_back(pane->GetRowNamed(name));
        pane->SelectRows(rows);
    }

    // The delegate and widget are declared before the outline and pane, so on destruction they
    // outlive the objects that were given their addresses.
    NFileBrowserDelegate delegate;
    QWidget window;
    std::unique_ptr<NTypeHeadOutline> outline;
    std::unique_ptr<NFileBrowser> pane;
};

// Each test owns a fresh NQLPreview and a temporary folder holding a.txt, b.txt and c.txt with
// distinct one-line texts. Every test talks to the one shared NPreviewPanel, which lives on across
// tests.
class PreviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Constructing the member must have made it the shared preview; otherwise anything
        // reaching the preview through Shared() would not touch the object the tests inspect.
        ASSERT_EQ(NQLPreview::Shared(), &iPreview);
        Write("a.txt", "first text\n");
        Write("b.txt", "second text\n");
        Write("c.txt", "third text\n");
    }
    // The panel exists only once some test has shown it. Closing it and dropping its data source
    // before the fixture's NQLPreview is destroyed keeps the surviving panel from holding the
    // address of a destroyed object into the next test.
    void TearDown() override {
        if (NPreviewPanel::SharedPreviewPanelExists()) {
            NPreviewPanel::SharedPreviewPanel()->close();
            NPreviewPanel::SharedPreviewPanel()->SetDataSource(nullptr);
        }
    }
    // Returns the full path written. A failed open is only an expectation, so the test goes on and
    // fails later at the content checks.
    QString Write(const QString& name, const QByteArray& bytes) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QString Path(const QString& name) const { return iDir.path() + "/" + name; }
    // The preview's items as paths in index order, for comparing whole lists, e.g. {a.txt, b.txt}
    // after a two-row selection.
    QStringList Items() const {
        QStringList paths;
        for (int i = 0; i < iPreview.NumberOfPreviewItems(); ++i)
            paths << iPreview.PreviewItemAtIndex(i)->pPath;
        return paths;
    }
    static NPreviewPanel* Panel() { return NPreviewPanel::SharedPreviewPanel(); }
    // Saves a picture of the panel as it is now, named after the page kind. The save's result is
    // ignored, so a missing target folder never fails a test.
    void Grab(const char* name) {
        Panel()->grab().save(QStringLiteral("/work/wt/shots/qlview-%1.png").arg(QLatin1String(name)));
    }

    // Declared before iPreview, so the folder and its files are removed only after the preview
    // that refers to them is gone.
    QTemporaryDir iDir;
    NQLPreview iPreview;
};

// While the panel is hidden, neither a selection change nor PreviewNextforPath touches the list,
// so c.txt stays the only item. Once the panel is shown, each of those calls replaces the list.
TEST_F(PreviewPanelTest, TheListFollowsALocalSelectionOnlyWhileThePanelIsShown) {
    PanelPane local(kPaneLocal, iDir.path(), {"a.txt", "b.txt", "c.txt"});
    iPreview.AddItem(Path("c.txt"));
    local.Select({"a.txt"});
    iPreview.SelectionDidChanged(local.pane.get());
    iPreview.PreviewNextforPath(Path("b.txt"));
    EXPECT_EQ(Items(), QStringList{Path("c.txt")}) << "the panel is hidden";

    // Showing the panel starts at the one item already there, c.txt.
    iPreview.Preview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    EXPECT_EQ(Panel()->CurrentPath(), Path("c.txt"));
    local.Select({"a.txt", "b.txt"});
    iPreview.SelectionDidChanged(local.pane.get());
    // The two selected rows replace c.txt in selection order and the panel moves to the first; the
    // title counts its place as 1 of 2.
    EXPECT_EQ(Items(), (QStringList{Path("a.txt"), Path("b.txt")}));
    EXPECT_EQ(Panel()->CurrentPath(), Path("a.txt"));
    EXPECT_EQ(Panel()->CurrentTitle(), "a.txt (1 of 2)");

    // Same folder and names, but as remote rows they carry no spec, so their selection leaves
    // nothing to preview and the panel shows no page.
    PanelPane remote(kPaneRemote, iDir.path(), {"a.txt", "b.txt"});
    remote.Select({"a.txt", "b.txt"});
    iPreview.SelectionDidChanged(remote.pane.get());
    EXPECT_TRUE(Items().isEmpty()) << "remote rows have no local file";
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPageNone);

    // With the panel shown, stepping to a path replaces the list with just that path and shows its
    // text.
    iPreview.PreviewNextforPath(Path("b.txt"));
    EXPECT_EQ(Items(), QStringList{Path("b.txt")});
    EXPECT_EQ(Panel()->CurrentText(), "second text\n");

    // a.txt is added only to show that opening c.txt throws it away. With one item, the title has
    // no count.
    iPreview.AddItem(Path("a.txt"));
    iPreview.OpenPreviewforPath(Path("c.txt"));
    EXPECT_EQ(Items(), QStringList{Path("c.txt")}) << "opening a path replaces the items";
    EXPECT_EQ(Panel()->CurrentTitle(), "c.txt");
}

// Right and Down step forward, Left and Up step back, wrapping at both ends. From 0 the steps go
// to 1 and 2, then Right wraps to 0, Left wraps back to 2, and Up gives 1.
TEST_F(PreviewPanelTest, ArrowsStepThroughTheItemsAndEscapeOrSpaceClose) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        iPreview.AddItem(Path(name));
    iPreview.ForcePreview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    EXPECT_EQ(Panel()->CurrentPreviewItemIndex(), 0);
    struct Step {
        Qt::Key key;
        int index;
    };
    const Step steps[] = {
        {Qt::Key_Right, 1}, {Qt::Key_Down, 2}, {Qt::Key_Right, 0}, {Qt::Key_Left, 2}, {Qt::Key_Up, 1}};
    for (const Step& step : steps) {
        QTest::keyClick(Panel(), step.key);
        EXPECT_EQ(Panel()->CurrentPreviewItemIndex(), step.index) << step.key;
    }
    // Index 1 is b.txt, so its text and "2 of 3" are shown.
    EXPECT_EQ(Panel()->CurrentText(), "second text\n");
    EXPECT_EQ(Panel()->CurrentTitle(), "b.txt (2 of 3)");
    QTest::keyClick(Panel(), Qt::Key_Escape);
    EXPECT_FALSE(Panel()->isVisible());

    // The panel was left at index 1 when Escape closed it, yet forcing it open again begins at 0.
    iPreview.ForcePreview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    EXPECT_EQ(Panel()->CurrentPreviewItemIndex(), 0) << "forced open, the panel starts at the first item";
    QTest::keyClick(Panel(), Qt::Key_Space);
    EXPECT_FALSE(Panel()->isVisible());
}

// Every file after the first is previewed through PreviewNextforPath, which leaves it as the only
// item, so each check reads the page of exactly one file.
TEST_F(PreviewPanelTest, EachKindOfFileShowsItsPage) {
    // A 400 by 200 picture with its top-left 200 by 100 quarter yellow. Reading yellow at (10, 10)
    // together with the full size shows the picture is neither scaled nor flipped upside down.
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QPainter(&picture).fillRect(QRect(0, 0, 200, 100), Qt::yellow);
    ASSERT_TRUE(picture.save(Path("picture.png")));
    {
        // The writer and painter live only in this block, so leaving it ends the painting and the
        // two-page PDF is complete on disk before it is previewed.
        QPdfWriter writer(Path("doc.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(28);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, writer.width(), writer.height() / 2), Qt::AlignCenter, "First page");
        writer.newPage();
        painter.drawText(QRect(0, 0, writer.width(), writer.height() / 2), Qt::AlignCenter, "Second page");
    }
    Write("notes.txt", "Some notes\nwith a second line: caf\xc3\xa9\n");
    // The length is given because the bytes start with a zero, which would otherwise end the
    // array. Ten bytes is the four control bytes plus "binary".
    Write("data.bin", QByteArray("\x00\x01\x02\x03binary", 10));
    Write("latin1.txt", "caf\xe9 \x80\n");
    Write("note.rtf", R"({\rtf1\ansi{\fonttbl\f0 Times;}\f0 Hello \b bold\b0  caf\'e9\par Second line\par})");
    // A package folder holding TXT.rtf. Previewing the folder itself must show that file's text,
    // as the first text case checks.
    ASSERT_TRUE(QDir(iDir.path()).mkdir("package.rtfd"));
    Write("package.rtfd/TXT.rtf", R"({\rtf1 Inside the package})");

    iPreview.AddItem(Path("picture.png"));
    iPreview.ForcePreview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Panel()));
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPagePicture);
    EXPECT_EQ(Panel()->CurrentImage().size(), QSize(400, 200));
    EXPECT_EQ(Panel()->CurrentImage().pixelColor(10, 10), QColor(Qt::yellow));
    Grab("picture");

    iPreview.PreviewNextforPath(Path("doc.pdf"));
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPagePdf);
    // The first page rendered as an image; its proportions and corner colour are checked below.
    const QImage page = Panel()->CurrentImage();
    ASSERT_FALSE(page.isNull());
    // A5 is taller than wide; the page is drawn on white with dark text in its upper half.
    EXPECT_GT(page.height(), page.width());
    // The corner pixel lies outside the drawn text, so it shows the page's white background.
    EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white));
    Grab("pdf");

    iPreview.PreviewNextforPath(Path("notes.txt"));
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPageText);
    EXPECT_EQ(Panel()->CurrentText(), QString::fromUtf8("Some notes\nwith a second line: café\n"));
    Grab("text");

    // The text as the text viewer shows it: RTF through its reader, bytes that are not UTF-8 as 8-bit text.
    struct TextCase {
        const char* name;
        QString shown;
    };
    // note.rtf is previewed last, so the screenshot taken after the loop shows the RTF page.
    const TextCase textCases[] = {
        {"package.rtfd", "Inside the package"},
        {"latin1.txt", QString::fromUtf8("café €\n")},
        {"note.rtf", QString::fromUtf8("Hello bold café\nSecond line\n")},
    };
    for (const TextCase& c : textCases) {
        iPreview.PreviewNextforPath(Path(c.name));
        EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPageText) << c.name;
        EXPECT_EQ(Panel()->CurrentText(), c.shown) << c.name;
    }
    Grab("rtf");

    iPreview.PreviewNextforPath(Path("data.bin"));
    // A file that is neither picture, PDF nor text falls to the general page, whose first of three
    // texts is the file name.
    EXPECT_EQ(Panel()->CurrentPage(), NPreviewPanel::kPageGeneral);
    const QStringList texts = Panel()->GeneralTexts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], "data.bin");
    EXPECT_FALSE(texts[1].isEmpty());
    EXPECT_FALSE(texts[2].isEmpty());
    Grab("general");
}

// KeyWindowChanged hands the panel to the named controller: the preview learns of it through
// pPreviewPanel, and the panel is reparented to that controller's window as a tool window.
// ControllerGone undoes all three. A null key window leaves the last parent in place.
TEST_F(PreviewPanelTest, TheActiveMainWindowControlsThePanelWhichStandsOverIt) {
    NPreviewPanel* panel = Panel();
    {
        // Both documents live only in this block, so the checks after it see the panel once their
        // windows are gone.
        NDocument first, second;
        first.MakeWindowControllers();
        second.MakeWindowControllers();
        NPreviewPanel::KeyWindowChanged(first.WC());
        EXPECT_EQ(panel->Controller(), first.WC());
        EXPECT_EQ(iPreview.pPreviewPanel(), panel);
        EXPECT_EQ(panel->DataSource(), &iPreview);
        EXPECT_EQ(panel->parentWidget(), first.WC()->Window()) << "a tool window of the controlling window";
        iPreview.AddItem(Path("a.txt"));
        iPreview.Preview();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // Kept to show that passing control to the other window does not move the panel on screen.
        const QPoint at = panel->pos();

        // Shown, the panel goes with the control to the other window, where it was.
        NPreviewPanel::KeyWindowChanged(second.WC());
        EXPECT_EQ(panel->Controller(), second.WC());
        EXPECT_EQ(iPreview.pPreviewPanel(), panel);
        EXPECT_EQ(panel->parentWidget(), second.WC()->Window());
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->windowType(), Qt::Tool);
        EXPECT_EQ(panel->pos(), at);
        // The controlling window goes: nothing controls the panel until another window is active.
        second.WC()->Window()->close();
        // ControllerGone clears the preview's pointer as well as the panel's own controller and
        // parent.
        NPreviewPanel::ControllerGone(second.WC());
        EXPECT_EQ(panel->Controller(), nullptr);
        EXPECT_EQ(iPreview.pPreviewPanel(), nullptr);
        EXPECT_EQ(panel->parentWidget(), nullptr);
        // No window takes the control over: the panel stays over the last one, and goes on with it.
        NPreviewPanel::KeyWindowChanged(first.WC());
        // A null key window does not take the panel away from first's window.
        NPreviewPanel::KeyWindowChanged(nullptr);
        EXPECT_EQ(panel->parentWidget(), first.WC()->Window());
    }
    // The windows are gone, the one panel is not.
    ASSERT_EQ(Panel(), panel);
    // Destroying the documents leaves the panel with no parent, yet it is still the object Panel()
    // returns.
    EXPECT_EQ(panel->parentWidget(), nullptr);
    // It still shows an item: the last window's pane in use may have put its own selection there.
    EXPECT_FALSE(panel->CurrentPath().isEmpty());
}

} // namespace
