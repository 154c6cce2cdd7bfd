/*
 * Keeps a child widget centred in the viewport while it is smaller than the view, lets it scroll
 * while larger, and records which fraction of it sits in the middle of the view. Changes reach the
 * view by two routes: resizes of the view or the document go through CenterDocument, and
 * scroll-bar moves go through scrollContentsBy. Both routes pass through ConstrainScrollPoint,
 * which clamps the point and re-records the middle, and then through Reflect, which pushes iScroll
 * into the bars and moves the document. iReflecting stops the bars' own value changes inside
 * Reflect from coming back in as user scrolls.
 */
#include "window/AGCenteringClipView.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

AGCenteringClipView::AGCenteringClipView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The viewport fills no background of its own, so the gradient from paintEvent is what shows
    // around a smaller document.
    viewport()->setAutoFillBackground(false);
}

void AGCenteringClipView::SetDocumentView(QWidget* document) {
    // The previous document stops being watched, so its resizes no longer recentre this view.
    if (iDocument != nullptr)
        iDocument->removeEventFilter(this);
    iDocument = document;
    if (iDocument == nullptr)
        return;
    // As a child of the viewport the document is clipped by it, and Reflect's move places it in
    // viewport coordinates.
    iDocument->setParent(viewport());
    iDocument->installEventFilter(this);
    iDocument->show();
    // A new document starts with its own centre in the middle of the view.
    mLookingAt = QPointF(0.5, 0.5);
    CenterDocument();
}

double AGCenteringClipView::ConstrainedCoordinate(double proposed, double clip, double document) {
    // The proposal is ignored on this axis. Example: clip 800, document 600 gives -100, so the
    // document's left edge sits 100 points in from the view's.
    if (clip > document)
        return std::round((document - clip) / 2);
    // Example: clip 400, document 1000, proposed 700 is clamped to the largest scroll, 600.
    return std::round(std::clamp(proposed, 0.0, document - clip));
}

double AGCenteringClipView::CentredCoordinate(double lookingAt, double clip, double document) {
    if (clip > document)
        return (document - clip) / 2;
    // Example: lookingAt 0.25, document 1000, clip 400 gives 250 - 200 = 50. The result is neither
    // clamped nor rounded here; ConstrainScrollPoint does that.
    return document * lookingAt - clip / 2;
}

QPointF AGCenteringClipView::ConstrainScrollPoint(QPointF proposed) {
    const QSizeF clip = ClipSize();
    const QSizeF document = DocumentSize();
    // The middle is recorded from the constrained point, not the proposal. Example: document 1000,
    // clip 400, point 600 records (600 + 200) / 1000 = 0.8.
    const QPointF point(ConstrainedCoordinate(proposed.x(), clip.width(), document.width()),
                        ConstrainedCoordinate(proposed.y(), clip.height(), document.height()));
    // An empty document has no middle to keep.
    if (document.width() > 0)
        mLookingAt.setX((point.x() + clip.width() / 2) / document.width());
    if (document.height() > 0)
        mLookingAt.setY((point.y() + clip.height() / 2) / document.height());
    return point;
}

void AGCenteringClipView::CenterDocument() {
    const QSizeF clip = ClipSize();
    const QSizeF document = DocumentSize();
    // A recorded middle too near an edge is pulled in by the clamp, and mLookingAt is re-recorded
    // from where the view really ends up.
    iScroll =
        ConstrainScrollPoint(QPointF(CentredCoordinate(mLookingAt.x(), clip.width(), document.width()),
                                     CentredCoordinate(mLookingAt.y(), clip.height(), document.height())));
    Reflect();
}

QColor AGCenteringClipView::GradientTop() {
    return QColor::fromRgbF(0.8431f, 0.8667f, 0.8941f);
}

QColor AGCenteringClipView::GradientBottom() {
    return QColor::fromRgbF(0.6078f, 0.6275f, 0.6627f);
}

void AGCenteringClipView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QRect bounds = viewport()->rect();
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, GradientTop());
    gradient.setColorAt(1, GradientBottom());
    painter.fillRect(bounds, gradient);
}

void AGCenteringClipView::resizeEvent(QResizeEvent* event) {
    // The middle recorded before the resize is the one to keep.
    const QPointF kept = mLookingAt;
    // Restoring after the base call discards any middle recorded in between, so the centring uses
    // the one from before the resize.
    QAbstractScrollArea::resizeEvent(event);
    mLookingAt = kept;
    CenterDocument();
}

void AGCenteringClipView::scrollContentsBy(int, int) {
    // Reflect's setValue calls land here. Returning keeps iScroll and mLookingAt from being
    // replaced by the bars' integer, non-negative values.
    if (iReflecting)
        return;
    iScroll = ConstrainScrollPoint(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    Reflect();
}

bool AGCenteringClipView::eventFilter(QObject* watched, QEvent* event) {
    // The event still goes on to the base filter.
    if (watched == iDocument && event->type() == QEvent::Resize)
        CenterDocument();
    return QAbstractScrollArea::eventFilter(watched, event);
}

QSizeF AGCenteringClipView::ClipSize() const {
    return QSizeF(viewport()->size());
}

QSizeF AGCenteringClipView::DocumentSize() const {
    // With no document the size is zero, so the scroll point is half the clip, negated, and no
    // middle is recorded.
    return iDocument != nullptr ? QSizeF(iDocument->size()) : QSizeF();
}

void AGCenteringClipView::Reflect() {
    iReflecting = true;
    const QSizeF clip = ClipSize();
    const QSizeF document = DocumentSize();
    const auto reflect = [](QScrollBar* bar, double clipSide, double documentSide, double at) {
        // Example: document 1000, clip 400 gives a range of 0..600 and a page of 400. A smaller
        // document gives the range 0..0.
        bar->setRange(0, std::max(0, int(documentSide - clipSide)));
        bar->setPageStep(int(clipSide));
        // A negative centring coordinate shows as 0 on the bar.
        bar->setValue(std::max(0, int(at)));
    };
    reflect(horizontalScrollBar(), clip.width(), document.width(), iScroll.x());
    reflect(verticalScrollBar(), clip.height(), document.height(), iScroll.y());
    if (iDocument != nullptr)
        iDocument->move(-iScroll.toPoint());
    viewport()->update();
    iReflecting = false;
}
