#pragma once
// The window's status strip: the two drawer toggles at its ends (address book on the left, preview on the
// right, followed by the window's lock button) and, between them, whatever the window lays into Strip(): its
// sides' status pages and buttons.

#include <QWidget>

#include <functional>

class N2StateButton;
class QDockWidget;
class QHBoxLayout;

class NMainWndStatus : public QWidget {
public:
    static constexpr int kHeight = 26;

    explicit NMainWndStatus(QWidget* parent = nullptr);

    // Where the window puts its strip's own widgets, between the toggles.
    QHBoxLayout* Strip() const { return iStrip; }
    // The strip's right end, after the preview toggle: the window's lock button goes there.
    QHBoxLayout* End() const { return iEnd; }
    // Each toggle shows whether its drawer is open and follows it when it opens or closes elsewhere;
    // `toggle` is what a click does.
    static void Follow(N2StateButton* button, QDockWidget* drawer, std::function<void()> toggle);

    N2StateButton* iToggle = nullptr;  // the preview drawer
    N2StateButton* iToggle2 = nullptr; // the address-book drawer

private:
    QHBoxLayout* iStrip = nullptr;
    QHBoxLayout* iEnd = nullptr;
};
