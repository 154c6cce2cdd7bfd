/*
 * A proxy style that lays out and paints scroll bars from images, applied to every HMBlkScroller
 * through one shared instance. subControlRect puts the groove at the start, both arrows together
 * at the far end, and a knob sized by the page step against the range. drawComplexControl takes
 * its rectangles from subControlRect, so the painted parts line up with the parts a click hits.
 * Images are cached by name on first use. Other controls and metrics fall through to the base
 * style.
 */
#include "window/HMBlkScroller.h"

#include "platform/appkit/NamedImages.h"

#include <QHash>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

namespace {

// Pixmaps are cached by name and loaded on first request; a name that fails to load is cached as a
// null pixmap.
const QPixmap& Piece(const char* name) {
    static QHash<QString, QPixmap> loaded;
    const QString key = QString::fromLatin1(name);
    auto found = loaded.find(key);
    if (found == loaded.end())
        found = loaded.insert(key, QPixmap(NamedImages::ImageFile(key, {QStringLiteral("png")})));
    return *found;
}

class ImageScrollerStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The extent is the bar's thickness; the slider minimum is the knob's shortest length.
        if (metric == PM_ScrollBarExtent)
            return HMBlkScroller::kWidth;
        if (metric == PM_ScrollBarSliderMin)
            return HMBlkScroller::kKnobMinimum;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        // The length is measured along the bar's orientation.
        const int length = horizontal ? bar->rect.width() : bar->rect.height();
        const int arrows = 2 * HMBlkScroller::kWidth;
        // Example: a vertical bar 200 tall has a track of 170, with arrows at 170..185 and
        // 185..200.
        const int track = std::max(0, length - arrows);
        const int range = bar->maximum - bar->minimum;
        // The knob takes the share of the track that the page is of range plus page, with a 64-bit
        // product against overflow. Example: track 170, range 600, page 400 gives 170 * 400 / 1000
        // = 68. With no range the knob fills the track.
        int knob =
            range > 0 ? static_cast<int>(static_cast<qint64>(track) * bar->pageStep / (range + bar->pageStep))
                      : track;
        // A track shorter than kKnobMinimum gets a knob the length of the whole track.
        knob = std::min(track, std::max(knob, HMBlkScroller::kKnobMinimum));
        // The position maps into 0..track - knob. Example: value 300 of 0..600 with a knob of 68
        // in a track of 170 gives 51.
        const int start = range > 0 ? sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                              track - knob, bar->upsideDown)
                                    : 0;
        int from = 0;
        int to = 0;
        switch (part) {
        case SC_ScrollBarGroove:
            to = track;
            break;
        case SC_ScrollBarSlider:
            from = start;
            to = start + knob;
            break;
        // The two page areas lie on either side of the knob inside the track.
        case SC_ScrollBarSubPage:
            to = start;
            break;
        case SC_ScrollBarAddPage:
            from = start + knob;
            to = track;
            break;
        // The sub arrow comes first of the pair at the track's end; the add arrow fills the rest
        // of the bar.
        case SC_ScrollBarSubLine:
            from = track;
            to = track + HMBlkScroller::kWidth;
            break;
        case SC_ScrollBarAddLine:
            from = track + HMBlkScroller::kWidth;
            to = length;
            break;
        default:
            // Any other sub-control gets an empty rectangle, so it is neither drawn nor hit.
            return {};
        }
        const QRect along = horizontal ? QRect(from, 0, to - from, bar->rect.height())
                                       : QRect(0, from, bar->rect.width(), to - from);
        // visualRect mirrors a horizontal layout for right-to-left direction.
        return visualRect(bar->direction, bar->rect, along);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || bar == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRect groove = subControlRect(control, option, SC_ScrollBarGroove, widget);
        const QRect sub = subControlRect(control, option, SC_ScrollBarSubLine, widget);
        const QRect add = subControlRect(control, option, SC_ScrollBarAddLine, widget);
        const bool pressed = (bar->state & State_Sunken) != 0;
        // An arrow looks pressed only while the bar is sunken and that arrow is the active
        // sub-control.
        const auto down = [&](SubControl part) { return pressed && (bar->activeSubControls & part); };
        // The track: its start cap, then stretched to the arrows.
        DrawThreePart(painter, groove, horizontal,
                      Piece(horizontal ? "blkScrollerBackHL" : "blkScrollerBackVT"),
                      Piece(horizontal ? "blkScrollerBackHM" : "blkScrollerBackVM"), QPixmap());
        if (horizontal) {
            // Horizontal arrows keep one look whether pressed or not; only vertical ones swap
            // images.
            painter->drawPixmap(sub, Piece("blkScrollerBackHRLeft"));
            painter->drawPixmap(add, Piece("blkScrollerBackHRRight"));
        } else {
            painter->drawPixmap(sub, Piece(down(SC_ScrollBarSubLine) ? "blkScrollerBackVBUpSelected"
                                                                     : "blkScrollerBackVBUp"));
            painter->drawPixmap(add, Piece(down(SC_ScrollBarAddLine) ? "blkScrollerBackVBDownSelected"
                                                                     : "blkScrollerBackVBDown"));
        }
        // The grey line runs along the sub arrow's leading edge, where the track meets the arrows.
        painter->setPen(QColor::fromRgbF(0.522F, 0.522F, 0.522F));
        if (horizontal)
            painter->drawLine(sub.topLeft(), sub.bottomLeft());
        else
            painter->drawLine(sub.topLeft(), sub.topRight());
        // With nothing to scroll, no knob is drawn.
        if (bar->maximum > bar->minimum)
            DrawThreePart(painter, subControlRect(control, option, SC_ScrollBarSlider, widget), horizontal,
                          Piece(horizontal ? "blkScrollerKnobHL" : "blkScrollerKnobVT"),
                          Piece(horizontal ? "blkScrollerKnobHM" : "blkScrollerKnobVM"),
                          Piece(horizontal ? "blkScrollerKnobHR" : "blkScrollerKnobVB"));
    }

private:
    // A start cap at its own length, an end cap at its own, the middle stretched between them.
    static void DrawThreePart(QPainter* painter, const QRect& where, bool horizontal, const QPixmap& start,
                              const QPixmap& middle, const QPixmap& end) {
        // A zero-length track, for example, draws nothing.
        if (where.isEmpty())
            return;
        const int startLength = horizontal ? start.width() : start.height();
        const int endLength = end.isNull() ? 0 : (horizontal ? end.width() : end.height());
        const auto span = [&](int from, int length) {
            return horizontal ? QRect(where.left() + from, where.top(), length, where.height())
                              : QRect(where.left(), where.top() + from, where.width(), length);
        };
        const int total = horizontal ? where.width() : where.height();
        painter->drawPixmap(span(0, startLength), start);
        // The middle gets what the caps leave. Example: a knob of 68 with 6-point caps gives a
        // middle of 56 starting at 6.
        painter->drawPixmap(span(startLength, total - startLength - endLength), middle);
        if (!end.isNull())
            painter->drawPixmap(span(total - endLength, endLength), end);
    }
};

QStyle* ScrollerStyle() {
    // The style is created on first use and never deleted, so every bar shares one style that
    // outlives any bar. With no base style given, QProxyStyle proxies the application's style.
    static ImageScrollerStyle* style = new ImageScrollerStyle;
    return style;
}

} // namespace

HMBlkScroller::HMBlkScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    // setStyle does not give the bar ownership of the shared style.
    setStyle(ScrollerStyle());
}
