#pragma once
// A horizontal scroll bar that gives the left part of its row to a placard (a pane's item counts): the
// placard takes the first PlacardSize() points at the bar's height and the bar the rest. The bar stays shown
// so that the placard always has its place.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>

class NScroller : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kInitialPlacardWidth = 170;

    explicit NScroller(QWidget* parent = nullptr);

    // Becomes the area's horizontal scroll bar with the placard (set before or after) at its left.
    void Install(QAbstractScrollArea* area);
    void SetPlacard(QWidget* placard);
    QWidget* Placard() const { return iPlacard; }
    // A new width lays the row out again; the same width does nothing.
    void SetPlacardSize(int width);
    int PlacardSize() const { return iCurrentWidth; }

    // The scroller that holds a placard beside it; null for a widget that is no installed placard.
    static NScroller* Holding(const QWidget* placard);

private:
    void PlacePlacard();

    QPointer<QWidget> iPlacard;
    QPointer<QAbstractScrollArea> iArea;
    int iCurrentWidth = kInitialPlacardWidth;
};
