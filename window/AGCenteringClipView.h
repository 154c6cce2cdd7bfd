#pragma once
// A scrolling view for a document (a picture) that may be smaller than the view: a smaller document sits in
// the middle on each axis, a larger one scrolls, and when the view is resized the point of the document that
// was in the middle stays there. Around a smaller document a grey gradient shows.

#include <QAbstractScrollArea>
#include <QPointF>
#include <QPointer>
#include <QSizeF>

class AGCenteringClipView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit AGCenteringClipView(QWidget* parent = nullptr);

    // The document is shown at its own size inside the view, which takes it over.
    void SetDocumentView(QWidget* document);
    QWidget* DocumentView() const { return iDocument; }

    // The top-left point of the document shown at the top-left of the view: negative to centre a smaller
    // document, else the proposal kept inside the document. Records what is in the middle.
    QPointF ConstrainScrollPoint(QPointF proposed);
    // Scrolls so that the recorded middle (or the centre of a smaller document) is in the middle.
    void CenterDocument();
    // The middle of the shown part as a fraction of the document's size on each axis.
    QPointF LookingAt() const { return mLookingAt; }
    QPointF ScrollPoint() const { return iScroll; }

    // One axis of the above, for a view of `clip` points over a document of `document` points.
    static double ConstrainedCoordinate(double proposed, double clip, double document);
    static double CentredCoordinate(double lookingAt, double clip, double document);

    static QColor GradientTop();
    static QColor GradientBottom();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSizeF ClipSize() const;
    QSizeF DocumentSize() const;
    // Moves the document and the bars to iScroll.
    void Reflect();

    QPointer<QWidget> iDocument;
    QPointF mLookingAt{0.5, 0.5};
    QPointF iScroll;
    bool iReflecting = false;
};
