// The window's menus, toolbar and key equivalents act on the pane the user works in: the one that last had
// the keyboard focus, which a click on its list gives it. Both sides show local folders of their own; the
// desktop's Trash is in the test's own data folder. Screenshots go into the folder KESTROW_SHOTS names.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/folders/Trash.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

class ActivePane : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        QDir(QString::fromStdString(UserTrashFolder())).removeRecursively();
        for (const char* side : {"L", "R"})
            ASSERT_TRUE(QDir(temp.path()).mkpath(side));
        ASSERT_TRUE(Write(LeftFolder() + "/pic.png", "left picture"));
        ASSERT_TRUE(Write(LeftFolder() + "/pack.zip", "left archive"));
        ASSERT_TRUE(Write(RightFolder() + "/notes.bin", "right notes"));
        ASSERT_TRUE(Write(RightFolder() + "/plan.txt", "right plan"));
        OpenMainWindow::SetUp();
        wc->RestoreSplit(0);
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
        document.RefreshBrowserAndCombo(Left(), LeftFolder());
        document.RefreshBrowserAndCombo(Right(), RightFolder());
        ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
        wc->SetItemIdentifiers({QStringLiteral("-*MFDele^"), QStringLiteral("-*MFCopy^")});
    }
    void TearDown() override { CloseSheets(wc->Window(), 2); }

    QString LeftFolder() const { return temp.filePath("L"); }
    QString RightFolder() const { return temp.filePath("R"); }
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    static QString Trashed(const QString& name) {
        return QString::fromStdString(UserTrashFolder()) + "/files/" + name;
    }

    // A click on the row's name in the pane's list, as the mouse gives it: the row alone is selected and
    // the list has the keyboard focus.
    static void ClickRow(NFileBrowser* pane, const QString& name) {
        QTreeView* view = pane->Browser();
        const QAbstractItemModel* model = view->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (model->data(index).toString() != name)
                continue;
            view->scrollTo(index);
            // A click into a window makes it the active one (the transfers window may have come to the front).
            QApplication::setActiveWindow(view->window());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              view->visualRect(index).center());
            ASSERT_TRUE(view->hasFocus()) << name.toStdString();
            ASSERT_EQ(pane->SelectedRowIndexes().size(), 1u) << name.toStdString();
            return;
        }
        FAIL() << "no row " << name.toStdString();
    }
    QAction* MenuItem(const char* action, QMenu** owner) const {
        for (QMenu* menu : wc->Window()->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            for (QAction* item : menu->actions())
                if (item->property(kMenuActionProperty).toString() == QLatin1String(action)) {
                    *owner = menu;
                    return item;
                }
        return nullptr;
    }
    // Opens the item's menu, which validates its items, and clicks the item with the mouse; false when the
    // item was disabled (then the menu is closed without a click).
    bool ChooseFromMenu(const char* action) {
        QMenu* menu = nullptr;
        QAction* item = MenuItem(action, &menu);
        EXPECT_NE(item, nullptr) << action;
        if (item == nullptr)
            return false;
        menu->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
        EXPECT_TRUE(testenv::WaitUntil([&] { return menu->isVisible(); }, 3s));
        const bool enabled = item->isEnabled();
        if (enabled)
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
        menu->hide();
        return enabled;
    }
    void ClickToolbar(const char* identifier) {
        for (QAction* item : wc->Toolbar()->actions())
            if (WndController::ItemIdentifier(item) == QLatin1String(identifier)) {
                auto* button = qobject_cast<QToolButton*>(wc->Toolbar()->widgetForAction(item));
                ASSERT_NE(button, nullptr) << identifier;
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        FAIL() << "no toolbar item " << identifier;
    }

    QTemporaryDir temp;
};

// With a file selected on each side, the side clicked last is the one the window's commands work on,
// whichever road they take: the menu, the toolbar or a key equivalent of the menu.
TEST_F(ActivePane, TheCommandsActOnTheClickedSideAndLeaveTheOtherAlone) {
    struct Case {
        const char* name;
        std::function<void()> command;
        std::function<bool()> done; // the right side's item was acted on
    };
    const QStringList leftBefore = Names(LeftFolder());
    const Case cases[] = {
        {"Edit > Delete", [&] { EXPECT_TRUE(ChooseFromMenu("DeleteItem:")); },
         [&] {
             return !QFileInfo::exists(RightFolder() + "/notes.bin") &&
                    QFileInfo::exists(Trashed("notes.bin"));
         }},
        {"the toolbar's Delete", [&] { ClickToolbar("-*MFDele^"); },
         [&] {
             return !QFileInfo::exists(RightFolder() + "/plan.txt") && QFileInfo::exists(Trashed("plan.txt"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickRow(Left(), "pic.png");
        ClickRow(Right(), Names(RightFolder()).value(0));
        ASSERT_FALSE(HasFatalFailure());
        c.command();
        EXPECT_TRUE(testenv::WaitUntil(c.done, 5s));
        EXPECT_EQ(Names(LeftFolder()), leftBefore);
        EXPECT_FALSE(QFileInfo::exists(Trashed("pic.png")));
        EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();
    }

    // Copy to Other Pane from the right, and Duplicate by its key while the right list has the focus.
    ASSERT_TRUE(Write(RightFolder() + "/notes.bin", "right notes"));
    document.RefreshBrowserAndCombo(Right(), RightFolder());
    ClickRow(Left(), "pic.png");
    ClickRow(Right(), "notes.bin");
    EXPECT_TRUE(ChooseFromMenu("UpDownCopy:"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Left()->GetRowNamed("notes.bin") != nullptr && !Left()->IsLocked() && !Right()->IsLocked(); },
        5s));
    EXPECT_EQ(Names(RightFolder()), QStringList{"notes.bin"});
    const QStringList leftAfterCopy = Names(LeftFolder());
    ClickRow(Right(), "notes.bin");
    QTest::keyClick(Right()->Browser(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(testenv::WaitUntil([&] { return Names(RightFolder()).size() == 2; }, 5s))
        << Names(RightFolder()).join(", ").toStdString();
    EXPECT_EQ(Names(LeftFolder()), leftAfterCopy);
}

// A menu item is enabled as the focused pane allows: Expand takes one archive, which only the left side has
// selected.
TEST_F(ActivePane, AMenuItemsStateFollowsTheFocusedPane) {
    QMenu* menu = nullptr;
    QAction* expand = MenuItem("Unpack:", &menu);
    ASSERT_NE(expand, nullptr);
    ClickRow(Right(), "notes.bin");
    ClickRow(Left(), "pack.zip");
    EXPECT_TRUE(testenv::WaitUntil([&] { return expand->isEnabled(); }, 3s));
    ClickRow(Right(), "notes.bin");
    EXPECT_TRUE(testenv::WaitUntil([&] { return !expand->isEnabled(); }, 3s));
    EXPECT_FALSE(ChooseFromMenu("Unpack:")) << "validated again when its menu opens";
}

// The clicked side is marked: the other side's tabs are dimmed. A tab made or closed on the active side
// leaves that side active with the pane its strip shows.
TEST_F(ActivePane, TheActiveSideIsMarkedAndStaysWithNewAndClosedTabs) {
    ClickRow(Right(), "notes.bin");
    EXPECT_TRUE(wc->iRightView->iSelected);
    EXPECT_FALSE(wc->iLeftView->iSelected);
    EXPECT_TRUE(wc->iLTab->SelectedTab()->pDimm());
    EXPECT_FALSE(wc->iRTab->SelectedTab()->pDimm());
    testenv::Shot(wc->Window(), "active-right.png");

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iRTab->Count() == 2; }, 3s));
    EXPECT_EQ(wc->iLTab->Count(), 1);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->Browser()->hasFocus(); }, 3s));
    EXPECT_EQ(document.SelectedBrowser(), Right());
    ClickRow(Right(), "plan.txt");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iRTab->Count() == 1; }, 3s));
    EXPECT_EQ(document.SelectedBrowser(), Right());
    EXPECT_TRUE(wc->iRightView->iSelected);
    EXPECT_TRUE(wc->iLTab->SelectedTab()->pDimm());

    ClickRow(Left(), "pic.png");
    EXPECT_TRUE(wc->iLeftView->iSelected);
    EXPECT_FALSE(wc->iRightView->iSelected);
    EXPECT_FALSE(wc->iLTab->SelectedTab()->pDimm());
    EXPECT_TRUE(wc->iRTab->SelectedTab()->pDimm());
    testenv::Shot(wc->Window(), "active-left.png");

    // The side's own buttons take no focus; a press on one still turns the user to that side, and its list
    // takes the keys.
    NFocusButton* up = wc->iRTab->SelectedTab()->iUp;
    ASSERT_NE(up, nullptr);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_TRUE(wc->iRightView->iSelected);
    EXPECT_FALSE(wc->iLeftView->iSelected);
    EXPECT_EQ(document.SelectedBrowser(), Right());
    EXPECT_TRUE(Right()->Browser()->hasFocus());
}

} // namespace
