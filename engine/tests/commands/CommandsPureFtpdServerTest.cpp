// The one-step commands against a real pure-ftpd, on real files and folders, checked on the server's disk.
#include "engine/tests/commands/CommandsTestRig.h"
#include "testenv/support/PureFtpdServer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testenv::PureFtpdServer;
namespace fs = std::filesystem;

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(missing)");
}

class CommandsPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        rig.Login(server.Port(), server.User(), server.Password());
    }
    fs::path OnDisk(const std::string& relative) const { return fs::path(server.Root()) / relative; }
    // Every level made belongs to the server's user.
    bool MakeFolder(const std::string& relative) const {
        fs::path p = OnDisk("");
        for (const auto& part : fs::path(relative)) {
            p /= part;
            if (!fs::exists(p) && (!fs::create_directory(p) ||
                                   chown(p.c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId) != 0))
                return false;
        }
        return true;
    }
    CFileInfoList ListOf(std::initializer_list<FileInfoClass*> entries) {
        CFileInfoList list;
        for (FileInfoClass* e : entries)
            list.Add(e);
        return list;
    }

    PureFtpdServer server;
    CommandsRig rig;
};

TEST_F(CommandsPureFtpd, EachCommandOnRealFilesAndFolders) {
    CommandsTestClient& c = rig.client;
    ASSERT_TRUE(server.PutFile("f.txt", "eleven byte"));

    XString made("made");
    ASSERT_TRUE(rig.Run(kCmdMakeDir, &made));
    EXPECT_TRUE(fs::is_directory(OnDisk("made")));
    ASSERT_TRUE(rig.Run(kCmdChangeDir, &made));
    ASSERT_TRUE(rig.Run(kCmdGetCurrentDir));
    EXPECT_STREQ(c.resultText.Text(), "/made");
    ASSERT_TRUE(rig.Run(kCmdChangeDirUp));
    ASSERT_TRUE(rig.Run(kCmdGetCurrentDir));
    EXPECT_STREQ(c.resultText.Text(), "/");

    XString file("f.txt");
    ASSERT_TRUE(rig.Run(kCmdQueryItemSize, &file));
    EXPECT_STREQ(c.resultText.Text(), "11");
    ASSERT_TRUE(rig.Run(kCmdFolderSize, &file));
    EXPECT_STREQ(c.resultText.Text(), "11 1 0 F");
    XString missing("missing.bin");
    EXPECT_FALSE(rig.Run(kCmdFolderSize, &missing));
    EXPECT_STREQ(c.resultText.Text(), "!0 0 0 f");

    XString mode("600"), no("N");
    SCommandStrings chmod{&file, &mode, &no};
    ASSERT_TRUE(rig.Run(kCmdSetPermissions, &chmod));
    struct stat st {};
    ASSERT_EQ(stat(OnDisk("f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFileInfoList rename = ListOf({Entry("f.txt"), Entry("g.txt")});
    ASSERT_TRUE(rig.Run(kCmdRename, &rename));
    EXPECT_TRUE(fs::exists(OnDisk("g.txt")));
    EXPECT_FALSE(fs::exists(OnDisk("f.txt")));

    CFileInfoList move = ListOf({Entry("made", kAttribFolder), Entry("g.txt")});
    ASSERT_TRUE(rig.Run(kCmdMove, &move));
    EXPECT_TRUE(fs::exists(OnDisk("made/g.txt")));

    // Default permissions: OR 0044, AND 0777 on the moved file (0600 becomes 0644).
    CFileInfoList perms =
        ListOf({Entry("", 0, "", (0044u << 16) | 0777u), Entry("made/g.txt", 0, "-rw-------")});
    ASSERT_TRUE(rig.Run(kCmdDefaultPermissions, &perms));
    ASSERT_EQ(stat(OnDisk("made/g.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    CFileInfoList sizes = ListOf({Entry("made/g.txt")});
    ASSERT_TRUE(rig.Run(kCmdItemSizes, &sizes));
    EXPECT_STREQ(c.resultText.Text(), "11 1 0 D");

    CFileInfoList gone = ListOf({Entry("made", kAttribFolder, "drwxr-xr-x")});
    ASSERT_TRUE(rig.Run(kCmdDelete, &gone));
    EXPECT_FALSE(fs::exists(OnDisk("made")));

    ASSERT_TRUE(rig.Run(kCmdNoop));
    XString raw("SITE CHMOD 640 nothing-here");
    EXPECT_FALSE(rig.Run(kCmdRawCommand, &raw));
    EXPECT_EQ(c.state, kFtpReplyErr);
    bool probed = false;
    rig.Direct([&] { probed = c.ProbeRest(); });
    EXPECT_TRUE(probed);
    EXPECT_EQ(c.restState, 0);
}

// The tree holds hidden files (a plain LIST hides them: the "-la" retry finds them) and a link to a folder
// outside it. Everything of the tree goes; the linked folder and its file stay.
TEST_F(CommandsPureFtpd, RecursiveDeleteLeavesALinkedFolderWhole) {
    ASSERT_TRUE(MakeFolder("outside"));
    ASSERT_TRUE(server.PutFile("outside/keep.txt", "keep me"));
    ASSERT_TRUE(MakeFolder("tree/sub"));
    ASSERT_TRUE(server.PutFile("tree/a.txt", "a"));
    ASSERT_TRUE(server.PutFile("tree/.hidden", "h"));
    ASSERT_TRUE(server.PutFile("tree/sub/b.txt", "b"));
    fs::create_directory_symlink("../outside", OnDisk("tree/ln"));
    ASSERT_EQ(lchown(OnDisk("tree/ln").c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId), 0);

    CFileInfoList list = ListOf({Entry("tree", kAttribFolder, "drwxr-xr-x")});
    EXPECT_TRUE(rig.Run(kCmdDelete, &list))
        << rig.client.state << " " << (rig.client.reply.GetText() ? rig.client.reply.GetText() : "");
    EXPECT_FALSE(fs::exists(OnDisk("tree")));
    EXPECT_TRUE(fs::is_directory(OnDisk("outside")));
    EXPECT_TRUE(fs::exists(OnDisk("outside/keep.txt")));
    EXPECT_EQ(rig.Questions(kFtpReplyErr), 0);
    EXPECT_TRUE(rig.client.alwaysListLa); // the hidden file kept "tree" until "-la" showed it
}

TEST_F(CommandsPureFtpd, FolderWithAQuoteInItsName) {
    XString name("a\"b");
    ASSERT_TRUE(rig.Run(kCmdMakeDir, &name));
    EXPECT_TRUE(fs::is_directory(OnDisk("a\"b")));
    ASSERT_TRUE(rig.Run(kCmdChangeDirAndPwd, &name));
    EXPECT_STREQ(rig.client.resultText.Text(), "/a\"b");
    ASSERT_TRUE(server.PutFile("a\"b/inside.txt", "x"));
    XString inside("inside.txt");
    ASSERT_TRUE(rig.Run(kCmdQueryItemSize, &inside)); // a relative name resolves in the folder entered
    EXPECT_STREQ(rig.client.resultText.Text(), "1");
}

} // namespace

// pure-ftpd's RNTO replaces a file that is in the way: the move asks first and does what the answer says, and
// the item after the taken name still moves unless the answer was to stop.
TEST_F(CommandsPureFtpd, MoveOntoATakenNameAsksFirst) {
    struct Case {
        const char* name;
        uint32_t answer;
        bool ok;
        const char* atTarget; // the bytes of dest/m1.txt afterwards
        bool firstStays;      // m1.txt is still where it was
        bool secondMoves;
    } cases[] = {
        {"replace", kAnswerGoOn, true, "moved bytes", false, true},
        {"skip", kAnswerSkip, true, "old", true, true},
        {"stop", kAnswerStop, false, "old", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(OnDisk("dest"));
        fs::remove(OnDisk("m1.txt"));
        fs::remove(OnDisk("m2.txt"));
        ASSERT_TRUE(MakeFolder("dest"));
        ASSERT_TRUE(server.PutFile("dest/m1.txt", "old"));
        ASSERT_TRUE(server.PutFile("m1.txt", "moved bytes"));
        ASSERT_TRUE(server.PutFile("m2.txt", "second"));
        rig.main.Clear();
        rig.main.Script(kFtpFileExistErr, k.answer);

        CFileInfoList move = ListOf({Entry("dest", kAttribFolder), Entry("m1.txt"), Entry("m2.txt")});
        EXPECT_EQ(rig.Run(kCmdMove, &move), k.ok) << rig.client.state;
        EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
        EXPECT_EQ(FileBytes(OnDisk("dest/m1.txt")), k.atTarget);
        EXPECT_EQ(fs::exists(OnDisk("m1.txt")), k.firstStays);
        if (k.firstStays)
            EXPECT_EQ(FileBytes(OnDisk("m1.txt")), "moved bytes");
        EXPECT_EQ(fs::exists(OnDisk("dest/m2.txt")), k.secondMoves);
        EXPECT_NE(fs::exists(OnDisk("m2.txt")), k.secondMoves);
        if (!k.ok)
            EXPECT_EQ(rig.client.state, kFtpUserErr); // the user's stop: no error sheet follows
    }
}

// The pane's rename of one item onto a name its folder lists: replaced once the user agreed, or when the
// user asked not to be warned (the answer for all comes without a question); a stop leaves both files.
TEST_F(CommandsPureFtpd, RenameOntoAListedNameReplacesOnlyWhenAgreed) {
    struct Case {
        const char* name;
        uint32_t answer;
        bool replaced;
    } cases[] = {
        {"replace", kAnswerGoOn, true}, {"not warned", kAnswerForAll, true}, {"stop", kAnswerStop, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(server.PutFile("old.txt", "renamed bytes"));
        ASSERT_TRUE(server.PutFile("new.txt", "in the way"));
        rig.main.Clear();
        rig.main.Script(kFtpFileExistErr, k.answer);
        CFileInfoList rename =
            ListOf({Entry("old.txt"), Entry("new.txt"), Entry("new.txt"), Entry("old.txt")});
        EXPECT_EQ(rig.Run(kCmdRename, &rename), k.replaced) << rig.client.state;
        EXPECT_EQ(rig.client.state, k.replaced ? kFtpNoErr : kFtpUserErr);
        EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
        EXPECT_EQ(FileBytes(OnDisk("new.txt")), k.replaced ? "renamed bytes" : "in the way");
        EXPECT_EQ(fs::exists(OnDisk("old.txt")), !k.replaced);
    }
}

// A name typed with a folder in it (or a row of an opened subfolder) is not in the pane's listing: a file
// there is asked about all the same, and a stop leaves it.
TEST_F(CommandsPureFtpd, RenameIntoAnotherFolderOntoAFileAsksFirst) {
    ASSERT_TRUE(MakeFolder("sub"));
    ASSERT_TRUE(server.PutFile("old.txt", "renamed bytes"));
    ASSERT_TRUE(server.PutFile("sub/new.txt", "in the way"));
    rig.main.Clear();
    rig.main.Script(kFtpFileExistErr, kAnswerStop);
    CFileInfoList rename =
        ListOf({Entry("old.txt"), Entry("sub/new.txt"), Entry("sub", kAttribFolder), Entry("old.txt")});
    EXPECT_FALSE(rig.Run(kCmdRename, &rename));
    EXPECT_EQ(rig.client.state, kFtpUserErr);
    EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
    EXPECT_EQ(FileBytes(OnDisk("sub/new.txt")), "in the way");
    EXPECT_TRUE(fs::exists(OnDisk("old.txt")));
}

// A folder renamed onto a listed empty folder would take its place on the server: even with the user's
// agreement to replace, both folders stay and the rename fails naming the folder in the way.
TEST_F(CommandsPureFtpd, RenameOfAFolderOntoAListedFolderLeavesBoth) {
    ASSERT_TRUE(MakeFolder("olddir"));
    ASSERT_TRUE(MakeFolder("newdir"));
    ASSERT_TRUE(server.PutFile("olddir/inside.txt", "kept"));
    rig.main.Clear();
    rig.main.Script(kFtpFileExistErr, kAnswerForAll);
    CFileInfoList rename =
        ListOf({Entry("olddir", kAttribFolder, "drwxr-xr-x"), Entry("newdir"),
                Entry("newdir", kAttribFolder, "drwxr-xr-x"), Entry("olddir", kAttribFolder, "drwxr-xr-x")});
    EXPECT_FALSE(rig.Run(kCmdRename, &rename));
    EXPECT_EQ(rig.client.state, kFtpDirExistErr);
    EXPECT_EQ(FileBytes(OnDisk("olddir/inside.txt")), "kept");
    EXPECT_TRUE(fs::is_directory(OnDisk("newdir")));
    EXPECT_FALSE(fs::exists(OnDisk("newdir/inside.txt")));
}

// Two files of one name from two folders into a third: the second meets the first, not an old listing.
TEST_F(CommandsPureFtpd, MoveOfTwoSameNamedFilesAsksForTheSecond) {
    ASSERT_TRUE(MakeFolder("dest"));
    ASSERT_TRUE(MakeFolder("a"));
    ASSERT_TRUE(MakeFolder("b"));
    ASSERT_TRUE(server.PutFile("a/x.txt", "from a"));
    ASSERT_TRUE(server.PutFile("b/x.txt", "from b"));
    rig.main.Script(kFtpFileExistErr, kAnswerSkip);
    CFileInfoList move = ListOf({Entry("dest", kAttribFolder), Entry("a/x.txt"), Entry("b/x.txt")});
    EXPECT_TRUE(rig.Run(kCmdMove, &move)) << rig.client.state;
    EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
    EXPECT_EQ(FileBytes(OnDisk("dest/x.txt")), "from a");
    EXPECT_EQ(FileBytes(OnDisk("b/x.txt")), "from b");
}

// A folder is never merged into nor swapped for the folder of its name: the move ends with that error, and
// what moved before it stays moved.
TEST_F(CommandsPureFtpd, MoveOfAFolderOntoItsNameIsRefused) {
    ASSERT_TRUE(MakeFolder("dest/sub"));
    ASSERT_TRUE(MakeFolder("sub"));
    ASSERT_TRUE(server.PutFile("dest/sub/kept.txt", "kept"));
    ASSERT_TRUE(server.PutFile("sub/inside.txt", "inside"));
    ASSERT_TRUE(server.PutFile("first.txt", "first"));
    ASSERT_TRUE(server.PutFile("last.txt", "last"));
    CFileInfoList move = ListOf({Entry("dest", kAttribFolder), Entry("first.txt"),
                                 Entry("sub", kAttribFolder, "drwxr-xr-x"), Entry("last.txt")});
    EXPECT_FALSE(rig.Run(kCmdMove, &move));
    EXPECT_EQ(rig.client.state, kFtpDirExistErr);
    EXPECT_EQ(rig.main.CountOf(kMsgQuestion), 0);
    EXPECT_TRUE(fs::exists(OnDisk("dest/first.txt")));
    EXPECT_EQ(FileBytes(OnDisk("dest/sub/kept.txt")), "kept");
    EXPECT_FALSE(fs::exists(OnDisk("dest/sub/inside.txt")));
    EXPECT_EQ(FileBytes(OnDisk("sub/inside.txt")), "inside");
    EXPECT_TRUE(fs::exists(OnDisk("last.txt")));
}

// The move asks about a file in the way whatever the names and the direction are; on this server names that
// differ only in case are two files.
TEST_F(CommandsPureFtpd, MoveAsksAboutATakenNameWhateverTheNames) {
    constexpr UInt32 kReversed = 1; // the destination entry's flag for "move from it into here"
    struct Case {
        const char* name;
        const char* folder;  // made first
        const char* enter;   // entered before the move, "" for "/"
        const char* taken;   // the file in the way, holding "old"
        const char* source;  // the file moved, holding "new"
        const char* dest;    // the command's destination entry and its flags
        UInt32 destAttrib;
        const char* item;    // the command's item
        int questions;       // with "skip" answered
        const char* arrived; // where the moved file is when there was no question
    } cases[] = {
        {"awkward folder name", "d #1 %20", "", "d #1 %20/m.txt", "m.txt", "d #1 %20", kAttribFolder, "m.txt", 1,
         ""},
        {"up into the parent", "sub", "sub", "x.txt", "sub/x.txt", "..", kAttribFolder, "x.txt", 1, ""},
        {"out of a folder into here", "sub", "", "x.txt", "sub/x.txt", "sub", kAttribFolder | kReversed, "x.txt", 1,
         ""},
        {"names that are no UTF-8", "d\xe9j\xe0", "", "d\xe9j\xe0/n\xe9.txt", "n\xe9.txt", "d\xe9j\xe0",
         kAttribFolder, "n\xe9.txt", 1, ""},
        {"case only", "dest", "", "dest/C.txt", "c.txt", "dest", kAttribFolder, "c.txt", 0, "dest/c.txt"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(MakeFolder(k.folder));
        ASSERT_TRUE(server.PutFile(k.taken, "old"));
        ASSERT_TRUE(server.PutFile(k.source, "new"));
        XString enter(*k.enter ? k.enter : "/");
        ASSERT_TRUE(rig.Run(kCmdChangeDir, &enter));
        rig.main.Clear();
        rig.main.Script(kFtpFileExistErr, kAnswerSkip);

        CFileInfoList move = ListOf({Entry(k.dest, k.destAttrib), Entry(k.item)});
        EXPECT_TRUE(rig.Run(kCmdMove, &move)) << rig.client.state;
        EXPECT_EQ(rig.Questions(kFtpFileExistErr), k.questions);
        EXPECT_EQ(FileBytes(OnDisk(k.taken)), "old");
        EXPECT_EQ(FileBytes(OnDisk(k.source)), *k.arrived ? "(missing)" : "new");
        if (*k.arrived)
            EXPECT_EQ(FileBytes(OnDisk(k.arrived)), "new");
        ASSERT_TRUE(rig.Run(kCmdGetCurrentDir));
        EXPECT_STREQ(rig.client.resultText.Text(), ("/" + std::string(k.enter)).c_str());
        fs::remove_all(OnDisk(k.folder));
        fs::remove(OnDisk(k.taken));
        fs::remove(OnDisk(k.source));
    }
}

// A folder that can be entered but not read (a drop box) lists as empty on pure-ftpd, yet RNTO replaces a file
// in it: that file is still asked about, and a file not in it still moves in.
TEST_F(CommandsPureFtpd, MoveIntoAFolderThatCannotBeListedAsksAboutAFileInIt) {
    for (const uint32_t answer : {kAnswerSkip, kAnswerGoOn}) {
        SCOPED_TRACE(answer == kAnswerSkip ? "skip" : "replace");
        fs::remove_all(OnDisk("box"));
        ASSERT_TRUE(MakeFolder("box"));
        ASSERT_TRUE(server.PutFile("box/a.txt", "old"));
        ASSERT_TRUE(server.PutFile("a.txt", "new"));
        ASSERT_TRUE(server.PutFile("b.txt", "b"));
        ASSERT_EQ(chmod(OnDisk("box").c_str(), 0300), 0);
        rig.main.Clear();
        rig.main.Script(kFtpFileExistErr, answer);

        CFileInfoList move = ListOf({Entry("box", kAttribFolder), Entry("a.txt"), Entry("b.txt")});
        const bool ok = rig.Run(kCmdMove, &move);
        chmod(OnDisk("box").c_str(), 0755);
        EXPECT_TRUE(ok) << rig.client.state;
        EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
        EXPECT_EQ(FileBytes(OnDisk("box/a.txt")), answer == kAnswerSkip ? "old" : "new");
        EXPECT_EQ(fs::exists(OnDisk("a.txt")), answer == kAnswerSkip);
        EXPECT_EQ(FileBytes(OnDisk("box/b.txt")), "b");
        EXPECT_FALSE(fs::exists(OnDisk("b.txt")));
        ASSERT_TRUE(rig.Run(kCmdGetCurrentDir));
        EXPECT_STREQ(rig.client.resultText.Text(), "/");
    }
}

// The first item refused ends the move before the rest; the client is back in its folder.
TEST_F(CommandsPureFtpd, AMoveWhoseFirstItemIsRefusedMovesNothingAfterIt) {
    ASSERT_TRUE(MakeFolder("dest"));
    ASSERT_TRUE(server.PutFile("b.txt", "b"));
    CFileInfoList move = ListOf({Entry("dest", kAttribFolder), Entry("missing.txt"), Entry("b.txt")});
    EXPECT_FALSE(rig.Run(kCmdMove, &move));
    EXPECT_NE(rig.client.state, kFtpNoErr);
    EXPECT_EQ(FileBytes(OnDisk("b.txt")), "b");
    EXPECT_FALSE(fs::exists(OnDisk("dest/b.txt")));
    ASSERT_TRUE(rig.Run(kCmdGetCurrentDir));
    EXPECT_STREQ(rig.client.resultText.Text(), "/");
}
