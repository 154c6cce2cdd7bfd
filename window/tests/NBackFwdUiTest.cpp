// The folder history: its two stacks, the buttons' states and what the pane is told.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"

#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"
#include "window/WindowImages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Fixture that wires a history to two plain buttons and records every code and path it tells its
// delegate, in call order, so checks can cover the stacks, the button states and the notifications
// together.
struct History {
    History() {
        history.SetButtons(&back, &forward);
        // The lambda captures this, so notifications land in this fixture's own told vector for as
        // long as the fixture lives.
        history.SetDelegate([this](int code, const NBackFwd::Entry& entry) {
            told.emplace_back(code, entry->pPath.toStdString());
        });
    }
    // Flattens a stack to its paths, bottom first: on the back stack the last element is the
    // current folder, and on the forward stack the last one is the nearest ahead.
    static std::vector<std::string> Paths(const std::vector<NBackFwd::Entry>& stack) {
        std::vector<std::string> paths;
        for (const auto& entry : stack)
            paths.push_back(entry->pPath.toStdString());
        return paths;
    }
    QPushButton back, forward;
    NBackFwd history;
    // Codes seen here are 100 for Back, 101 for Forward and 0 for a menu jump.
    std::vector<std::pair<int, std::string>> told;
};

TEST(NBackFwd, BackForwardAndMenuJumpsMoveBetweenTheStacksAndTellThePane) {
    History h;
    for (const char* path : {"/a", "/b", "/b", "/c", "/d"}) // revisiting the current folder adds nothing
        h.history.AddPath(path);
    // The current folder /d sits on top of the back stack, so Back is enabled because something
    // lies beneath it.
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
    EXPECT_TRUE(h.back.isEnabled());
    EXPECT_FALSE(h.forward.isEnabled());

    // Moves /d onto the forward stack and tells code 100 with /c.
    h.history.Action(NBackFwd::kBackTag);
    h.history.Action(-2); // back menu entry 1: "/b"; "/c" is dropped
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b"}));
    // The former current /c is pushed above /d, so it is now the nearest entry ahead.
    EXPECT_EQ(History::Paths(h.history.FwdStack()), (std::vector<std::string>{"/d", "/c"}));
    h.history.Action(1); // forward menu entry 0: "/d"; the nearer "/c" is dropped
    // A forward jump leaves /b below as the former current and pushes the target /d on top.
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b", "/d"}));
    EXPECT_TRUE(h.history.FwdStack().empty());
    // GoBack returns true when it moved, and it tells code 100 just as the Back button does.
    EXPECT_TRUE(h.history.GoBack());
    h.history.Action(NBackFwd::kForwardTag);
    h.history.Action(NBackFwd::kForwardTag); // nothing ahead: nothing told
    // Menu jumps report code 0 in both directions, and the Forward press that found nothing ahead
    // added no entry.
    EXPECT_EQ(h.told, (std::vector<std::pair<int, std::string>>{
                          {100, "/c"}, {0, "/b"}, {0, "/d"}, {100, "/b"}, {101, "/d"}}));

    // A new folder after going back drops the way forward.
    h.history.GoBack();
    // Before this call the back stack is /a, /b and the forward stack holds /d; /e goes on top and
    // the forward stack is emptied.
    h.history.AddPath("/e");
    EXPECT_TRUE(h.history.FwdStack().empty());
    EXPECT_FALSE(h.forward.isEnabled());

    h.history.SetEnabled(false);
    EXPECT_FALSE(h.back.isEnabled());
    h.history.SetEnabled(true);
    EXPECT_TRUE(h.back.isEnabled());

    // Removes every entry with that path; Back stays enabled because two entries remain.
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
    // Twenty-six additions overflow the limit by one, so the oldest entry, /f0, is dropped from
    // the bottom.
    ASSERT_EQ(h.history.BackStack().size(), NBackFwd::kMaxBackEntries);
    EXPECT_EQ(h.history.BackStack().front()->pPath, "/f1");

    // A relative path with an empty archive is ignored, so the top stays /f25.
    h.history.AddPath("inner/dir", "");
    EXPECT_EQ(h.history.BackStack().back()->pPath, "/f25");
    // An empty path with an archive adds the archive path followed by the marker *_&_*, and /f1 is
    // dropped to keep the limit.
    h.history.AddPath(QString(), "/x.zip");
    EXPECT_EQ(h.history.BackStack().back()->pPath, "/x.zip*_&_*");

    // Finds the entry by its path and replaces its expanded-folder list and its scroll point.
    h.history.UpdatePath("/f3", QStringList{"sub"}, QPoint(0, 40));
    const auto& updated = h.history.BackStack()[1]; // "/f1" went when the archive entry came
    EXPECT_EQ(updated->pPath, "/f3");
    EXPECT_EQ(updated->pExpanded, QStringList{"sub"});
    EXPECT_EQ(updated->iSPoint, QPoint(0, 40));

    // Entries equal a path by text, each other only by identity.
    const auto one = NBackFwdObject::ObjectWithPath("/same");
    // The copy is a separate object with the same path, so pointer comparison fails while IsEqual
    // on the text succeeds.
    const auto copy = NBackFwdObject::ObjectWithObject(*one);
    EXPECT_TRUE(copy->IsEqual("/same"));
    EXPECT_NE(one, copy);
    EXPECT_EQ(NBackFwdObject::ObjectWithPath(QString())->pPath, "");
}

// Two entries exist before the switch; changing the attached pane to remote empties the back stack
// and disables Back.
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
    // Records each folder it is asked for, then rebuilds the pane from a fresh listing of that
    // folder and makes it the pane's current path.
    void RefreshBrowserAndCombo(NFileBrowser* pane, const QString& folder) override {
        folders.push_back(folder.toStdString());
        // Rows are cleared first, so a refresh replaces the old listing instead of appending to
        // it.
        pane->RemoveAllRows();
        NDocument::GetListing(&pane->iListing, folder);
        pane->iCurrentPathString = folder;
        FileInfoClass* entry = nullptr;
        // GetNext advances pos and returns false after the last entry; each entry becomes a
        // top-level row.
        for (int pos = 0; pane->iListing.GetNext(&entry, &pos);)
            pane->AddTopRow(entry);
        // Sorts once after all rows are in, without keeping the previous selection.
        pane->ReSortWithoutStoringSel();
    }
    std::vector<std::string> folders;
};

// A local pane with its history, as a window sets them up: the history's jumps go to the pane.
struct HistoryPane {
    // The pane's type and browser are set before the history is attached, and the history's
    // delegate forwards each code and entry to BackFwdAction, so Back, Forward and menu jumps
    // drive the pane.
    HistoryPane() {
        pane.SetType(kPaneLocal);
        pane.SetupBrowser(&view, nullptr, &delegate, true);
        pane.SetBackFwd(&history);
        history.SetDelegate(
            [this](int code, const NBackFwd::Entry& entry) { pane.BackFwdAction(code, entry); });
    }
    // Returns a tuple of references, so a structured binding over it names this fixture's own
    // members rather than copies.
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
    // A 200-pixel-high view with 61 rows is short enough to scroll, so the restored scroll point
    // can be observed.
    view.resize(400, 200);
    NFileBrowser pane;
    pane.SetType(kPaneLocal);
    pane.SetupBrowser(&view, nullptr, &delegate, true);
    view.show();

    // The expanded list names a/b before its parent a, and both must end up open.
    const auto entry = NBackFwdObject::ObjectWith(tmp.path(), QStringList{"a/b", "a"}, QPoint(0, 12));
    // The pane is driven directly here, with no history attached to it.
    pane.BackFwdAction(NBackFwd::kBackTag, entry);
    EXPECT_EQ(delegate.folders, std::vector<std::string>{tmp.path().toStdString()});
    NFileBrowserRow* deep = pane.GetRowNamed("a/b/deep.txt");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(pane.GetRowNamed("a")->iExpanded);
    EXPECT_TRUE(pane.GetRowNamed("a/b")->iExpanded);
    EXPECT_EQ(pane.ScrollPosition(), QPoint(0, 12));

    // A folder gone since it was visited is not listed.
    pane.BackFwdAction(NBackFwd::kBackTag, NBackFwdObject::ObjectWithPath(tmp.filePath("gone")));
    // Only the first listing was recorded, so the missing folder never reached the delegate.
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
    // Makes c the pane's current folder without going through the history.
    delegate.RefreshBrowserAndCombo(&pane, tmp.filePath("c"));
    ASSERT_TRUE(QDir(tmp.filePath("b")).removeRecursively());

    // Back targets b, which is gone: nothing is listed, the pane keeps c, b is removed from the
    // back stack and nothing goes ahead.
    history.Action(NBackFwd::kBackTag);
    EXPECT_EQ(delegate.folders.size(), 1u); // nothing listed
    EXPECT_EQ(pane.iCurrentPathString, tmp.filePath("c"));
    EXPECT_NE(pane.GetRowNamed("kept.txt"), nullptr);
    EXPECT_EQ(History::Paths(history.BackStack()),
              (std::vector<std::string>{tmp.filePath("a").toStdString(), tmp.filePath("c").toStdString()}));
    EXPECT_TRUE(history.FwdStack().empty());

    // The next Back reaches a, lists it and leaves c ahead.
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
            // The folders are created inside the loop because the previous case removed one of
            // them.
            ASSERT_TRUE(QDir(tmp.path()).mkpath(name));
            history.AddPath(tmp.filePath(name));
        }
        delegate.RefreshBrowserAndCombo(&pane, tmp.filePath("d"));
        for (int i = 0; i < c.backs; ++i)
            history.Action(NBackFwd::kBackTag);
        const QString shown = pane.iCurrentPathString;
        // The target is removed only after the stacks are built, so it fails at the moment of the
        // jump.
        ASSERT_TRUE(QDir(tmp.filePath(c.gone)).removeRecursively());

        // Back menu: tag -1 targets /a at the bottom, so b, c and d stay. Forward menu: after
        // three Backs the stacks are [a] and [d, c, b]; tag 1 targets d at the bottom of the
        // forward stack, so c and b stay ahead.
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

    // Going back to the marked folder leaves the pane on c and both stacks untouched; unlike a
    // missing folder, this entry is not removed.
    history.Action(NBackFwd::kBackTag);
    EXPECT_EQ(pane.iCurrentPathString, shown);
    EXPECT_EQ(History::Paths(history.BackStack()),
              (std::vector<std::string>{odd.toStdString(), shown.toStdString()}));
    EXPECT_TRUE(history.FwdStack().empty());
}

// The history with tagged buttons, as a browser view makes them.
struct TaggedHistory : History {
    // The buttons carry the same tags as the Back and Forward actions.
    TaggedHistory() {
        SetObjectTag(&back, NBackFwd::kBackTag);
        SetObjectTag(&forward, NBackFwd::kForwardTag);
    }
    std::unique_ptr<QMenu> Menu(bool backward) {
        // The returned menu is owned here through unique_ptr; a null pointer means that side has
        // no entries to list.
        return std::unique_ptr<QMenu>(history.GetButtonMenuFor(backward ? &back : &forward));
    }
    static std::vector<std::string> Titles(const QMenu& menu) {
        std::vector<std::string> titles;
        for (const QAction* item : menu.actions())
            titles.push_back(item->text().toStdString());
        return titles;
    }
    // Reads the tag stored on each menu action.
    static std::vector<int> Tags(const QMenu& menu) {
        std::vector<int> tags;
        for (const QAction* item : menu.actions())
            tags.push_back(ObjectTag(item));
        return tags;
    }
};

// Renders at 16 x 16 and converts to a single pixel format, so icons from different sources can be
// compared pixel by pixel.
QImage IconImage(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(BackFwdMenu, ListsTheNearestEntryFirstAndItsItemsJumpThereOnce) {
    TaggedHistory h;
    for (const char* path : {"/a", "/b", "/c", "/d", "/e"})
        h.history.AddPath(path);
    const auto back = h.Menu(true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->title(), "BackFwdMenu");
    EXPECT_EQ(TaggedHistory::Titles(*back), (std::vector<std::string>{"/d", "/c", "/b", "/a"}));
    // With a back stack of /a to /e, the current /e is left out and the rest are listed nearest
    // first; tag -k names back-stack index k-1, so -4 is /d and -1 is /a.
    EXPECT_EQ(TaggedHistory::Tags(*back), (std::vector<int>{-4, -3, -2, -1}));
    // A remote pane shows the generic folder icon at 16 x 16.
    const QImage folder = IconImage(QFileIconProvider().icon(QAbstractFileIconProvider::Folder));
    EXPECT_EQ(IconImage(back->actions()[0]->icon()), folder);

    // Jumping back three leaves only the former current entry ahead.
    QAction* toB = back->actions()[2];
    // Tag -2 jumps to /b: /c and /d are dropped and only /e goes ahead.
    toB->trigger();
    EXPECT_EQ(h.told.back(), (std::pair<int, std::string>{0, "/b"}));
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(History::Paths(h.history.FwdStack()), std::vector<std::string>{"/e"});
    // The item's tag is reset to 0 after use, which is why a second trigger does nothing.
    EXPECT_EQ(ObjectTag(toB), 0);
    toB->trigger(); // a spent item does nothing more
    // Only one notification is recorded, because the AddPath calls told nothing.
    EXPECT_EQ(h.told.size(), 1u);

    // Back leaves [/a] behind and [/e, /b] ahead; forward tags count from the bottom of the
    // forward stack, so 2 is the nearer /b and 1 is /e.
    h.history.Action(NBackFwd::kBackTag);
    const auto forward = h.Menu(false);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(TaggedHistory::Titles(*forward), (std::vector<std::string>{"/b", "/e"}));
    EXPECT_EQ(TaggedHistory::Tags(*forward), (std::vector<int>{2, 1}));
    forward->actions()[1]->trigger(); // "/e": the nearer "/b" is dropped
    EXPECT_EQ(History::Paths(h.history.BackStack()), (std::vector<std::string>{"/a", "/e"}));
    EXPECT_TRUE(h.history.FwdStack().empty());
    // Nothing lies ahead, so there is no forward menu.
    EXPECT_EQ(h.Menu(false), nullptr);

    // A folder named with "&" is shown as it is, not with its next letter as the item's key.
    TaggedHistory named;
    named.history.AddPath("/r&d");
    named.history.AddPath("/x");
    // The ampersand is doubled in the title, so Qt shows one literal "&".
    EXPECT_EQ(TaggedHistory::Titles(*named.Menu(true)), std::vector<std::string>{"/r&&d"});
}

TEST(BackFwdMenu, TheHistorysEdgeCases) {
    {
        SCOPED_TRACE("thirty folders");
        TaggedHistory h;
        for (int i = 0; i < 30; ++i)
            h.history.AddPath(QString("/f%1").arg(i));
        EXPECT_EQ(h.history.BackStack().size(), 25u);
        // Thirty additions drop /f0 to /f4.
        EXPECT_EQ(h.history.BackStack().front()->pPath, "/f5");
        EXPECT_TRUE(h.back.isEnabled());
        // The current folder is not listed, so 25 entries give 24 items.
        EXPECT_EQ(h.Menu(true)->actions().size(), 24);
    }
    {
        SCOPED_TRACE("one entry");
        TaggedHistory h;
        h.history.AddPath("/only");
        EXPECT_FALSE(h.back.isEnabled());
        EXPECT_FALSE(h.history.GoBack());
        EXPECT_EQ(h.Menu(true), nullptr);
        EXPECT_EQ(h.Menu(false), nullptr);
        EXPECT_TRUE(h.told.empty());
    }
    {
        SCOPED_TRACE("revisiting the current folder");
        TaggedHistory h;
        for (const char* path : {"/a", "/b"})
            h.history.AddPath(path);
        h.history.GoBack();
        // /a equals the current folder, so nothing is added and /b stays ahead.
        h.history.AddPath("/a");
        EXPECT_TRUE(h.forward.isEnabled());
        EXPECT_EQ(History::Paths(h.history.FwdStack()), std::vector<std::string>{"/b"});
    }
    {
        SCOPED_TRACE("a folder gone from both stacks");
        TaggedHistory h;
        // The back stack becomes x, y, x, z, x; two GoBacks leave [x, y, x] behind and [x, z]
        // ahead, and removing /x from both stacks leaves one entry on each side.
        for (const char* path : {"/x", "/y", "/x", "/z", "/x"})
            h.history.AddPath(path);
        h.history.GoBack();
        h.history.GoBack();
        h.history.SetFolderAsNotValid("/x");
        EXPECT_EQ(History::Paths(h.history.BackStack()), std::vector<std::string>{"/y"});
        EXPECT_EQ(History::Paths(h.history.FwdStack()), std::vector<std::string>{"/z"});
        // A single remaining back entry is the current folder itself, so Back is disabled.
        EXPECT_FALSE(h.back.isEnabled());
        EXPECT_TRUE(h.forward.isEnabled());
    }
}

TEST(BackFwdMenu, ArchiveDisksAndLocalEntriesShowTheirOwnTitlesIconsAndColours) {
    // The window images are registered before the menu is built, because the disks entry is
    // expected to show the named image "comp".
    RegisterWindowImages();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString zip = tmp.filePath("a.zip"), folder = tmp.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(zip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The archive is left empty; the test relies only on the file existing.
    file.close();
    TaggedHistory h;
    // The pane type comes from a callback; a local pane makes the menu use real file-system icons.
    h.history.SetPaneType([] { return kPaneLocal; });
    // An empty path with no archive adds the disks-view entry, shown with the localized
    // MsgDisksView title.
    h.history.AddPath(QString());
    h.history.AddPath(QString(), zip);
    // A path inside the archive is titled as the archive path plus /sub, without the trailing
    // slash.
    h.history.AddPath("sub/", zip);
    h.history.AddPath(folder);
    // This becomes the current folder, so it is left out of the menu.
    h.history.AddPath(tmp.path());
    const auto menu = h.Menu(true);
    ASSERT_NE(menu, nullptr);
    const QString disks = LoadLocalized("MsgDisksView");
    EXPECT_EQ(TaggedHistory::Titles(*menu),
              (std::vector<std::string>{folder.toStdString(), (zip + "/sub").toStdString(), zip.toStdString(),
                                        disks.toStdString()}));
    QFileIconProvider icons;
    const struct {
        int item;
        QIcon icon;
        bool packed;
    } cases[] = {
        {0, icons.icon(QFileInfo(folder)), false},
        {1, icons.icon(QAbstractFileIconProvider::Folder), true},
        {2, icons.icon(QFileInfo(zip)), true},
        {3, NamedImages::ImageNamed("comp"), false},
    };
    const QColor blue = QColor::fromRgbF(0, 0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const QAction* item = menu->actions()[c.item];
        EXPECT_EQ(IconImage(item->icon()), IconImage(c.icon));
        // Entries inside an archive, including its root, carry a blue titleColor property; the
        // others carry none, which reads back as an invalid QColor.
        EXPECT_EQ(item->property("titleColor").value<QColor>(), c.packed ? blue : QColor());
        // Every item uses the application's QMenu font size.
        EXPECT_EQ(item->font().pointSizeF(), QApplication::font("QMenu").pointSizeF());
    }
    // The archive's root is told apart from the folders inside it.
    EXPECT_NE(IconImage(menu->actions()[2]->icon()), IconImage(menu->actions()[1]->icon()));
}

} // namespace
