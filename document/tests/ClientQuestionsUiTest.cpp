// A pane's protocol client asks its questions from a thread of its own through the pane's real port; what
// the window shows for each, and the answer the client reads back.
#include "document/tests/DocumentTestPane.h"
#include "document/tests/LoginKeepingBook.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/WaitUntil.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVariantList>

#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>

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
        return Ready(asked) ? asked.get() : Asked{-1, {}};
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
        {kFtpCertUntrusted, 3, D("certificate"), nullptr, nullptr, nullptr, -2, kAnswerStop},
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
        {kFtpSftpIntro, 3, D(hostKey), "Question", nullptr, hostKey, kIconNote, 1},
        {kFtpRmvFiles, 3, D(&nothingCounted), nullptr, nullptr, nullptr, -2, kAnswerStop},
        {kFtpZipPass, 3, D("Archive password:"), "NewEntry", nullptr, "Archive password:", -2, 1},
        {kFtpAborArr, 3, D(&nothingCounted), nullptr, nullptr, nullptr, -2, kAnswerStop},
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
        EXPECT_EQ(Result(asked).code, c.answer);
    }
    CFRelease(name);
    CFRelease(format);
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
    record.protocol = 0;
    record.fire = kFirewallAutoDetect;
    for (const bool inBook : {false, true}) {
        SCOPED_TRACE(inBook ? "in the book" : "not in the book");
        book.calls.clear();
        CFStringRef entry = CFStringCreateWithCString(nullptr, "entry", kCFStringEncodingUTF8);
        record.SetABObject(inBook ? entry : nullptr);
        CFRelease(entry);
        const UInt16 found = MakeFirewallCode(kFirewallAutoDetect, 3);
        auto asked = Ask(client(), kFtpSavePxM, 3, found);
        EXPECT_EQ(Serve(asked), nullptr);
        EXPECT_EQ(Result(asked).code, kAnswerGoOn);
        EXPECT_EQ(record.fire, found);
        EXPECT_EQ(record.protocol, 0);
        EXPECT_EQ(book.calls.contains("save"), inBook);
    }
    record.SetABObject(nullptr);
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

} // namespace
