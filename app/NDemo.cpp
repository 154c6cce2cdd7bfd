#include "app/NDemo.h"

#include "foundation/sheets/LocalizeWidgets.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/sound/Sounds.h"

#include "ui_Demo.h"

#include <QAbstractButton>

#include <cstdio>

namespace {
const QString kShowDemoKey = QStringLiteral("showDemo");
const QString kDoneKey = QStringLiteral("DemoDoneView");
constexpr int kRequestSize = 2;
} // namespace

std::unique_ptr<NDemo> NDemo::Demo() {
    auto demo = std::make_unique<NDemo>();
    if (!demo->IsLoaded()) {
        std::fprintf(stderr, "Failed to load Demo.xib\n");
        sound::NSBeep();
        return nullptr;
    }
    return demo;
}

void NDemo::ResetTutorial() {
    UserDefaults::Standard().SetObject(kDoneKey, QVariantList());
}

NDemo::NDemo() : iHolder(std::make_unique<QWidget>()) {
    Ui::Demo ui;
    ui.setupUi(iHolder.get());
    LocalizeWidgets(iHolder.get());
    iView1 = ui.iView1;
    iView2 = ui.iView2;
    iView3 = ui.iView3;
    iView4 = ui.iView4;
    for (QAbstractButton* close : {ui.iClose1, ui.iClose2, ui.iClose3, ui.iClose4})
        connect(close, &QAbstractButton::clicked, this, [this] { ClosePopover(); });
    for (QWidget* view : {iView1.data(), iView2.data(), iView3.data(), iView4.data()})
        view->hide();
}

NDemo::~NDemo() {
    // Delayed requests aimed at this object go with it (DelayedPerform drops a gone target's work).
    if (iPopover != nullptr) {
        iPopover->iDidClose = nullptr;
        iPopover->TakeContent();
        delete iPopover;
    }
    // A view handed back by a popover that went with its window has no parent left.
    for (QWidget* view : {iView1.data(), iView2.data(), iView3.data(), iView4.data()})
        if (view != nullptr && view->parent() == nullptr)
            delete view;
}

QWidget* NDemo::GetViewNumber(int number) const {
    switch (number) {
    case 1:
        return iView1;
    case 2:
        return iView2;
    case 3:
        return iView3;
    case 4:
        return iView4;
    default:
        return nullptr;
    }
}

void NDemo::ShowPopoverWith(int number, QWidget* view) {
    UserDefaults& defaults = UserDefaults::Standard();
    if (!defaults.BoolForKey(kShowDemoKey))
        return;
    QVariantList done = defaults.ObjectForKey(kDoneKey).toList();
    if (done.contains(QVariant(number)))
        return;
    if (iPopover != nullptr) {
        // One at a time: asked again until the open one has been closed. One request of a number waits,
        // however often its place is reached meanwhile (every listing asks for the favourites' popover).
        if (!iWaiting.contains(number)) {
            iWaiting.insert(number);
            Later({number, QVariant::fromValue<QObject*>(view)}, iRetryDelay, true);
        }
        return;
    }
    QWidget* content = GetViewNumber(number);
    if (content == nullptr)
        return;
    iPopover = new NPopover(content, NPopover::Edge::Top, false);
    iPopover->setObjectName(QStringLiteral("DemoPopover%1").arg(number));
    iPopover->iDidClose = [this] { popoverDidClose(); };
    connect(iPopover, &QObject::destroyed, this, [this] { TakeViewsBack(); });
    iPopover->ShowRelativeTo(view);
    // Recorded the moment it shows: never again until a reset, even when the program quits meanwhile.
    done.append(number);
    defaults.SetObject(kDoneKey, done);
}

void NDemo::ShowPopoverLater(int number, QWidget* view, std::chrono::milliseconds delay) {
    Later({number, QVariant::fromValue<QObject*>(view)}, delay, false);
}

void NDemo::Later(const QVariantList& request, std::chrono::milliseconds delay, bool waiting) {
    // The view may go before its time comes: it is looked at again then.
    QPointer<QObject> view = request.size() == kRequestSize ? request.at(1).value<QObject*>() : nullptr;
    auto action = [self = QPointer<NDemo>(this), request, view, hadView = view != nullptr, waiting] {
        if (self == nullptr)
            return;
        if (waiting)
            self->iWaiting.remove(request.at(0).toInt());
        // Its view went with its window: nothing left to point at; it comes again at its next trigger.
        if (hadView && view == nullptr)
            return;
        QVariantList now = request;
        if (now.size() == kRequestSize)
            now[1] = QVariant::fromValue<QObject*>(view.data());
        self->ShowPopoverWith(now);
    };
    if (iPerform)
        iPerform(QStringLiteral("ShowPopoverWith"), action, delay);
    else
        DelayedPerform::Perform(this, QStringLiteral("ShowPopoverWith"), action, delay);
}

void NDemo::ShowPopoverWith(const QVariantList& request) {
    if (request.size() != kRequestSize)
        return;
    bool isNumber = false;
    const int number = request.at(0).toInt(&isNumber);
    if (!isNumber)
        return;
    ShowPopoverWith(number, qobject_cast<QWidget*>(request.at(1).value<QObject*>()));
}

void NDemo::ClosePopover() {
    if (iPopover != nullptr)
        iPopover->close();
}

void NDemo::popoverDidClose() {
    if (iPopover == nullptr)
        return;
    NPopover* popover = iPopover;
    iPopover = nullptr;
    popover->iDidClose = nullptr;
    popover->TakeContent();
    TakeViewsBack();
    popover->deleteLater();
}

void NDemo::TakeViewsBack() {
    for (QWidget* view : {iView1.data(), iView2.data(), iView3.data(), iView4.data()})
        if (view != nullptr && view->parent() == nullptr) {
            view->setParent(iHolder.get());
            view->hide();
        }
}
