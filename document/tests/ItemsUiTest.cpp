// The document's item actions on panes without a server: which deletions ask and with what, what a drop onto
// the Trash hands over, and folder-size requests that cannot start leaving nothing behind.
#include "document/tests/DocumentTestPane.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/strings/ShownText.h"
#include "testenv/support/WaitUntil.h"

#include <QLineEdit>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Turns a null XString text into an empty string, so comparisons and push_back never see a null
// pointer.
std::string Text(const XString& s) {
    return s.Text() ? s.Text() : "";
}

// Takes down the items of a delete instead of sending them.
class DeleteRecorder : public CFtpClient {
public:
    // Stops the client's run and waits for it here, while `names` still exists.
    ~DeleteRecorder() override { StopAndWaitForRun(); }
    // Walks `items` with GetNext and a position cursor, keeping each entry's name in order. A null
    // `items` records nothing. It returns true without sending anything.
    bool DeleteItems() override {
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (items && items->GetNext(&e, &pos))
            names.push_back(Text(e->name));
        return true;
    }
    std::vector<std::string> names;
};

// A remote pane whose client is the recorder, with one folder ("docs") and two files. A delete can
// therefore be seen by the names it hands over, with no server.
class ItemsRemote : public ::testing::Test {
protected:
    void SetUp() override {
        pane.SetupBrowser(&view, nullptr, &t.document, true);
        auto owned = std::make_unique<DeleteRecorder>();
        // The raw pointer is taken before the unique_ptr is moved into the pane. The pane owns the
        // client, and `client` stays valid while pane.iFtp holds it.
        client = owned.get();
        pane.iFtp = std::move(owned);
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
        for (const auto& [name, attrib] : std::vector<std::pair<const char*, uint32_t>>{
                 {"docs", kAttribFolder}, {"a.txt", 0}, {"b.txt", 0}})
            AddRow(name, attrib);
    }
    void TearDown() override { CloseSheets(Window()); }
    // Each row points at an entry that the listing holds. The size text is set to "--" so tests
    // can see whether a folder-size request changed it.
    NFileBrowserRow* AddRow(const std::string& name, uint32_t attrib) {
        auto* entry = new FileInfoClass(name.c_str(), 10, attrib, static_cast<const UTCDateTime*>(nullptr),
                                        nullptr, nullptr, nullptr);
        pane.iListing.Add(entry);
        NFileBrowserRow* row = pane.AddRow(entry);
        row->iSize = QStringLiteral("--");
        pane.ReloadData();
        return row;
    }
    void Select(const std::vector<const char*>& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const char* name : names)
            rows.push_back(pane.GetRowNamed(QString::fromUtf8(name)));
        // The old selection is cleared first, so only the named rows end up selected. An empty
        // list leaves nothing selected.
        pane.UnselectAll();
        pane.SelectRows(rows);
    }
    QWidget* Window() const { return t.controller->Window(); }

    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    QTreeView view;
    DeleteRecorder* client = nullptr;
};

TEST_F(ItemsRemote, DeleteDraggedItemsAsksWithTheRightQuestionOrNotAtAll) {
    struct Case {
        const char* what;
        std::vector<const char*> selected;
        QString sheet; // empty: no sheet
    };
    // Nothing selected means no sheet. One item's question names that item, and several items get
    // the general removal question.
    const Case cases[] = {
        {"nothing selected", {}, QString()},
        {"one item names itself",
         {"a.txt"},
         NQuestion::FormatMessageNS("MsgRemove1", strings::ShownName("a.txt"))},
        {"several items", {"docs", "b.txt"}, DocumentTestPane::Text("MsgRemove")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select(c.selected);
        t.document.DeleteItem(&pane);
        const QString shown = SheetText(Window());
        if (c.sheet.isEmpty())
            EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
        else
            EXPECT_TRUE(shown.contains(c.sheet)) << shown.toStdString();
        // Nothing is sent before the answer.
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        // After closing the sheet this way, the recorder is checked to still hold no names, so
        // this close never starts a delete. The close with 1 in the tests below does.
        CloseSheets(Window(), 2);
        EXPECT_TRUE(client->names.empty());
    }
}

TEST_F(ItemsRemote, RowsDroppedOnTheTrashAreTheOnesDeletedNotTheSelection) {
    Select({"a.txt"});
    // The dropped rows differ from the selection on purpose, so the names recorded show which set
    // was used.
    const std::vector<NFileBrowserRow*> dropped{pane.GetRowNamed("docs"), pane.GetRowNamed("b.txt")};
    t.document.DeleteDraggedItems(&dropped, &pane);
    ASSERT_TRUE(SheetText(Window()).contains(DocumentTestPane::Text("MsgRemove")));
    CloseSheets(Window(), 1);
    // The delete runs as an asynchronous command, so the test waits for the pane to go idle before
    // reading the recorded names.
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
    EXPECT_EQ(client->names, (std::vector<std::string>{"docs", "b.txt"}));
}

TEST_F(ItemsRemote, RowsDroppedOnTheTrashSurviveTheListingArrivingUnderTheSheet) {
    struct Case {
        const char* what;
        std::vector<const char*> listedAgain; // the pane's rows when the answer comes
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"same items listed again", {"docs", "a.txt", "b.txt"}, {"docs", "b.txt"}},
        {"a dropped item gone meanwhile", {"docs", "a.txt"}, {"docs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client->names.clear();
        // These row pointers are taken before the sheet opens. The rows are then freed and rebuilt
        // under the sheet, so the answer has to find the items again by what was dropped. In the
        // second case, "b.txt" is not rebuilt, and only "docs" is deleted.
        const std::vector<NFileBrowserRow*> dropped{pane.GetRowNamed("docs"), pane.GetRowNamed("b.txt")};
        ASSERT_NE(dropped[0], nullptr);
        ASSERT_NE(dropped[1], nullptr);
        t.document.DeleteDraggedItems(&dropped, &pane);
        ASSERT_TRUE(SheetText(Window()).contains(DocumentTestPane::Text("MsgRemove")));
        // A refresh or the end of another command replaces every row while the question waits.
        pane.RemoveAllRows();
        pane.iListing.DeleteAll();
        for (const char* name : c.listedAgain)
            AddRow(name, std::string(name) == "docs" ? kAttribFolder : 0);
        CloseSheets(Window(), 1);
        ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
        EXPECT_EQ(client->names, c.deleted);
        // Back to the fixture's rows for the next case; the folder listing asked for never comes here.
        pane.ClearWaitingForList();
        pane.Unlock();
        pane.RemoveAllRows();
        pane.iListing.DeleteAll();
        for (const char* name : {"docs", "a.txt", "b.txt"})
            AddRow(name, std::string(name) == "docs" ? kAttribFolder : 0);
    }
}

TEST_F(ItemsRemote, CalcDirSizeSendsTheWholePathAndRefusesASecondRequestWhileCounting) {
    // A path far longer than any fixed buffer stays whole.
    const std::string longName(1000, 'n');
    AddRow(longName, kAttribFolder);
    Select({longName.c_str(), "a.txt"});
    ASSERT_TRUE(t.document.CalcDirSize(&pane));
    EXPECT_EQ(pane.iAsyncCommand, kCmdFolderSize);
    EXPECT_EQ(Text(client->param1), longName);
    // Files are not counted; the folder shows the indicator.
    EXPECT_EQ(pane.CounterListSize(), 1);
    EXPECT_EQ(pane.GetRowNamed(QString::fromStdString(longName))->iSize,
              DocumentTestPane::Text("CalcIndicator"));
    EXPECT_EQ(pane.GetRowNamed("a.txt")->iSize, "--");
    // A second request while the first one counts is refused.
    EXPECT_FALSE(t.document.CalcDirSize(&pane));
    // Waits for the count to end, so the fixture is not torn down while a command runs.
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
}

TEST_F(ItemsRemote, ACountThatCannotStartGivesTheRowsTheirSizeBackAndBlocksNothing) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // Holds the client during the "no client" case so that `undo` can give it back. The `client`
    // pointer stays valid because the object is never freed.
    std::unique_ptr<CFtpClient> kept;
    const Case cases[] = {
        {"no client", [&] { kept = std::move(pane.iFtp); }, [&] { pane.iFtp = std::move(kept); }},
        {"the client runs a command", [&] { pane.iAsyncCommand = kCmdGetCurrentDir; },
         [&] { pane.iAsyncCommand = kCmdIdle; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select({"docs"});
        c.arrange();
        EXPECT_FALSE(t.document.CalcDirSize(&pane));
        EXPECT_EQ(pane.CounterListSize(), 0);
        // A refused count leaves no row in the counter list and gives the row its "--" size back.
        EXPECT_EQ(pane.GetRowNamed("docs")->iSize, "--");
        c.undo();
    }
    // Once the pane can count again, it does.
    Select({"docs"});
    EXPECT_TRUE(t.document.CalcDirSize(&pane));
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
}

TEST_F(ItemsRemote, DuplicateAndAliasDoNothingOnAnFtpPaneAndRenameNeedsExactlyOneRow) {
    Select({"a.txt"});
    EXPECT_FALSE(t.document.MakeDuplicate(&pane));
    t.document.MakeAlias(&pane);
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    EXPECT_TRUE(SheetText(Window()).isEmpty());

    Select({"a.txt", "b.txt"});
    t.document.RenameItem(&pane);
    // No line editor opens in the view, so renaming with two rows selected does nothing.
    EXPECT_TRUE(view.viewport()->findChildren<QLineEdit*>().isEmpty());
    Select({"a.txt"});
    // With the pane busy on another command, renaming even one row is refused.
    pane.iAsyncCommand = kCmdGetCurrentDir;
    t.document.RenameItem(&pane);
    EXPECT_TRUE(view.viewport()->findChildren<QLineEdit*>().isEmpty());
    pane.iAsyncCommand = kCmdIdle;
}

TEST(ItemsNames, OnlyASingleNameIsAccepted) {
    // Empty, ".", "..", a slash or an embedded NUL are rejected. A backslash, a leading dot,
    // spaces and "..." are accepted.
    const std::pair<QString, bool> cases[] = {
        {"", false},    {".", false},      {"..", false},
        {"a/b", false}, {"/", false},      {QString("a") + QChar(0) + "b", false},
        {"...", true},  {".hidden", true}, {"a b", true},
        {"a\\b", true},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(NDocument::IsSingleItemName(name), ok) << name.toStdString();
}

} // namespace
