#pragma once
// Buttons that never take the keyboard focus: clicking them leaves it in the file list.

#include <QToolButton>

class NFocusButton : public QToolButton {
public:
    explicit NFocusButton(QWidget* parent = nullptr) : QToolButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setAutoRaise(true);
    }
};

// The pop-up form: the menu opens at once on a press.
class NPopUpFocusButton : public QToolButton {
public:
    explicit NPopUpFocusButton(QWidget* parent = nullptr) : QToolButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setAutoRaise(true);
        setPopupMode(QToolButton::InstantPopup);
    }
};
