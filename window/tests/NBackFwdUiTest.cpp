// The folder history: its two stacks, the buttons' states and what the pane is told.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct History {
    History() {
        history.SetButtons(&back, &forward);
        history.SetDelegate([this](int code, const NBackFwd::Entry& entry) {
            told.emplace_back(code, entry->pPath.toStdString());
        });
    }
    static std::vector<std::string> Paths(const std::vector<NBackFwd::Entry>& stack) {
        std::vector<std::string> paths;
        for (const auto& entry : stack)
            paths.push_back(entry->pPath.toStdString());
        return paths;
    }
    QPushButton back, forward;
    NBackFwd history;
    std::vector<std::pair<int, std::string>> told;
};

TEST(NBackFwd, BackForwardAndMenuJumpsMoveBetweenTheStacksAndTellThePane) {
    History h;
    for (const char* path : {"/a", "/b", "/b", "/c", "/d"}) // revisiting the current folder adds nothing
        h.history.AddPath(path);
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    EXPECT_TRUE(h.back.isEnabled());
    EXPECT_FALSE(h.forward.isEnabled());

    h.history.Action(NBackFwd::kBackTag);
    h.history.Action(-2); // back menu entry 1: "/b"; "/c" is dropped
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(History::Paths(h.history.FwdStack()), (std::vector<std::string>{"/d", "/c"}));
    h.history.Action(1); // forward menu entry 0: "/d"; the nearer "/c" is dropped
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b", "/d"}));
    EXPECT_TRUE(h.history.FwdStack().empty());
    EXPECT_TRUE(h.history.GoBack());
    h.history.Action(NBackFwd::kForwardTag);
    h.history.Action(NBackFwd::kForwardTag); // nothing ahead: nothing told
    EXPECT_EQ(h.told, (std::vector<std::pair<int, std::string>>{
                          {100, "/c"}, {0, "/b"}, {0, "/d"}, {100, "/b"}, {101, "/d"}}));

    // A new folder after going back drops the way forward.
    h.history.GoBack();
    h.history.AddPath("/e");
    EXPECT_TRUE(h.history.FwdStack().empty());
    EXPECT_FALSE(h.forward.isEnabled());

    h.history.SetEnabled(false);
    EXPECT_FALSE(h.back.isEnabled());
    h.history.SetEnabled(true);
    EXPECT_TRUE(h.back.isEnabled());

    h.history.SetFolderAsNotValid("/b");
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/e"}));
    h.history.Clear();
    EXPECT_FALSE(h.history.GoBack());
    EXPECT_FALSE(h.back.isEnabled());
}

TEST(NBackFwd, TheBackStackKeepsTwentyFiveAndUpdatesAndArchivePathsFollowTheirRules) {
    History h;
    for (int i = 0; i < 26; ++i)
        h.history.AddPath(QString("/f%1").arg(i));
    ASSERT_EQ(h.history.BackStack().size(), NBackFwd::kMaxBackEntries);
    EXPECT_EQ(h.history.BackStack().front()->pPath, "/f1");

    h.history.AddPath("inner/dir", "");
    EXPECT_EQ(h.history.BackStack().back()->pPath, "/f25");
    h.history.AddPath(QString(), "/x.zip");
    EXPECT_EQ(h.history.BackStack().back()->pPath, "/x.zip*_&_*");

    h.history.UpdatePath("/f3", QStringList{"sub"}, QPoint(0, 40));
    const auto& updated = h.history.BackStack()[1]; // "/f1" went when the archive entry came
    EXPECT_EQ(updated->pPath, "/f3");
    EXPECT_EQ(updated->pExpanded, QStringList{"sub"});
    EXPECT_EQ(updated->iSPoint, QPoint(0, 40));

    // Entries equal a path by text, each other only by identity.
    const auto one = NBackFwdObject::ObjectWithPath("/same");
    const auto copy = NBackFwdObject::ObjectWithObject(*one);
    EXPECT_TRUE(copy->IsEqual("/same"));
    EXPECT_NE(one, copy);
    EXPECT_EQ(NBackFwdObject::ObjectWithPath(QString())->pPath, "");
}

TEST(NBackFwd, AKindChangeClearsThePanesHistory) {
    History h;
    h.history.AddPath("/a");
    h.history.AddPath("/b");
    NFileBrowser pane;
    pane.SetBackFwd(&h.history);
    pane.SetType(kPaneRemote);
    EXPECT_TRUE(h.history.BackStack().empty());
    EXPECT_FALSE(h.back.isEnabled());
}

// Lists a local folder into its pane as the document does.
class ListingDelegate : public NFileBrowserDelegate {
public:
    void RefreshBrowserAndCombo(NFileBrowser* pane, const QString& folder) override {
        folders.push_back(folder.toStdString());
        pane->RemoveAllRows();
        NDocument::GetListing(&pane->iListing, folder);
        pane->iCurrentPathString = folder;
        FileInfoClass* entry = nullptr;
        for (int pos = 0; pane->iListing.GetNext(&entry, &pos);)
            pane->AddTopRow(entry);
        pane->ReSortWithoutStoringSel();
    }
    std::vector<std::string> folders;
};

// A local pane with its history, as a window sets them up: the history's jumps go to the pane.
struct HistoryPane {
    HistoryPane() {
        pane.SetType(kPaneLocal);
        pane.SetupBrowser(&view, nullptr, &delegate, true);
        pane.SetBackFwd(&history);
        history.SetDelegate(
            [this](int code, const NBackFwd::Entry& entry) { pane.BackFwdAction(code, entry); });
    }
    std::tuple<ListingDelegate&, NFileBrowser&, NBackFwd&> Parts() { return {delegate, pane, history}; }
    ListingDelegate delegate;
    NTypeHeadOutline view;
    NFileBrowser pane;
    NBackFwd history;
};

TEST(NBackFwd, ALocalPaneListsTheEntrysFolderAndRestoresItsExpansionAndScrollPoint) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("a/b"));
    QStringList names{"a/b/deep.txt"};
    for (int i = 0; i < 60; ++i) // enough rows to scroll
        names << QString("f%1.txt").arg(i, 2, 10, QChar('0'));
    for (const QString& name : names) {
        QFile file(tmp.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ListingDelegate delegate;
    NTypeHeadOutline view;
    view.resize(400, 200);
    NFileBrowser pane;
    pane.SetType(kPaneLocal);
    pane.SetupBrowser(&view, nullptr, &delegate, true);
    view.show();

    const auto entry = NBackFwdObject::ObjectWith(tmp.path(), QStringList{"a/b", "a"}, QPoint(0, 12));
    pane.BackFwdAction(NBackFwd::kBackTag, entry);
    EXPECT_EQ(delegate.folders, std::vector<std::string>{tmp.path().toStdString()});
    NFileBrowserRow* deep = pane.GetRowNamed("a/b/deep.txt");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(pane.GetRowNamed("a")->iExpanded);
    EXPECT_TRUE(pane.GetRowNamed("a/b")->iExpanded);
    EXPECT_EQ(pane.ScrollPosition(), QPoint(0, 12));

    // A folder gone since it was visited is not listed.
    pane.BackFwdAction(NBackFwd::kBackTag, NBackFwdObject::ObjectWithPath(tmp.filePath("gone")));
    EXPECT_EQ(delegate.folders.size(), 1u);
}

TEST(NBackFwd, GoingBackToAFolderGoneSinceLeavesThePaneWhereItIsAndForgetsTheFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const char* name : {"a", "b", "c/kept.txt"})
        ASSERT_TRUE(QDir(tmp.path()).mkpath(name));
    HistoryPane h;
    auto [delegate, pane, history] = h.Parts();
    for (const char* name : {"a", "b", "c"})
        history.AddPath(tmp.filePath(name));
    delegate.RefreshBrowserAndCombo(&pane, tmp.filePath("c"));
    ASSERT_TRUE(QDir(tmp.filePath("b")).removeRecursively());

    history.Action(NBackFwd::kBackTag);
    EXPECT_EQ(delegate.folders.size(), 1u); // nothing listed
    EXPECT_EQ(pane.iCurrentPathString, tmp.filePath("c"));
    EXPECT_NE(pane.GetRowNamed("kept.txt"), nullptr);
    EXPECT_EQ(History::Paths(history.BackStack()),
              (std::vector<std::string>{tmp.filePath("a").toStdString(), tmp.filePath("c").toStdString()}));
    EXPECT_TRUE(history.FwdStack().empty());

    history.Action(NBackFwd::kBackTag);
    EXPECT_EQ(delegate.folders.back(), tmp.filePath("a").toStdString());
    EXPECT_EQ(History::Paths(history.FwdStack()), std::vector<std::string>{tmp.filePath("c").toStdString()});
}

TEST(NBackFwd, AMenuJumpToAFolderGoneSinceKeepsTheEntriesItWouldHaveDropped) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const auto paths = [&](std::vector<const char*> names) {
        std::vector<std::string> out;
        for (const char* name : names)
            out.push_back(tmp.filePath(name).toStdString());
        return out;
    };
    const struct {
        const char* name;
        int backs; // presses of Back first
        int tag;   // then the menu's entry
        const char* gone;
        std::vector<const char*> back, forward;
    } cases[] = {
        {"back menu", 0, -1, "a", {"b", "c", "d"}, {}},
        {"forward menu", 3, 1, "d", {"a"}, {"c", "b"}},
    };
    for (const auto& c : cases) {
        HistoryPane h;
        auto [delegate, pane, history] = h.Parts();
        for (const char* name : {"a", "b", "c", "d"}) {
            ASSERT_TRUE(QDir(tmp.path()).mkpath(name));
            history.AddPath(tmp.filePath(name));
        }
        delegate.RefreshBrowserAndCombo(&pane, tmp.filePath("d"));
        for (int i = 0; i < c.backs; ++i)
            history.Action(NBackFwd::kBackTag);
        const QString shown = pane.iCurrentPathString;
        ASSERT_TRUE(QDir(tmp.filePath(c.gone)).removeRecursively());

        history.Action(c.tag);
        EXPECT_EQ(pane.iCurrentPathString, shown) << c.name;
        EXPECT_EQ(History::Paths(history.BackStack()), paths(c.back)) << c.name;
        EXPECT_EQ(History::Paths(history.FwdStack()), paths(c.forward)) << c.name;
    }
}

TEST(NBackFwd, AnEntryThePaneDoesNotShowLeavesTheHistoryAtTheFolderShown) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A folder whose name holds the archive marker, which this pane does not go into.
    const QString odd = tmp.filePath("a*_&_*b"), shown = tmp.filePath("c");
    for (const QString& folder : {odd, shown})
        ASSERT_TRUE(QDir().mkpath(folder));
    HistoryPane h;
    auto [delegate, pane, history] = h.Parts();
    history.AddPath(odd);
    history.AddPath(shown);
    delegate.RefreshBrowserAndCombo(&pane, shown);

    history.Action(NBackFwd::kBackTag);
    EXPECT_EQ(pane.iCurrentPathString, shown);
    EXPECT_EQ(History::Paths(history.BackStack()),
              (std::vector<std::string>{odd.toStdString(), shown.toStdString()}));
    EXPECT_TRUE(history.FwdStack().empty());
}

} // namespace
