#include "document/NDocument.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "platform/cf/CFBase.h"
#include "window/NFileBrowser.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QPlainTextEdit>

#include <chrono>

NDocument::NDocument() = default;

NDocument::~NDocument() {
    for (const QPointer<NFileBrowser>& pane : iBrowsers)
        if (pane && pane->Delegate() == this)
            pane->SetDelegate(nullptr);
}

double NDocument::Now() const {
    if (iClock)
        return iClock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NFileBrowser* NDocument::SelectedBrowser() const {
    return iWC ? iLBrws : nullptr;
}

void NDocument::SetLeftBrowser(NFileBrowser* pane) {
    iLBrws = pane;
    if (pane)
        pane->iOppositeBrowser = iRBrws;
    if (iRBrws)
        iRBrws->iOppositeBrowser = pane;
}

void NDocument::AddBrowser(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    pane->SetDelegate(this);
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
    for (const QPointer<NFileBrowser>& other : iBrowsers)
        if (other && other->iOppositeBrowser == pane)
            other->iOppositeBrowser = nullptr;
    if (pane && iTrace == pane->iTrace.get())
        iTrace = nullptr;
}

bool NDocument::BrowserCanBeStopped(NFileBrowser* pane) const {
    if (pane == nullptr)
        return false;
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
    SetStopButtonForDisconnect(false);
}

void NDocument::ClearTraceAssigments() {
    for (const QPointer<NFileBrowser>& pane : iBrowsers)
        if (pane && pane->iTrace)
            pane->iTrace->SetTextField(nullptr);
    if (iWC && iWC->iTextView1)
        iWC->iTextView1->clear();
    iTrace = nullptr;
}

QWidget* NDocument::Window() const {
    return iWC ? iWC->Window() : nullptr;
}
