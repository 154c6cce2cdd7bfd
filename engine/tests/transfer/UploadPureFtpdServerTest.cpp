// Whole upload commands against a real pure-ftpd: a tree with a link circle arrives byte for byte, the
// header's target forms, transfer type 4, and the conflict answers (resume, skip, rename).
#include "engine/stores/ResumeStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/UploadTestClient.h"
#include "engine/tests/transfer/UploadTestFiles.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testenv::PureFtpdServer;
using uploadtest::ReadFile;
using uploadtest::TempFolder;
using uploadtest::TreeContents;
using uploadtest::WriteFile;

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed + i / 977) & 0xFF);
    return bytes;
}

// The SHA-256 of every file of a tree, by relative path.
std::map<std::string, std::string> Checksums(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : TreeContents(top))
        out[path] = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
                        .toHex()
                        .toStdString();
    return out;
}

// An upload command: header (target text, transfer type, option bits) and the selected local items.
struct Upload {
    std::string target;
    UInt64 type = 2;
    UInt32 bits = 0;
    std::vector<std::pair<std::string, bool>> items; // absolute path, is folder
};

struct Outcome {
    bool ok = false;
    int state = -1;
};

class UploadRun {
public:
    explicit UploadRun(PureFtpdServer& s) : server(s) {
        main.Attach(client);
        main.SetQuestionReader([](CPortComm* w, uintptr_t) { return static_cast<CFtpClient*>(w)->state; });
        main.Script(42, kAnswerGoOn);
    }

    // How often the question of that code was asked so far.
    int Asked(int question) const {
        int n = 0;
        for (const auto* m : main.MessagesWithId(kMsgQuestion))
            n += m->question == question ? 1 : 0;
        return n;
    }

    Outcome Run(const Upload& upload, const char* folder = "/") {
        auto list = std::make_unique<CFileInfoList>();
        list->Add(new FileInfoClass(upload.target.c_str(), upload.type, upload.bits,
                                    static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        for (const auto& [path, isFolder] : upload.items) {
            FSSpec spec;
            FSMakeFSSpec(PathParent(path).c_str(), PathLastComponent(path).c_str(), &spec);
            list->Add(
                new FileInfoClass(&spec, spec.name.c_str(), fs::is_directory(path) ? 0 : fs::file_size(path),
                                  isFolder ? 0x004 : 0, static_cast<const UTCDateTime*>(nullptr), "", 0));
        }
        client.items = std::move(list);
        Outcome outcome;
        OnWorker(main, [&] {
            if (!client.connected.Read() &&
                !client.Open(server.Port(), server.User().c_str(), server.Password().c_str())) {
                ADD_FAILURE() << "login: " << client.reply.GetText();
                return;
            }
            client.systemText = "UNIX Type: L8";
            if (!client.ChangeDir(folder)) {
                ADD_FAILURE() << "CWD " << folder << ": " << client.reply.GetText();
                return;
            }
            client.state = kFtpNoErr; // as every command starts
            outcome.ok = client.UploadItems(false);
            outcome.state = client.state;
        });
        return outcome;
    }

    PureFtpdServer& server;
    testenv::ScriptedMainThread main;
    UploadTestClient client;
};

} // namespace

TEST(UploadPureFtpd, TreeArrivesIdenticalAndLinkCircleIsNotFollowed) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    TempFolder local;
    const fs::path top = fs::path(local.Path()) / "project";
    WriteFile(top / "big.bin", Pattern(3 * kTransferBlockBytes + 123, 1));
    WriteFile(top / "notes.txt", "one\ntwo\r\nthree\n");
    WriteFile(top / "src" / "main.c", "int main() { return 0; }\n");
    WriteFile(top / "src" / "deep" / "data.bin", Pattern(70000, 2));
    WriteFile(top / "src" / "deep" / "empty.bin", "");
    fs::create_directories(top / "emptyfolder");
    fs::create_directory_symlink(top, top / "src" / "back-to-top"); // a circle
    fs::create_symlink(top / "nowhere", top / "dangling");

    UploadRun run(server);
    const Outcome outcome = run.Run({"", 2, 0, {{top.string(), true}}});
    ASSERT_TRUE(outcome.ok) << outcome.state << " " << run.client.reply.GetText() << server.Log();
    const fs::path remote = fs::path(server.Root()) / "project";
    EXPECT_EQ(Checksums(remote), Checksums(top));
    EXPECT_EQ(Checksums(remote).size(), 5u);
    EXPECT_TRUE(fs::is_directory(remote / "emptyfolder"));
    EXPECT_FALSE(fs::exists(remote / "src" / "back-to-top"));
    EXPECT_FALSE(fs::exists(remote / "dangling"));
    // Binary transfer: the text file's bytes are unchanged too.
    EXPECT_EQ(ReadFile(remote / "notes.txt"), "one\ntwo\r\nthree\n");
    EXPECT_EQ(run.main.CountOf(kMsgQuestion), 1); // the confirmation only: the server folder was empty
    EXPECT_EQ(run.client.jobTotalBytes, 3.0 * kTransferBlockBytes + 123 + 15 + 25 + 70000);
    // The command returns to the folder it started in.
    EXPECT_STREQ(run.client.currentDir.Text(), "/");
}

// With links followed, a link back to a folder already being sent is not walked again: the upload ends,
// and every real file arrives once.
TEST(UploadPureFtpd, FollowedLinkCircleEndsAfterOneTurn) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    TempFolder local;
    const fs::path top = fs::path(local.Path()) / "circle";
    WriteFile(top / "a.txt", "top file\n");
    WriteFile(top / "sub" / "b.bin", Pattern(20000, 4));
    fs::create_directory_symlink(top, top / "sub" / "up");
    NPrefs prefs;
    prefs.SetLocalLinks(true);

    UploadRun run(server);
    const Outcome outcome = run.Run({"", 2, 0, {{top.string(), true}}});
    ASSERT_TRUE(outcome.ok) << outcome.state << " " << run.client.reply.GetText();
    const fs::path remote = fs::path(server.Root()) / "circle";
    EXPECT_EQ(Checksums(remote), Checksums(top));
    EXPECT_FALSE(fs::exists(remote / "sub" / "up" / "a.txt"));
}

TEST(UploadPureFtpd, HeaderTargetsAndTransferTypes) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("sub/keep.txt", "keep"));
    // The server's user must be able to write into the folder.
    ASSERT_EQ(chown((server.Root() + "/sub").c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId), 0);
    TempFolder local;
    const std::string file = local.Path() + "/orig.bin";
    WriteFile(file, Pattern(5000, 3));
    UploadRun run(server);

    // Folder, "/" and a name: into that folder under that name.
    const Outcome into = run.Run({"sub/renamed.bin", 2, 0, {{file, false}}});
    ASSERT_TRUE(into.ok) << into.state << " " << run.client.reply.GetText();
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "sub" / "renamed.bin"), ReadFile(file));
    EXPECT_STREQ(run.client.currentDir.Text(), "/");
    // A name alone: into the current folder under that name.
    ASSERT_TRUE(run.Run({"solo.bin", 2, 0, {{file, false}}}).ok);
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "solo.bin"), ReadFile(file));
    // The whole text as the target folder (0x100), staying there (0x040).
    ASSERT_TRUE(run.Run({"sub", 2, 0x140, {{file, false}}}).ok);
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "sub" / "orig.bin"), ReadFile(file));
    EXPECT_STREQ(run.client.currentDir.Text(), "/sub");
    // Transfer type 4 ends the command before anything is sent.
    const Outcome refused = run.Run({"never.bin", 4, 0, {{file, false}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(fs::exists(fs::path(server.Root()) / "never.bin"));
    // Text transfer ("A"): line ends become CR LF on the wire; the server stores its own line ends.
    WriteFile(local.Path() + "/t.txt", "a\nb\rc\r\n");
    ASSERT_TRUE(run.Run({"", 3, 0, {{local.Path() + "/t.txt", false}}}, "/").ok);
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "t.txt"), "a\nb\nc\n");
    // An empty selection still succeeds.
    EXPECT_TRUE(run.Run({"", 2, 0, {}}).ok);
    // Only 0x002 asks afterwards: question 58 with the uploaded items, the header gone.
    EXPECT_EQ(run.Asked(58), 0);
    int itemsShown = -1;
    run.main.SetQuestionReader([&](CPortComm* w, uintptr_t datum) {
        auto* client = static_cast<CFtpClient*>(w);
        if (client->state == 58)
            itemsShown = reinterpret_cast<CFileInfoList*>(datum)->GetCount();
        return client->state;
    });
    run.main.Script(58, kAnswerGoOn);
    ASSERT_TRUE(run.Run({"after.bin", 2, 0x002, {{file, false}}}).ok);
    EXPECT_EQ(run.Asked(58), 1);
    EXPECT_EQ(itemsShown, 1);
}

TEST(UploadPureFtpd, ConflictAnswersResumeSkipAndRename) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    TempFolder local;
    const std::string content = Pattern(100000, 4);
    const std::string file = local.Path() + "/part.bin";
    WriteFile(file, content);
    // The server holds the first 30,000 bytes from an earlier, interrupted upload.
    ASSERT_TRUE(server.PutFile("part.bin", content.substr(0, 30000)));
    UploadRun run(server);

    run.main.Script(kFtpFileExistErr, kAnswerResume);
    ASSERT_TRUE(run.Run({"", 2, 0, {{file, false}}}).ok) << run.client.reply.GetText();
    EXPECT_TRUE(ReadFile(fs::path(server.Root()) / "part.bin") == content);
    EXPECT_EQ(run.client.restState, 0);

    // Skip leaves the server's file alone.
    const std::string other = local.Path() + "/part2/part.bin";
    WriteFile(other, "replacement");
    run.main.Script(kFtpFileExistErr, kAnswerSkip);
    ASSERT_TRUE(run.Run({"", 2, 0, {{other, false}}}).ok);
    EXPECT_TRUE(ReadFile(fs::path(server.Root()) / "part.bin") == content);

    // Rename to a name that exists asks again; then to a free name, which is used.
    ASSERT_TRUE(server.PutFile("taken.bin", "taken"));
    run.main.Script(kFtpFileExistErr, {{kAnswerRename, "taken.bin"}, {kAnswerRename, "fresh.bin"}});
    ASSERT_TRUE(run.Run({"", 2, 0, {{other, false}}}).ok);
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "fresh.bin"), "replacement");
    EXPECT_EQ(ReadFile(fs::path(server.Root()) / "taken.bin"), "taken");
}

TEST(UploadPureFtpd, StoppedUploadReRunSkipsWhatIsDone) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    TempFolder local;
    const std::string first = local.Path() + "/first.bin", second = local.Path() + "/second.bin";
    WriteFile(first, Pattern(4 * kTransferBlockBytes, 5));
    WriteFile(second, Pattern(40 * kTransferBlockBytes, 6));
    UploadRun run(server);
    // Stop two blocks into the second file.
    run.client.stopAfterBlocks = 4 + 2;
    const Outcome stopped = run.Run({"", 2, 0, {{first, false}, {second, false}}});
    EXPECT_FALSE(stopped.ok);
    const fs::path remoteFirst = fs::path(server.Root()) / "first.bin";
    const fs::path remoteSecond = fs::path(server.Root()) / "second.bin";
    ASSERT_EQ(ReadFile(remoteFirst), ReadFile(first));
    // The server resumes, so the partial file stays for a later resume.
    EXPECT_EQ(run.client.restState, 0);
    EXPECT_LT(fs::file_size(remoteSecond), fs::file_size(second));
    const auto firstWritten = fs::last_write_time(remoteFirst);

    // The re-run of the stored command: the done file is not sent again, the stopped one is.
    run.client.abortFlag.Write(false);
    run.client.stopAfterBlocks = 0;
    run.client.uploadRestart = true;
    run.client.items.reset();
    const Outcome rerun = run.Run({"", 2, 0, {{first, false}, {second, false}}});
    ASSERT_TRUE(rerun.ok) << rerun.state << " " << run.client.reply.GetText();
    EXPECT_EQ(ReadFile(remoteSecond), ReadFile(second));
    EXPECT_EQ(fs::last_write_time(remoteFirst), firstWritten);
    EXPECT_FALSE(run.client.uploadRestart);
}

// A folder the server's user may not write into: pure-ftpd refuses the file with 553, the resume store keeps
// it as refused, and the re-run of the command neither sends it nor asks about it again.
TEST(UploadPureFtpd, RefusedFileIsRecordedAndSkippedOnReRun) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("locked/keep.txt", "keep")); // made by root: closed to the server's user
    TempFolder local;
    const std::string file = local.Path() + "/refused.bin";
    WriteFile(file, Pattern(3000, 7));
    UploadRun run(server);
    run.main.Script(kFtpReplyErr, kAnswerSkip);
    int refusal = 0; // the reply code the refusal question shows
    run.main.SetQuestionReader([&](CPortComm* w, uintptr_t) {
        auto* client = static_cast<CFtpClient*>(w);
        if (client->state == kFtpReplyErr)
            refusal = client->reply.code;
        return client->state;
    });

    const Outcome first = run.Run({"locked/refused.bin", 2, 0, {{file, false}}});
    ASSERT_TRUE(first.ok) << first.state << " " << run.client.reply.GetText();
    EXPECT_EQ(run.Asked(kFtpReplyErr), 1);
    EXPECT_FALSE(fs::exists(fs::path(server.Root()) / "locked" / "refused.bin"));
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(file.c_str(), &ref, nullptr), noErr);
    int ok = -1;
    ASSERT_TRUE(QueryResumeOkForLocalFile(&run.client.stores, &ref, &ok));
    EXPECT_EQ(ok, kResumeRefused);
    EXPECT_EQ(refusal, 553);

    run.client.uploadRestart = true;
    ASSERT_TRUE(run.Run({"locked/refused.bin", 2, 0, {{file, false}}}).ok);
    EXPECT_EQ(run.Asked(kFtpReplyErr), 1);
}

// The question about a folder that cannot be made names the folder as it is written, and keeps the
// server's reply whole: a "%@" in the name takes nothing.
TEST(UploadPureFtpd, AFolderThatCannotBeMadeIsNamedAsWrittenInItsQuestion) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    ASSERT_TRUE(server.PutFile("up/new %@ folder", "a root-owned file where the folder should be made"));
    TempFolder local;
    fs::create_directories(local.Path() + "/new %@ folder");
    WriteFile(local.Path() + "/new %@ folder/a.txt", "a\n");
    UploadRun run(server);
    QString asked;
    run.main.SetQuestionReader([&](CPortComm* w, uintptr_t datum) {
        auto* client = static_cast<CFtpClient*>(w);
        if (client->state == kFtpCdMakeErr && datum != 0)
            asked = CFStringGetQString(reinterpret_cast<CFStringRef>(datum));
        return client->state;
    });
    run.main.Script(kFtpCdMakeErr, kAnswerGoOn);
    Upload upload{"", 2, 0x002, {{local.Path() + "/new %@ folder", true}}};
    run.Run(upload, "/up");
    EXPECT_EQ(run.Asked(kFtpCdMakeErr), 1);
    const QString lead = LoadLocalized(QStringLiteral("MsgDCrErr")).section(QStringLiteral("%@"), 0, 0);
    EXPECT_TRUE(asked.startsWith(lead + QChar(0x2068) + "new %@ folder" + QChar(0x2069)))
        << asked.toStdString();
    // Once in the question's own words, once in the server's reply, which names it too.
    EXPECT_EQ(asked.count(QStringLiteral("new %@ folder")), 2) << asked.toStdString();
}

// An upload that asks afterwards whether to remove the local sources (question 58) offers only what the
// server took whole: not a folder in which a STOR was refused, not a file skipped at its conflict, not a
// folder with an item below it that could not be made.
TEST(UploadPureFtpd, RemovalIsOfferedOnlyForWhatArrived) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    ASSERT_TRUE(server.PutFile("up/locked/keep.txt", "keep")); // made by root: the server's user cannot write
    ASSERT_TRUE(server.PutFile("up/skip.bin", "the server's version"));
    ASSERT_TRUE(server.MakeFolder("up/partial"));
    ASSERT_TRUE(server.PutFile("up/partial/blocked", "a root-owned file where a folder should be made"));
    const std::string up = server.Root() + "/up/";
    ASSERT_EQ(chown((up + "skip.bin").c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId), 0);

    TempFolder local;
    const std::map<std::string, std::string> files = {
        {"ok.bin", Pattern(5000, 1)},
        {"locked/refused.bin", Pattern(700, 2)},
        {"skip.bin", Pattern(800, 3)},
        {"tree/a.txt", "a\n"},
        {"tree/deeper/b.bin", Pattern(90, 4)},
        {"partial/x.bin", Pattern(300, 5)},
        {"partial/blocked/y.bin", Pattern(10, 6)},
    };
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(local.Path() + "/" + name).parent_path());
        WriteFile(local.Path() + "/" + name, bytes);
    }
    UploadRun run(server);
    run.main.Script(kFtpFileExistErr, kAnswerSkip);
    run.main.Script(kFtpReplyErr, kAnswerGoOn);
    run.main.Script(kFtpCdMakeErr, kAnswerGoOn);
    std::vector<std::string> offered;
    run.main.SetQuestionReader([&](CPortComm* w, uintptr_t datum) {
        auto* client = static_cast<CFtpClient*>(w);
        if (client->state == 58) {
            auto* list = reinterpret_cast<CFileInfoList*>(datum);
            FileInfoClass* e = nullptr;
            int pos = 0;
            while (list->GetNext(&e, &pos))
                offered.push_back(e->name.Text());
        }
        return client->state;
    });
    run.main.Script(58, kAnswerGoOn);
    Upload upload{"", 2, 0x002, {}};
    for (const char* name : {"ok.bin", "locked", "skip.bin", "tree", "partial"})
        upload.items.push_back({local.Path() + "/" + name, fs::is_directory(local.Path() + "/" + name)});
    const Outcome outcome = run.Run(upload, "/up");
    ASSERT_TRUE(outcome.ok) << outcome.state << " " << run.client.reply.GetText();

    // The folder that arrived whole comes with each file and folder sent out of it, so that the move removes
    // those and nothing put into the folder meanwhile.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"a.txt", "b.bin", "deeper", "ok.bin", "tree"}));
    EXPECT_EQ(run.Asked(kFtpReplyErr), 1);  // the refused STOR
    EXPECT_EQ(run.Asked(kFtpCdMakeErr), 1); // the folder that could not be made
    EXPECT_EQ(run.main.UnscriptedQuestions(), 0);
    // The server's disk: what arrived is byte-identical, what did not is as it was.
    for (const char* arrived : {"ok.bin", "tree/a.txt", "tree/deeper/b.bin", "partial/x.bin"})
        EXPECT_EQ(ReadFile(up + arrived), files.at(arrived)) << arrived;
    EXPECT_FALSE(fs::exists(up + "locked/refused.bin"));
    EXPECT_EQ(ReadFile(up + "skip.bin"), "the server's version");
    EXPECT_FALSE(fs::is_directory(up + "partial/blocked"));
    // The local disk keeps every source.
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadFile(local.Path() + "/" + name), bytes) << name;
}
