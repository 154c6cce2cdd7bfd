// Which pane a control acts on, and stopping or disconnecting a pane.
#include "document/DocumentConstants.h"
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

// The Get Info window of the pane stopped waits no longer for its change.
void ForgetPermissionRequester(NFileBrowser* given, NFileBrowser* stopped) {
    if (given == stopped)
        stopped->iInfoPerm = nullptr;
}

} // namespace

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
    if (!disconnect && running != kCmdIdle && target->iFtp && !target->iFtp->IsStopRequested() &&
        running != kCmdConnect && running != kCmdLogin) {
        for (int i = 0; i < target->CounterListSize(); ++i)
            if (NCounterItem* item = target->CounterListItem(i)) {
                if (item->iGetInfo)
                    QMetaObject::invokeMethod(item->iGetInfo, "SizeReady",
                                              Q_ARG(QString, QStringLiteral("-")));
                target->ChangeSizeItem(item->iDisplayedName, QStringLiteral("-"), false);
            }
        if (target->iInfoPerm)
            target->iInfoPerm->PermReady(false, true);
        target->DisposeCounterList();
        if (target->iTrace)
            target->iTrace->AppendText(LoadLocalized(QStringLiteral("UserStop")) + QStringLiteral("\r\n"), kTraceLineInfo);
        target->iFtp->RequestStop();
        SetStatusKey(target, "StatABOR");
        ForgetPermissionRequester(pane, target);
        return true;
    }
    target->iAsyncCommand = kCmdIdle;
    if (target->iTrace)
        target->iTrace->AppendText(LoadLocalized(QStringLiteral("UserDisc")) + QStringLiteral("\r\n"), kTraceLineInfo);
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
