// The one-step commands and the dispatcher's procedures against the scripted server: the exact commands sent
// for replies a real server will not give (250 vs 200 after CWD, doubled quotes, a RMD that only "-la" helps,
// SITE CHOWN/CHGRP, silence during a listing).
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/commands/CommandsTestRig.h"
#include "testenv/support/HistoryRecorder.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

void ExpectScriptDone(ScriptedFtpServer& s, const Lines& commands) {
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), commands);
    EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
}

TEST(CommandsScripted, CurrentFolderCacheFollowsTheReplies) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/a\"\"b\" is the current folder")
        .Expect("CWD sub", "250 OK")
        .Expect("CWD /x", "250 OK")
        .Expect("CWD y", "200 Fine, somewhere")
        .Expect("PWD", "257 \"/x/y\"")
        .Expect("CWD ..", "250 OK")
        .Expect("CWD z", "250 OK")
        .Expect("PWD", "200 \"/x/z\" maybe")
        .Expect("PWD", "257 \"/x/z\"")
        .Expect("CDUP", "250 OK")
        .Expect("CWD nope", "550 No such folder");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    CommandsTestClient& c = rig.client;
    rig.Direct([&] {
        XString folder;
        ASSERT_TRUE(c.GetCurrentDir(&folder));
        EXPECT_STREQ(folder.Text(), "/a\"b");  // a doubled quote is one quote of the name
        ASSERT_TRUE(c.GetCurrentDir(&folder)); // known: no PWD
        ASSERT_TRUE(c.ChangeDir("sub"));       // 250 and relative: appended, no PWD
        EXPECT_STREQ(c.currentDir.Text(), "/a\"b/sub");
        EXPECT_TRUE(c.currentDirValid);
        ASSERT_TRUE(c.ChangeDir("/x/"));
        ASSERT_TRUE(c.ChangeDir("/x")); // already there: nothing sent
        ASSERT_TRUE(c.ChangeDir("y"));  // 200: the folder is asked for
        EXPECT_STREQ(c.currentDir.Text(), "/x/y");
        ASSERT_TRUE(c.ChangeDir(".."));
        EXPECT_FALSE(c.currentDirValid);
        ASSERT_TRUE(c.ChangeDir("z")); // relative to an unknown folder: stays unknown
        EXPECT_FALSE(c.currentDirValid);
        ASSERT_TRUE(c.GetCurrentDir(&folder)); // 200: kept, but not trusted
        EXPECT_STREQ(folder.Text(), "/x/z");
        EXPECT_FALSE(c.currentDirValid);
        ASSERT_TRUE(c.GetCurrentDir(&folder));
        EXPECT_TRUE(c.currentDirValid);
        ASSERT_TRUE(c.ChangeDirUp());
        EXPECT_FALSE(c.currentDirValid);
        EXPECT_FALSE(c.ChangeDir("nope"));
        EXPECT_EQ(c.state, kFtpReplyErr);
    });
    ExpectScriptDone(
        s, {"PWD", "CWD sub", "CWD /x", "CWD y", "PWD", "CWD ..", "CWD z", "PWD", "PWD", "CDUP", "CWD nope"});
}

TEST(CommandsScripted, QuotedPathReadings) {
    struct Case {
        const char* reply;
        bool ok;
        const char* folder;
    } cases[] = {
        {"\"/pub\" is current directory.", true, "/pub"},
        {"\"/a\"\"b\" created", true, "/a\"b"},
        {"\"\"\"q\"\"\"", true, "\"q\""},
        {"\"/a\"b\" is your current location", true, "/a\"b"}, // a server that does not double them
        {"MKD command successful.", false, ""},
        {"\"/unterminated", false, ""},
    };
    for (const Case& c : cases) {
        XString out("");
        EXPECT_EQ(ParseQuotedPath(c.reply, &out), c.ok) << c.reply;
        EXPECT_STREQ(out.Text(), c.folder) << c.reply;
    }
    EXPECT_TRUE(SelectByMode(0, false));
    EXPECT_TRUE(SelectByMode(1, true));
    EXPECT_FALSE(SelectByMode(2, true));
}

// A folder the server will not remove while hidden entries are in it: the "-la" retry lists them, they go,
// and "-la" stays on. A refused DELE is asked about once; "same for all" silences its code.
TEST(CommandsScripted, RecursiveDeleteRetriesWithListLa) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/top\"")
        .Expect("CWD /top/d", "250 OK")
        .Expect("PWD", "257 \"/top/d\"")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "a.txt") + UnixLine("lrwxrwxrwx", "out -> /elsewhere"))
        .Reply("226 Done")
        .Expect("DELE a.txt", "250 Gone")
        .Expect("DELE out", "250 Gone")
        .Expect("CWD /top", "250 OK")
        .Expect("RMD d", "550 Directory not empty")
        .Expect("CWD /top/d", "250 OK")
        .Expect("PWD", "257 \"/top/d\"")
        .ExpectPasv()
        .Expect("LIST -la", "150 Here")
        .SendData(UnixLine("drwxr-xr-x", ".") + UnixLine("drwxr-xr-x", "..") +
                  UnixLine("-rw-r--r--", ".hidden"))
        .Reply("226 Done")
        .Expect("DELE .hidden", "250 Gone")
        .Expect("CWD /top", "250 OK")
        .Expect("RMD d", "250 Removed")
        .Expect("DELE f.txt", "550 Permission denied")
        .Expect("DELE g.txt", "550 Permission denied");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.main.Script(kFtpReplyErr, kAnswerForAll);
    CommandsTestClient& c = rig.client;
    c.traceLevel = 1;
    c.items = std::make_unique<CFileInfoList>();
    c.items->Add(Entry("d", kAttribFolder, "drwxr-xr-x"));
    c.items->Add(Entry("f.txt"));
    c.items->Add(Entry("g.txt"));
    bool ok = false;
    rig.Direct([&] { ok = c.DeleteItems(); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(c.alwaysListLa);
    EXPECT_EQ(rig.Questions(kFtpReplyErr), 1);
    EXPECT_TRUE(
        HasTrace(rig.main, kTraceStatus, "Couldn't remove directory. Trying again with LIST -la command.\r"));
    EXPECT_TRUE(HasTrace(rig.main, kTraceStatus,
                         "LIST -la command did help. Will use it for every directory listing.\r"));
    ExpectScriptDone(s, {"PWD", "CWD /top/d", "PWD", "PASV", "LIST", "DELE a.txt", "DELE out", "CWD /top",
                         "RMD d", "CWD /top/d", "PWD", "PASV", "LIST -la", "DELE .hidden", "CWD /top",
                         "RMD d", "DELE f.txt", "DELE g.txt"});
}

// A CWD that lands somewhere else ends the delete before anything there is listed or touched, whether the
// server says so in its CWD reply or only when asked with PWD, at the top or further down; a stop answer
// ends it too.
TEST(CommandsScripted, RecursiveDeleteStopsInTheWrongFolderOrOnStop) {
    struct Case {
        const char* what;
        std::function<void(ScriptedFtpServer&)> script;
        Lines sent;
    };
    const Case cases[] = {
        {"CWD says so",
         [](ScriptedFtpServer& s) {
             s.Expect("CWD /top/d", "200 Somewhere").Expect("PWD", "257 \"/elsewhere/d\"");
         },
         {"CWD /top/d", "PWD", "CWD /top"}},
        {"only PWD says so",
         [](ScriptedFtpServer& s) { s.Expect("CWD /top/d", "250 OK").Expect("PWD", "257 \"/elsewhere/d\""); },
         {"CWD /top/d", "PWD", "CWD /top"}},
        {"one level down",
         [](ScriptedFtpServer& s) {
             s.Expect("CWD /top/d", "250 OK")
                 .Expect("PWD", "257 \"/top/d\"")
                 .ExpectPasv()
                 .Expect("LIST", "150 Here")
                 .SendData(UnixLine("drwxr-xr-x", "e"))
                 .Reply("226 Done")
                 .Expect("CWD /top/d/e", "250 OK")
                 .Expect("PWD", "257 \"/\"");
         },
         {"CWD /top/d", "PWD", "PASV", "LIST", "CWD /top/d/e", "PWD", "CWD /top"}},
        // On a UNIX server "/TOP/D" is another folder than "/top/d".
        {"PWD names it in another case",
         [](ScriptedFtpServer& s) { s.Expect("CWD /top/d", "250 OK").Expect("PWD", "257 \"/TOP/D\""); },
         {"CWD /top/d", "PWD", "CWD /top"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        c.script(s);
        s.Expect("CWD /top", "250 OK");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        rig.client.currentDir = "/top";
        rig.client.currentDirValid = true;
        CFileInfoList list;
        list.Add(Entry("d", kAttribFolder, "drwxr-xr-x"));
        EXPECT_FALSE(rig.Run(kCmdDelete, &list));
        EXPECT_EQ(rig.client.state, kFtpCdListErr);
        ExpectScriptDone(s, c.sent);
    }
    {
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("DELE f.txt", "550 Permission denied");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        rig.main.Script(kFtpReplyErr, kAnswerStop);
        rig.client.currentDir = "/top";
        rig.client.currentDirValid = true;
        CFileInfoList list;
        list.Add(Entry("f.txt"));
        list.Add(Entry("g.txt"));
        EXPECT_FALSE(rig.Run(kCmdDelete, &list));
        EXPECT_EQ(rig.client.state, kFtpReplyErr);
        EXPECT_STREQ(rig.client.reply.GetText(), "Permission denied");
        ExpectScriptDone(s, {"DELE f.txt"});
    }
}

// DOS and VMS servers name their folders without regard to case: a PWD in other letters is the folder asked
// for, and the delete goes on.
TEST(CommandsScripted, RecursiveDeleteTakesAnotherCaseAsTheSameFolderOnDosAndVmsServers) {
    struct Case {
        int style;
        const char *parent, *name, *enter, *pwd, *remove;
    };
    const Case cases[] = {
        {kPathStyleDos, "C:\\top", "d", "CWD C:\\top\\d", "257 \"C:\\TOP\\D\"", "RMD d"},
        {kPathStyleVms, "DISK:[TOP]", "D", "CWD DISK:[TOP.D]", "257 \"DISK:[top.d]\"", "RMD D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enter);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .Expect(c.enter, "250 OK")
            .Expect("PWD", c.pwd)
            .ExpectPasv()
            .Expect("LIST", "150 Here")
            .SendData("")
            .Reply("226 Done")
            .Expect(std::string("CWD ") + c.parent, "250 OK")
            .Expect(c.remove, "250 Removed");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        rig.client.pathStyle = c.style;
        rig.client.currentDir = c.parent;
        rig.client.currentDirValid = true;
        CFileInfoList list;
        list.Add(Entry(c.name, kAttribFolder, "drwxr-xr-x"));
        EXPECT_TRUE(rig.Run(kCmdDelete, &list)) << rig.client.state;
        ExpectScriptDone(s, {c.enter, "PWD", "PASV", "LIST", std::string("CWD ") + c.parent, c.remove});
    }
}

// A listing that names items outside the folder ("../x", "a/b", ".", ".."): none of them reaches DELE, RMD
// or CWD; the three that are not "." or ".." are left out of the listing, said once in the trace.
TEST(CommandsScripted, RecursiveDeleteSkipsNamesThatLeaveTheFolder) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("CWD /top/d", "250 OK")
        .Expect("PWD", "257 \"/top/d\"")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("drwxr-xr-x", ".") + UnixLine("drwxr-xr-x", "..") +
                  UnixLine("-rw-r--r--", "../precious") + UnixLine("drwxr-xr-x", "../../etc") +
                  UnixLine("-rw-r--r--", "a/b") + UnixLine("-rw-r--r--", "ok.txt"))
        .Reply("226 Done")
        .Expect("DELE ok.txt", "250 Gone")
        .Expect("CWD /top", "250 OK")
        .Expect("RMD d", "250 Removed");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/top";
    rig.client.currentDirValid = true;
    rig.client.traceLevel = kTraceLevelAll;
    CFileInfoList list;
    list.Add(Entry("d", kAttribFolder, "drwxr-xr-x"));
    EXPECT_TRUE(rig.Run(kCmdDelete, &list));
    ExpectScriptDone(s, {"CWD /top/d", "PWD", "PASV", "LIST", "DELE ok.txt", "CWD /top", "RMD d"});
    std::vector<std::string> skipped;
    for (const std::string& t : Traces(rig.main)) {
        if (t.find("Skipped the listed name") != std::string::npos || t.find("left out") != std::string::npos)
            skipped.push_back(t);
    }
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped.front().find("3 listed name(s) left out"), std::string::npos) << skipped.front();
}

// The automatic answer for all (the user asked not to be warned) renames as a yes does; a stop renames
// nothing and ends as the user's stop, never as a success.
TEST(CommandsScripted, RenameAsksWhenTheTargetIsListed) {
    struct Case {
        const char* name;
        uint32_t answer;
        Lines commands;
        int state;
    } cases[] = {
        {"no", kAnswerStop, {}, kFtpUserErr},
        {"yes", kAnswerGoOn, {"RNFR old.txt", "RNTO new.txt"}, kFtpNoErr},
        {"yes for all", kAnswerForAll, {"RNFR old.txt", "RNTO new.txt"}, kFtpNoErr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        if (!k.commands.empty())
            s.Expect("RNFR old.txt", "350 Ready").Expect("RNTO new.txt", "250 Renamed");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        rig.main.Script(kFtpFileExistErr, k.answer);
        CFileInfoList list;
        list.Add(Entry("old.txt"));
        list.Add(Entry("new.txt"));
        list.Add(Entry("new.txt"));
        EXPECT_EQ(rig.Run(kCmdRename, &list), k.state == kFtpNoErr);
        EXPECT_EQ(rig.client.state, k.state);
        EXPECT_EQ(rig.Questions(kFtpFileExistErr), 1);
        ExpectScriptDone(s, k.commands);
    }
}

TEST(CommandsScripted, OwnerGroupUmaskSizesAndRawLines) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("SITE CHOWN bob /f", "200 Owner changed")
        .Expect("SITE CHGRP staff /f", "500 Unknown SITE command")
        .Expect("SITE CHGRP wheel /g", "200 Group changed")
        .Expect("SITE UMASK 777", "200 UMASK set")
        .Expect("SITE UMASK 022", "200 UMASK set")
        .Expect("SITE UMASK 177", "500 Unknown extension")
        .Expect("SIZE big.iso", "213 123456789012")
        .Expect("CWD big.iso", "550 Not a folder")
        .Expect("SIZE big.iso", "213 123456789012")
        .Expect("CWD ghost", "550 No such")
        .Expect("SIZE ghost", "550 No such file")
        .Expect("CWD pub", "250 OK")
        .Expect("NOOP", "200 Fine")
        .Expect("ABOR", "225 No transfer to abort")
        .Expect("REST 1", "350 Restarting at 1")
        .Expect("REST 0", "350 Restarting at 0");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    CommandsTestClient& c = rig.client;
    c.currentDir = "/";
    c.currentDirValid = true;

    XString path("/f"), owner("+bob"), group("staff");
    SCommandStrings both{&path, &owner, &group};
    EXPECT_FALSE(rig.Run(kCmdSetOwner, &both)); // CHGRP refused: the command fails with the reply
    EXPECT_EQ(c.state, kFtpReplyErr);
    XString path2("/g"), noOwner("+-"), group2("wheel");
    SCommandStrings groupOnly{&path2, &noOwner, &group2};
    EXPECT_TRUE(rig.Run(kCmdSetOwner, &groupOnly));

    XString all("777"), usual("022");
    EXPECT_TRUE(rig.Run(kCmdSetUmask, &all));
    EXPECT_EQ(c.umask, 0xFFFFFFFFu); // no execute bit left: not usable
    EXPECT_TRUE(rig.Run(kCmdSetUmask, &usual));
    EXPECT_EQ(c.umask, 022u);
    XString refused("177");
    EXPECT_FALSE(rig.Run(kCmdSetUmask, &refused));
    EXPECT_EQ(c.umask, 022u) << "the mask the server still has";

    XString big("big.iso"), ghost("ghost");
    EXPECT_TRUE(rig.Run(kCmdQueryItemSize, &big));
    EXPECT_STREQ(c.resultText.Text(), "123456789012");
    EXPECT_TRUE(rig.Run(kCmdFolderSize, &big));
    EXPECT_STREQ(c.resultText.Text(), "123456789012 1 0 F");
    EXPECT_FALSE(rig.Run(kCmdFolderSize, &ghost));
    EXPECT_STREQ(c.resultText.Text(), "!0 0 0 f");

    XString cwd("  cwd pub "), noop("NOOP"), abor("ABOR");
    c.currentDir = "/";
    c.currentDirValid = true;
    EXPECT_TRUE(rig.Run(kCmdRawCommand, &cwd)); // through ChangeDir: the cache stays right
    EXPECT_STREQ(c.currentDir.Text(), "/pub");
    EXPECT_TRUE(c.currentDirValid);
    EXPECT_TRUE(rig.Run(kCmdRawCommandConsole, &noop));
    EXPECT_TRUE(rig.Run(kCmdRawCommand, &abor));

    bool probed = false;
    rig.Direct([&] { probed = c.ProbeRest(); });
    EXPECT_TRUE(probed);
    EXPECT_EQ(c.restState, 0);
    ExpectScriptDone(s, {"SITE CHOWN bob /f", "SITE CHGRP staff /f", "SITE CHGRP wheel /g", "SITE UMASK 777",
                         "SITE UMASK 022", "SITE UMASK 177", "SIZE big.iso", "CWD big.iso", "SIZE big.iso",
                         "CWD ghost", "SIZE ghost", "CWD pub", "NOOP", "ABOR", "REST 1", "REST 0"});
}

// A raw "LIST" line lists through the data connection, with its bytes in the console, for this listing only.
TEST(CommandsScripted, RawListLineListsAndShowsItsBytes) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/\"")
        .ExpectPasv()
        .Expect("LIST -la", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "shown.txt"))
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.traceLevel = 2;
    XString line("LIST -la");
    EXPECT_TRUE(rig.Run(kCmdRawCommandConsole, &line));
    EXPECT_TRUE(HasTrace(rig.main, kTraceRawListing, UnixLine("-rw-r--r--", "shown.txt")));
    EXPECT_FALSE(rig.client.rawListing);
    EXPECT_NE(rig.client.listing.FindByName("shown.txt"), nullptr);
    ExpectScriptDone(s, {"PWD", "PASV", "LIST -la"});
}

// Default permissions (kind 41): set-id and sticky files keep their execute bits, an unchanged mode sends
// nothing, folders are entered and done after their contents, links are neither entered nor changed.
TEST(CommandsScripted, DefaultPermissionsKeepExecuteBitsAndSkipLinks) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("SITE CHMOD 644 plain", "200 Done")
        .Expect("CWD dir", "250 OK")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rwxr-x--T", "sticky") + UnixLine("-rwsr-xr-x", "setuid"))
        .Reply("226 Done")
        .Expect("SITE CHMOD 754 sticky", "200 Done")
        .Expect("CWD /w", "250 OK")
        .Expect("SITE CHMOD 754 dir", "504 Not for that parameter");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/w";
    rig.client.currentDirValid = true;
    CFileInfoList list;
    // The request: OR mask 0044 in the upper half of the size, AND mask 0777 in the lower; recursive.
    list.Add(Entry("", 16, "", (0044u << 16) | 0777u));
    list.Add(Entry("suid", 0, "-rwsr-xr-x"));
    list.Add(Entry("plain", 0, "-rw-r-----"));
    list.Add(Entry("dir", kAttribFolder, "drwxr-x---"));
    list.Add(Entry("ln", kAttribAlias | kAttribFolder, "lrwxrwxrwx"));
    // The refused chmod of "dir" leaves the command short of all applied.
    EXPECT_FALSE(rig.Run(kCmdDefaultPermissions, &list));
    EXPECT_EQ(rig.client.orMask, 0044);
    EXPECT_EQ(rig.client.andMask, 0777);
    EXPECT_FALSE(rig.client.chmodWorks); // a reply of the 500-549 range
    ExpectScriptDone(s, {"SITE CHMOD 644 plain", "CWD dir", "PASV", "LIST", "SITE CHMOD 754 sticky", "CWD /w",
                         "SITE CHMOD 754 dir"});
}

TEST(CommandsScripted, FindCollectsOrReportsHits) {
    for (const char* mode : {"Y", "y"}) {
        SCOPED_TRACE(mode);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("LIST", "150 Here")
            .SendData(UnixLine("-rw-r--r--", "a.txt") + UnixLine("-rw-r--r--", "b.bin") +
                      UnixLine("drwxr-xr-x", "sub") + UnixLine("lrwxrwxrwx", "loop -> .."))
            .Reply("226 Done")
            .Expect("CWD sub", "250 OK")
            .ExpectPasv()
            .Expect("LIST", "150 Here")
            .SendData(UnixLine("-rw-r--r--", "c.TXT"))
            .Reply("226 Done")
            .Expect("CWD /r", "250 OK");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        rig.main.Script(kFtpFileFound, kAnswerGoOn);
        rig.client.currentDir = "/r";
        rig.client.currentDirValid = true;
        XString folder(""), mask("*.txt"), flag(mode);
        SCommandStrings strings{&folder, &mask, &flag};
        EXPECT_TRUE(rig.Run(kCmdFind, &strings));
        EXPECT_STREQ(rig.client.resultText.Text(), "2 0");
        std::vector<std::string> where;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (rig.client.foundItems.GetNext(&e, &pos))
            where.emplace_back(e->name.Text());
        if (mode[0] == 'Y') {
            EXPECT_EQ(where, (std::vector<std::string>{"/r", "/r/sub"}));
            EXPECT_EQ(rig.Questions(kFtpFileFound), 0);
        } else {
            EXPECT_TRUE(where.empty());
            EXPECT_EQ(rig.Questions(kFtpFileFound), 2);
        }
        ExpectScriptDone(s, {"PASV", "LIST", "CWD sub", "PASV", "LIST", "CWD /r"});
    }
}

// Where the server will not name the pane's folder, a find elsewhere does not start (nothing would lead
// back), and one in the pane's folder does not step up out of it when it ends.
TEST(CommandsScripted, AFindKeepsThePanesFolderTheServerWillNotName) {
    for (const char* start : {"/r", ""}) {
        SCOPED_TRACE(start);
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("PWD", "500 Unknown");
        if (start[0] == '\0')
            s.Expect("PWD", "500 Unknown").Expect("PWD", "500 Unknown");
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        XString folder(start), mask("*"), flag("Y");
        SCommandStrings strings{&folder, &mask, &flag};
        const bool ran = rig.Run(kCmdFind, &strings);
        if (start[0] != '\0')
            EXPECT_FALSE(ran);
        EXPECT_TRUE(s.WaitForEnd());
        for (const std::string& command : s.Commands())
            EXPECT_TRUE(command == "PWD") << command;
    }
}

// The folder a find walks is renamed away while it searches below it: the way back is refused, and the walk
// ends there rather than going on from wherever a step up leads.
TEST(CommandsScripted, AFindWhoseFolderVanishesStopsThere) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("drwxr-xr-x", "d1") + UnixLine("drwxr-xr-x", "d2"))
        .Reply("226 Done")
        .Expect("CWD d1", "250 OK")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "a.txt"))
        .Reply("226 Done")
        .Expect("CWD /r", "550 No such folder")
        .Expect("CWD /r", "550 No such folder")
        .Expect("CDUP", "250 OK");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/r";
    rig.client.currentDirValid = true;
    XString folder(""), mask("*"), flag("Y");
    SCommandStrings strings{&folder, &mask, &flag};
    EXPECT_FALSE(rig.Run(kCmdFind, &strings));
    ExpectScriptDone(s, {"PASV", "LIST", "CWD d1", "PASV", "LIST", "CWD /r", "CWD /r", "CDUP"});
}

TEST(CommandsScripted, AFindCutShortByALostConnectionFails) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("drwxr-xr-x", "d1") + UnixLine("drwxr-xr-x", "d2") +
                  UnixLine("-rw-r--r--", "a.txt"))
        .Reply("226 Done")
        .Expect("CWD d1", "250 OK")
        .Drop();
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/r";
    rig.client.currentDirValid = true;
    XString folder(""), mask("*"), flag("Y");
    SCommandStrings strings{&folder, &mask, &flag};
    EXPECT_FALSE(rig.Run(kCmdFind, &strings));
    const int state = rig.client.state; // a broken session's state: closed, or the read or send that failed
    EXPECT_TRUE(state == kFtpClosedErr || state == kFtpRecvErr || state == kFtpSendErr) << state;
    EXPECT_TRUE(s.WaitForEnd());
}

TEST(CommandsScripted, AListingWithoutItsFinalReplyIsNotShownOrCached) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "a.txt"))
        .Drop();
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.connected.Write(true);
    rig.client.currentDir = "/pub";
    rig.client.currentDirValid = true;
    rig.client.SetOfflineBrowser(new DBOfflineBrowser);
    XString here("");
    EXPECT_FALSE(rig.Run(kCmdListFolder, &here));
    EXPECT_EQ(rig.client.state, kFtpClosedErr);
    EXPECT_FALSE(rig.client.connected.Read());
    DBOfflineBrowser look;
    EXPECT_TRUE(look.FindListing("127.0.0.1", "tester", "/pub", 0).IsEmpty());
    EXPECT_TRUE(s.WaitForEnd());
}

TEST(CommandsScripted, TheOfflineCacheKnowsTheServerBehindAFirewallByItsOwnHostAndPort) {
    for (const char* target : {"ftp.example.org:2121", "ftp.example.org"}) {
        SCOPED_TRACE(target);
        ScriptedFtpServer firewall;
        firewall.Reply("220 Firewall ready");
        ASSERT_TRUE(firewall.Start());
        CServerInfo record;
        record.addr = target;
        record.fire = 5;
        record.SetProxyParts(("127.0.0.1:" + std::to_string(firewall.Port())).c_str(), "", "");
        CommandsRig rig;
        rig.client.SetServerInfo(&record);
        XString host(target), security("");
        SCommandStrings connect{&host, &security, nullptr};
        ASSERT_TRUE(rig.Run(kCmdConnect, &connect)) << rig.client.state;
        const std::string expected = std::string("ftp.example.org:") + (target[15] == ':' ? "2121" : "21");
        EXPECT_EQ(std::string(rig.client.OfflineServerKey().Text()), expected);
    }
}

TEST(CommandsScripted, AStoppedServerToServerCopyIsNotRunAgain) {
    ScriptedFtpServer s;
    s.Reply("220 Ready");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.main.Script(kFtpGetCLT, kAnswerStop); // the user stops the copy when asked for its source
    CFileInfoList items;
    items.Add(Entry("/target/", 0));
    items.Add(Entry("a.txt"));
    rig.Run(kCmdServerCopyStart, &items);
    EXPECT_EQ(rig.Questions(kFtpGetCLT), 1);
    EXPECT_FALSE(rig.client.paramsSaved);
    EXPECT_EQ(rig.client.savedItems, nullptr);

    // The pane's re-run after a keep-alive finds nothing to start again.
    rig.Run(kCmdRerun);
    EXPECT_EQ(rig.Questions(kFtpGetCLT), 1);
    EXPECT_TRUE(s.Commands().empty());
}

// The end of a data transfer: the closing reply decides; ABOR is sent when asked (or on an error with
// abort-on-error), and its 426/226 pair counts as a clean end.
TEST(CommandsScripted, EndTransferReadsTheClosingReplies) {
    struct Case {
        const char* name;
        int stateBefore;
        bool abortAsked;
        bool abortOnError;
        std::string afterData; // what the server answers once the data is sent ("" with abort: to ABOR)
        bool ok;
        int stateAfter;
        bool expectAbor;
    } cases[] = {
        {"plain end", kFtpNoErr, false, false, "226 Done", true, kFtpNoErr, false},
        {"refused end", kFtpNoErr, false, false, "451 Local error", false, kFtpReplyErr, false},
        {"abort asked", kFtpNoErr, true, false, "426 Transfer aborted\n226 Abort successful", true, kFtpNoErr,
         true},
        {"error, abort on error", kFtpRecvDataErr, false, true, "426 Connection closed\n226 Abort done", true,
         kFtpRecvDataErr, true},
        {"user abort", kFtpDiscErr, true, true, "", false, kFtpDiscErr, false},
        {"data send failed", kFtpSendDataErr, false, false, "426 Connection closed", false, kFtpReplyErr,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv().Expect("RETR big", "150 Sending").SendData(std::string(1000, 'z'));
        if (k.expectAbor)
            s.Expect("\xFF\xF4\xFF\xF2"
                     "ABOR",
                     k.afterData)
                .Expect("NOOP", "200 Zzz");
        else if (!k.afterData.empty())
            s.Reply(k.afterData);
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        bool ok = !k.ok;
        rig.Direct([&] {
            ASSERT_TRUE(rig.client.OpenDataConnection("RETR", "big", false, 0));
            EXPECT_GT(rig.client.ReadData(kTransferBlockBytes), 0);
            rig.client.state = k.stateBefore;
            ok = rig.client.EndTransfer(k.abortAsked, 5, k.abortOnError);
        });
        EXPECT_EQ(ok, k.ok);
        EXPECT_EQ(rig.client.state, k.stateAfter);
        EXPECT_EQ(rig.client.dataSocket, -1);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
    }
}

// A transfer the user stops: the server answers the cut transfer and its ABOR once or twice, at once or late,
// and the NOOP after them. Everything up to the NOOP's answer is read, the stop notwithstanding, so the next
// command gets its own reply; a server that answers nothing in the wait leaves a connection that is closed.
TEST(CommandsScripted, AStoppedTransferLeavesTheConnectionInStep) {
    struct Case {
        const char* name;
        std::string afterAbor; // the replies sent once the ABOR has come
        int delayMs;           // before them
        bool answersNoop;
        bool ok;
        int stateAfter;
    } cases[] = {
        {"426 then 226", "426 Transfer aborted\n226 Abort successful", 0, true, true, kFtpNoErr},
        {"the listing's 226 and the ABOR's, late",
         "226-Options: -l\n226 2 matches total\n226 Since you see this ABOR must've succeeded", 700, true,
         true, kFtpNoErr},
        {"one 225", "225 ABOR command successful", 0, true, true, kFtpNoErr},
        {"only the NOOP answered", "", 0, true, false, kFtpAbortErr},
        {"silence", "", 0, false, false, kFtpClosedErr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("RETR big", "150 Sending")
            .SendData(std::string(1000, 'z'))
            .Expect("\xFF\xF4\xFF\xF2"
                    "ABOR");
        if (k.delayMs > 0)
            s.Call([ms = k.delayMs] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        if (!k.afterAbor.empty())
            s.Reply(k.afterAbor);
        if (k.answersNoop)
            s.Expect("NOOP", "200 Zzz").Expect("PWD", "257 \"/w\"");
        else
            s.StaySilent();
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        bool ok = !k.ok;
        int pwdCode = 0;
        rig.Direct([&] {
            ASSERT_TRUE(rig.client.OpenDataConnection("RETR", "big", false, 0));
            EXPECT_GT(rig.client.ReadData(kTransferBlockBytes), 0);
            rig.client.RequestStop();
            ok = rig.client.EndTransfer(true, 2, true);
            rig.client.ClearStop();
            if (rig.client.connected.Read() && rig.client.SendCommand("PWD") > 0 &&
                rig.client.GetReply(0) > 0)
                pwdCode = rig.client.reply.code;
        });
        EXPECT_EQ(ok, k.ok);
        EXPECT_EQ(rig.client.state, k.stateAfter);
        EXPECT_EQ(rig.client.dataSocket, -1);
        EXPECT_EQ(rig.client.connected.Read(), k.answersNoop);
        EXPECT_EQ(pwdCode, k.answersNoop ? 257 : 0);
        if (k.answersNoop) {
            EXPECT_TRUE(s.WaitForEnd());
            EXPECT_TRUE(s.Errors().empty()) << (s.Errors().empty() ? "" : s.Errors().front());
        }
    }
}

TEST(CommandsScripted, FolderAndFileCommandsWriteHistory) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("MKD new", "257 \"/w/new\" created")
        .Expect("DELE x", "250 Deleted")
        .Expect("RMD new", "550 Not empty")
        .Expect("RNFR a", "350 Ready")
        .Expect("RNTO b", "250 Renamed");
    ASSERT_TRUE(s.Start());
    auto history = std::make_unique<testenv::HistoryRecorder>();
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/w";
    rig.client.currentDirValid = true;
    bool results[4] = {};
    rig.Direct([&] {
        results[0] = rig.client.MakeDir("new");
        results[1] = rig.client.DeleteFile("x");
        results[2] = rig.client.RemoveDir("new");
        results[3] = rig.client.Rename("a", "b");
    });
    const Lines events = history->Lines([](const testenv::HistoryEvent& e) {
        return std::to_string(e.command) + " " + e.file + " " + std::to_string(e.status);
    });
    history.reset();
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_TRUE(results[3]);
    EXPECT_EQ(events,
              (Lines{"12 /w/new 257", "13 /w/x 250", "13 /w/new 550", "14 /w/a --> /w/b 250"}));
    ExpectScriptDone(s, {"MKD new", "DELE x", "RMD new", "RNFR a", "RNTO b"});
}

// A rename changes the folder: its cached listing goes, so the next look at it asks the server.
TEST(CommandsScripted, ARenameDropsTheFolderFromTheOfflineCache) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("PWD", "257 \"/cached\"")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "a"))
        .Reply("226 Done")
        .Expect("RNFR a", "350 Ready")
        .Expect("RNTO b", "250 Renamed");
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.SetOfflineBrowser(new DBOfflineBrowser);
    bool cachedBefore = false, cachedAfter = true, renamed = false;
    rig.Direct([&] {
        ASSERT_TRUE(rig.client.ListFolder(nullptr, 0, false));
        DBOfflineBrowser look;
        cachedBefore = !look.FindListing("127.0.0.1", "tester", "/cached", 0).IsEmpty();
        renamed = rig.client.Rename("a", "b");
        cachedAfter = !look.FindListing("127.0.0.1", "tester", "/cached", 0).IsEmpty();
    });
    EXPECT_TRUE(cachedBefore);
    EXPECT_TRUE(renamed);
    EXPECT_FALSE(cachedAfter);
    ExpectScriptDone(s, {"PWD", "PASV", "LIST", "RNFR a", "RNTO b"});
}

// Stands in for the remote tree walk, which belongs to the synchronisation family and is not built yet: it
// totals one level of the listing it is given, counting as the real walk does.
class OneLevelTotalsClient : public CommandsTestClient {
public:
    UInt64 GetTotalFilesSize(CFileInfoList* list, int, bool* complete, const FSRef*, const char*, SInt64*,
                             UInt64*) override {
        UInt64 total = 0;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (list->GetNext(&e, &pos)) {
            if ((e->attrib & kAttribFolder) != 0) {
                ++folderCount;
                if (complete != nullptr)
                    *complete = false; // not entered
            } else {
                ++fileCount;
                total += e->size;
            }
        }
        return total;
    }
};

// Kind 16 totals a folder; kind 40 totals a folder entry the same way (not as 0 bytes) and adds files.
TEST(CommandsScripted, FolderSizesOfOneFolderAndOfSeveralItems) {
    auto folderScript = [](ScriptedFtpServer& s) {
        s.Expect("CWD docs", "250 OK")
            .Expect("PWD", "257 \"/w/docs\"")
            .ExpectPasv()
            .Expect("LIST", "150 Here")
            .SendData(UnixLine("-rw-r--r--", "a.txt", 100) + UnixLine("-rw-r--r--", "b.txt", 23) +
                      UnixLine("drwxr-xr-x", "inner", 4096))
            .Reply("226 Done")
            .Expect("CWD /w", "250 OK");
    };
    ScriptedFtpServer s;
    s.Reply("220 Ready");
    folderScript(s);
    folderScript(s);
    s.Expect("CWD c.bin", "550 Not a folder").Expect("SIZE c.bin", "213 1000");
    ASSERT_TRUE(s.Start());

    testenv::ScriptedMainThread main;
    OneLevelTotalsClient client;
    main.Attach(client);
    OnWorker(main, [&] {
        ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        ASSERT_GT(client.GetReply(0), 0);
    });
    client.pretState = 1;
    client.pathStyle = kPathStyleUnix;
    auto run = [&](int kind, const void* param) {
        client.currentDir = "/w";
        client.currentDirValid = true;
        EXPECT_TRUE(client.BeginAsyncCommand(kind, param));
        EXPECT_TRUE(main.RunUntilFinished());
        EXPECT_TRUE(testenv::WaitUntil([&] { return !client.IsRunning(); }));
        return client.state == kFtpNoErr;
    };
    XString docs("docs");
    EXPECT_TRUE(run(kCmdFolderSize, &docs));
    EXPECT_STREQ(client.resultText.Text(), "123 2 1 d");
    CFileInfoList items;
    items.Add(Entry("docs", kAttribFolder, "drwxr-xr-x"));
    items.Add(Entry("c.bin"));
    EXPECT_TRUE(run(kCmdItemSizes, &items));
    EXPECT_STREQ(client.resultText.Text(), "1123 3 2 D");
    ExpectScriptDone(s, {"CWD docs", "PWD", "PASV", "LIST", "CWD /w", "CWD docs", "PWD", "PASV", "LIST",
                         "CWD /w", "CWD c.bin", "SIZE c.bin"});
}

// Disconnect from the main thread while the worker waits on the server: the worker is stopped first, then
// the connection closes on this thread. Run under ThreadSanitizer and AddressSanitizer.
TEST(CommandsScripted, DisconnectStopsARunningListingFirst) {
    for (const bool dataOpen : {false, true}) {
        SCOPED_TRACE(dataOpen ? "silent data connection" : "no reply to LIST");
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("PWD", "257 \"/\"").ExpectPasv();
        s.Expect("LIST", dataOpen ? "150 Here it comes" : "").StaySilent();
        ASSERT_TRUE(s.Start());
        CommandsRig rig;
        rig.Connect(s.Port());
        ASSERT_TRUE(rig.client.BeginAsyncCommand(kCmdListFolder, nullptr));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                const Lines seen = s.Commands();
                return !seen.empty() && seen.back() == "LIST";
            },
            std::chrono::milliseconds(10000)));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(rig.client.Disconnect());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(rig.client.IsRunning());
        EXPECT_TRUE(rig.client.IsIdle());
        EXPECT_EQ(rig.client.controlSocket, -1);
        EXPECT_EQ(rig.client.dataSocket, -1);
        EXPECT_FALSE(rig.client.connected.Read());
        EXPECT_LT(seconds, 5.0);
        EXPECT_TRUE(rig.main.RunUntilFinished());
        rig.main.ProcessPending();
        s.Stop();
    }
}

// Kind 2 disconnects on the worker itself before connecting again: the disconnect must not wait for the very
// run that calls it.
TEST(CommandsScripted, ReconnectDisconnectsFromTheWorkerWithoutWaitingForItself) {
    ScriptedFtpServer first, second;
    first.Reply("220 First");
    second.Reply("220 Second");
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    CommandsRig rig;
    rig.Connect(first.Port());
    XString address(("127.0.0.1:" + std::to_string(second.Port())).c_str()), security("");
    SCommandStrings strings{&address, &security, nullptr};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.Run(kCmdConnectNewSocket, &strings)) << rig.client.state;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_TRUE(first.WaitForEnd());
    EXPECT_EQ(first.Commands(), Lines{"QUIT"});
    EXPECT_EQ(second.ConnectionCount(), 1);
    EXPECT_TRUE(rig.client.connected.Read());
}

} // namespace
