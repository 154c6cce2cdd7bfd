// Sheets opened on the real main window for a local pane: "Rename or Move…" of the pane's context menu,
// and a typed folder to go to.
#include "document/NDocument.h"
#include "document/SheetContext.h"
#include "document/tests/DocumentTestPane.h"
#include "foundation/sheets/NGoToFolder.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class PaneSheets : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("inner/deeper")));
        QFile notes(home.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        // The files exist before the window opens, so the first listing of the folder already has
        // them.
        OpenMainWindow::SetUp();
        pane = wc->iLTab->SelectedTab()->FBrowser();
        // A fatal failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(GoTo(home.path()));
    }
    // Closes any sheet a test left on the window, so one failing test cannot leave a sheet open
    // for the next.
    void TearDown() override { CloseSheets(wc->Window(), 2); }

    // Shows the folder in the pane as a typed go-to does, without the sheet.
    bool GoTo(const QString& path) {
        // This is the same call the go-to sheet's callback makes further down, here with code 1
        // and the path in object1, and without showing any sheet. ChangeDirectory takes the
        // context.
        auto context = std::make_unique<SheetContext>();
        context->browser = pane;
        context->object1 = std::make_shared<QString>(path);
        document.ChangeDirectory(1, std::move(context));
        // The listing gets up to five seconds. false means the pane never reached the path.
        return testenv::WaitUntil([&] { return pane->iCurrentPathString == path; }, 5s);
    }
    // The pane's context menu as a right click opens it: the rename item, or none when not offered.
    QAction* RenameItem() {
        // Emitting the outline's request opens the pane's context menu as a right click would, and
        // the menu becomes the active popup.
        QWidget* outline = pane->iBrowserTab->Outline();
        emit outline->customContextMenuRequested(QPoint(5, 5));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr);
        if (menu == nullptr)
            return nullptr;
        // The menu is hidden at once so it holds nothing up, and its actions can still be read.
        menu->hide();
        // Items are matched by their localized text. The rename item counts only when it is
        // visible and enabled, so an item that is there but hidden or greyed gives null.
        for (QAction* item : menu->actions())
            if (item->text() == LoadLocalized(QStringLiteral("MenuRenameMove")))
                return item->isVisible() && item->isEnabled() ? item : nullptr;
        return nullptr;
    }
    QDialog* Sheet() const { return NSApplication::attachedSheet(wc->Window()); }

    // QTemporaryDir replaces the XXXXXX, so each run gets its own folder under home, removed along
    // with the object.
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/panesheets-XXXXXX")};
    NFileBrowser* pane = nullptr;
};

// Typing a path with a folder in it moves the file. inner/moved.txt ends up in inner, and
// notes.txt is gone from home.
TEST_F(PaneSheets, RenameOrMoveOfTheContextMenuOpensTheRenameSheetForTheOneSelectedRow) {
    pane->SelectRowIndex(pane->GetRowIndexNamed(QStringLiteral("notes.txt")), false);
    QAction* item = RenameItem();
    ASSERT_NE(item, nullptr);
    item->trigger();
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet's widgets are found by object name. The field starts with the selected row's name.
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("iNewEntryField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "notes.txt");
    field->setText(QStringLiteral("inner/moved.txt"));
    sheet->findChild<QPushButton*>(QStringLiteral("iOkBt"))->click();
    // The move runs after OK. The file's new place is waited for, up to five seconds, before the
    // old place is checked.
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFile::exists(home.filePath("inner/moved.txt")); }, 5s));
    EXPECT_FALSE(QFile::exists(home.filePath("notes.txt")));
    EXPECT_EQ(Sheet(), nullptr);

    // Nothing or two rows selected: no item.
    ASSERT_TRUE(GoTo(home.filePath("inner")));
    // These run in inner, where moved.txt now sits beside deeper. Neither an empty selection nor a
    // two-row one may offer the item or open a sheet, whether through the menu or by calling the
    // document directly.
    for (const QStringList& rows : {QStringList{}, QStringList{"deeper", "moved.txt"}}) {
        SCOPED_TRACE(rows.join(',').toStdString());
        pane->iBrowserTab->Outline()->clearSelection();
        for (const QString& name : rows)
            pane->SelectRowIndex(pane->GetRowIndexNamed(name), true);
        // This makes sure the selection really has the size meant, since otherwise the checks that
        // nothing is offered would prove nothing.
        ASSERT_EQ(pane->SelectedRowIndexes().size(), static_cast<size_t>(rows.size()));
        EXPECT_EQ(RenameItem(), nullptr);
        EXPECT_FALSE(document.OpenRenameSheet(pane));
        EXPECT_EQ(Sheet(), nullptr);
    }
}

// Each typed path is tried from its starting folder with a newly built go-to sheet. The sheet's
// delegate checks the typed text against the pane.
TEST_F(PaneSheets, GoToFolderListsATypedLocalFolderAndKeepsThePaneWhereItWasForAMissingOne) {
    // Two links are made in home, one to a folder and one to a file.
    ASSERT_TRUE(QFile::link(home.filePath("inner"), home.filePath("to-inner")));
    ASSERT_TRUE(QFile::link(home.filePath("notes.txt"), home.filePath("to-notes")));
    struct Case {
        QString typed;
        QString shown; // empty: the sheet stays open with its message and the pane stays where it was
        QString from;  // the pane's folder when the path is typed; empty: home
    };
    const Case cases[] = {
        {home.filePath("inner/deeper"), home.filePath("inner/deeper")},
        {QStringLiteral("inner"), home.filePath("inner")}, // relative to the pane's folder
        {home.filePath("gone"), QString()},
        // Files are no folders to go to, however named.
        {QStringLiteral("notes.txt"), QString()},
        {home.filePath("notes.txt"), QString()},
        {QStringLiteral("to-notes"), QString()},
        // A link leads to its folder; ".." is the pane's parent, not the program's.
        {QStringLiteral("to-inner"), home.filePath("inner")},
        {QStringLiteral(".."), home.filePath("inner"), home.filePath("inner/deeper")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QString from = c.from.isEmpty() ? home.path() : c.from;
        ASSERT_TRUE(GoTo(from));
        auto* sheet = new NGoToFolder();
        sheet->InitWithNibWithDelegate(
            [this, target = QPointer<NFileBrowser>(pane)](const QString& typed, QLabel* message) {
                return document.CheckFolder(typed, message, target.data());
            });
        sheet->SetEdit(QString(), LoadLocalized(QStringLiteral("MsgChDir")));
        // The callback shares the context through a pointer to a unique_ptr. The first call moves
        // the context out, and any later call finds the unique_ptr empty and does nothing.
        auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
        (*context)->browser = pane;
        (*context)->sheet = sheet;
        NSApplication::beginSheet(sheet->Window(), wc->Window(), [this, context](int code) {
            if (*context)
                document.ChangeDirectory(code, std::move(*context));
        });
        // The new sheet must be the one attached to the window.
        ASSERT_EQ(Sheet(), sheet->Window());
        sheet->iNewEntryField->setText(c.typed);
        sheet->Window()->findChild<QPushButton*>(QStringLiteral("iOkBt"))->click();
        // A refused path leaves the sheet open with the not-found message and the pane on its
        // folder. Closing the sheet afterwards must not move the pane either.
        if (c.shown.isEmpty()) {
            EXPECT_EQ(Sheet(), sheet->Window());
            EXPECT_EQ(sheet->iMessage->text(), LoadLocalized(QStringLiteral("MsgFoldNotFnd")));
            EXPECT_EQ(pane->iCurrentPathString, from);
            EXPECT_NE(pane->GetRowNamed(QStringLiteral("notes.txt")), nullptr);
            CloseSheets(wc->Window(), 2);
            EXPECT_EQ(pane->iCurrentPathString, from);
        } else {
            // An accepted path closes the sheet. notes.txt is then listed only when the folder
            // shown is home.
            ASSERT_TRUE(testenv::WaitUntil([&] { return pane->iCurrentPathString == c.shown; }, 5s));
            EXPECT_EQ(Sheet(), nullptr);
            EXPECT_EQ(pane->GetRowNamed(QStringLiteral("notes.txt")) != nullptr, c.shown == home.path());
        }
    }
}

} // namespace
