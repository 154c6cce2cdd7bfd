#pragma once
// A button that pops a menu its delegate makes at each press, just below itself. Without a menu from the
// delegate it clicks as a plain button; a press with Ctrl held is a right click; it never takes the focus.

#include "window/NFocusButton.h"

#include <functional>

class QMenu;

class NMenuButton : public NFocusButton {
public:
    // Answers the menu for the button, owned by the button from then on; null for none.
    using Delegate = std::function<QMenu*(NMenuButton*)>;

    explicit NMenuButton(QWidget* parent = nullptr);

    void SetDelegate(Delegate delegate) { iDelegate = std::move(delegate); }
    // Where the menu opens, in global coordinates: the button's lower left corner, one point in.
    QPoint MenuPosition() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    Delegate iDelegate;
};
