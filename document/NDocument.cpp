/*
 * The document of one window: its lifecycle, and the queries that find the pane a command acts on.
 * The constructor registers it with the application and sets default hooks. MakeWindowControllers
 * builds a controller unless the document only carried a file to the application. Initialize runs
 * once the window exists: it numbers the session, builds a droplet's hidden own pane, lists the
 * panes and gives one the focus. WindowWillCloseAndIsLast decides whether the defaults are
 * written. The destructor stops preview work, detaches the panes and drops the owned controller
 * last.
 */
#include "document/NDocument.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDraggedInfo.h"
#include "document/NExpire.h"
#include "document/SheetEndLinks.h"
#include "document/WidgetUpload.h"
#include "engine/EngineConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NDosDrive.h"
#include "localtools/BBEditInfo.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/cf/CFBase.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NPVImageView.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QUrl>

#include <chrono>
#include <utility>

namespace {
// Session numbers of the run's documents: the first is 1.
int gSessionCounter = 0;
// The document type that sends an opened file to the URL-reading road instead of the server-record
// one.
const QString kInternetLocationType = QStringLiteral("Internet Location");
} // namespace

NDocument::NDocument() {
    NMain::Shared()->AddDocument(this);
    // Copies between panes go to the application's one transfer manager, which outlives every document.
    iTransferQueue = NMain::Shared()->iMTM;
    // Each end is installed only when none is set yet, so one put in place beforehand stays.
    if (SheetEndLinks::Shared().zip == nullptr)
        SheetEndLinks::Shared().zip = &PaneArchive();
    if (SheetEndLinks::Shared().droplet == nullptr)
        SheetEndLinks::Shared().droplet = &DropletMaker();
    // The default hook reorders its arguments for GetLinksOfSelectedItemsAsHTTP, which takes the
    // pane last.
    iLinksOfSelection = [this](NFileBrowser* pane, bool http, QUrl* url, bool userPass) {
        return GetLinksOfSelectedItemsAsHTTP(http, url, userPass, pane);
    };
    iExpirationTime = [](bool showMessage) { return NExpire::GetExpirationTime(showMessage); };
}

NDocument::~NDocument() {
    NMain::Shared()->RemoveDocument(this);
    // Free runs first, while every member is still whole.
    Free();
    if (iImageLoaderPV) {
        iImageLoaderPV->Abort();
        iImageLoaderPV.reset();
    }
    // A preview copy on its way when the window goes is never finished: its folder goes with the window.
    for (const auto& [task, fetch] : iPVFetches) {
        if (fetch.pane && fetch.pane->iFtpPV)
            fetch.pane->iFtpPV->AbortCurrentCommand();
        QDir(fetch.folder).removeRecursively();
    }
    iPVFetches.clear();
    // Only panes still naming this document as their delegate are detached; a pane another
    // document took over keeps its own.
    for (const QPointer<NFileBrowser>& pane : iBrowsers)
        if (pane && pane->Delegate() == this)
            pane->SetDelegate(nullptr);
    // Detached panes no longer tell the document they go, yet the focus moving between them while the
    // window goes still reaches it: it must not keep their addresses.
    iBrowsers.clear();
    iLBrws = nullptr;
    iRBrws = nullptr;
    iTrace = nullptr;
    // RemoveBrowser now only drops the pane's segment figures and console link, because the lists
    // were already emptied. The pane goes before its list view iOwnView, which member order
    // destroys later.
    if (iOwnBrowser) {
        RemoveBrowser(iOwnBrowser.get());
        iOwnBrowser.reset();
    }
    // The controller's window holds the panes, which call their document while they go.
    if (iOwnedWC) {
        // iWC is cleared only when it is the owned controller, so panes calling back while that
        // window goes find no controller instead of a dying one.
        if (iWC == iOwnedWC.get())
            iWC = nullptr;
        iOwnedWC.reset();
    }
}

bool NDocument::ReadFromURL(const QUrl& url, const QString& type, QString* error) {
    if (error != nullptr)
        *error = QStringLiteral("aaa 10");
    // The URL is read as a local path, and the answer is true whatever happened, as ReadFromFile's
    // is.
    return ReadFromFile(url.toLocalFile(), type);
}

bool NDocument::ReadFromFile(const QString& path, const QString& type) {
    OpenDocumentFile(path, type == kInternetLocationType);
    // Marked so that MakeWindowControllers closes the document instead of building a window, and
    // so that other documents do not count it as open when they close.
    iIShouldBeClosed = true;
    return true;
}

bool NDocument::OpenDocumentFile(const QString& path, bool internetLocation) {
    NMain* main = NMain::Shared();
    if (main->IsReady())
        return internetLocation ? main->ReadURLFromResAndConnect(path) : main->ReadSrvInfoAndDownload(path);
    // Before the application is ready, each kind keeps one path: a second file of the same kind
    // replaces the first.
    if (internetLocation)
        NMain::PendingLocationFile = path;
    else
        NMain::PendingServerFile = path;
    return true;
}

void NDocument::MakeWindowControllers() {
    if (iIShouldBeClosed) {
        // With no window shown, Close falls through to deleteLater.
        Close();
        return;
    }
    iOwnedWC = std::make_unique<WndController>(this);
}

void NDocument::Initialize() {
    // A controller given through SetWC wins over the owned one.
    if (iWC == nullptr)
        iWC = iOwnedWC.get();
    if (iWC == nullptr) {
        qWarning("Error initializing document window.");
        return;
    }
    iPVDrawerIsOpen = iWC->iPVDrawer != nullptr && !iWC->iPVDrawer->isHidden();
    if (iWC->iPVDrawer != nullptr) {
        auto* general = iWC->iPVgeneral.data();
        // The views are looked up by tag; one that is missing or of another class comes back as
        // null from qobject_cast.
        iImageLoaderPV =
            std::make_unique<NImageLoader>(qobject_cast<NPVImageView*>(ViewWithTag(iWC->iPVview, 99)),
                                           qobject_cast<QLabel*>(ViewWithTag(iWC->iPVview, 105)),
                                           qobject_cast<QLabel*>(ViewWithTag(general, 101)));
        // Closed by its own button, the drawer no longer follows the selection.
        QObject::connect(iWC->iPVDrawer->toggleViewAction(), &QAction::toggled, this, [this](bool open) {
            iPVDrawerIsOpen = open;
            if (!open)
                StopPVInProgress(iWC != nullptr ? iWC->iCurrentPVBrowser.data() : nullptr);
        });
    }
    // Numbers are never reused: the first Initialize of the run gives 1, the third gives 3, and a
    // second Initialize of the same document takes a fresh number.
    iSession = ++gSessionCounter;
    iWC->iSessionNumber = iSession;
    // The tabs made before the number was known titled the window with the default one.
    iWC->SetWindowTitle();
    iWindowIsClosing = false;
    iLocalErrors.clear();
    // The droplet's own pane is made once, and is registered and made the left pane so that the
    // usual roads reach it.
    if (iWC->iDroplet && !iOwnBrowser) {
        iOwnView = std::make_unique<QTreeView>();
        iOwnBrowser = std::make_unique<NFileBrowser>();
        iOwnBrowser->SetType(kPaneLocal);
        iOwnBrowser->SetupBrowser(iOwnView.get(), nullptr, this, true);
        AddBrowser(iOwnBrowser.get());
        SetLeftBrowser(iOwnBrowser.get());
    }
    RefreshBrowsers(641, false);
    Create();
    const NPrefs* prefs = NPrefs::Shared();
    // Focus goes to the left pane when the preference reads -2, else to the right one, falling
    // back to the left one when the right strip has none.
    const bool rightCollapsed = prefs != nullptr && prefs->SplitLeftView() == -2;
    QWidget* first = rightCollapsed ? iWC->iLeftBrws.data() : iWC->iRightBrws.data();
    if (first == nullptr)
        first = iWC->iLeftBrws.data();
    if (first != nullptr)
        first->setFocus(Qt::OtherFocusReason);
    RefreshWindow();
}

bool NDocument::WindowShouldClose(QObject*) {
    // A droplet window leaves its pane's folder in the preferences; closing is never refused.
    if (iOwnBrowser && iOwnBrowser->iCurrentDirSpec && NPrefs::Shared() != nullptr)
        NPrefs::Shared()->SetCurrDirSpecL(&*iOwnBrowser->iCurrentDirSpec);
    return true;
}

// Null until a widget host installs it; it is given the asking process and an answer code.
void (*gWidgetAnswer)(pid_t, short) = nullptr;

// True only for a pane whose edit record holds a file list without its list flag, and whose
// server's short name is the widget upload mode.
bool WaitsForWidgetUpload(const NFileBrowser* brws) {
    const BBEditInfo* record = brws != nullptr ? brws->iBBEditInfo.get() : nullptr;
    return record != nullptr && record->fileList && !record->listFlag && record->server &&
           document::CStringText(record->server->shortname) == QLatin1String(kWidgetUploadMode);
}

bool NDocument::WindowWillCloseAndIsLast() {
    if (iWC != nullptr && iWC->CheckWebPreView())
        iWC->SetPreView(0);
    if (QWidget* window = Window())
        NSApplication::StopTimedSheetForWindow(window);
    // A document whose window already closed, or whose file went to the application, stays listed until
    // it is deleted once the current event is done: windows closed together would otherwise each find
    // another one open and none would write the defaults.
    bool last = true;
    // The count is decided before this document marks itself closing. With A and B open: A closes
    // and sees B open, so it is not last; then B closes, and A, still listed but closing, does not
    // count, so B writes the defaults once.
    for (const NDocument* other : NMain::Shared()->Documents())
        if (other != this && !other->iWindowIsClosing && !other->iIShouldBeClosed)
            last = false;
    // The process that asked for this window's upload learns that it is gone, once; another widget's
    // window may be open beside it.
    if (WaitsForWidgetUpload(iLBrws) && gWidgetAnswer != nullptr)
        gWidgetAnswer(std::exchange(iLBrws->iBBEditInfo->widgetPid, 0), kWidgetWindowClosedCode);
    if (last)
        UserDefaults::Standard().Synchronize();
    if (iOwnBrowser)
        iOwnBrowser->ReleaseTimersAndThreads();
    // Set before answering, so that documents closing after this one count it out.
    iWindowIsClosing = true;
    if (iFindFile != nullptr) {
        // The pointer is cleared so that a later FindFileReleasaed for that window answers false.
        iFindFile->deleteLater();
        iFindFile = nullptr;
    }
    return last;
}

void NDocument::Free() {
    DelayedPerform::CancelPrevious(this);
    iLocalErrors.clear();
}

void NDocument::Close() {
    // A visible window is closed instead; the document deletes itself only when no window is
    // shown.
    if (iWC != nullptr && iWC->Window() != nullptr && iWC->Window()->isVisible()) {
        iWC->Window()->close();
        return;
    }
    // No window to close: the document goes once the current event is done.
    deleteLater();
}

NFileBrowser* NDocument::Browser(int id) const {
    // Any id other than 5 or 10 gives nullptr.
    if (id == 10)
        return iRBrws;
    if (id == 5)
        return iLBrws;
    return nullptr;
}

NFileBrowser* NDocument::GetBrowserForConnectFromAB() const {
    if (iWC == nullptr)
        return nullptr;
    NFileBrowser* pane = nullptr;
    // A droplet window always connects in its left pane. Otherwise ToolSelect picks 1 left, 2
    // right, anything else the selected pane, with 1 used when there are no preferences; a null
    // choice falls back to the left pane.
    if (!iWC->iDroplet) {
        const int tool = NPrefs::Shared() ? NPrefs::Shared()->ToolSelect() : 1;
        pane = tool == 1 ? iLBrws : tool == 2 ? iRBrws : SelectedBrowser();
    }
    return pane ? pane : iLBrws;
}

bool NDocument::AllowNewConnection(NFileBrowser* pane) const {
    NFileBrowser* target = pane ? pane : GetBrowserForConnectFromAB();
    // A new connection needs an idle local pane: remote panes, and local panes still copying or
    // packing, refuse it.
    return target != nullptr && target->Type() == kPaneLocal && !target->iLocalCopyInProgress &&
           !target->iLocalZipInProgress;
}

NFileBrowser* NDocument::GetAnyLocalBrowser() const {
    // The right pane is tried first.
    if (iRBrws && iRBrws->Type() == kPaneLocal)
        return iRBrws;
    if (iLBrws && iLBrws->Type() == kPaneLocal)
        return iLBrws;
    return nullptr;
}

bool NDocument::IsBrowserConnected(NFileBrowser* pane, const CServerInfo* server) const {
    // Connected means remote, idle, and holding both a client and its connect record.
    if (pane == nullptr || server == nullptr || pane->Type() != kPaneRemote ||
        pane->iAsyncCommand != kCmdIdle || !pane->iFtp || !pane->iConnectInfo)
        return false;
    // A null text compares as empty, so two records that both lack a user match.
    const auto same = [](const XString& a, const XString& b) {
        return QByteArray(a.Text() ? a.Text() : "") == QByteArray(b.Text() ? b.Text() : "");
    };
    return same(pane->iConnectInfo->addr, server->addr) && same(pane->iConnectInfo->user, server->user);
}

NFileBrowser* NDocument::IsConnectedWithReady(const CServerInfo* server, const QString& path) const {
    if (iWC == nullptr)
        return nullptr;
    NFileBrowser* found = nullptr;
    // The left strip is scanned before the right one. A pane already in path returns at once;
    // otherwise the last match scanned wins. With the left pane in /a and the right in /b, path /b
    // gives the right pane, and path /c also gives the right one.
    for (NTabs* tabs : {iWC->iLTab, iWC->iRTab}) {
        if (tabs == nullptr)
            continue;
        for (NFileBrowser* pane : tabs->Browsers()) {
            if (!IsBrowserConnected(pane, server) || pane->IsLocked())
                continue;
            XString wanted = pane->RealFileName(path);
            XString shown = pane->RealFileName(pane->iRemotePath);
            if (QByteArray(wanted.Text() ? wanted.Text() : "") ==
                QByteArray(shown.Text() ? shown.Text() : ""))
                return pane;
            found = pane;
        }
    }
    return found;
}

int NDocument::TransferType() {
    const qint64 type = UserDefaults::Standard().IntegerForKey(QStringLiteral("transferType"));
    // Any stored value outside 1..3, such as 0 or 4, reads as 1.
    return type >= 1 && type <= 3 ? static_cast<int>(type) : 1;
}

void NDocument::UpdateTT(QMenu* menu) {
    if (menu == nullptr)
        return;
    const int type = TransferType();
    for (QAction* item : menu->actions()) {
        item->setCheckable(true);
        // An item whose data is not a number reads as 0, so it is never checked.
        item->setChecked(item->data().toInt() == type);
    }
}

void NDocument::UpdateTraceState(QMenu* menu) const {
    if (menu == nullptr)
        return;
    const QDockWidget* drawer = iWC != nullptr ? iWC->TraceDrawer() : nullptr;
    for (QAction* item : menu->actions())
        if (ObjectTag(item) == kMenuTagTraceDrawer)
            item->setChecked(drawer != nullptr && !drawer->isHidden());
}

void NDocument::SaveWindowSettings(int number) {
    // The prefix is "B" and the number, so window 2 saves under "B2". Droplet windows, and windows
    // without a left pane, save nothing.
    if (iWC != nullptr && !iWC->iDroplet && iLBrws != nullptr)
        iLBrws->SaveLayoutWithPrefix(QStringLiteral("B%1").arg(number), UserDefaults::Standard());
}

bool NDocument::FindFileReleasaed(QObject* findWindow) {
    // Only the window this document holds is released; a null window or another one answers false
    // and changes nothing.
    if (findWindow == nullptr || findWindow != iFindFile)
        return false;
    iFindFile = nullptr;
    return true;
}

void NDocument::ChangeDOSDrive(int returnCode, std::unique_ptr<SheetContext> context) {
    if (context == nullptr)
        return;
    auto* chooser = dynamic_cast<NDosDrive*>(context->sheet.data());
    NFileBrowser* pane = context->browser.data();
    // Only OK (1) with a chosen, non-empty drive path changes the folder, and offline browsing is
    // turned on before the command starts. The sheet context is disposed on every path except a
    // null one.
    if (returnCode == 1 && chooser != nullptr && pane != nullptr && !chooser->DrivePath().isEmpty()) {
        pane->iUseOfflineBrowsing = true;
        const XString path = pane->RealFileName(chooser->DrivePath());
        BeginAsyncCommand(kCmdChangeDir, &path, pane);
    }
    DisposeSheetContext(context.get());
}

double NDocument::Now() const {
    // An injected clock wins. Otherwise the time is steady-clock seconds, whose start is
    // arbitrary, so only differences between readings mean anything.
    if (iClock)
        return iClock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NFileBrowser* NDocument::SelectedBrowser() const {
    if (iWC == nullptr)
        return nullptr;
    NFileBrowser* pane = iLBrws;
    // The document keeps no right pane of its own: the right strip shows the one in use there.
    if (!iWC->iDroplet && iWC->ActiveSide() == 2)
        if (NFileBrowser* right = iWC->SidePane(2))
            pane = right;
    // A covered pane gives nullptr, so no command lands on a pane the user cannot see.
    return pane != nullptr && !PaneIsCovered(pane) ? pane : nullptr;
}

bool NDocument::PaneIsCovered(const NFileBrowser* pane) const {
    const NAddrBookLink* book = NAddrBookLink::Shared();
    // The address book's covered view counts only while its open state is 1.
    const NBrowserView* covered = book != nullptr && book->OpenState() == 1 ? book->CoveredView() : nullptr;
    if (covered != nullptr && covered->FBrowser() == pane)
        return true;
    // A list its window does not show (its tab is not the one shown) is not what the user works on either.
    const QWidget* list = pane->Browser();
    const QWidget* window = Window();
    // A pane whose list has no window, or belongs to another window, is not counted as covered
    // here.
    return list != nullptr && window != nullptr && list->window() == window && !list->isVisibleTo(window);
}

NAddrBookLink* NDocument::FocusedAddressBook() const {
    NAddrBookLink* book = NAddrBookLink::Shared();
    const NBrowserView* covered = book != nullptr && book->OpenState() == 1 ? book->CoveredView() : nullptr;
    const NFileBrowser* pane = covered != nullptr ? covered->FBrowser() : nullptr;
    const QWidget* list = pane != nullptr ? pane->Browser() : nullptr;
    // An address book shown in another window, or covering nothing, never answers for this one.
    if (list == nullptr || Window() == nullptr || list->window() != Window())
        return nullptr;
    return book->OwnsWidget(QApplication::focusWidget()) ? book : nullptr;
}

void NDocument::SetLeftBrowser(NFileBrowser* pane) {
    // Re-setting the same pane keeps its preview running; only the pane that leaves is stopped.
    if (iLBrws != nullptr && iLBrws != pane)
        StopPVInProgress(iLBrws);
    iLBrws = pane;
    PaneInUseChanged();
    MenusNeedValidation();
    // Opposite links are set both ways. With a null pane, the right pane loses its opposite.
    if (pane)
        pane->iOppositeBrowser = iRBrws;
    if (iRBrws)
        iRBrws->iOppositeBrowser = pane;
}

void NDocument::AddBrowser(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    pane->SetDelegate(this);
    // Adding a pane twice only sets its delegate again; the list keeps one entry.
    if (!iBrowsers.contains(pane))
        iBrowsers.append(pane);
}

void NDocument::RemoveBrowser(NFileBrowser* pane) {
    iBrowsers.removeAll(pane);
    iSegmentFigures.remove(pane);
    if (iLBrws == pane)
        iLBrws = nullptr;
    if (iRBrws == pane)
        iRBrws = nullptr;
    // Every remaining pane that named the leaving one, as its opposite or as its archive
    // destination, lets go of it.
    for (const QPointer<NFileBrowser>& other : iBrowsers) {
        if (other && other->iOppositeBrowser == pane)
            other->iOppositeBrowser = nullptr;
        // A download into an archive shown by a pane that goes has nowhere to append to: what it would
        // have appended goes with the pane.
        if (other && other->iZipDestination == pane)
            AbandonZipDestination(other, true);
    }
    if (pane && iTrace == pane->iTrace.get())
        iTrace = nullptr;
}

bool NDocument::BrowserCanBeStopped(NFileBrowser* pane) const {
    if (pane == nullptr)
        return false;
    // A local pane can stop while it copies or packs, a remote pane while its command is neither
    // idle nor a no-op; any other type never can.
    if (pane->Type() == kPaneLocal)
        return pane->iLocalCopyInProgress || pane->iLocalZipInProgress;
    if (pane->Type() == kPaneRemote)
        return pane->iAsyncCommand != kCmdIdle && pane->iAsyncCommand != kCmdNoop;
    return false;
}

bool NDocument::BrowserCanBeDisconnected(NFileBrowser* pane) const {
    return pane != nullptr && pane->Type() == kPaneRemote;
}

NFileBrowser* NDocument::SetStopButtonForDisconnect(bool) {
    NFileBrowser* selected = SelectedBrowser();
    if (selected == nullptr)
        return nullptr;
    const bool stoppable = BrowserCanBeStopped(selected);
    const bool disconnectable = BrowserCanBeDisconnected(selected);
    // iStopIsDispl true shows Stop, false shows Disconnect. An idle remote selected pane gives
    // false and returns itself. An idle local one looks at its opposite: if that one is busy, true
    // and the opposite is returned. The flag is always written on the selected pane, even when the
    // opposite is returned.
    selected->iStopIsDispl = stoppable ? true : !disconnectable;
    if (stoppable || disconnectable)
        return selected;
    NFileBrowser* opposite = selected->iOppositeBrowser;
    if (BrowserCanBeStopped(opposite)) {
        selected->iStopIsDispl = true;
        return opposite;
    }
    if (BrowserCanBeDisconnected(opposite)) {
        selected->iStopIsDispl = false;
        return opposite;
    }
    return selected;
}

void NDocument::SetStopButton() {
    // Only the flag it sets matters here; the returned pane is dropped.
    SetStopButtonForDisconnect(false);
    MenusNeedValidation();
}

void NDocument::ClearTraceAssigments() {
    // Each transcript is detached from its fields before the console text is cleared, so none
    // writes into it afterwards.
    for (const QPointer<NFileBrowser>& pane : iBrowsers)
        if (pane && pane->iTrace) {
            pane->iTrace->SetTextField(nullptr);
            pane->iTrace->SetRawCmdField(nullptr);
        }
    if (iWC && iWC->iTextView1)
        iWC->iTextView1->clear();
    iTrace = nullptr;
}

QWidget* NDocument::Window() const {
    // Null when there is no controller.
    return iWC ? iWC->Window() : nullptr;
}
