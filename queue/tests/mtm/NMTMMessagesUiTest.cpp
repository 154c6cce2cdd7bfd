// The queue's handling of its rows' messages, scripted against a real queue with fake tasks: questions by
// code, the existence and trust sheets on the queue window and what their answers do to the other rows,
// progress records, the segment arithmetic and the result line of the trace.
#include "document/DocumentConstants.h"
#include "engine/transfer/CFtpSegmentClient.h"
#include "foundation/sheets/NQuestionOW.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "protocols/youtube/YouTubeUpload.h"
#include "queue/pool/NClient.h"
#include "queue/tests/mtm/QueueFixture.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"
#include "window/LBProgressBar.h"
#include "window/NFTPProgressbarManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

#include <filesystem>
#include <thread>

#include <poll.h>
#include <stdlib.h>

using namespace queue;
using mtmtest::QueueFixture;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// The asking end of a row's channel: answers are read from its pipe as the worker would read them.
class Channel : public CPortComm {
public:
    Channel() : CPortComm(kSenderProtocolClient) { CreatePipe(); }
    // The answer written since the last read, or -1 when none; its payload into *payload.
    int Take(QByteArray* payload = nullptr) {
        pollfd p{answerPipe[0], POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return -1;
        uint32_t length = 0;
        char* bytes = nullptr;
        const int code = WaitAnswer(&length, &bytes);
        if (payload != nullptr)
            *payload = QByteArray(bytes, static_cast<qsizetype>(bytes != nullptr ? length : 0));
        delete[] bytes;
        return code;
    }

protected:
    bool ShouldStop() override { return false; }
};

QByteArray Word(uintptr_t datum) {
    return QByteArray(reinterpret_cast<const char*>(&datum), sizeof datum);
}

class Messages : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    }
    void TearDown() override {
        if (QDialog* sheet = mtm != nullptr ? Sheet() : nullptr)
            delete sheet;
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }
    QDialog* Sheet() const { return NSApplication::attachedSheet(mtm->Window()); }
    // Presses the sheet's button of that tag, as the user would.
    void Press(int tag, bool forAll = false) {
        QDialog* sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        if (forAll) {
            auto* all = sheet->findChild<QCheckBox*>();
            ASSERT_NE(all, nullptr);
            all->setChecked(true);
        }
        bool pressed = false;
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            if (!pressed && SheetPanel::Tag(button) == tag && !qobject_cast<QCheckBox*>(button) &&
                button->isEnabled()) {
                button->click();
                pressed = true;
            }
        ASSERT_TRUE(pressed) << tag;
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() == nullptr; }, 5s));
    }
    void Ask(const std::string& name, int code, uintptr_t datum, Channel& channel, unsigned buttons = 0x4B) {
        mtm->FtpTask_WFRMessage(Word(datum), Row(name)->Task(), code, buttons, &channel);
    }
    void Progress(const std::string& name, long id, uint32_t word, uint32_t rate = 0) {
        uint8_t record[8];
        std::memcpy(record, &word, 4);
        std::memcpy(record + 4, &rate, 4);
        mtm->FtpTask_Progress(record, Row(name)->Task(), id);
    }

    const QVariantList conflict{"a", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "D"};
};

TEST_F(Messages, CodesNeedingNobodyAreAnsweredAtOnceAndOthersStop) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    struct Case {
        int code;
        int answer;
    } cases[] = {
        {kFtpNoErr, kAnswerGoOn},
        {kFtpFileFound, kAnswerGoOn},
        {kFtpBBEReady, kAnswerGoOn},
        {kFtpSetInfo, kAnswerGoOn},
        {kFtpFileIncompl, kAnswerStop},
        {kFtpSavePxM, kAnswerGoOn},
        {kMsgFileOverDir, kAnswerStop},
        {kFtpUserNameErr, kAnswerStop},
        {kFtpZipPass, kAnswerStop},
        {-1, kAnswerStop},
        {99, kAnswerStop},
    };
    for (const Case& c : cases) {
        Channel channel;
        Ask("a", c.code, 0, channel);
        EXPECT_EQ(channel.Take(), c.answer) << c.code;
        EXPECT_EQ(Sheet(), nullptr) << c.code;
        EXPECT_EQ(StateOf("a"), kRowConnecting) << c.code;
    }
}

TEST_F(Messages, ARememberedAnswerSettlesAnExistenceQuestionWithoutASheet) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    mtm->AllowOverwrite(kAnswerForAll);
    Channel channel;
    Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), channel);
    EXPECT_EQ(channel.Take(), kAnswerForAll);
    EXPECT_EQ(Sheet(), nullptr);
    EXPECT_EQ(StateOf("a"), kRowConnecting);

    // A stopping row's question is left to its stop.
    mtm->AllowOverwrite(0);
    Row("a")->SetState(kRowStopping);
    Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), channel);
    EXPECT_EQ(channel.Take(), -1);
    EXPECT_EQ(Sheet(), nullptr);
}

TEST_F(Messages, TheExistenceSheetsAnswerIsWrittenAndAForAllAnswerIsRemembered) {
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    struct Case {
        int tag;
        bool forAll;
        int answer;
        int remembered;
    } cases[] = {
        {NQuestionOW::kResume, true, kAnswerResumeAll, kAnswerResumeAll},
        {NQuestionOW::kSkip, true, kAnswerSkipAll, kAnswerSkipAll},
        {NQuestionOW::kReplace, true, kAnswerForAll, kAnswerForAll},
        {NQuestionOW::kReplace, false, kAnswerGoOn, 0},
        {NQuestionOW::kResume, false, kAnswerResume, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        mtm->AllowOverwrite(0);
        Channel channel;
        Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), channel, 0xFF);
        ASSERT_NE(Sheet(), nullptr);
        EXPECT_EQ(StateOf("a"), kRowAsking);
        EXPECT_EQ(Row("a")->PortComm(), &channel);
        EXPECT_EQ(channel.Take(), -1);
        Press(c.tag, c.forAll);
        delete Sheet(); // a sheet left by a failed press must not outlive its channel
        EXPECT_EQ(channel.Take(), c.answer);
        EXPECT_EQ(Row("a")->PortComm(), nullptr);
        EXPECT_EQ(Row("b")->iAllowOverwrite, c.remembered);
        Row("a")->SetState(kRowTransferring);
    }
}

// The asking row's command ended while its sheet was still up: an answer for all given then was nobody's.
TEST_F(Messages, AnAnswerForAllOnTheSheetOfARowThatStoppedIsNotRemembered) {
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    Channel channel;
    Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), channel, 0xFF);
    ASSERT_NE(Sheet(), nullptr);
    Finish("a", kFtpUserErr);
    EXPECT_EQ(StateOf("a"), kRowStopped);
    Press(NQuestionOW::kReplace, true);
    delete Sheet();
    for (const char* name : {"a", "b"})
        EXPECT_EQ(Row(name)->iAllowOverwrite, 0) << name;
}

TEST_F(Messages, ContinuingPastAServerErrorForAllLeavesExistenceQuestionsToTheUser) {
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    Channel channel;
    const char* said = "550 Permission denied.";
    Ask("a", kFtpReplyErr, reinterpret_cast<uintptr_t>(said), channel,
        kQuestionOK | kQuestionCancel | kQuestionYesToAll);
    ASSERT_NE(Sheet(), nullptr);
    EXPECT_TRUE(Row("a")->iHaveErrors);
    Press(kAnswerForAll);
    delete Sheet();
    EXPECT_EQ(channel.Take(), kAnswerForAll);
    for (const char* name : {"a", "b"})
        EXPECT_EQ(Row(name)->iAllowOverwrite, 0) << name;
}

TEST_F(Messages, CancelAllOnTheExistenceSheetStopsTheAskerAndEveryWaitingRow) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b", "c", "d"}));
    Row("b")->SetState(kRowTransferring);
    Channel asking, other;
    Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), asking, 0xFF);
    ASSERT_NE(Sheet(), nullptr);
    // Another row waits for an answer of its own; "c" and "d" wait for a slot.
    Row("c")->SetState(kRowConnecting);
    Row("c")->SetState(kRowAsking);
    Row("c")->SetPortComm(&other);
    mtm->AllowOverwrite(kAnswerResumeAll);
    Press(NQuestionOW::kStop, true);
    delete Sheet();
    EXPECT_EQ(asking.Take(), kAnswerStop);
    EXPECT_EQ(other.Take(), kAnswerStop);
    EXPECT_EQ(StateOf("c"), kRowStopping);
    EXPECT_EQ(StateOf("d"), kRowStopped);
    EXPECT_EQ(StateOf("b"), kRowTransferring); // a running row goes on
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_EQ(Row(name)->iAllowOverwrite, 0) << name;
}

// Two rows ask about existing items at once: the second waits behind the first's sheet as a row waiting for
// an answer, and what the user answers on the first for all rows settles the second without a sheet.
TEST_F(Messages, ASecondRowsQuestionWaitsBehindTheFirstSheetAndTakesItsAnswerForAll) {
    struct Case {
        int tag;
        int first;
        int second;
    } cases[] = {
        {NQuestionOW::kReplace, kAnswerForAll, kAnswerForAll},
        {NQuestionOW::kSkip, kAnswerSkipAll, kAnswerSkipAll},
        {NQuestionOW::kStop, kAnswerStop, kAnswerStop},
    };
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        mtm->AllowOverwrite(0);
        for (const char* name : {"a", "b"})
            Row(name)->SetState(kRowTransferring);
        Channel first, second;
        Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), first, 0xFF);
        QDialog* shown = Sheet();
        ASSERT_NE(shown, nullptr);
        Ask("b", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), second, 0xFF);
        EXPECT_EQ(Sheet(), shown);
        EXPECT_EQ(StateOf("b"), kRowAsking);
        EXPECT_EQ(second.Take(), -1);
        Press(c.tag, true);
        EXPECT_EQ(first.Take(), c.first);
        // The second question's sheet, had it been queued, would come up once the first has gone.
        EXPECT_FALSE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 300ms));
        EXPECT_EQ(second.Take(), c.second);
        EXPECT_EQ(Row("b")->PortComm(), nullptr);
        if (QDialog* left = Sheet())
            delete left;
    }

    // The queue going while two rows wait: each worker is told to stop.
    mtm->AllowOverwrite(0);
    ASSERT_TRUE(Queue(kRowDownload, {"c", "d"}));
    for (const char* name : {"c", "d"})
        Row(name)->SetState(kRowTransferring);
    Channel first, second;
    Ask("c", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), first, 0xFF);
    Ask("d", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), second, 0xFF);
    ASSERT_EQ(StateOf("d"), kRowAsking);
    mtm.reset();
    EXPECT_EQ(first.Take(), kAnswerStop);
    EXPECT_EQ(second.Take(), kAnswerStop);
}

// A row stopped, or answered from its own controls, while its sheet is up: the sheet goes without writing a
// second answer (it would be read as the worker's next one), and the question held behind it comes up.
TEST_F(Messages, ARowAnsweredFromItsControlsTakesItsSheetAwayAndTheNextQuestionComesUp) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    for (const char* name : {"a", "b"})
        Row(name)->SetState(kRowTransferring);
    Channel first, second;
    Ask("a", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), first, 0xFF);
    QDialog* shown = Sheet();
    ASSERT_NE(shown, nullptr);
    Ask("b", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), second, 0xFF);
    Row("a")->MTMRowStop();
    EXPECT_EQ(first.Take(), kAnswerStop);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr && Sheet() != shown; }, 5s));
    EXPECT_EQ(first.Take(), -1);
    EXPECT_EQ(StateOf("b"), kRowAsking);
    Row("b")->MTMRowAction(kTagReplaceToggle, 0); // this item only
    Row("b")->MTMRowAction(kTagAnswerGoOn);
    EXPECT_EQ(second.Take(), kAnswerGoOn);
    EXPECT_TRUE(testenv::WaitUntil([&] { return Sheet() == nullptr; }, 5s));
    EXPECT_EQ(second.Take(), -1);
    EXPECT_EQ(Row("a")->iAllowOverwrite, 0);
}

// The offer to remove a moved upload's sources: only the asking row's own items go, and only as the upload
// read them. A list naming a file outside the row, or a source written to since, leaves it.
TEST_F(Messages, AMovedUploadRemovesOnlyItsOwnSourcesAndOnlyAsTheyWereRead) {
    char folderName[] = "/tmp/kestrow-move-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string dir = folderName;
    const auto entry = [&](const std::string& name) {
        FSSpec spec{kLocalVolumeRefNum, dir, name};
        FSRef ref;
        FSCatalogInfo info;
        EXPECT_EQ(FSPathMakeRef((dir + "/" + name).c_str(), &ref, nullptr), noErr) << name;
        EXPECT_EQ(FSGetCatalogInfo(&ref, &info), noErr) << name;
        return new FileInfoClass(&spec, name.c_str(), info.dataLogicalSize, 0, &info.contentModDate, "", 0);
    };
    for (const char* name : {"a", "b", "victim"})
        testenv::WriteAll(dir + "/" + name, "the only copy");
    CFileInfoList batch;
    batch.Add(
        new FileInfoClass("/up", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    batch.Add(entry("a"));
    batch.Add(entry("b"));
    const CServerInfo server = pooltest::Record(kServerProtocolFtp, "127.0.0.1", "u");
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, &batch, &server, "/up", QString::fromStdString(dir)));
    WaitForStarts();
    CFileInfoList offered;
    offered.Add(entry("a"));
    offered.Add(entry("b"));
    offered.Add(entry("victim"));
    testenv::WriteAll(dir + "/b", "written after the upload read it"); // the old bytes are all the server has

    for (const char* name : {"a", "b"}) {
        Channel channel;
        Ask(name, kFtpRmvFiles, reinterpret_cast<uintptr_t>(&offered), channel);
        EXPECT_EQ(channel.Take(), kAnswerGoOn) << name;
    }
    EXPECT_FALSE(fs::exists(dir + "/a"));
    EXPECT_EQ(testenv::ReadAll(dir + "/b"), "written after the upload read it");
    EXPECT_EQ(testenv::ReadAll(dir + "/victim"), "the only copy");
    fs::remove_all(dir);
}

// A folder of the moved tree swapped for a link while the upload ran: what the link reaches lies outside the
// moved folder and stays, whether the link took the place of the moved folder or of one inside it.
TEST_F(Messages, AMovedFolderIsNeverEmptiedThroughALinkPutInItsPlace) {
    const struct {
        std::string top, swapped, kept;
    } cases[] = {{"A", "A", "/elsewhere/sub/f"}, {"B", "B/sub", "/elsewhere/f"}};
    for (const auto& [top, swapped, kept] : cases) {
        SCOPED_TRACE(swapped);
        char folderName[] = "/tmp/kestrow-move-XXXXXX";
        ASSERT_NE(mkdtemp(folderName), nullptr);
        const std::string dir = folderName;
        fs::create_directories(dir + "/" + top + "/sub");
        testenv::WriteAll(dir + "/" + top + "/sub/f", "sent, then moved away by the user");
        const auto entry = [&](const std::string& path, UInt32 attrib) {
            const fs::path p(dir + "/" + path);
            FSSpec spec{kLocalVolumeRefNum, p.parent_path().string(), p.filename().string()};
            FSRef ref;
            FSCatalogInfo info;
            EXPECT_EQ(FSPathMakeRef(p.c_str(), &ref, nullptr), noErr) << path;
            EXPECT_EQ(FSGetCatalogInfo(&ref, &info), noErr) << path;
            return new FileInfoClass(&spec, p.filename().c_str(), attrib ? 0 : info.dataLogicalSize, attrib,
                                     &info.contentModDate, "", 0);
        };
        CFileInfoList batch;
        batch.Add(
            new FileInfoClass("/up", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        batch.Add(entry(top, kAttribFolder));
        const CServerInfo server = pooltest::Record(kServerProtocolFtp, "127.0.0.1", "u");
        ASSERT_TRUE(mtm->AddTasks(kRowUpload, &batch, &server, "/up", QString::fromStdString(dir)));
        WaitForStarts();
        CFileInfoList offered;
        offered.Add(entry(top, kAttribFolder));
        offered.Add(entry(top + "/sub", kAttribFolder));
        offered.Add(entry(top + "/sub/f", 0));
        fs::rename(dir + "/" + swapped, dir + "/elsewhere");
        fs::create_directory_symlink(dir + "/elsewhere", dir + "/" + swapped);

        Channel channel;
        Ask(top, kFtpRmvFiles, reinterpret_cast<uintptr_t>(&offered), channel);
        EXPECT_EQ(channel.Take(), kAnswerGoOn);
        EXPECT_EQ(testenv::ReadAll(dir + kept), "sent, then moved away by the user");
        EXPECT_TRUE(fs::is_directory(fs::path(dir + kept).parent_path()));
        fs::remove_all(dir);
    }
}

TEST_F(Messages, HostKeysAndCertificatesAreAskedOnTheSheetAndTheAnswerReachesTheWorker) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    const std::string hostKey = "The authenticity of host '127.0.0.1' can't be established.\n"
                                "ED25519 key fingerprint is SHA256:abcdefghijklmnop.";
    const std::string certificate = "The certificate of 127.0.0.1 could not be verified.";
    struct Case {
        int code;
        const std::string& text;
        int press;
    } cases[] = {
        {kFtpSftpIntro, hostKey, kAnswerGoOn},
        {kFtpSftpIntro, hostKey, kAnswerStop},
        {kFtpCertUntrusted, certificate, kAnswerGoOn},
        {kFtpCertUntrusted, certificate, kAnswerStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code * 10 + c.press);
        Channel channel;
        Ask("a", c.code, reinterpret_cast<uintptr_t>(c.text.c_str()), channel, kQuestionButtonsGoOnOrStop);
        ASSERT_NE(Sheet(), nullptr);
        bool shown = false;
        for (QLabel* label : Sheet()->findChildren<QLabel*>())
            shown =
                shown || label->text().contains(QString::fromStdString(c.text.substr(c.text.size() - 20)));
        EXPECT_TRUE(shown);
        EXPECT_EQ(StateOf("a"), kRowAsking);
        EXPECT_EQ(channel.Take(), -1);
        Press(c.press);
        delete Sheet();
        EXPECT_EQ(channel.Take(), c.press);
        Row("a")->SetState(kRowTransferring);
    }
}

TEST_F(Messages, StatusTextsSizesAndUploadListsChangeTheRowOrAnswerWithAReference) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    const QByteArray name = QByteArray("sub/ünïcode.bin") + '\0';
    mtm->FtpTask_WFRMessage(name, Row("a")->Task(), kFtpGetCLT, 0, nullptr);
    EXPECT_EQ(Row("a")->pName, QStringLiteral("sub/ünïcode.bin"));
    EXPECT_EQ(StateOf("a"), kRowTransferring);

    CFileInfoList sized;
    sized.Add(
        new FileInfoClass("/remote", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    sized.Add(new FileInfoClass("a", 123456789, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    Channel channel;
    Ask("a", kFtpSetSize, reinterpret_cast<uintptr_t>(&sized), channel);
    EXPECT_EQ(channel.Take(), kAnswerGoOn);
    EXPECT_EQ(Row("a")->iSizeVal, 123456789u);

    // A queued video upload shows the details sheet; its upload button answers with the records.
    const QStringList videos{"/home/u/one.mp4", "/home/u/two.mp4"};
    Ask("a", kFtpAborArr, reinterpret_cast<uintptr_t>(&videos), channel);
    EXPECT_EQ(channel.Take(), -1);
    // The answer goes only to a worker still waiting for it, as the asking client is.
    int code = -1;
    QByteArray payload;
    std::thread worker([&] {
        uint32_t length = 0;
        char* bytes = nullptr;
        code = channel.WaitAnswer(&length, &bytes);
        payload = QByteArray(bytes, static_cast<qsizetype>(bytes != nullptr ? length : 0));
        delete[] bytes;
    });
    ASSERT_TRUE(testenv::WaitUntil([&] { return channel.IsWaitingForAnswer(); }, 5s));
    Press(kAnswerGoOn);
    worker.join();
    EXPECT_EQ(code, kAnswerGoOn);
    const std::unique_ptr<QList<YouTubeUploadRecord>> taken(
        youtube::TakeUploadAnswer(payload.constData(), static_cast<unsigned>(payload.size())));
    ASSERT_NE(taken, nullptr);
    ASSERT_EQ(taken->size(), 2);
    EXPECT_EQ(taken->at(0).path, videos[0]);
    EXPECT_EQ(taken->at(1).title, QStringLiteral("two"));
    // The row's question is over: its controls answer nothing more, and its upload goes on.
    EXPECT_EQ(Row("a")->PortComm(), nullptr);
    EXPECT_EQ(StateOf("a"), kRowTransferring);
}

// The video details sheet of a queued upload ends as every question sheet does: a row stopped while it is up
// takes it away without a second answer, and once answered the row is no longer one a cancel of all waiting
// rows reaches.
TEST_F(Messages, TheVideoDetailsSheetEndsAsTheQueuesOtherQuestionSheetsDo) {
    SetLimitNow(3);
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b", "c"}));
    for (const char* name : {"a", "b", "c"})
        Row(name)->SetState(kRowTransferring);
    const QStringList videos{"/home/u/one.mp4"};
    const auto datum = reinterpret_cast<uintptr_t>(&videos);

    Channel stopped;
    Ask("a", kFtpAborArr, datum, stopped);
    ASSERT_NE(Sheet(), nullptr);
    EXPECT_EQ(StateOf("a"), kRowAsking);
    Row("a")->MTMRowStop();
    EXPECT_EQ(stopped.Take(), kAnswerStop);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() == nullptr; }, 5s));
    EXPECT_EQ(stopped.Take(), -1);

    Channel uploading, asking;
    Ask("b", kFtpAborArr, datum, uploading);
    ASSERT_NE(Sheet(), nullptr);
    Press(kAnswerGoOn);
    QByteArray payload;
    EXPECT_EQ(uploading.Take(&payload), kAnswerGoOn);
    const std::unique_ptr<QList<YouTubeUploadRecord>> taken(
        youtube::TakeUploadAnswer(payload.constData(), static_cast<unsigned>(payload.size())));
    EXPECT_NE(taken, nullptr);
    Ask("c", kFtpFileExistErr, reinterpret_cast<uintptr_t>(&conflict), asking, 0xFF);
    ASSERT_NE(Sheet(), nullptr);
    Press(NQuestionOW::kStop, true);
    EXPECT_EQ(asking.Take(), kAnswerStop);
    EXPECT_EQ(uploading.Take(), -1);
    EXPECT_EQ(StateOf("b"), kRowTransferring);
}

TEST_F(Messages, ProgressRecordsSetTheRowsPercentTimeAndRate) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    struct Case {
        const char* what;
        long id;
        uint32_t word, rate;
        int percent, time, rateSeen;
    } cases[] = {
        {"file percent and time", kMsgFileProgress, (30u << 16) | 40, 0, 40, 30, -1},
        {"job percent, time and rate", kMsgJobProgressSpeed, (20u << 16) | (55 << 8) | 90, 5000, 55, 20,
         5000},
        {"no job percent, time only", kMsgJobProgress, (10u << 16) | (0xFF << 8) | 90, 0, 55, 10, 5000},
        {"rate without time", kMsgFileProgressSpeed, (0xFFFFu << 16) | 60, 7000, 60, 65535, 7000},
        {"job rate without time keeps neither", kMsgJobProgressSpeed, (0xFFFFu << 16) | (70 << 8) | 1, 9000,
         70, 65535, 7000},
    };
    for (const Case& c : cases) {
        Progress("a", c.id, c.word, c.rate);
        EXPECT_EQ(Row("a")->ProgressValue(), c.percent) << c.what;
        EXPECT_EQ(Row("a")->iTime, c.time) << c.what;
        EXPECT_EQ(Row("a")->iRate, c.rateSeen) << c.what;
    }
    // Nothing at all on message 5: the row keeps what it shows.
    const QString shown = Row("a")->pSize;
    Progress("a", kMsgFileProgress, 0xFFFFFFFFu);
    EXPECT_EQ(Row("a")->ProgressValue(), 70);
    EXPECT_EQ(Row("a")->iTime, 65535);
    EXPECT_EQ(Row("a")->pSize, shown);
}

// A transfer that reports only its rate (the client says so whenever the data stalls, as on a throttled
// server) still runs: the next waiting row does not start beside it past the limit.
TEST_F(Messages, ARateOnlyRowKeepsItsSlot) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"a", "b"}));
    EXPECT_EQ(begun, (std::vector<std::string>{"a"}));
    mtm->FtpTask_ProgressTO(Row("a")->Task());
    EXPECT_EQ(StateOf("a"), kRowCounting);
    EXPECT_EQ(StateOf("b"), kRowWaiting);
    EXPECT_EQ(begun, (std::vector<std::string>{"a"}));
}

TEST_F(Messages, ACommandsResultBecomesAResponseLine) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    mtm->FtpTask_TraceResult(kFtpClosedErr, Row("a")->Task());
    const QString all = Row("a")->Trace()->Lines().join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("Response: 14"))) << all.toStdString();
}

// A segmented download of a queued row, its messages as the task hands them over: 15 draws a bar per segment
// over the row's indicator, 13 makes them all indeterminate, 16 moves them and the row (at most every 0.5 s,
// a finished segment at once, the rate every 4 s), 14 takes them away and puts the indicator back.
TEST_F(Messages, SegmentBarsAreDrawnMovedAndRemovedAndTheirStepsReachTheRow) {
    ASSERT_TRUE(Queue(kRowDownload, {"a"}));
    NFtpTask* task = Row("a")->Task();
    ASSERT_TRUE(task->CreateClient());
    NFTPProgressbarManager* bars = task->iClient()->iPM.get();
    CFtpClient* main = task->iClient()->iFtp();
    QWidget view;
    auto* indicator = new QProgressBar(&view);
    indicator->setGeometry(10, 5, 200, 12);
    bars->SetupProgressbarManagerForMTM(main, indicator);
    double now = 100;
    mtm->iClock = [&] { return now; };
    bars->segments.clock = [&] { return now; };
    bars->segments.fileSize = 1000;
    main->startTime = 90;
    for (int i = 0; i < 2; ++i) {
        auto* segment = new CFtpSegmentClient(nullptr, 500u * static_cast<unsigned>(i), 500);
        segment->barStart = 10 + 100.0f * static_cast<float>(i);
        segment->barWidth = 100;
        segment->barMarker = 1;
        bars->segments.clients[i] = segment;
    }
    const auto send = [&](long id, int n = 0, double v = 0) {
        QByteArray data(12, '\0');
        const uint32_t number = static_cast<uint32_t>(n);
        std::memcpy(data.data(), &number, 4);
        std::memcpy(data.data() + 4, &v, 8);
        mtm->FtpTask_SegmentHandler(id, task, data);
    };

    send(kMsgSegment15);
    ASSERT_EQ(bars->SegmentBarCount(), 2);
    QList<QProgressBar*> drawn = view.findChildren<QProgressBar*>();
    drawn.removeOne(indicator);
    ASSERT_EQ(drawn.size(), 2);
    std::sort(drawn.begin(), drawn.end(), [](QProgressBar* a, QProgressBar* b) { return a->x() < b->x(); });
    EXPECT_EQ(drawn[1]->geometry(), QRect(110, 5, 99, 12));
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_EQ(bars->segments.clients[0]->barMarker, 0);
    bars->segments.clients[1]->barStart = 150; // the second segment moved
    bars->segments.clients[1]->barMarker = 2;
    send(kMsgSegment15);
    EXPECT_EQ(drawn[1]->x(), 150);
    EXPECT_EQ(bars->SegmentBarCount(), 2);
    // The pane folds away while the segments run, and comes back with the bars laid out edge to edge.
    bars->segments.activeShared.Write(2);
    ASSERT_TRUE(bars->BrowserHasCollapsed());
    EXPECT_TRUE(drawn[0]->isHidden() && drawn[1]->isHidden());
    indicator->move(20, 7);
    ASSERT_TRUE(bars->BrowserHasUncollapsed());
    EXPECT_FALSE(drawn[0]->isHidden() || drawn[1]->isHidden());
    EXPECT_EQ(drawn[0]->pos(), QPoint(19, 7));
    EXPECT_EQ(drawn[1]->pos(), QPoint(19 + 99 - 2, 7));
    bars->segments.activeShared.Write(0);
    EXPECT_FALSE(bars->BrowserHasCollapsed()); // no segments running: nothing to fold
    EXPECT_FALSE(drawn[0]->isHidden());
    indicator->move(10, 5);
    bars->recalcProgressBars();
    EXPECT_EQ(drawn[1]->pos(), QPoint(9 + 99 - 2, 5));

    send(kMsgSegment13);
    EXPECT_TRUE(dynamic_cast<LBProgressBar&>(*drawn[0]).isIndeterminate());
    EXPECT_EQ(indicator->maximum(), 0);
    bars->SetAllProgressIndicatorState(false);

    struct Step {
        double at;
        int n;
        double bytes;
        int percent; // the row's, after the step
        int rate;
        int bar1, bar2;
    } steps[] = {
        {100.0, 1, 100, 10, 10, 20, 0},   // the first report carries the rate
        {100.2, 2, 100, 10, 10, 20, 20},  // too soon: the bar moves, the row does not
        {100.3, 1, 400, 60, 58, 100, 20}, // segment 1 complete: reported at once, with its rate
        {100.9, 2, 100, 70, 58, 100, 40}, // 0.6 s on: reported, the rate kept
        {105.0, 2, 100, 80, 53, 100, 60}, // 4 s on: a new rate
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at);
        now = st.at;
        send(kMsgStepProgress, st.n, st.bytes);
        EXPECT_EQ(Row("a")->ProgressValue(), st.percent);
        EXPECT_EQ(Row("a")->iRate, st.rate);
        EXPECT_EQ(drawn[0]->value(), st.bar1);
        EXPECT_EQ(drawn[1]->value(), st.bar2);
    }

    send(kMsgSegment14);
    EXPECT_EQ(bars->SegmentBarCount(), 0);
    EXPECT_EQ(view.findChildren<QProgressBar*>(), QList<QProgressBar*>{indicator});
    EXPECT_EQ(indicator->geometry(), QRect(10, 5, 200, 12));
    EXPECT_FALSE(indicator->isHidden());
    bars->SetupProgressbarManagerForMTM(main, nullptr); // the view goes before the row
}

TEST(SegmentSteps, TheOverallPercentRatesAndTimesFollowTheSegments) {
    using In = NMTM::SegmentInput;
    using Stats = NMTM::SegmentStats;
    struct Case {
        const char* what;
        In in;
        Stats before;
        double now;
        long id;
        unsigned file, overall, seconds;
        uint32_t rate;
    } cases[] = {
        // The main connection's percentage: F clear, the job is this file.
        {"main step, whole job",
         {1000, 0, 100, false, 0, 42, false, true},
         {},
         10,
         kMsgJobProgress,
         42,
         42,
         0xFFFF,
         0},
        {"main step, half the job",
         {1000, 0, 50, false, 0, 40, false, false},
         {},
         10,
         kMsgFileProgress,
         40,
         70,
         0xFFFF,
         0},
        {"main step, no share",
         {1000, 0, 0, false, 0, 40, false, true},
         {},
         10,
         kMsgJobProgress,
         40,
         0xFF,
         0xFFFF,
         0},
        {"main step, share above 100",
         {1000, 0, 250, false, 0, 40, false, true},
         {},
         10,
         kMsgJobProgress,
         40,
         0xFF,
         0xFFFF,
         0},
        {"main step, F set, no job size",
         {1000, 0, 50, true, 0, 40, false, true},
         {},
         10,
         kMsgJobProgress,
         40,
         0xFF,
         0xFFFF,
         0},
        {"main step, F set, nothing done",
         {1000, 0, 50, true, 0, 40, false, true},
         {0, 0, 0, 2000},
         10,
         kMsgJobProgress,
         40,
         0xFF,
         0xFFFF,
         0},
        // Segment bytes, F clear: within 0.5 s nothing, unless the segment completed.
        {"too soon", {1000, 0, 100, false, 2, 100, false, true}, {0, 0, 0, 1000, 9.8, 9}, 10, 0, 0, 0, 0, 0},
        {"completed",
         {1000, 0, 100, false, 2, 100, true, true},
         {400, 400, 0, 1000, 9.8, 9},
         10,
         kMsgFileProgressSpeed,
         50,
         0,
         10,
         50},
        {"report, no rate yet",
         {1000, 0, 100, false, 1, 100, false, true},
         {400, 400, 0, 1000, 9, 9},
         10,
         kMsgFileProgress,
         50,
         0,
         10,
         0},
        {"report with rate",
         {1000, 0, 100, false, 1, 100, false, true},
         {400, 400, 0, 1000, 9, 5},
         10,
         kMsgFileProgressSpeed,
         50,
         0,
         10,
         50},
        // F set: the job's share of this file; rates over this run and the whole job.
        {"F set, rate",
         {1000, 0, 50, true, 1, 100, false, true},
         {900, 900, 0, 2000, 9, 5, 0},
         10,
         kMsgJobProgressSpeed,
         100,
         37,
         10,
         100},
        {"F set, no job size",
         {1000, 0, 50, true, 1, 100, false, true},
         {0, 0, 0, 0, 9, 9, 0},
         10,
         kMsgJobProgress,
         10,
         0xFF,
         0xFFFF,
         0},
    };
    for (const Case& c : cases) {
        Stats s = c.before;
        const NMTM::SegmentReport r = NMTM::SegmentStep(c.in, s, c.now);
        EXPECT_EQ(r.msgId, c.id) << c.what;
        if (r.msgId == 0) {
            EXPECT_EQ(s.s5, c.before.s5) << c.what;
            continue;
        }
        EXPECT_EQ(r.word & 0xFF, c.file) << c.what;
        EXPECT_EQ((r.word >> 8) & 0xFF, c.overall) << c.what;
        EXPECT_EQ(r.word >> 16, c.seconds) << c.what;
        EXPECT_EQ(r.rate, c.rate) << c.what;
        if (c.in.n > 0)
            EXPECT_EQ(s.s5, c.now) << c.what;
    }
}

} // namespace
