// NMain: the walk over the main windows, front to back, the locked-window group and the broadcasts to every
// document. Qt cannot read the window system's stacking order, so the delegate keeps its own, from the
// windows' activation.
#include "document/NDocument.h"
#include "foundation/sheets/MainLinks.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NPreviewPanel.h"
#include "window/WndController.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QWindow>

#include <algorithm>

namespace {
QWidget* MainWindowOf(const NDocument* document) {
    WndController* controller = document != nullptr ? document->WC() : nullptr;
    return controller != nullptr ? controller->Window() : nullptr;
}
} // namespace

void NMain::WindowActivated(NDocument* document) {
    if (!iDocuments.contains(document))
        return;
    iFrontToBack.removeAll(document);
    iFrontToBack.prepend(document);
    NPreviewPanel::KeyWindowChanged(document->WC());
}

void NMain::WatchWindowActivation() {
    if (iWatchingActivation || qGuiApp == nullptr)
        return;
    iWatchingActivation = true;
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, Target(), [this](QWindow* focused) {
        if (focused == nullptr)
            return;
        for (NDocument* document : iDocuments) {
            QWidget* window = MainWindowOf(document);
            if (window != nullptr && window->windowHandle() == focused) {
                WindowActivated(document);
                return;
            }
        }
    });
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, Target(),
                     [this](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationHidden && !iHidden) {
                             iHidden = true;
                             ApplicationWillHide();
                         } else if (state == Qt::ApplicationActive && iHidden) {
                             iHidden = false;
                             ApplicationDidActive();
                         }
                     });
}

// The window's web preview comes with the preview drawer; until then a hidden application has none to let go
// of or to fill again.
void NMain::ApplicationWillHide() {}
void NMain::ApplicationDidActive() {}

QList<NDocument*> NMain::MainWindowsFrontToBack() const {
    QList<NDocument*> windows;
    for (NDocument* document : iFrontToBack) {
        QWidget* window = MainWindowOf(document);
        if (window != nullptr && window->isVisible())
            windows << document;
    }
    return windows;
}

QList<NLockedWindow*> NMain::OrderedLockedWindows() const {
    QList<NLockedWindow*> windows;
    // Hidden windows too: the group shows again the windows it hid.
    for (NDocument* document : iFrontToBack)
        if (auto* window = dynamic_cast<NLockedWindow*>(MainWindowOf(document)))
            windows << window;
    if (iMTM != nullptr)
        if (auto* window = dynamic_cast<NLockedWindow*>(iMTM->Window()))
            windows << window;
    return windows;
}

int NMain::StartWindowEnumerator() {
    iWalk.clear();
    iLockedWalk.clear();
    for (NDocument* document : MainWindowsFrontToBack())
        iWalk << document;
    for (NLockedWindow* window : OrderedLockedWindows())
        iLockedWalk << window;
    iWndEnumerator = 0;
    iLckWndEnumerator = 0;
    return static_cast<int>(iWalk.size());
}

NDocument* NMain::GetLastEnumeratedDocument() {
    // The walk's own copy: a caller that closes each window it is handed must still meet every other one.
    while (iWndEnumerator >= 0 && iWndEnumerator < iWalk.size()) {
        NDocument* document = iWalk.at(iWndEnumerator++);
        if (document != nullptr && iDocuments.contains(document))
            return document;
    }
    return nullptr;
}

NLockedWindow* NMain::GetEnumeratedLockedWindow() {
    while (iLckWndEnumerator >= 0 && iLckWndEnumerator < iLockedWalk.size())
        if (NLockedWindow* window = iLockedWalk.at(iLckWndEnumerator++))
            return window;
    return nullptr;
}

void NMain::ReleaseWindowEnumerator() {
    iWalk.clear();
    iLockedWalk.clear();
    iWndEnumerator = 0;
    iLckWndEnumerator = 0;
}

int NMain::NumberOfMainWindows() const {
    return static_cast<int>(MainWindowsFrontToBack().size());
}

void NMain::UnhideMainWindows() {
    HMBlkWindow::SetHideWindows(false);
    QList<QWidget*> windows;
    for (NDocument* document : iFrontToBack) {
        QWidget* window = MainWindowOf(document);
        if (window != nullptr && !document->ShouldBeClosed())
            windows << window;
    }
    // Back to front, so that the windows keep their order and the front one ends key.
    std::reverse(windows.begin(), windows.end());
    for (QWidget* window : windows) {
        if (auto* locked = dynamic_cast<NLockedWindow*>(window))
            locked->setIIsHidden(false);
        window->show();
        window->raise();
    }
    if (!windows.isEmpty())
        windows.last()->activateWindow();
}

void NMain::FindFileReleasaed(QObject* findWindow) {
    // Every document, also one whose window is hidden: a document left holding the window would hold it
    // after it is gone. No walk is opened, so a caller in the middle of one keeps its place.
    for (NDocument* document : QList<NDocument*>(iDocuments))
        if (document->FindFileReleasaed(findWindow))
            return;
}

void NMain::RefreshAllLocalBrowsersWithDir(const FSSpec& folder) {
    for (NDocument* document : QList<NDocument*>(iDocuments))
        document->RefreshLocalBrowsersWithDir(folder);
}

void NMain::RefreshAllLocalBrowsers() {
    for (NDocument* document : QList<NDocument*>(iDocuments))
        document->RefreshLocalBrowsers();
}

void NMain::RefreshAllRemoteBrowsersForServer(const CServerInfo* server, const XString& path) {
    for (NDocument* document : QList<NDocument*>(iDocuments))
        document->RefreshRemoteBrowsersForServer(server, path);
}

void NMain::RefreshAllCompView() {
    for (NDocument* document : QList<NDocument*>(iDocuments))
        document->RefreshCompView();
}

// ---- The locked-window group ----

// The group operations run from window events, which can arrive while a caller walks the windows: they take
// their own copy of the order instead of the one walk.
QList<NLockedWindow*> NMain::OtherLockedWindows(NLockedWindow* window, bool visibleOnly) const {
    QList<NLockedWindow*> others;
    for (NLockedWindow* other : OrderedLockedWindows())
        if (other != window && other->IsLocked() && (!visibleOnly || other->isVisible()))
            others << other;
    return others;
}

void NMain::OrderFrontExcept(NLockedWindow* window) {
    if (window == nullptr || !window->IsLocked())
        return;
    QList<NLockedWindow*> others = OtherLockedWindows(window, true);
    // Back to front: the group keeps its own order behind the window.
    std::reverse(others.begin(), others.end());
    for (NLockedWindow* other : others)
        other->raise();
    window->raise();
    if (!window->isActiveWindow())
        window->activateWindow();
}

void NMain::LockedWindowWillMove(NLockedWindow* window) {
    // Where the window stood when its move began: by the time the move is known it has already moved.
    const QPoint origin = window != nullptr ? window->iStartFrame().topLeft() : QPoint();
    iMovingWindows.clear();
    for (NLockedWindow* other : OtherLockedWindows(window, false)) {
        other->SetStartMovingFrame(origin.x(), origin.y());
        iMovingWindows << other;
    }
}

void NMain::MoveLockedWindowsBy(NLockedWindow* window) {
    if (window == nullptr)
        return;
    int dx = 0;
    int dy = 0;
    window->GetDeltaX(&dx, &dy);
    for (NLockedWindow* other : QList<QPointer<NLockedWindow>>(iMovingWindows))
        if (other != nullptr && other->IsLocked())
            other->MoveFrameOriginDeltaX(dx, dy);
}

void NMain::MovingFinished(NLockedWindow* window) {
    // Only the windows that took their distance when the move began: one locked during the move has none
    // to keep yet, and one unlocked or hidden meanwhile has left the group. A moving window that left the
    // group itself takes no one to where it ended.
    if (window != nullptr && window->IsLocked())
        for (NLockedWindow* other : QList<QPointer<NLockedWindow>>(iMovingWindows))
            if (other != nullptr && other->IsLocked())
                other->CorrectFrame(window->x(), window->y());
    iMovingWindows.clear();
}

void NMain::MiniaturizeLockedWindows(NLockedWindow* window) {
    for (NLockedWindow* other : OtherLockedWindows(window, true)) {
        other->hide();
        other->setIIsHidden(true);
    }
}

void NMain::DeminiaturizeLockedWindows(NLockedWindow* window) {
    QList<NLockedWindow*> hidden;
    for (NLockedWindow* other : OrderedLockedWindows())
        if (other != window && other->iIsHidden())
            hidden << other;
    for (NLockedWindow* other : hidden) {
        other->setIIsHidden(false);
        other->show();
        other->raise();
    }
}
