/*
 * Draws the rows of the source lists. Each row gets its background from the style, then an
 * optional square icon at the metrics' offsets, then a title of one or more lines beside it.
 * ImageSide, TitleFor and TitleRectForBounds give the image side, the fonts and the text area, and
 * paint, sizeHint and updateEditorGeometry all use them, so a row is measured the way it is drawn.
 * NSeparatorCell draws a two-line rule in place of content.
 */
#include "window/ImageAndTextCell.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The small system font is this much smaller than the list's own.
constexpr qreal kSmallFontRatio = 11.0 / 13.0;

// Splits at the first line break only. Callers split the rest again for the detail lines, so a
// text with no break yields one line.
QStringList Lines(const QString& text) {
    const qsizetype lineBreak = text.indexOf(u'\n');
    if (lineBreak < 0)
        return {text};
    return {text.left(lineBreak), text.mid(lineBreak + 1)};
}

QSize TitleSize(const ImageAndTextCell::Title& title) {
    const QStringList lines = Lines(title.text);
    const QFontMetrics first(title.font);
    QSize size(first.horizontalAdvance(lines.front()), first.height());
    if (lines.size() > 1) {
        const QFontMetrics detail(title.detailFont);
        for (const QString& line : lines.back().split(u'\n')) {
            size.setWidth(std::max(size.width(), detail.horizontalAdvance(line)));
            size.rheight() += detail.height();
        }
    }
    return size;
}

// The title's lines from the top of the area, each cut to its width.
void DrawTitle(QPainter* painter, const ImageAndTextCell::Title& title, const QRect& area, int top,
               bool highlighted) {
    const QStringList lines = Lines(title.text);
    const QFontMetrics first(title.font);
    painter->setFont(title.font);
    painter->setPen(ImageAndTextCell::FirstLineColor(highlighted));
    // The first line is cut at its right end; the detail lines below are cut in the middle, which
    // keeps both of their ends.
    painter->drawText(area.left(), top + first.ascent(),
                      first.elidedText(lines.front(), Qt::ElideRight, area.width()));
    if (lines.size() < 2)
        return;
    const QFontMetrics detail(title.detailFont);
    painter->setFont(title.detailFont);
    painter->setPen(ImageAndTextCell::DetailColor(highlighted));
    int y = top + first.height();
    for (const QString& line : lines.back().split(u'\n')) {
        painter->drawText(area.left(), y + detail.ascent(),
                          detail.elidedText(line, Qt::ElideMiddle, area.width()));
        y += detail.height();
    }
}

} // namespace

ImageAndTextCell::ImageAndTextCell(const ImageAndTextMetrics& metrics, QObject* parent)
    : QStyledItemDelegate(parent), iMetrics(metrics) {}

QColor ImageAndTextCell::FirstLineColor(bool highlighted) {
    return highlighted ? QColor(Qt::white) : QColor(Qt::black);
}

QColor ImageAndTextCell::DetailColor(bool highlighted) {
    return highlighted ? QColor(Qt::white) : QColor(Qt::darkGray);
}

QFont ImageAndTextCell::CellFont(const QStyleOptionViewItem& option) const {
    QFont font = option.font;
    // The small size is the list's point size times 11/13, rounded, and never under 7: 13 points
    // give 11, and 8 points give 7. A font set in pixels has no point size and is left unchanged.
    if (!iMetrics.systemFont && font.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, std::round(font.pointSizeF() * kSmallFontRatio)));
    return font;
}

ImageAndTextCell::Title ImageAndTextCell::TitleFor(const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const {
    const QFont font = CellFont(option);
    const QVariant own = index.data(Qt::FontRole);
    // A row's own FontRole font takes its unset properties from the cell font and applies only to
    // the first line; the detail lines keep the cell font.
    const QFont first = own.canConvert<QFont>() ? own.value<QFont>().resolve(font) : font;
    return {index.data(Qt::DisplayRole).toString(), first, font};
}

int ImageAndTextCell::ImageSide(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    // The decoration comes from the model through initStyleOption; a row without an icon reserves
    // no image space at all.
    initStyleOption(&opt, index);
    if (opt.icon.isNull())
        return 0;
    const QVariant side = index.data(ImageSizeRole);
    return side.isValid() ? side.toInt() : int(std::lround(iMetrics.kIconImageSize));
}

QRect ImageAndTextCell::TitleRectForBounds(const QRect& bounds, int imageSide) const {
    // With the path metrics and bounds 200 wide and 20 high at the origin, a 16 image leaves x 19
    // to 199; the offsets move that to start at x 24, y 2, and it ends 16 high.
    QRect rect = bounds.adjusted(imageSide + kImageTextGap, 0, 0, 0);
    rect.translate(int(std::lround(iMetrics.kTextOriginXOffset)),
                   int(std::lround(iMetrics.kTextOriginYOffset)));
    rect.setHeight(rect.height() - int(std::lround(iMetrics.kTextHeightAdjust)));
    return rect;
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* view = option.widget;
    const QStyle* style = view != nullptr ? view->style() : QApplication::style();
    // The row's background and highlight, as the list draws them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, view);
    const int side = ImageSide(option, index);
    const Title title = TitleFor(option, index);
    const bool highlighted = opt.state & QStyle::State_Selected;
    painter->save();
    if (side > 0) {
        // Centred in the row's height, then shifted by the offsets: a server row 24 high with a 22
        // image starts 1 down, then moves 2 up.
        const QRect image(opt.rect.left() + int(std::lround(iMetrics.kImageOriginXOffset)),
                          opt.rect.top() + (opt.rect.height() - side) / 2 +
                              int(std::lround(iMetrics.kImageOriginYOffset)),
                          side, side);
        opt.icon.paint(painter, image, Qt::AlignCenter,
                       opt.state & QStyle::State_Enabled ? QIcon::Normal : QIcon::Disabled);
    }
    // IsGroupCell is told there is no image, so a row without an image still draws a non-empty
    // title; a row with neither draws only its background.
    if (side > 0 || IsGroupCell(false, title.text)) {
        QRect area = TitleRectForBounds(opt.rect, side);
        // The text offset moves the title right; a long one is cut short with its ellipsis inside the row,
        // not past the row's edge where the list clips it away.
        area.setRight(std::min(area.right(), opt.rect.right()));
        const int height = TitleSize(title).height();
        // Both kinds of rows keep their title in the middle of the text area's height.
        DrawTitle(painter, title, area, area.top() + (area.height() - height) / 2, highlighted);
    }
    painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int side = ImageSide(option, index);
    const QSize text = TitleSize(TitleFor(option, index));
    // With the path metrics, a title 100 wide and 15 high beside a 16 image asks for 100 + 16 + 3
    // + 5 = 124 by max(15 + 4, 16) = 19.
    return {text.width() + side + kImageTextGap + int(std::lround(iMetrics.kTextOriginXOffset)),
            std::max(text.height() + int(std::lround(iMetrics.kTextHeightAdjust)), side)};
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    editor->setGeometry(TitleRectForBounds(option.rect, ImageSide(option, index)));
}

QColor NSeparatorCell::LineColor() {
    return QColor::fromRgbF(0.349f, 0.6f, 0.898f, 0.6f);
}

QColor NSeparatorCell::ShadowColor() {
    return QColor::fromRgbF(0.976f, 1.0f, 1.0f, 1.0f);
}

void NSeparatorCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QRect& frame = option.rect;
    // Both ends sit 5 in from the frame's edges, and right is inclusive: a frame from 0 that is
    // 100 wide gives a line from 5 to 94.
    const int left = frame.left() + 5;
    const int right = frame.left() + frame.width() - 5 - 1;
    const int middle = frame.top() + frame.height() / 2;
    painter->save();
    // With antialiasing off, each one-pixel line stays on a single row of pixels.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(LineColor(), 1));
    painter->drawLine(left, middle, right, middle);
    painter->setPen(QPen(ShadowColor(), 1));
    painter->drawLine(left, middle + 1, right, middle + 1);
    painter->restore();
}
