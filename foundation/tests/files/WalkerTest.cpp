#include "foundation/files/CMacFSFinder.h"
#include "foundation/files/CNamePattern.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/tests/files/TempTree.h"

#include <cstring>
#include <future>
#include <sched.h>
#include <set>
#include <sys/mount.h>

namespace {

TEST(NameMasks, FinderMaskAndNamePattern) {
    struct Case {
        const char* mask;
        const char* name;
        bool finder;  // CMacFSFinder::MatchesMask: the end is free
        bool pattern; // CNamePattern::Matches: ends with the last part, case-sensitive
    } cases[] = {
        {"a*", "abc.bak", true, true},   {"a*", "xa", false, false},       {"*a", "bab", true, false},
        {"*a", "bba", true, true},       {"*.jpg", "PIC.jpg", true, true}, {"*.jpg", "PIC.JPG", true, false},
        {"a*", "A1", true, true},        {"", "anything", true, true},     {"*", "x", true, true},
        {"ab*bc", "abc", true, true}, // the pieces overlap
        {"x*y*z", "XaYbZ", true, false},
    };
    for (const Case& c : cases) {
        CFStringRef mask = CFStringCreateWithCString(nullptr, c.mask, kCFStringEncodingUTF8);
        CFStringRef name = CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8);
        CMacFSFinder finder;
        finder.SetMask(mask);
        EXPECT_EQ(finder.MatchesMask(name), c.finder) << c.mask << " " << c.name;
        CNamePattern pattern;
        pattern.SetPattern(mask);
        EXPECT_EQ(pattern.Matches(name), c.pattern) << c.mask << " " << c.name;
        if (c.mask[0] != '\0') {
            EXPECT_FALSE(finder.MatchesMask(nullptr));
            EXPECT_FALSE(pattern.Matches(nullptr));
        }
        CFRelease(mask);
        CFRelease(name);
    }
}

// A name as the file system gives it matches as its string does: the byte comparison of ASCII names
// against ASCII masks agrees with the string one, and other names and masks still fold as strings do.
TEST(NameMasks, FileSystemNamesMatchAsTheirStrings) {
    struct Case {
        const char* mask;
        const char* name; // bytes: UTF-8, or Latin-1 when not valid UTF-8
        bool matches;
    } cases[] = {
        {"*.LOG", "a.log.1", true},     {"*.log", "a.lo", false},       {"a*b", "xab", false},
        {"*b*b", "ab", false},          {"*bb*b", "abb", true},         {"", "x", true},
        {"*.log", "caf\xE9.LOG", true}, {"*\xC3\x89", "caf\xE9", true}, {"*\xC3\x89*", "CAF\xC3\xA9S", true},
        {"*\xC3\xA9", "cafe", false},
    };
    for (const Case& c : cases) {
        CFStringRef mask = CFStringCreateWithCString(nullptr, c.mask, kCFStringEncodingUTF8);
        CMacFSFinder finder;
        finder.SetMask(mask);
        EXPECT_EQ(finder.MatchesName(c.name, std::strlen(c.name)), c.matches) << c.mask << " " << c.name;
        CFStringRef name = CreateCFStringFromFileName(c.name);
        EXPECT_EQ(finder.MatchesMask(name), c.matches) << c.mask << " " << c.name;
        CFRelease(name);
        CFRelease(mask);
    }
}

class Walker : public TempTree {
protected:
    // a/x.txt (10), a/y.dat (20), a/s/z.txt (30), a/s/t/w.TXT (40); links: a/s/t/up -> a (a loop),
    // a/tofile -> x.txt, a/dangling; a/fifo.
    void Build() {
        Dir("a");
        Dir("a/s");
        Dir("a/s/t");
        File("a/x.txt", 10);
        File("a/y.dat", 20);
        File("a/s/z.txt", 30);
        File("a/s/t/w.TXT", 40);
        Link(P("a"), "a/s/t/up");
        Link("x.txt", "a/tofile");
        Link("nowhere", "a/dangling");
        ASSERT_EQ(mkfifo(P("a/fifo").c_str(), 0600), 0);
    }
    template <typename F> static auto Bounded(F f) {
        auto future = std::async(std::launch::async, f);
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the walk did not end";
            std::abort();
        }
        return future.get();
    }
};

struct Found {
    std::set<std::string> names;
    int polls = 0;
    int stopAfterPolls = -1;
};

bool Collect(void* context, const FSSpec* item) {
    Found* found = static_cast<Found*>(context);
    if (item == nullptr)
        return found->stopAfterPolls >= 0 && ++found->polls > found->stopAfterPolls;
    found->names.insert(item->name);
    return false;
}

TEST_F(Walker, FindInFolderRecursesWithoutFollowingLinks) {
    Build();
    Found found;
    CMacFSFinder finder;
    finder.Setup(Collect, &found, true, CFSTR("*.txt"));
    FSSpec a;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "a", &a), noErr);
    EXPECT_TRUE(Bounded([&] { return finder.FindInFolder(&a); }));
    EXPECT_EQ(found.names, (std::set<std::string>{"x.txt", "z.txt", "w.TXT"}));
    EXPECT_EQ(finder.files, 3u);
    EXPECT_EQ(finder.folders, 0u);

    Found all;
    finder.Setup(Collect, &all, false, CFSTR(""));
    EXPECT_TRUE(finder.FindInFolder(&a));
    EXPECT_EQ(all.names, (std::set<std::string>{"x.txt", "y.dat", "s", "tofile", "dangling", "fifo"}));
    EXPECT_EQ(finder.folders, 1u);

    Found stopped;
    stopped.stopAfterPolls = 2;
    finder.Setup(Collect, &stopped, true, CFSTR("*"));
    EXPECT_FALSE(finder.FindInFolder(&a));
    EXPECT_EQ(stopped.names.size(), 2u);

    finder.Setup(nullptr, nullptr, true, CFSTR("*"));
    EXPECT_FALSE(finder.FindInFolder(&a)) << "no callback";
}

TEST_F(Walker, CountsSumRegularFilesAndEndOnLoops) {
    Build();
    CMacFSFinder finder;
    EXPECT_EQ(Bounded([&] { return finder.CountPath(P("a").c_str()); }), 100u);
    EXPECT_EQ(finder.total, 100u);
    EXPECT_EQ(finder.folders, 2u);
    EXPECT_EQ(finder.files, 8u) << "4 files, 3 links, 1 fifo";
    finder.SetCounts(0, 0);
    FSSpec a;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "a", &a), noErr);
    EXPECT_EQ(finder.CountSpec(&a), 100u);
    EXPECT_EQ(finder.CountPath(P("missing").c_str()), 0u);

    Found stop;
    stop.stopAfterPolls = 3;
    finder.Setup(Collect, &stop, true, nullptr);
    EXPECT_EQ(finder.CountPath(P("a").c_str()), CMacFSFinder::kCountStopped);
}

TEST_F(Walker, ApplyModeRecursiveSetsEveryItemBelowButNotLinkTargets) {
    Build();
    Dir("outside");
    File("outside/o", 1);
    chmod(P("outside/o").c_str(), 0644);
    Link(P("outside/o"), "a/s/out");
    CMacFSFinder finder;
    finder.SetMode(0700);
    FSRef a;
    ASSERT_EQ(FSPathMakeRef(P("a").c_str(), &a, nullptr), noErr);
    chmod(P("a").c_str(), 0755);
    EXPECT_TRUE(Bounded([&] { return finder.ApplyModeRecursive(&a, nullptr); }));
    for (const char* rel : {"a/x.txt", "a/s", "a/s/t", "a/s/t/w.TXT", "a/fifo"}) {
        struct stat st {};
        ASSERT_EQ(lstat(P(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << rel;
    }
    struct stat st {};
    stat(P("a").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder itself stays";
    stat(P("outside/o").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Items that refuse the mode fail the walk; only those of the starting folder reach the error callback.
    // A read-only bind mount makes them refuse even for root; it lives in this test's own mount namespace.
    if (getuid() == 0) {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount(P("a/s").c_str(), P("a/s").c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, P("a/s").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        std::vector<std::string> failed;
        finder.context = &failed;
        finder.SetMode(0750);
        EXPECT_FALSE(finder.ApplyModeRecursive(&a, [](void* ctx, const FSRef* item) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(item->path);
        }));
        EXPECT_EQ(failed, std::vector<std::string>{P("a/s")});
        stat(P("a/x.txt").c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << "the others still change";
        umount(P("a/s").c_str());
    }
    FSRef gone;
    gone.path = P("a/nothing-here");
    EXPECT_FALSE(finder.ApplyModeRecursive(&gone, nullptr));
    Found stop;
    stop.stopAfterPolls = 0;
    finder.Setup(Collect, &stop, true, nullptr);
    finder.SetMode(0755);
    EXPECT_FALSE(finder.ApplyModeRecursive(&a, nullptr));
}

} // namespace
