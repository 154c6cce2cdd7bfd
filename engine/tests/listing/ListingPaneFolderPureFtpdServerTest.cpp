// Listings as a pane asks for them, against a real pure-ftpd with the offline cache on: the session stays in
// the pane's folder, and a listing shown (live or from the cache) is the folder's own and current. The
// commands that follow a listing are checked by what they changed on the server's disk.
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/commands/CommandsTestRig.h"
#include "testenv/support/PureFtpdServer.h"

#include <cctype>
#include <filesystem>

namespace {

using testenv::PureFtpdServer;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr const char* kChildMarker = "*#sta1#poz#*";

// A client logged in to a server of its own, with its own offline cache.
struct Pane {
    CommandsRig rig;

    explicit Pane(const PureFtpdServer& server) {
        rig.Login(server.Port(), server.User(), server.Password());
        rig.client.SetOfflineBrowser(new DBOfflineBrowser);
    }
    bool Run(int kind, const std::string& text) {
        XString param(text.c_str());
        return rig.Run(kind, &param);
    }
    // The pane's listing after kind 4 (or 5) with that text: "O" from the cache, "" live.
    Names List(const std::string& text, int kind = kCmdListFolder) {
        EXPECT_TRUE(Run(kind, text)) << text << " state " << rig.client.state;
        Names names;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (rig.client.listing.GetNext(&e, &pos))
            names.emplace_back(e->name.Text());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Delete(std::initializer_list<FileInfoClass*> entries) {
        CFileInfoList list;
        for (FileInfoClass* e : entries)
            list.Add(e);
        return rig.Run(kCmdDelete, &list);
    }
    bool Rename(const char* from, const char* to) {
        CFileInfoList list;
        list.Add(Entry(from));
        list.Add(Entry(to));
        return rig.Run(kCmdRename, &list);
    }
};

class ListingPaneFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(std::string(getenv("HOME")) + "/.cache/Kestrow/Offline");
        ASSERT_TRUE(server.Start()) << server.Error();
    }
    bool OnDisk(const std::string& relative) const { return fs::exists(fs::path(server.Root()) / relative); }

    PureFtpdServer server;
};

TEST_F(ListingPaneFolder, ChildListingsAndFindsLeaveTheSessionInThePanesFolder) {
    ASSERT_TRUE(server.MakeFolder("sub")); // the user may delete in it too
    ASSERT_TRUE(server.PutFile("a.txt", "root a"));
    ASSERT_TRUE(server.PutFile("sub/a.txt", "child a"));
    ASSERT_TRUE(server.PutFile("b.txt", "root b"));
    ASSERT_TRUE(server.PutFile("sub/b.txt", "child b"));
    Pane pane(server);
    EXPECT_EQ(pane.List(""), (Names{"a.txt", "b.txt", "sub"}));

    // The outline expands "sub" live; the pane then deletes its own row "a.txt".
    EXPECT_EQ(pane.List(std::string(kChildMarker) + "sub", kCmdListSubFolder),
              (Names{"..", "a.txt", "b.txt"}));
    ASSERT_TRUE(pane.Delete({Entry("a.txt")}));
    EXPECT_FALSE(OnDisk("a.txt"));
    EXPECT_TRUE(OnDisk("sub/a.txt"));

    // A find below the pane's folder, then the pane deletes its row "b.txt".
    XString folder("/sub"), mask("*.txt"), mode("Y");
    SCommandStrings find{&folder, &mask, &mode};
    ASSERT_TRUE(pane.rig.Run(kCmdFind, &find));
    EXPECT_STREQ(pane.rig.client.resultText.Text(), "2 0");
    ASSERT_TRUE(pane.Delete({Entry("b.txt")}));
    EXPECT_FALSE(OnDisk("b.txt"));
    EXPECT_TRUE(OnDisk("sub/b.txt"));
}

// Whatever the child is (a name with a space, a name outside ASCII, a link to a folder elsewhere, the parent),
// the session is back in the pane's folder afterwards: the pane's next live listing is its own.
TEST_F(ListingPaneFolder, EveryKindOfChildListingEndsInThePanesFolder) {
    ASSERT_TRUE(server.PutFile("pub/pane.txt", "pane"));
    ASSERT_TRUE(server.PutFile("pub/my dir/spaced.txt", "s"));
    ASSERT_TRUE(server.PutFile("pub/\u00fcn\u00ef/wide.txt", "w"));
    ASSERT_TRUE(server.PutFile("deep/inner/linked.txt", "l"));
    ASSERT_TRUE(server.MakeLink("../deep/inner", "pub/lnk"));
    Pane pane(server);
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/pub"));
    const Names own = pane.List("");
    ASSERT_NE(std::find(own.begin(), own.end(), "pane.txt"), own.end());
    const std::vector<std::pair<std::string, std::string>> children = {
        {"my dir", "spaced.txt"}, {"\u00fcn\u00ef", "wide.txt"}, {"lnk", "linked.txt"}, {"..", "pub"}};
    for (const auto& [child, inside] : children) {
        SCOPED_TRACE(child);
        const Names listed = pane.List(kChildMarker + child, kCmdListSubFolder);
        EXPECT_NE(std::find(listed.begin(), listed.end(), inside), listed.end());
        EXPECT_EQ(pane.List(""), own);
    }
}

TEST_F(ListingPaneFolder, AnEmptyChildRelistsThePanesOwnFolder) {
    ASSERT_TRUE(server.MakeFolder("pub"));
    ASSERT_TRUE(server.PutFile("home.txt", "home"));
    ASSERT_TRUE(server.PutFile("pub/p.txt", "pub"));
    Pane pane(server);
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "pub"));
    EXPECT_EQ(pane.List(""), (Names{"..", "p.txt"}));

    EXPECT_EQ(pane.List(kChildMarker, kCmdListSubFolder), (Names{"..", "p.txt"}));
    EXPECT_EQ(pane.List("O"), (Names{"..", "p.txt"})); // what the cache keeps for /pub
    ASSERT_TRUE(pane.Delete({Entry("p.txt")}));
    EXPECT_FALSE(OnDisk("pub/p.txt"));
    EXPECT_TRUE(OnDisk("home.txt"));
}

TEST_F(ListingPaneFolder, ARelistFromTheCacheShowsEveryChange) {
    for (const char* folder : {"gone", "sub", "d"})
        ASSERT_TRUE(server.MakeFolder(folder));
    ASSERT_TRUE(server.PutFile("gone/inside.txt", "x"));
    ASSERT_TRUE(server.PutFile("sub/a.txt", "a"));
    ASSERT_TRUE(server.PutFile("d/old.txt", "old"));
    Pane pane(server);
    // Every folder involved is listed (and so cached) first.
    for (const char* folder : {"sub", "d"}) {
        ASSERT_TRUE(pane.Run(kCmdChangeDir, std::string("/") + folder));
        pane.List("");
    }
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/"));
    EXPECT_EQ(pane.List(""), (Names{"d", "gone", "sub"}));

    ASSERT_TRUE(pane.Run(kCmdMakeDir, "newdir"));
    EXPECT_TRUE(fs::is_directory(fs::path(server.Root()) / "newdir"));
    EXPECT_EQ(pane.List("O"), (Names{"d", "gone", "newdir", "sub"}));

    ASSERT_TRUE(pane.Delete({Entry("gone", kAttribFolder, "drwxr-xr-x")}));
    EXPECT_FALSE(OnDisk("gone"));
    EXPECT_EQ(pane.List("O"), (Names{"d", "newdir", "sub"}));

    // Moved out of a sub-folder: the folder it left is listed anew.
    ASSERT_TRUE(pane.Rename("sub/a.txt", "/moved.txt"));
    EXPECT_TRUE(OnDisk("moved.txt"));
    EXPECT_EQ(pane.List("O"), (Names{"d", "moved.txt", "newdir", "sub"}));
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/sub"));
    EXPECT_EQ(pane.List("O"), (Names{".."}));

    // A renamed folder's listing does not come back for a new folder of its old name.
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/"));
    ASSERT_TRUE(pane.Rename("d", "e"));
    ASSERT_TRUE(pane.Run(kCmdMakeDir, "d"));
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/d"));
    EXPECT_EQ(pane.List("O"), (Names{".."}));
}

TEST_F(ListingPaneFolder, AConsoleListingWithAnArgumentIsNotCachedAsTheFolders) {
    ASSERT_TRUE(server.PutFile("r.txt", "r"));
    ASSERT_TRUE(server.PutFile("sub/s.txt", "s"));
    Pane pane(server);
    EXPECT_EQ(pane.List(""), (Names{"r.txt", "sub"}));
    ASSERT_TRUE(pane.Run(kCmdRawCommandConsole, "LIST sub"));
    EXPECT_NE(pane.rig.client.listing.FindByName("s.txt"), nullptr); // the console saw sub's listing
    EXPECT_EQ(pane.List("O"), (Names{"r.txt", "sub"}));
}

TEST_F(ListingPaneFolder, TwoServersOnOneHostKeepTheirOwnListings) {
    PureFtpdServer other;
    ASSERT_TRUE(other.Start()) << other.Error();
    ASSERT_EQ(other.User(), server.User()); // one host, one user name: only the port tells them apart
    ASSERT_TRUE(server.PutFile("onA.txt", "a"));
    ASSERT_TRUE(other.PutFile("onB.txt", "b"));
    Pane a(server);
    Pane b(other);
    EXPECT_EQ(a.List(""), (Names{"onA.txt"}));
    EXPECT_EQ(b.List("O"), (Names{"onB.txt"}));
    EXPECT_EQ(a.List("O"), (Names{"onA.txt"}));
}

TEST_F(ListingPaneFolder, FoldersNamedLikeTheCacheLettersAreListedLive) {
    ASSERT_TRUE(server.PutFile("O/one.txt", "1"));
    Pane pane(server);
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/O"));
    EXPECT_EQ(pane.List(""), (Names{"..", "one.txt"})); // now cached
    ASSERT_TRUE(pane.Run(kCmdChangeDir, "/"));

    ASSERT_TRUE(server.PutFile("O/two.txt", "22"));
    ASSERT_TRUE(pane.Run(kCmdFolderSize, "O"));
    EXPECT_STREQ(pane.rig.client.resultText.Text(), "3 2 0 D");

    ASSERT_TRUE(server.PutFile("O/three.txt", "333"));
    XString folder("O"), mask("*.txt"), mode("Y");
    SCommandStrings find{&folder, &mask, &mode};
    ASSERT_TRUE(pane.rig.Run(kCmdFind, &find));
    EXPECT_STREQ(pane.rig.client.resultText.Text(), "3 0");
}

// A find stopped while a folder's listing is arriving, plain and over TLS: whatever the server still says
// about the cut listing and its ABOR (pure-ftpd sends two replies, over TLS only once the data connection is
// closed) is read before the next command, which gets its own answer.
TEST(StoppedFindPureFtpd, TheCommandsAfterItGetTheirOwnReplies) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "FTPS" : "FTP");
        PureFtpdServer server(tls ? PureFtpdServer::Tls::Allowed : PureFtpdServer::Tls::Off);
        server.SetSessionBandwidth(16); // the big folder's listing takes seconds
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.PutFile("top.txt", "t"));
        ASSERT_TRUE(server.MakeFolder("big"));
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(
                server.PutFile("big/a-file-name-long-enough-to-fill-the-listing-" + std::to_string(i), ""));
        CommandsRig rig;
        rig.main.Script(kFtpCertUntrusted, kAnswerGoOn);
        rig.Login(server.Port(), server.User(), server.Password(), tls ? "SSL" : "");
        ASSERT_EQ(rig.client.tlsOn, tls);
        rig.client.traceLevel = kTraceLevelAll;
        // The stop comes once the big folder's listing has begun to arrive: after the second LIST's 150.
        int lists = 0;
        bool stopped = false;
        std::vector<std::string> afterAbor; // the transcript from the ABOR on
        rig.main.OnMessage([&](const testenv::ScriptedMainThread::Message& m) {
            const std::string text = m.id == kMsgTrace ? m.Text().substr(1) : std::string();
            if (!afterAbor.empty() || text.rfind("ABOR", 0) == 0)
                afterAbor.push_back(text);
            else if (text.rfind("LIST", 0) == 0)
                ++lists;
            else if (lists == 2 && !stopped && text.rfind("150", 0) == 0)
                stopped = rig.client.RequestStop();
        });
        XString folder("/"), mask("*.txt"), mode("Y");
        SCommandStrings find{&folder, &mask, &mode};
        rig.Run(kCmdFind, &find);
        rig.main.OnMessage({});
        ASSERT_TRUE(stopped);
        EXPECT_EQ(rig.client.dataSocket, -1);
        EXPECT_TRUE(rig.client.connected.Read()) << "the session stays in step and open";
        // The find's way back to the pane's folder is answered by its own reply, not by one the ABOR left.
        std::string transcript;
        for (const std::string& line : afterAbor)
            transcript += line + "\n";
        const auto isReply = [](const std::string& line) { return !line.empty() && std::isdigit(line[0]); };
        const auto cwd = std::find_if(afterAbor.begin(), afterAbor.end(),
                                      [](const std::string& line) { return line.rfind("CWD", 0) == 0; });
        ASSERT_NE(cwd, afterAbor.end()) << transcript;
        const auto answer = std::find_if(cwd + 1, afterAbor.end(), isReply);
        ASSERT_NE(answer, afterAbor.end()) << transcript;
        EXPECT_EQ(answer->substr(0, 3), "250") << transcript;

        // The next commands read their own replies. (A listing would not show it: pure-ftpd sends what was
        // left of the stopped listing ahead of the next one, whichever client asks.)
        XString sized("top.txt");
        ASSERT_TRUE(rig.Run(kCmdQueryItemSize, &sized)) << rig.client.reply.GetText();
        EXPECT_STREQ(rig.client.resultText.Text(), "1");
        XString made("made");
        ASSERT_TRUE(rig.Run(kCmdMakeDir, &made)) << rig.client.reply.GetText();
        EXPECT_TRUE(fs::is_directory(fs::path(server.Root()) / "made"));
        EXPECT_EQ(rig.client.reply.code, 257);
    }
}

} // namespace
