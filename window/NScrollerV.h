#pragma once
// A vertical scroll bar with a button of 15 points' height above it, across the bar's width. Its line
// arrows move the text view it scrolls by one line.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>

class NScrollerV : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kButtonHeight = 15;

    explicit NScrollerV(QWidget* parent = nullptr);

    // Becomes the area's vertical scroll bar (scrolling it unless told another document), with the button
    // (set before or after) on top.
    void Install(QAbstractScrollArea* area);
    void SetButton(QAbstractButton* button);
    QAbstractButton* Button() const { return iButton; }
    void SetDocument(QAbstractScrollArea* document) { iDocument = document; }

    // The line arrows scroll the document one line down or up; any other part does nothing here.
    void TrackScrollButtons(QStyle::SubControl part);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void PlaceButton();

    QPointer<QAbstractButton> iButton;
    QPointer<QAbstractScrollArea> iDocument;
    QPointer<QAbstractScrollArea> iArea;
};
