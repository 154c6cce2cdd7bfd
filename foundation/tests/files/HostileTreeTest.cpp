// Deleting and changing modes where links and mounts try to lead the work out of the named tree: a
// folder that is a mount point, paths ending in "." or "..", and names swapped for links while a walk runs
// (the swap is made by the walk's own stop poll, so the race happens every time). Needs root: the volume
// outside the tree is a bind mount in a private mount namespace of this test process.
#include "foundation/files/CMacFSFinder.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/TreeFunctions.h"
#include "foundation/tests/files/TempTree.h"
#include "platform/files/FileRefs.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>

namespace {

// Every item below a folder (links not followed): its type and mode, and its bytes or link target.
using Snapshot = std::map<std::string, std::string>;

void Record(const std::string& path, const std::string& rel, Snapshot* out) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return;
    std::ostringstream item;
    item << std::oct << st.st_mode << ' ';
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        item << in.rdbuf();
    } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        item << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    (*out)[rel] = item.str();
    if (!S_ISDIR(st.st_mode))
        return;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const struct dirent* d = readdir(dir))
        if (std::string(d->d_name) != "." && std::string(d->d_name) != "..")
            names.emplace_back(d->d_name);
    closedir(dir);
    for (const std::string& name : names)
        Record(path + "/" + name, rel + "/" + name, out);
}

class HostileTree : public TempTree {
protected:
    // outside-src holds the volume's files with modes of their own; outside is a bind mount of it, and
    // tree is the folder the user names.
    void SetUp() override {
        TempTree::SetUp();
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "needs root and mount namespaces";
        Dir("outside-src");
        Dir("outside-src/inner");
        File("outside-src/keep", 11);
        File("outside-src/secret", 23);
        File("outside-src/inner/deep", 7);
        chmod(P("outside-src/keep").c_str(), 0640);
        chmod(P("outside-src/secret").c_str(), 0600);
        chmod(P("outside-src/inner").c_str(), 0750);
        chmod(P("outside-src/inner/deep").c_str(), 0604);
        Dir("outside");
        ASSERT_EQ(mount(P("outside-src").c_str(), P("outside").c_str(), nullptr, MS_BIND, nullptr), 0);
        mounted.push_back(P("outside"));
        Dir("tree");
        Dir("tree/sub");
        File("tree/file", 3);
        File("tree/sub/file", 4);
        Record(P("outside-src"), "", &before);
        ASSERT_EQ(before.size(), 5u);
    }
    void TearDown() override {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            umount2(it->c_str(), MNT_DETACH);
    }
    void ExpectOutsideUntouched(const std::string& what) const {
        Snapshot after;
        Record(P("outside-src"), "", &after);
        EXPECT_EQ(after, before) << what;
    }
    Snapshot before;
    std::vector<std::string> mounted;
};

TEST_F(HostileTree, AMountPointIsNeverEmptied) {
    Dir("tree/vol");
    ASSERT_EQ(mount(P("outside-src").c_str(), P("tree/vol").c_str(), nullptr, MS_BIND, nullptr), 0);
    mounted.push_back(P("tree/vol"));
    for (const std::string& rel : {"tree/vol", "tree/vol/", "outside"}) {
        XString path(P(rel).c_str());
        errno = 0;
        EXPECT_FALSE(RemoveTree(&path)) << rel;
        EXPECT_EQ(errno, EBUSY) << rel;
        ExpectOutsideUntouched("RemoveTree " + rel);
        EXPECT_FALSE(DeleteCPathRecursive(P(rel).c_str())) << rel;
        ExpectOutsideUntouched("DeleteCPathRecursive " + rel);
    }
    // The folder holding the volume is busy as long as the volume is there.
    XString holder(P("tree").c_str());
    errno = 0;
    EXPECT_FALSE(RemoveTree(&holder));
    EXPECT_EQ(errno, EBUSY);
    ExpectOutsideUntouched("RemoveTree tree");
}

// A volume mounted below the folder keeps its own modes: it belongs to itself, not to the tree, and the
// walk says that not everything got the mode.
TEST_F(HostileTree, ChmodTreeStopsAtAVolumeMountedBelowTheFolder) {
    Dir("tree/vol");
    ASSERT_EQ(mount(P("outside-src").c_str(), P("tree/vol").c_str(), nullptr, MS_BIND, nullptr), 0);
    mounted.push_back(P("tree/vol"));
    STreeCounter counter;
    SetTreeMode(&counter, 0666);
    XString path(P("tree").c_str());
    EXPECT_FALSE(ChmodTree(&counter, &path, nullptr, nullptr));
    ExpectOutsideUntouched("ChmodTree");
    for (const char* rel : {"tree/file", "tree/sub", "tree/sub/file"}) {
        struct stat st {};
        ASSERT_EQ(lstat(P(rel).c_str(), &st), 0) << rel;
        EXPECT_EQ(st.st_mode & 07777, 0666u) << rel;
    }
}

TEST_F(HostileTree, PathsEndingInDotOrDotDotAreRefused) {
    Link(P("outside"), "tree/link");
    Link(P("outside/inner"), "tree/link2");
    const std::vector<std::string> paths = {"tree/link/.", "tree/link/./", "tree/link2/..", "tree/link2/../"};
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> actions = {
        {"RemoveTree",
         [](const std::string& p) {
             XString x(p.c_str());
             return RemoveTree(&x);
         }},
        {"DeleteCPathRecursive", [](const std::string& p) { return DeleteCPathRecursive(p.c_str()); }},
        {"ChmodTree",
         [](const std::string& p) {
             STreeCounter counter;
             SetTreeMode(&counter, 0666);
             XString x(p.c_str());
             return ChmodTree(&counter, &x, nullptr, nullptr);
         }},
    };
    for (const auto& [name, action] : actions)
        for (const std::string& rel : paths) {
            EXPECT_FALSE(action(P(rel))) << name << " " << rel;
            ExpectOutsideUntouched(name + " " + rel);
        }
    EXPECT_TRUE(Exists("tree/link"));
    EXPECT_TRUE(Exists("tree/link2"));
}

// The named item itself may be a link a neighbour put in place of the folder or file the user picked: the
// mode change stays with the name and never reaches what the link leads to.
TEST_F(HostileTree, ChmodTreeNeverFollowsTheNamedItemWhenItIsALink) {
    Link(P("outside"), "tree/link");
    Link(P("outside/secret"), "tree/filelink");
    for (const std::string& rel : {"tree/link", "tree/link/", "tree/filelink"}) {
        STreeCounter counter;
        SetTreeMode(&counter, 0666);
        XString path(P(rel).c_str());
        EXPECT_FALSE(ChmodTree(&counter, &path, nullptr, nullptr)) << rel;
        ExpectOutsideUntouched("ChmodTree " + rel);
    }
    // A file named directly still has its mode changed.
    STreeCounter counter;
    SetTreeMode(&counter, 0604);
    XString file(P("tree/file").c_str());
    EXPECT_TRUE(ChmodTree(&counter, &file, nullptr, nullptr));
    struct stat st {};
    ASSERT_EQ(lstat(P("tree/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// A reference is made when the folder is picked and used once the mode is chosen; a neighbour may swap
// the folder for a link in between.
TEST_F(HostileTree, ApplyModeRecursiveRefusesAFolderSwappedForALinkAfterItWasPicked) {
    Link(P("outside"), "tree/link");
    FSRef link;
    ASSERT_EQ(FSPathMakeRef(P("tree/link").c_str(), &link, nullptr), noErr);
    FSRef sub;
    ASSERT_EQ(FSPathMakeRef(P("tree/sub").c_str(), &sub, nullptr), noErr);
    ASSERT_EQ(rename(P("tree/sub").c_str(), P("tree/sub.moved").c_str()), 0);
    Link(P("outside"), "tree/sub");
    for (const FSRef* ref : {&link, &sub}) {
        CMacFSFinder finder;
        finder.SetMode(0666);
        EXPECT_FALSE(finder.ApplyModeRecursive(ref, nullptr)) << ref->path;
        ExpectOutsideUntouched("ApplyModeRecursive " + ref->path);
    }
}

// Puts links to the outside in place of tree/file and tree/sub once, at the walk's first stop poll, after
// the walk has listed the tree's folder.
struct Swapper {
    std::string tree, outside;
    bool done = false;
    void Swap() {
        if (done)
            return;
        done = true;
        ASSERT_EQ(rename((tree + "/file").c_str(), (tree + "/file.moved").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/secret").c_str(), (tree + "/file").c_str()), 0);
        ASSERT_EQ(rename((tree + "/sub").c_str(), (tree + "/sub.moved").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub").c_str()), 0);
    }
};

TEST_F(HostileTree, ChmodTreeNeverChangesALinkSwappedInDuringTheWalk) {
    Swapper swapper{P("tree"), P("outside")};
    STreeCounter counter;
    SetTreeMode(&counter, 0666);
    XString path(P("tree").c_str());
    auto stop = [](void* context) {
        static_cast<Swapper*>(context)->Swap();
        return false;
    };
    EXPECT_FALSE(ChmodTree(&counter, &path, stop, &swapper)) << "the swapped items were not changed";
    EXPECT_TRUE(swapper.done);
    ExpectOutsideUntouched("ChmodTree");
}

bool SwapAtPoll(void* context, const FSSpec* item) {
    auto* found = static_cast<std::pair<Swapper*, std::set<std::string>>*>(context);
    if (item == nullptr)
        found->first->Swap();
    else
        found->second.insert(FSSpecPath(*item));
    return false;
}

TEST_F(HostileTree, FinderNeitherEntersNorChangesALinkSwappedInDuringTheWalk) {
    FSRef tree;
    ASSERT_EQ(FSPathMakeRef(P("tree").c_str(), &tree, nullptr), noErr);
    {
        Swapper swapper{P("tree"), P("outside")};
        std::pair<Swapper*, std::set<std::string>> found{&swapper, {}};
        CMacFSFinder finder;
        finder.Setup(SwapAtPoll, &found, true, nullptr);
        finder.SetMode(0666);
        EXPECT_FALSE(finder.ApplyModeRecursive(&tree, nullptr));
        ExpectOutsideUntouched("ApplyModeRecursive");
    }
    // Undo the swap for the finder's own run.
    for (const char* name : {"file", "sub"}) {
        ASSERT_EQ(unlink(P(std::string("tree/") + name).c_str()), 0);
        ASSERT_EQ(
            rename(P(std::string("tree/") + name + ".moved").c_str(), P(std::string("tree/") + name).c_str()),
            0);
    }
    Swapper swapper{P("tree"), P("outside")};
    std::pair<Swapper*, std::set<std::string>> found{&swapper, {}};
    CMacFSFinder finder;
    finder.Setup(SwapAtPoll, &found, true, nullptr);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "tree", &spec), noErr);
    EXPECT_TRUE(finder.FindInFolder(&spec));
    for (const std::string& path : found.second)
        EXPECT_EQ(path.rfind(P("tree") + "/", 0), 0u) << path;
    EXPECT_EQ(found.second.count(P("tree/sub/secret")), 0u);
    EXPECT_EQ(found.second.count(P("tree/sub")), 1u)
        << "the swapped name itself is still an item of the tree";
    ExpectOutsideUntouched("FindInFolder");
}

} // namespace
