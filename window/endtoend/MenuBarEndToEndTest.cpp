// The window's menu bar and toolbar used as a user uses them: an item is found on the real bar by the action
// it names (or the toolbar item by its identifier), its menu is opened so that it validates, and it is
// clicked. The left pane is on a pure-ftpd server, the right one on a local folder.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowser.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A menu item by the action and tag it names, or a toolbar item by its identifier.
struct Via {
    const char* action; // null: the toolbar item below
    int tag;
    const char* toolbarItem;
};
constexpr Via Menu(const char* action, int tag = 0) {
    return {action, tag, nullptr};
}
constexpr Via Toolbar(const char* identifier) {
    return {nullptr, 0, identifier};
}

const QByteArray kAlpha = Random(3000, 1);
const QByteArray kBeta = Random(70000, 2);
constexpr int kBigSize = 6 * 1024 * 1024;

class MenuBarEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        // Slow enough that a big download is still running when Stop is clicked.
        server.SetSessionBandwidth(512);
        ASSERT_TRUE(server.Start()) << server.Error();
        for (const char* folder : {"start", "start/sub"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("start/a.txt", kAlpha.toStdString()));
        ASSERT_TRUE(server.PutFile("start/b.bin", kBeta.toStdString()));
        ASSERT_TRUE(server.PutFile("start/sub/c.txt", std::string(1234, 'c')));
        ASSERT_TRUE(server.PutFile("start/big.bin", std::string(kBigSize, 'b')));
        ASSERT_TRUE(temp.isValid());
        PaneWindowTest::SetUp();
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
        ShowFolder(Right(), temp.path());
        Connect(Left(), server, "/start", "a.txt");
        document.SetLeftBrowser(Left());
        ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
        wc->SetItemIdentifiers({QStringLiteral("-*MWSMg^"), QStringLiteral("-*MFStop^"),
                                QStringLiteral("-*MFRefr^"), QStringLiteral("-*MFCopy^"),
                                QStringLiteral("-*MFNFol^"), QStringLiteral("-*MFCalc^"),
                                QStringLiteral("-*MFDele^"), QStringLiteral("-*MFQDis^")});
    }
    void TearDown() override { CloseSheets(wc->Window()); }

    QToolButton* ToolbarButton(const char* identifier) const {
        for (QAction* item : wc->Toolbar()->actions())
            if (WndController::ItemIdentifier(item) == QLatin1String(identifier))
                return qobject_cast<QToolButton*>(wc->Toolbar()->widgetForAction(item));
        return nullptr;
    }
    // Opens the item's menu, which validates it, and clicks the item; or clicks the toolbar button.
    void Click(const Via& via) {
        if (via.action == nullptr) {
            QToolButton* button = ToolbarButton(via.toolbarItem);
            ASSERT_NE(button, nullptr) << via.toolbarItem;
            ASSERT_TRUE(button->isEnabled()) << via.toolbarItem;
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        ChooseMenuBarItem(via.action, via.tag);
    }
    // Types the name into the pane's open name editor and presses Return.
    static void TypeName(NFileBrowser* pane, const QString& name) {
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(testenv::WaitUntil([&] {
            for (QLineEdit* each : pane->Browser()->viewport()->findChildren<QLineEdit*>())
                if (each->isVisible())
                    editor = each;
            return editor != nullptr;
        }));
        editor->setText(name);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    QString OnServer(const char* path) const {
        return QString::fromStdString(server.Root()) + "/start/" + path;
    }
    int LeftTabs() const { return wc->iLTab->Count(); }

    PureFtpdServer server;
    QTemporaryDir temp;
};

TEST_F(MenuBarEndToEnd, TheBarsItemsActOnThePanesAsTheirDocumentFunctionsDo) {
    struct Step {
        const char* name;
        Via via;
        std::function<void()> before;
        std::function<void()> after; // what the user does once the item was clicked
        std::function<bool()> done;
    };
    int tabs = 0;
    const Step steps[] = {
        {"copy to the other pane", Menu("UpDownCopy:"), [&] { Select(Left(), {"a.txt"}); }, nullptr,
         [&] { return Idle(Left()) && Read(temp.filePath("a.txt")) == kAlpha; }},
        {"copy to the other pane", Toolbar("-*MFCopy^"), [&] { Select(Left(), {"b.bin"}); }, nullptr,
         [&] { return Idle(Left()) && Read(temp.filePath("b.bin")) == kBeta; }},
        {"new folder", Toolbar("-*MFNFol^"), nullptr, [&] { TypeName(Left(), "made"); },
         [&] { return Idle(Left()) && QFileInfo(OnServer("made")).isDir() && Left()->GetRowNamed("made"); }},
        {"new folder", Menu("NewFolder:", 17), nullptr, [&] { TypeName(Left(), "made too"); },
         [&] { return Idle(Left()) && QFileInfo(OnServer("made too")).isDir(); }},
        {"delete", Menu("DeleteItem:"),
         [&] {
             Select(Left(), {"made", "made too"});
         },
         [&] { CloseSheets(wc->Window(), 1); },
         [&] {
             return Idle(Left()) && !QFileInfo::exists(OnServer("made")) &&
                    !QFileInfo::exists(OnServer("made too")) && Left()->GetRowNamed("made") == nullptr;
         }},
        {"calculate", Menu("CalcDirSize:"), [&] { Select(Left(), {"sub"}); }, nullptr,
         [&] { return Idle(Left()) && Left()->GetRowNamed("sub")->iSize == NBrowser::ConvertSize(1234); }},
        {"refresh", Toolbar("-*MFRefr^"), [&] { ASSERT_TRUE(server.PutFile("start/late.txt", "late")); },
         nullptr, [&] { return Idle(Left()) && Left()->GetRowNamed("late.txt") != nullptr; }},
        {"refresh", Menu("Refresh:"), [&] { ASSERT_TRUE(server.PutFile("start/later.txt", "later")); },
         nullptr, [&] { return Idle(Left()) && Left()->GetRowNamed("later.txt") != nullptr; }},
        {"stop", Toolbar("-*MFStop^"),
         [&] {
             Select(Left(), {"big.bin"});
             Click(Menu("UpDownCopy:"));
             ASSERT_TRUE(
                 testenv::WaitUntil([&] { return QFileInfo(temp.filePath("big.bin")).size() > 0; }, 10s));
             ASSERT_EQ(Left()->iAsyncCommand, kCmdDownload);
         },
         nullptr,
         [&] {
             return Idle(Left()) && Left()->Type() == kPaneRemote &&
                    QFileInfo(temp.filePath("big.bin")).size() < kBigSize;
         }},
        {"the server's pane is usable after the stop", Menu("GoToFolder:", 1), nullptr, nullptr,
         [&] { return Idle(Left()) && Left()->iRemotePath == "/" && Left()->GetRowNamed("start"); }},
        {"new tab", Menu("NewTab:"), [&] { tabs = LeftTabs(); }, nullptr,
         [&] { return LeftTabs() == tabs + 1; }},
        {"next tab", Menu("ChangeTab:", 1), [&] { tabs = wc->iLTab->SelectedIndex(); }, nullptr,
         [&] { return wc->iLTab->SelectedIndex() != tabs && Left()->Type() == kPaneRemote; }},
        {"next tab", Menu("ChangeTab:", 1), [&] { tabs = wc->iLTab->SelectedIndex(); }, nullptr,
         [&] { return wc->iLTab->SelectedIndex() != tabs && Left()->Type() == kPaneLocal; }},
        {"close tab", Menu("CloseTab:"), [&] { tabs = LeftTabs(); }, nullptr,
         [&] { return LeftTabs() == tabs - 1 && Left()->Type() == kPaneRemote; }},
        {"disconnect", Menu("DisconnectFtp:"), nullptr, nullptr,
         [&] { return Left()->Type() != kPaneRemote; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.name) + " by " +
                     (step.via.action ? step.via.action : step.via.toolbarItem));
        document.SetLeftBrowser(wc->iLTab->SelectedTab()->FBrowser());
        if (step.before)
            step.before();
        ASSERT_FALSE(HasFatalFailure());
        Click(step.via);
        ASSERT_FALSE(HasFatalFailure());
        if (step.after)
            step.after();
        ASSERT_TRUE(testenv::WaitUntil(step.done, 20s))
            << server.Log() << SheetText(wc->Window()).toStdString();
        EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();
    }
}

// The toolbar's items stay enabled while a pane is busy: what they cannot do then they leave alone, and the
// upload running keeps its bytes and the listing it asked for at its end.
TEST_F(MenuBarEndToEnd, ToolbarClicksWhileThePaneUploadsLoseNothing) {
    const QByteArray up = Random(2 * 1024 * 1024, 3);
    ASSERT_TRUE(Write(temp.filePath("up.bin"), up));
    ShowFolder(Right(), temp.path());
    document.SetLeftBrowser(Right());
    Select(Right(), {"up.bin"});
    Click(Menu("UpDownCopy:"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Left()->iAsyncCommand == kCmdUpload; }, 10s));

    document.SetLeftBrowser(Left());
    Select(Left(), {"a.txt"});
    Click(Toolbar("-*MFCopy^"));
    Click(Toolbar("-*MFNFol^"));
    Click(Toolbar("-*MFRefr^"));
    Select(Left(), {"sub"});
    Click(Toolbar("-*MFCalc^"));
    ASSERT_EQ(Left()->iAsyncCommand, kCmdUpload) << "the upload was still running";

    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Read(OnServer("up.bin")) == up; }, 30s))
        << server.Log();
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("up.bin") != nullptr; }, 10s));
    EXPECT_EQ(Left()->GetRowNamed(LoadLocalized(QStringLiteral("NewFold"))), nullptr);
    EXPECT_NE(Left()->GetRowNamed("sub")->iSize, LoadLocalized(QStringLiteral("CalcIndicator")));
    EXPECT_EQ(Left()->CounterListSize(), 0);
    EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();
}

// Close Tab on a pane whose download runs: the tab goes, its client stops, and nothing the stopped worker
// reports afterwards reaches the pane that is gone; the window goes on working with the pane left.
TEST_F(MenuBarEndToEnd, ClosingATabMidDownloadEndsItAndLeavesTheWindowWorking) {
    Click(Menu("NewTab:"));
    ASSERT_EQ(LeftTabs(), 2);
    Click(Menu("ChangeTab:", 1));
    ASSERT_EQ(Left()->Type(), kPaneRemote);
    document.SetLeftBrowser(Left());
    Select(Left(), {"big.bin"});
    Click(Menu("UpDownCopy:"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(temp.filePath("big.bin")).size() > 0; }, 10s));
    ASSERT_EQ(Left()->iAsyncCommand, kCmdDownload);
    const QPointer<NFileBrowser> closing = Left();
    Click(Menu("CloseTab:"));
    ASSERT_NE(NSApplication::attachedSheet(wc->Window()), nullptr) << "a running command is asked about";
    CloseSheets(wc->Window(), kQuestionOK);
    ASSERT_EQ(LeftTabs(), 1);
    EXPECT_TRUE(testenv::WaitUntil([&] { return closing.isNull(); }, 10s));
    // Time for a late report of the stopped worker.
    testenv::WaitUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();
    EXPECT_EQ(Read(OnServer("big.bin")).size(), kBigSize);

    document.SetLeftBrowser(Left());
    Connect(Left(), server, "/start/sub", "c.txt");
    Select(Left(), {"c.txt"});
    Click(Toolbar("-*MFCopy^"));
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return Idle(Left()) && Read(temp.filePath("c.txt")).size() == 1234; }, 15s));
}

// The key equivalents follow the pane: a command the pane cannot take does nothing from its keys, and one it
// can take works from its keys without a menu having been opened first.
TEST_F(MenuBarEndToEnd, AKeyEquivalentWorksOnlyWhileItsItemIsEnabled) {
    QMenu* menu = nullptr;
    QAction* raw = MenuItem("RawCommand:", 0, &menu);
    ASSERT_NE(raw, nullptr);
    document.SetLeftBrowser(Right());
    ASSERT_TRUE(testenv::WaitUntil([&] { return !raw->isEnabled(); }, 3s));
    QTest::keySequence(wc->Window(), raw->shortcut());
    EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();

    document.SetLeftBrowser(Left());
    ASSERT_TRUE(testenv::WaitUntil([&] { return raw->isEnabled(); }, 3s));
    QTest::keySequence(wc->Window(), raw->shortcut());
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s));
}

// A local folder entered with nothing selected changes what the Go items may do without any command or
// selection change: their keys follow at once. The root's enclosing folder is the disks view, which nothing
// encloses.
TEST_F(MenuBarEndToEnd, TheGoKeysFollowALocalFolderEnteredWithNothingSelected) {
    ASSERT_TRUE(QDir(temp.path()).mkpath("deeper"));
    document.RefreshBrowserAndCombo(Right(), QString());
    ASSERT_FALSE(Right()->iCurrentDirSpec.has_value());
    document.SetLeftBrowser(Right());
    QMenu* menu = nullptr;
    QAction* up = MenuItem("GoToFolder:", 1, &menu);
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !up->isEnabled(); }, 3s))
        << "nothing encloses the disks view";

    ShowFolder(Right(), temp.path());
    Right()->UnselectAll();
    NFileBrowserRow* deeper = Right()->GetRowNamed("deeper");
    ASSERT_NE(deeper, nullptr);
    document.DoubleClick(Right(), deeper->ItemID(), 0);
    ASSERT_EQ(Right()->iCurrentPathString, temp.filePath("deeper"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return up->isEnabled(); }, 3s));
    QTest::keySequence(wc->Window(), up->shortcut());
    EXPECT_EQ(Right()->iCurrentPathString, temp.path());
}

// Items and sheets whose words depend on the pane or the settings say what they do: Go to Folder asks for a
// path on this computer in a local pane and for one on the server in a remote pane; the outside editor's
// items name the editor, or are not shown when there is none to name.
TEST_F(MenuBarEndToEnd, ItemsAndSheetsNameTheEditorAndWhereAPathLeads) {
    const struct {
        NFileBrowser* pane;
        const char* says;
        const char* never;
    } goCases[] = {{Right(), "this computer", "server"}, {Left(), "server", "this computer"}};
    for (const auto& c : goCases) {
        SCOPED_TRACE(c.says);
        document.SetLeftBrowser(c.pane);
        ChooseMenuBarItem("GoToFolder:", 8);
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }));
        const QString shown = SheetText(wc->Window());
        EXPECT_TRUE(shown.contains(c.says)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(c.never)) << shown.toStdString();
        CloseSheets(wc->Window(), kSheetNo);
    }

    // The program's preferences, made here when the window was made without them.
    std::unique_ptr<NPrefs> made;
    if (NPrefs::Shared() == nullptr)
        made = std::make_unique<NPrefs>();
    NPrefs* prefs = NPrefs::Shared();
    ASSERT_NE(prefs, nullptr);
    // Without an editor of its own the user has the desktop's, when the desktop names one.
    const QString anyName = QStringLiteral("*");
    const struct {
        QString editor;
        QString name; // empty: the items are not shown; "*": any name the desktop gives its editor
    } editorCases[] = {{QStringLiteral("/usr/bin/gedit"), QStringLiteral("gedit")},
                       {QString(), NPrefs::DesktopTextEditor().isEmpty() ? QString() : anyName}};
    for (const auto& c : editorCases) {
        SCOPED_TRACE(c.editor.toStdString());
        prefs->SetEditor(c.editor);
        for (NFileBrowser* pane : {Left(), Right()}) {
            document.SetLeftBrowser(pane);
            for (const auto& [tag, key] : {std::pair{4, "EditWith"}, std::pair{5, "NewWith"}}) {
                QMenu* menu = nullptr;
                QAction* item = MenuItem("BBEdit:", tag, &menu);
                ASSERT_NE(item, nullptr);
                menu->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
                ASSERT_TRUE(testenv::WaitUntil([&] { return menu->isVisible(); }));
                EXPECT_FALSE(item->text().contains('%')) << item->text().toStdString();
                EXPECT_EQ(item->isVisible(), !c.name.isEmpty()) << item->text().toStdString();
                if (c.name == anyName)
                    EXPECT_NE(item->text().trimmed(), LoadLocalized(key).remove("%@").trimmed());
                else if (!c.name.isEmpty())
                    EXPECT_EQ(item->text(), LoadLocalized(key).replace("%@", c.name));
                menu->hide();
            }
        }
    }
    prefs->SetEditor(QString());
}

// The keys of the window's items that are editing keys of a text field belong to the field while it has the
// focus: a name being typed in place is edited, the pane's items stay untouched.
TEST_F(MenuBarEndToEnd, EditingKeysInTheNameEditorEditTheNameAndTouchNoItem) {
    struct Case {
        QKeySequence keys; // Delete and Select All of the Edit menu
        const char* text;  // the editor's text and selection after the keys, its cursor at the start first
        const char* selected;
    };
    const Case cases[] = {
        {QKeySequence(Qt::Key_Delete), ".txt", ""},
        {QKeySequence(Qt::CTRL | Qt::Key_A), "a.txt", "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.toString().toStdString());
        document.SetLeftBrowser(Left());
        Select(Left(), {"a.txt"});
        Click(Menu("RenameItem:"));
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(testenv::WaitUntil([&] {
            for (QLineEdit* each : Left()->Browser()->viewport()->findChildren<QLineEdit*>())
                if (each->isVisible())
                    editor = each;
            return editor != nullptr;
        }));
        editor->setFocus();
        editor->deselect();
        editor->setCursorPosition(0);
        QTest::keySequence(editor, c.keys);
        EXPECT_TRUE(SheetText(wc->Window()).isEmpty()) << SheetText(wc->Window()).toStdString();
        CloseSheets(wc->Window(), 2);
        EXPECT_EQ(editor->text(), c.text);
        EXPECT_EQ(editor->selectedText(), c.selected);
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 10s));
        EXPECT_TRUE(QFileInfo::exists(OnServer("a.txt")));
    }
}

} // namespace
