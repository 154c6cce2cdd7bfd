#include "foundation/files/TreeFunctions.h"
#include "foundation/files/CDir.h"
#include "foundation/tests/files/TempTree.h"

#include <future>
#include <sched.h>
#include <set>
#include <sys/mount.h>

namespace {

class TreeFunctions : public TempTree {
protected:
    // a/1 (10), a/b/2 (20), a/b/c/3 (30), a/.h (5); links: to a file, to a folder, dangling, to an ancestor,
    // to the outside; a FIFO. Regular bytes: 65; folders: b, c.
    void BuildMixedTree() {
        Dir("a");
        Dir("a/b");
        Dir("a/b/c");
        File("a/1", 10);
        File("a/b/2", 20);
        File("a/b/c/3", 30);
        File("a/.h", 5);
        Dir("outside");
        File("outside/big", 1000);
        Link("1", "a/tofile");
        Link("b", "a/b-link");
        Link("/nonexistent/at/all", "a/dangling");
        Link("..", "a/b/c/up");
        Link(P("outside"), "a/b/out");
        ASSERT_EQ(mkfifo(P("a/fifo").c_str(), 0600), 0);
    }
};

// Runs a walk on another thread so a walk that never ends fails the test instead of hanging it.
template <typename F> auto WithinSeconds(int seconds, F f) {
    auto future = std::async(std::launch::async, f);
    if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the walk did not end";
        std::abort();
    }
    return future.get();
}

TEST_F(TreeFunctions, SizesAreTheSumOfRegularFilesWithLinksPresent) {
    BuildMixedTree();
    STreeCounter counter;
    XString path(P("a").c_str());
    EXPECT_EQ(WithinSeconds(10, [&] { return SumTreeSize(&counter, &path, nullptr, nullptr); }), 65u);
    EXPECT_EQ(counter.files, 4u);
    EXPECT_EQ(counter.folders, 2u);
    EXPECT_STREQ(path.Text(), (P("a") + "/").c_str()) << "the path gets its trailing slash";

    EXPECT_EQ(WithinSeconds(10, [&] { return GetFolderSizeFts(P("a").c_str(), false); }), 65u);
    EXPECT_EQ(WithinSeconds(10, [&] { return GetFolderSizeFts(P("a").c_str(), true); }), 65u);

    ResetTreeCounters(&counter);
    EXPECT_EQ(counter.files + counter.folders, 0u);
    XString missing(P("missing").c_str());
    EXPECT_EQ(SumTreeSize(&counter, &missing, nullptr, nullptr), kTreeSizeUnreadable);
}

TEST_F(TreeFunctions, UnreadableSubFolderAddsNothingAndStopGivesZero) {
    BuildMixedTree();
    int polls = 0;
    auto stopAtThird = [](void* ctx) { return ++*static_cast<int*>(ctx) >= 3; };
    STreeCounter counter;
    XString path(P("a").c_str());
    EXPECT_EQ(SumTreeSize(&counter, &path, stopAtThird, &polls), 0u);
    EXPECT_EQ(polls, 3);

    if (getuid() != 0) { // root reads every folder
        chmod(P("a/b").c_str(), 0);
        XString again(P("a").c_str());
        EXPECT_EQ(SumTreeSize(&counter, &again, nullptr, nullptr), 15u);
        chmod(P("a/b").c_str(), 0755);
    }
}

TEST_F(TreeFunctions, RemoveTreeLeavesWhatLinksPointToWhole) {
    BuildMixedTree();
    XString path((P("a") + "/").c_str());
    EXPECT_TRUE(WithinSeconds(10, [&] { return RemoveTree(&path); }));
    EXPECT_FALSE(Exists("a"));
    EXPECT_TRUE(Exists("outside/big"));
    struct stat st {};
    ASSERT_EQ(stat(P("outside/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000);

    // A link given as the tree itself is refused, and its target stays.
    Link(P("outside"), "link-to-outside");
    XString link(P("link-to-outside").c_str());
    EXPECT_FALSE(RemoveTree(&link));
    EXPECT_TRUE(Exists("outside/big"));
    EXPECT_TRUE(Exists("link-to-outside"));

    XString missing(P("missing").c_str());
    EXPECT_FALSE(RemoveTree(&missing));
}

TEST_F(TreeFunctions, ChmodTreeChangesFilesAndFoldersButNotLinkTargets) {
    BuildMixedTree();
    chmod(P("outside/big").c_str(), 0644);
    STreeCounter counter;
    SetTreeMode(&counter, 0700);
    XString path(P("a").c_str());
    EXPECT_TRUE(WithinSeconds(10, [&] { return ChmodTree(&counter, &path, nullptr, nullptr); }));
    for (const char* rel : {"a", "a/1", "a/b", "a/b/c", "a/b/c/3"}) {
        struct stat st {};
        ASSERT_EQ(stat(P(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
    }
    struct stat st {};
    ASSERT_EQ(stat(P("outside/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(P("outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    int polls = 0;
    auto stopNow = [](void* ctx) { return ++*static_cast<int*>(ctx) > 0; };
    EXPECT_FALSE(ChmodTree(&counter, &path, stopNow, &polls));

    // A plain file is changed on its own; a missing one is a failure, not a success.
    XString file(P("a/1").c_str());
    SetTreeMode(&counter, 0600);
    EXPECT_TRUE(ChmodTree(&counter, &file, nullptr, nullptr));
    XString missing(P("missing").c_str());
    EXPECT_FALSE(ChmodTree(&counter, &missing, nullptr, nullptr));
}

// A bind mount of a folder's own ancestor inside it makes a real loop that no link test can see; a bind
// mount of an outside folder inside a tree must not be emptied by removing the tree. Needs root; the mounts
// live in a private mount namespace of this test process and vanish with it.
TEST_F(TreeFunctions, BindMountLoopEndsAndRemovalStopsAtTheMount) {
    if (getuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    BuildMixedTree();
    Dir("a/b/c/loop");
    ASSERT_EQ(mount(P("a").c_str(), P("a/b/c/loop").c_str(), nullptr, MS_BIND, nullptr), 0);
    STreeCounter counter;
    XString path(P("a").c_str());
    EXPECT_EQ(WithinSeconds(10, [&] { return SumTreeSize(&counter, &path, nullptr, nullptr); }), 65u);
    ASSERT_EQ(umount(P("a/b/c/loop").c_str()), 0);

    Dir("a/b/c/mnt");
    ASSERT_EQ(mount(P("outside").c_str(), P("a/b/c/mnt").c_str(), nullptr, MS_BIND, nullptr), 0);
    XString tree(P("a").c_str());
    EXPECT_FALSE(RemoveTree(&tree));
    EXPECT_TRUE(Exists("outside/big"));
    umount(P("a/b/c/mnt").c_str());
}

TEST_F(TreeFunctions, CDirListsEntriesAndTellsFolders) {
    BuildMixedTree();
    CDir dir;
    EXPECT_FALSE(dir.Next(nullptr, nullptr));
    ASSERT_TRUE(dir.Open(XString((P("a") + "/").c_str())));
    EXPECT_STREQ(dir.path.Text(), P("a").c_str());
    std::set<std::string> folders, others;
    XString name;
    bool isFolder = false;
    while (dir.Next(&name, &isFolder))
        (isFolder ? folders : others).insert(name.Text());
    EXPECT_EQ(folders, (std::set<std::string>{"b"}));
    EXPECT_EQ(others, (std::set<std::string>{"1", ".h", "tofile", "b-link", "dangling", "fifo"}));
    dir.Close();
    EXPECT_STREQ(dir.path.Text(), "");
    EXPECT_FALSE(dir.Open(XString(P("missing").c_str())));
}

TEST(CDirMask, Matches) {
    struct Case {
        const char* mask;
        bool anyEnd;
        const char* name;
        bool expected;
    } cases[] = {
        {"*.TXT", false, "a.txt", true},      {"*.TXT", false, "A.TXT", true},
        {"*.TXT", false, "a.txt.bak", false}, {"*.txt", true, "a.txt.bak", true},
        {"AB*BC", false, "ABC", true}, // the pieces overlap
        {"a*", false, "xa", false},           {"a*", false, "A", true},
        {"", false, "anything", true},        {"***", false, "x", true},
        {"read*me", false, "README", true},   {"read*me", false, "READ", false},
    };
    for (const Case& c : cases) {
        CDir dir;
        dir.SetMask(c.mask, c.anyEnd);
        EXPECT_EQ(dir.MatchMask(c.name), c.expected) << c.mask << " " << c.name;
    }
}

TEST(CDirMask, KeepsTheFirstFifteenPieces) {
    std::string mask;
    for (int i = 1; i <= 20; ++i)
        mask += "p" + std::to_string(i) + "*";
    CDir dir;
    dir.SetMask(mask.c_str(), false);
    std::string first15;
    for (int i = 1; i <= 15; ++i)
        first15 += "P" + std::to_string(i) + "_";
    EXPECT_TRUE(dir.MatchMask(first15.c_str())); // pieces 16-20 are not required
    EXPECT_FALSE(dir.MatchMask("P1_P2"));
    char text[] = "aBc1";
    UppercaseCString(text);
    EXPECT_STREQ(text, "ABC1");
}

} // namespace
