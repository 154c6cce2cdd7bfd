/*
 * Tests for a file API of references, specs, forks and catalog info layered on POSIX paths,
 * checked against what stat, lstat and the kernel report. The FileStandIn fixture makes a fresh
 * folder for each test under the test home, and its Write and Ref helpers build files and
 * references relative to that folder. Several tests build symbolic links, including dangling and
 * looping ones, to check that items are looked at without following links unless resolving is
 * asked for. Two tests race a second thread that swaps names with renameat2 to check that
 * permission changes never reach a link's target.
 */
#include "platform/files/FSIterator.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"
#include "testenv/support/TestHome.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class FileStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // Naming the folder after the current test keeps tests apart in the shared home, and the
        // mkdir assertion fails with EEXIST if a folder of that name already exists.
        root = testenv::TemporaryHome() + "/fs-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    }
    std::string Write(const std::string& rel, const std::string& data) {
        const std::string path = root + "/" + rel;
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the path is returned, and binary mode keeps sizes exact, such as 5 for "hello".
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }
    FSRef Ref(const std::string& rel) {
        FSRef ref;
        // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that
        // returns a value, so on failure the test goes on with a default reference and the
        // relative name in the message.
        EXPECT_EQ(FSPathMakeRef((root + "/" + rel).c_str(), &ref, nullptr), noErr) << rel;
        return ref;
    }
    std::string root;
};

// Each errno maps to one OSErr and 0 maps to noErr, while EHOSTDOWN, which has no closer code in
// the table, is expected to give ioErr.
TEST(FileErrors, ErrnoTable) {
    struct Case {
        int error;
        OSErr expected;
    } cases[] = {{0, noErr},
                 {ENOENT, fnfErr},
                 {EEXIST, dupFNErr},
                 {EACCES, afpAccessDenied},
                 {EPERM, afpAccessDenied},
                 {ENOTEMPTY, fBsyErr},
                 {EXDEV, diffVolErr},
                 {ENOSPC, dskFulErr},
                 {EROFS, wPrErr},
                 {ENOTDIR, dirNFErr},
                 {EISDIR, notAFileErr},
                 {EHOSTDOWN, ioErr}};
    for (const Case& c : cases)
        EXPECT_EQ(OSErrFromErrno(c.error), c.expected) << c.error;
}

// Repeated slashes, "." and a trailing slash are removed, and ".." is resolved against the real
// file system, so "/.." stays "/" while ".." after a component that does not exist gives an empty
// string rather than being dropped as text.
TEST(FileRefs, NormalizeAndSplit) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/", "/"},   {"//a//b/", "/a/b"},  {"/a/./b/", "/a/b"},
                 {"/..", "/"}, {"/proc/../a", "/a"}, {"/no-such-kestrow-folder/../a", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is taken from the current working directory, so "x" normalizes the same as
    // cwd + "/x".
    EXPECT_EQ(NormalizePath("x"), NormalizePath(std::string(cwd) + "/x"));
    EXPECT_EQ(PathParent("/a"), "/");
    EXPECT_EQ(PathParent("/a/b"), "/a");
    EXPECT_EQ(PathLastComponent("/a/b"), "b");
    EXPECT_EQ(PathJoin("/", "x"), "/x");
    EXPECT_TRUE(IsInvisibleName(".hidden"));
    EXPECT_FALSE(IsInvisibleName("shown"));
}

TEST_F(FileStandIn, RefsSpecsAndCatalog) {
    Write("f.txt", "hello");
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0700), 0);
    FSRef file;
    bool isDir = true;
    // The stored path loses the extra slashes and ".", and isDir is cleared for a plain file even
    // though it started true.
    ASSERT_EQ(FSPathMakeRef((root + "//./f.txt").c_str(), &file, &isDir), noErr);
    EXPECT_EQ(file.path, root + "/f.txt");
    EXPECT_FALSE(isDir);
    // Null outputs are accepted, a missing last component gives fnfErr, and a file used as a
    // folder on the way gives dirNFErr.
    EXPECT_EQ(FSPathMakeRef((root + "/missing").c_str(), nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSPathMakeRef((root + "/f.txt/x").c_str(), nullptr, nullptr), dirNFErr);

    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&file, &info), noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    EXPECT_EQ(info.dataLogicalSize, 5u);
    EXPECT_EQ(info.rsrcLogicalSize + info.rsrcPhysicalSize, 0u);
    FSRef dir = Ref("d");
    ASSERT_EQ(FSGetCatalogInfo(&dir, &info), noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, kFSNodeIsDirectoryMask);
    // mode holds the permission bits from mkdir, and masking with 0777 drops the file type bits.
    EXPECT_EQ(info.mode & 0777, 0700);
    EXPECT_EQ(info.dataLogicalSize, 0u);

    FSSpec spec;
    // A spec splits the reference into its parent folder path and its last name, FSpMakeFSRef
    // joins them again, and FSCompareFSRefs gives noErr only when both name the same item.
    ASSERT_EQ(FSRefMakeFSSpec(&file, &spec), noErr);
    EXPECT_EQ(spec.parent, root);
    EXPECT_EQ(spec.name, "f.txt");
    FSRef back;
    ASSERT_EQ(FSpMakeFSRef(&spec, &back), noErr);
    EXPECT_EQ(FSCompareFSRefs(&file, &back), noErr);
    EXPECT_NE(FSCompareFSRefs(&file, &dir), noErr);
    FSRef rootRef;
    ASSERT_EQ(FSPathMakeRef("/", &rootRef, nullptr), noErr);
    // The root folder still converts to a spec whose path is "/", but asking for its parent gives
    // fnfErr.
    ASSERT_EQ(FSRefMakeFSSpec(&rootRef, &spec), noErr);
    EXPECT_EQ(FSSpecPath(spec), "/");
    EXPECT_EQ(FSGetParentRef(&rootRef, nullptr), fnfErr);

    // A spec name must be a single real component, so an empty name, ".", ".." and a name
    // containing a slash each give bdNamErr.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(FSMakeFSSpec(root.c_str(), bad, &spec), bdNamErr) << bad;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "new", &spec), noErr); // need not exist
    // A spec may name an item that does not exist, but turning it into a reference fails with
    // fnfErr.
    EXPECT_EQ(FSpMakeFSRef(&spec, &back), fnfErr);
    FSSpec disks;
    // A spec marked with kDisksViewRefNum has no file system path, so FSSpecPath gives an empty
    // string.
    disks.vRefNum = kDisksViewRefNum;
    EXPECT_EQ(FSSpecPath(disks), "");

    FSRef parent;
    ASSERT_EQ(FSGetParentRef(&file, &parent), noErr);
    EXPECT_EQ(parent.path, root);
    // FSMakeChildRef checks that the child exists even when no output reference is given.
    EXPECT_EQ(FSMakeChildRef(&parent, "f.txt", nullptr), noErr);
    EXPECT_EQ(FSMakeChildRef(&parent, "nope", nullptr), fnfErr);
}

TEST_F(FileStandIn, LinksAreItemsOfTheirOwnAndResolveOnRequest) {
    ASSERT_EQ(mkdir((root + "/target").c_str(), 0755), 0);
    ASSERT_EQ(symlink("target", (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (root + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (root + "/loop2").c_str()), 0);

    FSRef link = Ref("link");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&link, &info), noErr);
    // Catalog info describes the link itself, so isSymbolicLink is set and the directory flag is
    // clear even though the target is a folder.
    EXPECT_TRUE(info.isSymbolicLink);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    FSRef target;
    bool isFolder = false, aliased = false;
    // Resolving follows the link, isFolder then describes the target, and aliased reports that a
    // link was followed.
    ASSERT_EQ(FSResolveAliasFile(&link, &target, &isFolder, &aliased), noErr);
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(aliased);
    EXPECT_EQ(target.path, root + "/target");

    FSRef dangling = Ref("dangling");
    // A dangling link and a two-link loop both end in fnfErr.
    EXPECT_EQ(FSResolveAliasFile(&dangling, &target, &isFolder, &aliased), fnfErr);
    FSRef loop = Ref("loop1");
    EXPECT_EQ(FSResolveAliasFile(&loop, &target, &isFolder, &aliased), fnfErr);

    FSRef folder = Ref("target");
    // A folder that is not a link resolves to itself, with aliased left false.
    ASSERT_EQ(FSResolveAliasFile(&folder, &target, &isFolder, &aliased), noErr);
    EXPECT_FALSE(aliased);

    // A folder reached through a link can be listed; its items are still looked at without following.
    FSIterator it;
    EXPECT_EQ(it.Open(&link), noErr);
    // The target folder is empty, so the first Next already reports errFSNoMoreItems, and null
    // outputs are accepted.
    EXPECT_EQ(it.Next(nullptr, nullptr, nullptr), errFSNoMoreItems);
}

TEST_F(FileStandIn, DotDotAfterALinkNamesWhatTheKernelReaches) {
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/elsewhere/dir").c_str(), 0755), 0);
    Write("a/x", "inside");
    Write("elsewhere/x", "outside");
    // The link target is absolute, so the kernel's ".." after the link leads to elsewhere.
    // Text-only normalization of a/link/../x would instead reach a/x, which holds "inside".
    ASSERT_EQ(symlink((root + "/elsewhere/dir").c_str(), (root + "/a/link").c_str()), 0);

    // Each path must give a reference to the very item stat() reaches, or no reference at all.
    for (const char* rel : {"a/link/../x", "a/link/..", "a/./link/../x", "a/link/../dir/../x"}) {
        const std::string path = root + "/" + rel;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << rel;
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(path.c_str(), &ref, nullptr), noErr) << rel;
        // The reference's inode and the inode found again by lstat on its stored path must both
        // match stat, so the stored path names the item itself with no link left in it.
        EXPECT_EQ(ref.inode, st.st_ino) << rel << " gave " << ref.path;
        struct stat byRef {};
        ASSERT_EQ(lstat(ref.path.c_str(), &byRef), 0) << ref.path;
        EXPECT_EQ(byRef.st_ino, st.st_ino) << rel << " gave " << ref.path;
    }
    FSSpec spec;
    // The parent path runs through the link, so the spec must lead to elsewhere/x, which holds
    // "outside".
    ASSERT_EQ(FSMakeFSSpec((root + "/a/link/..").c_str(), "x", &spec), noErr);
    std::ifstream in(FSSpecPath(spec));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "outside") << FSSpecPath(spec);

    // The kernel finds nothing behind a missing folder, so neither may the reference.
    FSRef none;
    // Text-only normalization would turn a/nope/../x into the existing a/x, so the call must fail
    // because the kernel cannot pass through nope.
    EXPECT_EQ(FSPathMakeRef((root + "/a/nope/../x").c_str(), &none, nullptr), fnfErr);
    EXPECT_NE(FSMakeFSSpec((root + "/a/nope/..").c_str(), "x", &spec), noErr);
}

TEST_F(FileStandIn, MoveAndRenameNeverReplace) {
    Write("a", "A");
    Write("b", "B");
    ASSERT_EQ(mkdir((root + "/dest").c_str(), 0755), 0);
    Write("dest/a", "other");
    FSRef a = Ref("a"), b = Ref("b"), dest = Ref("dest");

    // Moving a into dest would clash with dest/a, and renaming a to b would clash with b. Both
    // give dupFNErr and leave b holding "B".
    EXPECT_EQ(FSMoveObject(&a, &dest, nullptr), dupFNErr);
    EXPECT_EQ(FSRenameUnicode(&a, "b", nullptr), dupFNErr);
    std::ifstream in(root + "/b");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "B");

    FSRef moved;
    // A move keeps the inode and reports the new path through the output reference.
    ASSERT_EQ(FSMoveObject(&b, &dest, &moved), noErr);
    EXPECT_EQ(moved.path, root + "/dest/b");
    EXPECT_EQ(moved.inode, b.inode);
    FSRef renamed;
    ASSERT_EQ(FSRenameUnicode(&a, "a", &renamed), noErr); // its own name
    // A name containing a space is accepted, and the returned reference carries the new path.
    ASSERT_EQ(FSRenameUnicode(&a, "c d", &renamed), noErr);
    EXPECT_EQ(renamed.path, root + "/c d");
    EXPECT_EQ(FSRenameUnicode(&renamed, "x/y", nullptr), bdNamErr);

    // ENOTEMPTY maps to fBsyErr, so dest/a and the moved b must be deleted before dest can go.
    EXPECT_EQ(FSDeleteObject(&dest), fBsyErr);
    FSRef destA = Ref("dest/a");
    EXPECT_EQ(FSDeleteObject(&destA), noErr);
    EXPECT_EQ(FSDeleteObject(&moved), noErr);
    EXPECT_EQ(FSDeleteObject(&dest), noErr);
    // The reference still exists as a value after its item is deleted, but looking it up now gives
    // fnfErr.
    EXPECT_EQ(FSGetCatalogInfo(&dest, nullptr), fnfErr);
}

TEST_F(FileStandIn, DatesPermissionsAndTypeCreator) {
    Write("f", "x");
    FSRef f = Ref("f");
    // Setting the content modification date from 1000000000 Unix seconds sets both mtime and atime
    // to that value.
    const UTCDateTime date = UTCDateTimeFromUnixSeconds(1000000000);
    ASSERT_EQ(FSSetContentModDate(&f, date), noErr);
    struct stat st {};
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&f, &info), noErr);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(info.contentModDate), 1000000000);
    // A time below what the date type can hold comes back as -kSecondsFrom1904To1970, not as
    // -3000000000.
    EXPECT_EQ(UnixSecondsFromUTCDateTime(UTCDateTimeFromUnixSeconds(-3000000000LL)), -kSecondsFrom1904To1970);

    ASSERT_EQ(FSSetPermissionMode(&f, 0640), noErr);
    ASSERT_EQ(stat(f.path.c_str(), &st), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so those bits
    // must stay clear.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Both outputs start nonzero so the test can see that codes which were never stored are
    // cleared to zero.
    OSType type = 1, creator = 1;
    ASSERT_EQ(FSGetTypeCreator(&f, &type, &creator), noErr);
    EXPECT_EQ(type, 0u); // absent = empty
    EXPECT_EQ(creator, 0u);
    ASSERT_EQ(FSSetTypeCreator(&f, OSTypeFromText("kest"), OSTypeFromText("Kstr")), noErr);
    ASSERT_EQ(FSGetTypeCreator(&f, &type, &creator), noErr);
    EXPECT_EQ(type, OSTypeFromText("kest"));
    // The raw constant fixes how OSTypeFromText packs its four characters, not only that setting
    // and getting agree.
    EXPECT_EQ(creator, 0x4B737472u);
    // Text shorter than four characters is padded with spaces.
    EXPECT_EQ(OSTypeFromText("ab"), OSTypeFromText("ab  "));

    // Links cannot carry the codes: best effort, no error, nothing changes on the target.
    ASSERT_EQ(symlink("f", (root + "/l").c_str()), 0);
    FSRef l = Ref("l");
    EXPECT_EQ(FSSetTypeCreator(&l, OSTypeFromText("TEXT"), OSTypeFromText("ttxt")), noErr);
    ASSERT_EQ(FSGetTypeCreator(&f, &type, &creator), noErr);
    EXPECT_EQ(type, OSTypeFromText("kest"));
    // Unlike type and creator, a permission change on a link is refused with paramErr rather than
    // applied to the target.
    EXPECT_EQ(FSSetPermissionMode(&l, 0777), paramErr);
}

// After a download the received file gets the server's permissions. Another local user who may rename
// entries in the download folder keeps swapping the file with a link to a private file of the user's: the
// change reaches the received file or nothing, never what the link leads to.
TEST_F(FileStandIn, PermissionChangeNeverFollowsALinkSwappedInForTheFile) {
    const std::string secret = Write("secret", "private");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((root + "/downloads").c_str(), 0777), 0);
    const std::string received = Write("downloads/received", "data");
    const std::string link = root + "/downloads/link";
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    const FSRef file = Ref("downloads/received");
    constexpr int kSwaps = 10000;
    std::atomic<bool> swapping{true};
    std::thread neighbour([&] {
        for (int swaps = 0; swaps < kSwaps;)
            if (renameat2(AT_FDCWD, received.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        swapping = false;
    });
    int changes = 0;
    while (swapping) {
        // The result is not checked, because while the name holds the link the call may fail, and
        // only where the change lands matters.
        FSSetPermissionMode(&file, 0644);
        ++changes;
    }
    neighbour.join();
    struct stat st {};
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "after " << changes << " changes";
    // Once the name holds the file again, the change reaches it.
    struct stat named {};
    ASSERT_EQ(lstat(received.c_str(), &named), 0);
    // If the name still holds the link, one more exchange puts the file back so the last change
    // can be checked on the file itself.
    if (S_ISLNK(named.st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, received.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_EQ(FSSetPermissionMode(&file, 0604), noErr);
    ASSERT_EQ(lstat(received.c_str(), &named), 0);
    EXPECT_EQ(named.st_mode & 07777, 0604u);
}

// The same neighbour swaps a folder of the download (one a folder download made) with a link to a private
// folder of the user's holding a file of the received file's name. The download sets the mode through the
// file it still holds open: the change reaches the received file and never the private one.
TEST_F(FileStandIn, PermissionChangeNeverFollowsALinkSwappedInForAFolderOnTheWay) {
    ASSERT_EQ(mkdir((root + "/private").c_str(), 0700), 0);
    const std::string secret = Write("private/received", "private");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((root + "/downloads").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root + "/downloads/sub").c_str(), 0777), 0);
    const std::string received = Write("downloads/sub/received", "data");
    ASSERT_EQ(chmod(received.c_str(), 0600), 0);
    const std::string folder = root + "/downloads/sub", link = root + "/downloads/link";
    ASSERT_EQ(symlink((root + "/private").c_str(), link.c_str()), 0);
    const FSRef file = Ref("downloads/sub/received");
    FSIORefNum fork = -1;
    // The fork is opened before the race, so later mode changes act on the open file rather than
    // on a path the neighbour can send through the link.
    ASSERT_EQ(FSOpenDataFork(&file, fsRdWrPerm, &fork), noErr);
    constexpr int kSwaps = 10000; // an even count: the folder ends where it started
    std::atomic<bool> swapping{true};
    std::thread neighbour([&] {
        for (int swaps = 0; swaps < kSwaps;)
            if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        swapping = false;
    });
    int changes = 0;
    while (swapping) {
        // Every change must succeed, since it goes through the open fork whatever the folder names
        // hold at that moment.
        EXPECT_EQ(FSSetForkPermissionMode(fork, 0644), noErr);
        ++changes;
    }
    neighbour.join();
    EXPECT_EQ(FSCloseFork(fork), noErr);
    struct stat st {};
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "after " << changes << " changes";
    ASSERT_EQ(lstat(received.c_str(), &st), 0);
    // received was 0600 before the race, so 0644 here shows that the changes reached it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(FileStandIn, DataForkOnlyAndEndOfFile) {
    Write("f", "0123456789");
    FSRef f = Ref("f");
    FSIORefNum fork = -1;
    ASSERT_EQ(FSOpenDataFork(&f, fsRdPerm, &fork), noErr);
    char buffer[16] = {};
    UInt64 actual = 0;
    // Reading 4 bytes from position 4 of "0123456789" gives "4567" and moves the position to 8.
    // The next read of 8 bytes finds only 2, reports them in actual and returns eofErr.
    ASSERT_EQ(FSSetForkPosition(fork, 4), noErr);
    EXPECT_EQ(FSReadFork(fork, 4, buffer, &actual), noErr);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(FSReadFork(fork, 8, buffer, &actual), eofErr);
    EXPECT_EQ(actual, 2u);
    UInt64 size = 0;
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(FSCloseFork(fork), noErr);

    ASSERT_EQ(FSOpenDataFork(&f, fsWrPerm, &fork), noErr);
    // Truncating to 0 before writing 3 bytes makes the final size exactly 3.
    ASSERT_EQ(FSSetForkSize(fork, 0), noErr);
    EXPECT_EQ(FSWriteFork(fork, 3, "abc", &actual), noErr);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    ASSERT_EQ(FSGetCatalogInfo(&f, nullptr), noErr);
    struct stat st {};
    stat(f.path.c_str(), &st);
    EXPECT_EQ(st.st_size, 3);

    // The file has no resource fork to open, and a folder cannot be opened as a data fork.
    EXPECT_EQ(FSOpenResourceFork(&f, fsRdPerm, &fork), fnfErr);
    FSRef folder = Ref(".");
    EXPECT_EQ(FSOpenDataFork(&folder, fsRdPerm, &fork), notAFileErr);
}

TEST_F(FileStandIn, IteratorListsEveryItemOnceWithoutFollowingLinks) {
    Write("a", "1");
    Write(".hidden", "22");
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (root + "/tosub").c_str()), 0);
    FSRef folder = Ref(".");
    FSIterator it;
    ASSERT_EQ(it.Open(&folder), noErr);
    std::set<std::string> names;
    FSRef item;
    std::string name;
    FSCatalogInfo info;
    OSErr err;
    // Each call fills the reference, name and catalog info for one item, and errFSNoMoreItems ends
    // the loop.
    while ((err = it.Next(&item, &name, &info)) == noErr) {
        names.insert(name);
        EXPECT_EQ(item.path, root + "/" + name);
        if (name == "tosub") {
            EXPECT_TRUE(info.isSymbolicLink);
            // The link is listed as itself, so no node flags are set even though it leads to a
            // folder.
            EXPECT_EQ(info.nodeFlags, 0);
        }
        if (name == "sub") {
            EXPECT_EQ(info.nodeFlags, kFSNodeIsDirectoryMask);
        }
    }
    EXPECT_EQ(err, errFSNoMoreItems);
    // A name starting with a dot is listed, while "." and ".." are not.
    EXPECT_EQ(names, (std::set<std::string>{"a", ".hidden", "sub", "tosub"}));
    FSRef file = Ref("a");
    EXPECT_EQ(it.Open(&file), errFSNotAFolder);
}

// The mask is read, never set: setting it for a moment would change what every other thread creates.
TEST(FileStandInUmask, IsReadAsSet) {
    // umask returns the previous mask, which is restored at the end so later tests create files as
    // before.
    const mode_t saved = umask(027);
    EXPECT_EQ(FSCurrentUmask(), 027);
    umask(0);
    EXPECT_EQ(FSCurrentUmask(), 0);
    umask(saved);
    // FSCurrentUmask reports only permission bits, so the saved mask is masked with 0777 before
    // comparing.
    EXPECT_EQ(FSCurrentUmask(), saved & 0777);
}

} // namespace
