// Listing retrieval against the scripted FTP server: DOS and VMS listings, the "-la" fall-back, the offline
// cache, links, and listings cut short.
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/listing/ListingTestClient.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// What one List call leaves: whether it succeeded, the client's state afterwards, the entry names
// in listing order, and the traces the main thread recorded.
struct Listed {
    bool ok = false;
    int state = -1;
    std::vector<std::string> names;
    std::vector<std::string> traces; // kind byte first
};

class ListingServer : public ::testing::Test {
protected:
    // TZ is set to UTC and tzset re-reads it once for the suite, so dates parsed from listing
    // lines come out the same wherever the tests run.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void SetUp() override {
        // Each test starts with no offline cache under HOME, so a listing cached by one test is
        // never found by another.
        std::filesystem::remove_all(std::string(getenv("HOME")) + "/.cache/Kestrow/Offline");
    }

    // The server's greeting and its answers to the client's first questions: the folder "/pub", no features.
    static ScriptedFtpServer& Greet(ScriptedFtpServer& s) {
        // Each Expect pairs a command the client must send with the reply the server gives; the
        // chain is returned so a test can append its own listing script.
        return s.Reply("220 Ready").Expect("PWD", "257 \"/pub\"").Expect("FEAT", "211 No features");
    }

    // On the worker: the client connected to the server as "tester".
    static bool Login(ScriptedFtpServer& s, ListingTestClient& client) {
        // Fails if the socket does not connect or the greeting yields no reply.
        if (!client.ConnectSocket("127.0.0.1", nullptr, s.Port()) || client.GetReply(0) <= 0)
            return false;
        // The connection flag, host and user are set by hand in place of a login; the cache
        // lookups below use this same host and user.
        client.connected.Write(true);
        client.host = "127.0.0.1";
        client.user = "tester";
        return true;
    }

    // Connects, then lists with the options given (-1: the preference).
    Listed List(ScriptedFtpServer& s, ListingTestClient& client, int showDot = -1, int showLinks = -1,
                int resolve = -1, bool twice = false, CFileInfoList* list = nullptr) {
        Listed result;
        testenv::ScriptedMainThread main;
        main.Attach(client);
        // The client works inside OnWorker with main attached; an ASSERT in the lambda only leaves
        // the lambda, so result keeps whatever was set before it.
        OnWorker(main, [&] {
            ASSERT_TRUE(Login(s, client));
            result.ok = client.ListFolderWithOptions(list, showDot, showLinks, resolve, nullptr, 0);
            if (twice && result.ok) {
                client.param1 = "O"; // offline: the cached listing, no LIST
                result.ok = client.ListFolder(nullptr, 0, true);
            }
            result.state = client.state;
        });
        // Traces are read once the worker is done, so they cover the whole listing.
        result.traces = Traces(main);
        FileInfoClass* e = nullptr;
        int pos = 0;
        // Names come from the caller's list when one was given, otherwise from the client's own
        // listing.
        while ((list != nullptr ? list : &client.listing)->GetNext(&e, &pos))
            result.names.emplace_back(e->name.Text());
        // The script must have been played to its end with no mismatched command.
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
        return result;
    }
};

TEST_F(ListingServer, DosListingFromADriveFolder) {
    ScriptedFtpServer s;
    // The PWD reply names a drive folder and FEAT offers PRET, so PRET LIST is expected before
    // PASV.
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"C:\\pub\" is current directory.")
        .Expect("FEAT", "211-Features:\n PRET\n SIZE\n211 End")
        .Expect("PRET LIST", "200 Ready for LIST")
        .ExpectPasv()
        .Expect("LIST", "150 Opening ASCII mode data connection.")
        .SendData("01-31-14  09:05PM       <DIR>          Photos\r\n"
                  "02-10-26  08:15AM       <DIR>          ..\r\n"
                  "03-04-21  12:30PM                 1024 noon report.txt\n"
                  "03-04-21  12:10AM                    7 midnight.txt") // last line without an end
        .Reply("226 Transfer complete.");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    const Listed r = List(s, client);
    ASSERT_TRUE(r.ok) << r.state;
    // ".." comes first although the server sent it second, and the last line, lacking a line end,
    // still yields an entry.
    EXPECT_EQ(r.names, (Lines{"..", "Photos", "noon report.txt", "midnight.txt"}));
    EXPECT_EQ(client.listFormat, kListFormatDos);
    EXPECT_EQ(client.pathStyle, kPathStyleDos);
    // Compare the VMS case below, where FEAT is refused, no PRET is sent and pretState ends at 1.
    EXPECT_EQ(client.pretState, 0);
    EXPECT_EQ(client.folderDate[1], 2); // from the ".." line
    EXPECT_EQ(client.listing.FindByName("Photos")->attrib, kAttribFolder);
    EXPECT_EQ(client.listing.FindByName("noon report.txt")->size, 1024u);
    EXPECT_EQ(s.Commands(), (Lines{"PWD", "FEAT", "PRET LIST", "PASV", "LIST"}));
}

TEST_F(ListingServer, VmsListingWithHeadingsAndAWrappedName) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"DISK$USER:[ME]\" is current directory.")
        .Expect("FEAT", "500 FEAT not understood")
        .ExpectPasv()
        .Expect("LIST", "150 Here it comes")
        .SendData("\r\nDirectory DISK$USER:[ME]\r\n\r\n"
                  "README.TXT;1   4/8   20-JAN-2014 10:11:12  [SYS,ME]  (RWED,RWED,RE,)\r\n"
                  "SUB.DIR;1  1/3  1-FEB-2015 08:00  [SYS,ME]  (RWE,RE,,)\r\n"
                  "VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;1\r\n"
                  "        3/4     2-MAR-2016 17:45:00  [SYS,ME]  (RWED,RWED,,)\r\n"
                  "\r\nTotal of 3 files, 8/15 blocks.\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    // rawListing together with full tracing makes the client record the data as the server sent
    // it, which the loop below looks for.
    client.systemText = "VMS OpenVMS V8.4";
    client.rawListing = true;
    client.SetTraceLevel(kTraceLevelAll);
    const Listed r = List(s, client);
    ASSERT_TRUE(r.ok) << r.state;
    // "SUB.DIR;1" is listed as "SUB" while file names keep their version; the name standing alone
    // on its line joins the figures on the next; the heading and total lines yield no entries.
    EXPECT_EQ(r.names, (Lines{"..", "README.TXT;1", "SUB", "VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;1"}));
    EXPECT_EQ(client.pathStyle, kPathStyleVms);
    // FEAT was refused, so the commands go straight from FEAT to PASV.
    EXPECT_EQ(client.pretState, 1);
    FileInfoClass* wrapped = client.listing.FindByName("VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;1");
    ASSERT_NE(wrapped, nullptr);
    // The size is the first block figure of "3/4", at 512 bytes a block: 3 × 512 = 1536.
    EXPECT_EQ(wrapped->size, 3u * 512);
    EXPECT_STREQ(client.listing.FindByName("README.TXT;1")->perm.Text(), "-rwxrwxr-x");
    bool rawTraced = false; // the listing's bytes as the server sent them
    // Only a raw-listing trace counts, and only if it holds the SUB line's spacing unchanged.
    for (const std::string& t : r.traces)
        rawTraced =
            rawTraced || (t[0] == char(kTraceRawListing) && t.find("SUB.DIR;1  1/3") != std::string::npos);
    EXPECT_TRUE(rawTraced);
}

TEST_F(ListingServer, EmptyFirstListingWithDashLaIsRepeatedPlainly) {
    ScriptedFtpServer s;
    // The first LIST carries "-la" and gets an empty listing; a plain LIST on a new data
    // connection follows.
    Greet(s)
        .ExpectPasv()
        .Expect("LIST -la", "150 Here")
        .SendData("")
        .Reply("226 Done")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    client.showDotFiles = true;
    // showDotFiles makes the client send "-la", and firstListing marks this as the connection's
    // first listing, the only one whose empty answer is repeated.
    client.firstListing = true;
    const Listed r = List(s, client);
    ASSERT_TRUE(r.ok) << r.state;
    EXPECT_EQ(r.names, (Lines{"..", "a.txt"}));
    // Both flags end up off, so later listings on this connection send a plain LIST.
    EXPECT_FALSE(client.showDotFiles);
    EXPECT_FALSE(client.firstListing);
    EXPECT_EQ(s.Commands(), (Lines{"PWD", "FEAT", "PASV", "LIST -la", "PASV", "LIST"}));
}

TEST_F(ListingServer, RefusedFirstDashLaIsDroppedForTheConnection) {
    ScriptedFtpServer s;
    // The 501 comes without any data, yet a fresh PASV still precedes the plain LIST.
    Greet(s)
        .ExpectPasv()
        .Expect("LIST -la", "501 Option not supported")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    client.showDotFiles = true;
    client.firstListing = true;
    const Listed r = List(s, client);
    ASSERT_TRUE(r.ok) << r.state;
    EXPECT_EQ(r.names, (Lines{"..", "a.txt"}));
    // The refusal alone turns "-la" off for the rest of the connection.
    EXPECT_FALSE(client.showDotFiles);
    EXPECT_EQ(s.Commands(), (Lines{"PWD", "FEAT", "PASV", "LIST -la", "PASV", "LIST"}));
}

TEST_F(ListingServer, ChildFolderIsEnteredListedWithItsParentEntryAndLeft) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("CWD sub", "250 OK")
        .Expect("FEAT", "211 No features")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 inner.txt\r\n")
        .Reply("226 Done")
        .Expect("CWD /pub", "250 OK");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    // With the pane's folder known, no PWD is sent; the way back after the listing is "CWD /pub".
    client.currentDir = "/pub";
    client.currentDirValid = true;
    Listed r;
    testenv::ScriptedMainThread main;
    main.Attach(client);
    OnWorker(main, [&] {
        ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        ASSERT_GT(client.GetReply(0), 0);
        // param1 carries the child's name to ListChildFolder.
        client.param1 = "sub";
        r.ok = client.ListChildFolder(nullptr, false);
    });
    ASSERT_TRUE(r.ok);
    // Two entries: the child's ".." and its one file.
    EXPECT_EQ(client.listing.GetCount(), 2);
    EXPECT_NE(client.listing.FindByName(".."), nullptr);
    EXPECT_NE(client.listing.FindByName("inner.txt"), nullptr);
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), (Lines{"CWD sub", "FEAT", "PASV", "LIST", "CWD /pub"}));
}

// A child listing that cannot end in the pane's folder fails: a refused way back, a refused listing (the
// session still goes back), or a pane's folder the server will not name (the child is not entered, since
// nothing could lead back to it).
TEST_F(ListingServer, AChildListingThatCannotEndInThePanesFolderFails) {
    const std::string row = "-rw-r--r-- 1 u g 5 Jan 1 2020 inner.txt\r\n";
    struct Case {
        const char* name;
        bool paneKnown;
        // Appends the case's commands and replies after the greeting.
        std::function<void(ScriptedFtpServer&)> script;
        Lines commands;
    };
    const std::vector<Case> cases = {
        {"way back refused", true,
         [&](ScriptedFtpServer& s) {
             s.Expect("CWD sub", "250 OK").Expect("FEAT", "211 No features").ExpectPasv();
             // The listing succeeds, but the CWD back is refused, so the session is left outside
             // the pane's folder.
             s.Expect("LIST", "150 Here").SendData(row).Reply("226 Done").Expect("CWD /pub", "550 Gone");
         },
         {"CWD sub", "FEAT", "PASV", "LIST", "CWD /pub"}},
        {"listing refused", true,
         [&](ScriptedFtpServer& s) {
             s.Expect("CWD sub", "250 OK").Expect("FEAT", "211 No features").ExpectPasv();
             // No data is sent for the refused LIST, yet the client still goes back with CWD /pub
             // before failing.
             s.Expect("LIST", "550 No").Expect("CWD /pub", "250 OK");
         },
         {"CWD sub", "FEAT", "PASV", "LIST", "CWD /pub"}},
        {"pane's folder not named", false, [&](ScriptedFtpServer& s) { s.Expect("PWD", "500 Unknown"); },
         {"PWD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        c.script(s);
        ASSERT_TRUE(s.Start());
        ListingTestClient client;
        // An empty folder with currentDirValid false makes the client ask the server for the
        // pane's folder.
        client.currentDir = c.paneKnown ? "/pub" : "";
        client.currentDirValid = c.paneKnown;
        bool ok = true;
        testenv::ScriptedMainThread main;
        main.Attach(client);
        OnWorker(main, [&] {
            ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, s.Port()));
            ASSERT_GT(client.GetReply(0), 0);
            client.param1 = "sub";
            ok = client.ListChildFolder(nullptr, false);
        });
        EXPECT_FALSE(ok);
        // Only that the state is some error is checked, not which one.
        EXPECT_NE(client.state, kFtpNoErr);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_EQ(s.Commands(), c.commands);
    }
}

TEST_F(ListingServer, ALiveListingIsCachedAndShownAgainOffline) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/pub/it's \"\"quoted\"\"\"")
        .Expect("FEAT", "211 No features")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("drwxr-xr-x 2 u g 4096 Jan 5 2010 docs\r\n-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Reply("226 Done")
        .Expect("PWD", "257 \"/pub/it's \"\"quoted\"\"\"");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    // The client is given an offline browser so its live listing can be stored and read back.
    client.SetOfflineBrowser(new DBOfflineBrowser);
    // twice = true: after the live listing the same folder is shown again from the cache.
    const Listed r = List(s, client, -1, -1, -1, true);
    ASSERT_TRUE(r.ok) << r.state;
    EXPECT_EQ(r.names, (Lines{"..", "docs", "a.txt"}));
    // The offline pass adds only a PWD; no PASV or LIST follows it.
    EXPECT_EQ(s.Commands(), (Lines{"PWD", "FEAT", "PASV", "LIST", "PWD"}));
}

// A folder listed live again replaces its cached listing however the new listing ends: a listing refused or
// broken leaves none (the stale one is not shown offline), a whole one leaves only itself, and no file of
// either is left behind in the cache folder.
TEST_F(ListingServer, AFolderListedAgainLeavesOnlyItsNewListingCached) {
    struct Case {
        const char* label;
        std::function<void(ScriptedFtpServer&)> again; // the second listing, after its LIST is sent
        bool ok;
        std::string cached; // "" none
    };
    // The second listing's only line, which the "whole" case expects to find cached byte for byte.
    const std::string fresh = "-rw-r--r-- 1 u g 7 Jan 2 2021 b.txt\r\n";
    const Case cases[] = {
        {"refused", [](ScriptedFtpServer& s) { s.Expect("LIST", "550 No such folder"); }, false, ""},
        {"broken",
         [&](ScriptedFtpServer& s) {
             s.Expect("LIST", "150 Here").SendData(fresh).Reply("451 Local error in processing");
         },
         false, ""},
        {"whole", [&](ScriptedFtpServer& s) { s.Expect("LIST", "150 Here").SendData(fresh).Reply("226 Done"); },
         true, fresh},
    };
    const std::string folder = std::string(getenv("HOME")) + "/.cache/Kestrow/Offline";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp runs once per test, not per case, so each case clears the cache folder itself.
        std::filesystem::remove_all(folder);
        ScriptedFtpServer s;
        // The first listing is whole and is cached; the PWD and PASV that follow lead into the
        // second listing, whose LIST each case scripts.
        Greet(s)
            .ExpectPasv()
            .Expect("LIST", "150 Here")
            .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
            .Reply("226 Done")
            .Expect("PWD", "257 \"/pub\"")
            .ExpectPasv();
        c.again(s);
        ASSERT_TRUE(s.Start());
        ListingTestClient client;
        client.SetOfflineBrowser(new DBOfflineBrowser);
        bool first = false, second = false;
        testenv::ScriptedMainThread main;
        main.Attach(client);
        OnWorker(main, [&] {
            ASSERT_TRUE(Login(s, client));
            // Both calls list live (last argument false), so the second replaces what the first
            // cached.
            first = client.ListFolder(nullptr, 0, false);
            second = client.ListFolder(nullptr, 0, false);
        });
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
        EXPECT_TRUE(first);
        EXPECT_EQ(second, c.ok);

        DBOfflineBrowser cache;
        // FindListing gives the cached file's path, or an empty string when none is found, in
        // which case text stays empty.
        const XString found = cache.FindListing("127.0.0.1", "tester", "/pub", 0);
        std::string text;
        if (!found.IsEmpty()) {
            std::ifstream in(found.Text(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The cached file holds the listing's data as received, so it compares equal to the raw
        // line.
        EXPECT_EQ(text, c.cached);
        int files = 0; // the index's own files aside
        for (const auto& item : std::filesystem::directory_iterator(folder))
            files += item.path().filename().string().rfind("offline.", 0) == 0 ? 0 : 1;
        EXPECT_EQ(files, c.cached.empty() ? 0 : 1);
    }
}

TEST_F(ListingServer, LinksAreResolvedByEnteringThem) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/home\"")
        .Expect("FEAT", "211 No features")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("lrwxrwxrwx 1 u g 4 Jan 1 2020 www -> /srv/www\r\n"
                  "lrwxrwxrwx 1 u g 9 Jan 1 2020 notes -> notes.txt\r\n"
                  "lrwxrwxrwx 1 u g 9 Jan 1 2020 odd\r\n")
        .Reply("226 Done")
        .Expect("CWD /srv/www", "250 OK")
        .Expect("CWD /home", "250 OK")
        .Expect("CWD notes.txt", "550 Not a directory");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    CFileInfoList list; // a caller's own list keeps the options it asked for
    const Listed r = List(s, client, -1, 1, 1, false, &list);
    ASSERT_TRUE(r.ok) << r.state;
    // No ".." appears in the caller's list here, only the three links in server order.
    EXPECT_EQ(r.names, (Lines{"www", "notes", "odd"}));
    EXPECT_EQ(list.FindByName("www")->attrib, kAttribAlias | kAttribFolder);
    EXPECT_EQ(list.FindByName("notes")->attrib, kAttribAlias);
    // "odd" has no "->" target, so no CWD is tried for it and it is flagged unresolved.
    EXPECT_EQ(list.FindByName("odd")->attrib, kAttribAlias | kAttribLinkUnresolved);
    EXPECT_EQ(s.Commands(),
              (Lines{"PWD", "FEAT", "PASV", "LIST", "CWD /srv/www", "CWD /home", "CWD notes.txt"}));
}

TEST_F(ListingServer, AListingCutShortOrRefusedFails) {
    ScriptedFtpServer s;
    Greet(s)
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Reply("451 Local error in processing");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    client.SetOfflineBrowser(new DBOfflineBrowser);
    const Listed r = List(s, client);
    EXPECT_FALSE(r.ok);
    // The 451 leaves the state as a reply error.
    EXPECT_EQ(r.state, kFtpReplyErr);
    // Nothing of the broken listing was kept for offline use.
    DBOfflineBrowser cache;
    EXPECT_EQ(cache.FindListing("127.0.0.1", "tester", "/pub", 0).Text(), std::string());
}

// A TLS control connection dropped without its closing alert reads as a failed receive, not as a close: the
// listing without its final reply is still not shown or cached, and the session is over.
TEST_F(ListingServer, AListingWhoseControlConnectionFailsBeforeTheFinalReplyFails) {
    class ResetOnDrop : public ListingTestClient {
    public:
        // The base class ends the transfer first; a closed state it leaves is then rewritten as a
        // receive error, which is how the TLS drop reads.
        bool EndTransfer(bool abortAsked, int wait, bool abortOnError) override {
            const bool ended = ListingTestClient::EndTransfer(abortAsked, wait, abortOnError);
            if (state == kFtpClosedErr)
                state = kFtpRecvErr;
            return ended;
        }
    };
    ScriptedFtpServer s;
    Greet(s)
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Drop();
    ASSERT_TRUE(s.Start());
    ResetOnDrop client;
    client.SetOfflineBrowser(new DBOfflineBrowser);
    const Listed r = List(s, client);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.state, kFtpRecvErr);
    // The receive error also leaves the client marked as no longer connected.
    EXPECT_FALSE(client.connected.Read());
    DBOfflineBrowser cache;
    EXPECT_EQ(cache.FindListing("127.0.0.1", "tester", "/pub", 0).Text(), std::string());
}

} // namespace

namespace {

// A long listing whose lines change part-way is listed live, then read back from the offline cache: both
// give the same entries in the same order, the folder's date from a late ".." line included.
TEST_F(ListingServer, ALongMixedListingReadsBackFromTheCacheAsItCameLive) {
    std::string data;
    std::vector<std::string> expected{".."};
    // 12000 Unix lines whose sizes equal their index; expected gains one name per line, after the
    // single ".." it starts with.
    for (int i = 0; i < 12000; ++i) {
        const std::string name = "u" + std::to_string(i);
        data += "-rw-r--r-- 1 u g " + std::to_string(i) + " Jan 1 2020 " + name + "\r\n";
        expected.push_back(name);
        if (i == 5000)
            data += "-rw-r--r-- 1 u g 1 Jan 1 2020 a/b\r\n";
        if (i == 7000)
            data += "drwxr-xr-x 9 u g 4096 Mar 3 2011 ..\r\n";
    }
    data += "total 3\r\n";
    // After a "total" line the format changes to 8000 DOS-style lines, each without <DIR>, so each
    // is a file of size i.
    for (int i = 0; i < 8000; ++i) {
        const std::string name = "d" + std::to_string(i);
        data += "02-10-26  08:15AM  " + std::to_string(i) + "  " + name + "\r\n";
        expected.push_back(name);
    }
    ScriptedFtpServer s;
    Greet(s)
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(data)
        .Reply("226 Done")
        .Expect("PWD", "257 \"/pub\"");
    ASSERT_TRUE(s.Start());
    ListingTestClient client;
    client.SetOfflineBrowser(new DBOfflineBrowser);
    const auto names = [&] {
        std::vector<std::string> seen;
        FileInfoClass* entry = nullptr;
        for (int position = 0; client.listing.GetNext(&entry, &position);)
            seen.emplace_back(entry->name.Text());
        return seen;
    };
    std::vector<std::string> live, cached;
    int liveDate = 0, cachedDate = 0;
    testenv::ScriptedMainThread main;
    main.Attach(client);
    OnWorker(main, [&] {
        ASSERT_TRUE(Login(s, client));
        ASSERT_TRUE(client.ListFolderWithOptions(nullptr, -1, -1, -1, nullptr, 0)) << client.state;
        live = names();
        liveDate = client.folderDate[0];
        // folderDate[0] is reset to -1 so the cached pass must set it again itself; without this,
        // a leftover live value would pass the check.
        client.folderDate[0] = -1;
        client.param1 = "O"; // offline: the cached listing, no LIST
        ASSERT_TRUE(client.ListFolder(nullptr, 0, true)) << client.state;
        cached = names();
        cachedDate = client.folderDate[0];
    });
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
    EXPECT_EQ(live, expected);
    // Both must be the 20001 names: "..", u0 to u11999 and d0 to d7999.
    EXPECT_EQ(cached, expected);
    EXPECT_NE(liveDate, -1);
    EXPECT_EQ(cachedDate, liveDate);
}

} // namespace

namespace {

// A pane's long listing in parts, the server pausing part-way, links at awkward places (the lines changing
// format after the pause, too): the parts hold copies of the listing's entries in its order, each once, up
// to the first link (its name is settled only after the listing), and the listing every entry.
TEST_F(ListingServer, PartsOfALongListingCopyItsEntriesInOrderUpToItsFirstLinkWhereverItLies) {
    // Unix file lines prefix+from to prefix+(to-1), each with its index as size, and a "www" link
    // line after the line whose index is linkAfter.
    const auto unix = [](const char* prefix, int from, int to, int linkAfter = -1) {
        std::string lines;
        for (int i = from; i < to; ++i) {
            lines += "-rw-r--r-- 1 u g " + std::to_string(i) + " Jan 1 2020 " + prefix + std::to_string(i) + "\r\n";
            if (i == linkAfter)
                lines += "lrwxrwxrwx 1 u g 8 Jan 1 2020 www -> /srv/www\r\n";
        }
        return lines;
    };
    const std::string link = "lrwxrwxrwx 1 u g 8 Jan 1 2020 www -> /srv/www\r\n";
    std::string dos = "total 3\r\n";
    for (int i = 0; i < 3000; ++i)
        dos += "02-10-26  08:15AM  " + std::to_string(i) + "  d" + std::to_string(i) + "\r\n";
    struct Case {
        const char* label;
        std::string held, rest;
    };
    // held is sent before the server's pause and rest after it.
    const Case cases[] = {
        {"after a format change", unix("u", 0, 3000), dos + "total 4\r\n" + unix("v", 0, 3000, 2500)},
        // Its first part would be ".." alone: none is handed.
        {"the first line", link + unix("u", 0, 3000), unix("v", 0, 3000)},
        {"the last line parsed one by one", unix("u", 0, 998, 997) + unix("u", 998, 3000), unix("v", 0, 3000)},
        {"the first line given to the threads", unix("u", 0, 1000, 999) + unix("u", 1000, 3000),
         unix("v", 0, 3000)},
        {"the last line before the pause", unix("u", 0, 3000, 2999), unix("v", 0, 3000)},
        {"two in a row, held", unix("u", 0, 2000, 1999) + "lrwxrwxrwx 1 u g 8 Jan 1 2020 ftp -> /srv/ftp\r\n" +
                                   unix("u", 2000, 3000), unix("v", 0, 3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedFtpServer s;
        Greet(s)
            .ExpectPasv()
            .Expect("LIST*", "150 Here")
            .SendDataHeld(c.held, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, c.rest)
            .Reply("226 Done");
        ASSERT_TRUE(s.Start());
        ListingTestClient client;
        // Parts are turned on and a listing is begun before the LIST, so the client can hand
        // copies over while it parses.
        client.listingInParts = true;
        client.listingParts->Begin(true);
        std::vector<std::string> listed;
        testenv::ScriptedMainThread main;
        main.Attach(client);
        OnWorker(main, [&] {
            ASSERT_TRUE(Login(s, client));
            // showLinks 1, resolve 0: the links stay in the listing without being entered.
            ASSERT_TRUE(client.ListFolderWithOptions(nullptr, -1, 1, 0, nullptr, 0)) << client.state;
            FileInfoClass* entry = nullptr;
            for (int position = 0; client.listing.GetNext(&entry, &position);)
                listed.emplace_back(entry->name.Text());
        });
        std::vector<std::string> handed;
        // The parts are taken from the listing number Begin gave, after the worker is done.
        for (const auto& copy : client.listingParts->Take(client.listingParts->Listing()))
            handed.emplace_back(copy->name.Text());
        const auto first = std::find(listed.begin(), listed.end(), "www");
        ASSERT_NE(first, listed.end());
        const std::vector<std::string> before(listed.begin(), first);
        // The handed copies must equal the listing up to the first "www"; a prefix shorter than
        // two entries, such as ".." alone when the link is the first line, means nothing is
        // handed.
        EXPECT_EQ(handed, before.size() < 2 ? std::vector<std::string>{} : before);
        const size_t lines = static_cast<size_t>(std::count(c.held.begin(), c.held.end(), '\n') +
                                                 std::count(c.rest.begin(), c.rest.end(), '\n'));
        const size_t totals = static_cast<size_t>(c.rest.find("total") != std::string::npos ? 2 : 0);
        // Every line ends in '\n', total lines give no entries and ".." adds one. For the first
        // case: held 3000 lines, rest 3001 + 1 + 3001 = 6003, so 9003 lines less 2 totals plus 1
        // gives 9002 entries.
        EXPECT_EQ(listed.size(), lines - totals + 1); // "..", the entries and the links
    }
}

} // namespace
