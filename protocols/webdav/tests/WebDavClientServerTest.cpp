// The WebDAV client driven as a pane drives it, through the command entry and the worker thread, against a
// real Apache with mod_dav: connecting and finding the server's tree, browsing, whole trees down and up,
// renames and moves that never replace an item unasked, deletes.
#include "engine/ftp/TlsContext.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileRefs.h"
#include "protocols/webdav/WebDav.h"
#include "protocols/webdav/tests/ApacheDavTestSupport.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/WaitUntil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using davtest::CountLines;
using davtest::ReadAll;

// Builds a bare entry with size 0 and no date, marked as a folder only when asked, for the lists
// handed to commands.
FileInfoClass* Entry(const char* name, bool folder = false) {
    return new FileInfoClass(name, 0, folder ? kAttribFolder : 0, static_cast<const UTCDateTime*>(nullptr),
                             "", "", "");
}

// Entries keep the order given. Several commands read the first entry as something other than an
// item: a header for the download target, or the destination folder of a move.
std::unique_ptr<CFileInfoList> ListOf(std::vector<FileInfoClass*> entries) {
    auto list = std::make_unique<CFileInfoList>();
    for (FileInfoClass* e : entries)
        list->Add(e);
    return list;
}

// Each test gets a new client attached to a scripted main thread. Questions with the two size
// states are answered with "go on" before any test runs.
class DavClient : public davtest::ApacheDavSuite {
protected:
    void SetUp() override {
        ApacheDavSuite::SetUp();
        dav = std::make_unique<WebDav>();
        main.Attach(*dav);
        // The lambda reads dav when it is called, not when it is set, so it still follows the
        // client after a test replaces dav and attaches it again.
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return dav->state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.Script(kFtpSetSize42, kAnswerGoOn);
    }
    void TearDown() override {
        // The client is destroyed before the suite's own teardown, so it ends while the server is
        // still up.
        dav.reset();
        ApacheDavSuite::TearDown();
    }

    // One command through the command entry; the state it left (0 for success).
    int Run(int kind, const void* param) {
        // The count is taken before the command starts, so the wait below is for this command's
        // finish and not an earlier one.
        const int before = main.CountOf(kMsgFinished);
        // -1 means the command entry refused the command. -2 (below) means it did not end in time.
        if (!dav->BeginAsyncCommand(kind, param))
            return -1;
        // Two things must both happen: a new finished message arrives within 30000 ms, and then
        // the client is idle with its thread stopped. Only then is its state read.
        const bool ended =
            main.RunUntil([&] { return main.CountOf(kMsgFinished) > before; }, 30000) &&
            testenv::WaitUntil([&] { return dav->GetCommand() == kCmdIdle && !dav->IsRunning(); });
        // Handles what the worker posted along with the finish before the caller looks at the
        // client.
        main.ProcessPending();
        return ended ? dav->state : -2;
    }
    // The strings live on this frame. That is enough because Run returns only after the command
    // has ended. The third slot of the command strings is left null.
    int Texts(int kind, const std::string& a, const std::string& b = "") {
        XString first(a.c_str()), second(b.c_str());
        SCommandStrings strings{&first, &second, nullptr};
        return Run(kind, &strings);
    }
    int Text(int kind, const std::string& a) {
        XString text(a.c_str());
        return Run(kind, &text);
    }
    // The list stays owned here for the whole command, since Run waits for it to end, and is freed
    // when List returns.
    int List(std::unique_ptr<CFileInfoList> list, int kind) { return Run(kind, list.get()); }

    // Connected and logged in at that address. The server writes a request's log line only after its
    // answer, so the client can be done before the line is: this returns once the lines of its three
    // OPTIONS (one to connect, two to log in) are written, and a later line is a later request.
    void Open(const std::string& address) {
        // Only log lines written after this size are counted, so OPTIONS lines from earlier
        // connects never satisfy the wait.
        const size_t before = server->AccessLog().size();
        ASSERT_EQ(Texts(kCmdConnect, address), kFtpNoErr) << address;
        ASSERT_EQ(Texts(kCmdLogin, server->User(), server->Password()), kFtpNoErr) << address;
        ASSERT_TRUE(testenv::WaitUntil([&] { return CountLines(LogSince(before), "OPTIONS ") >= 3; }))
            << LogSince(before);
    }
    // Walks the client's listing with the GetNext cursor. Sorting makes the comparisons
    // independent of the order the server answered in.
    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (dav->listing.GetNext(&e, &pos))
            names.push_back(e->name.Text());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Http() const { return "127.0.0.1:" + std::to_string(server->HttpPort()); }
    std::string LogSince(size_t before) const { return server->AccessLog().substr(before); }
    // The server writes a request's log line just after its answer: the count is awaited (bounded).
    int Logged(const std::string& part, int expected) const {
        testenv::WaitUntil([&] { return CountLines(server->AccessLog(), part) >= expected; },
                           std::chrono::milliseconds(3000));
        return CountLines(server->AccessLog(), part);
    }

    // Declared before main and dav, so it is built first and destroyed last.
    NPrefs prefs;
    testenv::ScriptedMainThread main;
    std::unique_ptr<WebDav> dav;
};

TEST_F(DavClient, TheAddressKeepsItsPortAndTheServersTreeIsFound) {
    ASSERT_TRUE(server->PutFile("found.txt", "x"));
    const std::string https = "127.0.0.1:" + std::to_string(server->HttpsPort());
    // address is what the user types. base, path, root and folder are what connecting makes of it.
    // afterListBase is the base address once the first listing has found the tree.
    struct Case {
        std::string address, base, path, root, folder, afterListBase;
    } const cases[] = {
        {Http() + "/dav/", "http://" + Http(), "/dav/", "dav/", "dav/", "http://" + Http()},
        {https + "/ddav/", "https://" + https, "/ddav/", "ddav/", "ddav/", "https://" + https},
        {"user@" + Http(), "http://" + Http(), "/", "", "/", "http://" + Http() + "/dav"},
    };
    // In the third case there is no path, so the client starts at "/" and the listing moves the
    // base address to the "/dav" tree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A new client per case keeps one connect from inheriting the state of the previous case.
        dav = std::make_unique<WebDav>();
        main.Attach(*dav);
        ASSERT_EQ(Texts(kCmdConnect, c.address), kFtpNoErr);
        EXPECT_EQ(dav->baseAddress, c.base);
        EXPECT_EQ(dav->currentPath, c.path);
        EXPECT_EQ(dav->rootPath, c.root);
        EXPECT_EQ(dav->folderName, c.folder);
        ASSERT_EQ(Texts(kCmdLogin, server->User(), server->Password()), kFtpNoErr);
        EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
        EXPECT_EQ(dav->baseAddress, c.afterListBase);
        // found.txt was put in the DAV root, so seeing it shows that each listing reached the
        // server's tree.
        const auto names = ListedNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "found.txt"), names.end());
    }
}

// Basic over plain HTTP carries the password readable on the way: it still works, the user chose the address,
// but each login says so in the trace, and never with the password. Digest and HTTPS say nothing.
TEST_F(DavClient, APasswordSentInTheClearIsSaidAtEachLogin) {
    const std::string https = "127.0.0.1:" + std::to_string(server->HttpsPort());
    // lines is how many clear-password warnings the two logins must produce: one per login for
    // Basic over plain HTTP, none otherwise.
    struct Case {
        std::string address;
        int lines;
    } const cases[] = {
        {"http://" + Http() + "/dav/", 2},
        {"http://" + Http() + "/ddav/", 0},
        {"https://" + https + "/dav/", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        dav = std::make_unique<WebDav>();
        // Every trace level is on, so a login warning cannot be missed for being filtered out.
        dav->SetTraceLevel(kTraceLevelAll);
        main.Attach(*dav);
        // Clears what the main thread recorded, so the traces counted are this case's alone.
        main.Clear();
        ASSERT_EQ(Texts(kCmdConnect, c.address), kFtpNoErr);
        // Two logins on the same connection: the warning must come again at the second one, not
        // just once per connect.
        for (int login = 0; login < 2; ++login) {
            ASSERT_EQ(Texts(kCmdLogin, server->User(), server->Password()), kFtpNoErr);
            ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
        }
        int said = 0;
        // Each trace line is compared whole: the error marker character, then the text, ending in
        // "\r". No trace line may hold the password.
        for (const std::string& t : Traces(main)) {
            said += t == std::string(1, static_cast<char>(kTraceError)) +
                                "The password is sent unencrypted: the server asks for it in the clear over "
                                "plain HTTP.\r"
                        ? 1
                        : 0;
            EXPECT_EQ(t.find(server->Password()), std::string::npos) << t;
        }
        EXPECT_EQ(said, c.lines);
    }
}

TEST_F(DavClient, AReconnectFindsTheServersTreeAgain) {
    ASSERT_TRUE(server->PutFile("again.txt", "x"));
    // The same client connects twice. The second connect must find the "/dav" tree again rather
    // than keep what the first one found.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Open(Http());
        ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
        EXPECT_EQ(dav->baseAddress, "http://" + Http() + "/dav");
        const auto names = ListedNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "again.txt"), names.end());
    }
}

TEST_F(DavClient, RedirectsAreFollowedWithinTheServerAndLoopsEnd) {
    Open(Http() + "/dav/");
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    ASSERT_EQ(Text(kCmdChangeDir, "/moved/"), kFtpNoErr);
    // Listing "/moved/" ends with the client at "/dav/" on the same base, so the redirect was
    // followed and its target became the current folder.
    EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(dav->currentPath, "/dav/");
    EXPECT_EQ(dav->baseAddress, "http://" + Http());

    // A loop gives up after the limit and the folder the user came from is listed again.
    ASSERT_TRUE(server->MakeFolder("rd"));
    ASSERT_EQ(Text(kCmdChangeDir, "rd"), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    ASSERT_EQ(Text(kCmdChangeDir, "/loop/"), kFtpNoErr);
    EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpReplyErr);
    // The first request plus one per allowed redirect. With a limit of 3, for example, /loop/ is
    // asked 4 times.
    const int tries = 1 + WebDav::kWebDavMaxRedirects;
    EXPECT_EQ(Logged("PROPFIND /loop/ ", tries), tries);
    // Counts are cumulative from the start of the log, so the earlier listing of /dav/rd/ is one
    // of the two.
    EXPECT_EQ(Logged("PROPFIND /dav/rd/ ", 2), 2); // the listing before, and the return
    EXPECT_EQ(dav->currentPath, "/dav/rd/");

    // When the folder it came from fails as well, that folder is asked once and the client gives up.
    ASSERT_EQ(Text(kCmdChangeDir, "/loop/"), kFtpNoErr);
    // Starting from /loop/ means the folder to fall back to loops as well.
    ASSERT_EQ(Text(kCmdChangeDir, "/loop/inner/"), kFtpNoErr);
    EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpConnErr);
    EXPECT_EQ(Logged("PROPFIND /loop/inner/ ", tries), tries);
    // /loop/ loops once before this step and once more as the fallback, so its count doubles. The
    // client then reports a connection error and is disconnected.
    EXPECT_EQ(Logged("PROPFIND /loop/ ", 2 * tries), 2 * tries);
    EXPECT_FALSE(dav->connected.Read());
}

TEST_F(DavClient, ChangingFolderIsPathArithmeticThatStopsAtTheRoot) {
    ASSERT_TRUE(server->MakeFolder("docs/sub"));
    Open(Http() + "/dav/");
    const size_t before = server->AccessLog().size();
    // Each row starts where the previous one left off. The second "up" shows that going up from
    // "/dav/" stays there.
    struct Step {
        int kind;
        const char* target;
        const char* path;
        const char* folder;
    } const steps[] = {
        {kCmdChangeDir, "docs", "/dav/docs/", "docs"},
        {kCmdChangeDir, "sub", "/dav/docs/sub/", "sub"},
        {kCmdChangeDir, "..", "/dav/docs/", "docs"},
        {kCmdChangeDirUp, nullptr, "/dav/", "dav"},
        {kCmdChangeDirUp, nullptr, "/dav/", "dav"},
        {kCmdChangeDir, "/dav/docs/sub", "/dav/docs/sub/", "sub"},
        {kCmdChangeDir, "dav/", "/dav/", "dav"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.target != nullptr ? s.target : "up");
        EXPECT_EQ(s.target != nullptr ? Text(s.kind, s.target) : Run(s.kind, nullptr), kFtpNoErr);
        EXPECT_EQ(dav->currentPath, s.path);
        EXPECT_EQ(dav->folderName, s.folder);
    }
    // None of the folder changes above sent a request; they only changed the path and the folder
    // name.
    EXPECT_EQ(LogSince(before), ""); // no request
    ASSERT_EQ(Text(kCmdChangeDir, "docs"), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    // The listing of docs holds ".." and the subfolder, and nothing else.
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "sub"}));
}

TEST_F(DavClient, ATreeGoesDownAndBackUpUnchanged) {
    // The names have spaces, "#" and "%" so escaping is exercised both ways.
    const std::vector<std::string> files = {"tree/top.txt", "tree/a b/mid #1.txt", "tree/a b/100%/deep.bin",
                                            "tree/a b/100%/x#y z.txt"};
    ASSERT_TRUE(server->MakeFolder("tree/a b/100%"));
    // File i holds its path followed by 1000*i copies of the letter 'a'+i. For example, the third
    // file gets 2000 'c' characters, so the sizes differ.
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(server->PutFile(files[i], files[i] + std::string(1000 * i, char('a' + i))));
    // An existing empty folder on the way up is taken as it is.
    ASSERT_TRUE(server->MakeFolder("copy/tree/a b"));
    Open(Http() + "/dav/");
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);

    // The download target is the local folder, given as its parent and last component. It travels
    // in a header entry put first in the list.
    FSSpec target{kLocalVolumeRefNum, PathParent(local), PathLastComponent(local)};
    auto* header = new FileInfoClass();
    header->SetFSSpec(&target);
    header->attrib = kAttribFolder;
    header->size = 2;
    ASSERT_EQ(List(ListOf({header, Entry("tree", true)}), kCmdDownload), kFtpNoErr);
    // Sums the sizes of the downloaded files to compare with the client's done bytes.
    double treeBytes = 0;
    for (const auto& f : files) {
        EXPECT_EQ(ReadAll(local + "/" + f), ReadAll(server->DavRoot() + "/" + f)) << f;
        treeBytes += static_cast<double>(ReadAll(local + "/" + f).size());
    }
    // The command's count is that of the whole tree (the queue shows a folder's bytes by it), not of its
    // last file.
    EXPECT_DOUBLE_EQ(dav->doneBytes, treeBytes);

    ASSERT_EQ(Text(kCmdChangeDir, "copy"), kFtpNoErr);
    // The upload list starts with an entry with an empty name, followed by the local tree as a
    // folder.
    auto up = ListOf(
        {new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr)});
    FSSpec tree;
    FSMakeFSSpec(local.c_str(), "tree", &tree);
    up->Add(
        new FileInfoClass(&tree, "tree", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", 0));
    const size_t before = server->AccessLog().size();
    ASSERT_EQ(List(std::move(up), kCmdUpload), kFtpNoErr);
    EXPECT_DOUBLE_EQ(dav->doneBytes, treeBytes);
    // diff -r exits with 0 only if the uploaded copy matches the original tree file for file.
    EXPECT_EQ(std::system(
                  ("diff -r '" + server->DavRoot() + "/tree' '" + server->DavRoot() + "/copy/tree'").c_str()),
              0);
    // "tree" and "a b" exist already; the refusal is taken as the folder being there.
    EXPECT_EQ(Logged("MKCOL /dav/copy/tree HTTP/1.1|Kestrow|-|-|405", 1), 1) << LogSince(before);
    // The space in "a b" goes out escaped as %20 in the request path.
    EXPECT_EQ(Logged("MKCOL /dav/copy/tree/a%20b HTTP/1.1|Kestrow|-|-|405", 1), 1) << LogSince(before);
    // The upload leaves the current folder where it was.
    EXPECT_EQ(dav->currentPath, "/dav/copy/");
}

TEST_F(DavClient, ARenameNeverReplacesAnExistingItem) {
    ASSERT_TRUE(server->MakeFolder("ren"));
    ASSERT_TRUE(server->PutFile("ren/one.txt", "one"));
    ASSERT_TRUE(server->PutFile("ren/two.txt", "two"));
    Open(Http() + "/dav/ren/");
    const std::string folder = server->DavRoot() + "/ren/";
    struct Case {
        const char* name;
        // In the known-clash case a second "two.txt" is added to the list, so the client already
        // knows the name is taken.
        bool listHoldsIt; // the pane's list knows the name (else it is stale)
        int state;
    } const cases[] = {{"known clash", true, kFtpFileExistErr}, {"stale list", false, kFtpFileExistErr}};
    // Counts the MOVE requests expected so far. A known clash sends none; a stale list sends one,
    // which the server refuses.
    int moves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = ListOf({Entry("one.txt"), Entry("two.txt")});
        if (c.listHoldsIt)
            list->Add(Entry("two.txt"));
        EXPECT_EQ(List(std::move(list), kCmdRename), c.state);
        // Both cases end with the same state, the same three-button question, and both files
        // unchanged.
        EXPECT_EQ(dav->questionButtons, 3u);
        EXPECT_EQ(ReadAll(folder + "one.txt"), "one");
        EXPECT_EQ(ReadAll(folder + "two.txt"), "two");
        moves += c.listHoldsIt ? 0 : 1;
        EXPECT_EQ(Logged("MOVE /dav/ren/one.txt", moves), moves);
    }
    // A free new name is renamed with a single MOVE, and the old name is gone.
    EXPECT_EQ(List(ListOf({Entry("one.txt"), Entry("three.txt")}), kCmdRename), kFtpNoErr);
    EXPECT_EQ(ReadAll(folder + "three.txt"), "one");
    EXPECT_FALSE(fs::exists(folder + "one.txt"));
}

TEST_F(DavClient, AMoveOntoTakenNamesAsksOnceAndRefusingKeepsEverything) {
    struct Case {
        const char* name;
        uint32_t answer;
        bool moved;
    } const cases[] = {{"refused", kAnswerStop, false}, {"same for all", kAnswerForAll, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder per round, so the second round does not see files moved in the first.
        const std::string box = "mv" + std::to_string(++round);
        ASSERT_TRUE(server->MakeFolder(box + "/dest"));
        for (const char* n : {"a.txt", "b.txt"}) {
            ASSERT_TRUE(server->PutFile(box + "/" + n, std::string("new ") + n));
            ASSERT_TRUE(server->PutFile(box + "/dest/" + n, std::string("old ") + n));
        }
        ASSERT_TRUE(server->PutFile(box + "/free.txt", "free"));
        dav = std::make_unique<WebDav>();
        main.Attach(*dav);
        Open(Http() + "/dav/" + box + "/");
        const int asked = main.CountOf(kMsgQuestion);
        // The answer to the clash question is scripted by state. Stop refuses; ForAll accepts for
        // every clash.
        main.Script(kFtpFileExistErr, c.answer);
        EXPECT_EQ(List(ListOf({Entry("dest", true), Entry("a.txt"), Entry("b.txt")}), kCmdMove), kFtpNoErr);
        // Two taken names produce just one question.
        EXPECT_EQ(main.CountOf(kMsgQuestion) - asked, 1);
        const std::string root = server->DavRoot() + "/" + box;
        for (const char* n : {"a.txt", "b.txt"}) {
            EXPECT_EQ(ReadAll(root + "/dest/" + n), std::string(c.moved ? "new " : "old ") + n) << n;
            EXPECT_EQ(fs::exists(root + "/" + n), !c.moved) << n;
        }
        // A later move onto a free name asks nothing, so the count stays at one.
        EXPECT_EQ(List(ListOf({Entry("dest", true), Entry("free.txt")}), kCmdMove), kFtpNoErr);
        EXPECT_EQ(ReadAll(root + "/dest/free.txt"), "free");
        EXPECT_EQ(main.CountOf(kMsgQuestion) - asked, 1);
    }
}

TEST_F(DavClient, AMoveRefusedMidwayKeepsTheRestAndForgetsStaleListings) {
    ASSERT_TRUE(server->MakeFolder("half/dest"));
    ASSERT_TRUE(server->PutFile("half/a.txt", "a"));
    ASSERT_TRUE(server->PutFile("half/c.txt", "c"));
    // The offline browser is set before the listing, so that listing is kept.
    dav->SetOfflineBrowser(new DBOfflineBrowser);
    Open(Http() + "/dav/half/");
    ASSERT_EQ(Text(kCmdListFolder, ""), kFtpNoErr);

    // The second item is gone from the server: its MOVE is refused and the walk ends there.
    EXPECT_NE(
        List(ListOf({Entry("dest", true), Entry("a.txt"), Entry("gone.txt"), Entry("c.txt")}), kCmdMove),
        kFtpNoErr);
    const std::string root = server->DavRoot() + "/half/";
    // a.txt moved before the refusal. c.txt, which comes after it, stayed where it was.
    EXPECT_EQ(ReadAll(root + "dest/a.txt"), "a");
    EXPECT_FALSE(fs::exists(root + "a.txt"));
    EXPECT_EQ(ReadAll(root + "c.txt"), "c");
    EXPECT_FALSE(fs::exists(root + "dest/c.txt"));

    // Offline, the folder is not shown as it was before the move.
    ASSERT_EQ(Text(kCmdListFolder, "O"), kFtpNoErr);
    const auto names = ListedNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), "a.txt"), names.end());
}

TEST_F(DavClient, AFolderIsDeletedWithOneRequestAndPermissionsSendNothing) {
    ASSERT_TRUE(server->MakeFolder("del/inner"));
    ASSERT_TRUE(server->PutFile("del/inner/f.txt", "f"));
    ASSERT_TRUE(server->PutFile("gone.txt", "g"));
    Open(Http() + "/dav/");
    size_t before = server->AccessLog().size();
    // The folder and its contents go with one DELETE on the folder's path with a trailing slash,
    // and the file with one more: exactly two DELETE lines in all.
    EXPECT_EQ(List(ListOf({Entry("del", true), Entry("gone.txt")}), kCmdDelete), kFtpNoErr);
    EXPECT_EQ(Logged("DELETE /dav/del/ HTTP/1.1", 1), 1);
    EXPECT_EQ(Logged("DELETE /dav/gone.txt HTTP/1.1", 1), 1);
    EXPECT_EQ(CountLines(LogSince(before), "DELETE "), 2) << LogSince(before);
    EXPECT_FALSE(fs::exists(server->DavRoot() + "/del"));
    EXPECT_FALSE(fs::exists(server->DavRoot() + "/gone.txt"));

    before = server->AccessLog().size();
    // Setting permissions and owner both report success without sending any request.
    EXPECT_EQ(Texts(kCmdSetPermissions, "x", "755"), kFtpNoErr);
    EXPECT_EQ(Texts(kCmdSetOwner, "x", "root"), kFtpNoErr);
    EXPECT_EQ(LogSince(before), "");
}

TEST_F(DavClient, DownloadedNamesAreTakenAsListedIntoPathsOfAnyLength) {
    ASSERT_TRUE(server->MakeFolder("esc/p%2Fq"));
    ASSERT_TRUE(server->PutFile("esc/p%2Fq/f.txt", "f"));
    std::string deep = local;
    // Five components of 60 characters each, plus their slashes, make at least 305 characters on
    // top of local.
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(60, char('k' + i));
    ASSERT_GT(deep.size(), 300u);
    fs::create_directories(deep);
    Open(Http() + "/dav/esc/");
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    // "%2F" is part of the folder name on disk, and the listing keeps it undecoded.
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "p%2Fq"}));

    FSSpec target{kLocalVolumeRefNum, PathParent(deep), PathLastComponent(deep)};
    auto* header = new FileInfoClass();
    header->SetFSSpec(&target);
    header->attrib = kAttribFolder;
    header->size = 2;
    // A name no listing hands over, but a list made elsewhere could.
    EXPECT_EQ(List(ListOf({header, Entry("p%2Fq", true), Entry("../escape.txt")}), kCmdDownload), kFtpNoErr);
    EXPECT_EQ(ReadAll(deep + "/p%2Fq/f.txt"), "f");
    // The name was not decoded into "p" and "q", so no "p" folder appears.
    EXPECT_FALSE(fs::exists(deep + "/p"));
    EXPECT_FALSE(fs::exists(PathParent(deep) + "/escape.txt"));
}

TEST_F(DavClient, ATreeDownloadStopsAtARefusedItemAndLeavesNoFileForIt) {
    ASSERT_TRUE(server->MakeFolder("part"));
    ASSERT_TRUE(server->PutFile("part/a.txt", "a"));
    ASSERT_TRUE(server->PutFile("part/c.txt", "c"));
    Open(Http() + "/dav/part/");
    FSSpec target{kLocalVolumeRefNum, PathParent(local), PathLastComponent(local)};
    auto* header = new FileInfoClass();
    header->SetFSSpec(&target);
    header->attrib = kAttribFolder;
    header->size = 3;
    // The pane's list is older than the server: one of its items is gone.
    EXPECT_NE(List(ListOf({header, Entry("a.txt"), Entry("gone.txt"), Entry("c.txt")}), kCmdDownload),
              kFtpNoErr);
    // Items before the missing one are downloaded; the missing one leaves no local file.
    EXPECT_EQ(ReadAll(local + "/a.txt"), "a");
    EXPECT_FALSE(fs::exists(local + "/gone.txt"));
}

TEST_F(DavClient, AListingIsKeptForOfflineUseAndReplacedWhenAskedAgain) {
    ASSERT_TRUE(server->MakeFolder("cache"));
    ASSERT_TRUE(server->PutFile("cache/a.txt", "a"));
    dav->SetOfflineBrowser(new DBOfflineBrowser);
    Open(Http() + "/dav/cache/");
    // An empty parameter lists from the server and keeps the result. "O" lists from the kept copy.
    ASSERT_EQ(Text(kCmdListFolder, ""), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "a.txt"}));
    ASSERT_TRUE(server->PutFile("cache/b.txt", "b"));

    // b.txt was added after the listing, so only one PROPFIND so far.
    EXPECT_EQ(Logged("PROPFIND /dav/cache/ ", 1), 1);
    ASSERT_EQ(Text(kCmdListFolder, "O"), kFtpNoErr); // offline: the kept listing (which keeps no "..")
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a.txt"}));
    // The offline listing sent no request and does not show b.txt.
    EXPECT_EQ(Logged("PROPFIND /dav/cache/ ", 1), 1);

    ASSERT_EQ(Text(kCmdListFolder, ""), kFtpNoErr); // asked again: the server, and the kept one replaced
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "a.txt", "b.txt"}));
    ASSERT_EQ(Text(kCmdListFolder, "O"), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
    // The second online listing was the second PROPFIND. The kept copy now holds b.txt as well.
    EXPECT_EQ(Logged("PROPFIND /dav/cache/ ", 2), 2);
}

} // namespace
