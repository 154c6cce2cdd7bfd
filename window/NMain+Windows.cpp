// NMain: the walk over the main windows, front to back. Qt cannot read the window system's stacking order,
// so the delegate keeps its own, from the windows' activation.
#include "document/NDocument.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QWindow>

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
}

QList<NDocument*> NMain::MainWindowsFrontToBack() const {
    QList<NDocument*> windows;
    for (NDocument* document : iFrontToBack) {
        QWidget* window = MainWindowOf(document);
        if (window != nullptr && window->isVisible())
            windows << document;
    }
    return windows;
}

int NMain::StartWindowEnumerator() {
    iWalk.clear();
    for (NDocument* document : MainWindowsFrontToBack())
        iWalk << document;
    iWndEnumerator = 0;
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

void NMain::ReleaseWindowEnumerator() {
    iWalk.clear();
    iWndEnumerator = 0;
}

int NMain::NumberOfMainWindows() const {
    return static_cast<int>(MainWindowsFrontToBack().size());
}

void NMain::UnhideMainWindows() {
    for (NDocument* document : iFrontToBack) {
        QWidget* window = MainWindowOf(document);
        if (window != nullptr && window->isHidden() && !document->ShouldBeClosed())
            window->show();
    }
}

void NMain::RefreshAllCompView() {
    for (NDocument* document : iDocuments)
        document->RefreshCompView();
}
