// The command frame of the client: the command entry, Run's bookkeeping and dispatch, the re-run of a stored
// command, history events, the answer tables, message keys, pattern lists and the small members. The
// operations are those of a recording subclass; the main thread is played by ScriptedMainThread.
#include "engine/stores/ResumeStore.h"
#include "engine/stores/SyncStore.h"
#include "engine/tests/ftp/FrameTestClient.h"
#include "foundation/history/HistoryEvents.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/WaitUntil.h"

#include <QDateTime>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Builds a list of plain file entries with zero sizes, no date, fixed owner and group, and an
// ordinary file mode; each given name becomes one entry, the first included, so three names give
// an item count of 3, and in the connect-and-download test the first name is the folder entered
// with ChangeDir.
CFileInfoList MakeList(std::initializer_list<const char*> names) {
    CFileInfoList list;
    for (const char* name : names)
        list.Add(
            new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "-rw-r--r--"));
    return list;
}

// Holds only when the command has fallen back to idle and the worker no longer runs; the result is
// WaitUntil's, and the tests assert on it.
bool WaitIdle(FrameTestClient& client) {
    return testenv::WaitUntil([&] { return client.GetCommand() == kCmdIdle && !client.IsRunning(); });
}

// Elapsed steady-clock time in seconds, used to bound how long BeginAsyncCommand blocks before it
// refuses.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The history log as the transfer queue's clients see it: every event, in order.
class RecordingSink : public IHistorySink {
public:
    // One copy of every argument addHistoryEvent receives, so a test can compare each field once
    // the commands are over.
    struct Event {
        QString host, user, file;
        int command = 0, status = 0;
        QString description;
        QDateTime start, stop;
    };
    // Appends under the mutex so that Events can be read while events are still being added; it
    // accepts every event and returns true.
    bool addHistoryEvent(const QString& host, const QString& userName, const QString& fileName, int command,
                         int finishStatus, const QString& finishDescription, const QDateTime& dateStart,
                         const QDateTime& dateStop) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(
            {host, userName, fileName, command, finishStatus, finishDescription, dateStart, dateStop});
        return true;
    }
    // Returns a copy taken under the lock, so callers iterate without holding it.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<Event> events;
};

class CFtpClientFrame : public ::testing::Test {
protected:
    void SetUp() override { main.Attach(client); }

    // Starts a command and runs the main loop until it reported its end.
    bool RunCommand(int kind, const void* param = nullptr) {
        // Clearing first makes CountOf(kMsgFinished) count only this command's messages;
        // RunKeepsErrorsButNotAborts expects exactly one per case.
        main.Clear();
        if (!client.BeginAsyncCommand(kind, param))
            return false;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function returning bool.
        EXPECT_TRUE(main.RunUntilFinished());
        EXPECT_TRUE(WaitIdle(client));
        return true;
    }

    // Attached to the client in SetUp, so every test gets a fresh main thread and a fresh client.
    testenv::ScriptedMainThread main;
    FrameTestClient client;
};

TEST_F(CFtpClientFrame, KeepAliveGivesWayToTheRealCommand) {
    // While hold is set the recording operation stays inside its call, so the keep-alive is still
    // running when the second command arrives.
    client.hold = true;
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdNoop, nullptr));
    // Waiting for inOperation makes sure the worker has entered the operation, not merely been
    // asked to start.
    ASSERT_TRUE(testenv::WaitUntil([&] { return client.inOperation.load(); }));

    // A keep-alive is not waited for: the command is refused at once and kept for later.
    XString folder("/pub");
    // The 0.3 s bound contrasts with the busy test below, where a refusal comes only after at
    // least 0.9 s.
    auto start = Clock::now();
    EXPECT_FALSE(client.BeginAsyncCommand(kCmdChangeDir, &folder));
    EXPECT_LT(SecondsSince(start), 0.3);
    // The refused kind becomes the stored command, which is how the owner knows what to start
    // later.
    EXPECT_EQ(client.GetStoredCommand(), kCmdChangeDir);
    EXPECT_EQ(client.GetCommand(), kCmdNoop);

    client.hold = false;
    ASSERT_TRUE(main.RunUntilFinished());
    ASSERT_TRUE(WaitIdle(client));

    // The owner starts the kept command once the keep-alive is over; a success forgets it.
    ASSERT_TRUE(RunCommand(client.GetStoredCommand(), &folder));
    // The keep-alive ran first, then the kept change with its own parameter.
    EXPECT_EQ(client.Calls(), (Calls{"Noop", "ChangeDir /pub"}));
    EXPECT_EQ(client.GetStoredCommand(), kCmdIdle);
    EXPECT_EQ(client.state, kFtpNoErr);
}

TEST_F(CFtpClientFrame, BusyClientRefusesAfterNinePolls) {
    client.hold = true;
    XString name("slow");
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdMakeDir, &name));
    ASSERT_TRUE(testenv::WaitUntil([&] { return client.inOperation.load(); }));

    XString other("/elsewhere");
    auto start = Clock::now();
    // The bounds of 0.9 s to 1.5 s bracket the nine polls named in the test before the entry gives
    // up.
    EXPECT_FALSE(client.BeginAsyncCommand(kCmdChangeDir, &other));
    const double waited = SecondsSince(start);
    // Prints the measured wait into the test log so slow machines can be judged.
    std::printf("busy client refused after %.3f s\n", waited);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 1.5);
    // Nothing changed: the running command, its parameter and the stored kind are as they were.
    EXPECT_EQ(client.GetCommand(), kCmdMakeDir);
    // Unlike the keep-alive case, the stored kind stays the running MakeDir and not the refused
    // ChangeDir.
    EXPECT_EQ(client.GetStoredCommand(), kCmdMakeDir);
    EXPECT_STREQ(client.param1.Text(), "slow");

    client.hold = false;
    ASSERT_TRUE(main.RunUntilFinished());
    ASSERT_TRUE(WaitIdle(client));
    // Only the first command ran; the refused one left no call.
    EXPECT_EQ(client.Calls(), (Calls{"MakeDir slow"}));
}

TEST_F(CFtpClientFrame, RerunBringsBackTheSavedCommandAndParameters) {
    // A download fails; its owner keeps it for a re-run.
    CFileInfoList list = MakeList({"header", "a.txt", "b.txt"});
    // Receives the client's own copy of the list; the checks below show it is set and is not the
    // caller's list.
    CFileInfoList* handedOut = nullptr;
    // With answer false the recording operations fail, leaving kFtpReplyErr as the state.
    client.answer = false;
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdDownload, &list, &handedOut));
    ASSERT_TRUE(main.RunUntilFinished());
    ASSERT_TRUE(WaitIdle(client));
    EXPECT_NE(handedOut, nullptr);
    EXPECT_NE(handedOut, &list);
    EXPECT_EQ(client.state, kFtpReplyErr);
    EXPECT_EQ(client.GetStoredCommand(), kCmdDownload);
    // Once parameters are saved, the stored kind survives later commands, as GetCurrentDir shows
    // below.
    client.SaveCommandParams();

    // Commands in between do not replace the stored kind while parameters are saved.
    client.answer = true;
    // A successful command in between would otherwise reset the stored kind to idle, as the first
    // test shows.
    ASSERT_TRUE(RunCommand(kCmdGetCurrentDir));
    EXPECT_EQ(client.GetStoredCommand(), kCmdDownload);

    // The re-run dispatches the stored Download with the saved list: all three entries are seen
    // again, uploadRestart is set, and on success the saved copy is dropped and the stored kind
    // returns to idle.
    ASSERT_TRUE(RunCommand(kCmdRerun));
    EXPECT_EQ(client.Calls(), (Calls{"DownloadItems 0", "GetCurrentDir", "DownloadItems 0"}));
    EXPECT_EQ(client.itemsSeen, 3);
    EXPECT_TRUE(client.uploadRestart);
    EXPECT_FALSE(client.paramsSaved);
    EXPECT_EQ(client.savedItems, nullptr);
    EXPECT_EQ(client.GetStoredCommand(), kCmdIdle);
    EXPECT_EQ(client.state, kFtpNoErr);
}

TEST_F(CFtpClientFrame, RerunWaitsWhileAKeepAliveRuns) {
    XString name("docs");
    client.answer = false;
    // The failed MakeDir leaves MakeDir as the stored kind, which SaveCommandParams then keeps.
    ASSERT_TRUE(RunCommand(kCmdMakeDir, &name));
    client.SaveCommandParams();

    client.answer = true;
    client.hold = true;
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdNoop, nullptr));
    ASSERT_TRUE(testenv::WaitUntil([&] { return client.inOperation.load(); }));
    // A re-run is refused while the keep-alive runs, and the refusal leaves the saved parameters
    // in place.
    EXPECT_FALSE(client.BeginAsyncCommand(kCmdRerun, nullptr));
    // Still saved, still the stored kind.
    EXPECT_TRUE(client.paramsSaved);
    EXPECT_EQ(client.GetStoredCommand(), kCmdMakeDir);
    client.hold = false;
    ASSERT_TRUE(main.RunUntilFinished());
    ASSERT_TRUE(WaitIdle(client));

    ASSERT_TRUE(RunCommand(kCmdRerun));
    // The second MakeDir is the re-run, after the keep-alive in between.
    EXPECT_EQ(client.Calls(), (Calls{"MakeDir docs", "Noop", "MakeDir docs"}));
}

TEST_F(CFtpClientFrame, HistoryOfLoginAndChangeOfFolderWhenAsked) {
    RecordingSink sink;
    // The sink is global; it is removed below while the local sink is still alive, before any
    // other code can write to it.
    SetHistorySink(&sink);
    client.host = "ftp.example.org";
    client.user = "anna";
    client.currentDir = "/home";
    XString user("anna"), password("secret"), account("");
    SCommandStrings login{&user, &password, &account};
    XString relative("pub"), absolute("/srv/data");

    // Without the flag nothing is written.
    ASSERT_TRUE(RunCommand(kCmdLogin, &login));
    ASSERT_TRUE(RunCommand(kCmdChangeDir, &relative));
    EXPECT_TRUE(sink.Events().empty());

    client.logHistory = true;
    // Reset because the earlier relative change may have moved it; the recorded name joins the
    // starting folder and the relative one, "/home" + "pub" giving "/home/pub".
    client.currentDir = "/home";
    // Events' start times are compared against this, with a second of slack allowing for clock
    // granularity.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(RunCommand(kCmdLogin, &login));
    ASSERT_TRUE(RunCommand(kCmdChangeDir, &relative));
    // A failed change is still recorded, with its reply code and text.
    client.answer = false;
    ASSERT_TRUE(RunCommand(kCmdChangeDir, &absolute));
    client.answer = true;
    // MakeDir succeeds but is not logged, which is why exactly three events are expected.
    ASSERT_TRUE(RunCommand(kCmdMakeDir, &relative)); // not a kind the frame records
    RemoveHistorySink(&sink);

    auto events = sink.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].command, kHistoryLogin);
    // A login names no file, so "-" stands in the file column.
    EXPECT_EQ(events[0].file, "-");
    EXPECT_EQ(events[0].host, "ftp.example.org");
    EXPECT_EQ(events[0].user, "anna");
    EXPECT_EQ(events[0].status, 230);
    EXPECT_EQ(events[0].description, "Logged in");
    EXPECT_GE(events[0].start, before.addMSecs(-1000));
    EXPECT_LE(events[0].start, events[0].stop);
    // The folder the change started from, not the one it reached.
    EXPECT_EQ(events[1].command, kHistoryChangeDir);
    EXPECT_EQ(events[1].file, "/home/pub");
    EXPECT_EQ(events[1].status, 250);
    EXPECT_EQ(events[2].file, "/srv/data");
    EXPECT_EQ(events[2].status, 550);
    EXPECT_EQ(events[2].description, "No such folder");
}

TEST_F(CFtpClientFrame, CommandStartClearsAnswersAndSilencedCodes) {
    client.rememberedAnswers[kFtpFileExistErr] = kAnswerStop;
    client.SilenceReplyCode(550);
    // The repeated 550 takes no second slot: 550 and 553 fill slots 0 and 1, and slot 2 stays 0.
    client.SilenceReplyCode(550);
    client.SilenceReplyCode(553);
    EXPECT_TRUE(client.IsSilencedReplyCode(553));
    EXPECT_EQ(client.silencedReplyCodes[2], 0); // no duplicate
    // FindStopAnswer returns the state whose remembered answer is Stop.
    EXPECT_EQ(client.FindStopAnswer(), kFtpFileExistErr);
    client.questionButtons = 3;
    client.resultText = "old";

    // Starting any command resets the remembered answers, the silenced codes, the question buttons
    // and the result text.
    ASSERT_TRUE(RunCommand(kCmdGetCurrentDir));
    EXPECT_FALSE(client.IsSilencedReplyCode(550));
    EXPECT_EQ(client.FindStopAnswer(), 0);
    EXPECT_EQ(client.questionButtons, kQuestionButtonsDefault);
    EXPECT_STREQ(client.resultText.Text(), "");

    // A full table stays as it is.
    for (int code = 1; code <= kSilencedReplyCodeSlots + 5; ++code)
        client.SilenceReplyCode(code);
    // The table was emptied by the command start, so codes 1 to kSilencedReplyCodeSlots fill it
    // and every later code is ignored.
    EXPECT_TRUE(client.IsSilencedReplyCode(kSilencedReplyCodeSlots));
    EXPECT_FALSE(client.IsSilencedReplyCode(kSilencedReplyCodeSlots + 1));
}

TEST_F(CFtpClientFrame, EntryRefusesOrSkipsWithoutStarting) {
    CFileInfoList list = MakeList({"header"});
    // Kinds out of range and list kinds without a list return false; idle and the two reserved
    // kinds return true. None of them start the worker or change either command field.
    struct Case {
        int kind;
        const void* param;
        bool result;
    } cases[] = {
        {kCmdLast + 1, nullptr, false},
        {99, &list, false},
        {-1, nullptr, false},
        {kCmdDownload, nullptr, false},
        {kCmdUpload, nullptr, false},
        {kCmdConnectAndUpload, nullptr, false},
        {kCmdIdle, nullptr, true},
        {kCmdReserved32, nullptr, true},
        {kCmdReserved33, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(client.BeginAsyncCommand(c.kind, c.param), c.result);
        EXPECT_FALSE(client.IsRunning());
        EXPECT_EQ(client.GetCommand(), kCmdIdle);
        EXPECT_EQ(client.GetStoredCommand(), kCmdIdle);
    }
    // Any posted messages are delivered first, so the zero count of finished messages means none
    // were sent.
    main.ProcessPending();
    EXPECT_EQ(main.CountOf(kMsgFinished), 0);
    EXPECT_TRUE(client.Calls().empty());
}

TEST_F(CFtpClientFrame, ParametersByKind) {
    XString host("127.0.0.1"), security("SSL"), user("u"), password("p");
    SCommandStrings twoStrings{&host, &security, &user};
    // Connect takes two texts, the host and the security word; a third supplied text is not copied
    // into param3.
    ASSERT_TRUE(RunCommand(kCmdConnect, &twoStrings));
    EXPECT_EQ(client.Calls().back(), "Connect -1 127.0.0.1 SSL");
    EXPECT_STREQ(client.param3.Text(), ""); // a two-text kind takes two

    // A null account is recorded as empty after the second slash.
    SCommandStrings login{&user, &password, nullptr};
    ASSERT_TRUE(RunCommand(kCmdLogin, &login));
    EXPECT_EQ(client.Calls().back(), "Login u/p/");

    // Without a parameter the listing uses an empty text, and with no connection it fails with
    // kFtpSendErr.
    ASSERT_TRUE(RunCommand(kCmdListFolder, nullptr)); // no server to list from: fails, but "" is its parameter
    EXPECT_STREQ(client.param1.Text(), "");
    EXPECT_EQ(client.state, kFtpSendErr);

    // A kind that takes no text clears param1 even when a parameter is passed.
    client.param1 = "left over";
    ASSERT_TRUE(RunCommand(kCmdResetUmask, &host));
    EXPECT_STREQ(client.param1.Text(), "");

    // A list is copied; the caller keeps its own.
    CFileInfoList list = MakeList({"header", "one"});
    // The worker gets a copy: a different pointer, the same two items, and the caller's list keeps
    // its count.
    ASSERT_TRUE(RunCommand(kCmdDownloadForEditor, &list));
    EXPECT_EQ(client.itemsSeen, 2);
    EXPECT_NE(client.itemsPointerSeen, &list);
    EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(CFtpClientFrame, RunKeepsErrorsButNotAborts) {
    // Success gives kFtpNoErr, and a failure keeps its state; a kFtpDiscErr abort is cleared to
    // kFtpNoErr except after Rename, which keeps it.
    struct Case {
        int kind;
        bool answer;
        int failState;
        int expected;
    } cases[] = {
        {kCmdGetCurrentDir, true, kFtpReplyErr, kFtpNoErr},
        {kCmdGetCurrentDir, false, kFtpReplyErr, kFtpReplyErr},
        {kCmdGetCurrentDir, false, kFtpDiscErr, kFtpNoErr}, // a user's abort is no error
        {kCmdRename, false, kFtpDiscErr, kFtpDiscErr},      // a rename keeps what it left
        {kCmdRename, false, kFtpReplyErr, kFtpReplyErr},
    };
    for (const Case& c : cases) {
        // kind*100+state labels each case uniquely in failure output.
        SCOPED_TRACE(c.kind * 100 + c.failState);
        client.answer = c.answer;
        client.failState = c.failState;
        ASSERT_TRUE(RunCommand(c.kind));
        EXPECT_EQ(client.state, c.expected);
        EXPECT_EQ(main.CountOf(kMsgFinished), 1);
    }
}

TEST_F(CFtpClientFrame, SegmentConnectionsSendNoFinishedMessage) {
    // With a segment index the command runs but posts no finished message, so the test waits for
    // idle instead of RunUntilFinished.
    client.segmentIndex = 2;
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdGetCurrentDir, nullptr));
    ASSERT_TRUE(WaitIdle(client));
    main.ProcessPending();
    EXPECT_EQ(main.CountOf(kMsgFinished), 0);
    EXPECT_EQ(client.Calls(), (Calls{"GetCurrentDir"}));
}

TEST_F(CFtpClientFrame, ConnectAndChangeDirRetriesOnceOnAFreshConnection) {
    CServerInfo info;
    info.addr = "ftp.example.org:2121";
    info.user = "anna";
    info.pass = "secret";
    info.acc = "acct";
    // The record's address, user, password and account are what a new connection and login use.
    client.SetServerInfo(&info);

    // Not connected: connect, log in, enter.
    CFileInfoList list = MakeList({"/pub/docs", "a.txt"});
    ASSERT_TRUE(RunCommand(kCmdConnectAndDownload, &list));
    // The record asks for no security, so the security text is empty, and its account follows the
    // second slash.
    EXPECT_EQ(client.Calls(), (Calls{"Connect -1 ftp.example.org:2121 ", "Login anna/secret/acct",
                                     "ChangeDir /pub/docs", "DownloadItems 0"}));

    // An old connection that refuses the folder is given up for one new one.
    client.changeDirAnswers = {false, true};
    // changeDirAnswers feeds the ChangeDir answers in order: the existing connection refuses, one
    // reconnect and login follow, and the second ChangeDir succeeds.
    EXPECT_TRUE(client.ConnectAndChangeDir("/x"));
    Calls calls = client.Calls();
    // The first four calls belong to the download above; the rest are the retry.
    EXPECT_EQ(Calls(calls.begin() + 4, calls.end()),
              (Calls{"ChangeDir /x", "Connect -1 ftp.example.org:2121 ", "Login anna/secret/acct",
                     "ChangeDir /x"}));

    // The new connection refusing too ends it.
    client.changeDirAnswers = {false, false};
    // Refused on both connections, the call fails after four more calls, with no third connection.
    EXPECT_FALSE(client.ConnectAndChangeDir("/y"));
    EXPECT_EQ(client.Calls().size(), calls.size() + 4);

    // Amazon S3 logs in with the record's remote path as its account; a TLS record asks for TLS.
    info.protocol = kServerProtocolAmazonS3;
    // With S3 the login's account is this remote path rather than the record's account.
    info.remote = "bucket";
    client.SetServerInfo(&info);
    // Marking the client disconnected forces a connect, so Login is recorded: after the four calls
    // of "/y", Connect is at +4 and Login at +5.
    client.connected.Write(false);
    EXPECT_TRUE(client.ConnectAndChangeDir("/z"));
    EXPECT_EQ(client.Calls()[calls.size() + 5], "Login anna/secret/bucket");
    // The "/z" call before it adds Connect, Login and ChangeDir at +4 to +6, so this Connect lands
    // at +7 and carries SSL.
    info.protocol = kServerProtocolFtpTls;
    client.SetServerInfo(&info);
    client.connected.Write(false);
    EXPECT_TRUE(client.ConnectAndChangeDir("/z"));
    EXPECT_EQ(client.Calls()[calls.size() + 7], "Connect -1 ftp.example.org:2121 SSL");

    // Without items there is nothing to download or upload.
    ASSERT_TRUE(RunCommand(kCmdConnectAndDownload, nullptr));
    // ConnectAndDownload without a list ends with kFtpInitErr.
    EXPECT_EQ(client.state, kFtpInitErr);
}

TEST(CFtpClientMessages, StateCodesBecomeMessages) {
    FrameTestClient client;
    // Each state is read with the given host; an empty host is shown as "?", and states from
    // kStateCodeCount up give the generic text.
    struct Case {
        int state;
        const char* host;
        const char* text;
    } cases[] = {
        {kFtpNoErr, "", "No error."},
        {kFtpConnErr, "ftp.example.org", "Could not connect to ftp.example.org."},
        {kFtpConnErr, "", "Could not connect to ?."},
        {kFtpSetSize42, "", "Some files are larger than the space available. Continue?"},
        {kFtpAbortErr54, "", "The server did not answer after the transfer was stopped."},
        {kStateCodeCount, "", "Unknown error."},
        {1000, "", "Unknown error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        client.state = c.state;
        client.host = c.host;
        CString text;
        client.GetErrorText(&text);
        EXPECT_EQ(CFStringGetQString(text.Get()).toStdString(), c.text);
    }
    // Every code below 61 has a text of its own in the string tables.
    for (int code = 0; code < kStateCodeCount; ++code) {
        // A text equal to its own key would mean the key was missing from the string tables.
        client.state = code;
        CString text;
        client.GetErrorText(&text);
        EXPECT_NE(CFStringGetQString(text.Get()), QString::fromLatin1(StateCodeKey(code))) << code;
    }
    // State 16: the server's own words, read in the server's encoding.
    client.state = kFtpReplyErr;
    client.reply = "550 Datei \xC3\xBC"
                   "ber Quota";
    CString text;
    client.GetErrorText(&text);
    EXPECT_EQ(CFStringGetQString(text.Get()), QString::fromUtf8("Datei \xC3\xBC"
                                                                "ber Quota"));
}

TEST(CFtpClientPatterns, ListsSplitAtBlanksCommasAndSemicolons) {
    FrameTestClient client;
    ParsePatternList(&client.patternList, "*.txt, *.HTML;;read* ");
    // Commas, semicolons and blanks all separate patterns, and empty pieces such as ";;" or the
    // trailing blank add no node, so three remain.
    int nodes = 0;
    for (SPatternNode* n = client.patternList; n != nullptr; n = n->next)
        ++nodes;
    EXPECT_EQ(nodes, 3);
    // Matching ignores case (INDEX.html matches *.HTML); "txt" lacks the dot, and the empty name
    // matches nothing.
    struct Case {
        const char* name;
        bool match;
    } cases[] = {{"notes.txt", true},  {"INDEX.html", true}, {"readme", true},
                 {"photo.jpg", false}, {"txt", false},       {"", false}};
    // The test's label is the name being matched.
    for (const Case& c : cases)
        EXPECT_EQ(client.NameMatchesPatterns(client.patternList, c.name), c.match) << c.name;
    // The Unicode form also matches an accented name with an upper-case extension.
    CFStringRef accented = CFStringCreateWithQString(QString::fromUtf8("R\xC3\xA9sum\xC3\xA9.TXT"));
    EXPECT_TRUE(client.UniNameMatchesPatterns(client.patternList, accented));
    CFRelease(accented);
    // A null list matches no name.
    EXPECT_FALSE(client.NameMatchesPatterns(nullptr, "notes.txt"));

    // A new text replaces the list; the frame frees both lists after every command.
    ParsePatternList(&client.patternList, "*.c");
    EXPECT_FALSE(client.NameMatchesPatterns(client.patternList, "notes.txt"));
    ParsePatternList(&client.patternList2, "*.h");
    // A separate main thread is needed, as this test uses no fixture.
    testenv::ScriptedMainThread main;
    main.Attach(client);
    ASSERT_TRUE(client.BeginAsyncCommand(kCmdGetCurrentDir, nullptr));
    ASSERT_TRUE(main.RunUntilFinished());
    ASSERT_TRUE(WaitIdle(client));
    // Both heads are null after the command, so each list was freed and reset.
    EXPECT_EQ(client.patternList, nullptr);
    EXPECT_EQ(client.patternList2, nullptr);
}

TEST(CFtpClientPaths, RootPathsByStyle) {
    FrameTestClient client;
    // The two forms agree on most rows but differ on DOS "/", DOS "1:\\" and a guessed "C:\\"; a
    // non-root folder and the empty text are never root.
    struct Case {
        int style;
        const char* path;
        bool root;
        bool rootCF;
    } cases[] = {
        {kPathStyleUnix, "/", true, true},      {kPathStyleUnix, "C:\\", false, false},
        {kPathStyleGuess, "C:\\", true, false}, {kPathStyleDos, "d:\\", true, true},
        {kPathStyleDos, "/", true, false},      {kPathStyleDos, "C:\\x", false, false},
        {kPathStyleDos, "1:\\", false, true},   {kPathStyleVms, "/", true, true},
        {kPathStyleUnix, "/pub", false, false}, {kPathStyleUnix, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + c.path);
        client.pathStyle = c.style;
        EXPECT_EQ(client.IsRootPath(c.path), c.root);
        CFStringRef cf = CFStringCreateWithQString(QString::fromLatin1(c.path));
        EXPECT_EQ(client.IsRootPathCF(cf), c.rootCF);
        CFRelease(cf);
    }
}

TEST(CFtpClientStatistics, SkippedBytesMoveTheClocksBack) {
    FrameTestClient client;
    // 500 bytes at speed 100 are 5 seconds of transfer, so both clocks move back by 5: 1000 to 995
    // and 1010 to 1005.
    client.startTime = 1000;
    client.remainStartTime = 1010;
    client.lastSpeed = 100;
    client.AccountTransferredBytes(500);
    EXPECT_DOUBLE_EQ(client.doneBytes, 500);
    EXPECT_DOUBLE_EQ(client.startTime, 995);
    EXPECT_DOUBLE_EQ(client.remainStartTime, 1005);
    // A few bytes, or no speed yet: only counted.
    client.AccountTransferredBytes(10);
    client.lastSpeed = 10;
    client.AccountTransferredBytes(5000);
    EXPECT_DOUBLE_EQ(client.doneBytes, 5510);
    EXPECT_DOUBLE_EQ(client.startTime, 995);
}

TEST(CFtpClientSync, SynchronousFormsRunOnTheCallersThread) {
    FrameTestClient client;
    // Empty password and account are recorded as "\n", as the call list shows.
    EXPECT_TRUE(client.LoginSync(XString("anna"), XString(""), XString("")));
    EXPECT_TRUE(client.ChangeDirSync(XString("/pub")));
    EXPECT_EQ(client.Calls(), (Calls{"Login anna/\n/\n", "ChangeDir /pub"}));
    // The synchronous forms start no worker, so the client is not running after them.
    EXPECT_FALSE(client.IsRunning());
    XString found("stale");
    // With no listing stored for the path, the output text is cleared.
    client.FindOfflineListing(&found, "/pub");
    EXPECT_STREQ(found.Text(), "");
}

TEST(CFtpClientStores, EndOfClientDeletesItsStoresUnlessHistoryKeepsTheResumeStore) {
    // Runs once with logHistory off and once with it on; only the resume store's file depends on
    // it.
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        auto client = std::make_unique<FrameTestClient>();
        ASSERT_NE(GetResumeDB(&client->stores, true), nullptr);
        OpenSyncStore(&client->stores);
        ASSERT_NE(client->stores.db[kSyncStore], nullptr);
        const QString resumePath = QString::fromUtf8(GetResumeDBPath(&client->stores));
        const QString syncPath = QString::fromUtf8(client->stores.paths[kSyncStore].Text());
        ASSERT_TRUE(QFile::exists(resumePath));
        ASSERT_TRUE(QFile::exists(syncPath));
        client->logHistory = keep;
        client.reset();
        EXPECT_EQ(QFile::exists(resumePath), keep);
        EXPECT_FALSE(QFile::exists(syncPath));
        // Removing the kept file makes the next round start without it.
        QFile::remove(resumePath);
    }
}

} // namespace
