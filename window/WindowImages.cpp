/*
 * Paints the main window's images in code and registers each one under a name, unless a png with
 * that name is found, so image files override the painted forms. RegisterWindowImages drives all
 * of it. It builds left, middle and right tab pieces for three families, each selected or not and
 * plain or "over". It then adds the path bar pieces, the progress tiles and several 16×16 glyphs.
 * Small helpers each make a transparent pixmap, run a QPainter over it and return it. NamedPixmap
 * reads any registered image back at its first listed size.
 */
#include "window/WindowImages.h"

#include "platform/appkit/NamedImages.h"

#include <QColor>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStringList>

#include <functional>

namespace {

// Height in pixels of every tab piece; each face gradient runs over this height, top to bottom.
constexpr int kTabHeight = 24;
constexpr int kTabEdge = 12; // width of a tab's left and right pieces; the middle piece is one point wide

// The face gradient's top and bottom colours, plus the outline colour.
struct TabLook {
    QColor top, bottom, border;
};

// Dimmed tabs (the inactive side) are grey, the active side's local tabs blue-grey, its remote tabs
// green-grey; the selected tab is the lightest of its family.
TabLook LookFor(const QString& family, bool selected) {
    // Any family other than "rem_" or "activ_" falls through to the grey look at the end.
    if (family == QLatin1String("rem_"))
        return selected
                   ? TabLook{QColor(0xf4, 0xfa, 0xf2), QColor(0xdc, 0xec, 0xd6), QColor(0x7e, 0x9a, 0x74)}
                   : TabLook{QColor(0xd9, 0xe4, 0xd5), QColor(0xc2, 0xd0, 0xbd), QColor(0x8d, 0x9c, 0x88)};
    if (family == QLatin1String("activ_"))
        return selected
                   ? TabLook{QColor(0xf7, 0xfa, 0xff), QColor(0xdd, 0xe7, 0xf5), QColor(0x6f, 0x8a, 0xb0)}
                   : TabLook{QColor(0xd8, 0xdf, 0xea), QColor(0xc0, 0xc9, 0xd7), QColor(0x86, 0x93, 0xa6)};
    return selected ? TabLook{QColor(0xf2, 0xf2, 0xf2), QColor(0xde, 0xde, 0xde), QColor(0x95, 0x95, 0x95)}
                    : TabLook{QColor(0xd3, 0xd3, 0xd3), QColor(0xc2, 0xc2, 0xc2), QColor(0xa0, 0xa0, 0xa0)};
}

// One piece of a tab: part 'l', 'm' or 'r'; "over" paints the progress fill instead of the plain face.
QPixmap TabPiece(const TabLook& look, char part, bool over) {
    // The middle piece is a one-pixel column taken from the tab's flat top; the edge pieces hold
    // the curves.
    const int width = part == 'm' ? 1 : kTabEdge;
    QPixmap pixmap(width, kTabHeight);
    // Transparent fill keeps the area outside the curved outline clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, kTabHeight);
    // The "over" face is the same blue for every family; only the border still comes from the
    // look.
    if (over) {
        face.setColorAt(0, QColor(0xc6, 0xe3, 0xff));
        face.setColorAt(1, QColor(0x8f, 0xc3, 0xf5));
    } else {
        face.setColorAt(0, look.top);
        face.setColorAt(1, look.bottom);
    }
    // The outline of a whole tab, of which each piece shows its own slice.
    const qreal whole = 2 * kTabEdge + 1;
    // Moves the whole outline so each pixmap shows its own slice. Left (shift 0) shows x 0 to 12,
    // middle (shift −12) shows x 12 to 13, and right (shift −13) shows x 13 to 25.
    const qreal shift = part == 'l' ? 0 : part == 'm' ? -kTabEdge : -(kTabEdge + 1);
    QPainterPath outline;
    // The path starts and ends half a pixel in from the sides so the one-pixel pen lands on whole
    // pixel columns. It is left open, so fillPath closes it along the bottom but drawPath strokes
    // no bottom line.
    outline.moveTo(shift + 0.5, kTabHeight);
    outline.cubicTo(shift + 5, kTabHeight, shift + 4, 1.5, shift + 10, 1.5);
    // The flat top runs from x 10 to 15 of the full tab; with the middle shift this covers the
    // middle piece's single column.
    outline.lineTo(shift + whole - 10, 1.5);
    outline.cubicTo(shift + whole - 4, 1.5, shift + whole - 5, kTabHeight, shift + whole - 0.5, kTabHeight);
    // Filling before stroking keeps the border on top of the face.
    painter.fillPath(outline, face);
    painter.setPen(QPen(look.border, 1));
    painter.drawPath(outline);
    return pixmap;
}

// A one-pixel-wide vertical gradient column of the given height.
QPixmap FilledTile(const QColor& top, const QColor& bottom, int height) {
    QPixmap pixmap(1, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QLinearGradient face(0, 0, 0, height);
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    painter.fillRect(QRect(0, 0, 1, height), face);
    return pixmap;
}

// A 16×16 antialiased transparent canvas; the callback paints the glyph in pixel coordinates.
QPixmap Glyph(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return pixmap;
}

// The path bar's pieces, all as tall as the bar: a light face, a blue highlight with an arrow notch on its
// left and an arrow point on its right, and the chevron between plain segments.
constexpr int kPathbarHeight = 22;
// Width of the notch, arrow and chevron pieces.
constexpr int kPathbarArrow = 10;

// Vertical gradient over the bar's height, light grey for plain segments or blue for the
// highlight.
QLinearGradient PathbarFace(bool highlight) {
    QLinearGradient face(0, 0, 0, kPathbarHeight);
    face.setColorAt(0, highlight ? QColor(0x7d, 0xb3, 0xf2) : QColor(0xfb, 0xfb, 0xfb));
    face.setColorAt(1, highlight ? QColor(0x3b, 0x7b, 0xd6) : QColor(0xe3, 0xe5, 0xe8));
    return face;
}

// Works like Glyph, but with the given width and the path bar's height.
QPixmap PathbarPiece(int width, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(width, kPathbarHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return pixmap;
}

// Antialiasing goes off so the integer-positioned lines fill exactly the first and last rows. The
// setting stays on the painter for anything the callback draws afterwards.
void DrawPathbarEdges(QPainter& p, int width, const QColor& top, const QColor& bottom) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(top);
    p.drawLine(0, 0, width - 1, 0);
    p.setPen(bottom);
    p.drawLine(0, kPathbarHeight - 1, width - 1, kPathbarHeight - 1);
}

void DrawPathbarChevron(QPainter& p, const QColor& line) {
    // mid is 11 for the 22-pixel bar, the height of the chevron's point.
    const qreal mid = kPathbarHeight / 2.0;
    p.setBrush(Qt::NoBrush);
    // A translucent white line one pixel lower and to the right, drawn first, gives the dark
    // chevron an etched edge.
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.drawPolyline(
        QPolygonF({QPointF(2.5, 1), QPointF(kPathbarArrow - 0.5, mid + 1), QPointF(2.5, kPathbarHeight)}));
    p.setPen(QPen(line, 1));
    p.drawPolyline(
        QPolygonF({QPointF(1.5, 0), QPointF(kPathbarArrow - 1.5, mid), QPointF(1.5, kPathbarHeight - 1)}));
}

// Registers the painted image only when no png of that name is found.
void Register(const QString& name, const QPixmap& pixmap) {
    // Images a folder provides win over the painted ones.
    if (NamedImages::ImageFile(name, {QStringLiteral("png")}).isEmpty())
        NamedImages::SetImageNamed(name, QIcon(pixmap));
}

} // namespace

namespace {

void RegisterPathbarImages() {
    const QColor border(0xb4, 0xb8, 0xbe), highlightBorder(0x2c, 0x5f, 0xae);
    // The plain face has a lighter top edge than its bottom border; the highlight below uses one
    // colour for both.
    Register(QStringLiteral("ITPathbar-fill"), PathbarPiece(1, [&](QPainter& p) {
                 p.fillRect(QRect(0, 0, 1, kPathbarHeight), PathbarFace(false));
                 DrawPathbarEdges(p, 1, QColor(0xc9, 0xcc, 0xd1), border);
             }));
    Register(QStringLiteral("ITPathbar-highlight"), PathbarPiece(1, [&](QPainter& p) {
                 p.fillRect(QRect(0, 0, 1, kPathbarHeight), PathbarFace(true));
                 DrawPathbarEdges(p, 1, highlightBorder, highlightBorder);
             }));
    const qreal mid = kPathbarHeight / 2.0;
    // The notch the previous segment's arrow points into.
    Register(QStringLiteral("ITPathbar-highlight-arrow-left"), PathbarPiece(kPathbarArrow, [&](QPainter& p) {
                 // A rectangle with a fifth point at (8, 11) between bottom-left and top-left, so
                 // the left side is cut by a V that reaches 8 pixels in.
                 const QPolygonF shape({QPointF(0, 0), QPointF(kPathbarArrow, 0),
                                        QPointF(kPathbarArrow, kPathbarHeight), QPointF(0, kPathbarHeight),
                                        QPointF(kPathbarArrow - 2, mid)});
                 p.setPen(Qt::NoPen);
                 p.setBrush(PathbarFace(true));
                 p.drawPolygon(shape);
                 DrawPathbarEdges(p, kPathbarArrow, highlightBorder, highlightBorder);
             }));
    Register(QStringLiteral("ITPathbar-highlight-arrow-right"), PathbarPiece(kPathbarArrow, [&](QPainter& p) {
                 // The highlight's tip: from a one-pixel-wide top and bottom, the sides slant to a
                 // point at (9, 11).
                 const QPolygonF shape({QPointF(0, 0), QPointF(1, 0), QPointF(kPathbarArrow - 1, mid),
                                        QPointF(1, kPathbarHeight), QPointF(0, kPathbarHeight)});
                 p.setPen(Qt::NoPen);
                 p.setBrush(PathbarFace(true));
                 p.drawPolygon(shape);
                 p.setPen(QPen(highlightBorder, 1));
                 // Only the two slanted sides get the border, offset half a pixel to land on
                 // pixels.
                 p.drawPolyline(QPolygonF({QPointF(0.5, 0.5), QPointF(kPathbarArrow - 1, mid),
                                           QPointF(0.5, kPathbarHeight - 0.5)}));
             }));
    // "separator" and "edge" share one chevron; the edge's line is darker.
    Register(QStringLiteral("ITPathbar-separator"), PathbarPiece(kPathbarArrow, [](QPainter& p) {
                 DrawPathbarChevron(p, QColor(0xa3, 0xa8, 0xb0));
             }));
    Register(QStringLiteral("ITPathbar-edge"), PathbarPiece(kPathbarArrow, [](QPainter& p) {
                 DrawPathbarChevron(p, QColor(0x86, 0x8c, 0x95));
             }));
}

} // namespace

// Takes the icon's first available size; when the icon lists no sizes, it returns a null QPixmap.
QPixmap NamedPixmap(const QString& name) {
    const QIcon icon = NamedImages::ImageNamed(name);
    const QList<QSize> sizes = icon.availableSizes();
    return sizes.isEmpty() ? QPixmap() : icon.pixmap(sizes.first());
}

void RegisterWindowImages() {
    // The flag is set before any work, so a call made during registration returns at once.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Three name prefixes: none for the grey dimmed tabs, "activ_" and "rem_".
    for (const QString family : {QString(), QStringLiteral("activ_"), QStringLiteral("rem_")}) {
        for (const bool selected : {false, true}) {
            const TabLook look = LookFor(family, selected);
            // Names look like "rem_tab1_m_over". That gives 3 × 2 × 2 × 3 = 36 pieces, plus six
            // "a_l" pieces for the selected forms.
            const QString base = family + (selected ? QStringLiteral("tab1") : QStringLiteral("tab0"));
            for (const bool over : {false, true}) {
                const QString suffix = over ? QStringLiteral("_over") : QString();
                Register(base + QStringLiteral("_l") + suffix, TabPiece(look, 'l', over));
                Register(base + QStringLiteral("_m") + suffix, TabPiece(look, 'm', over));
                Register(base + QStringLiteral("_r") + suffix, TabPiece(look, 'r', over));
                // The selected form's left piece has its own name.
                if (selected)
                    Register(base + QStringLiteral("a_l") + suffix, TabPiece(look, 'l', over));
            }
        }
    }
    RegisterPathbarImages();
    // Progress tiles are 12 pixels tall; "mainProg1" gets the blue gradient and the three "...0"
    // tiles get lighter greys.
    constexpr int kBarHeight = 12;
    Register(QStringLiteral("mainProg1"),
             FilledTile(QColor(0x6c, 0xb0, 0xf2), QColor(0x2f, 0x7c, 0xd4), kBarHeight));
    Register(QStringLiteral("mainProg0"),
             FilledTile(QColor(0xe4, 0xe7, 0xec), QColor(0xcc, 0xd1, 0xd8), kBarHeight));
    Register(QStringLiteral("mainProgInact0"),
             FilledTile(QColor(0xee, 0xee, 0xee), QColor(0xe0, 0xe0, 0xe0), kBarHeight));
    Register(QStringLiteral("mainProgWhite0"), FilledTile(Qt::white, QColor(0xf4, 0xf4, 0xf4), kBarHeight));
    // A red 14-pixel disc with a white round-capped cross.
    Register(QStringLiteral("mainStop"), Glyph([](QPainter& p) {
                 p.setPen(Qt::NoPen);
                 p.setBrush(QColor(0xc8, 0x3a, 0x32));
                 p.drawEllipse(QRectF(1, 1, 14, 14));
                 p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
                 p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
                 p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
             }));
    Register(QStringLiteral("mainDisc"), Glyph([](QPainter& p) {
                 p.setPen(QPen(QColor(0x4a, 0x55, 0x66), 1.6, Qt::SolidLine, Qt::RoundCap));
                 p.setBrush(Qt::NoBrush);
                 // Two halves of a plug pulled apart.
                 p.drawLine(QPointF(2, 14), QPointF(5, 11));
                 p.drawRoundedRect(QRectF(4, 7, 5, 5), 1, 1);
                 p.drawRoundedRect(QRectF(8, 4, 5, 5), 1, 1);
                 p.drawLine(QPointF(12, 5), QPointF(14, 2));
             }));
    Register(QStringLiteral("mainRefresh"), Glyph([](QPainter& p) {
                 p.setPen(QPen(QColor(0x3a, 0x6e, 0xb8), 1.8, Qt::SolidLine, Qt::RoundCap));
                 // Angles are in sixteenths of a degree. The arc starts at 60° and spans 290°,
                 // leaving a 70° gap at the top right, where the triangle arrowhead sits.
                 p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 290 * 16);
                 p.setPen(Qt::NoPen);
                 p.setBrush(QColor(0x3a, 0x6e, 0xb8));
                 p.drawPolygon(QPolygonF({QPointF(9, 0.5), QPointF(14, 3.5), QPointF(9, 6.5)}));
             }));
    // Two stacked rounded boxes, each with a green dot near its right end.
    Register(QStringLiteral("ftpserver_icon"), Glyph([](QPainter& p) {
                 p.setPen(QPen(QColor(0x3f, 0x5f, 0x8a), 1));
                 p.setBrush(QColor(0xdc, 0xe8, 0xf7));
                 p.drawRoundedRect(QRectF(2.5, 1.5, 11, 5.5), 1.5, 1.5);
                 p.drawRoundedRect(QRectF(2.5, 8.5, 11, 5.5), 1.5, 1.5);
                 p.setPen(Qt::NoPen);
                 p.setBrush(QColor(0x3c, 0xa0, 0x4a));
                 p.drawEllipse(QRectF(10, 3, 2, 2));
                 p.drawEllipse(QRectF(10, 10, 2, 2));
             }));
    // A screen on a two-step stand.
    Register(QStringLiteral("comp"), Glyph([](QPainter& p) {
                 p.setPen(QPen(QColor(0x55, 0x5f, 0x6d), 1));
                 p.setBrush(QColor(0xd6, 0xe4, 0xf5));
                 p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
                 p.setBrush(QColor(0x55, 0x5f, 0x6d));
                 p.drawRect(QRectF(6, 12, 4, 1.5));
                 p.drawRect(QRectF(4, 13.5, 8, 1));
             }));
}
