#pragma once
// A small frameless window beside a control, with an arrow pointing at the control's right edge, that closes
// when the user clicks anywhere else. It shows a view it does not own: the owner takes the view back when
// told that the popover closed.

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>

class NPopover : public QWidget {
public:
    explicit NPopover(QWidget* content);
    ~NPopover() override;

    // Shown with its arrow at the middle of the anchor's right edge.
    void ShowRelativeTo(QWidget* anchor);
    // Runs once, after the popover has closed (the owner may then delete it).
    std::function<void()> iDidClose;
    // Gives the view it shows back to the owner: parentless and hidden.
    QWidget* TakeContent();

    static constexpr int kArrow = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The body with its arrow, in the popover's coordinates.
    QPainterPath Shape() const;

    QPointer<QWidget> iContent;
    bool iClosed = false;
};
