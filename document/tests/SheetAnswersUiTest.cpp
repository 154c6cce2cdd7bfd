// The ends of the document's sheets: what each answer starts, writes into a client's channel and frees.
#include "document/DocumentHelpers.h"
#include "document/SheetEndLinks.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/LoginKeepingBook.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NNewEntry.h"
#include "localtools/BBEditInfo.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What a started command carried.
struct Started {
    // This is the command code the pane held when the run began. The vectors below are parallel,
    // index i describing the i-th item the client was given.
    int kind = 0;
    std::string p1, p2, p3;
    std::vector<std::string> names, specs;
    std::vector<uint32_t> attribs;
    std::vector<uint64_t> sizes;
};

// A null Text() becomes an empty string, so unset parameters compare equal to "".
std::string Text(const XString& s) {
    return s.Text() ? s.Text() : "";
}

// What the pane's client was started with: read once its run (against no server) ended, when the worker
// no longer touches its parameters.
std::optional<Started> StartedCommand(NFileBrowser& pane) {
    // The kind is read before waiting because the pane returns to kCmdIdle once the run ends. If
    // it is already idle, nothing was started and the result is nullopt.
    const int kind = pane.iAsyncCommand;
    if (kind == kCmdIdle)
        return std::nullopt;
    // A run that does not end within 10s also gives nullopt. The caller's has_value check then
    // fails instead of reading parameters the worker may still use.
    if (!testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s))
        return std::nullopt;
    CFtpClient& c = *pane.iFtp;
    Started s;
    s.kind = kind;
    s.p1 = Text(c.param1);
    s.p2 = Text(c.param2);
    s.p3 = Text(c.param3);
    // GetNext walks the client's item list with the cursor pos. The four vectors grow together,
    // one entry per item in list order, and a null list leaves them all empty.
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (c.items && c.items->GetNext(&e, &pos)) {
        s.names.push_back(Text(e->name));
        // An item without a spec records an empty path, which keeps specs aligned with names.
        s.specs.push_back(e->spec ? FSSpecPath(*e->spec) : "");
        s.attribs.push_back(e->attrib);
        s.sizes.push_back(e->size);
    }
    return s;
}

// A client that runs nothing here, whose answer pipe can be looked at without reading it.
class ChannelClient : public CFtpClient {
public:
    // Any run is stopped and waited for before the CFtpClient part of the object is torn down.
    ~ChannelClient() override { StopAndWaitForRun(); }
    bool HasAnswer() {
        // With a zero timeout, poll returns at once. A positive result means bytes wait on the
        // read end of the answer pipe, and they stay unread for WaitAnswer.
        pollfd p{answerPipe[0].load(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

// Counts its own destruction: the record's owned object tells how often the record was let go of.
struct Probe {
    int freed = 0;
    std::unique_ptr<QObject> Make() {
        auto object = std::make_unique<QObject>();
        // The lambda bumps freed when the object made here is destroyed. After Context hands that
        // object to a record, freed counts how often records were destroyed.
        QObject::connect(object.get(), &QObject::destroyed, [this] { ++freed; });
        return object;
    }
};

class SheetAnswers : public ::testing::Test {
protected:
    // The browser is set up before InitFtp is given the pane, and the pane is made remote only
    // after both.
    void SetUp() override {
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
    }
    // Calls the same CloseSheets the tests use after their cases, on the controller's window.
    void TearDown() override { CloseSheets(t.controller->Window(), 2); }

    // The record points at the fixture's pane and the given sheet, and it owns one probe object.
    // Once an end has consumed it, the tests expect probe.freed to be exactly 1.
    std::unique_ptr<SheetContext> Context(QObject* sheet = nullptr) {
        auto context = std::make_unique<SheetContext>();
        context->browser = &pane;
        context->sheet = sheet;
        context->owned = probe.Make();
        return context;
    }
    // The pane shows a local folder holding these files (names may lead into sub-folders).
    void ShowLocalFolder(const QTemporaryDir& local, std::initializer_list<const char*> files) {
        // Parent folders are made first, so a name such as "sub/a.txt" creates sub before the
        // file. ASSERT inside this void helper only leaves the helper, not the test.
        for (const char* name : files) {
            QFile file(local.filePath(name));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()) && file.open(QIODevice::WriteOnly)) << name;
        }
        // The temporary folder's path becomes an FSRef and then an FSSpec, the form
        // RefreshBrowserAndCombo takes.
        FSRef ref;
        FSSpec folder;
        ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefMakeFSSpec(&ref, &folder), noErr);
        // The pane is switched to local before it is refreshed, so it lists the local folder.
        pane.SetType(kPaneLocal);
        ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &folder, QString()));
    }
    // The one command the last answer started; none when it started nothing.
    std::optional<Started> Command() { return StartedCommand(pane); }
    // The answer waiting in the client's pipe, and that nothing follows it.
    static std::optional<std::pair<int, QByteArray>> Answer(ChannelClient& client) {
        // Returning nullopt when nothing is readable keeps the test from blocking inside
        // WaitAnswer when no answer was written.
        if (!client.HasAnswer())
            return std::nullopt;
        uint32_t length = 0;
        char* bytes = nullptr;
        // WaitAnswer hands back the answer code plus a buffer of length bytes. The caller owns
        // that buffer and frees it with delete[] right after copying it.
        const int code = client.WaitAnswer(&length, &bytes);
        QByteArray payload(bytes, static_cast<int>(length));
        delete[] bytes;
        // After the one read, PollAnswer is expected to give 0. This is the check that only a
        // single answer was written.
        EXPECT_EQ(client.PollAnswer(), 0);
        return std::make_pair(code, payload);
    }
    QWidget* Window() { return t.controller->Window(); }
    // Makes a client of that kind the pane's worker, with its answer pipe.
    template <typename Client> Client& InstallClient() {
        // Ownership moves into pane.iFtp while a reference is kept for the test. The client
        // therefore lives until the pane replaces or drops it.
        auto owned = std::make_unique<Client>();
        Client& client = *owned;
        pane.iFtp = std::move(owned);
        pane.SetType(kPaneLocal);
        // InitFtp is run while the pane is local, then the pane is set remote as in SetUp.
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
        // The pipe is created last, so answers written from here on can be seen by HasAnswer.
        client.CreatePipe();
        return client;
    }

    QTreeView view;
    DocumentTestPane t;
    // Members are built in declaration order, so t exists before this reference into t.pane is
    // bound.
    NFileBrowser& pane = *t.pane;
    Probe probe;
};

// Sheets are made with new and never deleted directly; the tests release them through
// Window()->deleteLater().
template <typename Sheet> Sheet* NewSheet() {
    auto* sheet = new Sheet();
    sheet->InitWithNib();
    return sheet;
}

// Each case builds a sheet (or none), aims the record at client and checks the single answer. A
// retype answers "user\npassword", so "anna","secret" gives the 11 bytes "anna\nsecret". A prompt
// answers the password with its terminating NUL, so "secret" gives 7 bytes. Cancelling, having no
// sheet, or a user holding a line break all answer 2 with an empty payload.
TEST_F(SheetAnswers, CredentialQuestionsGetExactlyOneAnswerOnTheirChannel) {
    ChannelClient& client = InstallClient<ChannelClient>();
    struct Case {
        const char* what;
        bool prompt; // the password prompt, else the user-and-password sheet
        int code;
        const char *user, *pass;
        bool withSheet;
        int answer;
        QByteArray payload;
    };
    const Case cases[] = {
        {"retyped", false, 1, "anna", "secret", true, 1, QByteArray("anna\nsecret")},
        {"retyped, no user", false, 1, nullptr, "secret", true, 1, QByteArray("\nsecret")},
        {"retyped, nothing", false, 1, nullptr, nullptr, true, 1, QByteArray("\n")},
        {"retype cancelled", false, 2, "anna", "secret", true, 2, QByteArray()},
        {"retype without sheet", false, 1, nullptr, nullptr, false, 2, QByteArray()},
        // The client splits at the first line break: this must not become user "anna", password "root\n...".
        {"line break in the user", false, 1, "anna\nroot", "secret", true, 2, QByteArray()},
        {"prompt", true, 1, nullptr, "secret", true, 1, QByteArray("secret\0", 7)},
        {"empty prompt", true, 1, nullptr, "", true, 1, QByteArray("\0", 1)},
        {"prompt cancelled", true, 2, nullptr, "secret", true, 2, QByteArray()},
        {"prompt without sheet", true, 1, nullptr, nullptr, false, 2, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.freed = 0;
        QObject* sheet = nullptr;
        // The password prompt reads one entry field. The retype sheet reads separate user and
        // password strings, where null maps to a null QString.
        if (c.withSheet && c.prompt) {
            auto* s = NewSheet<NNewEntry>();
            s->iNewEntry = QString::fromUtf8(c.pass);
            sheet = s;
        } else if (c.withSheet) {
            auto* s = NewSheet<NLoginFailed>();
            s->iUserS = c.user ? QString::fromUtf8(c.user) : QString();
            s->iPassS = c.pass ? QString::fromUtf8(c.pass) : QString();
            sheet = s;
        }
        auto context = Context(sheet);
        // The answer goes to the channel stored in the record, here the installed client.
        SetAnswerChannel(context.get(), &client); // the asking channel
        if (c.prompt)
            t.document.UserPassPrompt(c.code, std::move(context));
        else
            t.document.UserPassRetype(c.code, std::move(context));
        // The record is freed exactly once whatever the answer was.
        EXPECT_EQ(probe.freed, 1);
        const auto answer = Answer(client);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.answer);
        EXPECT_EQ(answer->second, c.payload);
        // None of these answers starts a client command.
        EXPECT_FALSE(Command().has_value());
        if (sheet)
            static_cast<NSheet*>(sheet)->Window()->deleteLater();
    }

    // A channel that is no longer the pane's worker's is never written to; the record still goes.
    ChannelClient foreign;
    foreign.CreatePipe();
    for (int code : {1, 2}) {
        probe.freed = 0;
        auto context = Context(NewSheet<NLoginFailed>());
        SetAnswerChannel(context.get(), &foreign);
        t.document.UserPassRetype(code, std::move(context));
        EXPECT_EQ(probe.freed, 1);
        EXPECT_FALSE(foreign.HasAnswer());
    }
}

// ShowFtpClientMessage, called for a client in kFtpUserNameErr, is expected to attach the login
// sheet to the window. The user field starts as the connection's "anna", and each way of closing
// the sheet yields exactly one answer. Typed credentials answer 1 with "user\npassword". Cancel, a
// user with a line break, or deleting the sheet outright answer 2 with no payload.
TEST_F(SheetAnswers, AClientAskingForItsLoginGetsTheLoginSheetAndOneAnswer) {
    ChannelClient& client = InstallClient<ChannelClient>();
    pane.iConnectInfo->user = "anna";
    struct Case {
        const char* what;
        int button; // 0: the sheet goes with its window, never ended
        const char* user;
        int answer;
        QByteArray payload;
    };
    const Case cases[] = {
        {"typed", kSheetYes, "bob", 1, QByteArray("bob\nsecret")},
        {"cancelled", kSheetNo, "bob", 2, QByteArray()},
        {"line break in the user", kSheetYes, "bob\nroot", 2, QByteArray()},
        {"gone with its window", 0, "bob", 2, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state is set again for every case, before the message is shown.
        client.state = kFtpUserNameErr;
        NDocument::ShowFtpClientMessage(&pane, &t.document, kSenderProtocolClient, 0, &client, 0);
        QDialog* shown = NSApplication::attachedSheet(Window());
        ASSERT_NE(shown, nullptr);
        auto* user = shown->findChild<QLineEdit*>(QStringLiteral("iUser"));
        auto* password = shown->findChild<QLineEdit*>(QStringLiteral("iPassword"));
        ASSERT_TRUE(user && password); // the login sheet, not the generic question
        EXPECT_EQ(user->text(), QStringLiteral("anna"));
        user->setText(QString::fromUtf8(c.user));
        password->setText(QStringLiteral("secret"));
        // Nothing may be answered before the sheet is acted on.
        EXPECT_FALSE(client.HasAnswer());
        if (c.button == 0) {
            // Deleting the dialog stands for a sheet that goes away with its window without any
            // button; the expected answer is 2.
            delete shown;
        } else {
            // Only non-checkbox buttons whose SheetPanel tag matches are clicked, so a tagged
            // check box cannot be toggled by mistake.
            for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
                if (SheetPanel::Tag(button) == c.button && !qobject_cast<QCheckBox*>(button))
                    button->click();
        }
        // The answer is written asynchronously after the click, so the test polls for up to 5s.
        ASSERT_TRUE(testenv::WaitUntil([&] { return client.HasAnswer(); }, 5s));
        const auto answer = Answer(client);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.answer);
        EXPECT_EQ(answer->second, c.payload);
        // Pending events are run and the pipe is checked again, so a second answer produced by
        // later event handling would show up.
        QCoreApplication::processEvents();
        EXPECT_FALSE(client.HasAnswer());
        CloseSheets(Window(), 2);
        // Dialogs queued with deleteLater are destroyed now, before the next case looks for an
        // attached sheet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A worker that asks its questions on a thread of its own and gives a question up when told to.
class GivingUpClient : public CFtpClient {
public:
    ~GivingUpClient() override { StopAndWaitForRun(); }
    // The test thread sets this flag while the asking thread reads it through ShouldStop, hence
    // the atomic.
    std::atomic<bool> giveUp{false};

protected:
    // A question is given up as soon as giveUp is set, or when the base class asks to stop.
    bool ShouldStop() override { return giveUp || CFtpClient::ShouldStop(); }
};

// Flow of the test: the worker thread asks a first question and the login sheet appears. The
// question is then given up and a second one is asked while the first sheet is still shown.
// Answering the stale sheet must not satisfy the second question. Both questions are expected to
// return kAnswerStop, the second with an empty payload, so the "secret" typed into the stale sheet
// never reaches it.
TEST_F(SheetAnswers, ALoginSheetAnsweredAfterItsQuestionWasGivenUpDoesNotAnswerTheNextOne) {
    GivingUpClient& client = InstallClient<GivingUpClient>();
    CFStringRef port = CFStringCreateWithQString(pane.iPortName);
    // The client is joined to the pane's port so its questions reach the document; the created
    // string is released once connected.
    client.ConnectToPort(port);
    CFRelease(port);
    client.state = kFtpUserNameErr;

    // asked goes 0, then 1 after the first question returns, then 2 after the second. askAgain
    // holds the worker between the two questions.
    std::atomic<int> asked{0};
    std::atomic<bool> askAgain{false};
    int first = 0, second = 0;
    QByteArray secondPayload;
    // The first question asks for no payload. The second passes length and payload buffers, which
    // the worker copies and frees with delete[].
    std::thread worker([&] {
        first = client.AskQuestion(0);
        asked = 1;
        while (!askAgain)
            std::this_thread::yield();
        uint32_t length = 0;
        char* payload = nullptr;
        second = client.AskQuestion(0, &length, &payload);
        secondPayload = QByteArray(payload, static_cast<int>(length));
        delete[] payload;
        asked = 2;
    });
    auto loginSheet = [&] { return NSApplication::attachedSheet(Window()); };
    ASSERT_TRUE(testenv::WaitUntil([&] { return loginSheet() != nullptr; }, 5s));
    // QPointer becomes null if the stale dialog is destroyed, and data() is compared against later
    // sheets.
    const QPointer<QDialog> stale = loginSheet();
    client.giveUp = true; // the worker stops waiting for the first question
    ASSERT_TRUE(testenv::WaitUntil([&] { return asked == 1; }, 5s));
    // The flag is cleared before askAgain is set; otherwise the second question would also be
    // given up at once.
    client.giveUp = false;
    askAgain = true;
    // The second question is asked again while the first sheet is still up; then that sheet is answered.
    ASSERT_TRUE(testenv::WaitUntil([&] { return client.IsWaitingForAnswer(); }, 5s));
    stale->findChild<QLineEdit*>(QStringLiteral("iPassword"))->setText(QStringLiteral("secret"));
    for (QAbstractButton* button : stale->findChildren<QAbstractButton*>())
        if (SheetPanel::Tag(button) == kSheetYes && !qobject_cast<QCheckBox*>(button))
            button->click();
    // The second question gets a sheet of its own; cancelling it is the only answer the worker reads.
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return asked == 2 || (loginSheet() && loginSheet() != stale.data()); }, 5s));
    // Cancel is clicked only on a fresh sheet, if one exists.
    if (QDialog* fresh = loginSheet(); fresh && fresh != stale.data())
        for (QAbstractButton* button : fresh->findChildren<QAbstractButton*>())
            if (SheetPanel::Tag(button) == kSheetNo && !qobject_cast<QCheckBox*>(button))
                button->click();
    ASSERT_TRUE(testenv::WaitUntil([&] { return asked == 2; }, 5s));
    worker.join();
    EXPECT_EQ(first, kAnswerStop);
    EXPECT_EQ(second, kAnswerStop);
    EXPECT_TRUE(secondPayload.isEmpty()) << secondPayload.toStdString();
    // Undoes ConnectToPort before the client is destroyed.
    client.DropRemotePort();
    CloseSheets(Window(), 2);
}

// Cases for a failed-login answer. Code 1 with keep set starts kCmdLogin and asks the shared
// address book for "user anna", "pass secret" and "save". Code 1 without keep starts the login and
// leaves the book alone. Code 2 starts nothing and returns the pane to local.
TEST_F(SheetAnswers, LoginRetryLogsInAgainOrDisconnectsAndKeepsTheLoginWhenAsked) {
    LoginKeepingBook book;
    NAddrBookLink::SetShared(&book);
    CFStringRef entry = CFStringCreateWithQString(QStringLiteral("entry"));
    pane.iConnectInfo->SetABObject(entry);
    pane.iConnectInfo->acc = "account";
    struct Case {
        int code;
        bool keep;
        bool started;
        QStringList book;
    };
    const Case cases[] = {
        {1, true, true, {"user anna", "pass secret", "save"}},
        {1, false, true, {}},
        {2, true, false, {}},
    };
    for (const Case& c : cases) {
        // The trace reads code*10+keep: 11, 10 and 20 for the three cases.
        SCOPED_TRACE(c.code * 10 + c.keep);
        pane.SetType(kPaneRemote);
        book.calls.clear();
        probe.freed = 0;
        auto* sheet = NewSheet<NLoginFailed>();
        sheet->iUserS = "anna";
        sheet->iPassS = "secret";
        sheet->iRememberUserPass = c.keep;
        auto context = Context(sheet);
        context->flag = true;
        t.document.UserPassRetype(c.code, std::move(context));
        EXPECT_EQ(probe.freed, 1);
        const auto command = Command();
        ASSERT_EQ(command.has_value(), c.started);
        if (command) {
            EXPECT_EQ(command->kind, kCmdLogin);
            EXPECT_EQ(command->p1, "anna"); // the client wipes the password and account once used
        } else {
            EXPECT_EQ(pane.Type(), kPaneLocal); // back to the disconnected local state
        }
        EXPECT_EQ(book.calls, c.book);
        // Every book entry touched must be the same entry object set on the connection info.
        for (CFTypeRef kept : book.entries)
            EXPECT_EQ(kept, entry);
        book.entries.clear();
        sheet->Window()->deleteLater();
    }
    // The shared book is cleared while book is still alive, and the connection's entry is dropped
    // before it is released.
    NAddrBookLink::SetShared(nullptr);
    pane.iConnectInfo->SetABObject(nullptr);
    CFRelease(entry);
}

// Each end runs cancelled (2), then confirmed (1), and only the confirmed run may start a command.
// The permission end sends the mask of the mode as three octal digits, 0777 & ~mode. So 0644 gives
// 0133, "133", and 0 gives "777"; the last two lines check 0644 and 0777 ("000") directly.
TEST_F(SheetAnswers, CommandEndsStartTheirKindOnlyOnOK) {
    QTemporaryDir local;
    FSRef ref;
    FSSpec folder;
    ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &folder), noErr);
    const std::string head = local.path().toStdString();
    // The download item's size field is expected to carry the document's transfer type.
    const uint64_t tt = static_cast<uint64_t>(NDocument::TransferType());
    // End picks which end is called and which sheet, if any, is built for it.
    enum End { GoTo, Raw, Download, Perm };
    struct Case {
        const char* what;
        End end;
        const char* typed;
        int mode;
        int kind; // 0: nothing starts
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"go to folder", GoTo, "/pub/x", 0, kCmdChangeDir, {}},
        {"raw command", Raw, "NOOP", 0, kCmdRawCommand, {}},
        {"download", Download, "/pub/a.txt", 0, kCmdDownload, {"", "/pub/a.txt"}},
        {"permissions 644", Perm, nullptr, 0644, kCmdSetUmask, {}},
        {"permissions 755", Perm, nullptr, 0755, kCmdSetUmask, {}},
        {"permissions 0", Perm, nullptr, 0, kCmdSetUmask, {}},
    };
    // masks is indexed by row, in the same order as cases.
    const char* masks[] = {"", "", "", "133", "022", "777"};
    // row restarts at 0 for each pass, so it stays aligned with masks.
    for (int code : {2, 1}) {
        int row = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (code == 1 ? " OK" : " cancelled"));
            probe.freed = 0;
            // These pane fields are reset each case so a previous case's effects cannot satisfy
            // the checks.
            pane.iCwdOnLink = false;
            // Offline browsing is switched on only for the raw command; a confirmed raw command is
            // expected to turn it off.
            pane.iUseOfflineBrowsing = c.end == Raw;
            pane.iSelectRemoteOn.clear();
            // "old" shows whether a download end overwrote getfile. Only a confirmed download may
            // replace it.
            pane.iConnectInfo->getfile = CString("old");
            std::unique_ptr<SheetContext> context;
            NSheet* sheet = nullptr;
            if (c.end == GoTo || c.end == Raw) {
                auto* s = NewSheet<NGoToFolder>();
                s->iName = c.typed;
                sheet = s;
            } else if (c.end == Download) {
                auto* s = NewSheet<NDownloadItem>();
                s->iName = c.typed;
                // The expected spec of the single download item is this temporary folder's path.
                s->SetDestFolder(folder);
                sheet = s;
            }
            context = Context(sheet);
            // For permissions, the mode travels in the record's attrib. The sheet-based ends get
            // 0.
            context->attrib = c.mode;
            switch (c.end) {
            case GoTo:
                t.document.ChangeDirectory(code, std::move(context));
                break;
            case Raw:
                t.document.DoRawCommand(code, std::move(context));
                break;
            case Download:
                t.document.DownloadItem(code, std::move(context));
                break;
            case Perm:
                t.document.SetUploadPerm(code, std::move(context));
                break;
            }
            EXPECT_EQ(probe.freed, 1);
            const auto command = Command();
            // Confirming must start exactly one command, and cancelling none.
            ASSERT_EQ(command.has_value(), code == 1);
            if (command) {
                EXPECT_EQ(command->kind, c.kind);
                if (c.end == Perm)
                    EXPECT_EQ(command->p1, masks[row]);
                if (c.end == GoTo || c.end == Raw)
                    EXPECT_EQ(command->p1, c.typed);
                // A folder change is also expected to set iCwdOnLink and to mark ".." for
                // selection.
                if (c.end == GoTo) {
                    EXPECT_TRUE(pane.iCwdOnLink);
                    EXPECT_EQ(pane.iSelectRemoteOn, "..");
                }
                if (c.end == Raw) {
                    EXPECT_FALSE(pane.iUseOfflineBrowsing);
                    EXPECT_TRUE(pane.iCwdOnLink);
                }
                if (c.end == Download) {
                    EXPECT_EQ(command->names, c.names);
                    EXPECT_EQ(command->specs[0], head);
                    EXPECT_EQ(command->attribs[0], 0x20u);
                    EXPECT_EQ(command->sizes[0], tt);
                    EXPECT_EQ(document::CStringText(pane.iConnectInfo->getfile), "/pub/a.txt");
                }
            }
            // A cancelled download must leave getfile as it was.
            if (c.end == Download && code != 1)
                EXPECT_EQ(document::CStringText(pane.iConnectInfo->getfile), "old");
            if (sheet)
                sheet->Window()->deleteLater();
            ++row;
        }
    }
    EXPECT_EQ(NDocument::UploadMaskText(0644), "133");
    EXPECT_EQ(NDocument::UploadMaskText(0777), "000");
}

// Each typed path ends in a separator, ".", "..", or nothing, in Unix or DOS style. A confirmed
// download is expected to refuse it: no command starts, getfile stays "old", and an error sheet
// quoting the typed text appears.
TEST_F(SheetAnswers, ATypedPathNamingNoItemIsRefusedWithItsSheet) {
    struct Case {
        const char* typed;
        int style;
    };
    const Case cases[] = {{"/pub/..", kPathStyleUnix},   {"/pub/.", kPathStyleUnix},
                          {"/pub/", kPathStyleUnix},     {"", kPathStyleUnix},
                          {"..", kPathStyleUnix},        {"C:\\pub\\", kPathStyleDos},
                          {"C:\\pub\\..", kPathStyleDos}};
    for (const auto& [typed, style] : cases) {
        SCOPED_TRACE(typed);
        // The client's path style decides how the typed path is split, so DOS cases use
        // backslashes.
        pane.iFtp->pathStyle = style;
        probe.freed = 0;
        pane.iConnectInfo->getfile = CString("old");
        auto* sheet = NewSheet<NDownloadItem>();
        sheet->iName = typed;
        t.document.DownloadItem(1, Context(sheet));
        EXPECT_EQ(probe.freed, 1);
        EXPECT_FALSE(Command().has_value());
        EXPECT_EQ(document::CStringText(pane.iConnectInfo->getfile), "old");
        EXPECT_TRUE(SheetText(Window()).contains(QString::fromUtf8(typed)));
        // contains("") is true for any text, so for the empty path only this check proves a
        // message was shown.
        EXPECT_FALSE(SheetText(Window()).isEmpty());
        // The error sheet is closed before the next case looks at the window's sheet text.
        CloseSheets(Window());
        sheet->Window()->deleteLater();
    }
}

// Rows of a remote pane built by hand: each named by its path, folders before what they hold.
struct RowTree {
    // Rows are kept in byPath under their full path, for example "d/e/f". A row gets its parent
    // only through byPath, so a path's parent folder must be added first, or at() throws.
    CFileInfoList entries;
    std::vector<std::unique_ptr<NFileBrowserRow>> rows;
    std::map<std::string, NFileBrowserRow*> byPath;
    NFileBrowserRow* Add(NBrowser* pane, const std::string& path, bool folder) {
        // The entry is named by the path's last component and marked a folder when asked. The row
        // shows the same name and points at the entry through SetItemID.
        auto* entry = new FileInfoClass(PathLastComponent("/" + path).c_str(), 1, folder ? kAttribFolder : 0,
                                        static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
        entries.Add(entry);
        auto row = std::make_unique<NFileBrowserRow>(pane);
        row->iName = QString::fromStdString(PathLastComponent("/" + path));
        row->SetItemID(entry);
        // A path without a slash, such as "d", is top level and gets no parent.
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            row->pParent = byPath.at(path.substr(0, slash));
        byPath[path] = row.get();
        rows.push_back(std::move(row));
        return rows.back().get();
    }
};

// Rows lying inside another chosen row are dropped, and the survivors keep their order.
// Containment counts whole path components only. So "a/bc" is not inside "a/b", "ab" is not inside
// "a", and {"d","d/e/f","d/e"} keeps just "d".
TEST(SheetAnswersRows, RemoveRedundancePathsDropsRowsInsideAnotherByWholeComponents) {
    struct Case {
        std::vector<std::string> set, kept;
    };
    const Case cases[] = {
        {{"d", "d/f"}, {"d"}},
        {{"d/f", "d"}, {"d"}},
        {{"d", "d/e/f", "d/e"}, {"d"}},
        {{"a/b", "a/b/c", "a/bc", "a/bc/x"}, {"a/b", "a/bc"}},
        {{"ab", "a/x", "a"}, {"ab", "a"}},
        {{"x/y", "z"}, {"x/y", "z"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        RowTree tree;
        std::vector<NFileBrowserRow*> set;
        // Each path's ancestors are added first as folders and the path itself as a file. A path
        // that was already added as someone's ancestor stays a folder, as "d" does in {"d/f","d"}.
        for (const std::string& path : c.set) {
            std::string walked;
            for (const QString& part : QString::fromStdString(path).split('/')) {
                walked += (walked.empty() ? "" : "/") + part.toStdString();
                if (!tree.byPath.count(walked))
                    tree.Add(nullptr, walked, walked != path);
            }
            set.push_back(tree.byPath.at(path));
        }
        // The vector is edited in place, and the kept rows are read back as relative paths.
        NDocument::RemoveRedundancePaths(&set);
        std::vector<std::string> kept;
        for (const NFileBrowserRow* row : set)
            kept.push_back(row->RelativePath().toStdString());
        EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.set);
    }
}

// Takes down the items of a delete instead of sending them.
class DeleteRecorder : public CFtpClient {
public:
    ~DeleteRecorder() override { StopAndWaitForRun(); }
    // Records each item's name and attributes in list order and reports success, without sending
    // anything.
    bool DeleteItems() override {
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (items && items->GetNext(&e, &pos)) {
            names.push_back(Text(e->name));
            attribs.push_back(e->attrib);
        }
        return true;
    }
    std::vector<std::string> names;
    std::vector<uint32_t> attribs;
};

// A remote pane that takes down the listings it is asked for.
class ListingPane : public NFileBrowser {
public:
    // Records every listing request and reports success without listing.
    bool ListingRequest(const QString& path) override {
        requests << path;
        return true;
    }
    QStringList requests;
};

// "d/f" lies inside the chosen "d" and ".." is never deleted, so only d, e/one and e/two are sent.
// Afterwards each parent folder is asked for a fresh listing once, the top folder and e, even
// though e lost two items.
TEST(SheetAnswersRows, RemoteDeleteSendsTheOutermostRowsAndAsksEachParentOnce) {
    DocumentTestPane t;
    ListingPane pane;
    QTreeView view;
    pane.SetupBrowser(&view, nullptr, &t.document, false);
    t.document.AddBrowser(&pane);
    auto owned = std::make_unique<DeleteRecorder>();
    DeleteRecorder& client = *owned;
    pane.iFtp = std::move(owned);
    t.document.InitFtp(&pane);
    pane.SetType(kPaneRemote);

    RowTree tree;
    tree.Add(&pane, "d", true);
    tree.Add(&pane, "d/f", false);
    tree.Add(&pane, "e", true);
    tree.Add(&pane, "e/one", false);
    tree.Add(&pane, "e/two", false);
    tree.Add(&pane, "..", true);
    auto dragged = std::make_shared<std::vector<NFileBrowserRow*>>(std::vector<NFileBrowserRow*>{
        tree.byPath["d"], tree.byPath["d/f"], tree.byPath["e/one"], tree.byPath["e/two"], tree.byPath[".."]});
    auto context = std::make_unique<SheetContext>();
    context->browser = &pane;
    context->object2 = dragged;
    t.document.DeleteItems(1, std::move(context));
    // The command is set when DeleteItems returns; the recorded names are read only after the run
    // goes back to idle.
    EXPECT_EQ(pane.iAsyncCommand, kCmdDelete);
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
    EXPECT_EQ(client.names, (std::vector<std::string>{"d", "e/one", "e/two"}));
    ASSERT_FALSE(client.attribs.empty());
    // The first item sent is the folder d, carried with its folder attribute.
    EXPECT_EQ(client.attribs[0], static_cast<uint32_t>(kAttribFolder));
    const QString again = QString::fromLatin1(kListingMarkerAgain);
    EXPECT_EQ(pane.requests, (QStringList{again, again + "e"}));
    EXPECT_TRUE(pane.iNeedRefresh);

    // A refusal, a confirmation with nothing chosen or only "..", and a delete the busy pane cannot start:
    // nothing starts and no folder is listed again.
    struct Case {
        const char* what;
        int code;
        std::vector<NFileBrowserRow*> rows;
        int busy;
    };
    const Case cases[] = {
        {"refused", 2, {tree.byPath["d"]}, kCmdIdle},
        {"nothing chosen", 1, {}, kCmdIdle},
        {"only ..", 1, {tree.byPath[".."]}, kCmdIdle},
        {"pane busy", 1, {tree.byPath["d"], tree.byPath["e/one"]}, kCmdListFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.names.clear();
        pane.requests.clear();
        pane.iNeedRefresh = false;
        // The busy command is set before the call and must be unchanged afterwards, showing the
        // delete did not replace it.
        pane.iAsyncCommand = c.busy;
        auto none = std::make_unique<SheetContext>();
        none->browser = &pane;
        none->object2 = std::make_shared<std::vector<NFileBrowserRow*>>(c.rows);
        // A leftover error is seeded so the test can show that every one of these calls empties
        // iLocalErrors.
        t.document.iLocalErrors << "stale";
        t.document.DeleteItems(c.code, std::move(none));
        EXPECT_TRUE(t.document.iLocalErrors.isEmpty());
        EXPECT_EQ(pane.iAsyncCommand, c.busy);
        pane.iAsyncCommand = kCmdIdle;
        EXPECT_TRUE(pane.requests.isEmpty());
        EXPECT_FALSE(pane.iNeedRefresh);
        EXPECT_TRUE(client.names.empty());
    }
    // Pairs with AddBrowser before the pane goes out of scope.
    t.document.RemoveBrowser(&pane);
}

// Takes down what the neighbours of the sheet ends were asked to do.
struct RecordingNeighbours : NZipLink, NDropletLink, NOutsideEditorLink {
    // One object serves as all three links for as long as it lives. The destructor clears the
    // shared links, so calls made after it is gone find no recorder.
    RecordingNeighbours() { SheetEndLinks::Shared() = {this, this, this}; }
    ~RecordingNeighbours() override { SheetEndLinks::Shared() = {}; }
    bool Create(NFileBrowser*, const QStringList& members, const QString& folder, int type,
                const QString& destination, const QStringList& params) override {
        // A packing call is recorded as, for example, "create a.txt,b.txt <folder> 2 /out/x.tgz
        // [9]", with the members and extra parameters joined by commas.
        calls << QStringLiteral("create %1 %2 %3 %4 [%5]")
                     .arg(members.join(','), folder, QString::number(type), destination, params.join(','));
        return true;
    }
    bool Unpack(NFileBrowser*, const QString& archive, const QString& folder, int type) override {
        calls << QStringLiteral("unpack %1 %2 %3").arg(archive, folder, QString::number(type));
        return true;
    }
    bool MakeDroplet(NFileBrowser*, const QString& path, QString*) override {
        calls << "droplet " + path;
        return true;
    }
    // Reports no file as being edited.
    bool IsEditing(const QString&) const override { return false; }
    bool Edit(std::unique_ptr<BBEditInfo> info, const QString& editor) override {
        calls << QStringLiteral("edit %1 %2").arg(QString::fromStdString(info->LocalPath()), editor);
        return true;
    }
    QStringList calls;
};

// Each end runs with code 1 and then code 2. It must hand over its call only on code 1, and must
// free the record either way. The same PackChoice values give [9] for type 2 but [5,pw] for
// kArchiveTypeZip when its last field is true, and [5] when it is false. Unpacking uses the first
// folder of the list, and an unnamed new file hands over nothing.
TEST_F(SheetAnswers, NeighbourEndsHandOverOnlyOnOKAndFreeTheirRecord) {
    QTemporaryDir local;
    ShowLocalFolder(local, {"a.txt", "b.txt"});
    // Both files are selected, and they become the members of every pack call.
    pane.SelectAll();
    ASSERT_EQ(pane.SelectedRowIndexes().size(), 2u);
    const QString dir = local.path();
    RecordingNeighbours neighbours;
    QTemporaryDir settings;
    // Preferences are read and written in a temporary plist; the editor set here is the one the
    // edit call names.
    UserDefaults defaults(settings.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    prefs.SetEditor("/bin/true");
    enum End { Pack, PackPassword, PackZipNoSwitch, Unpack, Droplet, Editor, EditorEmpty };
    struct Case {
        const char* what;
        End end;
        QString call; // what code 1 hands over; empty: nothing
    };
    const Case cases[] = {
        {"pack", Pack, "create a.txt,b.txt " + dir + " 2 /out/x.tgz [9]"},
        {"pack zip with password", PackPassword, "create a.txt,b.txt " + dir + " 4 /out/x.zip [5,pw]"},
        {"pack zip, password off", PackZipNoSwitch, "create a.txt,b.txt " + dir + " 4 /out/x.zip [5]"},
        {"unpack", Unpack, "unpack /in/a.zip /first 3"},
        {"droplet", Droplet, "droplet /out/Drop"},
        {"new file", Editor, "edit " + dir + "/new.txt /bin/true"},
        {"new file without a name", EditorEmpty, ""},
    };
    for (const Case& c : cases) {
        for (int code : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(code));
            neighbours.calls.clear();
            probe.freed = 0;
            NNewEntry* sheet = nullptr;
            if (c.end == Editor || c.end == EditorEmpty) {
                sheet = NewSheet<NNewEntry>();
                sheet->iNewEntry = c.end == Editor ? "new.txt" : "";
            }
            auto context = Context(sheet);
            switch (c.end) {
            case Pack:
                context->object1 = std::make_shared<PackChoice>(PackChoice{"/out/x.tgz", 2, "9", "pw", true});
                t.document.PackForZip(code, std::move(context));
                break;
            case PackPassword:
            case PackZipNoSwitch:
                context->object1 = std::make_shared<PackChoice>(
                    PackChoice{"/out/x.zip", kArchiveTypeZip, "5", "pw", c.end == PackPassword});
                t.document.PackForZip(code, std::move(context));
                break;
            case Unpack:
                context->object1 = std::make_shared<QString>("/in/a.zip");
                context->object2 = std::make_shared<QStringList>(QStringList{"/first", "/second"});
                t.document.SaveZip(code, std::move(context));
                break;
            case Droplet:
                context->object1 = std::make_shared<QString>("/out/Drop");
                t.document.SaveDroplet(code, std::move(context));
                break;
            case Editor:
            case EditorEmpty:
                t.document.NewBBedit(code, std::move(context));
                break;
            }
            EXPECT_EQ(probe.freed, 1);
            EXPECT_EQ(neighbours.calls, code == 1 && !c.call.isEmpty() ? QStringList{c.call} : QStringList{});
            if (!neighbours.calls.isEmpty() &&
                (c.end == Pack || c.end == PackPassword || c.end == PackZipNoSwitch || c.end == Unpack)) {
                // A pack or unpack handover leaves the pane locked, and it is unlocked so the next
                // case can start another.
                EXPECT_TRUE(pane.iLocalZipInProgress); // locked for the archive job
                pane.UnlockForLocalZip();
            }
            if (sheet)
                sheet->Window()->deleteLater();
        }
    }
}

// Members are paths relative to the pane's folder and are listed in the pane's order, not the
// order chosen. A chosen folder absorbs its chosen contents.
TEST_F(SheetAnswers, PackNamesEachChosenRowByItsPathInThePanesFolder) {
    QTemporaryDir local;
    ShowLocalFolder(local, {"a.txt", "sub/a.txt", "sub/b.txt"});
    // The sub folder is expanded so its rows exist and can be selected by path.
    pane.ExpandRow(pane.GetRowNamed("sub"));
    ASSERT_NE(pane.GetRowNamed("sub/a.txt"), nullptr);
    RecordingNeighbours neighbours;
    struct Case {
        QStringList chosen;
        QString members;
    };
    const Case cases[] = {
        {{"sub/a.txt"}, "sub/a.txt"},                // not the folder's own a.txt
        {{"a.txt", "sub/b.txt"}, "sub/b.txt,a.txt"}, // in the pane's order
        {{"sub", "sub/a.txt"}, "sub"},               // the folder brings its file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.join(',').toStdString());
        neighbours.calls.clear();
        // The first row replaces the selection (false), and the rest are added to it (true).
        pane.SelectRowIndex(pane.GetRowIndexNamed(c.chosen.front()), false);
        for (const QString& path : c.chosen.mid(1))
            pane.SelectRowIndex(pane.GetRowIndexNamed(path), true);
        ASSERT_EQ(pane.SelectedRowIndexes().size(), static_cast<size_t>(c.chosen.size()));
        auto context = Context();
        context->object1 = std::make_shared<PackChoice>(PackChoice{"/out/x.tgz", 2, "9", "", false});
        t.document.PackForZip(1, std::move(context));
        EXPECT_EQ(neighbours.calls,
                  QStringList{"create " + c.members + " " + local.path() + " 2 /out/x.tgz [9]"});
        pane.UnlockForLocalZip();
    }
}

// A confirmed quick connect with an address is expected to set the folder to visit after login at
// once. It connects only after kQuickConnectDelayMs, using a copy of the record. A refusal or an
// empty address never starts a command.
TEST_F(SheetAnswers, QuickConnectConnectsACopyOfTheRecordHalfASecondLater) {
    pane.SetType(kPaneLocal);
    t.document.SetLeftBrowser(&pane);
    struct Case {
        const char* what;
        int code;
        const char* addr;
        bool connects;
    };
    const Case cases[] = {
        {"refused", 2, "127.0.0.1:1", false},
        {"empty address", 1, "", false},
        {"connects", 1, "127.0.0.1:1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probe.freed = 0;
        auto record = std::make_shared<CServerInfo>();
        record->addr = c.addr;
        record->remote = CString("/after");
        auto context = Context();
        context->object1 = record;
        QElapsedTimer clock;
        clock.start();
        t.document.QuickConnect(c.code, std::move(context));
        EXPECT_EQ(probe.freed, 1);
        if (c.connects) {
            EXPECT_EQ(pane.iChangeDirAfterLogin, "/after");
            // The pane takes the copy when the connection starts; the run against a closed port may be
            // over before anyone looks.
            auto address = [&] {
                return pane.iConnectInfo && pane.iConnectInfo->addr.Text()
                           ? std::string(pane.iConnectInfo->addr.Text())
                           : std::string();
            };
            // Right after the call, the pane does not yet carry the new address, which is how the
            // delay shows.
            EXPECT_NE(address(), c.addr);
            ASSERT_TRUE(testenv::WaitUntil([&] { return address() == c.addr; }, 3s));
            // 50 ms of slack is allowed under the delay for timer coarseness.
            EXPECT_GE(clock.elapsed(), kQuickConnectDelayMs - 50);
            EXPECT_NE(pane.iConnectInfo.get(), record.get()); // a copy, not the sheet's own
            ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
        } else {
            // The predicate is never true, so this waits the whole delay plus 100 ms before
            // checking that nothing started.
            testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(kQuickConnectDelayMs + 100));
            EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        }
    }
    // Undoes SetLeftBrowser before the pane goes away.
    t.document.SetLeftBrowser(nullptr);
}

// Selecting by pattern is expected to store the pattern as the last selection in preferences.
TEST_F(SheetAnswers, SelectByPatternCloseAndSynchronizeFreeTheirRecord) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    pane.SetType(kPaneLocal);
    auto* sheet = NewSheet<NNewEntry>();
    sheet->iNewEntry = "*.txt";
    auto context = Context(sheet);
    context->flag = true;
    t.document.SelectGroup(1, std::move(context));
    EXPECT_EQ(probe.freed, 1);
    EXPECT_EQ(prefs.LastSel(), "*.txt");
    sheet->Window()->deleteLater();

    int quits = 0;
    // iTerminate is replaced by a counter. Of the four Close calls, cancelled and confirmed each
    // with quit off and on, exactly one must lead to it.
    t.document.iTerminate = [&] { ++quits; };
    for (bool quit : {false, true}) {
        for (int code : {2, 1}) {
            probe.freed = 0;
            auto closing = Context();
            closing->flag = quit;
            t.document.Close(code, std::move(closing));
            EXPECT_EQ(probe.freed, 1);
        }
    }
    EXPECT_EQ(quits, 1);
    // The window is expected to be marked closing after these calls.
    EXPECT_TRUE(t.document.iWindowIsClosing);
    // Synchronizing frees its record whether it is confirmed or cancelled.
    for (int code : {1, 2}) {
        probe.freed = 0;
        t.document.SynchronizeFolders(code, Context());
        EXPECT_EQ(probe.freed, 1);
    }
}

} // namespace
