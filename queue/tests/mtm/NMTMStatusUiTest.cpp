// The queue summed up for the user, with fake tasks: the status line and the overall state in the queue's
// typical states, the six totals and when they start again, the desktop notifications and the launcher
// badge on a private session bus with a recording notification service, and the finishing sound's choice.
// KESTROW_SHOTS names a folder for a screenshot of the status line while three rows transfer.
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DesktopNotification.h"
#include "platform/sound/Sounds.h"
#include "queue/tests/mtm/QueueFixture.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/NMainStatus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace queue;

namespace {

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

class QueueStatus : public mtmtest::QueueFixture {
protected:
    void SetUp() override {
        for (const char* key : {"notifTransfer", "notifyOnce", "notifTransferErr", "ringTone", "showSI"})
            UserDefaults::Standard().RemoveObject(QString::fromLatin1(key));
        QueueFixture::SetUp();
    }
    NMainStatus* Status() const { return mtm->Status(); }
    QString Line() const { return Status()->iStatus1->text(); }
    QString TimeLeft(uint32_t seconds) const {
        return Text("TaskOf2").replace(QLatin1String("%@"), NDocument::ConvertTimeLeft(seconds));
    }
    std::vector<uint64_t> Totals() {
        const uint64_t* t = mtm->WyznaczIleCzego();
        return {t, t + 6};
    }
};

TEST_F(QueueStatus, TheStatusLineAndTheOverallStateFollowTheRows) {
    // An empty queue.
    mtm->UpdateStatus();
    EXPECT_EQ(mtm->MainState(), kQueueIdle);
    EXPECT_EQ(Line(), Text("MTMidle"));
    EXPECT_FALSE(Status()->iStopButton->isEnabled());
    EXPECT_TRUE(Status()->iStatus2->isHidden());
    EXPECT_EQ(mtm->Badge(), 0);
    EXPECT_EQ(mtm->Window()->windowTitle(), Text("MTMTitle"));

    // Three rows waiting for the user's answers and nothing else.
    ASSERT_TRUE(Queue(kRowDownload, {"a.bin", "b.bin", "c.bin"}));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        Row(name)->SetState(kRowAsking);
    mtm->UpdateStatus();
    EXPECT_EQ(Line(), Text("MTMpending"));
    EXPECT_TRUE(Status()->iStopButton->isEnabled());
    EXPECT_EQ(mtm->MainState(), kQueueBusy);
    EXPECT_EQ(mtm->Badge(), 3);
    EXPECT_EQ(mtm->Window()->windowTitle(), Text("MTMTitle") + " (3)");
}

TEST_F(QueueStatus, TheTimeLeftCountsTwoSecondsForEachRowNotTransferringAndIsNeverCut) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"big.iso", "next1.bin", "next2.bin"}));
    const struct {
        int seconds;
        uint32_t shown;
    } cases[] = {
        {40, 44},
        // 18 h 12 min and more: cut to 16 bits, 65,537 seconds would show as 1 second.
        {65533, 65537},
        {200000, 200004},
    };
    for (const auto& c : cases) {
        Row("big.iso")->SetProgress(10, c.seconds, 5000, nullptr, nullptr);
        mtm->UpdateStatus();
        EXPECT_EQ(Status()->iStatus3->text(), TimeLeft(c.shown)) << c.seconds;
    }
    EXPECT_EQ(Status()->iStatus3->text(), "Time left: 55:33:24");
    EXPECT_EQ(Status()->iStatus2->text(), NDocument::ConvertTransRate(5000));
    EXPECT_EQ(Line(), Text("MTMtrans").replace("%d", "3"));

    // Missing values leave the fields as they were.
    Row("big.iso")->iTime = -1;
    Row("big.iso")->iRate = -1;
    mtm->UpdateStatus();
    EXPECT_EQ(Status()->iStatus3->text(), TimeLeft(200004));
    EXPECT_EQ(Status()->iStatus2->text(), NDocument::ConvertTransRate(5000));

    // One unfinished row, the only one counted: its name stands in the line.
    Finish("big.iso");
    Finish("next1.bin");
    mtm->UpdateStatus();
    EXPECT_EQ(Line(), Text("MTMtrans").replace("%d", "1"));
    for (int i = 0; i < mtm->Count(); ++i)
        if (mtm->RowAt(i)->State() == kRowDone)
            mtm->RowAt(i)->iCurrProgress = false;
    mtm->UpdateStatus();
    EXPECT_EQ(Line(), "next2.bin");
    Finish("next2.bin");
    EXPECT_EQ(Line(), Text("MTMidle"));
    EXPECT_TRUE(Status()->iStatus3->isHidden());
    EXPECT_TRUE(Status()->iStatus3->text().isEmpty());
    EXPECT_FALSE(Status()->iStopButton->isEnabled());
}

TEST_F(QueueStatus, AFailureWhileOthersRunGivesStateFourAndTheBadgeCountsOnlyUnfinishedRows) {
    ASSERT_TRUE(Queue(kRowDownload, {"ok.bin", "bad.bin", "run1.bin", "run2.bin"}));
    EXPECT_EQ(mtm->Badge(), 4);
    Finish("ok.bin");
    Finish("bad.bin", kFtpRecvDataErr);
    int running = -1, errors = -1;
    EXPECT_TRUE(mtm->TransferInProgress(&running, &errors));
    EXPECT_EQ(running, 2);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(mtm->MainState(), kQueueBusyWithErrors);
    EXPECT_EQ(mtm->Badge(), 2);
    Finish("run1.bin");
    Finish("run2.bin", kFtpUserErr);
    EXPECT_EQ(mtm->MainState(), kQueueIdleWithErrors);
    EXPECT_FALSE(mtm->TransferInProgress());
    EXPECT_EQ(mtm->Badge(), 0);
    EXPECT_EQ(mtm->Window()->windowTitle(), Text("MTMTitle"));
}

TEST_F(QueueStatus, TheTotalsStartAgainOnlyWhenNoRowIsUnfinished) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, {"one.bin", "two.bin", "three.bin", "four.bin"})); // 1000 bytes each
    Row("one.bin")->SetProgress(40, 10, 100, nullptr, nullptr);
    Finish("two.bin");
    Finish("three.bin", kFtpRecvDataErr); // started when two.bin ended
    mtm->UpdateStatus();
    // unfinished, counted, bytes done, total, failed, moved.
    EXPECT_EQ(Totals(), (std::vector<uint64_t>{2, 4, 400 + 1000 + 1000, 4000, 1, 400 + 1000}));
    EXPECT_DOUBLE_EQ(Status()->Fraction(), 0.6);

    Finish("one.bin");
    // A batch queued while rows are unfinished adds to the totals.
    ASSERT_TRUE(Queue(kRowDownload, {"five.bin"}));
    mtm->UpdateStatus();
    EXPECT_EQ(Totals()[1], 5u);
    Finish("four.bin");
    Finish("five.bin");
    EXPECT_EQ(Totals(), (std::vector<uint64_t>{0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Status()->Fraction(), 0.0);
    ASSERT_TRUE(Queue(kRowDownload, {"six.bin"}));
    mtm->UpdateStatus();
    EXPECT_EQ(Totals(), (std::vector<uint64_t>{1, 1, 0, 1000, 1, 0}));
}

// A status icon that records the states it is given.
class RecordingIcon : public NStatusIconLink {
public:
    bool ShowWithState(int state) override {
        shown.push_back(state);
        return true;
    }
    void Hide() override {}
    std::vector<int> shown;
};

TEST_F(QueueStatus, RemovingFailedRowsTellsTheStatusIconTheQueueHasNoErrorsLeft) {
    RecordingIcon icon;
    NMain::Shared()->iSI = &icon;
    struct Unset {
        ~Unset() { NMain::Shared()->iSI = nullptr; }
    } unset;
    UserDefaults::Standard().SetObject("showSI", true);
    ASSERT_TRUE(Queue(kRowDownload, {"ok.bin", "bad.bin"}));
    Finish("ok.bin");
    Finish("bad.bin", kFtpRecvDataErr);
    ASSERT_FALSE(icon.shown.empty());
    EXPECT_EQ(icon.shown.back(), kQueueIdleWithErrors);
    mtm->RemoveFinished();
    EXPECT_EQ(mtm->MainState(), kQueueIdle);
    ASSERT_FALSE(icon.shown.empty());
    EXPECT_EQ(icon.shown.back(), kQueueIdle);
    EXPECT_EQ(Line(), Text("MTMidle"));
}

TEST_F(QueueStatus, ItemsOfABatchNotYetRowsKeepTheQueueBusy) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("f" + std::to_string(i) + ".bin");
    ASSERT_TRUE(Queue(kRowDownload, names));
    const int waiting = mtm->PendingCount();
    ASSERT_GT(waiting, 0);
    EXPECT_EQ(mtm->Badge(), 3000);
    // Every row made so far ends before the rest of the batch becomes rows: the queue has not finished.
    for (int i = 0; i < mtm->Count(); ++i)
        mtm->RowAt(i)->SetState(kRowFailed);
    EXPECT_EQ(mtm->MainState(), kQueueBusyWithErrors);
    EXPECT_EQ(mtm->Badge(), waiting);
    mtm->UpdateStatus();
    EXPECT_EQ(Line(), Text("MTMtrans").replace("%d", QString::number(waiting)));
    EXPECT_TRUE(Status()->iStopButton->isEnabled());
}

// ---- The desktop ----

class QueueDesktop : public QueueStatus {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(service.Start(&error)) << error;
        notify::ResetConnection();
        QueueStatus::SetUp();
    }
    void TearDown() override {
        mtm.reset();
        service.Stop();
        notify::ResetConnection();
    }
    // The notifications posted since the last call, as title and body; a marker posted last tells when
    // every earlier one has arrived.
    std::vector<std::pair<QString, QString>> Posted() {
        const QString marker = QStringLiteral("marker %1").arg(++markers);
        EXPECT_TRUE(notify::Post(marker, marker));
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return !service.Calls().empty() && service.Calls().back()[3].toString() == marker; }));
        std::vector<std::pair<QString, QString>> posted;
        const std::vector<QVariantList> calls = service.Calls();
        for (size_t i = seen; i + 1 < calls.size(); ++i) {
            posted.emplace_back(calls[i][3].toString(), calls[i][4].toString());
            names.push_back(qdbus_cast<QVariantMap>(calls[i][6]).value("x-kestrow-name").toString());
        }
        seen = calls.size();
        return posted;
    }
    static void Set(bool transfer, bool once, bool errors) {
        UserDefaults::Standard().SetObject("notifTransfer", transfer);
        UserDefaults::Standard().SetObject("notifyOnce", once);
        UserDefaults::Standard().SetObject("notifTransferErr", errors);
    }
    using Posts = std::vector<std::pair<QString, QString>>;

    testenv::NotificationService service;
    size_t seen = 0;
    int markers = 0;
    QStringList names;
};

TEST_F(QueueDesktop, EachFinishedRowIsToldUnlessOneNoticeForTheQueueWasChosen) {
    Set(true, false, false);
    ASSERT_TRUE(Queue(kRowDownload, {"down.bin", "fails.bin"}));
    ASSERT_TRUE(Queue(kRowUpload, {"up.txt"}));
    Finish("down.bin");
    Finish("up.txt");
    Finish("fails.bin", kFtpRecvDataErr); // failures only when asked for
    EXPECT_EQ(Posted(), (Posts{{Text("GrowlDownload"), "down.bin"}, {Text("GrowlUpload"), "up.txt"}}));
    EXPECT_EQ(names, (QStringList{"Download finished", "Upload finished"}));

    names.clear();
    Set(true, false, true);
    ASSERT_TRUE(Queue(kRowUpload, {"bad.txt"}));
    Finish("bad.txt", kFtpSendDataErr);
    EXPECT_EQ(Posted(), (Posts{{Text("GrowlTaskErr"), "bad.txt"}}));
    EXPECT_EQ(names, (QStringList{"Upload finished"}));

    // Stopped and skipped rows post nothing; nothing at all without "notifTransfer".
    const int quiet[] = {kFtpUserErr, kFtpDirExistErr, kFtpFileExistErr, kFtpAbortErr};
    for (const int result : quiet) {
        ASSERT_TRUE(Queue(kRowDownload, {"stopped" + std::to_string(result)}));
        Finish("stopped" + std::to_string(result), result);
    }
    Set(false, false, true);
    ASSERT_TRUE(Queue(kRowDownload, {"silent.ok", "silent.bad"}));
    Finish("silent.ok");
    Finish("silent.bad", kFtpRecvDataErr);
    EXPECT_EQ(Posted(), Posts{});
}

TEST_F(QueueDesktop, OneNoticeWhenTheWholeQueueEndsEvenWithoutAStatusIcon) {
    Set(true, true, true);
    UserDefaults::Standard().SetObject("showSI", false);
    ASSERT_TRUE(Queue(kRowDownload, {"a.bin", "b.bin"}));
    Finish("a.bin");
    EXPECT_EQ(Posted(), Posts{}); // b.bin still runs
    Finish("b.bin");
    EXPECT_EQ(Posted(), (Posts{{Text("GrowlTransfer"), Text("TQReady")}}));
    EXPECT_EQ(names, (QStringList{"Queue Manager tasks finished"}));

    ASSERT_TRUE(Queue(kRowDownload, {"c.bin", "d.bin"}));
    Finish("c.bin", kFtpRecvDataErr);
    Finish("d.bin");
    EXPECT_EQ(Posted(), (Posts{{Text("GrowlTaskErr"), "c.bin"}, {Text("GrowlTransfer"), Text("TQErrors")}}));
    // The last row failing: its own notice still comes before the queue's summary.
    ASSERT_TRUE(Queue(kRowDownload, {"f.bin", "g.bin"}));
    Finish("g.bin");
    Finish("f.bin", kFtpRecvDataErr);
    EXPECT_EQ(Posted(), (Posts{{Text("GrowlTaskErr"), "f.bin"}, {Text("GrowlTransfer"), Text("TQErrors")}}));

    // A queue that ends with a stopped row ends without a notice (the user stopped it).
    ASSERT_TRUE(Queue(kRowDownload, {"e.bin"}));
    Row("e.bin")->MTMRowStop();
    Finish("e.bin", kFtpUserErr);
    EXPECT_EQ(Posted(), Posts{});
}

using Update = std::pair<qint64, bool>;

std::vector<Update> Counts(const testenv::NotificationService& service) {
    std::vector<Update> seen;
    for (const auto& [entry, properties] : service.LauncherUpdates()) {
        EXPECT_EQ(entry, "application://kestrow.desktop");
        seen.emplace_back(properties.value("count").toLongLong(), properties.value("count-visible").toBool());
    }
    return seen;
}

// The rows end in turns of the event loop of their own, as their tasks' messages come.
TEST_F(QueueDesktop, TheLauncherBadgeCarriesTheRowsInProgress) {
    const auto turn = [] { QCoreApplication::processEvents(); };
    ASSERT_TRUE(Queue(kRowDownload, {"a.bin", "b.bin", "c.bin"}));
    turn();
    Finish("a.bin");
    turn();
    Finish("b.bin", kFtpRecvDataErr);
    turn();
    Finish("c.bin");
    turn();
    const std::vector<Update> expected = {{3, true}, {2, true}, {1, true}, {0, false}};
    ASSERT_TRUE(testenv::WaitUntil([&] { return service.LauncherUpdates().size() >= expected.size(); }));
    EXPECT_EQ(Counts(service), expected);
}

// Thousands of waiting rows failing at once (every start refused after the running row failed) tell the
// launcher a falling count once per slice of them, never once per row, and none at the end.
TEST_F(QueueDesktop, ABatchFailingAtOnceTellsTheLauncherOncePerSliceNotPerRow) {
    constexpr int kRows = 2000;
    SetLimitNow(1);
    std::vector<std::string> names;
    for (int i = 0; i < kRows; ++i)
        names.push_back("f" + std::to_string(i) + ".bin");
    ASSERT_TRUE(Queue(kRowDownload, names));
    while (mtm->PendingCount() > 0)
        RunPending(0);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Counts(service) == std::vector<Update>{{kRows, true}}; }));
    refuse.insert(names.begin(), names.end());
    QElapsedTimer took;
    took.start();
    Finish(begun.front(), kFtpRecvDataErr);
    // Two thousand rows failing under the sanitizers on a busy machine take longer than the usual wait.
    ASSERT_TRUE(testenv::WaitUntil([&] { return mtm->MainState() == kQueueIdleWithErrors; },
                                   std::chrono::seconds(60)));
    const qint64 ms = took.elapsed();
    EXPECT_EQ(mtm->Badge(), 0);
    ASSERT_TRUE(testenv::WaitUntil([&] {
        const std::vector<Update> counts = Counts(service);
        return !counts.empty() && counts.back() == Update{0, false};
    }));
    // A marker notification sent after the turn has arrived: nothing more is on its way.
    EXPECT_TRUE(notify::Post("marker", "marker"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !service.Calls().empty(); }));
    const std::vector<Update> counts = Counts(service);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.front(), (Update{kRows, true}));
    EXPECT_LE(counts.size(), static_cast<size_t>(2 + kRows / kRowsPerSlice));
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_LT(counts[i].first, counts[i - 1].first) << i;
    std::printf("%d rows failing: %lld ms, %zu launcher updates\n", kRows, static_cast<long long>(ms),
                counts.size());
}

TEST_F(QueueStatus, TheFinishingSoundIsTheChosenFileWhenItPlaysElseTheBell) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    // The chosen sounds live in the data folder.
    const QString tones = NPrefs::RingToneFolder();
    QDir().mkpath(tones);
    const QString wav = tones + "/queue-status-test.wav";
    QDir().mkpath(tones + "/folder.wav");
    // Files that never end or never open: played, they would hold the window up.
    ASSERT_EQ(mkfifo(QFile::encodeName(tones + "/fifo.wav").constData(), 0600), 0);
    {
        // A tenth of a second of 8-bit silence.
        QByteArray data(800, '\x80');
        QByteArray header("RIFF");
        auto le32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                header.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        auto le16 = [&](uint16_t v) {
            header.append(static_cast<char>(v & 0xFF));
            header.append(static_cast<char>(v >> 8));
        };
        le32(36 + data.size());
        header.append("WAVEfmt ");
        le32(16), le16(1), le16(1), le32(8000), le32(8000), le16(1), le16(8);
        header.append("data");
        le32(data.size());
        QFile out(wav);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(header + data);
    }
    UserDefaults::Standard().SetObject("showSI", false); // the sound does not wait for a status icon
    const struct {
        const char* what;
        bool beep;
        int ringTone;
        QString file, expected;
    } cases[] = {
        {"the chosen file", true, 2, "queue-status-test.wav", wav},
        {"a folder, not a file", true, 2, "folder.wav", sound::kSystemBeep},
        {"a file that is gone", true, 2, "gone.wav", sound::kSystemBeep},
        {"a named pipe", true, 2, "fifo.wav", sound::kSystemBeep},
        {"an endless device", true, 2, "../../../../../../../../dev/zero", sound::kSystemBeep},
        {"the bell chosen", true, 0, "queue-status-test.wav", sound::kSystemBeep},
        {"no sound at all", false, 2, "queue-status-test.wav", "none"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prefs.SetBeepWhenDone(c.beep);
        UserDefaults::Standard().SetObject("ringTone", c.ringTone);
        UserDefaults::Standard().SetObject("ringToneName", c.file);
        const std::string name = "s" + std::to_string(++n) + ".bin";
        ASSERT_TRUE(Queue(kRowDownload, {name}));
        sound::PlayEvent("none");
        Finish(name);
        EXPECT_EQ(sound::LastRequest(), c.expected);
    }
    QFile::remove(wav);
    QDir(tones).removeRecursively();
}

TEST_F(QueueStatus, ScreenshotOfTheStatusLineWhileThreeRowsTransfer) {
    SetLimitNow(3);
    ASSERT_TRUE(
        Queue(kRowDownload, {"holiday-photos-2026.zip", "backup.tar.gz", "presentation.pdf", "later.txt"}));
    const QString left[] = {"1:05 min", "20 sec", "4 sec"};
    Row("holiday-photos-2026.zip")->SetProgress(35, 65, 420000, &left[0], nullptr);
    Row("backup.tar.gz")->SetProgress(70, 20, 910000, &left[1], nullptr);
    Row("presentation.pdf")->SetProgress(90, 4, 64000, &left[2], nullptr);
    mtm->UpdateStatus();
    mtm->Window()->resize(620, 420);
    mtm->Show(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(Line(), Text("MTMtrans").replace("%d", "4"));
    EXPECT_EQ(Status()->iStatus2->text(), NDocument::ConvertTransRate(420000 + 910000 + 64000));
    EXPECT_EQ(Status()->iStatus3->text(), TimeLeft(65 + 2));
    EXPECT_TRUE(Status()->iStatus2->isVisible());
    // Every field has room for its text.
    for (QLabel* field : {Status()->iStatus2, Status()->iStatus3})
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()));
    testenv::Shot(mtm->Window(), "queue-status.png");
}

} // namespace
