#pragma once
// A small frameless window beside a control, with an arrow pointing at the middle of the control's right or
// top edge. A transient one closes when the user clicks anywhere else; another stays open until it is closed
// (by a button of its view). It shows a view it does not own: the owner takes the view back when told that
// the popover closed.

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>

class NPopover : public QWidget {
public:
    enum class Edge { Right, Top };

    explicit NPopover(QWidget* content, Edge edge = Edge::Right, bool transient = true);
    ~NPopover() override;

    // Shown with its arrow at the middle of the anchor's edge; a popover that stays open stays above the
    // anchor's window. Without an anchor it shows where it is.
    void ShowRelativeTo(QWidget* anchor);
    // Where the arrow over a top edge points, from the popover's left.
    int ArrowX() const { return iArrowX >= 0 ? iArrowX : width() / 2; }
    // Runs once, after the popover has closed (the owner may then delete it).
    std::function<void()> iDidClose;
    // Gives the view it shows back to the owner: parentless and hidden.
    QWidget* TakeContent();

    static constexpr int kArrow = 10;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The body with its arrow, in the popover's coordinates.
    QPainterPath Shape() const;
    // Puts the arrow at the middle of the anchor's edge.
    void Place(QWidget* anchor);
    void UpdateMask();

    QPointer<QWidget> iContent;
    QPointer<QWidget> iAnchor;
    Edge iEdge;
    // Where the arrow of a popover over a top edge points, from its left; -1: the middle.
    int iArrowX = -1;
    bool iTransient;
    bool iClosed = false;
};
