#include "localtools/CLocalCopier.h"
#include "localtools/CopyRoutines.h"
#include "localtools/LocalToolsConstants.h"
#include "localtools/tests/LocalTree.h"
#include "platform/files/ListedEntries.h"
#include "platform/folders/Trash.h"
#include "testenv/support/PrivateMounts.h"
#include "testenv/support/ScriptedMainThread.h"

#include <QVariantList>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <sys/mount.h>
#include <utime.h>

namespace {

class LocalCopierTest : public LocalTree {
protected:
    struct Asked {
        int type;
        int mask;
    };
    // Runs one copy and records every question's type and buttons; script answers by question type. A
    // type in stopOn requests a stop before its answer goes back.
    bool Copy(const CFileInfoList& list, const std::string* destination, bool move,
              std::set<int> stopOn = {}) {
        asked.clear();
        main.Clear();
        main.SetQuestionReader([this, stopOn](CPortComm* sender, uintptr_t datum) {
            auto* copy = static_cast<CFSCopyObject*>(sender);
            asked.push_back({copy->questionType.load(), copy->buttonMask.load()});
            if (stopOn.count(copy->questionType.load()) != 0)
                copier.RequestStop();
            if (onQuestion)
                onQuestion(copy->questionType.load(), datum);
            return copy->questionType.load();
        });
        copier.SetPortName(main.PortName());
        FSSpec spec;
        if (destination != nullptr)
            spec = FolderSpec(*destination);
        copier.StartCopy(&list, destination != nullptr ? &spec : nullptr, move, neverReplace);
        const bool finished = main.RunUntilFinished(20000) && main.RunUntil([&] { return copier.IsDone(); });
        EXPECT_EQ(main.CountOf(kMsgFinished), 1);
        EXPECT_EQ(main.UnscriptedQuestions(), 0);
        return finished;
    }
    size_t CountEntries(const std::string& rel) const {
        std::vector<ListedEntry> entries;
        const int fd = open((rel[0] == '/' ? rel : P(rel)).c_str(), O_RDONLY | O_DIRECTORY);
        ListFolderEntries(fd, &entries);
        close(fd);
        return entries.size();
    }
    std::vector<int> Types() const {
        std::vector<int> types;
        for (const Asked& a : asked)
            types.push_back(a.type);
        return types;
    }

    // A folder of this test's own on another volume (/dev/shm); empty when there is none.
    std::string OtherVolume() {
        char path[] = "/dev/shm/kestrow-other-XXXXXX";
        if (mkdtemp(path) == nullptr)
            return {};
        otherVolume = path;
        struct stat here {
        }, there{};
        stat(root.c_str(), &here);
        stat(path, &there);
        return here.st_dev != there.st_dev ? otherVolume : std::string();
    }
    void TearDown() override {
        if (!otherVolume.empty())
            DeleteCPathRecursive(otherVolume.c_str()); // made by OtherVolume above
    }

    testenv::ScriptedMainThread main;
    bool neverReplace = false;
    CLocalCopier copier;
    std::vector<Asked> asked;
    // Runs on the main thread with each question's type and datum before it is answered.
    std::function<void(int, uintptr_t)> onQuestion;
    std::string otherVolume;
};

TEST_F(LocalCopierTest, DuplicatesInPlace) {
    Write("Report", "quarterly");
    Dir("Folder");
    Write("Folder/inner", "x");
    ASSERT_TRUE(Copy(List({"Report", "Folder"}), nullptr, false));
    ASSERT_TRUE(Copy(List({"Report"}), nullptr, false));
    ASSERT_EQ(main.CountOf(kMsgStatusText), 1);
    EXPECT_EQ(main.MessagesWithId(kMsgStatusText)[0]->Text(), "Report");
    EXPECT_EQ(Read("Report copy"), "quarterly");
    EXPECT_EQ(Read("Report copy 1"), "quarterly");
    EXPECT_EQ(Read("Folder copy/inner"), "x");
    EXPECT_TRUE(asked.empty());

    // Every duplicate name taken: a folder is refused as a copy into itself, never merged into itself, and
    // a file asks whether to replace itself.
    for (int n = 2; n <= kMaxCopyNameNumber; ++n) {
        File("Report copy " + std::to_string(n), 1);
        Dir("Folder copy " + std::to_string(n));
    }
    Dir("Folder copy 1");
    main.Script(kQInsideSource, kAnswerGoOn);
    main.Script(kQFileExists, kAnswerSkip);
    ASSERT_TRUE(Copy(List({"Folder", "Report"}), nullptr, false));
    EXPECT_EQ(Types(), (std::vector<int>{kQInsideSource, kQFileExists}));
    EXPECT_FALSE(Exists("Folder/Folder"));
    EXPECT_FALSE(Exists("Folder/inner copy"));
    EXPECT_EQ(Read("Report"), "quarterly");
}

TEST_F(LocalCopierTest, FolderIntoItsOwnSubfolderIsRefusedAndTheRestCopied) {
    Dir("A");
    Dir("A/sub");
    Write("A/a", "1");
    Write("b.txt", "2");
    main.Script(kQInsideSource, kAnswerGoOn);
    const std::string destination = P("A/sub");
    ASSERT_TRUE(Copy(List({"A", "b.txt"}), &destination, false));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, kQInsideSource);
    EXPECT_EQ(asked[0].mask, kButtonsGoOnStop);
    EXPECT_FALSE(Exists("A/sub/A"));
    EXPECT_EQ(Read("A/sub/b.txt"), "2");
}

TEST_F(LocalCopierTest, MovesWithinAVolumeAndAcrossVolumes) {
    Dir("src");
    Dir("dst");
    Dir("src/f");
    Write("src/f/in", "folder content");
    Write("src/x", "x");
    Write("src/y", std::string(300000, 'y'));
    const std::vector<std::string> names = {"f", "x", "y"};
    std::vector<ino_t> inodes;
    for (const auto& n : names)
        inodes.push_back(Stat("src/" + n).st_ino);
    // One of them replaces an older item: it is set aside and removed once the new one is in place.
    Write("dst/x", "old");
    main.Script(kQFileExists, kAnswerGoOn);
    std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/f", "src/x", "src/y"}), &destination, true));
    EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Stat("dst/" + names[i]).st_ino, inodes[i]) << names[i];
        EXPECT_FALSE(Exists("src/" + names[i]));
    }
    EXPECT_EQ(CountEntries("dst"), 3u);

    // /dev/shm is another volume: the items are copied there and the sources removed.
    char shm[] = "/dev/shm/kestrow-move-XXXXXX";
    if (mkdtemp(shm) == nullptr)
        GTEST_SKIP() << "no second volume at /dev/shm";
    struct stat here {
    }, there{};
    stat(root.c_str(), &here);
    stat(shm, &there);
    struct RemoveAtEnd {
        const char* path;
        ~RemoveAtEnd() { DeleteCPathRecursive(path); } // the test's own folder
    } removeAtEnd{shm};
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same volume";
    destination = shm;
    Write(std::string(shm) + "/y", "old");
    ASSERT_TRUE(Copy(List({"dst/f", "dst/x", "dst/y"}), &destination, true));
    EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
    EXPECT_EQ(CountEntries(shm), 3u);
    for (const auto& n : names)
        EXPECT_FALSE(Exists("dst/" + n)) << n;
    EXPECT_EQ(Read(std::string(shm) + "/f/in"), "folder content");
    EXPECT_TRUE(Read(std::string(shm) + "/y") == std::string(300000, 'y'));
}

TEST_F(LocalCopierTest, SkipAllAnswersLaterConflictsAndMergingAsksPerFile) {
    Dir("src");
    Dir("dst");
    for (const char* n : {"x", "y", "z"}) {
        Write(std::string("src/") + n, "new");
        Write(std::string("dst/") + n, "old");
    }
    main.Script(kQFileExists, kAnswerSkipAll);
    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/x", "src/y", "src/z"}), &destination, false));
    EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
    EXPECT_EQ(asked[0].mask, kButtonsAll);
    for (const char* n : {"x", "y", "z"})
        EXPECT_EQ(Read(std::string("dst/") + n), "old");

    // A folder into one of the same name: the contents merge, asking for each file that exists.
    Dir("src/D");
    Dir("src/D/sub");
    Write("src/D/a", "new a");
    Write("src/D/b", "new b");
    Write("src/D/sub/c", "new c");
    Dir("dst/D");
    Write("dst/D/a", "old a");
    Write("dst/D/keep", "kept");
    main.Script(kQFileExists, kAnswerGoOn);
    ASSERT_TRUE(Copy(List({"src/D"}), &destination, false));
    EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
    EXPECT_EQ(Read("dst/D/a"), "new a");
    EXPECT_EQ(Read("dst/D/b"), "new b");
    EXPECT_EQ(Read("dst/D/sub/c"), "new c");
    EXPECT_EQ(Read("dst/D/keep"), "kept");
}

TEST_F(LocalCopierTest, StoppedReplacementLeavesNoPartialFileAndTheOldOne) {
    Dir("src");
    Dir("dst");
    const std::string big(3 * 1024 * 1024 + 7, 'n');
    Write("src/big", big);
    Write("dst/big", "old contents");
    main.Script(kQFileExists, kAnswerGoOn);
    const std::string destination = P("dst");
    // The stop is requested while the replacement question is open, so it lands after the new file exists.
    ASSERT_TRUE(Copy(List({"src/big"}), &destination, false, {kQFileExists}));
    EXPECT_EQ(Read("dst/big"), "old contents");
    EXPECT_EQ(CountEntries("dst"), 1u) << "no temporary file is left";

    // Answered to the end, the replacement takes the old file's place.
    ASSERT_TRUE(Copy(List({"src/big"}), &destination, false));
    EXPECT_TRUE(Read("dst/big") == big);
}

TEST_F(LocalCopierTest, CopiesKeepModeTimesOwnerAttributesAndLock) {
    Dir("src");
    Dir("dst");
    Dir("src/F");
    Write("src/F/small", std::string(1000, 's'));             // not a multiple of 512
    Write("src/F/large", std::string(262144 * 2 + 100, 'L')); // pieces and an uneven last one
    Write("src/F/empty", "");
    Link("small", "src/F/link");
    ASSERT_EQ(lsetxattr(P("src/F/small").c_str(), "user.note", "hello", 5, 0), 0);
    ASSERT_EQ(lsetxattr(P("src/F/small").c_str(), "user.kestrow.type", "TEXT", 4, 0), 0);
    ASSERT_EQ(lsetxattr(P("src/F").c_str(), "user.tag", "folder", 6, 0), 0);
    chmod(P("src/F/small").c_str(), 0640);
    chmod(P("src/F/large").c_str(), 0604);
    chmod(P("src/F").c_str(), 0750);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(lchown(P("src/F/small").c_str(), 1234, 2345), 0);
        ASSERT_EQ(lchown(P("src/F").c_str(), 1234, 2345), 0);
    }
    const struct timespec past[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    for (const char* rel : {"src/F/small", "src/F/large", "src/F/link", "src/F"})
        utimensat(AT_FDCWD, P(rel).c_str(), past, AT_SYMLINK_NOFOLLOW);
    const bool lockable = SetImmutable(P("src/F/large"), true);

    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/F"}), &destination, false));
    EXPECT_TRUE(asked.empty());
    for (const char* name : {"F/small", "F/large", "F/empty", "F/link", "F"}) {
        const struct stat s = Stat(std::string("src/") + name), d = Stat(std::string("dst/") + name);
        EXPECT_EQ(d.st_mode, s.st_mode) << name;
        EXPECT_EQ(d.st_size, s.st_size) << name;
        EXPECT_EQ(d.st_mtim.tv_sec, s.st_mtim.tv_sec) << name;
        EXPECT_EQ(d.st_mtim.tv_nsec, s.st_mtim.tv_nsec) << name;
        // A file's copy has the access time its source had before it was read; the folder was read (counted)
        // before the copy began.
        const std::string n = name;
        if (n == "F")
            EXPECT_EQ(d.st_atim.tv_sec, s.st_atim.tv_sec);
        else if (n != "F/empty")
            EXPECT_EQ(d.st_atim.tv_sec, past[0].tv_sec) << name;
        if (root) {
            EXPECT_EQ(d.st_uid, s.st_uid) << name;
            EXPECT_EQ(d.st_gid, s.st_gid) << name;
        }
    }
    EXPECT_TRUE(Read("dst/F/small") == Read("src/F/small"));
    if (lockable) {
        EXPECT_TRUE(IsImmutable(P("dst/F/large")));
        SetImmutable(P("src/F/large"), false);
        SetImmutable(P("dst/F/large"), false);
    }
    EXPECT_TRUE(Read("dst/F/large") == Read("src/F/large"));
    EXPECT_EQ(Attribute(P("dst/F/small"), "user.note"), "hello");
    EXPECT_EQ(Attribute(P("dst/F/small"), "user.kestrow.type"), "TEXT");
    EXPECT_EQ(Attribute(P("dst/F/large"), "user.kestrow.type"), "<none>") << "the busy mark is gone";
    EXPECT_EQ(Attribute(P("dst/F"), "user.tag"), "folder");
}

TEST_F(LocalCopierTest, DropBoxGetsNoBusyMarksAndNoCatalogInformation) {
    Dir("drop");
    chmod(P("drop").c_str(), 0733); // others may write and search, not read
    Write("doc", std::string(300000, 'd'));
    ASSERT_EQ(lsetxattr(P("doc").c_str(), "user.kestrow.type", "TEXT", 4, 0), 0);
    chmod(P("doc").c_str(), 0644);
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, P("doc").c_str(), past, 0);
    const std::string destination = P("drop");
    ASSERT_TRUE(Copy(List({"doc"}), &destination, false));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Attribute(P("drop/doc"), "user.kestrow.type"), "TEXT");
    EXPECT_EQ(Stat("drop/doc").st_mode & 0777, 0600u) << "created private and left so";
    EXPECT_NE(Stat("drop/doc").st_mtim.tv_sec, past[1].tv_sec);
    EXPECT_EQ(Stat("drop/doc").st_size, 300000);
}

// A small volume of its own: the free-space question, a disk that fills while writing, and a stop.
TEST_F(LocalCopierTest, FullDisk) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small volume needs root";
    Dir("full");
    if (mount("tmpfs", P("full").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "the small volume could not be mounted: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{P("full")};
    Dir("src");
    Write("src/huge", std::string(2 * 1024 * 1024, 'h'));
    Write("src/small", "small");
    Write("src/f", std::string(900 * 1024, 'f'));
    const std::string old(300 * 1024, 'o');
    Write("full/f", old);
    const std::string destination = P("full");

    // Larger than the free space: skipped, and the job's total drops by its size.
    main.Script(kQDiskFull, kAnswerSkip);
    ASSERT_TRUE(Copy(List({"src/huge", "src/small"}), &destination, false));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, kQDiskFull);
    EXPECT_EQ(asked[0].mask, kButtonsGoOnStopSkip);
    EXPECT_FALSE(Exists("full/huge"));
    EXPECT_EQ(Read("full/small"), "small");
    EXPECT_EQ(copier.copyObject->jobTotalBytes, 5.0);

    // Copied anyway as a replacement, the disk fills: the run ends and the old file is as it was.
    main.Script(kQDiskFull, kAnswerGoOn);
    main.Script(kQFileExists, kAnswerGoOn);
    ASSERT_TRUE(Copy(List({"src/f"}), &destination, false));
    EXPECT_EQ(Types(), (std::vector<int>{kQDiskFull, kQFileExists, kQDiskFull}));
    EXPECT_EQ(asked.back().mask, kButtonsMessage);
    EXPECT_TRUE(Read("full/f") == old) << "the old file is unchanged";

    // A move that replaces sets the old file aside; when the copy fails it is put back, and the source stays.
    main.Script(kQFileExists, kAnswerGoOn);
    main.Script(kQDiskFull, kAnswerGoOn);
    ASSERT_TRUE(Copy(List({"src/f"}), &destination, true));
    EXPECT_EQ(Types(), (std::vector<int>{kQFileExists, kQDiskFull, kQDiskFull}));
    EXPECT_TRUE(Read("full/f") == old) << "the old file is back";
    EXPECT_TRUE(Exists("src/f"));
    EXPECT_EQ(CountEntries("full"), 2u) << "f and small, nothing set aside is left";

    // A stop once the large file is under way leaves nothing of it.
    unlink(P("full/f").c_str());
    unlink(P("full/small").c_str());
    main.Script(kQDiskFull, kAnswerGoOn);
    ASSERT_TRUE(Copy(List({"src/huge"}), &destination, false, {kQDiskFull}));
    EXPECT_EQ(Types(), std::vector<int>{kQDiskFull});
    EXPECT_FALSE(Exists("full/huge"));
}

// Moved to another volume, every kind of item arrives before its source goes: a pipe is made again, and a
// link that points outside the tree is copied as a link, its target left alone.
TEST_F(LocalCopierTest, MoveToAnotherVolumeRemovesNothingItDidNotCopy) {
    const std::string other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second volume at /dev/shm";
    Dir("outside");
    Write("outside/keep", "kept");
    Dir("src");
    Dir("src/D");
    Write("src/D/file", "data");
    ASSERT_EQ(mkfifo(P("src/D/pipe").c_str(), 0640), 0);
    ASSERT_EQ(mkfifo(P("src/pipe").c_str(), 0604), 0);
    Link(P("outside"), "src/D/out");
    ASSERT_TRUE(Copy(List({"src/D", "src/pipe"}), &other, true));
    EXPECT_TRUE(asked.empty());
    for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
             {other + "/D/pipe", S_IFIFO | 0640}, {other + "/pipe", S_IFIFO | 0604}}) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode, mode) << path;
    }
    char target[PATH_MAX] = {};
    EXPECT_GT(readlink((other + "/D/out").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), P("outside"));
    EXPECT_EQ(Read("outside/keep"), "kept");
    EXPECT_EQ(Read(other + "/D/file"), "data");
    EXPECT_FALSE(Exists("src/D"));
    EXPECT_FALSE(Exists("src/pipe"));
}

// An answer of "another name" that the question cannot take (a move's conflict, or no name given) leaves
// the item out; it never replaces the existing one.
TEST_F(LocalCopierTest, NewNameAnswerThatCannotBeTakenReplacesNothing) {
    const std::string other = OtherVolume();
    struct Case {
        std::string destination;
        bool move;
        std::string newName;
    };
    std::vector<Case> cases = {{P("dst"), true, "renamed"}, {P("dst"), false, ""}};
    if (!other.empty())
        cases.push_back({other, true, "renamed"});
    Dir("dst");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination + (c.move ? " move" : " copy"));
        Write("x", "new");
        Write(c.destination + "/x", "old");
        main.Script(kQFileExists, kAnswerNewName, c.newName);
        ASSERT_TRUE(Copy(List({"x"}), &c.destination, c.move));
        EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
        EXPECT_EQ(Read(c.destination + "/x"), "old");
        EXPECT_EQ(Read("x"), "new");
    }
}

// A run that never replaces (a rename's move) leaves out a file or folder whose name is taken at the
// destination, however late it was taken: what is there stays as it was, nothing is merged into a folder,
// and the sources stay where they were.
TEST_F(LocalCopierTest, NeverReplacingRunLeavesTakenNamesAndTheirSourcesAlone) {
    const std::string other = OtherVolume();
    std::vector<std::string> destinations = {P("dst")};
    if (!other.empty())
        destinations.push_back(other);
    Dir("dst");
    Dir("f");
    Write("f/in", "new folder content");
    Write("x", "new");
    neverReplace = true;
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        Write(destination + "/x", "old");
        ASSERT_EQ(mkdir((destination + "/f").c_str(), 0755), 0);
        Write(destination + "/f/kept", "old folder content");
        main.Script(kQCreateError, kAnswerGoOn);
        main.Script(kQFolderCreateError, kAnswerGoOn);
        ASSERT_TRUE(Copy(List({"x", "f"}), &destination, true));
        std::vector<int> types = Types();
        std::sort(types.begin(), types.end());
        const std::vector<int> expected = destination == P("dst")
                                              ? std::vector<int>{kQCreateError, kQCreateError}
                                              : std::vector<int>{kQCreateError, kQFolderCreateError};
        EXPECT_EQ(types, expected);
        EXPECT_EQ(Read(destination + "/x"), "old");
        EXPECT_EQ(Read(destination + "/f/kept"), "old folder content");
        struct stat none {};
        EXPECT_NE(lstat((destination + "/f/in").c_str(), &none), 0);
        EXPECT_EQ(Read("x"), "new");
        EXPECT_EQ(Read("f/in"), "new folder content");
    }
}

// A file that grows once it is open for copying: the short copy is not taken for the file.
TEST_F(LocalCopierTest, SourceThatGrowsWhileCopiedIsNotTakenAsCopied) {
    Dir("src");
    Dir("src/D");
    Write("src/D/f", "first");
    Dir("dst");
    Dir("dst/D");
    Write("dst/D/f", "old");
    // Merging asks about the existing file once the source is open: the file grows before the copy goes on.
    onQuestion = [this](int type, uintptr_t) {
        if (type == kQFileExists)
            std::ofstream(P("src/D/f"), std::ios::app) << " and more";
    };
    main.Script(kQFileExists, kAnswerGoOn);
    main.Script(kQReadError, kAnswerGoOn);
    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/D"}), &destination, false));
    EXPECT_EQ(Types(), (std::vector<int>{kQFileExists, kQReadError}));
    EXPECT_EQ(Read("dst/D/f"), "old");
    EXPECT_EQ(Read("src/D/f"), "first and more");
    EXPECT_EQ(CountEntries("dst/D"), 1u) << "no temporary file is left";
}

// A lone folder given by its own path (no separate name) moves under its own name.
TEST_F(LocalCopierTest, LoneFolderGivenByItsPathMovesUnderItsName) {
    const std::string other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second volume at /dev/shm";
    Dir("src");
    Dir("src/D");
    Write("src/D/in", "in");
    CFileInfoList list;
    auto* entry = new FileInfoClass();
    const FSSpec spec = FolderSpec(P("src/D"));
    entry->SetFSSpec(&spec);
    list.Add(entry);
    ASSERT_TRUE(Copy(list, &other, true));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Read(other + "/D/in"), "in");
    EXPECT_FALSE(Exists("src/D"));
    struct stat st {};
    EXPECT_EQ(stat(other.c_str(), &st), 0) << "the destination stays where it is";
}

// Links and files in the destination are never written through, and a file where a folder is expected takes
// nothing: every refused item stays at its source.
TEST_F(LocalCopierTest, DestinationLinksAndFilesAreNeverWrittenThrough) {
    Dir("outside");
    Write("outside/secret", "secret");
    Dir("src");
    Dir("src/D");
    Dir("src/D/sub");
    Write("src/D/sub/inner", "inner");
    Write("src/D/f", "new f");
    Write("src/loose", "loose");
    Dir("dst");
    Dir("dst/D");
    Link(P("outside"), "dst/D/sub");
    Link(P("outside/secret"), "dst/D/f");
    main.Script(kQFileExists, kAnswerGoOn);
    main.Script(kQFolderOverFile, kAnswerGoOn);
    std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/D"}), &destination, false));
    std::vector<int> types = Types();
    std::sort(types.begin(), types.end()); // in the order the folder lists them
    EXPECT_EQ(types, (std::vector<int>{kQFileExists, kQFolderOverFile}));
    EXPECT_EQ(Read("outside/secret"), "secret");
    EXPECT_EQ(CountEntries("outside"), 1u);
    EXPECT_TRUE(S_ISREG(Stat("dst/D/f").st_mode));
    EXPECT_EQ(Read("dst/D/f"), "new f");
    EXPECT_TRUE(S_ISLNK(Stat("dst/D/sub").st_mode));

    Write("afile", "a file");
    destination = P("afile");
    for (const bool move : {false, true}) {
        main.Script(kQFolderCreateError, kAnswerGoOn);
        main.Script(kQCreateError, kAnswerGoOn);
        ASSERT_TRUE(Copy(List({"src/D", "src/loose"}), &destination, move));
        // A move tries the rename first, and the volume refuses it for both.
        const std::vector<int> expected = move ? std::vector<int>{kQCreateError, kQCreateError}
                                               : std::vector<int>{kQFolderCreateError, kQCreateError};
        EXPECT_EQ(Types(), expected);
        EXPECT_EQ(Read("src/D/sub/inner"), "inner");
        EXPECT_EQ(Read("src/loose"), "loose");
        EXPECT_EQ(Read("afile"), "a file");
    }
}

// On a volume too small for it, a folder that a move replaces is put back whole when the copy fills the disk.
TEST_F(LocalCopierTest, FullDiskPutsBackTheFolderAMoveReplaces) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small volume needs root";
    Dir("full");
    if (mount("tmpfs", P("full").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "the small volume could not be mounted: " << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{P("full")};
    Dir("src");
    Dir("src/D");
    Write("src/D/a", "new a");
    Write("src/D/big", std::string(900 * 1024, 'b'));
    Dir("full/D");
    Write("full/D/a", "old a");
    Write("full/D/old", std::string(300 * 1024, 'o'));
    main.Script(kQFolderExists, kAnswerGoOn);
    main.Script(kQDiskFull, kAnswerGoOn);
    const std::string destination = P("full");
    ASSERT_TRUE(Copy(List({"src/D"}), &destination, true));
    EXPECT_EQ(Types(), (std::vector<int>{kQFolderExists, kQDiskFull, kQDiskFull}));
    EXPECT_EQ(CountEntries("full"), 1u) << "nothing set aside or half copied is left";
    EXPECT_EQ(CountEntries("full/D"), 2u);
    EXPECT_EQ(Read("full/D/a"), "old a");
    EXPECT_TRUE(Read("full/D/old") == std::string(300 * 1024, 'o'));
    EXPECT_EQ(Read("src/D/a"), "new a");
    EXPECT_EQ(Stat("src/D/big").st_size, 900 * 1024);
}

// A volume mounted inside a folder (a USB stick, a FUSE or bind mount) is no part of that folder: a move that
// replaces the folder never empties the volume, the folder holding it stays under its set-aside name and the
// user is told; a volume's own folder moved elsewhere is copied, and stays whole where it is.
TEST_F(LocalCopierTest, ReplacingAFolderNeverEmptiesAVolumeMountedInsideIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    const auto mountVolume = [this](const std::string& rel) {
        Dir(rel);
        ASSERT_EQ(mount("kestrow-test", P(rel).c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    };
    // Fills a volume and opens its root: the volume is looked at through that descriptor, wherever its mount
    // point goes.
    const auto fillVolume = [this](const std::string& rel) {
        Write(rel + "/photo", "photo");
        Dir(rel + "/album");
        Write(rel + "/album/pic", "pic");
        return open(P(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    const auto expectWhole = [this](const ScopedFd& volume) {
        const std::string at = "/proc/self/fd/" + std::to_string(volume.get()) + "/";
        EXPECT_EQ(Read(at + "photo"), "photo");
        EXPECT_EQ(Read(at + "album/pic"), "pic");
    };
    struct Case {
        const char* what;
        bool sourceOnOtherVolume; // the replacement is copied instead of moved within the volume
    };
    for (const Case& c : {Case{"moved within the volume", false}, Case{"copied from another volume", true}}) {
        SCOPED_TRACE(c.what);
        const std::string run = c.sourceOnOtherVolume ? "far" : "near";
        Dir(run);
        if (c.sourceOnOtherVolume)
            mountVolume(run + "/src");
        else
            Dir(run + "/src");
        Dir(run + "/src/D");
        Write(run + "/src/D/new", "new");
        Dir(run + "/dst");
        Dir(run + "/dst/D");
        Write(run + "/dst/D/old", "old");
        mountVolume(run + "/dst/D/vol");
        const ScopedFd volume(fillVolume(run + "/dst/D/vol"));
        main.Script(kQFolderExists, kAnswerGoOn);
        main.Script(kQCannotRemove, kAnswerGoOn);
        const std::string destination = P(run + "/dst");
        ASSERT_TRUE(Copy(List({run + "/src/D"}), &destination, true));
        EXPECT_EQ(Types(), (std::vector<int>{kQFolderExists, kQCannotRemove}));
        expectWhole(volume);
        EXPECT_EQ(Read(run + "/dst/D/new"), "new");
        EXPECT_FALSE(Exists(run + "/src/D"));
        std::vector<ListedEntry> entries;
        const ScopedFd folder(open(destination.c_str(), O_RDONLY | O_DIRECTORY));
        ListFolderEntries(folder.get(), &entries);
        EXPECT_EQ(entries.size(), 2u) << "the replacement and the folder set aside, holding the volume";
        for (const ListedEntry& e : entries) {
            if (e.name != "D") {
                EXPECT_EQ(Read(run + "/dst/" + e.name + "/vol/photo"), "photo");
            }
        }
    }

    // The volume's own folder: its items are copied to the other volume, but none is taken from it.
    mountVolume("volume");
    const ScopedFd volume(fillVolume("volume"));
    main.Script(kQDeleteError, kAnswerGoOn);
    const std::string destination = P("far/src");
    ASSERT_TRUE(Copy(List({"volume"}), &destination, true));
    EXPECT_EQ(Types(), std::vector<int>{kQDeleteError});
    expectWhole(volume);
    EXPECT_EQ(Read("far/src/volume/album/pic"), "pic");
    FSRef named;
    ASSERT_EQ(FSPathMakeRef(P("volume").c_str(), &named, nullptr), noErr);
    EXPECT_NE(DeleteLocalObject(nullptr, &named), noErr);
    expectWhole(volume);
}

// Items that vanish once the copy is under way, or that already stand in the destination, are passed over
// with at most a question: the rest of the list is still copied.
TEST_F(LocalCopierTest, VanishedOrAlreadyPlacedItemsDoNotEndTheRun) {
    Dir("src");
    Dir("src/D");
    for (const char* sub : {"src/D/one", "src/D/two"}) {
        Dir(sub);
        Write(std::string(sub) + "/c", "new c");
    }
    Write("src/E", "e");
    Dir("dst");
    Dir("dst/D");
    for (const char* sub : {"dst/D/one", "dst/D/two"}) {
        Dir(sub);
        Write(std::string(sub) + "/c", "old c");
    }
    // The first conflict, in whichever folder comes first, removes both source folders: the other one is
    // gone by the time its turn comes.
    onQuestion = [this](int type, uintptr_t) {
        if (type == kQFileExists) {
            std::filesystem::remove_all(P("src/D/one"));
            std::filesystem::remove_all(P("src/D/two"));
        }
    };
    main.Script(kQFileExists, kAnswerGoOn);
    main.Script(kQReadError, kAnswerGoOn);
    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/D", "src/E"}), &destination, false));
    EXPECT_EQ(Types(), (std::vector<int>{kQFileExists, kQReadError}));
    EXPECT_EQ(Read("dst/E"), "e");
    onQuestion = nullptr;

    // A move whose list holds an item already in the destination (named directly or through a link to it),
    // beside one from another volume.
    const std::string other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second volume at /dev/shm";
    Write(other + "/far", "far");
    Write("dst/here", "here");
    Link(P("dst"), "toDst");
    for (const std::string& to : {destination, P("toDst")}) {
        ASSERT_TRUE(Copy(List({other + "/far", "dst/here"}), &to, true));
        EXPECT_TRUE(asked.empty()) << to;
        EXPECT_EQ(Read("dst/far"), "far");
        EXPECT_EQ(Read("dst/here"), "here");
        unlink(P("dst/far").c_str());
        Write(other + "/far", "far");
    }
    // Within the volume, through the link, too.
    const std::string link = P("toDst");
    ASSERT_TRUE(Copy(List({"dst/here"}), &link, true));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Read("dst/here"), "here");
}

// Names are bytes: a duplicate's name is cut to fit by characters where the name is UTF-8, by bytes where
// it is not, and never to nothing.
TEST_F(LocalCopierTest, DuplicateNamesOfOddBytesAreCutToFit) {
    const std::string e = "\xC3\xA9"; // one character of two bytes
    const struct {
        std::string name, copyName;
    } cases[] = {
        {"\xFF\xFE", "\xFF\xFE copy"},
        {std::string(255, '\x80'), std::string(250, '\x80') + " copy"},
        {std::string(249, 'a') + e + "bbbb", std::string(249, 'a') + " copy"},
        {std::string(248, 'a') + e + "bbbbb", std::string(248, 'a') + e + " copy"},
    };
    for (const auto& c : cases) {
        Write(c.name, "odd");
        ASSERT_TRUE(Copy(List({c.name}), nullptr, false));
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(Read(c.copyName), "odd") << c.copyName.size();
    }
}

// A destination that does not exist takes nothing, and says so for each item instead of ending as if done.
TEST_F(LocalCopierTest, MissingDestinationIsReportedForEachItem) {
    Write("a", "a");
    Write("b", "b");
    const std::string destination = P("gone");
    for (const bool move : {false, true}) {
        main.Script(kQCreateError, kAnswerGoOn);
        ASSERT_TRUE(Copy(List({"a", "b"}), &destination, move));
        EXPECT_EQ(Types(), (std::vector<int>{kQCreateError, kQCreateError})) << move;
        EXPECT_EQ(Read("a"), "a");
        EXPECT_EQ(Read("b"), "b");
    }
}

// A move takes away only what it copied, unchanged: a file added to a folder once it was listed, a folder
// moved into it, and a file written to after its copy all stay where they are.
TEST_F(LocalCopierTest, MoveRemovesOnlyWhatItCopiedUnchanged) {
    Dir("src");
    Dir("src/D");
    Dir("src/D/sub");
    Write("src/D/a", "a");
    Write("src/D/sub/b", "b");
    Dir("src/D/links"); // one file under two names: both go
    Write("src/D/links/one", "linked");
    ASSERT_EQ(link(P("src/D/links/one").c_str(), P("src/D/links/two").c_str()), 0);
    Dir("elsewhere");
    Write("elsewhere/kept", "kept");
    Dir("dst");
    // The stop check before each entry of a folder comes after its listing: the tree changes there.
    struct Hook {
        std::string root;
        int calls = 0;
    } hook{root};
    const auto stop = [](void* data) {
        auto* h = static_cast<Hook*>(data);
        if (h->calls++ == 0) {
            std::ofstream(h->root + "/src/D/added") << "added";
            rename((h->root + "/elsewhere").c_str(), (h->root + "/src/D/movedin").c_str());
        }
        return false;
    };
    CopiedItems copied;
    CFSCopyObject copy;
    copy.copiedItems = &copied;
    FSRef source, folder;
    ASSERT_EQ(FSPathMakeRef(P("src/D").c_str(), &source, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef(P("dst").c_str(), &folder, nullptr), noErr);
    ASSERT_EQ(CopyLocalObject(&copy, &source, &folder, 0, stop, &hook), noErr);
    std::ofstream(P("src/D/sub/b"), std::ios::app) << " changed";

    EXPECT_EQ(DeleteMovedSource(&copy, &source, copied), fBsyErr);
    EXPECT_EQ(Read("dst/D/a"), "a");
    EXPECT_EQ(Read("dst/D/sub/b"), "b");
    EXPECT_FALSE(Exists("src/D/a"));
    EXPECT_EQ(Read("src/D/added"), "added");
    EXPECT_EQ(Read("src/D/movedin/kept"), "kept");
    EXPECT_EQ(Read("src/D/sub/b"), "b changed");
    EXPECT_FALSE(Exists("src/D/links"));
    EXPECT_EQ(Read("dst/D/links/two"), "linked");
}

// The end of an earlier run, handled once the next run has begun, leaves the next run's copy object alone.
TEST_F(LocalCopierTest, LateEndOfAnEarlierRunLeavesTheRunningOne) {
    Write("x", "new");
    Dir("dst");
    Write("dst/x", "old");
    onQuestion = [this](int, uintptr_t) { DeleteLocalCopier(&copier); };
    main.Script(kQFileExists, kAnswerSkip);
    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"x"}), &destination, false));
    EXPECT_EQ(Types(), std::vector<int>{kQFileExists});
    EXPECT_EQ(Read("dst/x"), "old");
    DeleteLocalCopier(&copier);
    EXPECT_EQ(copier.copyObject, nullptr) << "between runs it goes";
}

// A name that is no UTF-8 still reaches the main thread, in the name message and in every question.
TEST_F(LocalCopierTest, NamesThatAreNoUtf8AreShownToo) {
    const std::string name = "caf\xE9"; // ISO Latin-1, as older systems wrote it
    const QString shown = QString::fromUtf8("caf\xC3\xA9");
    Write(name, "new");
    Dir("dst");
    Write("dst/" + name, "old");
    std::vector<QString> names;
    main.Script(kQFileExists, kAnswerSkip);
    const std::string destination = P("dst");
    // The copy's question carries the overwrite information, whose first entry is the name.
    onQuestion = [&names](int, uintptr_t datum) {
        names.push_back(reinterpret_cast<const QVariantList*>(datum)->at(0).toString());
    };
    ASSERT_TRUE(Copy(List({name}), &destination, false));
    ASSERT_EQ(main.CountOf(kMsgStatusText), 1);
    EXPECT_EQ(QString::fromStdString(main.MessagesWithId(kMsgStatusText)[0]->Text()), shown);
    // A move's question carries the name alone.
    onQuestion = [&names](int, uintptr_t datum) {
        const auto* description = reinterpret_cast<const QVariantList*>(datum);
        EXPECT_EQ(description->size(), 1);
        names.push_back(description->at(0).toString());
    };
    ASSERT_TRUE(Copy(List({name}), &destination, true));
    EXPECT_EQ(names, (std::vector<QString>{shown, shown}));
    EXPECT_EQ(Read("dst/" + name), "old");
}

// A file that became a pipe after its folder was listed is passed over with a question, never waited on.
TEST_F(LocalCopierTest, FileTurnedIntoAPipeMeanwhileIsPassedOver) {
    constexpr int kFiles = 40; // some are listed after the conflict, whatever the folder's order
    Dir("src");
    Dir("src/D");
    Write("src/D/c", "new c");
    for (int i = 0; i < kFiles; ++i)
        Write("src/D/p" + std::to_string(i), "p");
    Dir("dst");
    Dir("dst/D");
    Write("dst/D/c", "old c");
    int swapped = 0;
    onQuestion = [this, &swapped](int type, uintptr_t) {
        if (type != kQFileExists)
            return;
        for (int i = 0; i < kFiles; ++i) {
            const std::string p = P("src/D/p" + std::to_string(i));
            if (!Exists("dst/D/p" + std::to_string(i)) && unlink(p.c_str()) == 0 &&
                mkfifo(p.c_str(), 0600) == 0)
                ++swapped;
        }
    };
    main.Script(kQFileExists, kAnswerSkip);
    main.Script(kQReadError, kAnswerGoOn);
    const std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({"src/D"}), &destination, false));
    EXPECT_EQ(static_cast<int>(Types().size()), 1 + swapped);
    EXPECT_EQ(Read("dst/D/c"), "old c");
}

// Two moves of one name into one folder, each by a copier of its own (two panes): while the first is busy
// with the item (here: asking about the one already there) the second says it waits, and neither asks nor
// writes; then it asks about the first one's item, whole. No item goes that the user was not asked about.
TEST_F(LocalCopierTest, TwoCopiersOfOneNameIntoOneFolderTakeTurns) {
    const std::string other = OtherVolume();
    if (other.empty())
        GTEST_SKIP() << "no second volume at /dev/shm";
    Dir("dst");
    Write("dst/same", "old");
    Write(other + "/same", "from a"); // copied across volumes
    Dir("b");
    Write("b/same", "from b"); // moved within the volume

    testenv::ScriptedMainThread secondMain;
    CLocalCopier second;
    second.SetPortName(secondMain.PortName());
    std::string secondSaw;
    secondMain.SetQuestionReader([&](CPortComm* sender, uintptr_t) {
        secondSaw = Read("dst/same");
        return static_cast<CFSCopyObject*>(sender)->questionType.load();
    });
    secondMain.Script(kQFileExists, kAnswerGoOn);
    int askedMeanwhile = -1;
    std::string meanwhile, saidMeanwhile;
    const FSSpec dst = FolderSpec(P("dst"));
    const CFileInfoList fromB = List({"b/same"});
    onQuestion = [&](int type, uintptr_t) {
        if (type != kQFileExists || askedMeanwhile >= 0)
            return;
        second.StartCopy(&fromB, &dst, true);
        secondMain.RunUntil(
            [&] { return secondMain.CountOf(kMsgStatusText) + secondMain.CountOf(kMsgQuestion) > 0; });
        askedMeanwhile = secondMain.CountOf(kMsgQuestion);
        meanwhile = Read("dst/same");
        if (secondMain.CountOf(kMsgStatusText) > 0)
            saidMeanwhile = secondMain.MessagesWithId(kMsgStatusText)[0]->Text();
    };
    main.Script(kQFileExists, kAnswerGoOn);
    std::string destination = P("dst");
    ASSERT_TRUE(Copy(List({other + "/same"}), &destination, true));
    ASSERT_TRUE(secondMain.RunUntilFinished(20000));
    ASSERT_TRUE(secondMain.RunUntil([&] { return second.IsDone(); }));

    EXPECT_EQ(askedMeanwhile, 0);
    EXPECT_EQ(meanwhile, "old");
    EXPECT_NE(saidMeanwhile.find("same"), std::string::npos) << saidMeanwhile;
    EXPECT_EQ(secondSaw, "from a");
    EXPECT_EQ(Read("dst/same"), "from b");
    EXPECT_FALSE(Exists("b/same"));
    EXPECT_FALSE(std::filesystem::exists(other + "/same"));
    EXPECT_EQ(CountEntries("dst"), 1u);
}

// One move of two items of one name into one folder: the second asks about the first, just moved there, whose
// source is already gone. "Replace" puts the first one in the Trash under its own name, while an item that
// was there before the run is still removed for good. Within the volume and across volumes.
TEST_F(LocalCopierTest, AMoveOfTwoItemsOfOneNameNeverLosesTheFirst) {
    const std::string other = OtherVolume();
    for (const std::string& base : {P("here"), other}) {
        if (base.empty())
            continue; // no second volume
        SCOPED_TRACE(base);
        const bool home = base != other;
        const std::string trash =
            home ? UserTrashFolder() : PathParent(other) + "/.Trash-" + std::to_string(getuid());
        std::filesystem::remove_all(UserTrashFolder());
        for (const std::string& folder : {P("a"), P("b"), base + "/dst"})
            std::filesystem::create_directories(folder);
        Write("a/same", "from a");
        Write("b/same", "from b");
        Write(base + "/dst/same", "old");
        main.Script(kQFileExists, kAnswerGoOn); // replace, both times
        std::string destination = base + "/dst";
        ASSERT_TRUE(Copy(List({"a/same", "b/same"}), &destination, true));
        EXPECT_EQ(Types(), (std::vector<int>{kQFileExists, kQFileExists}));
        EXPECT_EQ(Read(base + "/dst/same"), "from b");
        EXPECT_EQ(CountEntries(base + "/dst"), 1u) << "nothing set aside is left";
        EXPECT_FALSE(Exists("a/same"));
        EXPECT_FALSE(Exists("b/same"));

        // The Trash holds "from a" alone, recorded as coming from dst/same; "old" is gone for good.
        const std::string recorded =
            home ? base + "/dst/same" : base.substr(PathParent(base).size() + 1) + "/dst/same";
        std::vector<std::string> trashed;
        if (std::filesystem::exists(trash + "/info"))
            for (const auto& info : std::filesystem::directory_iterator(trash + "/info")) {
                if (Read(info.path().string()).find("\nPath=" + recorded + "\n") == std::string::npos)
                    continue;
                const std::string name = info.path().stem().string();
                trashed.push_back(name + ": " + Read(trash + "/files/" + name));
                std::filesystem::remove_all(trash + "/files/" + name);
                std::filesystem::remove(info.path());
            }
        EXPECT_EQ(trashed, std::vector<std::string>{"same: from a"});
        if (!home) {
            std::error_code ignored; // left when another run's items are still in that Trash
            for (const char* sub : {"/files", "/info", ""})
                std::filesystem::remove(trash + sub, ignored);
        }
    }
}

} // namespace
