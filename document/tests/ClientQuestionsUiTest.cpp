// A pane's protocol client asks its questions from a thread of its own through the pane's real port; what
// the window shows for each, and the answer the client reads back.
#include "document/tests/DocumentTestPane.h"
#include "document/tests/LoginKeepingBook.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "protocols/youtube/YouTubeUpload.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVariantList>

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Asked {
    int code = 0;
    std::string payload;
};

// The client asks on a thread of its own, as a running command does.
std::future<Asked> Ask(CFtpClient& client, int code, unsigned buttons, uintptr_t datum) {
    client.state = code;
    client.questionButtons = buttons;
    return std::async(std::launch::async, [&client, datum] {
        uint32_t length = 0;
        char* answer = nullptr;
        Asked asked;
        asked.code = client.AskQuestion(datum, &length, &answer);
        if (answer)
            asked.payload.assign(answer, length);
        delete[] answer;
        return asked;
    });
}

// A failed wait must not leave a thread asking for ever: leaving the test stops the asking clients, whose
// questions then end with stop.
struct StopAskingOnExit {
    std::vector<CFtpClient*> clients;
    ~StopAskingOnExit() {
        for (CFtpClient* client : clients)
            client->RequestStop();
    }
};

bool Ready(std::future<Asked>& asked) {
    return asked.wait_for(0ms) == std::future_status::ready;
}

// The key's text up to its first place holder: what every message made of it starts with.
QString Lead(const char* key) {
    const QString text = LoadLocalized(QString::fromLatin1(key));
    const qsizetype at = text.indexOf(QLatin1Char('%'));
    return at < 0 ? text : text.left(at);
}

bool SameIcon(QDialog* sheet, int icon) {
    auto* label = sheet->findChild<QLabel*>(QStringLiteral("iIcon"));
    return label && label->pixmap().toImage() == NQuestion::ImageIcon(icon).pixmap(64, 64).toImage();
}

class ClientQuestions : public ::testing::Test {
protected:
    void SetUp() override {
        pane.SetType(kPaneLocal);
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
        client().CreatePipe();
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
        NAddrBookLink::SetShared(&book);
    }
    void TearDown() override {
        CloseSheets(Window(), kSheetNo);
        NAddrBookLink::SetShared(nullptr);
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), false);
    }
    CFtpClient& client() { return *pane.iFtp; }
    QWidget* Window() { return t.controller->Window(); }
    // Runs the window until the question is answered or a sheet shows; the sheet or nullptr.
    QDialog* Serve(std::future<Asked>& asked) {
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return Ready(asked) || NSApplication::attachedSheet(Window()) != nullptr; }, 5s));
        return NSApplication::attachedSheet(Window());
    }
    Asked Result(std::future<Asked>& asked) {
        EXPECT_TRUE(testenv::WaitUntil([&] { return Ready(asked); }, 5s));
        if (!Ready(asked)) {
            // Never answered: the asking thread is let go, so the test fails instead of hanging.
            client().RequestStop();
            asked.wait_for(5s);
            return Asked{-1, {}};
        }
        return asked.get();
    }

    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    LoginKeepingBook book;
};

TEST_F(ClientQuestions, EachCodeShowsItsSheetOrIsAnsweredAtOnce) {
    CFStringRef name = CFStringCreateWithCString(nullptr, "report.pdf", kCFStringEncodingUTF8);
    CFStringRef format = CFStringCreateWithCString(nullptr, "Folder not made. %@", kCFStringEncodingUTF8);
    const char* reply = "550 Permission denied.";
    const char* hostKey = "The host key of example.org is new.";
    const QVariantList description{"report.pdf", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "U"};
    const QVariantList nameOnly{"report.pdf"};
    const QVariantList five = description.mid(0, 5);
    const QStringList videos{"/tmp/clip.mp4"};
    CFileInfoList nothingCounted;
    const auto D = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t text = D(name);

    struct Case {
        int code;
        unsigned buttons;
        uintptr_t datum;
        const char* dialog;  // object name of the sheet; nullptr: answered at once
        const char* key;     // the message key whose text the sheet shows (or the carried text itself)
        const char* carried; // a text the sheet shows too
        int icon;            // -2: not checked
        int answer;          // at once, or after the sheet ended with 1
    };
    const Case cases[] = {
        {0, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerGoOn},
        {kFtpConnErr, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpTimeoutErr, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpCmdTooLong, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpAbortErr54, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpCertUntrusted, 3, D("The certificate of example.org is not trusted."), "Question", nullptr,
         "The certificate of example.org is not trusted.", kIconCaution, 1},
        {99, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpReplyErr, 7, D(reply), "Question", "MsgReplyErr", "550 Permission denied.", kIconCaution, 1},
        {kFtpReplyErr, 7, 0, "Question", "MsgReplyErr", "Transfer error.", kIconCaution, 1},
        {kFtpHostNameErr, 3, D(""), "NewEntry", "MsgHost", nullptr, -2, 1},
        {kFtpUserNameErr, 3, D(""), "LoginFailed", nullptr, nullptr, -2, 1},
        {kFtpUserPassErr, 3, D(""), "NewEntry", "MsgPass", nullptr, -2, 1},
        {kFtpUserAcctErr, 3, D(""), "NewEntry", "MsgAcct", nullptr, -2, 1},
        {kFtpUserPassSshErr, 3, D("Passphrase for key:"), "NewEntry", nullptr, "Passphrase for key:", -2, 1},
        {kFtpFileCreateErr, 3, text, "Question", "MsgCrErr", "report.pdf", kIconCaution, 1},
        {kFtpFileWriteErr, 3, text, "Question", "MsgWrErr", "report.pdf", kIconCaution, 1},
        {kFtpDiskFullErr, 11, text, "Question", "MsgDiskFull", "report.pdf", kIconCaution, 1},
        {kFtpDiskFullErr, 1, text, "Question", "MsgDiskFull", "report.pdf", kIconStop, 1},
        {kFtpResumeDiffErr, 3, 0, "Question", "MsgResDiff", nullptr, kIconCaution, 1},
        {kFtpFileReadErr, 3, text, "Question", "MsgRdErr", "report.pdf", kIconCaution, 1},
        {kFtpDirCreateErr, 3, text, "Question", "MsgLDCrErr", "report.pdf", kIconCaution, 1},
        {kFtpCdListErr, 3, text, "Question", "MsgListErr", "report.pdf", kIconCaution, 1},
        {kFtpCdMakeErr, 3, D(format), "Question", nullptr, "Folder not made.", kIconCaution, 1},
        {kFtpFileExistErr, 75, D(&description), "QuestionOW", "MsgFExistErr", "report.pdf", -2, 1},
        {kFtpDirExistErr, 3, D(&description), "QuestionOW", "MsgDExistErr", "report.pdf", -2, 1},
        {kFtpFileExistErr, 31, D(&nameOnly), "Question", "MsgFExistErr", "report.pdf", kIconCaution, 1},
        {kFtpFileExistErr, 31, D(&five), nullptr, nullptr, nullptr, -2, kAnswerForAll},
        {kFtpFileExistErr, 31, 0, nullptr, nullptr, nullptr, -2, kAnswerForAll},
        {kFtpDirOverErr, 3, text, "Question", "MsgDOverErr", "report.pdf", kIconCaution, 1},
        {kFtpDirOpenErr, 3, text, "Question", "MsgDOpenErr", "report.pdf", kIconCaution, 1},
        {kFtpFileFound, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpSetSize, 3, D(&nothingCounted), nullptr, nullptr, nullptr, -2, kAnswerGoOn},
        {kFtpSetSize42, 3, D(&nothingCounted), nullptr, nullptr, nullptr, -2, kAnswerGoOn},
        {kFtpBBEReady, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerGoOn},
        {kMsgFileOverDir, 3, text, "Question", "MsgFileOverDir", nullptr, kIconCaution, 1},
        {kMsgDirOverFile, 3, text, "Question", "MsgDirOverFile", nullptr, kIconCaution, 1},
        {kMsgDirSubDir, 3, text, "Question", "MsgDirSubDir", nullptr, kIconCaution, 1},
        {kFtpSetInfo, 3, text, "Question", "MsgSetInfo", "report.pdf", kIconCaution, 1},
        {kFtpDelErr, 3, text, "Question", "MsgDelErr", "report.pdf", kIconCaution, 1},
        {kFtpFileIncompl, 3, text, "Question", "FtpFileIncompl", nullptr, kIconCaution, 1},
        {kFtpFileIncompl, 0x23, text, "Question", "FtpDiscFileIncompl", "report.pdf", kIconCaution, 1},
        {kFtpGetCLT, 3, 0, nullptr, nullptr, nullptr, -2, kAnswerStop}, // no pane promised anything
        {kFtpSftpIntro, 3, D(hostKey), "Question", "MsgHostKeyAsk", hostKey, kIconNote, 1},
        {kFtpRmvFiles, 3, D(&nothingCounted), nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpZipPass, 3, D("Archive password:"), "NewEntry", nullptr, "Archive password:", -2, 1},
        {kFtpAborArr, 3, D(&videos), "UploadFiles", nullptr, nullptr, -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " buttons " << c.buttons);
        auto asked = Ask(client(), c.code, c.buttons, c.datum);
        QDialog* sheet = Serve(asked);
        if (c.dialog == nullptr) {
            EXPECT_EQ(sheet, nullptr);
            EXPECT_EQ(Result(asked).code, c.answer);
            continue;
        }
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(Ready(asked));
        EXPECT_EQ(sheet->objectName(), c.dialog);
        const QString shown = SheetText(Window());
        if (c.key)
            EXPECT_TRUE(shown.contains(Lead(c.key))) << shown.toStdString();
        if (c.carried)
            EXPECT_TRUE(shown.contains(QString::fromUtf8(c.carried))) << shown.toStdString();
        if (c.icon != -2)
            EXPECT_TRUE(SameIcon(sheet, c.icon));
        NSApplication::endSheet(sheet, kSheetYes);
        const Asked result = Result(asked);
        EXPECT_EQ(result.code, c.answer);
        // The video records the details sheet answers with are the asker's to free.
        if (c.code == kFtpAborArr) {
            std::unique_ptr<QList<YouTubeUploadRecord>> records(youtube::TakeUploadAnswer(
                result.payload.data(), static_cast<unsigned>(result.payload.size())));
            ASSERT_NE(records, nullptr);
            EXPECT_EQ(records->size(), 1);
        }
    }
    CFRelease(name);
    CFRelease(format);
}

TEST_F(ClientQuestions, NamesRepliesAndPromptsFromTheServerShowAsTheyAreWritten) {
    // An image tag loads the file it names on the window's thread: /dev/zero never ends.
    const char* image = "<img src=\"file:&#47;&#47;&#47;dev&#47;zero\">boom.txt";
    const char* span = "a.txt<span style=\"font-size:1px\">.exe</span>";
    const QVariantList description{QString::fromUtf8(image), "1 kB",         "2 kB",
                                   "1/2/26 10:00",           "1/2/26 11:00", "D"};
    const QVariantList nameOnly{"<b>bold.txt"};
    std::vector<CFStringRef> names;
    const auto Name = [&names](const char* utf8) {
        names.push_back(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
        return reinterpret_cast<uintptr_t>(names.back());
    };
    const auto D = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    struct Case {
        int code;
        uintptr_t datum;
        const char* shown; // as the sheet must show it
    };
    const Case cases[] = {
        {kFtpReplyErr, D("550 <h1 style=\"color:red\">Overwrite everything?</h1>"),
         "550 <h1 style=\"color:red\">Overwrite everything?</h1>"},
        // Place holders in a reply are the server's words, not the message's.
        {kFtpReplyErr, D("550 No such file %3 here %@ %@"),
         "The server answered: 550 No such file %3 here %@ %@"},
        // The client fills in the folder's message itself: the window shows it as it came.
        {kFtpCdMakeErr, Name("The folder “a %@ here” could not be made. 550 %@"),
         "The folder “a %@ here” could not be made. 550 %@"},
        {kFtpFileCreateErr, Name(span), span},
        {kFtpDelErr, Name(image), image},
        {kFtpFileExistErr, D(&description), image},
        {kFtpFileExistErr, D(&nameOnly), "<b>bold.txt"},
        {kFtpUserPassSshErr, D("<font color=red size=7>Enter your card number:</font>"),
         "<font color=red size=7>Enter your card number:</font>"},
        // A line feed cannot start a question of its own, nor an override turn the name round.
        {kFtpDelErr, Name("a.txt\"? This cannot be undone.\n\nDelete \"junk.tmp"),
         "\u2068a.txt\"? This cannot be undone.\u240A\u240ADelete \"junk.tmp\u2069"},
        {kFtpDelErr, Name("photo\u202Egpj.exe"), "\u2068photo<U+202E>gpj.exe\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        auto asked = Ask(client(), c.code, c.code == kFtpFileExistErr ? 31 : 7, c.datum);
        QDialog* sheet = Serve(asked);
        ASSERT_NE(sheet, nullptr);
        const QString shown = SheetText(Window());
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.shown))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(LoadLocalized(QStringLiteral("ContOther")) + " here"))
            << shown.toStdString();
        const QLabel* markup = LabelShowingMarkup(sheet);
        EXPECT_EQ(markup, nullptr) << (markup ? markup->text().toStdString() : "");
        NSApplication::endSheet(sheet, kSheetNo);
        Result(asked);
    }
    for (CFStringRef name : names)
        CFRelease(name);
}

TEST_F(ClientQuestions, AQuestionBehindAnOpenSheetComesBackAndIsShownAfterIt) {
    NQuestion::ShowSheet(QStringLiteral("First"), kQuestionOK, kIconNote, Window());
    QDialog* first = NSApplication::attachedSheet(Window());
    ASSERT_NE(first, nullptr);
    CFStringRef name = CFStringCreateWithCString(nullptr, "second.txt", kCFStringEncodingUTF8);
    auto asked = Ask(client(), kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(name));
    // Asked again and again meanwhile, answered "not now" each time.
    testenv::WaitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(Ready(asked));
    EXPECT_EQ(NSApplication::attachedSheet(Window()), first);
    NSApplication::endSheet(first, kSheetYes);
    QDialog* second = Serve(asked);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(SheetText(Window()).contains("second.txt"));
    NSApplication::endSheet(second, kSheetNo);
    EXPECT_EQ(Result(asked).code, kAnswerStop);
    CFRelease(name);
}

TEST_F(ClientQuestions, TwoPanesAskingAtOnceEachGetTheirOwnAnswer) {
    // The second pane belongs to the document as the window's panes do: its messages reach the window.
    NFileBrowser other;
    t.document.AddBrowser(&other);
    other.SetType(kPaneLocal);
    t.document.InitFtp(&other);
    other.SetType(kPaneRemote);
    other.iFtp->CreatePipe();
    CFStringRef first = CFStringCreateWithCString(nullptr, "first.txt", kCFStringEncodingUTF8);
    CFStringRef second = CFStringCreateWithCString(nullptr, "second.txt", kCFStringEncodingUTF8);
    auto askedHere = Ask(client(), kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(first));
    auto askedThere = Ask(*other.iFtp, kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(second));
    const StopAskingOnExit stop{{&client(), other.iFtp.get()}};
    // Whichever comes first is shown; the other waits behind it and is shown when it ends. The first sheet
    // is answered Stop, the second Go on: each worker reads the answer of its own sheet.
    std::map<std::string, int> answered;
    for (const int answer : {kSheetNo, kSheetYes}) {
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 5s));
        const QString shown = SheetText(Window());
        const std::string name = shown.contains("first.txt") ? "first.txt" : "second.txt";
        EXPECT_TRUE(shown.contains(QString::fromStdString(name))) << shown.toStdString();
        EXPECT_EQ(answered.count(name), 0u) << name << " asked twice";
        answered[name] = answer;
        NSApplication::endSheet(NSApplication::attachedSheet(Window()), answer);
    }
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(Result(askedHere).code, answered["first.txt"]);
    EXPECT_EQ(Result(askedThere).code, answered["second.txt"]);
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    t.document.RemoveBrowser(&other);
    CFRelease(first);
    CFRelease(second);
}

TEST_F(ClientQuestions, AQuestionGivenUpBeforeTheWindowSawItIsNeitherShownNorAnswered) {
    CFStringRef gone = CFStringCreateWithCString(nullptr, "gone.txt", kCFStringEncodingUTF8);
    CFStringRef asked = CFStringCreateWithCString(nullptr, "asked.txt", kCFStringEncodingUTF8);
    client().state = kFtpFileWriteErr;
    client().questionButtons = 3;
    const uint64_t before = client().QuestionSerial();
    // The worker gives its first question up (a stop request ends the wait) and asks the next one, both
    // before the window reads its messages.
    client().RequestStop();
    auto both = std::async(std::launch::async, [&] {
        const int first = client().AskQuestion(reinterpret_cast<uintptr_t>(gone));
        client().ClearStop();
        const int second = client().AskQuestion(reinterpret_cast<uintptr_t>(asked));
        return std::make_pair(first, second);
    });
    const StopAskingOnExit stop{{&client()}};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(client().QuestionSerial() == before + 1 && client().IsWaitingForAnswer()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(client().QuestionSerial(), before + 1);
    // Only the question still asked is shown, and the answer reaches it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 5s));
    const QString shown = SheetText(Window());
    EXPECT_TRUE(shown.contains("asked.txt")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("gone.txt")) << shown.toStdString();
    NSApplication::endSheet(NSApplication::attachedSheet(Window()), kSheetYes);
    ASSERT_TRUE(testenv::WaitUntil([&] { return both.wait_for(0ms) == std::future_status::ready; }, 5s));
    EXPECT_EQ(both.get(), std::make_pair(static_cast<int>(kAnswerStop), static_cast<int>(kAnswerGoOn)));
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    CFRelease(gone);
    CFRelease(asked);
}

TEST_F(ClientQuestions, ASheetAnsweredAfterItsWorkerStoppedAskingAnswersNoLaterQuestion) {
    CFStringRef stopped = CFStringCreateWithCString(nullptr, "stopped.txt", kCFStringEncodingUTF8);
    CFStringRef later = CFStringCreateWithCString(nullptr, "later.txt", kCFStringEncodingUTF8);
    const StopAskingOnExit stop{{&client()}};
    auto first = Ask(client(), kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(stopped));
    QDialog* stale = Serve(first);
    ASSERT_NE(stale, nullptr);
    // The user stops the command while its question is up: the worker gives the question up.
    client().RequestStop();
    EXPECT_EQ(Result(first).code, kAnswerStop);
    client().ClearStop();
    auto next = Ask(client(), kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(later));
    testenv::WaitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(Ready(next));
    // Yes on the old sheet belongs to the question given up; the next question is shown and answered
    // on its own.
    NSApplication::endSheet(stale, kSheetYes);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Ready(next) || (NSApplication::attachedSheet(Window()) != nullptr &&
                                   NSApplication::attachedSheet(Window()) != stale);
        },
        5s));
    EXPECT_FALSE(Ready(next));
    EXPECT_TRUE(SheetText(Window()).contains("later.txt")) << SheetText(Window()).toStdString();
    if (QDialog* sheet = NSApplication::attachedSheet(Window()))
        NSApplication::endSheet(sheet, kSheetNo);
    EXPECT_EQ(Result(next).code, kAnswerStop);
    CFRelease(stopped);
    CFRelease(later);
}

// The worker frees what its question carries as soon as it gives the question up. A stop that comes while
// the window is busy with the question (here: opening the fetched file) must not leave the window reading
// the freed datum afterwards.
TEST_F(ClientQuestions, AQuestionGivenUpWhileTheWindowHandlesItIsNotReadAfterwards) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FSSpec spec{};
    ASSERT_EQ(FSMakeFSSpec(folder.path().toUtf8().constData(), "fetched.txt", &spec), noErr);
    auto* entry = new FileInfoClass();
    entry->Set(&spec, "fetched.txt", 3, 0, nullptr, nullptr, nullptr, nullptr);
    client().state = kFtpBBEReady;
    client().questionButtons = 3;
    t.pane->iActionAfterBBE = kAfterFetchOpen;
    auto asked = std::async(std::launch::async, [this, entry] {
        const int answer = client().AskQuestion(reinterpret_cast<uintptr_t>(entry));
        delete entry;
        return answer;
    });
    const StopAskingOnExit stop{{&client()}};
    QString opened;
    t.document.iOpenLocalFile = [&](const QUrl& url) {
        opened = url.toLocalFile();
        client().RequestStop();
        asked.wait_for(5s);
        return true;
    };
    ASSERT_TRUE(testenv::WaitUntil([&] { return asked.wait_for(0ms) == std::future_status::ready; }, 10s));
    EXPECT_EQ(asked.get(), kAnswerStop);
    EXPECT_TRUE(opened.endsWith(QStringLiteral("/fetched.txt"))) << opened.toStdString();
    t.document.iOpenLocalFile = nullptr;
}

// The video details end as every question sheet does: one answer, the records only with the upload button,
// and nothing for a worker that no longer asks.
TEST_F(ClientQuestions, TheVideoDetailsAnswerTheirAskerOnceAndOnlyWhileItAsks) {
    const QStringList videos{"/tmp/a.mp4", "/tmp/b.mp4"};
    const auto D = reinterpret_cast<uintptr_t>(&videos);
    const auto Records = [](const Asked& asked) {
        return std::unique_ptr<QList<YouTubeUploadRecord>>(
            youtube::TakeUploadAnswer(asked.payload.data(), static_cast<unsigned>(asked.payload.size())));
    };
    struct Case {
        int ended; // the sheet's return code
        int answer;
    } const cases[] = {{kAnswerGoOn, kAnswerGoOn}, {kAnswerStop, kAnswerStop}, {0, kAnswerStop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ended);
        auto asked = Ask(client(), kFtpAborArr, 3, D);
        QDialog* sheet = Serve(asked);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->objectName(), "UploadFiles");
        NSApplication::endSheet(sheet, c.ended);
        const Asked result = Result(asked);
        EXPECT_EQ(result.code, c.answer);
        const auto records = Records(result);
        ASSERT_EQ(records != nullptr, c.answer == kAnswerGoOn);
        if (records) {
            ASSERT_EQ(records->size(), 2);
            EXPECT_EQ(records->at(0).path, videos[0]);
            EXPECT_EQ(records->at(1).path, videos[1]);
        }
    }

    // Ended after its worker gave the question up: the records are not left for its next question.
    {
        auto given = Ask(client(), kFtpAborArr, 3, D);
        QDialog* stale = Serve(given);
        ASSERT_NE(stale, nullptr);
        client().RequestStop();
        EXPECT_EQ(Result(given).code, kAnswerStop);
        client().ClearStop();
        auto next = Ask(client(), kFtpAborArr, 3, D);
        NSApplication::endSheet(stale, kAnswerGoOn);
        QDialog* sheet = nullptr;
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                sheet = NSApplication::attachedSheet(Window());
                return Ready(next) || (sheet != nullptr && sheet != stale);
            },
            5s));
        ASSERT_FALSE(Ready(next));
        NSApplication::endSheet(sheet, kAnswerStop);
        const Asked result = Result(next);
        EXPECT_EQ(result.code, kAnswerStop);
        EXPECT_EQ(Records(result), nullptr);
    }

    // The pane's client replaced while the sheet is up: the old one is not answered, whatever is pressed.
    std::unique_ptr<CFtpClient> old;
    const StopAskingOnExit stop{{&client()}};
    auto asked = Ask(client(), kFtpAborArr, 3, D);
    QDialog* sheet = Serve(asked);
    ASSERT_NE(sheet, nullptr);
    old = std::move(pane.iFtp);
    pane.iFtp = std::make_unique<CFtpClient>();
    pane.iFtp->CreatePipe();
    NSApplication::endSheet(sheet, kAnswerGoOn);
    EXPECT_FALSE(testenv::WaitUntil([&] { return Ready(asked); }, 300ms));
    old->RequestStop();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Ready(asked); }, 5s));
    const Asked result = asked.get();
    EXPECT_EQ(result.code, kAnswerStop);
    EXPECT_EQ(Records(result), nullptr);
}

// A fetched file that is a program (the server set its execute bit) or a launcher opens only once the user
// agrees; the worker is not held up by the question.
TEST_F(ClientQuestions, AFetchedProgramOrLauncherOpensOnlyAfterTheQuestion) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + "/fetched.desktop";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n");
    }
    QStringList opened;
    t.document.iOpenLocalFile = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    };
    const StopAskingOnExit stop{{&client()}};
    t.pane->iActionAfterBBE = kAfterFetchOpen;
    for (const int code : {kSheetNo, kSheetYes}) {
        SCOPED_TRACE(code);
        FSSpec spec{};
        ASSERT_EQ(FSMakeFSSpec(folder.path().toUtf8().constData(), "fetched.desktop", &spec), noErr);
        FileInfoClass entry;
        entry.Set(&spec, "fetched.desktop", 3, 0, nullptr, nullptr, nullptr, nullptr);
        auto asked = Ask(client(), kFtpBBEReady, 3, reinterpret_cast<uintptr_t>(&entry));
        QDialog* sheet = Serve(asked);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(Result(asked).code, kAnswerGoOn);
        EXPECT_TRUE(SheetText(Window()).contains(NQuestion::FormatMessageNS(
            QString::fromLatin1(kOpenProgramKey), strings::ShownName("fetched.desktop"))))
            << SheetText(Window()).toStdString();
        EXPECT_TRUE(opened.isEmpty()) << opened.join(' ').toStdString();
        NSApplication::endSheet(sheet, code);
        EXPECT_EQ(opened.join(' ').toStdString(), code == kSheetYes ? path.toStdString() : std::string());
    }
    t.document.iOpenLocalFile = nullptr;
}

TEST_F(ClientQuestions, APromisedFileWhoseSourcePaneClosesMeanwhileStartsNothing) {
    auto source = std::make_unique<NFileBrowser>();
    source->SetType(kPaneLocal);
    t.document.InitFtp(source.get());
    t.document.iSrcPromiseBrowser = source.get();
    CFileInfoList items;
    auto asked = Ask(client(), kFtpGetCLT, 3, reinterpret_cast<uintptr_t>(&items));
    // The source took the command up (a busy one is answered at once); it goes before the target is told
    // to connect to it.
    testenv::WaitUntil([] { return false; }, 150ms);
    EXPECT_FALSE(Ready(asked));
    source.reset();
    // The target reads no client (so it asks once more), and then that nobody promises anything.
    const Asked got = Result(asked);
    EXPECT_EQ(got.code, kAnswerGoOn);
    ASSERT_EQ(got.payload.size(), sizeof(CFtpClient*));
    CFtpClient* given = reinterpret_cast<CFtpClient*>(1);
    std::memcpy(&given, got.payload.data(), sizeof given);
    EXPECT_EQ(given, nullptr);
    auto again = Ask(client(), kFtpGetCLT, 3, reinterpret_cast<uintptr_t>(&items));
    EXPECT_EQ(Serve(again), nullptr);
    EXPECT_EQ(Result(again).code, kAnswerStop);
}

TEST_F(ClientQuestions, NoSheetForAStoppedClientOrADownloadForTheEditor) {
    CFStringRef name = CFStringCreateWithCString(nullptr, "x.txt", kCFStringEncodingUTF8);
    struct Case {
        const char* what;
        int code;
        unsigned buttons;
        uintptr_t datum;
        bool stop;
        int running;
        int answer;
    };
    const QVariantList description{"x.txt", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "D"};
    const Case cases[] = {
        {"prompt for the editor", kFtpUserPassSshErr, 3, reinterpret_cast<uintptr_t>("Password:"), false,
         kCmdDownloadForEditor, kAnswerStop},
        {"message for the editor", kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(name), false,
         kCmdDownloadForEditor, kAnswerStop},
        {"editor's own copy", kFtpFileExistErr, 0x4B, reinterpret_cast<uintptr_t>(&description), false,
         kCmdDownloadForEditor, kAnswerResume},
        // Last: a client asked to stop stays so.
        {"stop requested", kFtpFileWriteErr, 3, reinterpret_cast<uintptr_t>(name), true, kCmdIdle,
         kAnswerStop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client().state = c.code;
        client().questionButtons = c.buttons;
        pane.iAsyncCommand = c.running;
        if (c.stop)
            client().RequestStop();
        NDocument::ShowFtpClientMessage(&pane, &t.document, kSenderProtocolClient, c.datum, &client(), 0);
        EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
        EXPECT_EQ(client().PollAnswer(), c.answer);
        if (!c.stop) // exactly one answer
            EXPECT_EQ(client().PollAnswer(), 0);
    }
    pane.iAsyncCommand = kCmdIdle;
    CFRelease(name);
}

TEST_F(ClientQuestions, APromisedFileNeedsItsSourcePane) {
    NFileBrowser source;
    source.SetType(kPaneLocal);
    t.document.InitFtp(&source);
    CFileInfoList items;
    struct Case {
        const char* what;
        NFileBrowser* promised;
        int busy;
        int answer;
        bool payload;
    };
    for (const Case c : {Case{"no source pane", nullptr, 0, kAnswerStop, false},
                         Case{"busy source pane", &source, kCmdListFolder, kAnswerGoOn, true}}) {
        SCOPED_TRACE(c.what);
        t.document.iSrcPromiseBrowser = c.promised;
        source.iAsyncCommand = c.busy;
        auto asked = Ask(client(), kFtpGetCLT, 3, reinterpret_cast<uintptr_t>(&items));
        EXPECT_EQ(Serve(asked), nullptr);
        const Asked got = Result(asked);
        EXPECT_EQ(got.code, c.answer);
        if (c.payload) {
            // The engine's side reads a client pointer; a null one makes it ask again.
            ASSERT_EQ(got.payload.size(), sizeof(CFtpClient*));
            CFtpClient* given = reinterpret_cast<CFtpClient*>(1);
            std::memcpy(&given, got.payload.data(), sizeof given);
            EXPECT_EQ(given, nullptr);
        }
    }
    source.iAsyncCommand = kCmdIdle;
    t.document.iSrcPromiseBrowser = nullptr;
}

TEST_F(ClientQuestions, ADetectedFirewallTypeIsStoredAsTheFirewallCode) {
    CServerInfo& record = *pane.iConnectInfo;
    CFStringRef entry = CFStringCreateWithCString(nullptr, "entry", kCFStringEncodingUTF8);
    const UInt16 before = MakeFirewallCode(kFirewallAutoDetect, 0);
    struct Case {
        uintptr_t carried;
        bool inBook;
        bool stored; // else the record keeps its code, nothing is saved and the answer is stop
    };
    const Case cases[] = {
        {MakeFirewallCode(kFirewallAutoDetect, 3), false, true},
        {MakeFirewallCode(kFirewallAutoDetect, 3), true, true},
        {0, true, true},
        {255, true, true},
        {0xFFFF, true, true},
        // Wider than a firewall code: cut to 16 bits it would be type 3 with automatic detection.
        {uintptr_t{0x10000} | MakeFirewallCode(kFirewallAutoDetect, 3), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "carried " << c.carried << (c.inBook ? " in the book" : ""));
        record.protocol = 0;
        record.fire = before;
        record.SetABObject(c.inBook ? entry : nullptr);
        book.calls.clear();
        auto asked = Ask(client(), kFtpSavePxM, 3, c.carried);
        EXPECT_EQ(Serve(asked), nullptr);
        EXPECT_EQ(Result(asked).code, c.stored ? kAnswerGoOn : kAnswerStop);
        EXPECT_EQ(record.fire, c.stored ? static_cast<UInt16>(c.carried) : before);
        EXPECT_EQ(record.protocol, 0);
        EXPECT_EQ(book.calls.contains("save"), c.stored && c.inBook);
    }
    record.SetABObject(nullptr);
    CFRelease(entry);
}

TEST_F(ClientQuestions, TheOverwriteQuestionIsSkippedWhenTheUserDoesNotWantIt) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), false);
    const QVariantList description{"x.txt", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "U"};
    auto asked = Ask(client(), kFtpFileExistErr, 31, reinterpret_cast<uintptr_t>(&description));
    EXPECT_EQ(Serve(asked), nullptr);
    EXPECT_EQ(Result(asked).code, kAnswerForAll);
}

TEST_F(ClientQuestions, AnOverwriteSheetHandsTheNewNameToTheWorker) {
    const QVariantList description{"x.txt", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "U"};
    struct Case {
        const char* what;
        const char* typed;
        bool check;
        int answer;
        const char* payload;
    };
    const Case cases[] = {
        {"new name", "y.txt", false, kAnswerRename, "y.txt"},
        {"same name", "x.txt", false, kAnswerGoOn, ""},
        {"replace all", "x.txt", true, kAnswerForAll, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto asked = Ask(client(), kFtpFileExistErr, 31, reinterpret_cast<uintptr_t>(&description));
        QDialog* sheet = Serve(asked);
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QCheckBox*>(QStringLiteral("iCheck"))->setChecked(c.check);
        sheet->findChild<QLineEdit*>(QStringLiteral("iNewName"))->setText(QString::fromUtf8(c.typed));
        sheet->findChild<QPushButton*>(QStringLiteral("iReplaceBt"))->click();
        const Asked got = Result(asked);
        EXPECT_EQ(got.code, c.answer);
        EXPECT_EQ(got.payload, c.payload);
    }
}

TEST_F(ClientQuestions, TheTimedOverwriteSheetAnswersItsDefault) {
    NSApplication::SetTimedSheetIntervals(50ms, 10ms);
    const QVariantList description{"x.txt", "1 kB", "2 kB", "1/2/26 10:00", "1/2/26 11:00", "U"};
    // The sheet's default: resume when offered, else replace all, else replace; the apply-to-all box as the
    // user leaves it decides between the last two.
    struct Case {
        unsigned buttons;
        bool all;
        int answer;
    };
    for (const Case c : {Case{0x4B, false, kAnswerResume}, Case{0x0F, true, kAnswerForAll},
                         Case{0x0F, false, kAnswerGoOn}, Case{0x0B, false, kAnswerGoOn}}) {
        SCOPED_TRACE(c.buttons);
        client().questionButtons = c.buttons;
        QCheckBox* box = nullptr;
        auto asked = std::async(std::launch::async, [this] { return client().WaitAnswer(nullptr, nullptr); });
        NDocument::ShowOverwriteQuestion(&pane, &t.document, kFtpFileExistErr,
                                         reinterpret_cast<uintptr_t>(&description), &client(), c.buttons,
                                         true);
        if (QDialog* sheet = NSApplication::attachedSheet(Window()))
            box = sheet->findChild<QCheckBox*>(QStringLiteral("iCheck"));
        ASSERT_NE(box, nullptr);
        box->setChecked(c.all);
        ASSERT_TRUE(testenv::WaitUntil([&] { return asked.wait_for(0ms) == std::future_status::ready; }, 5s));
        EXPECT_EQ(asked.get(), c.answer);
    }
    NSApplication::SetTimedSheetIntervals(kTimedSheetCloseAfter, kTimedSheetRetryEvery);
}

// A firewall in front of the server, played by a script: automatic detection finds the login type, and the
// window keeps it in the pane's record and saves the record's address-book entry.
TEST(ClientQuestionsScriptedFirewall, TheDetectedTypeIsKeptAsTheFirewallCodeAndSaved) {
    testenv::ScriptedFtpServer firewall;
    // The saved type 3 is refused; 1 is refused, 2 logs in without the server's password (not it); 4 works.
    // How the user name is composed is the login's matter: only its start is checked.
    firewall.Reply("220 Firewall ready")
        .Expect("USER bob@*", "530 Unknown")
        .Expect("USER bob@*", "530 Unknown")
        .Expect("USER fw", "331 Firewall password")
        .Expect("PASS fwpw", "230 Firewall open")
        .Expect("USER bob@*", "230 Logged in without a password")
        .Expect("SITE ftp.example.com", "200 Connected")
        .Expect("USER bob*", "331 Password")
        .Expect("PASS pw", "230 In")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/\" is the current folder");
    ASSERT_TRUE(firewall.Start());
    LoginKeepingBook book;
    NAddrBookLink::SetShared(&book);
    DocumentTestPane t;
    QTreeView view;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    t.pane->SetupBrowser(&view, nullptr, &t.document, true);
    CFStringRef entry = CFStringCreateWithCString(nullptr, "entry", kCFStringEncodingUTF8);
    CServerInfo record;
    record.addr = "ftp.example.com";
    record.user = "bob";
    record.pass = "pw";
    record.name = CString("Behind a firewall");
    record.remote = CString("/");
    record.protocol = 0;
    record.SetFirewallCode(MakeFirewallCode(kFirewallAutoDetect, 3));
    record.SetProxyParts(("127.0.0.1:" + std::to_string(firewall.Port())).c_str(), "fw", "fwpw");
    record.SetABObject(entry);
    t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
    EXPECT_TRUE(testenv::WaitUntil([&] { return book.calls.contains("save"); }, 10s))
        << testing::PrintToString(firewall.Commands());
    ASSERT_TRUE(t.pane->iConnectInfo);
    EXPECT_EQ(t.pane->iConnectInfo->fire, MakeFirewallCode(kFirewallAutoDetect, 4));
    EXPECT_EQ(t.pane->iConnectInfo->protocol, 0);
    // What the pane does after the login is no matter here.
    firewall.Stop();
    CloseSheets(t.controller->Window(), kSheetNo);
    testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdIdle; }, 10s);
    NAddrBookLink::SetShared(nullptr);
    CFRelease(entry);
}

} // namespace
