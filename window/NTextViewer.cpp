#include "window/NTextViewer.h"

#include <QEvent>
#include <QObject>

namespace {

// Passes the window's close to its viewer before the window goes.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, NTextViewer* viewer) : QObject(window), iViewer(viewer) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent())
            iViewer->WindowWillClose();
        return false;
    }

private:
    NTextViewer* iViewer;
};

} // namespace

NTextViewer::~NTextViewer() {
    delete iWindow.data();
}

void NTextViewer::SetTitle(const QString& title) {
    iTitle = title;
    if (iWindow)
        iWindow->setWindowTitle(title);
}

void NTextViewer::AdoptWindow(QWidget* window, QPlainTextEdit* edit) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    new CloseWatcher(window, this);
    if (!iTitle.isEmpty())
        window->setWindowTitle(iTitle);
    iWindow = window;
    iEdit = edit;
}

void NTextViewer::CloseWindow() {
    if (iWindow)
        iWindow->close();
}

void NTextViewer::WindowWillClose() {
    iEdit = nullptr;
    iWindow = nullptr;
}
