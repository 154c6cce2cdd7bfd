// One file sent against the scripted server: STOR with and without a restart offset, a server that refuses
// the offset, text files converted under "TYPE A", a stopped upload, and a 553 refusal kept in the resume
// store so a re-run leaves the file alone.
#include "engine/stores/ResumeStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/UploadTestClient.h"
#include "engine/tests/transfer/UploadTestFiles.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/HistoryRecorder.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testenv::ScriptedFtpServer;
using uploadtest::TempFolder;
using uploadtest::WriteFile;
using Lines = std::vector<std::string>;

std::string Pattern(size_t size) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

FSSpec SpecOf(const std::string& folder, const char* name) {
    FSSpec spec;
    FSMakeFSSpec(folder.c_str(), name, &spec);
    return spec;
}

bool Send(UploadTestClient& client, const FSSpec& spec, const char* remoteName, UInt64 offset) {
    char remote[kServerNameBytes];
    std::snprintf(remote, sizeof remote, "%s", remoteName);
    CFStringRef display = CFStringCreateWithCString(nullptr, spec.name.c_str(), kCFStringEncodingUTF8);
    const bool ok = client.SendFile(&spec, display, remote, offset);
    CFRelease(display);
    return ok;
}

} // namespace

TEST(UploadSendFile, StoreResumeAndRefusedRestart) {
    TempFolder dir;
    const std::string content = Pattern(40000); // more than two blocks
    WriteFile(dir.Path() + "/data.bin", content);
    const FSSpec spec = SpecOf(dir.Path(), "data.bin");
    struct Case {
        const char* name;
        UInt64 offset;
        const char* restReply; // nullptr: no REST is sent
        std::string expected;
    } cases[] = {
        {"whole file", 0, nullptr, content},
        {"resumed", 10000, "350 Restarting at 10000", content.substr(10000)},
        {"restart refused: the whole file", 10000, "502 REST not implemented", content},
        {"offset past the end: the whole file", 50000, nullptr, content},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv();
        if (c.restReply != nullptr)
            s.Expect("REST " + std::to_string(c.offset), c.restReply);
        // The "/" of a remote name cannot reach the server as a folder separator.
        s.Expect("STOR in:data.bin", "150 Go ahead")
            .ReceiveData()
            .Reply("226 Stored")
            .Expect("SIZE in:data.bin", "213 " + std::to_string(content.size()));
        ASSERT_TRUE(s.Start());
        UploadTestClient client;
        ASSERT_TRUE(client.Open(s.Port()));
        client.transferType = "I";
        EXPECT_TRUE(Send(client, spec, "in/data.bin", c.offset));
        EXPECT_EQ(client.state, kFtpNoErr);
        ASSERT_TRUE(s.WaitForEnd());
        ASSERT_EQ(s.Received().size(), 1u);
        EXPECT_TRUE(s.Received()[0] == c.expected) << s.Received()[0].size() << " bytes";
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
        EXPECT_NE(std::string(client.reply.GetText()).find(" Sent"), std::string::npos);
    }
}

TEST(UploadSendFile, TextFilesGoUnderTypeAWithCrLf) {
    TempFolder dir;
    // A CR LF pair split by the block boundary must not become two line ends.
    std::string text = std::string(kTransferBlockBytes - 1, 'x') + "\r\nline\nlast";
    WriteFile(dir.Path() + "/notes.txt", text);
    WriteFile(dir.Path() + "/pic.bin", "a\nb");
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("TYPE A", "200 Type A")
        .ExpectPasv()
        .Expect("STOR notes.txt", "150 Go")
        .ReceiveData()
        .Reply("226 Stored")
        .Expect("TYPE I", "200 Type I")
        .ExpectPasv()
        .Expect("STOR pic.bin", "150 Go")
        .ReceiveData()
        .Reply("226 Stored")
        .Expect("SIZE pic.bin", "213 3");
    ASSERT_TRUE(s.Start());
    UploadTestClient client;
    ASSERT_TRUE(client.Open(s.Port()));
    client.transferType = "X";
    client.currentType = 0;
    ParsePatternList(&client.patternList, "*.txt *.htm");
    EXPECT_TRUE(Send(client, SpecOf(dir.Path(), "notes.txt"), "notes.txt", 0));
    EXPECT_EQ(client.currentType, 1);
    // Resume does not apply to text: no REST even with an offset.
    EXPECT_TRUE(Send(client, SpecOf(dir.Path(), "pic.bin"), "pic.bin", 0));
    EXPECT_EQ(client.currentType, 0);
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_EQ(s.Received().size(), 2u);
    EXPECT_TRUE(s.Received()[0] == std::string(kTransferBlockBytes - 1, 'x') + "\r\nline\r\nlast");
    EXPECT_EQ(s.Received()[1], "a\nb");
    EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
}

TEST(UploadSendFile, StoppedUploadRemovesPartialFileOnlyWithoutRest) {
    TempFolder dir;
    WriteFile(dir.Path() + "/big.bin", Pattern(20 * kTransferBlockBytes));
    struct Case {
        const char* name;
        int restState;
        const char* probeReply; // nullptr: no probe
        bool deletes;
    } cases[] = {
        {"server without REST, not yet asked", -1, "502 REST not implemented", true},
        {"server without REST, known", 1, nullptr, true},
        {"server with REST keeps the partial file", -1, "350 Restarting at 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("STOR big.bin", "150 Go")
            .ReceiveData()
            // The client ends the upload by closing the data connection; the server answers for the file.
            .Reply("226 Transfer complete");
        if (c.probeReply != nullptr)
            s.Expect("REST 1", c.probeReply);
        if (c.probeReply != nullptr && c.probeReply[0] == '3')
            s.Expect("REST 0", "350 Restarting at 0");
        if (c.deletes)
            s.Expect("DELE big.bin", "250 Deleted");
        ASSERT_TRUE(s.Start());
        UploadTestClient client;
        ASSERT_TRUE(client.Open(s.Port()));
        client.transferType = "I";
        client.restState = c.restState;
        client.stopAfterBlocks = 2;
        EXPECT_TRUE(Send(client, SpecOf(dir.Path(), "big.bin"), "big.bin", 0));
        EXPECT_TRUE(client.abortFlag.Read()); // the stop stays for the command to see
        EXPECT_EQ(client.state, kFtpDiscErr);
        ASSERT_TRUE(s.WaitForEnd());

        ASSERT_EQ(s.Received().size(), 1u);
        EXPECT_LT(s.Received()[0].size(), 20u * kTransferBlockBytes);
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
        const std::string sentLine = " Sent " + std::to_string(2 * kTransferBlockBytes) + " B of " +
                                     std::to_string(20 * kTransferBlockBytes) + " B.";
        EXPECT_NE(std::string(client.reply.GetText()).find(sentLine), std::string::npos)
            << client.reply.GetText();
    }
}

// A stopped upload ends with good answers (226 for the partial file, 250 for its removal); its history line
// must still say it did not arrive.
TEST(UploadSendFile, StoppedUploadIsRecordedAsFailedInTheHistory) {
    TempFolder dir;
    WriteFile(dir.Path() + "/big.bin", Pattern(20 * kTransferBlockBytes));
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("STOR big.bin", "150 Go")
        .ReceiveData()
        .Reply("226 Transfer complete")
        .Expect("DELE big.bin", "250 Deleted");
    ASSERT_TRUE(s.Start());
    UploadTestClient client;
    ASSERT_TRUE(client.Open(s.Port()));
    client.transferType = "I";
    client.restState = 1;
    client.stopAfterBlocks = 2;
    testenv::HistoryRecorder history;
    const FSSpec spec = SpecOf(dir.Path(), "big.bin");
    CFStringRef display = CFStringCreateWithCString(nullptr, "big.bin", kCFStringEncodingUTF8);
    client.UploadFile(&spec, display, "big.bin", false, 0, true, nullptr);
    CFRelease(display);
    ASSERT_TRUE(s.WaitForEnd());
    std::vector<testenv::HistoryEvent> events = history.Events();
    std::erase_if(events, [](const testenv::HistoryEvent& e) { return e.command != kHistoryUpload; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0);
    EXPECT_FALSE(events[0].description.empty());
    EXPECT_EQ(events[0].description.find("250"), std::string::npos) << events[0].description;
}

TEST(UploadSendFile, RefusalRecordedAsRefusedAndSkippedOnRerun) {
    TempFolder dir;
    WriteFile(dir.Path() + "/refused.bin", "no");
    WriteFile(dir.Path() + "/fine.bin", "yes");
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("STOR refused.bin", "553 Could not create file.")
        .ExpectPasv()
        .Expect("STOR fine.bin", "150 Go")
        .ReceiveData()
        .Reply("226 Stored")
        .Expect("SIZE fine.bin", "213 3");
    ASSERT_TRUE(s.Start());
    testenv::ScriptedMainThread main;
    UploadTestClient client;
    main.Attach(client);
    main.SetQuestionReader([](CPortComm* w, uintptr_t) { return static_cast<CFtpClient*>(w)->state; });
    main.Script(kFtpReplyErr, kAnswerSkip);
    ASSERT_TRUE(client.Open(s.Port()));
    client.transferType = "I";

    CFileInfoList list;
    // No conflict checks (0x020): the run needs no listing.
    list.Add(
        new FileInfoClass("", 2, 0x020, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    for (const char* name : {"refused.bin", "fine.bin"}) {
        FSSpec spec = SpecOf(dir.Path(), name);
        list.Add(new FileInfoClass(&spec, name, 3, 0, static_cast<const UTCDateTime*>(nullptr), "", 0));
    }
    bool first = false, second = false;
    OnWorker(main, [&] { first = client.UploadItem(&list, nullptr, nullptr); });
    EXPECT_TRUE(first);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    FSRef refused, fine;
    ASSERT_EQ(FSPathMakeRef((dir.Path() + "/refused.bin").c_str(), &refused, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef((dir.Path() + "/fine.bin").c_str(), &fine, nullptr), noErr);
    int ok = -1;
    ASSERT_TRUE(QueryResumeOkForLocalFile(&client.stores, &refused, &ok));
    EXPECT_EQ(ok, kResumeRefused);
    ASSERT_TRUE(QueryResumeOkForLocalFile(&client.stores, &fine, &ok));
    EXPECT_EQ(ok, kResumeDone);

    // The re-run sends nothing: the refused file and the sent one are both done.
    OnWorker(main, [&] { second = client.UploadItem(&list, nullptr, nullptr); });
    EXPECT_TRUE(second);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), (Lines{"PASV", "STOR refused.bin", "PASV", "STOR fine.bin", "SIZE fine.bin"}));
    EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
}

// After a file is sent: the mode is the complement of the server's umask, else the local file's own mode when
// its owner may execute it, else no mode is set.
TEST(UploadSendFile, PermissionsFollowTheUmaskOrAnExecutableLocalMode) {
    TempFolder dir;
    const std::string path = dir.Path() + "/tool";
    WriteFile(path, "#!/bin/sh\n");
    struct Case {
        uint32_t umask;
        mode_t localMode;
        const char* chmod; // nullptr: none is sent
    } cases[] = {
        {022, 0600, "SITE CHMOD 755 tool"},
        {0xFFFFFFFFu, 0750, "SITE CHMOD 750 tool"},
        {0xFFFFFFFFu, 0640, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localMode);
        ASSERT_EQ(chmod(path.c_str(), c.localMode), 0);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("STOR tool", "150 Go")
            .ReceiveData()
            .Reply("226 Stored")
            .Expect("SIZE tool", "213 10");
        if (c.chmod != nullptr)
            s.Expect(c.chmod, "200 SITE CHMOD command successful");
        s.Expect("NOOP", "200 Fine");
        ASSERT_TRUE(s.Start());
        UploadTestClient client;
        ASSERT_TRUE(client.Open(s.Port()));
        client.transferType = "I";
        client.setPermissionsAfterUpload = true;
        client.umask = c.umask;
        const FSSpec spec = SpecOf(dir.Path(), "tool");
        CFStringRef display = CFStringCreateWithCString(nullptr, "tool", kCFStringEncodingUTF8);
        EXPECT_TRUE(client.UploadFile(&spec, display, "tool", false, 0, true, nullptr));
        CFRelease(display);
        ASSERT_GT(client.SendCommand("NOOP"), 0);
        ASSERT_GT(client.GetReply(0), 0);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    }
}

// The server's 226 speaks for what it received: a data connection cut after the last write can end in order,
// and the server then holds less than was sent. Its SIZE answer decides, or where SIZE is refused, the file's
// own listing (MLST where FEAT names it, else LIST of the file); a short file is a failure that a resume
// completes, and a server that tells by neither leaves the upload as sent, with a trace line saying so.
// A 421 or a lost control connection ends the session: the client is no longer connected.
TEST(UploadSendFile, AFileTheServerHoldsShortIsNoUpload) {
    TempFolder dir;
    const std::string content = Pattern(40000);
    WriteFile(dir.Path() + "/data.bin", content);
    const FSSpec spec = SpecOf(dir.Path(), "data.bin");
    const std::string whole = std::to_string(content.size());
    const std::string noSize = "502 SIZE not implemented";
    enum Listed { kNotAsked, kByList, kByMlst, kUnlisted };
    struct Case {
        const char* name;
        const char* ending;   // the server's reply after the data; nullptr: the control connection drops
        std::string sizeText; // the SIZE reply; empty: no SIZE is asked
        Listed listed;        // how the file's listing is asked once SIZE is refused
        std::string held;     // the size the server holds, as SIZE or the listing shows it
        bool ok;
        int state;
        bool connected;
    } cases[] = {
        {"whole", "226 Stored", "213 " + whole, kNotAsked, whole, true, kFtpNoErr, true},
        {"half", "226 Stored", "213 20000", kNotAsked, "20000", false, kFtpFileIncompl, true},
        {"one byte short", "226 Stored", "213 39999", kNotAsked, "39999", false, kFtpFileIncompl, true},
        {"SIZE refused, LIST shows it short", "226 Stored", noSize, kByList, "20000", false, kFtpFileIncompl,
         true},
        {"SIZE refused, LIST shows it whole", "226 Stored", noSize, kByList, whole, true, kFtpNoErr, true},
        {"SIZE refused, MLST shows it short", "226 Stored", noSize, kByMlst, "39999", false, kFtpFileIncompl,
         true},
        {"SIZE refused, MLST shows it whole", "226 Stored", noSize, kByMlst, whole, true, kFtpNoErr, true},
        {"the server cannot tell", "226 Stored", noSize, kUnlisted, "", true, kFtpNoErr, true},
        {"the session ends at SIZE", "226 Stored", "421 Timeout", kNotAsked, "", true, kFtpNoErr, false},
        {"421 instead of 226", "421 Timeout", "", kNotAsked, "", false, kFtpClosedErr, false},
        {"control connection lost", nullptr, "", kNotAsked, "", false, kFtpClosedErr, false},
    };
    // The questions after an upload; FEAT is asked once per session.
    const auto sizeCheck = [&](ScriptedFtpServer& s, const Case& c, const std::string& shown, bool first) {
        if (c.sizeText.empty())
            return;
        s.Expect("SIZE data.bin", c.sizeText.compare(0, 4, "213 ") == 0 ? "213 " + shown : c.sizeText);
        if (first && c.listed != kNotAsked)
            s.Expect("FEAT", c.listed == kByMlst ? "211-Features:\n MLST type*;size*;\n SIZE\n211 End"
                                                 : "211 No features");
        if (c.listed == kByMlst)
            s.Expect("MLST data.bin",
                     "250-Listing data.bin\n type=file;size=" + shown + "; data.bin\n250 End");
        if (c.listed == kByList)
            s.ExpectPasv()
                .Expect("LIST data.bin", "150 Here")
                .SendData("-rw-r--r-- 1 u g " + shown + " Jan 1 2020 data.bin\r\n")
                .Reply("226 Done");
        if (c.listed == kUnlisted)
            s.ExpectPasv().Expect("LIST data.bin", "550 data.bin: No such file");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv().Expect("STOR data.bin", "150 Go ahead").ReceiveData();
        if (c.ending != nullptr)
            s.Reply(c.ending);
        else
            s.Drop();
        sizeCheck(s, c, c.held, true);
        const bool resumes = c.state == kFtpFileIncompl;
        if (resumes) {
            s.ExpectPasv()
                .Expect("REST " + c.held, "350 Restarting at " + c.held)
                .Expect("STOR data.bin", "150 Go ahead")
                .ReceiveData()
                .Reply("226 Stored");
            sizeCheck(s, c, whole, false);
        }
        ASSERT_TRUE(s.Start());
        testenv::ScriptedMainThread main;
        UploadTestClient client;
        main.Attach(client);
        client.SetTraceLevel(kTraceLevelAll);
        bool ok = !c.ok;
        OnWorker(main, [&] {
            ASSERT_TRUE(client.Open(s.Port()));
            client.transferType = "I";
            ok = Send(client, spec, "data.bin", 0);
        });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(client.state, c.state);
        EXPECT_EQ(client.connected.Read(), c.connected);
        if (c.listed != kNotAsked) {
            EXPECT_EQ(HasTrace(main, kTraceInfo,
                               "The server cannot tell the file's size: the upload is taken as sent.\r"),
                      c.listed == kUnlisted);
        }
        if (resumes) {
            const std::string& held = c.held;
            EXPECT_TRUE(HasTrace(main, kTraceError,
                                 "The server holds " + held + " B of the " + whole + " B sent.\r"));
            client.state = kFtpNoErr;
            client.restState = 0;
            OnWorker(main, [&] { ok = Send(client, spec, "data.bin", std::stoull(held)); });
            EXPECT_TRUE(ok);
            EXPECT_EQ(client.state, kFtpNoErr);
        }
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
        if (resumes) {
            EXPECT_EQ(s.Received().size(), 2u);
            EXPECT_TRUE(s.Received().size() == 2 && s.Received()[1] == content.substr(std::stoull(c.held)));
        }
        client.connected.Write(false);
        client.CloseControlConnection();
    }
}
