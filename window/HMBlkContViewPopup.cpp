/*
 * Paints a widget as a nine-slice frame from images chosen by a name prefix, with the window's
 * title on top. The images are loaded once per prefix into a process-wide cache, and each view
 * copies its nine pixmaps and their sizes when it is constructed. Every paint recomputes the slice
 * rectangles from the current size. HMBlkContentView adds mouse handling: a left press records the
 * window frame and the global pointer position and chooses between resizing from the grip and
 * dragging. Each move applies the travel since the press to that recorded frame, and release ends
 * both.
 */
#include "window/HMBlkContViewPopup.h"

#include "platform/appkit/NamedImages.h"

#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kTitleInset = 36;
constexpr int kTitleHeight = 16;
// The order matches Piece, so kPositions[i] names piece i; prefix "blkPanel" with kLB loads
// "blkPanelLB".
constexpr const char* kPositions[] = {"LB", "LM", "LT", "MB", "MM", "MT", "RB", "RM", "RT"};

// One set of pieces per prefix, loaded at the first view that needs it and kept for the process.
const std::array<QPixmap, HMBlkContViewPopup::kPieces>& PiecesFor(const QString& prefix) {
    // The cache is built on first use and shared by every view. InitImages copies the pieces
    // straight away.
    static QHash<QString, std::array<QPixmap, HMBlkContViewPopup::kPieces>> loaded;
    auto found = loaded.find(prefix);
    if (found == loaded.end()) {
        std::array<QPixmap, HMBlkContViewPopup::kPieces> pieces;
        // An image that fails to load leaves a null pixmap, which paintEvent skips; it stays
        // cached, so the load is not tried again.
        for (int i = 0; i < HMBlkContViewPopup::kPieces; ++i)
            pieces[i] = QPixmap(
                NamedImages::ImageFile(prefix + QLatin1String(kPositions[i]), {QStringLiteral("png")}));
        found = loaded.insert(prefix, pieces);
    }
    return *found;
}

} // namespace

HMBlkContViewPopup::HMBlkContViewPopup(QWidget* parent)
    : HMBlkContViewPopup(parent, QStringLiteral("blkDrawer"), 12, 4) {}

HMBlkContViewPopup::HMBlkContViewPopup(QWidget* parent, const QString& prefix, int titlePoints, int titleTop)
    : QWidget(parent), iTitleFont(QStringLiteral("Lucida Grande")), iTitleTop(titleTop) {
    iTitleFont.setPointSize(titlePoints);
    InitImages(prefix);
}

void HMBlkContViewPopup::InitImages(const QString& prefix) {
    iImages = PiecesFor(prefix);
    // The sizes are kept apart from the pixmaps for SliceRects and for the corner limit used while
    // resizing.
    for (int i = 0; i < kPieces; ++i)
        iSizes[i] = iImages[i].size();
}

HMBlkContViewPopup::Rects HMBlkContViewPopup::SliceRects(QSize view, const Sizes& images) {
    const int w = view.width();
    const int h = view.height();
    Rects r;
    // The corners at their own sizes.
    r[kLB] = QRect(0, h - images[kLB].height(), images[kLB].width(), images[kLB].height());
    r[kLT] = QRect(QPoint(0, 0), images[kLT]);
    r[kRB] =
        QRect(w - images[kRB].width(), h - images[kRB].height(), images[kRB].width(), images[kRB].height());
    r[kRT] = QRect(w - images[kRT].width(), 0, images[kRT].width(), images[kRT].height());
    // The edges between them, stretched along the edge.
    r[kLM] = QRect(QPoint(0, r[kLT].bottom() + 1), QPoint(images[kLM].width() - 1, r[kLB].top() - 1));
    r[kRM] = QRect(QPoint(w - images[kRM].width(), r[kRT].bottom() + 1), QPoint(w - 1, r[kRB].top() - 1));
    r[kMT] = QRect(QPoint(r[kLT].right() + 1, 0), QPoint(r[kRT].left() - 1, images[kMT].height() - 1));
    r[kMB] = QRect(QPoint(r[kLB].right() + 1, h - images[kMB].height()), QPoint(r[kRB].left() - 1, h - 1));
    // The middle fills what is left.
    r[kMM] =
        QRect(QPoint(r[kLM].right() + 1, r[kMT].bottom() + 1), QPoint(r[kRM].left() - 1, r[kMB].top() - 1));
    // In a view smaller than its corners, the edges and the middle come out with left past right,
    // which makes them invalid, and paintEvent skips them.
    return r;
}

QRect HMBlkContViewPopup::TitleRect(QSize view) const {
    // Example: a view 200 wide gives a title from x 36 that is 128 wide. Narrower than 72 gives a
    // width of zero or less, which DrawTitle skips.
    return {kTitleInset, iTitleTop, view.width() - 2 * kTitleInset, kTitleHeight};
}

void HMBlkContViewPopup::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The pieces replace what is beneath them: their own transparency is the panel's.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const Rects rects = SliceRects(size(), iSizes);
    // Only pieces that loaded, have a valid rectangle and touch the repaint area are drawn.
    for (int i = 0; i < kPieces; ++i)
        if (!iImages[i].isNull() && rects[i].isValid() && rects[i].intersects(event->rect()))
            painter.drawPixmap(rects[i], iImages[i]);
    // The title blends over the pieces normally.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    DrawTitle(&painter, width(), height());
}

void HMBlkContViewPopup::DrawTitle(QPainter* painter, int width, int height) {
    const QRect where = TitleRect(QSize(width, height));
    // The title is read from the top-level window, so this view need not be the window itself.
    const QString title = window()->windowTitle();
    if (title.isEmpty() || where.width() <= 0)
        return;
    painter->setFont(iTitleFont);
    painter->setPen(Qt::white);
    painter->drawText(where, Qt::AlignHCenter | Qt::AlignVCenter,
                      QFontMetrics(iTitleFont).elidedText(title, Qt::ElideRight, where.width()));
}

// ---- The panel window's view ----

HMBlkContentView::HMBlkContentView(QWidget* parent) : HMBlkContentView(parent, QStringLiteral("blkWindow")) {}

HMBlkContentView::HMBlkContentView(QWidget* parent, const QString& prefix)
    : HMBlkContViewPopup(parent, prefix, 13, 2) {}

void HMBlkContentView::mousePressEvent(QMouseEvent* event) {
    // Other buttons start neither a drag nor a resize.
    if (event->button() != Qt::LeftButton) {
        HMBlkContViewPopup::mousePressEvent(event);
        return;
    }
    // Every move sets the window from this press-time state rather than adding up steps.
    _startWindowFrame = window()->geometry();
    _startLocation = event->globalPosition().toPoint();
    // Example: in a 300x200 view the grip covers x 284..299 and y 184..199.
    const QRect grip(width() - kGrip, height() - kGrip, kGrip, kGrip);
    // A left press outside the grip, or any left press while resizing is not allowed, drags.
    _isResizing = iCanResize && grip.contains(event->position().toPoint());
    _isDragging = !_isResizing;
    event->accept();
}

void HMBlkContentView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint travel = event->globalPosition().toPoint() - _startLocation;
    QWidget* own = window();
    if (_isResizing) {
        // Never smaller than its corners: a panel shrunk to nothing would leave no corner to grow it back by.
        const Sizes& pieces = ImageSizes();
        // Example: top corners 20 + 20 wide and bottom corners 18 + 18 wide, with kGrip 16, give a
        // least width of 40.
        const QSize corners(std::max({pieces[kLT].width() + pieces[kRT].width(),
                                      pieces[kLB].width() + pieces[kRB].width(), kGrip}),
                            std::max({pieces[kLT].height() + pieces[kLB].height(),
                                      pieces[kRT].height() + pieces[kRB].height(), kGrip}));
        // The press size plus the travel is grown to the window's minimum and to the corners, then
        // capped at the maximum; the cap comes last, so it wins any conflict.
        const QSize wanted = (_startWindowFrame.size() + QSize(travel.x(), travel.y()))
                                 .expandedTo(own->minimumSize())
                                 .expandedTo(corners)
                                 .boundedTo(own->maximumSize());
        own->resize(wanted);
    } else if (_isDragging) {
        // geometry() and pos() can differ by the window frame, so the move shifts pos() by how far
        // the geometry's top-left is from its target.
        own->move(own->pos() + (_startWindowFrame.topLeft() + travel - own->geometry().topLeft()));
    }
    event->accept();
}

void HMBlkContentView::mouseReleaseEvent(QMouseEvent* event) {
    // Clearing both makes a move with no press in progress do nothing.
    _isResizing = false;
    _isDragging = false;
    HMBlkContViewPopup::mouseReleaseEvent(event);
}

HMBlkContentPanelView::HMBlkContentPanelView(QWidget* parent)
    : HMBlkContentView(parent, QStringLiteral("blkPanel")) {}
