// NMain: the tutorial it owns and the two popovers it starts itself after the first windows.
#include "document/NDocument.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QToolButton>

// Returns the tutorial only while the showDemo default is on. Once the default is off the object
// is destroyed, and later calls find nothing until setIDemo supplies a new one.
NDemoLink* NMain::iDemo() {
    if (!iDemoObject)
        return nullptr;
    if (UserDefaults::Standard().BoolForKey(QStringLiteral("showDemo")))
        return iDemoObject.get();
    // Turned off: what the tutorial has pending goes with it.
    iDemoObject.reset();
    return nullptr;
}

void NMain::setIDemo(std::unique_ptr<NDemoLink> demo) {
    iDemoObject = std::move(demo);
}

void NMain::PerformDemoStep(const QString& name, std::function<void()> action,
                            std::chrono::milliseconds delay) {
    // An installed iDemoPerform runs the step in place of DelayedPerform. It gets the same name,
    // action and delay.
    if (iDemoPerform)
        iDemoPerform(name, std::move(action), delay);
    else
        DelayedPerform::Perform(Target(), name, std::move(action), delay);
}

// Returns the active main window if there is one. Otherwise it returns the backmost main window
// that has a window, or null when there is none.
NDocument* NMain::KeyMainDocument() const {
    NDocument* last = nullptr;
    for (NDocument* document : MainWindowsFrontToBack()) {
        WndController* controller = document->WC();
        if (controller == nullptr || controller->Window() == nullptr)
            continue;
        if (controller->Window()->isActiveWindow())
            return document;
        last = document;
    }
    return last;
}

void NMain::DemoForKeyWindow() {
    if (NDocument* document = KeyMainDocument())
        if (auto* window = dynamic_cast<NLockedWindow*>(document->WC()->Window()))
            if (NDemoLink* demo = iDemo())
                demo->ShowPopoverWith(NDemoLink::kLockPopover, window->iLockBtn());
    // The second step is scheduled even when the first popover could not be shown.
    PerformDemoStep(
        QStringLiteral("DemoForKeyWindow2"), [this] { DemoForKeyWindow2(); }, iDemo2Delay);
}

void NMain::DemoForKeyWindow2() {
    NDocument* document = KeyMainDocument();
    WndController* controller = document != nullptr ? document->WC() : nullptr;
    // The status popover needs a window with a left pane; otherwise nothing is shown.
    if (controller == nullptr || controller->iLeftBrws == nullptr)
        return;
    if (NDemoLink* demo = iDemo())
        demo->ShowPopoverWith(NDemoLink::kStatusPopover, controller->iStatus);
}
