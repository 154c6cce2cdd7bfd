// What a Get Info window asks of a remote pane, recorded by a client that keeps the blocks it is given: the
// blocks of kinds 16, 18, 19 and 41, the admission rules, and refused starts that leave the pane as it was.
// Then the stop matrix, the mask sources of the upload permissions and the download list of the completion.
#include "document/DocumentHelpers.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/LocalWorkers.h"
#include "window/NZIP.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace std::chrono_literals;

// A null text reads as an empty string, so the vectors below can be compared.
std::string Text(const XString& text) {
    return text.Text() ? text.Text() : "";
}

// Keeps what each command was given instead of sending it anywhere.
class BlockRecorder : public CFtpClient {
public:
    // Waits for the client's run to end before the recorded members are destroyed.
    ~BlockRecorder() override { StopAndWaitForRun(); }
    bool SetPermissions(const char*, const char*) override { return Keep(); }
    bool SetOwner() override { return Keep(); }
    // Records the masks, the recursion flag and the names in list order, as the client was given
    // them; a null list leaves names empty.
    bool ApplyDefaultPermissionsToList(CFileInfoList* list, bool recursive, bool*) override {
        // Every write happens under the mutex; the tests read the fields only after the pane is
        // idle again.
        const std::lock_guard<std::mutex> lock(mutex);
        masks = {orMask, andMask};
        this->recursive = recursive;
        names.clear();
        FileInfoClass* entry = nullptr;
        int position = 0;
        while (list && list->GetNext(&entry, &position))
            names.push_back(Text(entry->name));
        return true;
    }
    bool Keep() {
        const std::lock_guard<std::mutex> lock(mutex);
        // The three parameters the client was given; the tests show them as the path, the mode or
        // flagged owner, and the recursion flag or group.
        texts = {Text(param1), Text(param2), Text(param3)};
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> texts, names;
    std::pair<uint16_t, uint16_t> masks;
    bool recursive = false;
};

// A Get Info window that notes what it is told.
class InfoWindow : public QObject, public NGetInfoWindow {
public:
    void CloseGetInfo() override {}
    void PermReady(bool ok, bool stopped) override { ready.push_back({ok, stopped}); }
    std::vector<std::pair<bool, bool>> ready;
};

class RemoteInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is kept before ownership moves into pane.iFtp, so the tests can still
        // reach the recorder.
        auto owned = std::make_unique<BlockRecorder>();
        client = owned.get();
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        pane.iStatus = &t.status;
        pane.iFtp = std::move(owned);
        // InitFtp comes after iFtp is set, and the pane is then made remote with two folder rows,
        // docs and pics, with no dates.
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
        pane.iListing.Add(new FileInfoClass("docs", 0, kAttribFolder,
                                            static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                            "drwxr-xr-x"));
        pane.iListing.Add(new FileInfoClass("pics", 0, kAttribFolder,
                                            static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                            "drwxr-xr-x"));
        NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    }
    // The pane is taken out of the document before it is destroyed.
    void TearDown() override { t.document.RemoveBrowser(&pane); }
    bool Idle() {
        return testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s);
    }
    // The client answers every start with "busy" (after its 0.9 s of polls).
    void MakeClientRefuse() { client->command.Write(kCmdFind); }
    static CFileInfoList Folders(std::initializer_list<const char*> names) {
        CFileInfoList list;
        for (const char* name : names)
            list.Add(new FileInfoClass(name, 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                       nullptr, nullptr, "drwxr-xr-x"));
        return list;
    }
    QString SizeText(const char* name) { return pane.GetRowNamed(name)->iSize; }

    DocumentTestPane t;
    NFileBrowser pane;
    QTreeView view;
    BlockRecorder* client = nullptr;
    InfoWindow info;
};

TEST_F(RemoteInfo, ChangeRemPermBlocksCarryModeRecursionAndMasks) {
    // The string form records the asking window in iInfoPerm and sets iNeedRefresh because the
    // change is recursive; the non-recursive call below leaves it false.
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, "/w/docs", "755", true, &pane));
    EXPECT_EQ(pane.iInfoPerm, &info);
    EXPECT_TRUE(pane.iNeedRefresh);
    ASSERT_TRUE(Idle());
    // The third text is "Y" for a recursive change and "N" otherwise.
    EXPECT_EQ(client->texts, (std::vector<std::string>{"/w/docs", "755", "Y"}));

    // Cleared by hand because a pane admits one permission change at a time while a window is
    // recorded.
    pane.iInfoPerm = nullptr;
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, "/w/docs", "700", false, &pane));
    EXPECT_FALSE(pane.iNeedRefresh);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(client->texts, (std::vector<std::string>{"/w/docs", "700", "N"}));

    // The masks as the permission grid gives them: 0755 set and 0022 cleared (a clear mask keeping every
    // other bit), recursively. The client keeps (mode | high) & low.
    EXPECT_EQ(NDocument::PermissionMaskWord(0755, 0xFFED), (0755u << 16) | 0xFFEDu);
    const CFileInfoList list = Folders({"docs", "pics"});
    pane.iInfoPerm = nullptr;
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, &list, 0755, 0xFFED, true, &pane));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(client->masks.first, 0755);
    // A 0644 item gets (0644 | 0755) & 0xFFED = 0755.
    EXPECT_EQ((0644 | client->masks.first) & client->masks.second & 0777, 0755);
    EXPECT_TRUE(client->recursive);
    EXPECT_EQ(client->names, (std::vector<std::string>{"docs", "pics"}));
    // The caller's list is the caller's: no head entry went into it.
    EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(RemoteInfo, ChangeUserGroupJoinsTheRecursionFlagAndTheOwner) {
    struct Case {
        bool recurse;
        const char* owner;
    };
    // The owner text carries the recursion flag as a prefix: "Y" or "N" before the name.
    for (const Case& c : {Case{true, "Ystaff"}, Case{false, "Nstaff"}}) {
        pane.iInfoPerm = nullptr;
        ASSERT_TRUE(t.document.ChangeUserGroup(&info, "/w/docs", "staff", "wheel", c.recurse, &pane));
        EXPECT_EQ(pane.iNeedRefresh, c.recurse);
        ASSERT_TRUE(Idle());
        EXPECT_EQ(client->texts, (std::vector<std::string>{"/w/docs", c.owner, "wheel"}));
    }
}

TEST_F(RemoteInfo, AdmissionRefusesWithoutStartingAnything) {
    NFileBrowser local;
    local.SetType(kPaneLocal);
    const CFileInfoList list = Folders({"docs"});
    // Refused: a local pane, an empty path and a null list.
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, "/w", "755", true, &local));
    EXPECT_FALSE(t.document.ChangeUserGroup(&info, "/w", "staff", "-", false, &local));
    EXPECT_FALSE(t.document.CalcOneDirSize(&info, "/w", "docs", &local));
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, QString(), "755", true, &pane));
    EXPECT_FALSE(t.document.CalcMultiDirSize(&info, nullptr, &pane));

    // One permission change at a time.
    InfoWindow other;
    pane.iInfoPerm = &other;
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, "/w", "755", true, &pane));
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, &list, 0755, 0022, true, &pane));
    EXPECT_FALSE(t.document.ChangeUserGroup(&info, "/w", "staff", "-", false, &pane));
    // The refused calls leave the other window recorded and the caller's list at its one entry.
    EXPECT_EQ(pane.iInfoPerm, &other);
    EXPECT_EQ(list.GetCount(), 1);
    pane.iInfoPerm = nullptr;

    // A pane running a command takes none.
    pane.iAsyncCommand = kCmdListFolder;
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, "/w", "755", true, &pane));
    pane.iAsyncCommand = kCmdIdle;
    EXPECT_EQ(pane.iInfoPerm, nullptr);
}

TEST_F(RemoteInfo, SizeRequestsShowTheIndicatorAndASecondOneWaits) {
    const QString counting = DocumentTestPane::Text("CalcIndicator");
    t.document.stepwise = true; // the finished count changes nothing here
    const CFileInfoList list = Folders({"docs", "pics"});
    ASSERT_TRUE(t.document.CalcMultiDirSize(&info, &list, &pane));
    // Each folder gets one counter item pointing back to the asking window, and its row's size
    // shows the indicator until the count ends.
    EXPECT_EQ(pane.CounterListSize(), 2);
    EXPECT_EQ(SizeText("docs"), counting);
    EXPECT_EQ(SizeText("pics"), counting);
    EXPECT_EQ(pane.CounterListItem(0)->iGetInfo, &info);
    ASSERT_TRUE(Idle());
    // Items still counted: another request waits for them.
    EXPECT_FALSE(t.document.CalcOneDirSize(&info, "/w/docs", "docs", &pane));
    EXPECT_FALSE(t.document.CalcMultiDirSize(&info, &list, &pane));
    pane.DisposeCounterList();
    ASSERT_TRUE(t.document.CalcOneDirSize(&info, "/w/docs", "docs", &pane));
    // iName holds the full path and iDisplayedName the row's name.
    EXPECT_EQ(pane.CounterListItem(0)->iName, "/w/docs");
    EXPECT_EQ(pane.CounterListItem(0)->iDisplayedName, "docs");
    ASSERT_TRUE(Idle());
}

TEST_F(RemoteInfo, RefusedStartsLeaveNothingBehind) {
    const QString before = SizeText("docs");
    pane.iNeedRefresh = false;
    // Each refused start costs the client's polls, about 0.9 s.
    MakeClientRefuse();
    const CFileInfoList list = Folders({"docs", "pics"});
    EXPECT_FALSE(t.document.CalcMultiDirSize(&info, &list, &pane));
    // The refused count leaves no counter items and does not change the row's size text.
    EXPECT_EQ(pane.CounterListSize(), 0);
    EXPECT_EQ(SizeText("docs"), before);
    EXPECT_FALSE(t.document.CalcOneDirSize(&info, "/w/pics", "pics", &pane));
    EXPECT_EQ(pane.CounterListSize(), 0);

    // After the refused starts, the selected row, the pane's flags and its stored selection are
    // all as they were before.
    pane.SelectItem("pics");
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, &list, 0755, 0022, true, &pane));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_FALSE(t.document.ChangeRemPerm(&info, "/w", "755", true, &pane));
    EXPECT_FALSE(t.document.ChangeUserGroup(&info, "/w", "staff", "-", true, &pane));
    EXPECT_EQ(pane.iInfoPerm, nullptr);
    EXPECT_FALSE(pane.iNeedRefresh);
    EXPECT_FALSE(pane.IsStoredSelectionInternally());
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, "pics");
    // Releases the client, so the next start is accepted.
    client->command.Write(kCmdIdle);
    // Nothing stayed pending: the next request starts.
    EXPECT_TRUE(t.document.ChangeRemPerm(&info, "/w", "755", true, &pane));
    ASSERT_TRUE(Idle());
}

// A Get Info window may close while its count or change still runs: the end of the command must not reach it.
TEST_F(RemoteInfo, AWindowClosedWhileItsCommandRunsIsNotReached) {
    const CFileInfoList list = Folders({"docs"});
    // Made on the heap so it can be deleted while the pane's command still refers to it.
    auto* counting = new InfoWindow;
    ASSERT_TRUE(t.document.CalcMultiDirSize(counting, &list, &pane));
    ASSERT_TRUE(Idle());
    delete counting;
    t.document.stepwise = false;
    // Simulates a size count finishing with the result "42"; the completion must drop the counter
    // items without reaching the deleted window.
    pane.iAsyncCommand = kCmdFolderSize;
    client->state = kFtpNoErr;
    client->resultText = "42";
    t.document.FinishAsyncCommand(&pane);
    EXPECT_EQ(pane.CounterListSize(), 0);

    // Asked by a window no pane lists yet.
    t.document.stepwise = true;
    auto* changing = new InfoWindow;
    ASSERT_TRUE(t.document.ChangeRemPerm(changing, "/w/docs", "755", false, &pane));
    ASSERT_TRUE(Idle());
    delete changing;
    // The pane holds no pointer to the deleted window; the completion of kCmdSetPermissions below
    // then runs with no window to tell.
    EXPECT_EQ(pane.iInfoPerm, nullptr);
    t.document.stepwise = false;
    pane.iAsyncCommand = kCmdSetPermissions;
    t.document.FinishAsyncCommand(&pane);
}

// Owner and group go into one command line after the word: a name that is not one word, or reads like an
// option, would change what the server is told to do. "-" alone is "leave it".
TEST_F(RemoteInfo, OwnerAndGroupNamesAreOneWord) {
    struct Case {
        const char* owner;
        const char* group;
    };
    // Refused: an embedded space, tab, or CR LF; a leading dash; and an empty name. Each case
    // leaves the pane idle with no window recorded.
    for (const Case& c : {Case{"staff /etc/passwd", "-"}, Case{"-", "wheel x"}, Case{"a\r\nDELE f", "-"},
                          Case{"-R", "-"}, Case{"-", "--reference=/x"}, Case{"", "-"}, Case{"-", "\tg"}}) {
        SCOPED_TRACE(std::string(c.owner) + "|" + c.group);
        EXPECT_FALSE(t.document.ChangeUserGroup(&info, "/w/docs", c.owner, c.group, false, &pane));
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        EXPECT_EQ(pane.iInfoPerm, nullptr);
    }
    ASSERT_TRUE(t.document.ChangeUserGroup(&info, "/w/docs", "-", "wheel", false, &pane));
    ASSERT_TRUE(Idle());
    // "-" passes unchanged and is sent as "N-" for a change that is not recursive.
    EXPECT_EQ(client->texts, (std::vector<std::string>{"/w/docs", "N-", "wheel"}));
}

TEST_F(RemoteInfo, TheCompletionTellsTheRequesterAndLeavesTheRefusalToIt) {
    t.document.stepwise = false;
    struct Case {
        const char* what;
        bool asked;
        int state;
        const char* reply;
        bool sheet;
    };
    const Case cases[] = {
        // The panel that asked shows the refusal itself: a sheet here would hide it behind the main window.
        {"refused, asked", true, kFtpReplyErr, "500 Unknown SITE command", false},
        {"refused, nobody asked", false, kFtpReplyErr, "500 Unknown SITE command", false},
        {"done, asked", true, kFtpNoErr, "200 Done", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.ready.clear();
        // The case sets whether a window waits for the result.
        pane.iInfoPerm = c.asked ? &info : nullptr;
        pane.iNeedRefresh = false;
        pane.iAsyncCommand = kCmdSetOwner;
        client->state = c.state;
        client->reply = c.reply;
        t.document.FinishAsyncCommand(&pane);
        EXPECT_EQ(pane.iInfoPerm, nullptr);
        // No case leaves a sheet on the main window.
        EXPECT_EQ(!SheetText(t.controller->Window()).isEmpty(), c.sheet);
        if (c.asked)
            EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{c.state == kFtpNoErr, false}}));
        else
            EXPECT_TRUE(info.ready.empty());
        // Any sheet is closed before the next case, so cases do not see each other's sheets.
        CloseSheets(t.controller->Window(), 2);
    }
}

TEST_F(RemoteInfo, AvailabilityOfARemoteSelection) {
    // The delete function is 241 with nothing selected and 1 once the folder docs is selected.
    EXPECT_EQ(t.document.DetermineDeleteFunctionFor(&pane), 241) << "nothing selected";
    EXPECT_FALSE(t.document.AnyFileSelectedOtherThenUpDir(&pane));
    EXPECT_FALSE(t.document.DetermineRenameFunctionFor(&pane, true));
    EXPECT_FALSE(t.document.DetermineCalcFunctionFor(&pane));
    pane.SelectItem("docs");
    EXPECT_EQ(t.document.DetermineDeleteFunctionFor(&pane), 1);
    EXPECT_TRUE(t.document.AnyFileSelectedOtherThenUpDir(&pane));
    EXPECT_TRUE(t.document.DetermineCalcFunctionFor(&pane));
    EXPECT_FALSE(t.document.DetermineAliasFunctionFor(&pane)) << "only Amazon S3 makes remote aliases";
    // The protocol of iConnectInfo decides the new-folder and alias functions:
    // kServerProtocolYouTube allows no new folder, kServerProtocolAmazonS3 allows both.
    pane.iConnectInfo = std::make_unique<CServerInfo>();
    pane.iConnectInfo->protocol = kServerProtocolYouTube;
    EXPECT_FALSE(t.document.DetermineNewFolderFunctionFor(&pane));
    pane.iConnectInfo->protocol = kServerProtocolAmazonS3;
    EXPECT_TRUE(t.document.DetermineNewFolderFunctionFor(&pane));
    EXPECT_TRUE(t.document.DetermineAliasFunctionFor(&pane));
}

// ---- Stopping ----

class FakeArchive : public NZIP {
public:
    const CFileInfoList* Listing() const override { return nullptr; }
    QString Folder() const override { return {}; }
    bool AppendFile(const QString&, const QString&) override { return false; }
    bool UnpackFile(const QString&, const QString&, int) override { return false; }
    void SetServer(const CServerInfo*, const char*) override {}
    const char* UploadFolder() const override { return nullptr; }
    // Counts calls, so the stop test can check that the archive job was cancelled once.
    void Cancel() override { ++cancelled; }
    int cancelled = 0;
};

TEST_F(RemoteInfo, StopPaneMatrix) {
    NFileBrowser local;
    QTreeView localView;
    local.SetupBrowser(&localView, nullptr, &t.document, true);
    local.SetType(kPaneLocal);
    t.document.AddBrowser(&local);
    local.iOppositeBrowser = nullptr;

    // Nothing to stop locally.
    EXPECT_FALSE(t.document.BrowserCanBeStopped(&local));
    EXPECT_FALSE(t.document.Stop(true, &local));
    // A local copy is asked to stop.
    local.iLocalCopier.reset(NewLocalCopier());
    local.iLocalCopyInProgress = true;
    EXPECT_TRUE(t.document.BrowserCanBeStopped(&local));
    EXPECT_TRUE(t.document.Stop(true, &local));
    EXPECT_TRUE(LocalCopierStopRequested(local.iLocalCopier.get()));
    local.iLocalCopyInProgress = false;
    // An archive job is cancelled.
    FakeArchive archive;
    // The pointer to the stack archive is cleared before the archive goes out of scope.
    local.iZip = &archive;
    local.iLocalZipInProgress = true;
    EXPECT_TRUE(t.document.Stop(true, &local));
    EXPECT_EQ(archive.cancelled, 1);
    local.iLocalZipInProgress = false;
    local.iZip = nullptr;

    // The keep-alive cannot be stopped; the stop button offers a disconnect.
    t.document.SetLeftBrowser(&pane);
    // kCmdNoop cannot be stopped but can be disconnected; SetStopButtonForDisconnect returns the
    // pane and leaves iStopIsDispl false.
    pane.iAsyncCommand = kCmdNoop;
    EXPECT_FALSE(t.document.BrowserCanBeStopped(&pane));
    EXPECT_TRUE(t.document.AnyBrowserCanBeDisconnected());
    EXPECT_EQ(t.document.SetStopButtonForDisconnect(false), &pane);
    EXPECT_FALSE(pane.iStopIsDispl);

    // A remote command: the counts end with "-", the waiting Get Info hears of the stop, the client is
    // asked to stop and the pane shows it.
    pane.iAsyncCommand = kCmdFolderSize;
    EXPECT_TRUE(t.document.AnyBrowserCanBeStopped());
    NCounterItem item;
    item.iName = "/w/docs";
    item.iDisplayedName = "docs";
    // After the stop, the counted row shows "-", the counter list is empty, the window hears
    // (false, true) and is forgotten, and the pane stays remote.
    pane.AddCounterListItem(item);
    pane.iInfoPerm = &info;
    EXPECT_TRUE(t.document.Stop(true, &pane));
    EXPECT_TRUE(client->IsStopRequested());
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text("StatABOR"));
    EXPECT_EQ(SizeText("docs"), "-");
    EXPECT_EQ(pane.CounterListSize(), 0);
    EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_EQ(pane.iInfoPerm, nullptr);
    EXPECT_EQ(pane.Type(), kPaneRemote);

    // Connect and login are not stopped but disconnected, as is a pane asked to disconnect.
    for (int kind : {kCmdConnect, kCmdLogin, kCmdListFolder}) {
        SCOPED_TRACE(kind);
        pane.SetType(kPaneRemote);
        pane.iAsyncCommand = kind;
        // Connect and login are disconnected on a stop; a listing is disconnected only because the
        // third argument asks for it.
        EXPECT_TRUE(t.document.Stop(true, &pane, kind == kCmdListFolder));
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        EXPECT_EQ(pane.Type(), kPaneLocal);
        EXPECT_TRUE(pane.iTrace->Lines().join("\n").contains(DocumentTestPane::Text("UserDisc")));
    }
    // A null pane is refused.
    EXPECT_FALSE(t.document.Stop(true, nullptr));
    // The left browser is restored and the local pane removed before those locals are destroyed.
    t.document.SetLeftBrowser(t.pane.get());
    t.document.RemoveBrowser(&local);
}

// ---- The upload permissions ----

TEST_F(RemoteInfo, SetPermissionsMaskSources) {
    struct Case {
        const char* what;
        int lastKind;
        bool lastOk;
        const char* reply;
        uint32_t stored;
        unsigned mask;
    };
    // The mask is read as octal from a successful kCmdResetUmask reply; otherwise the client's
    // stored mask is used, with 0xFFFFFFFF meaning none is stored and 0133 as the default. Digits
    // in an error reply are ignored; "7777" is out of range and "029" is not octal, so each falls
    // back as described.
    const Case cases[] = {
        {"a UMASK reply", kCmdResetUmask, true, "200 UMASK is 022", 0xFFFFFFFFu, 022},
        {"an error reply with digits", kCmdRawCommand, false, "500 See RFC 959", 0xFFFFFFFFu, 0133},
        {"a refused UMASK query", kCmdResetUmask, false, "550 Try 077", 027, 027},
        {"a stored UMASK", kCmdListFolder, true, "226 Transfer complete", 002, 002},
        {"none", kCmdIdle, false, "", 0xFFFFFFFFu, 0133},
        {"out of range", kCmdResetUmask, true, "200 UMASK 7777", 0xFFFFFFFFu, 0133},
        {"not octal", kCmdResetUmask, true, "200 UMASK 029", 027, 027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pane.iLastKind = c.lastKind;
        pane.iLastKindOk = c.lastOk;
        client->reply = c.reply;
        client->umask = c.stored;
        EXPECT_EQ(NDocument::CurrentUploadMask(&pane), c.mask);
    }
}

TEST_F(RemoteInfo, ThePermissionSheetTakesOctalModesUpTo777Only) {
    pane.iLastKind = kCmdResetUmask;
    pane.iLastKindOk = true;
    // A UMASK reply of 022 makes the field start at 755, that is 0777 with 022 cleared.
    client->reply = "200 UMASK is 022";
    QWidget* window = t.controller->Window();
    t.document.SetPermissions(&pane);
    QDialog* sheet = NSApplication::attachedSheet(window);
    ASSERT_NE(sheet, nullptr);
    auto* field = sheet->findChild<QLineEdit*>("iChmod");
    auto* ok = sheet->findChild<QPushButton*>("iOkBt");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(field->text(), "755");
    EXPECT_TRUE(sheet->findChild<QCheckBox*>("iMatrix2")->isChecked());
    EXPECT_FALSE(sheet->findChild<QCheckBox*>("iMatrix4")->isChecked());
    testenv::Shot(sheet, "upload_permissions_sheet.png");
    MakeClientRefuse(); // nothing may be sent while the sheet refuses
    // Rejected: values above 777, non-octal digits, letters, negatives and an empty field. Each
    // time the sheet stays attached and nothing is sent.
    for (const char* typed : {"800", "1000", "7777", "abc", "", "-1", "9"}) {
        SCOPED_TRACE(typed);
        field->setText(typed);
        ok->click();
        EXPECT_EQ(NSApplication::attachedSheet(window), sheet);
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    }
    client->command.Write(kCmdIdle);
    // An accepted 640 is sent as the mask 137, that is 0777 with 0640 cleared, in a kCmdSetUmask
    // command.
    field->setText("640");
    ok->click();
    EXPECT_EQ(pane.iAsyncCommand, kCmdSetUmask);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text(client->param1), "137");
}

// ---- Transfers on completion ----

class DownloadRecorder : public CFtpClient {
public:
    ~DownloadRecorder() override { StopAndWaitForRun(); }
    bool DownloadItems(bool) override {
        FileInfoClass* entry = nullptr;
        int position = 0;
        while (items && items->GetNext(&entry, &position))
            entries.push_back({Text(entry->name), document::CStringText(entry->cname), entry->size,
                               entry->attrib, entry->spec ? FSSpecPath(*entry->spec) : std::string()});
        return true;
    }
    struct Entry {
        std::string name;
        QString cname;
        UInt64 size;
        UInt32 attrib;
        std::string path;
    };
    std::vector<Entry> entries;
};

TEST(TransfersOnCompletion, DownloadFilesFromArrayHeadsTheListWithTheDestination) {
    DocumentTestPane t;
    QTemporaryDir folder;
    NFileBrowser pane;
    QTreeView view;
    pane.SetupBrowser(&view, nullptr, &t.document, false);
    auto owned = std::make_unique<DownloadRecorder>();
    DownloadRecorder& client = *owned;
    pane.iFtp = std::move(owned);
    t.document.InitFtp(&pane);
    pane.SetType(kPaneRemote);

    // Refused: an empty list, a null pane and a destination folder that does not exist.
    EXPECT_FALSE(t.document.DownloadFilesFromArray({}, folder.path(), "/w", &pane));
    EXPECT_FALSE(t.document.DownloadFilesFromArray({"/w/a"}, folder.path(), "/w", nullptr));
    EXPECT_FALSE(t.document.DownloadFilesFromArray({"/w/a"}, folder.path() + "/missing/deeper", "/w", &pane));
    // Paths that name no item (a script may give any text) are left out, and alone start nothing.
    EXPECT_FALSE(
        t.document.DownloadFilesFromArray({"", ".", "..", "/w/..", "/"}, folder.path(), "/w", &pane));
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    // The empty path and "../" are dropped, and the two remaining items start the download.
    ASSERT_TRUE(t.document.DownloadFilesFromArray({"/w/a.txt", "", "../", "/w/sub/b.txt"}, folder.path(),
                                                  "/w", &pane));
    EXPECT_TRUE(pane.iNeedRefresh);
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
    // The list starts with an entry for the destination (size 1, attrib 0x200, the folder's path),
    // followed by the two items, each with its last path part as cname.
    ASSERT_EQ(client.entries.size(), 3u);
    EXPECT_EQ(client.entries[0].size, 1u);
    EXPECT_EQ(client.entries[0].attrib, 0x200u);
    EXPECT_EQ(client.entries[0].path, folder.path().toStdString());
    EXPECT_EQ(client.entries[1].name, "/w/a.txt");
    EXPECT_EQ(client.entries[1].cname, "a.txt");
    EXPECT_EQ(client.entries[2].name, "/w/sub/b.txt");
    EXPECT_EQ(client.entries[2].cname, "b.txt");
    t.document.RemoveBrowser(&pane);
}

} // namespace
