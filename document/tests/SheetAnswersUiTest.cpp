// The ends of the document's sheets: what each answer starts, writes into a client's channel and frees.
#include "document/DocumentHelpers.h"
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
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>

namespace {

using namespace std::chrono_literals;

// What a started command carried.
struct Started {
    int kind = 0;
    std::string p1, p2, p3;
    std::vector<std::string> names, specs;
    std::vector<uint32_t> attribs;
    std::vector<uint64_t> sizes;
};

std::string Text(const XString& s) {
    return s.Text() ? s.Text() : "";
}

// What the pane's client was started with: read once its run (against no server) ended, when the worker
// no longer touches its parameters.
std::optional<Started> StartedCommand(NFileBrowser& pane) {
    const int kind = pane.iAsyncCommand;
    if (kind == kCmdIdle)
        return std::nullopt;
    if (!testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s))
        return std::nullopt;
    CFtpClient& c = *pane.iFtp;
    Started s;
    s.kind = kind;
    s.p1 = Text(c.param1);
    s.p2 = Text(c.param2);
    s.p3 = Text(c.param3);
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (c.items && c.items->GetNext(&e, &pos)) {
        s.names.push_back(Text(e->name));
        s.specs.push_back(e->spec ? FSSpecPath(*e->spec) : "");
        s.attribs.push_back(e->attrib);
        s.sizes.push_back(e->size);
    }
    return s;
}

// A client that runs nothing here, whose answer pipe can be looked at without reading it.
class ChannelClient : public CFtpClient {
public:
    ~ChannelClient() override { StopAndWaitForRun(); }
    bool HasAnswer() {
        pollfd p{answerPipe[0].load(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

// Counts its own destruction: the record's owned object tells how often the record was let go of.
struct Probe {
    int freed = 0;
    std::unique_ptr<QObject> Make() {
        auto object = std::make_unique<QObject>();
        QObject::connect(object.get(), &QObject::destroyed, [this] { ++freed; });
        return object;
    }
};

class SheetAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
    }
    void TearDown() override { CloseSheets(t.controller->Window(), 2); }

    std::unique_ptr<SheetContext> Context(QObject* sheet = nullptr) {
        auto context = std::make_unique<SheetContext>();
        context->browser = &pane;
        context->sheet = sheet;
        context->owned = probe.Make();
        return context;
    }
    // The one command the last answer started; none when it started nothing.
    std::optional<Started> Command() { return StartedCommand(pane); }
    // The answer waiting in the client's pipe, and that nothing follows it.
    static std::optional<std::pair<int, QByteArray>> Answer(ChannelClient& client) {
        if (!client.HasAnswer())
            return std::nullopt;
        uint32_t length = 0;
        char* bytes = nullptr;
        const int code = client.WaitAnswer(&length, &bytes);
        QByteArray payload(bytes, static_cast<int>(length));
        delete[] bytes;
        EXPECT_EQ(client.PollAnswer(), 0);
        return std::make_pair(code, payload);
    }
    QWidget* Window() { return t.controller->Window(); }

    QTreeView view;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    Probe probe;
};

template <typename Sheet> Sheet* NewSheet() {
    auto* sheet = new Sheet();
    sheet->InitWithNib();
    return sheet;
}

TEST_F(SheetAnswers, CredentialQuestionsGetExactlyOneAnswerOnTheirChannel) {
    auto owned = std::make_unique<ChannelClient>();
    ChannelClient& client = *owned;
    pane.iFtp = std::move(owned);
    pane.SetType(kPaneLocal);
    t.document.InitFtp(&pane);
    pane.SetType(kPaneRemote);
    client.CreatePipe();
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
        SetAnswerChannel(context.get(), &client); // the asking channel
        if (c.prompt)
            t.document.UserPassPrompt(c.code, std::move(context));
        else
            t.document.UserPassRetype(c.code, std::move(context));
        EXPECT_EQ(probe.freed, 1);
        const auto answer = Answer(client);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.answer);
        EXPECT_EQ(answer->second, c.payload);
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

TEST_F(SheetAnswers, AClientAskingForItsLoginGetsTheLoginSheetAndOneAnswer) {
    auto owned = std::make_unique<ChannelClient>();
    ChannelClient& client = *owned;
    pane.iFtp = std::move(owned);
    pane.SetType(kPaneLocal);
    t.document.InitFtp(&pane);
    pane.SetType(kPaneRemote);
    client.CreatePipe();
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
        EXPECT_FALSE(client.HasAnswer());
        if (c.button == 0) {
            delete shown;
        } else {
            for (QAbstractButton* button : shown->findChildren<QAbstractButton*>())
                if (SheetPanel::Tag(button) == c.button && !qobject_cast<QCheckBox*>(button))
                    button->click();
        }
        ASSERT_TRUE(testenv::WaitUntil([&] { return client.HasAnswer(); }, 5s));
        const auto answer = Answer(client);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.answer);
        EXPECT_EQ(answer->second, c.payload);
        QCoreApplication::processEvents();
        EXPECT_FALSE(client.HasAnswer());
        CloseSheets(Window(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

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
        for (CFTypeRef kept : book.entries)
            EXPECT_EQ(kept, entry);
        book.entries.clear();
        sheet->Window()->deleteLater();
    }
    NAddrBookLink::SetShared(nullptr);
    pane.iConnectInfo->SetABObject(nullptr);
    CFRelease(entry);
}

TEST_F(SheetAnswers, CommandEndsStartTheirKindOnlyOnOK) {
    QTemporaryDir local;
    FSRef ref;
    FSSpec folder;
    ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &folder), noErr);
    const std::string head = local.path().toStdString();
    const uint64_t tt = static_cast<uint64_t>(NDocument::TransferType());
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
    const char* masks[] = {"", "", "", "133", "022", "777"};
    for (int code : {2, 1}) {
        int row = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (code == 1 ? " OK" : " cancelled"));
            probe.freed = 0;
            pane.iCwdOnLink = false;
            pane.iUseOfflineBrowsing = c.end == Raw;
            pane.iSelectRemoteOn.clear();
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
                s->SetDestFolder(folder);
                sheet = s;
            }
            context = Context(sheet);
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
            ASSERT_EQ(command.has_value(), code == 1);
            if (command) {
                EXPECT_EQ(command->kind, c.kind);
                if (c.end == Perm)
                    EXPECT_EQ(command->p1, masks[row]);
                if (c.end == GoTo || c.end == Raw)
                    EXPECT_EQ(command->p1, c.typed);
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

TEST_F(SheetAnswers, ATypedPathNamingNoItemIsRefusedWithItsSheet) {
    for (const char* typed : {"/pub/..", "/pub/.", "/pub/", "", ".."}) {
        SCOPED_TRACE(typed);
        probe.freed = 0;
        pane.iConnectInfo->getfile = CString("old");
        auto* sheet = NewSheet<NDownloadItem>();
        sheet->iName = typed;
        t.document.DownloadItem(1, Context(sheet));
        EXPECT_EQ(probe.freed, 1);
        EXPECT_FALSE(Command().has_value());
        EXPECT_EQ(document::CStringText(pane.iConnectInfo->getfile), "old");
        EXPECT_TRUE(SheetText(Window()).contains(QString::fromUtf8(typed)));
        EXPECT_FALSE(SheetText(Window()).isEmpty());
        CloseSheets(Window());
        sheet->Window()->deleteLater();
    }
}

// Rows of a remote pane built by hand: each named by its path, folders before what they hold.
struct RowTree {
    CFileInfoList entries;
    std::vector<std::unique_ptr<NFileBrowserRow>> rows;
    std::map<std::string, NFileBrowserRow*> byPath;
    NFileBrowserRow* Add(NBrowser* pane, const std::string& path, bool folder) {
        auto* entry = new FileInfoClass(PathLastComponent("/" + path).c_str(), 1, folder ? kAttribFolder : 0,
                                        static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
        entries.Add(entry);
        auto row = std::make_unique<NFileBrowserRow>(pane);
        row->iName = QString::fromStdString(PathLastComponent("/" + path));
        row->SetItemID(entry);
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            row->pParent = byPath.at(path.substr(0, slash));
        byPath[path] = row.get();
        rows.push_back(std::move(row));
        return rows.back().get();
    }
};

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
        for (const std::string& path : c.set) {
            std::string walked;
            for (const QString& part : QString::fromStdString(path).split('/')) {
                walked += (walked.empty() ? "" : "/") + part.toStdString();
                if (!tree.byPath.count(walked))
                    tree.Add(nullptr, walked, walked != path);
            }
            set.push_back(tree.byPath.at(path));
        }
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
    bool ListingRequest(const QString& path) override {
        requests << path;
        return true;
    }
    QStringList requests;
};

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
    EXPECT_EQ(pane.iAsyncCommand, kCmdDelete);
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
    EXPECT_EQ(client.names, (std::vector<std::string>{"d", "e/one", "e/two"}));
    ASSERT_FALSE(client.attribs.empty());
    EXPECT_EQ(client.attribs[0], static_cast<uint32_t>(kAttribFolder));
    const QString again = QString::fromLatin1(kListingMarkerAgain);
    EXPECT_EQ(pane.requests, (QStringList{again, again + "e"}));
    EXPECT_TRUE(pane.iNeedRefresh);

    // A refusal, or a confirmation with nothing chosen, starts nothing.
    for (int code : {1, 2}) {
        auto none = std::make_unique<SheetContext>();
        none->browser = &pane;
        none->object2 = std::make_shared<std::vector<NFileBrowserRow*>>(code == 1 ? 0 : 1, tree.byPath["d"]);
        t.document.iLocalErrors << "stale";
        t.document.DeleteItems(code, std::move(none));
        EXPECT_TRUE(t.document.iLocalErrors.isEmpty());
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    }
    t.document.RemoveBrowser(&pane);
}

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
    EXPECT_TRUE(t.document.iWindowIsClosing);
    for (int code : {1, 2}) {
        probe.freed = 0;
        t.document.SynchronizeFolders(code, Context());
        EXPECT_EQ(probe.freed, 1);
    }
}

} // namespace
