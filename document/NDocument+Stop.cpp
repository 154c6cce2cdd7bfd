// Which pane a control acts on, and stopping or disconnecting a pane.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QComboBox>

// The first six ids act on iLBrws and the next six on the right side; any other id has no pane and
// yields null, so callers must check the result.
NFileBrowser* NDocument::GetBrowserObjectForType(int controlId) const {
    switch (controlId) {
    case 1:
    case 4:
    case 5:
    case 12:
    case 16:
    case 18:
        return iLBrws;
    case 6:
    case 9:
    case 10:
    case 13:
    case 17:
    case 19:
        // The document keeps no right pane of its own: the right side's controls act on the pane its strip
        // shows.
        if (iRBrws == nullptr && iWC != nullptr && iWC->iRTab != nullptr && iWC->iRTab->SelectedTab())
            return iWC->iRTab->SelectedTab()->FBrowser();
        return iRBrws;
    default:
        return nullptr;
    }
}

// Both sides' combo and path ids lead to the same member, iPathSelector, because the pane passed
// in already fixes the side; a null pane or any other id gives null.
QComboBox* NDocument::GetControl(int controlId, NFileBrowser* pane) const {
    if (pane == nullptr)
        return nullptr;
    switch (controlId) {
    case kControlLeftCombo:
    case kControlRightCombo:
    case kControlLeftPath:
    case kControlRightPath:
        return pane->iPathSelector;
    default:
        return nullptr;
    }
}

namespace {

using document::IsOneOf;

// The Get Info window of the pane stopped waits no longer for its change.
void ForgetPermissionRequester(NFileBrowser* given, NFileBrowser* stopped) {
    if (given == stopped)
        stopped->iInfoPerm = nullptr;
}

} // namespace

// The pane running kCmdServerCopyStart is the copy's target and the one running kCmdServerCopy is
// its source; the partner must run the other of the two commands. For example, an unlinked target
// matches only the pane held in iSrcPromiseBrowser, while an unlinked source that is itself that
// pane matches the first target found in iBrowsers.
NFileBrowser* NDocument::ServerCopyPartner(const NFileBrowser* pane) const {
    if (pane == nullptr || !pane->iFtp ||
        !IsOneOf(pane->iAsyncCommand, {kCmdServerCopyStart, kCmdServerCopy}))
        return nullptr;
    const bool paneIsTarget = pane->iAsyncCommand == kCmdServerCopyStart;
    const NFileBrowser* source = iSrcPromiseBrowser.data();
    // Linked, the two clients name each other; until then the target waits for the source this document
    // started for it.
    const CFtpClient* linked = pane->iFtp->peer.load();
    for (const QPointer<NFileBrowser>& other : iBrowsers) {
        if (!other || other == pane || !other->iFtp ||
            other->iAsyncCommand != (paneIsTarget ? kCmdServerCopy : kCmdServerCopyStart))
            continue;
        if (linked != nullptr ? other->iFtp.get() == linked : (paneIsTarget ? other : pane) == source)
            return other;
    }
    return nullptr;
}

// iFtp is used without a check, so only a pane with a client may come here. Open size and Get Info
// requests get "-" and the permission window gets a failed answer before the counter list is
// disposed, so none of them is left waiting on a list that is gone.
void NDocument::StopRemoteCommand(NFileBrowser* pane) {
    for (int i = 0; i < pane->CounterListSize(); ++i)
        if (NCounterItem* item = pane->CounterListItem(i)) {
            if (item->iGetInfo)
                QMetaObject::invokeMethod(item->iGetInfo, "SizeReady", Q_ARG(QString, QStringLiteral("-")));
            pane->ChangeSizeItem(item->iDisplayedName, QStringLiteral("-"), false);
        }
    if (pane->iInfoPerm)
        pane->iInfoPerm->PermReady(false, true);
    pane->DisposeCounterList();
    if (pane->iTrace)
        pane->iTrace->AppendText(LoadLocalized(QStringLiteral("UserStop")) + QStringLiteral("\r\n"),
                                 kTraceLineInfo);
    pane->iFtp->RequestStop();
    pane->SetAbortMode("StatABOR");
}

// For a stop, the opposite pane is tried only when the given one can neither be stopped nor
// disconnected; for a disconnect, it is tried whenever the given one cannot be disconnected. So a
// stop asked of a connected idle pane keeps that pane as target, finds kCmdIdle running, and
// disconnects it below.
bool NDocument::Stop(bool, NFileBrowser* pane, bool disconnect) {
    if (pane == nullptr)
        return false;
    pane->ClearWaitingForList();
    const auto able = [&](NFileBrowser* p) {
        return disconnect ? BrowserCanBeDisconnected(p) : BrowserCanBeStopped(p);
    };
    NFileBrowser* target = pane;
    if (!able(pane) && (disconnect || !BrowserCanBeDisconnected(pane))) {
        target = pane->iOppositeBrowser;
        if (!able(target))
            return false;
    }
    if (target->Type() == kPaneLocal) {
        if (disconnect)
            return false;
        if (target->iLocalCopyInProgress && target->iLocalCopier) {
            RequestLocalCopierStop(target->iLocalCopier.get());
            return true;
        }
        if (target->iLocalZipInProgress && target->iZip) {
            target->iZip->Cancel();
            return true;
        }
        return false;
    }
    const int running = target->iAsyncCommand;
    // A second stop while the first is still pending, or a stop during connect or login, takes the
    // disconnect path instead.
    if (!disconnect && running != kCmdIdle && target->iFtp && !target->iFtp->IsStopRequested() &&
        running != kCmdConnect && running != kCmdLogin) {
        NFileBrowser* partner = ServerCopyPartner(target);
        StopRemoteCommand(target);
        // One press ends both ends of a server-to-server copy; a partner that is already stopping
        // is left alone.
        if (partner != nullptr && !partner->iFtp->IsStopRequested())
            StopRemoteCommand(partner);
        ForgetPermissionRequester(pane, target);
        return true;
    }
    target->iAsyncCommand = kCmdIdle;
    if (target->iTrace)
        target->iTrace->AppendText(LoadLocalized(QStringLiteral("UserDisc")) + QStringLiteral("\r\n"),
                                   kTraceLineInfo);
    SetDisconnectedState(target);
    ForgetPermissionRequester(pane, target);
    return true;
}

void NDocument::StopFtp(QObject*) {
    Stop(true, SelectedBrowser());
}

void NDocument::DisconnectFtp(QObject*) {
    SetStopButtonForDisconnect(true);
    Stop(true, SelectedBrowser(), true);
}
