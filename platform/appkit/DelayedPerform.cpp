#include "platform/appkit/DelayedPerform.h"

#include <QTimer>
#include <QVariant>

namespace {

constexpr const char* kActionProperty = "kestrowDelayedAction";

// A pending action is a single-shot timer parented to its target, so it dies with the target.
QList<QTimer*> PendingTimers(const QObject* target, const QString& name) {
    QList<QTimer*> found;
    if (target == nullptr)
        return found;
    for (QTimer* timer : target->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        const QVariant tag = timer->property(kActionProperty);
        if (tag.isValid() && (name.isNull() || tag.toString() == name))
            found.append(timer);
    }
    return found;
}

} // namespace

void DelayedPerform::Perform(QObject* target, const QString& name, std::function<void()> action,
                             std::chrono::milliseconds delay) {
    if (target == nullptr || !action)
        return;
    auto* timer = new QTimer(target);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: an action is never run before its delay is over.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setProperty(kActionProperty, name.isNull() ? QStringLiteral("") : name);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        // Gone from the pending set before it runs, so the action may schedule or cancel freely.
        timer->setProperty(kActionProperty, QVariant());
        timer->deleteLater();
        action();
    });
    timer->start(delay);
}

void DelayedPerform::CancelPrevious(QObject* target) {
    CancelPrevious(target, QString());
}

void DelayedPerform::CancelPrevious(QObject* target, const QString& name) {
    for (QTimer* timer : PendingTimers(target, name)) {
        timer->stop();
        timer->setProperty(kActionProperty, QVariant());
        timer->deleteLater();
    }
}

int DelayedPerform::Pending(const QObject* target, const QString& name) {
    return static_cast<int>(PendingTimers(target, name).size());
}
