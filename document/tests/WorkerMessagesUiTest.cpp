// Worker messages reaching a pane through its real port, sent from a thread of their own, and the answers
// to a worker's questions read back from its pipe.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "engine/transfer/FTPSegments.h"
#include "foundation/FoundationConstants.h"
#include "foundation/threads/ChannelPayloads.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/WaitUntil.h"
#include "window/NTrace.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A sender of the given kind whose ShouldStop never reports a stop, so it can be connected to the
// pane's port and used like a worker.
class ChannelWorker : public CPortComm {
public:
    explicit ChannelWorker(int kind = kSenderProtocolClient) : CPortComm(kind) {}

protected:
    bool ShouldStop() override { return false; }
};

// Packs seconds into bits 16 to 31, job percent into bits 8 to 15 and file percent into bits 0 to
// 7; for example Word(90, 0, 12) is 90 × 65536 + 12 = 5898252. In the cases below, 65535 seconds
// stands for no time and 255 for no percent.
uint32_t Word(unsigned seconds, unsigned job, unsigned file) {
    return (seconds << 16) | (job << 8) | file;
}

class WorkerMessages : public ::testing::Test {
protected:
    // InitFtp opens the pane's port and sets its name; the worker connects to that name, and every
    // test sends through it.
    void SetUp() override {
        pane.SetType(kPaneLocal);
        t.document.InitFtp(&pane);
        CFStringRef name = CFStringCreateWithQString(pane.iPortName);
        worker.ConnectToPort(name);
        CFRelease(name);
        ASSERT_TRUE(worker.IsConnected());
    }
    // Sends from a thread of its own, then a trace line, and waits for the line: everything before it was
    // handled by then.
    void Send(CPortComm& from, int id, const std::vector<uint8_t>& payload) {
        // The thread is joined at once, so capturing by reference is fine. What it gives is a
        // sender that is not the main thread, as a real worker is.
        std::thread([&] {
            from.SendData(id, payload.data(), static_cast<int>(payload.size()), true);
        }).join();
        // Waiting for the trace mark means everything sent before it has been handled by the pane.
        Flush();
    }
    void Flush() {
        // The counter makes every mark unique, so a line left by an earlier flush can never match.
        // The leading byte is not part of the shown line, which is why the check compares against
        // substr(1).
        const std::string mark = "\x06mark " + std::to_string(++marks);
        std::thread([&] { worker.SendCString(kMsgTrace, mark.c_str()); }).join();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                // Both conditions are required: the last line has to be this mark, not just any
                // line.
                return !pane.iTrace->Lines().isEmpty() &&
                       pane.iTrace->Lines().last() == mark.substr(1).c_str();
            },
            5s));
    }

    // `pane` is a reference into `t`. It is valid only because `t` is declared first and so is
    // built first.
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    ChannelWorker worker;
    int marks = 0;
};

TEST_F(WorkerMessages, ProgressRateTimeNameAndIconFollowTheMessages) {
    struct Case {
        const char* what;
        int running; // the pane's command
        int id;
        std::vector<uint8_t> payload;
        // The -2 and nullptr values mean the message must leave that display at the value set
        // before sending.
        int bar;          // -2: unchanged
        const char* time; // nullptr: unchanged
        const char* rate;
        const char* title;
        const char* icon;
    };
    // For example, "file rate and time" packs 90 s, no job percent and file percent 12 at 100 B/s.
    // It expects bar 12, time "1:30 min", rate "100.0 B/s" and the percent in the window title. A
    // job percent of 200 is shown as 100.
    const Case cases[] = {
        {"job percent without time", 0, kMsgJobProgress, channel::PackProgress(Word(65535, 42, 7)), 42,
         nullptr, nullptr, "Kestrow (42%)", nullptr},
        {"no job percent", 0, kMsgJobProgress, channel::PackProgress(Word(10, 255, 5)), -2, "10 sec", nullptr,
         nullptr, nullptr},
        {"job rate without time", 0, kMsgJobProgressSpeed, channel::PackProgress(Word(65535, 50, 0), 2048),
         50, nullptr, nullptr, "Kestrow (50%)", nullptr},
        {"file rate without time", 0, kMsgFileProgressSpeed, channel::PackProgress(Word(65535, 0, 9), 2048),
         9, "", "2.0 kB/s", "Kestrow (9%)", nullptr},
        {"file rate and time", 0, kMsgFileProgressSpeed, channel::PackProgress(Word(90, 0, 12), 100), 12,
         "1:30 min", "100.0 B/s", "Kestrow (12%)", nullptr},
        {"no percent at all", 0, kMsgFileProgress, channel::PackProgress(Word(5, 255, 255)), -2, "5 sec",
         nullptr, nullptr, nullptr},
        {"a percent above 100", 0, kMsgJobProgress, channel::PackProgress(Word(65535, 200, 0)), 100, nullptr,
         nullptr, "Kestrow (100%)", nullptr},
        {"unknown size during a listing", kCmdListFolder, kMsgUnknownSizeProgress,
         channel::PackProgress(Word(30, 255, 255), 600), -2, nullptr, nullptr, nullptr, nullptr},
        {"unknown size during a download", kCmdDownload, kMsgUnknownSizeProgress,
         channel::PackProgress(Word(30, 255, 255), 600), -2, "30 sec", "0.6 kB/s", nullptr, kImageHourglass},
        {"unknown size and no time during a download", kCmdDownload, kMsgUnknownSizeProgress,
         channel::PackProgress(Word(65535, 255, 255), 600), -2, "", "0.6 kB/s", nullptr, kImageHourglass},
        {"segment bars without a manager", 0, kMsgSegment14, {}, -2, nullptr, nullptr, nullptr, nullptr},
        {"nothing", 0, kMsgReserved11, {1, 2, 3}, -2, nullptr, nullptr, nullptr, nullptr},
        {"short progress", 0, kMsgJobProgress, {1, 2}, -2, nullptr, nullptr, nullptr, nullptr},
    };
    // Before each case, every display is set to a known value (3, "T0", "R0", "W0", the down
    // arrow), so a display the message did not touch can be detected.
    for (const Case& c : cases) {
        pane.iAsyncCommand = c.running;
        pane.SetTransferIcon(kImageArrowDown);
        pane.pTransImage.clear();
        t.tab.SetProgressValue(3);
        t.time.setText("T0");
        t.rate.setText("R0");
        t.controller->Window()->setWindowIconText("W0");
        // The flag is set before each send and is expected to stay set, whichever message arrives.
        t.document.iUpdateMiniTitle = true;
        Send(worker, c.id, c.payload);
        EXPECT_EQ(t.tab.ProgressValue(), c.bar == -2 ? 3 : c.bar) << c.what;
        EXPECT_EQ(t.time.text(), c.time ? c.time : "T0") << c.what;
        EXPECT_EQ(t.rate.text(), c.rate ? c.rate : "R0") << c.what;
        EXPECT_EQ(t.controller->Window()->windowIconText(), c.title ? c.title : "W0") << c.what;
        EXPECT_EQ(t.tab.TransferIconName(), c.icon ? c.icon : kImageArrowDown) << c.what;
        EXPECT_TRUE(t.document.iUpdateMiniTitle) << c.what;
    }
    pane.iAsyncCommand = kCmdIdle;
}

TEST_F(WorkerMessages, TheHourglassIsRememberedAndGivenBackByTheNextProgress) {
    pane.iAsyncCommand = kCmdUpload;
    pane.SetTransferIcon(kImageArrowUp);
    // The first unknown-size progress during an upload swaps the up arrow for the hourglass and
    // keeps the arrow in pTransImage.
    Send(worker, kMsgUnknownSizeProgress, channel::PackProgress(Word(30, 255, 255), 600));
    // A second one must not overwrite that memory with the hourglass that is now showing.
    Send(worker, kMsgUnknownSizeProgress, channel::PackProgress(Word(20, 255, 255), 600));
    EXPECT_EQ(t.tab.TransferIconName(), kImageHourglass);
    EXPECT_EQ(pane.pTransImage, kImageArrowUp); // not the hourglass itself
    // A progress with a file percent gives the remembered arrow back and clears the memory.
    Send(worker, kMsgFileProgress, channel::PackProgress(Word(5, 0, 50)));
    EXPECT_EQ(t.tab.TransferIconName(), kImageArrowUp);
    EXPECT_TRUE(pane.pTransImage.isEmpty());
    pane.iAsyncCommand = kCmdIdle;
}

TEST_F(WorkerMessages, NameAndTraceLines) {
    // A name that would read as another one shows what it holds.
    const std::pair<const char*, const char*> names[] = {
        {"report.pdf", "report.pdf"},
        {"photo\u202Egpj.exe", "photo<U+202E>gpj.exe"},
        {"a.txt\nb.txt", "a.txt\u240Ab.txt"},
    };
    // Each name is sent as status text. The right-to-left override and the newline come back as
    // visible marks, so the shown name cannot pose as another.
    for (const auto& [sent, shown] : names) {
        const std::string name = sent;
        Send(worker, kMsgStatusText, std::vector<uint8_t>(name.begin(), name.end() + 1));
        EXPECT_EQ(t.status.text().toStdString(), shown);
    }
    // An item with no name sends an empty text: it clears the name.
    std::thread([&] { worker.SendData(kMsgStatusText, "", 0, true); }).join();
    Flush();
    EXPECT_EQ(t.status.text(), QString());
    EXPECT_EQ(t.left.text(), LoadLocalized("TimeLeft"));
    // The leading byte and the trailing carriage return are not part of the line expected in the
    // trace.
    const std::string line = "\x03"
                             "220 Welcome\r";
    Send(worker, kMsgTrace, std::vector<uint8_t>(line.begin(), line.end()));
    EXPECT_TRUE(pane.iTrace->Lines().contains("220 Welcome"));
}

TEST_F(WorkerMessages, SegmentProgressOfADegenerateDownloadShowsFullPercents) {
    FTPSegments record;
    record.fileSize = 0;
    record.owner = pane.iFtp.get();
    pane.iFtp->segments = &record;
    // A fixed clock keeps any rate or time figure independent of how long the test takes.
    t.document.SetClock([] { return 100.0; });
    // A step of kind 0 sets the bar straight from its value, 40.
    Send(worker, kMsgStepProgress, channel::PackStep(0, 40)); // a phase of a download with no share
    EXPECT_EQ(t.tab.ProgressValue(), 40);
    // Any byte count for a file of size 0 shows as 100 percent, not as a division by zero.
    Send(worker, kMsgStepProgress, channel::PackStep(1, 4096)); // bytes of a file of size 0
    EXPECT_EQ(t.controller->Window()->windowIconText(), "Kestrow (100%)");
    pane.iFtp->segments = nullptr;
}

TEST_F(WorkerMessages, AServerNameWithPlaceHoldersStaysAsItIsBesideThePercent) {
    pane.SetType(kPaneRemote);
    // The name holds %1 and %2; the title must show them as they are, with nothing put in their
    // place.
    pane.iConnectInfo->name = CString("Files %1 and %2");
    FTPSegments record;
    record.fileSize = 1000;
    record.owner = pane.iFtp.get();
    pane.iFtp->segments = &record;
    t.document.SetClock([] { return 100.0; });
    // 300 bytes of a 1000-byte file gives 30 percent.
    Send(worker, kMsgStepProgress, channel::PackStep(1, 300));
    EXPECT_EQ(t.controller->Window()->windowIconText(), "Files %1 and %2 (30%)");
    pane.iFtp->segments = nullptr;
}

TEST_F(WorkerMessages, EachSegmentedDownloadCountsFromItsOwnStart) {
    double now = 100;
    t.document.SetClock([&now] { return now; });
    auto first = std::make_unique<FTPSegments>();
    auto second = std::make_unique<FTPSegments>();
    // The same steps run once per record, each with its own clock start. The 100 s added between
    // the records means a start carried over from the first download would change the second
    // record's time left.
    for (FTPSegments* record : {first.get(), second.get()}) {
        record->fileSize = 1000;
        record->owner = pane.iFtp.get();
        pane.iFtp->segments = record;
        Send(worker, kMsgStepProgress, channel::PackStep(1, 300));
        EXPECT_EQ(t.controller->Window()->windowIconText(), "Kestrow (30%)");
        now += 2; // 300 bytes in 2 s
        Send(worker, kMsgStepProgress, channel::PackStep(1, 100));
        EXPECT_EQ(t.controller->Window()->windowIconText(), "Kestrow (40%)");
        EXPECT_EQ(t.time.text(), "3 sec"); // 600 bytes left at 200 B/s
        now += 100;
    }
    pane.iFtp->segments = nullptr;
}

TEST_F(WorkerMessages, FinishedCountsOnlyFromThePanesLiveClient) {
    t.document.iUpdateMiniTitle = true;
    pane.iConnectInfo->name = CString("Server A");
    // A client replaced by a new connection, whose last message is still queued when it is freed.
    auto old = std::move(pane.iFtp);
    pane.iFtp = std::make_unique<CFtpClient>();
    t.document.InitFtp(&pane);
    pane.iAsyncCommand = kCmdListFolder;
    // The old client sends "finished" and is then freed, while its message may still be queued.
    std::thread([&] { old->SendFinished(); }).join();
    old.reset();
    ChannelWorker stranger;
    CFStringRef name = CFStringCreateWithQString(pane.iPortName);
    stranger.ConnectToPort(name);
    CFRelease(name);
    // A second sender on the same port that is not the pane's client: its "finished" must not
    // count either.
    std::thread([&] { stranger.SendFinished(); }).join();
    Flush();
    // Neither message ended the command or set the small title.
    EXPECT_EQ(pane.iAsyncCommand, kCmdListFolder);
    EXPECT_TRUE(pane.pMiniTitle.isEmpty());

    // Only the live client's "finished" ends the command and puts the server name in the small
    // title and the window's icon text.
    std::thread([&] { pane.iFtp->SendFinished(); }).join();
    Flush();
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    EXPECT_EQ(pane.pMiniTitle, "Server A");
    EXPECT_EQ(t.controller->Window()->windowIconText(), "Server A");
}

TEST_F(WorkerMessages, MessagesAfterThePortWasInvalidatedAreDropped) {
    pane.iAsyncCommand = kCmdListFolder;
    // Resets the command to idle and invalidates the port, so the message sent next must have no
    // effect.
    pane.ReleaseTimersAndThreads();
    std::thread([&] { worker.SendData(kMsgJobProgress, nullptr, 0, false); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle); // ReleaseTimersAndThreads' own reset, nothing after it
}

// The worker's side of a question: the answer code and text it reads from its pipe.
struct Asked {
    int code = 0;
    std::string text;
};

// Sets the client's state to the question type, then asks from a worker thread. The returned
// future holds the answer code and text. The client is captured by reference and must outlive the
// future. The answer buffer is freed here with delete[].
std::future<Asked> Ask(CFtpClient& client, int type) {
    client.state = type;
    return std::async(std::launch::async, [&client] {
        uint32_t length = 0;
        char* answer = nullptr;
        Asked asked;
        asked.code = client.AskQuestion(0, &length, &answer);
        if (answer)
            asked.text.assign(answer, length);
        delete[] answer;
        return asked;
    });
}

// Waits at most 5 s for the question's answer without blocking on the future.
bool Answered(std::future<Asked>& asked) {
    return testenv::WaitUntil([&] { return asked.wait_for(0ms) == std::future_status::ready; }, 5s);
}

TEST_F(WorkerMessages, QuestionsGetExactlyOneAnswerEach) {
    CFtpClient& client = *pane.iFtp;
    // Each question test creates the pipe first; answers are read back from it.
    client.CreatePipe();
    QWidget* window = t.controller->Window();

    // Answered at once: nothing to ask, or nothing worth asking.
    for (const auto& [type, code] : std::vector<std::pair<int, int>>{{0, 1}, {5, 2}, {17, 2}, {62, 2}}) {
        auto asked = Ask(client, type);
        ASSERT_TRUE(Answered(asked)) << type;
        EXPECT_EQ(asked.get().code, code) << type;
        EXPECT_EQ(NSApplication::attachedSheet(window), nullptr) << type;
    }

    // A question as a sheet; its "stop all" is a stop to the worker.
    auto asked = Ask(client, kFtpReplyErr);
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 5s));
    // Ending the sheet with "cancel all" reaches the worker as a stop.
    NSApplication::endSheet(NSApplication::attachedSheet(window), kSheetCodeCancelAll);
    ASSERT_TRUE(Answered(asked));
    EXPECT_EQ(asked.get().code, kAnswerStop);

    // While the window shows another sheet the worker is told to ask again, until it can be asked.
    QDialog other;
    // With another sheet on the window, the question gets no answer in 300 ms and no sheet of its
    // own.
    NSApplication::beginSheet(&other, window, {});
    asked = Ask(client, kFtpReplyErr);
    EXPECT_FALSE(testenv::WaitUntil([&] { return asked.wait_for(0ms) == std::future_status::ready; }, 300ms));
    EXPECT_EQ(NSApplication::attachedSheet(window), &other);
    // Once the other sheet ends, the question is asked again and gets a sheet of its own.
    NSApplication::endSheet(&other, 1);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            QDialog* sheet = NSApplication::attachedSheet(window);
            return sheet != nullptr && sheet != &other;
        },
        5s));
    NSApplication::endSheet(NSApplication::attachedSheet(window), kAnswerGoOn);
    ASSERT_TRUE(Answered(asked));
    EXPECT_EQ(asked.get().code, kAnswerGoOn);
    // Exactly one answer was written for the question; the pipe holds nothing more.
    EXPECT_EQ(client.PollAnswer(), 0); // and nothing more in the pipe
}

TEST_F(WorkerMessages, AQuestionSheetOffersTheClientsButtons) {
    CFtpClient& client = *pane.iFtp;
    client.CreatePipe();
    // With these buttons set, the sheet must offer exactly Continue and Cancel.
    client.questionButtons = kQuestionButtonsGoOnOrStop;
    QWidget* window = t.controller->Window();
    for (const auto& [press, code] :
         std::vector<std::pair<const char*, int>>{{"BtnContinue", kAnswerGoOn}, {"BtnCancel", kAnswerStop}}) {
        auto asked = Ask(client, kFtpReplyErr);
        ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 5s));
        QStringList shown;
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* button :
             NSApplication::attachedSheet(window)->findChildren<QAbstractButton*>()) {
            // Hidden or unlabeled buttons are skipped, so only the buttons the user can see are
            // compared.
            if (button->isHidden() || button->text().isEmpty())
                continue;
            shown << button->text();
            if (button->text() == LoadLocalized(press))
                pressed = button;
        }
        // The list is sorted, so the order of the buttons on the sheet does not matter.
        shown.sort();
        EXPECT_EQ(shown, (QStringList{LoadLocalized("BtnCancel"), LoadLocalized("BtnContinue")}));
        ASSERT_NE(pressed, nullptr) << press;
        pressed->click();
        ASSERT_TRUE(Answered(asked));
        EXPECT_EQ(asked.get().code, code) << press;
    }
}

TEST_F(WorkerMessages, AnAnswerComingAfterTheWorkerGaveUpReachesNoLaterQuestion) {
    CFtpClient& client = *pane.iFtp;
    client.CreatePipe();
    QWidget* window = t.controller->Window();
    auto asked = Ask(client, kFtpReplyErr);
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 5s));
    const QPointer<QDialog> first = NSApplication::attachedSheet(window);
    // Setting the abort flag while the sheet is up makes the worker give up with a stop, without
    // any answer from the sheet.
    client.abortFlag.Write(true); // stopped from elsewhere while its question is on the sheet
    ASSERT_TRUE(Answered(asked));
    EXPECT_EQ(asked.get().code, kAnswerStop);
    client.abortFlag.Write(false);

    // The next question waits behind the old sheet, whose late answer is not its answer.
    asked = Ask(client, kFtpReplyErr);
    // The next question has to wait behind the old sheet, which is still up.
    EXPECT_FALSE(testenv::WaitUntil([&] { return asked.wait_for(0ms) == std::future_status::ready; }, 100ms));
    NSApplication::endSheet(first, kAnswerGoOn);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            QDialog* sheet = NSApplication::attachedSheet(window);
            // Waits until either a new sheet appears or the question is answered. An answer
            // arriving first would have come from the old sheet.
            return (sheet != nullptr && sheet != first) || asked.wait_for(0ms) == std::future_status::ready;
        },
        5s));
    ASSERT_NE(asked.wait_for(0ms), std::future_status::ready) << "answered by the old sheet";
    NSApplication::endSheet(NSApplication::attachedSheet(window), kSheetCodeCancelAll);
    ASSERT_TRUE(Answered(asked));
    EXPECT_EQ(asked.get().code, kAnswerStop);
    EXPECT_EQ(client.PollAnswer(), 0);
}

TEST_F(WorkerMessages, AQuestionSeenOnlyAfterItsWorkerGaveUpLeavesNothingForTheNext) {
    CFtpClient& client = *pane.iFtp;
    client.CreatePipe();
    QWidget* window = t.controller->Window();
    client.abortFlag.Write(true);
    auto asked = Ask(client, kFtpReplyErr);
    // The main thread serves nothing meanwhile: the question is still queued when its worker gives up.
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get().code, kAnswerStop);
    client.abortFlag.Write(false);
    // The window reads the given-up question only now: it is nobody's any more and shows nothing.
    testenv::WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(NSApplication::attachedSheet(window), nullptr);

    asked = Ask(client, kFtpReplyErr);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return NSApplication::attachedSheet(window) != nullptr ||
                   asked.wait_for(0ms) == std::future_status::ready;
        },
        5s));
    ASSERT_NE(asked.wait_for(0ms), std::future_status::ready) << "answered by the old sheet";
    NSApplication::endSheet(NSApplication::attachedSheet(window), kSheetCodeCancelAll);
    ASSERT_TRUE(Answered(asked));
    EXPECT_EQ(asked.get().code, kAnswerStop);
}

TEST_F(WorkerMessages, AQuestionIsAnsweredOnceWhenItsSheetOutlivesTheDocumentOrGoesWithTheWindow) {
    CFtpClient& client = *pane.iFtp;
    client.CreatePipe();
    // Waits on the pipe directly; the message is raised below through ShowFtpClientMessage instead
    // of through AskQuestion.
    auto wait = [&client] {
        return std::async(std::launch::async, [&client] { return client.WaitAnswer(nullptr, nullptr); });
    };
    struct Case {
        const char* what;
        bool windowGoes; // else the document goes and the sheet is ended afterwards
        int code;
    };
    for (const Case c : {Case{"document gone", false, kAnswerGoOn}, Case{"window gone", true, kAnswerStop}}) {
        auto controller = std::make_unique<WndController>();
        auto document = std::make_unique<NDocument>();
        document->SetWC(controller.get());
        document->AddBrowser(&pane);
        auto answer = wait();
        client.state = kFtpReplyErr;
        NDocument::ShowFtpClientMessage(&pane, document.get(), kSenderProtocolClient, 0, &client, 0);
        QDialog* sheet = NSApplication::attachedSheet(controller->Window());
        ASSERT_NE(sheet, nullptr) << c.what;
        // Either the window goes first, which answers a stop, or the document goes first and the
        // sheet is ended afterwards with "go on".
        if (c.windowGoes) {
            document->SetWC(nullptr);
            controller.reset();
        } else {
            document.reset();
            NSApplication::endSheet(sheet, kAnswerGoOn);
        }
        const bool answered = answer.wait_for(5s) == std::future_status::ready;
        // If no answer came, the abort flag is set so that get() on the next line does not block
        // forever.
        if (!answered)
            client.abortFlag.Write(true);
        EXPECT_TRUE(answered) << c.what;
        EXPECT_EQ(answer.get(), c.code) << c.what;
        client.abortFlag.Write(false);
        EXPECT_EQ(client.PollAnswer(), 0) << c.what;
        // The fixture's pane is added back to the fixture's document for the next case, since this
        // case added it to a document it then deleted.
        t.document.AddBrowser(&pane);
    }
}

TEST_F(WorkerMessages, TypedTextIsAnsweredWithItsCode) {
    CFtpClient& client = *pane.iFtp;
    client.CreatePipe();
    auto read = std::async(std::launch::async, [&client] {
        uint32_t length = 0;
        char* answer = nullptr;
        Asked asked;
        asked.code = client.WaitAnswer(&length, &answer);
        if (answer)
            asked.text.assign(answer, length);
        delete[] answer;
        return asked;
    });
    auto context = std::make_unique<FtpQuestionContext>();
    context->pane = &pane;
    context->forPane = true;
    context->sender = &client;
    // Typed text reaches the worker with the rename code, followed by its text.
    t.document.FtpUserInterface(QString("ünïcode name"), 0, std::move(context));
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    const Asked asked = read.get();
    EXPECT_EQ(asked.code, kAnswerRename);
    // The comparison is with the literal's bytes, so the text arrives in the same encoding as the
    // source, with nothing added or dropped.
    EXPECT_EQ(asked.text, "ünïcode name");
}

} // namespace
