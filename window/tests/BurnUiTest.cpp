// The burn window: totals and scales over real files and folders, rows taken out while their folders are
// counted, and discs burned to the image-file recorder through the window and read back with xorriso.
#include "document/DocumentConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/discrecording/DiscRecording.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NBurn.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NProgress.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Creates the parent folders, writes at most 4096 bytes of 'k', then resizes the file to the
// requested size. A larger size extends the file past the written bytes, so 5000 gives 4096
// written bytes and a length of 5000. A size of 0 writes an empty array, and write returns 0,
// which still passes the check. Opening an existing file with WriteOnly truncates it first.
// Returns false if the open, write or resize fails.
bool MakeFile(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Large files are sparse: only their sizes count.
    return file.open(QIODevice::WriteOnly) &&
           file.write(QByteArray(std::min<qint64>(size, 4096), 'k')) >= 0 && file.resize(size);
}

// Waits for the list's folder counts to end.
bool CountsDone(NBurn* burn) {
    // Both conditions must hold together: the list is unlocked and no counter timer is pending. It
    // gives up after 10 seconds and returns false, which the tests turn into a fatal assertion.
    return testenv::WaitUntil(
        [&] { return !burn->List()->IsLocked() && burn->List()->iCounterTimer == nullptr; }, 10s);
}

NFileBrowserRow* Row(NBurn* burn, const QString& name) {
    return burn->List()->GetRowNamed(name);
}

// A fatal assertion here returns only from this helper, not from the calling test. Requiring the
// button to be enabled makes a disabled tool fail the test instead of silently ignoring the click.
void ClickTool(NBurn* burn, int tag) {
    auto* toolbar = burn->Window()->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    QWidget* button = toolbar->widgetForAction(burn->ToolbarItem(tag));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// Merged channels make the returned text hold both of xorriso's output streams, and the tests
// search it as one listing. The wait is capped at 30 seconds. If xorriso fails or times out, the
// text is simply whatever was read, possibly empty.
QString Xorriso(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("xorriso"), arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAll());
}

// Each test opens the burn window through NBurn::Display. Every file a test creates lives in the
// fixture's own temporary folder, which is removed with the fixture.
class BurnWindow : public ::testing::Test {
protected:
    void SetUp() override { burn = NBurn::Display(); }
    void TearDown() override {
        // The shared window is closed only if one still exists. Flushing the posted DeferredDelete
        // events carries out the pending deletions at once rather than at some later event-loop
        // turn.
        if (NBurn* shared = NBurn::Shared())
            shared->Window()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Names are resolved against the temporary folder and passed in a single AddFiles call.
    // Several names therefore arrive together, as in the folder-count test, where two folders and
    // a file are added at once.
    void Add(const QStringList& names) {
        QStringList paths;
        for (const QString& name : names)
            paths << temp.filePath(name);
        NBurn::AddFiles(paths);
    }
    void Remove(const QString& name) {
        // Clearing the selection first makes RemoveItem act on the named row alone. Otherwise the
        // row that is selected automatically after an earlier removal would be taken out too.
        burn->List()->UnselectAll();
        burn->List()->SelectRows({Row(burn, name)});
        burn->RemoveItem();
    }
    QTemporaryDir temp;
    NBurn* burn = nullptr;
};

} // namespace

// The steps form a hysteresis. The total climbs from kCDScaleLimit - 1 to kCDScaleLimit and then
// to kCDScaleLimit + 1, and only the last switches to the DVD scale. Going back down to
// kCDScaleLimit keeps the DVD scale, and only kCDScaleLimit - 1 returns to the CD scale.
TEST_F(BurnWindow, TotalsSwitchScalesAtNineHundredMebibytes) {
    ASSERT_NE(burn, nullptr);
    ASSERT_TRUE(MakeFile(temp.filePath("big"), NBurn::kCDScaleLimit - 1));
    ASSERT_TRUE(MakeFile(temp.filePath("one"), 1));
    ASSERT_TRUE(MakeFile(temp.filePath("two"), 1));
    // Each step either adds or removes one file and states the expected total, scale and bar
    // percent. Each percent is the total divided by a fixed divisor for the scale in use, and the
    // second step expects exactly 100.
    struct Step {
        const char* what;
        bool add;
        const char* name;
        uint64_t total;
        bool cdScale;
        float percent;
    } const steps[] = {
        {"one byte short", true, "big", NBurn::kCDScaleLimit - 1, true,
         (NBurn::kCDScaleLimit - 1) / 9437184.0f},
        {"exactly 900 MiB stays on the CD scale", true, "one", NBurn::kCDScaleLimit, true, 100},
        {"one more byte takes the DVD scale", true, "two", NBurn::kCDScaleLimit + 1, false,
         (NBurn::kCDScaleLimit + 1) / 96636764.16f},
        {"back to 900 MiB keeps the DVD scale", false, "two", NBurn::kCDScaleLimit, false,
         NBurn::kCDScaleLimit / 96636764.16f},
        {"one byte under takes the CD scale again", false, "one", NBurn::kCDScaleLimit - 1, true,
         (NBurn::kCDScaleLimit - 1) / 9437184.0f},
    };
    // Steps run in order against one list, so each expectation depends on the files left by the
    // steps before it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.add)
            Add({step.name});
        else
            Remove(step.name);
        EXPECT_EQ(burn->TotalSize(), step.total);
        EXPECT_EQ(burn->SmallScale(), step.cdScale);
        EXPECT_FLOAT_EQ(burn->Bar()->ValuePercent(), step.percent);
        // The ruler step is tied to the scale: 100 on the CD scale and 1 on the DVD scale.
        EXPECT_FLOAT_EQ(burn->Bar()->RulerStep(), step.cdScale ? 100 : 1);
    }
    // After two additions and two removals, only "big" is still listed.
    EXPECT_EQ(burn->Files(), 1);
    // The image file's free space is marked on the bar, at the scale of the value.
    EXPECT_TRUE(burn->Bar()->ShowsCritical());
    // The toolbar's device combo is expected to show the image-file recorder.
    EXPECT_EQ(burn->iToolbarDeviceCombo->currentText(), "Disc image file");
}

// Folder counts arrive after AddFiles returns. Here pics holds a.bin (5000) and deep/b.txt (20),
// so the total is 5020, with two files and two folders: pics and deep.
TEST_F(BurnWindow, FolderRowsCountTheirItemsAndRemovedRowsTakeTheirCounts) {
    ASSERT_NE(burn, nullptr);
    ASSERT_TRUE(MakeFile(temp.filePath("pics/a.bin"), 5000));
    ASSERT_TRUE(MakeFile(temp.filePath("pics/deep/b.txt"), 20));
    ASSERT_TRUE(MakeFile(temp.filePath("docs/c.txt"), 300));
    ASSERT_TRUE(MakeFile(temp.filePath("more/d.txt"), 4000));
    ASSERT_TRUE(MakeFile(temp.filePath("loose.txt"), 7));

    Add({"pics"});
    // The list is locked right after the add, which shows that the count is still running when
    // AddFiles returns.
    EXPECT_TRUE(burn->List()->IsLocked());
    ASSERT_TRUE(CountsDone(burn));
    EXPECT_EQ(burn->TotalSize(), 5020u);
    EXPECT_EQ(burn->Files(), 2);
    // The folder itself and the one inside it.
    EXPECT_EQ(burn->Folders(), 2);
    EXPECT_EQ(Row(burn, "pics")->iCounts, "2 2");

    // Two folders still waiting for their counts and a file, then both folders taken out at once: their
    // counts never arrive, and a removed row without counts subtracts nothing.
    Add({"docs", "more", "loose.txt"});
    // Both folders are removed before their counts arrive. Only loose.txt's 7 bytes join the
    // earlier 5020, giving 5027, three files and still two folders. The rows left are pics and
    // loose.txt.
    Remove("more");
    Remove("docs");
    ASSERT_TRUE(CountsDone(burn));
    EXPECT_EQ(burn->TotalSize(), 5027u);
    EXPECT_EQ(burn->Files(), 3);
    EXPECT_EQ(burn->Folders(), 2);
    EXPECT_EQ(burn->List()->iNodes.size(), 2u);
    // The row after the removed one is selected.
    ASSERT_EQ(burn->List()->SelectedRows().size(), 1u);

    // A counted folder taken out subtracts what it added.
    Remove("pics");
    // Removing pics subtracts its 5020 bytes, two files and two folders. That leaves loose.txt
    // alone: 7 bytes, one file, no folders.
    EXPECT_EQ(burn->TotalSize(), 7u);
    EXPECT_EQ(burn->Files(), 1);
    EXPECT_EQ(burn->Folders(), 0);
    // The selection moves to loose.txt, the row that followed pics.
    EXPECT_EQ(burn->List()->SelectedRows().front()->iName, "loose.txt");
}

// Two items of one name could not stand side by side on the disc: the second is not listed, nor counted.
TEST_F(BurnWindow, ASecondItemOfANameIsNotAdded) {
    // Of the five paths added, a second "a.txt" and "x/a.txt" repeat the name a.txt, and "y/x"
    // repeats x. Only a.txt (100) and folder x, holding a 50-byte a.txt, are listed. That gives
    // 150 bytes, two files and one folder.
    ASSERT_NE(burn, nullptr);
    ASSERT_TRUE(MakeFile(temp.filePath("a.txt"), 100));
    ASSERT_TRUE(MakeFile(temp.filePath("x/a.txt"), 50));
    ASSERT_TRUE(MakeFile(temp.filePath("y/x/b.txt"), 7));
    Add({"a.txt", "a.txt", "x/a.txt", "x", "y/x"});
    ASSERT_TRUE(CountsDone(burn));
    EXPECT_EQ(burn->List()->iNodes.size(), 2u);
    EXPECT_EQ(burn->TotalSize(), 150u);
    EXPECT_EQ(burn->Files(), 2);
    EXPECT_EQ(burn->Folders(), 1);

    // Once the first is taken out, the name is free again.
    Remove("a.txt");
    // After the 100-byte a.txt is removed, x/a.txt is accepted. The list again has two rows, and
    // the total becomes 50 from x plus 50, which is 100.
    Add({"x/a.txt"});
    EXPECT_EQ(burn->List()->iNodes.size(), 2u);
    EXPECT_EQ(burn->TotalSize(), 100u);
    EXPECT_EQ(burn->Files(), 2);
}

TEST_F(BurnWindow, LocalItemsDroppedOnTheListAreAdded) {
    ASSERT_NE(burn, nullptr);
    ASSERT_TRUE(MakeFile(temp.filePath("one.txt"), 12));
    ASSERT_TRUE(MakeFile(temp.filePath("box/x.txt"), 3));
    QWidget* viewport = burn->List()->Browser()->viewport();
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool accepted;
        std::size_t rows;
    } const cases[] = {
        {"a remote item among them",
         {QUrl::fromLocalFile(temp.filePath("one.txt")), QUrl("ftp://host/x")},
         false,
         0},
        {"local items",
         {QUrl::fromLocalFile(temp.filePath("one.txt")), QUrl::fromLocalFile(temp.filePath("box"))},
         true,
         2},
    };
    // The drop is sent even when the enter event is refused. This checks that the drop handler
    // itself also refuses the mixed list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        // Box is a folder, so its count must finish before the rows and totals are checked.
        ASSERT_TRUE(CountsDone(burn));
        EXPECT_EQ(burn->List()->iNodes.size(), c.rows);
    }
    EXPECT_EQ(burn->TotalSize(), 15u);
    EXPECT_EQ(burn->Files(), 2);
    EXPECT_EQ(burn->Folders(), 1);
}

TEST_F(BurnWindow, ToolbarAndRecorderInfoFollowTheListAndTheRecorder) {
    ASSERT_NE(burn, nullptr);
    QStringList items;
    // Actions without an object name are skipped, and the listed names are compared in toolbar
    // order.
    for (QAction* action : burn->Window()->findChild<QToolBar*>()->actions())
        if (!action->objectName().isEmpty())
            items << action->objectName();
    EXPECT_EQ(items,
              QStringList({"BDAdd", "BDDelete", "DBInfoV", "DBInfoD", "DBInfoF", "DBComboD", "BDStart"}));

    ASSERT_TRUE(MakeFile(temp.filePath("a.txt"), 5));
    struct Case {
        const char* what;
        bool addFile, select;
        bool burn, remove, info;
    } const cases[] = {
        {"empty list", false, false, false, false, false},
        {"a row", true, false, true, false, false},
        {"a selected row", false, true, true, true, true},
    };
    // The cases build on each other. The file added in the second case is still listed in the
    // third, which only selects it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.addFile)
            Add({"a.txt"});
        if (c.select)
            burn->List()->SelectRows({Row(burn, "a.txt")});
        // The burn tool needs at least one row, while delete and get-info need a selected row. The
        // delete menu item follows the delete tool. The add, disc-info and media-info tools stay
        // enabled throughout.
        EXPECT_EQ(burn->ToolbarItem(NBurn::kToolBurn)->isEnabled(), c.burn);
        EXPECT_EQ(burn->ToolbarItem(NBurn::kToolDelete)->isEnabled(), c.remove);
        EXPECT_EQ(burn->ToolbarItem(NBurn::kToolGetInfo)->isEnabled(), c.info);
        EXPECT_EQ(burn->ValidateMenuItem("DeleteItem:"), c.remove);
        for (const int always : {NBurn::kToolAdd, NBurn::kToolDiscInfo, NBurn::kToolMediaInfo})
            EXPECT_TRUE(burn->ToolbarItem(always)->isEnabled());
    }

    // The image-file recorder: its folder's free space, appendable and overwritable, never erasable.
    ClickTool(burn, NBurn::kToolMediaInfo);
    SheetPanel* sheet = burn->MediaInfoSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(burn->iDeviceCombo->currentText(), "Disc image file");
    // Labels are keyed by their sheet tag, and those with tag 0 are ignored. The values below are
    // checked by tag number only.
    QMap<int, QString> fields;
    for (QLabel* label : burn->iGeneralView->findChildren<QLabel*>())
        if (SheetPanel::Tag(label) != 0)
            fields[SheetPanel::Tag(label)] = label->text();
    EXPECT_EQ(fields.value(1), "Unknown");
    EXPECT_EQ(fields.value(4), "Yes");
    EXPECT_EQ(fields.value(5), "Yes");
    EXPECT_EQ(fields.value(6), "No");
    // The free space is only required not to be "0 B", since the real value depends on the
    // folder's file system.
    EXPECT_NE(fields.value(7), "0 B");
    EXPECT_EQ(fields.value(8), "0 B");
    EXPECT_TRUE(burn->iMediaDetails->toPlainText().contains("Image file"));
    // The button with tag 1 closes the media-info sheet.
    QTest::mouseClick(sheet->EnabledButtonWithTag(1), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(BurnWindow, NothingToBurnOpensNoSetup) {
    ASSERT_NE(burn, nullptr);
    EXPECT_FALSE(burn->ToolbarItem(NBurn::kToolBurn)->isEnabled());
    // Burn is called directly, bypassing the disabled button, so an empty list is checked in the
    // method itself.
    burn->Burn();
    EXPECT_EQ(burn->BurnSetupPanel(), nullptr);

    ASSERT_TRUE(MakeFile(temp.filePath("gone.txt"), 10));
    Add({"gone.txt"});
    EXPECT_TRUE(burn->ToolbarItem(NBurn::kToolBurn)->isEnabled());
    // The row still exists and the burn tool stays enabled, but its file is gone from the disk.
    // Burn must still open no setup panel.
    ASSERT_TRUE(QFile::remove(temp.filePath("gone.txt")));
    burn->Burn();
    EXPECT_EQ(burn->BurnSetupPanel(), nullptr);
}

// Burn on a local pane's selection, then the disc settings and the burn through the window's own controls.
class BurnFromMainWindow : public OpenMainWindow {
protected:
    // The burn controller is linked into the main window for the test. TearDown unlinks it before
    // closing the window and flushing its deferred deletion.
    void SetUp() override {
        OpenMainWindow::SetUp();
        NMain::Shared()->iBurn = NBurn::Link();
    }
    void TearDown() override {
        NMain::Shared()->iBurn = nullptr;
        if (NBurn* burn = NBurn::Shared())
            burn->Window()->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Burns the list to the image file through the setup sheet and waits for the end.
    void BurnTo(NBurn* burn, const QString& image) {
        // The image path is typed directly into the setup panel's field, and then its "BurnButton"
        // is clicked. The helper waits up to 60 seconds for the burn to stop.
        ClickTool(burn, NBurn::kToolBurn);
        SheetPanel* setup = burn->BurnSetupPanel();
        ASSERT_NE(setup, nullptr);
        ASSERT_NE(burn->iImagePathField, nullptr);
        burn->iImagePathField->setText(image);
        auto* start = setup->findChild<QPushButton*>(QStringLiteral("BurnButton"));
        ASSERT_TRUE(start != nullptr && start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(testenv::WaitUntil([&] { return !burn->IsBurning(); }, 60s));
    }
    void SetDiscSettings(NBurn* burn, const QString& name, bool joliet, bool hfs) {
        ClickTool(burn, NBurn::kToolDiscInfo);
        SheetPanel* sheet = burn->DiscInfoSheet();
        ASSERT_TRUE(sheet->isVisible());
        // Every line edit in the sheet receives the volume name. The checkboxes are matched by
        // their visible text, and UDF must be offered only as disabled. The tag-1 button then
        // confirms the sheet.
        for (QWidget* child : sheet->findChildren<QWidget*>()) {
            if (auto* field = qobject_cast<QLineEdit*>(child))
                field->setText(name);
            if (auto* box = qobject_cast<QCheckBox*>(child)) {
                if (box->text() == "Joliet")
                    box->setChecked(joliet);
                if (box->text() == "HFS+")
                    box->setChecked(hfs);
                if (box->text() == "UDF") {
                    EXPECT_FALSE(box->isEnabled());
                }
            }
        }
        QTest::mouseClick(sheet->EnabledButtonWithTag(1), Qt::LeftButton);
    }
    QTemporaryDir temp;
};

TEST_F(BurnFromMainWindow, BurnOfASelectionWritesTheImageWithTheChosenFileSystems) {
    // The test is skipped rather than failed where xorriso cannot be found, because the image is
    // read back with it.
    if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty())
        GTEST_SKIP() << "xorriso is not installed";
    const QString longName = QStringLiteral("A Rather Long Name For The Joliet Tree.txt");
    ASSERT_TRUE(MakeFile(temp.filePath("files/one.txt"), 3000));
    ASSERT_TRUE(MakeFile(temp.filePath("files/" + longName), 10));
    ASSERT_TRUE(MakeFile(temp.filePath("files/pics/a.bin"), 5000));
    ASSERT_TRUE(MakeFile(temp.filePath("files/pics/deep/b.txt"), 20));
    ASSERT_TRUE(MakeFile(temp.filePath("files/left out.txt"), 1));
    // A date and permissions of its own for the added folder, to be found again on the disc.
    const timespec times[2] = {{1577934245, 0}, {1577934245, 0}};  // 2 January 2020
    // Flags 0 makes utimensat follow symlinks and set both the access and modification times. The
    // mode set next is the one the folder listing later expects as drwxr-x---.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(temp.filePath("files/pics")).constData(), times, 0), 0);
    ASSERT_TRUE(QFile::setPermissions(temp.filePath("files/pics"), QFile::ReadOwner | QFile::WriteOwner |
                                                                       QFile::ExeOwner | QFile::ReadGroup |
                                                                       QFile::ExeGroup));
    // Rows appear asynchronously, so the test waits for "pics" before selecting. "left out.txt"
    // stays unselected and must be absent from the image.
    ASSERT_NE(wc->iLTab->AddTab(QStringLiteral("f"), true, temp.filePath("files")), nullptr);
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane->GetRowNamed("pics") != nullptr; }, 5s));
    pane->UnselectAll();
    pane->SelectRows({pane->GetRowNamed("one.txt"), pane->GetRowNamed(longName), pane->GetRowNamed("pics")});
    // Making this pane the active side is what gives the menu command its selection.
    wc->MakeActiveSideOf(pane);

    QMenu* owner = nullptr;
    QAction* burnItem = nullptr;
    // Every direct submenu of the menu bar is searched for the action tagged "BurnFiles:", and if
    // several match the last one is kept. The menu is opened and clicked at the item's center, so
    // the action goes through the menu's own enabled state.
    for (QMenu* menu : wc->Window()->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        for (QAction* item : menu->actions())
            if (item->property(kMenuActionProperty).toString() == QLatin1String("BurnFiles:")) {
                owner = menu;
                burnItem = item;
            }
    ASSERT_NE(burnItem, nullptr);
    owner->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(testenv::WaitUntil([&] { return owner->isVisible(); }, 3s));
    ASSERT_TRUE(burnItem->isEnabled());
    QTest::mouseClick(owner, Qt::LeftButton, Qt::NoModifier, owner->actionGeometry(burnItem).center());

    NBurn* burn = NBurn::Shared();
    ASSERT_NE(burn, nullptr);
    EXPECT_TRUE(burn->Window()->isVisible());
    ASSERT_TRUE(CountsDone(burn));
    // Three rows: one.txt (3000), the long name (10) and pics (5020). That makes 8030 bytes, four
    // files and two folders.
    EXPECT_EQ(burn->List()->iNodes.size(), 3u);
    EXPECT_EQ(burn->TotalSize(), 8030u);
    EXPECT_EQ(burn->Files(), 4);
    EXPECT_EQ(burn->Folders(), 2);
    testenv::Shot(burn->Window(), "burn-window-list.png");

    SetDiscSettings(burn, QStringLiteral("KESTROW_TEST"), true, true);
    const QString image = temp.filePath("with-trees.iso");
    BurnTo(burn, image);
    ASSERT_TRUE(QFileInfo(image).size() > 0);
    // The settings stay for the next burn.
    EXPECT_EQ(burn->RootFolder().baseName, "KESTROW_TEST");

    // Each regex needs the size as its own word followed later by the quoted path, for example
    // "\s3000 .*'/one.txt'". The path is escaped because names contain dots and spaces.
    const QString listing = Xorriso({"-indev", image, "-find", "/", "-type", "f", "-exec", "lsdl", "--"});
    EXPECT_TRUE(listing.contains("Volume id    : 'KESTROW_TEST'")) << listing.toStdString();
    for (const auto& [name, size] : {std::pair<QString, int>{"/one.txt", 3000},
                                     {"/" + longName, 10},
                                     {"/pics/a.bin", 5000},
                                     {"/pics/deep/b.txt", 20}}) {
        const QRegularExpression line(
            QStringLiteral("\\s%1 .*'%2'").arg(size).arg(QRegularExpression::escape(name)));
        EXPECT_TRUE(listing.contains(line)) << name.toStdString() << "\n" << listing.toStdString();
    }
    EXPECT_FALSE(listing.contains("left out"));
    const QString folders = Xorriso({"-indev", image, "-find", "/pics", "-type", "d", "-exec", "lsdl", "--"});
    // The folder must keep the mode and the timestamp set on it before the burn.
    EXPECT_TRUE(folders.contains(QRegularExpression(QStringLiteral("\\ndrwxr-x--- .* 2020 '/pics'\\n"))))
        << folders.toStdString();
    // Read without Rock Ridge: the Joliet tree when there is one, else the plain ISO 9660 names.
    const auto joliet = [](const QString& file) {
        return Xorriso({"-read_fs", "norock", "-indev", file, "-find", "/"});
    };
    const auto hfs = [](const QString& file) {
        // HFS+ is detected from the system-area report rather than from the file tree.
        return Xorriso({"-indev", file, "-report_system_area", "plain"}).contains("HFSPLUS");
    };
    EXPECT_TRUE(joliet(image).contains("'/" + longName + "'"));
    EXPECT_TRUE(hfs(image));

    // Without Joliet and HFS+ the ISO 9660 tree with Rock Ridge stands alone.
    SetDiscSettings(burn, QStringLiteral("PLAIN"), false, false);
    const QString plain = temp.filePath("plain.iso");
    BurnTo(burn, plain);
    // The default read uses Rock Ridge, so the long name is present even without Joliet.
    EXPECT_TRUE(Xorriso({"-indev", plain, "-find", "/"}).contains("'/" + longName + "'"));
    EXPECT_FALSE(joliet(plain).contains("'/" + longName + "'"));
    EXPECT_FALSE(hfs(plain));

    // A new window starts with the default name and all file systems.
    burn->Window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing the window and flushing deferred deletions lets Display build a new window. That new
    // window must not carry over the name, file systems or rows of the old one.
    NBurn* fresh = NBurn::Display();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->RootFolder().baseName, "Disc");
    EXPECT_EQ(fresh->RootFolder().explicitFilesystemMask, uint32_t(kDRFilesystemAll));
    EXPECT_TRUE(fresh->List()->Empty());
}

namespace {

// What an image-file burn ended with.
struct BurnEnd {
    bool done = false;
    bool ok = false;
    bool cancelled = false;
    QStringList messages;
};

// Burns the items to the image file through the recording service; once a little is written, whileWriting
// is called with the job's state (locked).
BurnEnd BurnImage(const QString& image, std::vector<DRItem> items, bool testBurn = false,
                  const std::function<void(DRJobState&)>& whileWriting = {}) {
    // The items go under a root folder named "DISC" with all file systems. The first option flag
    // selects a test burn, and the image path is given directly to the image-file device.
    const DRTrack track{DRFolder{QStringLiteral("DISC"), kDRFilesystemAll, std::move(items)}};
    const std::shared_ptr<DRJobState> job = DRStartBurn(
        DRDevice::ImageFile(QStringLiteral("Disc image file"), image, {}), track, {testBurn, false});
    bool called = false;
    // The job is polled under its lock. The callback runs at most once, after the job passes 2%
    // progress, and because the lock is still held it must not lock the job itself. If the
    // 120-second wait ends first, done stays false.
    testenv::WaitUntil(
        [&] {
            std::lock_guard guard(job->lock);
            if (whileWriting && !called && job->fraction > 0.02) {
                whileWriting(*job);
                called = true;
            }
            return job->done;
        },
        120s);
    // The final state is copied under the lock, so the caller never touches the job while a write
    // thread may still update it.
    std::lock_guard guard(job->lock);
    return {job->done, job->ok, job->cancelled, job->messages};
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    // An unreadable file yields a marker text. A comparison then fails with visible content rather
    // than matching an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The file-size limit of the process, standing in for a full file system: a write past it fails (the signal
// that would end the process stays ignored: the writing threads may still be winding down after the limit).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit is lowered, so a write past the limit fails with
        // an error instead of ending the process. Only the soft limit changes, and the destructor
        // restores the saved limits.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &iOld);
        rlimit limit = iOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &iOld); }

private:
    rlimit iOld{};
};

} // namespace

// However a burn to an image file ends early, a file already at the image's path keeps its contents, nothing
// half written is left beside it, and the next burn writes its image whole.
TEST(ImageFileBurn, AnUnfinishedBurnLeavesTheFileAtItsPathAndTheNextBurnWrites) {
    // Every case starts from a one-gibibyte sparse large.bin and an image file holding "earlier
    // image". The burn must end unsuccessfully without touching that text, except for the test
    // burn, which succeeds yet writes nothing. The cases end the burn in four ways: a cancel
    // request, large.bin truncated to 1000 bytes mid-read, a 30 MiB item against an 8 MiB write
    // limit, and an item that was never created.
    if (QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty())
        GTEST_SKIP() << "xorriso is not installed";
    QTemporaryDir items;
    QTemporaryDir images;
    ASSERT_TRUE(MakeFile(items.filePath("a.txt"), 5000));
    ASSERT_TRUE(MakeFile(items.filePath("over.bin"), 30 << 20));
    const QString image = images.filePath("disc.iso");
    const QString large = items.filePath("large.bin");
    const auto cancel = [](DRJobState& job) { job.cancelRequested = true; };
    const auto shrink = [&large](DRJobState&) { QFile::resize(large, 1000); };
    struct Case {
        const char* what;
        const char* item;
        bool testBurn;
        std::function<void(DRJobState&)> whileWriting;
        bool cancelled;
        rlim_t sizeLimit; // 0: none
        bool ok;
    } const cases[] = {
        {"cancelled while writing", "large.bin", false, cancel, true, 0, false},
        {"a file cut short while written", "large.bin", false, shrink, false, 0, false},
        {"the file system full", "over.bin", false, {}, false, 8 << 20, false},
        {"an item gone from the disk", "gone.txt", false, {}, false, 0, false},
        {"a test burn writes no image", "a.txt", true, {}, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeFile(large, qint64(1) << 30));
        ASSERT_TRUE(MakeFile(image, 0));
        {
            QFile earlier(image);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier image") > 0);
        }
        BurnEnd end;
        {
            // The limit lives only for this block. The checks and the following burn therefore run
            // with the process's usual limit.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit != 0)
                limit.emplace(c.sizeLimit);
            end = BurnImage(image, {{items.filePath(c.item), false}}, c.testBurn, c.whileWriting);
        }
        ASSERT_TRUE(end.done);
        EXPECT_EQ(end.ok, c.ok) << end.messages.join('\n').toStdString();
        EXPECT_EQ(end.cancelled, c.cancelled);
        EXPECT_EQ(Contents(image), "earlier image");
        // Hidden files are listed too, so a leftover temporary file beside the image would show
        // up.
        EXPECT_EQ(QDir(images.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"disc.iso"});

        // A write thread still ending after a cancel or a failure holds off the next burn only for a while.
        const BurnEnd next = BurnImage(image, {{items.filePath("a.txt"), false}});
        ASSERT_TRUE(next.ok) << next.messages.join('\n').toStdString();
        const QString listing = Xorriso({"-indev", image, "-find", "/", "-exec", "lsdl"});
        EXPECT_TRUE(listing.contains(QRegularExpression("\\s5000 .*'/a.txt'"))) << listing.toStdString();
    }
}

// An image file is never written over a file or folder of its own disc, nor in place of a folder.
TEST(ImageFileBurn, AnImagePathAmongTheBurnedItemsIsRefused) {
    // Each case points the image path at a burned file, inside a burned folder, inside that folder
    // reached through "deep/..", or at an existing folder. After every refusal the sources are
    // unchanged, and no disc.iso exists in f or f/deep.
    QTemporaryDir temp;
    ASSERT_TRUE(MakeFile(temp.filePath("a.txt"), 5000));
    ASSERT_TRUE(MakeFile(temp.filePath("f/deep/b.txt"), 7000));
    const QByteArray a = Contents(temp.filePath("a.txt"));
    struct Case {
        const char* what;
        const char* image;
        DRItem item;
    } const cases[] = {
        {"the image is a burned file", "a.txt", {temp.filePath("a.txt"), false}},
        {"the image is inside a burned folder", "f/deep/disc.iso", {temp.filePath("f"), true}},
        {"the burned folder by another path", "f/disc.iso", {temp.filePath("f/deep/.."), true}},
        {"the image is a folder", "f", {temp.filePath("a.txt"), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BurnEnd end = BurnImage(temp.filePath(c.image), {c.item});
        ASSERT_TRUE(end.done);
        EXPECT_FALSE(end.ok);
        EXPECT_FALSE(end.messages.isEmpty());
        EXPECT_EQ(Contents(temp.filePath("a.txt")), a);
        EXPECT_EQ(QFileInfo(temp.filePath("f/deep/b.txt")).size(), 7000);
        EXPECT_EQ(QDir(temp.filePath("f/deep")).entryList(QDir::Files | QDir::Hidden), QStringList{"b.txt"});
        // Listing only files in f skips its subfolder deep, so the list is empty unless an image
        // was written there.
        EXPECT_EQ(QDir(temp.filePath("f")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST_F(BurnFromMainWindow, ReturnInTheSetupPanelBurnsWhileTheChooseButtonHasTheFocus) {
    ASSERT_TRUE(MakeFile(temp.filePath("one.txt"), 100));
    NBurn* burn = NBurn::Display();
    ASSERT_NE(burn, nullptr);
    NBurn::AddFiles({temp.filePath("one.txt")});
    ClickTool(burn, NBurn::kToolBurn);
    SheetPanel* setup = burn->BurnSetupPanel();
    ASSERT_NE(setup, nullptr);
    const QString image = temp.filePath("by-keyboard.iso");
    burn->iImagePathField->setText(image);
    auto* choose = setup->findChild<QPushButton*>(QStringLiteral("ChooseButton"));
    ASSERT_NE(choose, nullptr);
    // Focus is set on the choose button, so Return reaches it rather than the burn button.
    choose->setFocus();
    // Were Return to choose again, its file dialog would wait for an answer: close it, so the test fails.
    // Tied to the test, so that it never closes a dialog of a later one.
    const QObject guard;
    QTimer::singleShot(3s, &guard, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Return must start the burn. The wait then needs the burn stopped and a non-empty image, and
    // the setup panel must afterwards be gone.
    QTest::keyClick(choose, Qt::Key_Return);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !burn->IsBurning() && QFileInfo(image).size() > 0; }, 60s));
    EXPECT_EQ(burn->BurnSetupPanel(), nullptr);
}
