#pragma once
// The first-run tutorial: four popovers, each pointing at one control with a short explanation, shown one at
// a time as the user reaches the places they explain, each once until the user resets the tutorial. The
// numbers shown are kept in "DemoDoneView"; "showDemo" off shows nothing.

#include "app/NPopover.h"
#include "foundation/sheets/MainLinks.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class NDemo : public QObject, public NDemoLink {
public:
    // A new tutorial; none when its layout cannot be loaded.
    static std::unique_ptr<NDemo> Demo();
    // Every popover may be shown again.
    static void ResetTutorial();

    NDemo();
    ~NDemo() override;
    bool IsLoaded() const { return iView1 != nullptr; }

    void ShowPopoverWith(int number, QWidget* view) override;
    void ShowPopoverLater(int number, QWidget* view, std::chrono::milliseconds delay) override;
    // The delayed form: exactly the popover's number and its view (a QObject*); anything else does nothing.
    void ShowPopoverWith(const QVariantList& request);
    // The content view of popover 1 to 4; none for another number.
    QWidget* GetViewNumber(int number) const;
    // The close button of the popover's contents.
    void ClosePopover();
    void popoverDidClose();

    NPopover* Popover() const { return iPopover; }
    // How long a request waits while another popover is open.
    std::chrono::milliseconds iRetryDelay{15000};
    // How delayed requests are run; a test runs them on its own clock.
    std::function<void(const QString& name, std::function<void()> action, std::chrono::milliseconds delay)>
        iPerform;

private:
    // waiting: a request asked again while another popover was open.
    void Later(const QVariantList& request, std::chrono::milliseconds delay, bool waiting);
    // The content views not shown live in the holder.
    void TakeViewsBack();

    std::unique_ptr<QWidget> iHolder;
    QPointer<QWidget> iView1, iView2, iView3, iView4;
    QPointer<NPopover> iPopover;
    // The numbers with a request waiting for the open popover to close.
    QSet<int> iWaiting;
};
