#pragma once
// A press-and-hold button: a quick click sends its action (clicked), holding it pops up the menu its source
// gives for it instead, and the release after the menu sends nothing.

#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <functional>

class QMenu;

class NDelayedButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kHoldDelay{500};
    // Coming back onto the button while dragging arms the menu again, a little sooner.
    static constexpr std::chrono::milliseconds kDragDelay{400};
    // The menu for the button, owned by the caller from then on; none for nothing to show.
    using MenuSource = std::function<QMenu*(NDelayedButton*)>;

    explicit NDelayedButton(QWidget* parent = nullptr);
    void SetMenuSource(MenuSource source) { iMenuSource = std::move(source); }
    // Shows the source's menu under the button, if it gives one.
    void DelayedAction();

    bool iActionDone = false;    // the menu was shown during this press
    bool iDelayedAction = false; // a delayed menu is pending
    // The delay of the pending menu; zero when none is pending.
    std::chrono::milliseconds PendingDelay() const {
        return iTimer.isActive() ? iTimer.intervalAsDuration() : std::chrono::milliseconds(0);
    }
    // The menu shown last while it is open.
    QPointer<QMenu> ShownMenu() const { return iShown; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Schedule(std::chrono::milliseconds delay);
    void Cancel();

    QTimer iTimer;
    MenuSource iMenuSource;
    QPointer<QMenu> iShown;
};
