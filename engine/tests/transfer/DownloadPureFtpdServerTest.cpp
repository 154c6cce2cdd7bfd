// Downloads from a real pure-ftpd: a tree of files, folders and links arrives byte-identical; a resume
// restarts at 936 of 1,000 bytes, with or without a resume row; a text file whose CR LF pair straddles the
// first block boundary; a MacBinary file stays the bytes it is.
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/DownloadTestClient.h"
#include "engine/transfer/SegmentResume.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestFiles.h"

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

namespace {

using testenv::Pattern;
using testenv::PureFtpdServer;
using testenv::ReadAll;
namespace fs = std::filesystem;

// Relative path -> contents, of every regular file and folder below root (links followed).
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        out[rel] = fs::is_directory(it->path()) ? std::string("<folder>") : ReadAll(it->path().string());
    }
    return out;
}

class DownloadPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        std::string base = std::string(getenv("HOME")) + "/get-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        target = base;
        ASSERT_EQ(FSPathMakeRef(target.c_str(), &targetRef, nullptr), noErr);
        prefs.SetFollowLinks(true);
        main.Attach(client);
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return client.state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
    }

    // On the worker: connect, log in and enter /pub.
    void Enter() {
        ASSERT_TRUE(client.Open(server.Port()));
        ASSERT_TRUE(client.LogIn(server.User(), server.Password()));
        client.systemText = "UNIX Type: L8";
        ASSERT_TRUE(client.ChangeDir("/pub"));
        client.currentDir = "/pub";
        ASSERT_TRUE(client.SendCommand("TYPE", "I") > 0 && client.CheckTransferReply());
        client.currentType = 0;
    }

    // On the worker: the whole command over every entry of the current remote folder, into the target.
    bool DownloadListed(UInt32 headerAttrib, UInt64 type) {
        CFileInfoList listed;
        if (!client.ListFolderWithOptions(&listed, 0, 1, 1, nullptr, 0))
            return false;
        client.items = std::make_unique<CFileInfoList>();
        FSSpec spec{kLocalVolumeRefNum, PathParent(target), PathLastComponent(target)};
        auto* header = new FileInfoClass();
        header->SetFSSpec(&spec);
        header->attrib = kAttribFolder | headerAttrib;
        header->size = type;
        client.items->Add(header);
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (listed.GetNext(&e, &pos)) {
            if (std::string(e->name.Text()) != "..")
                client.items->Add(new FileInfoClass(*e));
        }
        return client.DownloadItems(false);
    }

    // A folder of the server's tree that the server's user may change.
    void OwnedFolder(const std::string& relative) {
        const std::string path = server.Root() + "/" + relative;
        fs::create_directories(path);
        ASSERT_EQ(chown(path.c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId), 0);
    }

    // One sub-level entry of /pub through the folder walk (as a folder listing hands it over).
    bool WalkOne(const char* name, UInt64 size) {
        CFileInfoList list;
        list.Add(new FileInfoClass(name, size, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                   "-rw-r--r--"));
        return client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false);
    }

    PureFtpdServer server;
    NPrefs prefs;
    std::string target;
    FSRef targetRef;
    testenv::ScriptedMainThread main;
    DownloadTestClient client;
};

TEST_F(DownloadPureFtpd, TreeOfFilesFoldersAndLinksArrivesByteIdentical) {
    ASSERT_TRUE(server.PutFile("pub/a.bin", Pattern(300000, 1)));
    ASSERT_TRUE(server.PutFile("pub/sub/b.txt", "plain text\n"));
    ASSERT_TRUE(server.PutFile("pub/sub/deeper/c.bin", Pattern(70001, 2)));
    ASSERT_TRUE(server.PutFile("pub/sub/zero.bin", ""));
    ASSERT_TRUE(server.MakeFolder("pub/sub/empty"));
    ASSERT_TRUE(server.MakeLink("a.bin", "pub/link.bin"));
    ASSERT_TRUE(server.MakeLink("../a.bin", "pub/sub/inner.bin"));

    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        client.askSize = true;     // a link's listing shows the link's own size
        ok = DownloadListed(0, 2); // binary
    });
    ASSERT_TRUE(ok) << client.state << " " << (client.reply.GetText() ? client.reply.GetText() : "");
    auto expected = Tree(server.Root() + "/pub");
    // Links arrive as copies of what they point to.
    expected["link.bin"] = expected["a.bin"];
    expected["sub/inner.bin"] = expected["a.bin"];
    auto got = Tree(target);
    auto names = [](const std::map<std::string, std::string>& tree) {
        std::string out;
        for (const auto& [path, bytes] : tree)
            out += path + ":" + std::to_string(bytes.size()) + " ";
        return out;
    };
    EXPECT_EQ(names(got), names(expected));
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(fs::is_symlink(target + "/link.bin"));
    EXPECT_EQ(expected.size(), 9u);
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    EXPECT_STREQ(client.currentDir.Text(), "/pub");
}

// The whole command with the automatic type, dates kept and move: each file gets the TYPE its name asks for
// just before its RETR (none when it is in force already), text arrives with LF line ends, every file gets
// the remote date, and the remote files are deleted afterwards.
TEST_F(DownloadPureFtpd, AutomaticTypePerFileDatesAndMove) {
    const std::string text = "one\ntwo\n";
    const std::map<std::string, std::string> files = {
        {"a.bin", Pattern(5000, 6)}, {"m.txt", text}, {"z.bin", Pattern(7000, 7)}};
    // A time of this year, on a whole minute: the listing shows it to the minute.
    const time_t remoteTime = (time(nullptr) - 3600) / 60 * 60;
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(server.PutFile("pub/mv/" + name, bytes));
        const std::string full = server.Root() + "/pub/mv/" + name;
        utimbuf times{remoteTime, remoteTime};
        ASSERT_EQ(utime(full.c_str(), &times), 0);
    }
    const std::string folder = server.Root() + "/pub/mv"; // the user's own, so its files can be deleted
    ASSERT_EQ(chown(folder.c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId), 0);
    prefs.SetPresDate(true);
    client.traceLevel = kTraceLevelAll;
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/mv"));
        client.currentDir = "/pub/mv";
        ok = DownloadListed(0x0002, 1); // move, automatic
    });
    ASSERT_TRUE(ok) << client.state << " " << (client.reply.GetText() ? client.reply.GetText() : "");

    std::vector<std::string> sent; // TYPE and RETR commands, in order
    for (const std::string& t : Traces(main)) {
        if (!t.empty() && t[0] == static_cast<char>(kTraceCommand) &&
            (t.compare(1, 5, "TYPE ") == 0 || t.compare(1, 5, "RETR ") == 0))
            sent.push_back(t.substr(1, t.size() - 3)); // without the kind and the CR LF
    }
    // The first TYPE I is Enter()'s; a.bin then needs none.
    EXPECT_EQ(sent, (std::vector<std::string>{"TYPE I", "RETR a.bin", "TYPE A", "RETR m.txt", "TYPE I",
                                              "RETR z.bin"}));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadAll(target + "/" + name) == bytes);
        struct stat st {};
        ASSERT_EQ(stat((target + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, remoteTime);
        EXPECT_FALSE(fs::exists(folder + "/" + name)) << "moved: the remote file is gone";
    }
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
}

// 1,000 bytes here with a segmented row: RETR restarts at 936, and only after the check passes are the
// bytes from 1,000 on written. The first bytes of the local file are its own, which shows nothing before
// 936 was fetched again.
TEST_F(DownloadPureFtpd, ResumeRestartsAt936Of1000) {
    const std::string remote = Pattern(1500, 3);
    ASSERT_TRUE(server.PutFile("pub/r.bin", remote));
    std::string local = remote.substr(0, 1000);
    local.replace(0, 8, "LOCALONE");
    std::ofstream(target + "/r.bin", std::ios::binary) << local;
    CServerInfo row;
    row.local = FSSpec{kLocalVolumeRefNum, target, "r.bin"};
    ASSERT_TRUE(InsertSegmentsEntry(GetSegmentsDB(&client.stores, true), row, 1500));
    main.Script(kFtpFileExistErr, kAnswerResume);
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        client.transferType = "I";
        ok = WalkOne("r.bin", 1500);
    });
    EXPECT_TRUE(ok) << client.state;
    EXPECT_EQ(ReadAll(target + "/r.bin"), "LOCALONE" + remote.substr(8));
    EXPECT_FALSE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), (target + "/r.bin").c_str()));
}

// A resume request left over from a resume that never ran names a finished file of the user's now: the next
// download into it asks as any other, and the file is not emptied for the server's other size.
TEST_F(DownloadPureFtpd, AStaleSegmentResumeRequestNeitherSkipsTheQuestionNorEmptiesTheFile) {
    ASSERT_TRUE(server.PutFile("pub/done.bin", Pattern(1500, 5)));
    const std::string mine = Pattern(2000, 6);
    std::ofstream(target + "/done.bin", std::ios::binary) << mine;
    RequestSegmentResume(target + "/done.bin", 999);
    client.serverInfo = std::make_unique<CServerInfo>();
    client.serverInfo->protocol = kServerProtocolFtp;
    main.Script(kFtpFileExistErr, kAnswerSkip);
    OnWorker(main, [&] {
        Enter();
        client.transferType = "I";
        DownloadListed(0, 2);
    });
    int asked = 0;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        asked += m->question == kFtpFileExistErr;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(ReadAll(target + "/done.bin") == mine) << "the user's file was changed";
    TakeSegmentResume(target + "/done.bin", nullptr);
}

// Text mode: the server sends its LF line ends as CR LF, so the pair for the first one sits at the last byte
// of the first block and the first of the next; the file gets exactly one LF there.
TEST_F(DownloadPureFtpd, TextFileWithPairOnTheBlockBoundary) {
    std::string remote(kTransferBlockBytes - 1, 'x');
    remote += "\nsecond\nthird\n";
    ASSERT_TRUE(server.PutFile("pub/t.txt", remote));
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        client.transferType = "A";
        ASSERT_GT(client.SendCommand("TYPE", "A"), 0);
        ASSERT_TRUE(client.CheckTransferReply());
        ok = WalkOne("t.txt", remote.size());
    });
    EXPECT_TRUE(ok) << client.state;
    EXPECT_EQ(ReadAll(target + "/t.txt"), std::string(kTransferBlockBytes - 1, 'x') + "\nsecond\nthird\n");
}

// The server's modes as its listing shows them are what its owner allowed there; locally the user's umask
// decides, as for a file the user makes: a file every user may write on the server is not writable by other
// local users. Setuid and setgid never come along.
TEST_F(DownloadPureFtpd, DownloadedFilesKeepTheUsersUmask) {
    const std::map<std::string, std::pair<mode_t, mode_t>> files = {{"rw.txt", {0666, 0644}},
                                                                    {"rwx.sh", {0777, 0755}},
                                                                    {"suid", {06777, 0755}},
                                                                    {"few.txt", {0640, 0640}}};
    for (const auto& [name, modes] : files) {
        ASSERT_TRUE(server.PutFile("pub/" + name, name));
        ASSERT_EQ(chmod((server.Root() + "/pub/" + name).c_str(), modes.first), 0);
    }
    const mode_t saved = umask(022);
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ok = DownloadListed(0, 2);
    });
    umask(saved);
    ASSERT_TRUE(ok) << client.state;
    for (const auto& [name, modes] : files) {
        struct stat st {};
        ASSERT_EQ(stat((target + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, modes.second) << name;
    }
}

// No resume row, but the user answers resume: the restart check runs on the last 64 local bytes and RETR
// restarts at 936; the first local bytes stay the file's own.
TEST_F(DownloadPureFtpd, ResumeWithoutARowRestartsSixtyFourBytesBack) {
    const std::string remote = Pattern(1500, 4);
    ASSERT_TRUE(server.PutFile("pub/n.bin", remote));
    std::string local = remote.substr(0, 1000);
    local.replace(0, 8, "LOCALONE");
    std::ofstream(target + "/n.bin", std::ios::binary) << local;
    main.Script(kFtpFileExistErr, kAnswerResume);
    client.traceLevel = kTraceLevelAll;
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        client.transferType = "I";
        ok = WalkOne("n.bin", 1500);
    });
    EXPECT_TRUE(ok) << client.state;
    EXPECT_EQ(ReadAll(target + "/n.bin"), "LOCALONE" + remote.substr(8));
    EXPECT_TRUE(HasTrace(main, kTraceCommand, "REST 936\r\n")) << "restarted 64 bytes before the local end";
}

// A file with a well-formed MacBinary II header, fetched in automatic mode: it arrives as the same bytes
// under the same name, with no type or creator taken from the header.
TEST_F(DownloadPureFtpd, MacBinaryCandidateArrivesAsPlainBytes) {
    std::string bytes(128, '\0');
    bytes[1] = 1;
    bytes[2] = 'm';
    bytes.replace(65, 8, "TEXTttxt");
    bytes[86] = 100; // data fork length, big-endian at 83
    bytes[122] = bytes[123] = static_cast<char>(129);
    uint16_t crc = 0;
    for (int i = 0; i < 124; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    bytes[124] = static_cast<char>(crc >> 8);
    bytes[125] = static_cast<char>(crc & 0xFF);
    bytes += Pattern(100, 5) + std::string(28, '\0');
    ASSERT_TRUE(server.PutFile("pub/m.bin", bytes));
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        client.transferType = "X";
        ok = WalkOne("m.bin", bytes.size());
    });
    EXPECT_TRUE(ok) << client.state;
    EXPECT_EQ(ReadAll(target + "/m.bin"), bytes);
    EXPECT_FALSE(fs::exists(target + "/m"));
    char type[8] = {};
    EXPECT_LT(getxattr((target + "/m.bin").c_str(), "user.kestrow.type", type, sizeof type), 4)
        << "type taken from the header: " << type;
}

} // namespace

namespace {

// Over TLS the end of a data connection is the server's close_notify: a text file, and a binary one whose
// size only the listing gave, arrive whole and count as whole.
TEST(DownloadPureFtpdTls, TextAndUnsizedFilesArriveWholeOverTls) {
    PureFtpdServer server(PureFtpdServer::Tls::Required);
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string text = "first\nsecond\n" + std::string(100000, 't') + "\nlast\n";
    const std::string binary = Pattern(200000, 13);
    ASSERT_TRUE(server.PutFile("pub/t.txt", text));
    ASSERT_TRUE(server.PutFile("pub/u.bin", binary));
    std::string base = std::string(getenv("HOME")) + "/gettls-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    FSRef targetRef;
    ASSERT_EQ(FSPathMakeRef(base.c_str(), &targetRef, nullptr), noErr);
    testenv::ScriptedMainThread main;
    DownloadTestClient client;
    main.Attach(client);
    main.SetQuestionReader([&](CPortComm*, uintptr_t) { return client.state; });
    main.Script(kFtpCertUntrusted, kAnswerGoOn);
    client.folderCount = 1; // a total was taken: no per-file confirmation
    struct Case {
        const char* name;
        const char* type;
        UInt64 listed;
        const std::string* bytes;
    } cases[] = {{"t.txt", "A", text.size(), &text}, {"u.bin", "I", 1000, &binary}};
    OnWorker(main, [&] {
        ASSERT_TRUE(client.ConnectSync(("127.0.0.1:" + std::to_string(server.Port())).c_str(), "SSL"))
            << client.state;
        ASSERT_TRUE(client.LoginSync(server.User().c_str(), server.Password().c_str(), "")) << client.state;
        ASSERT_TRUE(client.tlsOn);
        ASSERT_TRUE(client.ChangeDir("/pub"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            client.transferType = c.type;
            ASSERT_TRUE(client.SendCommand("TYPE", c.type) > 0 && client.CheckTransferReply());
            CFileInfoList list;
            list.Add(new FileInfoClass(c.name, c.listed, 0, static_cast<const UTCDateTime*>(nullptr), "u",
                                       "g", "-rw-r--r--"));
            EXPECT_TRUE(client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false)) << client.state;
            EXPECT_TRUE(ReadAll(base + "/" + c.name) == *c.bytes)
                << ReadAll(base + "/" + c.name).size() << " of " << c.bytes->size() << " B";
        }
    });
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1) << "only the certificate";
    fs::remove_all(base);
}

} // namespace

// A move of a mixed tree where items fail or are skipped: a file the server cannot read (top level and
// inside a folder), a folder whose local name is taken by a file, a file whose existing-file question is
// answered "skip". Only what arrived whole is deleted; a folder goes only when all it held went.
TEST_F(DownloadPureFtpd, MoveDeletesOnlyWhatArrived) {
    OwnedFolder("pub/mv");
    OwnedFolder("pub/mv/sub");
    OwnedFolder("pub/mv/whole");
    OwnedFolder("pub/mv/clash");
    const std::map<std::string, std::string> files = {
        {"a.bin", Pattern(3000, 11)},     {"locked.bin", Pattern(100, 12)},  {"sub/c.bin", Pattern(4000, 13)},
        {"sub/d.bin", Pattern(200, 14)},  {"whole/e.bin", Pattern(500, 15)}, {"clash/f.bin", "f\n"},
        {"skipme.bin", Pattern(600, 16)},
    };
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(server.PutFile("pub/mv/" + name, bytes));
        ASSERT_EQ(chown((server.Root() + "/pub/mv/" + name).c_str(), PureFtpdServer::kUserId,
                        PureFtpdServer::kGroupId),
                  0);
    }
    ASSERT_EQ(chmod((server.Root() + "/pub/mv/locked.bin").c_str(), 0), 0);
    ASSERT_EQ(chmod((server.Root() + "/pub/mv/sub/d.bin").c_str(), 0), 0);
    std::ofstream(target + "/clash") << "a local file where the folder should go";
    std::ofstream(target + "/skipme.bin") << "the local version";
    main.Script(kFtpReplyErr, kAnswerGoOn);
    main.Script(kMsgDirOverFile, kAnswerGoOn);
    main.Script(kFtpFileExistErr, kAnswerSkip);
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/mv"));
        ok = DownloadListed(0x0002, 2); // move, binary
    });
    ASSERT_TRUE(ok) << client.state << " " << (client.reply.GetText() ? client.reply.GetText() : "");
    const std::string remote = server.Root() + "/pub/mv/";
    for (const char* gone : {"a.bin", "sub/c.bin", "whole/e.bin", "whole"}) {
        EXPECT_FALSE(fs::exists(remote + gone)) << gone << " arrived and is deleted";
    }
    for (const char* kept : {"locked.bin", "sub/d.bin", "clash/f.bin", "skipme.bin"}) {
        EXPECT_TRUE(fs::exists(remote + kept)) << kept << " did not arrive and stays";
        EXPECT_TRUE(ReadAll(remote + kept) == files.at(kept)) << kept;
    }
    EXPECT_TRUE(fs::is_directory(remote + "sub"));
    for (const char* arrived : {"a.bin", "sub/c.bin", "whole/e.bin"}) {
        EXPECT_TRUE(ReadAll(target + "/" + arrived) == files.at(arrived)) << arrived;
    }
    EXPECT_FALSE(fs::exists(target + "/locked.bin"));
    EXPECT_FALSE(fs::exists(target + "/sub/d.bin"));
    EXPECT_EQ(ReadAll(target + "/clash"), "a local file where the folder should go");
    EXPECT_EQ(ReadAll(target + "/skipme.bin"), "the local version");
    // The two refusals and the two conflicts were put to the user.
    int refusals = 0;
    for (const auto& m : main.Messages()) {
        if (m.id == kMsgQuestion && m.question == kFtpReplyErr)
            ++refusals;
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
}

// Two remote names that become one local name: "café" in UTF-8 and in Latin-1 (read as Latin-1 since it is
// no UTF-8). The second is a conflict, asked about even though the first wrote a resume row; with move, only
// what arrived whole goes from the server.
TEST_F(DownloadPureFtpd, TwoRemoteNamesOfOneLocalNameAreAConflict) {
    const std::string utf8 = "caf\xc3\xa9.txt", latin1 = "caf\xe9.txt";
    const std::map<std::string, std::string> files = {{utf8, Pattern(900, 21)}, {latin1, Pattern(700, 22)}};
    struct Case {
        uint32_t answer;
        std::string payload;
    };
    for (const Case& c : {Case{kAnswerRename, "cafe-2.txt"}, Case{kAnswerSkip, ""}}) {
        SCOPED_TRACE(c.answer);
        OwnedFolder("pub/names");
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(server.PutFile("pub/names/" + name, bytes));
            ASSERT_EQ(chown((server.Root() + "/pub/names/" + name).c_str(), PureFtpdServer::kUserId,
                            PureFtpdServer::kGroupId),
                      0);
        }
        main.Clear();
        main.Script(kFtpFileExistErr, c.answer, c.payload);
        bool ok = false;
        OnWorker(main, [&] {
            if (c.answer == kAnswerRename)
                Enter();
            client.ForgetCurrentDir();
            ASSERT_TRUE(client.ChangeDir("/pub/names"));
            ok = DownloadListed(0x0002, 2);
        });
        ASSERT_TRUE(ok) << client.state;
        int asked = 0;
        for (const auto& m : main.Messages()) {
            if (m.id == kMsgQuestion && m.question == kFtpFileExistErr)
                ++asked;
        }
        EXPECT_EQ(asked, 1);
        const std::string local = ReadAll(target + "/" + utf8);
        const std::string remote = server.Root() + "/pub/names/";
        if (c.answer == kAnswerRename) {
            const std::string renamed = ReadAll(target + "/cafe-2.txt");
            EXPECT_TRUE((local == files.at(utf8) && renamed == files.at(latin1)) ||
                        (local == files.at(latin1) && renamed == files.at(utf8)));
            EXPECT_TRUE(fs::is_empty(remote)) << "both arrived, both moved";
        } else {
            // The one that was skipped stays on the server; the local file holds the other one.
            std::vector<std::string> left;
            for (const auto& item : fs::directory_iterator(remote))
                left.push_back(item.path().filename().string());
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(ReadAll(remote + left[0]) == files.at(left[0]));
            EXPECT_TRUE(local == files.at(left[0] == utf8 ? latin1 : utf8));
        }
        fs::remove_all(server.Root() + "/pub/names");
        fs::remove_all(target);
        fs::create_directory(target);
    }
}

// A move whose deletes the server refuses (a folder of root's, with a file the user may read but not
// delete), and the user stops at the refusal: what was deleted before stays deleted, the refused file is on
// both sides, and the command fails with the refusal instead of passing as a move done.
TEST_F(DownloadPureFtpd, MoveStoppedAtARefusedDeleteFails) {
    OwnedFolder("pub/mv");
    const std::map<std::string, std::string> files = {{"a.bin", Pattern(700, 31)},
                                                      {"fixed/x.bin", Pattern(900, 32)}};
    fs::create_directories(server.Root() + "/pub/mv/fixed"); // root's: nothing in it can be deleted
    for (const auto& [name, bytes] : files)
        ASSERT_TRUE(server.PutFile("pub/mv/" + name, bytes));
    ASSERT_EQ(
        chown((server.Root() + "/pub/mv/a.bin").c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId),
        0);
    main.Script(kFtpReplyErr, kAnswerStop);
    main.Attach(client);
    bool ok = true;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/mv"));
        ok = DownloadListed(0x0002, 2); // move, binary
    });
    EXPECT_FALSE(ok) << "the move did not finish";
    EXPECT_EQ(client.state, kFtpReplyErr);
    const std::string remote = server.Root() + "/pub/mv/";
    EXPECT_FALSE(fs::exists(remote + "a.bin"));
    EXPECT_TRUE(ReadAll(remote + "fixed/x.bin") == files.at("fixed/x.bin"));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadAll(target + "/" + name) == bytes) << name;
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
}

// Two remote folders of one local name ("café" in UTF-8 and in Latin-1): the second is walked into the
// folder the first made, not passed over as done by the first one's resume row, and a file of the same name
// in both is a conflict. With move and "rename", every file arrives and every one goes from the server.
TEST_F(DownloadPureFtpd, TwoRemoteFoldersOfOneLocalNameAreBothWalked) {
    const std::string utf8 = "caf\xc3\xa9", latin1 = "caf\xe9";
    OwnedFolder("pub/names/" + utf8);
    OwnedFolder("pub/names/" + latin1);
    OwnedFolder("pub/names");
    const std::map<std::string, std::string> files = {{utf8 + "/x.txt", Pattern(300, 41)},
                                                      {latin1 + "/x.txt", Pattern(400, 42)},
                                                      {latin1 + "/y.txt", Pattern(500, 43)}};
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(server.PutFile("pub/names/" + name, bytes));
        ASSERT_EQ(chown((server.Root() + "/pub/names/" + name).c_str(), PureFtpdServer::kUserId,
                        PureFtpdServer::kGroupId),
                  0);
    }
    main.Script(kFtpFileExistErr, kAnswerRename, "x-2.txt");
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/names"));
        ok = DownloadListed(0x0002, 2); // move, binary
    });
    ASSERT_TRUE(ok) << client.state;
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    const std::string local = target + "/" + utf8 + "/";
    const std::string x = ReadAll(local + "x.txt"), x2 = ReadAll(local + "x-2.txt");
    EXPECT_TRUE((x == files.at(utf8 + "/x.txt") && x2 == files.at(latin1 + "/x.txt")) ||
                (x == files.at(latin1 + "/x.txt") && x2 == files.at(utf8 + "/x.txt")));
    EXPECT_TRUE(ReadAll(local + "y.txt") == files.at(latin1 + "/y.txt"));
    EXPECT_TRUE(fs::is_empty(server.Root() + "/pub/names")) << "everything arrived, everything moved";
}

// Inside a moved folder, the second of two remote names of one local file is answered "overwrite": the first
// one's only local copy is gone, so it stays on the server and so does its folder, without a delete the
// server must refuse (the folder is not empty) put to the user.
TEST_F(DownloadPureFtpd, OverwrittenNameKeepsItsFolderOnTheServer) {
    const std::string utf8 = "caf\xc3\xa9.txt", latin1 = "caf\xe9.txt";
    OwnedFolder("pub/outer");
    OwnedFolder("pub/outer/names");
    const std::map<std::string, std::string> files = {{utf8, Pattern(300, 51)}, {latin1, Pattern(400, 52)}};
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(server.PutFile("pub/outer/names/" + name, bytes));
        ASSERT_EQ(chown((server.Root() + "/pub/outer/names/" + name).c_str(), PureFtpdServer::kUserId,
                        PureFtpdServer::kGroupId),
                  0);
    }
    main.Script(kFtpFileExistErr, kAnswerGoOn);
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/outer"));
        ok = DownloadListed(0x0002, 2); // move, binary
    });
    ASSERT_TRUE(ok) << client.state;
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        EXPECT_NE(m->question, kFtpReplyErr) << "no delete the server refuses";
    const std::string remote = server.Root() + "/pub/outer/names/";
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(remote))
        left.push_back(item.path().filename().string());
    ASSERT_EQ(left.size(), 1u) << "the overwritten one stays, the one that arrived goes";
    EXPECT_TRUE(ReadAll(remote + left[0]) == files.at(left[0]));
    EXPECT_TRUE(ReadAll(target + "/names/" + utf8) == files.at(left[0] == utf8 ? latin1 : utf8));
}

// A move of links selected at the top level (to a folder and to a file): what they lead to arrives, only
// the links go from the server, and the folder and file they led to stay whole.
TEST_F(DownloadPureFtpd, MoveOfTopLevelLinksDeletesOnlyTheLinks) {
    OwnedFolder("pub/real");
    OwnedFolder("pub/mv");
    const std::map<std::string, std::string> files = {{"real/in.bin", Pattern(800, 61)},
                                                      {"real/file.bin", Pattern(300, 62)}};
    for (const auto& [name, bytes] : files)
        ASSERT_TRUE(server.PutFile("pub/" + name, bytes));
    fs::create_directory_symlink("../real", server.Root() + "/pub/mv/dirlink");
    fs::create_symlink("../real/file.bin", server.Root() + "/pub/mv/filelink");
    for (const char* link : {"dirlink", "filelink"}) {
        ASSERT_EQ(lchown((server.Root() + "/pub/mv/" + link).c_str(), PureFtpdServer::kUserId,
                         PureFtpdServer::kGroupId),
                  0);
    }
    bool ok = false;
    OnWorker(main, [&] {
        Enter();
        ASSERT_TRUE(client.ChangeDir("/pub/mv"));
        client.askSize = true;
        ok = DownloadListed(0x0002, 2); // move, binary
    });
    ASSERT_TRUE(ok) << client.state;
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    for (const char* link : {"dirlink", "filelink"})
        EXPECT_FALSE(fs::is_symlink(server.Root() + "/pub/mv/" + link)) << link << " moved";
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(ReadAll(server.Root() + "/pub/" + name) == bytes) << name << " stays whole";
    EXPECT_TRUE(ReadAll(target + "/dirlink/in.bin") == files.at("real/in.bin"));
    EXPECT_TRUE(ReadAll(target + "/filelink") == files.at("real/file.bin"));
}

namespace {

// A typed path as the document hands it over: a destination head marked as a typed path, then the path.
bool DownloadTyped(DownloadTestClient& client, const std::string& target, const char* path) {
    constexpr UInt32 kTypedPathHead = 0x20;
    client.items = std::make_unique<CFileInfoList>();
    FSSpec spec{kLocalVolumeRefNum, PathParent(target), PathLastComponent(target)};
    auto* header = new FileInfoClass();
    header->SetFSSpec(&spec);
    header->attrib = kTypedPathHead;
    header->size = 2; // binary
    client.items->Add(header);
    client.items->Add(
        new FileInfoClass(path, 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    return client.DownloadItems(false);
}

} // namespace

// A typed path the server will not enter as a folder is looked for as a file in its parent folder; a path
// that is neither fails with its own error, and a connection lost on the way keeps the connection's.
TEST_F(DownloadPureFtpd, TypedPathIsAFolderAFileInItsParentOrAnError) {
    ASSERT_TRUE(server.PutFile("pub/sub/b.bin", Pattern(5000, 3)));
    ASSERT_TRUE(server.PutFile("pub/sub/c.txt", "c\n"));
    struct Case {
        const char* path;
        bool ok;
        std::map<std::string, std::string> arrived;
    };
    const std::string b = Pattern(5000, 3);
    const Case cases[] = {
        {"/pub/sub/b.bin", true, {{"b.bin", b}}},
        {"/pub/sub", true, {{"sub", "<folder>"}, {"sub/b.bin", b}, {"sub/c.txt", "c\n"}}},
        {"/pub/sub/none.bin", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(target);
        fs::create_directories(target);
        main.Attach(client); // a fresh answer pipe and connection for each path
        bool ok = false;
        int state = 0;
        std::string errorPath;
        OnWorker(main, [&] {
            Enter();
            ok = DownloadTyped(client, target, c.path);
            state = client.state;
            errorPath = client.errorPath.Text() ? client.errorPath.Text() : "";
            client.Disconnect();
        });
        EXPECT_EQ(ok, c.ok) << state;
        const auto arrived = Tree(target);
        std::string names;
        for (const auto& [path, bytes] : arrived)
            names += path + ":" + std::to_string(bytes.size()) + " ";
        EXPECT_TRUE(arrived == c.arrived) << names;
        if (!c.ok) {
            EXPECT_EQ(state, kFtpFileIncompl);
            EXPECT_EQ(errorPath, c.path);
        }
    }

    // The connection drops before the path is looked at: its error stays, not "no such item".
    fs::remove_all(target);
    fs::create_directories(target);
    main.Attach(client);
    bool ok = true;
    OnWorker(main, [&] {
        Enter();
        server.Stop();
        shutdown(client.controlSocket, SHUT_RDWR);
        ok = DownloadTyped(client, target, "/pub/sub/b.bin");
    });
    EXPECT_FALSE(ok);
    EXPECT_NE(client.state, kFtpFileIncompl);
    EXPECT_NE(client.state, kFtpNoErr);
    EXPECT_TRUE(Tree(target).empty());
}
