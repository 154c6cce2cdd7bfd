// The main window's raw-command console in its drawer, and its binding to the active pane.
#include "window/WndController.h"

#include "document/NDocument.h"
#include "window/NFileBrowser.h"
#include "window/NTrace.h"

#include <QDockWidget>
#include <QMainWindow>

namespace {

// Adapts NDocument to the console view's document interface by forwarding each call unchanged. It
// does not own iDocument.
class ConsoleDocument : public NRawTextView::Document {
public:
    explicit ConsoleDocument(NDocument* document) : iDocument(document) {}
    bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) override {
        return iDocument->BeginAsyncCommand(cmd, param, brws);
    }
    void BecomeFirstResponder(NFileBrowser* brws) override { iDocument->BecomeFirstResponder(brws); }
    void ResignFirstResponder(NFileBrowser* brws) override { iDocument->ResignFirstResponder(brws); }

private:
    NDocument* iDocument;
};

} // namespace

// The adapter is made only when iDocument is set; otherwise iConsoleDocument keeps its prior
// value, and BindConsole passes that on. The dock starts hidden.
void WndController::BuildConsoleDrawer() {
    if (iDocument != nullptr)
        iConsoleDocument = std::make_unique<ConsoleDocument>(iDocument);
    iRawCmdView = new NRawTextView;
    auto* drawer = new QDockWidget(tr("Console"), iWindow.get());
    drawer->setObjectName(QStringLiteral("consoleDock"));
    drawer->setWidget(iRawCmdView);
    iWindow->addDockWidget(Qt::BottomDockWidgetArea, drawer);
    drawer->hide();
    // The check stops a duplicate visibility signal from opening or closing the view twice. Using
    // iRawCmdView as the context object ties the connection's life to the view.
    connect(drawer, &QDockWidget::visibilityChanged, iRawCmdView, [view = iRawCmdView](bool visible) {
        if (visible == view->IsDisplayed())
            return;
        if (visible)
            view->DrawerWillOpen();
        else
            view->DrawerWillClose();
    });
    iConsoleDrawer = drawer;
}

// BindConsole needs both the view and a pane; it also points the pane's trace, if any, at the
// console field.
void WndController::BindConsole(NFileBrowser* pane) {
    if (iRawCmdView == nullptr || pane == nullptr)
        return;
    iRawCmdView->SetDocument(iConsoleDocument.get(), pane);
    if (pane->iTrace)
        pane->iTrace->SetRawCmdField(iRawCmdView);
}

// Only the pane the console is bound to gets its replies shown, and a null text is shown as an
// empty string.
void WndController::ShowConsoleReply(NFileBrowser* pane, int code, const char* text) {
    if (iRawCmdView && pane && iRawCmdView->Browser() == pane)
        iRawCmdView->AppendString(text ? text : "", code);
}
