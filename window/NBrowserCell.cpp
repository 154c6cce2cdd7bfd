/*
 * Draws and edits the name column and the disc-use column of the browser lists. NBrowserCell
 * paints the row's background and selection over the whole cell, puts a 16-point icon in the icon
 * area and draws the name, elided in the middle, to its right. Its editor covers only the text
 * part and preselects the characters SelectionLength answers. NBrowserLevelCell reads a level from
 * kLevelRole and draws it as a progress bar in the colour LevelColor picks. A row without a level
 * is drawn by the plain delegate.
 */
#include "window/NBrowserCell.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {
// The icon's square side, its inset from the cell's left edge, and the gap between the icon area
// and the text.
constexpr int kIconSide = 16;
constexpr int kIconLeft = 4;
constexpr int kTextShift = 2;
} // namespace

int NBrowserCell::SelectionLength(const QString& name) {
    if (sSelectAll)
        return static_cast<int>(name.size());
    // Only a dot after the first character cuts off an extension. "a.tar.gz" selects "a.tar" (5
    // characters). A name with no dot gives -1, and ".profile" gives 0, so both are selected
    // whole.
    const int dot = static_cast<int>(name.lastIndexOf('.'));
    return dot > 0 ? dot : static_cast<int>(name.size());
}

QWidget* NBrowserCell::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // The callback hears of the edit when the editor is made, before the name is put into it.
    if (iEditingBegan)
        iEditingBegan(index);
    return editor;
}

void NBrowserCell::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    const QString name = index.data(Qt::EditRole).toString();
    line->setText(name);
    // The selection starts at 0, so with SelectAll(false) the extension is left unselected at the
    // end.
    line->setSelection(0, SelectionLength(name));
}

void NBrowserCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex&) const {
    // The editor starts right of the icon area, so the icon stays visible while renaming. With tag
    // 0 that is 21 points in.
    editor->setGeometry(option.rect.adjusted(IconAreaWidth(), 0, 0, 0));
}

QSize NBrowserCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem plain = option;
    // Only the text is measured and then the icon area's width is added. The height is never less
    // than the icon's 16 points.
    plain.features &= ~QStyleOptionViewItem::HasDecoration;
    const QSize text = QStyledItemDelegate::sizeHint(plain, index);
    return {text.width() + IconAreaWidth(), std::max(text.height(), kIconSide)};
}

void NBrowserCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // Background and selection over the whole cell, then the icon and the text in their parts.
    QStyleOptionViewItem back = opt;
    // Text and icon are cleared so that the style draws only the background, the focus and the
    // selection, and nothing is drawn twice.
    back.text.clear();
    back.icon = QIcon();
    back.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &back, painter, opt.widget);
    if (!opt.icon.isNull()) {
        // The icon is centred vertically and the +1 rounds odd leftovers down the cell. A 21-point
        // row puts it at top + 3.
        const QRect iconRect(opt.rect.left() + kIconLeft,
                             opt.rect.top() + (opt.rect.height() - kIconSide + 1) / 2, kIconSide, kIconSide);
        opt.icon.paint(painter, iconRect);
    }
    // While the editor is open its line edit shows the name, so no text is painted under it.
    if (opt.state & QStyle::State_Editing)
        return;
    // Top and bottom both move up by one point, which raises the text by one point without
    // changing its height.
    const QRect textRect = opt.rect.adjusted(IconAreaWidth() + kTextShift, -1, 0, -1);
    const bool highlighted = opt.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(opt.font);
    // Selected rows always get white text, whatever the palette's highlighted-text colour is.
    painter->setPen(highlighted ? QColor(Qt::white) : opt.palette.color(QPalette::Text));
    // Middle elision keeps both the start of the name and its extension visible.
    const QString shown = opt.fontMetrics.elidedText(opt.text, Qt::ElideMiddle, textRect.width());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    painter->restore();
}

QColor NBrowserLevelCell::LevelColor(double level, const QPalette& palette) {
    // The checks run from the top level down: 0.95 gives red, 0.85 amber and 0.5 the highlight
    // colour.
    if (level >= kCriticalLevel)
        return QColor(Qt::red);
    if (level >= kWarningLevel)
        return QColor(255, 191, 0);
    return palette.color(QPalette::Highlight);
}

void NBrowserLevelCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QVariant value = index.data(kLevelRole);
    if (!value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A level of 0.734 becomes progress 734 of 1000. The clamp keeps the bar inside its groove.
    const double level = std::clamp(value.toDouble(), 0.0, 1.0);
    QStyleOptionProgressBar bar;
    // The bar is one point below the cell's top and two points above its bottom, so it is three
    // points shorter than the cell.
    bar.rect = option.rect.adjusted(0, 1, 0, -2);
    bar.minimum = 0;
    bar.maximum = 1000;
    bar.progress = static_cast<int>(level * 1000);
    bar.palette = option.palette;
    // The level's colour replaces only the highlight role, which the bar's contents are drawn in.
    bar.palette.setColor(QPalette::Highlight, LevelColor(level, option.palette));
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The groove is drawn first so the contents lie over it. No label is drawn.
    style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, option.widget);
    style->drawControl(QStyle::CE_ProgressBarContents, &bar, painter, option.widget);
}
