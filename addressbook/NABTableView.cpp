#include "addressbook/NABTableView.h"

#include "window/NBrowserTab.h"

#include <QApplication>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

NABTableView::NABTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    connect(this, &QAbstractItemView::doubleClicked, this, [this] { emit doubleAction(); });
}

void NABTableView::setIBrowserTab(NBrowserTab* tab) {
    iTabSide = tab;
    iTab = tab;
}

void NABTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit returnAction();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void NABTableView::focusInEvent(QFocusEvent* event) {
    if (iTab)
        iTabSide->Select(true);
    QTableView::focusInEvent(event);
}

void NABTableView::focusOutEvent(QFocusEvent* event) {
    // A menu or a sheet taking the focus for a moment does not make the other side the active one.
    if (iTab && event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        iTabSide->Select(false);
    QTableView::focusOutEvent(event);
}

std::optional<NABTwoLines> NABTableView::MakeStringName(const QString& name, const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    NABTwoLines lines;
    QString shown = name;
    if (shown.isEmpty()) {
        QString trimmed = path;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        shown = QFileInfo(trimmed).fileName();
        if (shown.isEmpty())
            shown = trimmed;
    }
    lines.name = shown;
    lines.path = path;
    lines.nameFont.setPointSize(12);
    lines.nameFont.setBold(true);
    lines.pathFont.setPointSize(9);
    lines.pathColor = Qt::darkGray;
    return lines;
}

namespace {

std::optional<NABTwoLines> LinesOf(const QModelIndex& index) {
    const QVariant path = index.data(NABTwoLineDelegate::PathRole);
    if (!path.isValid())
        return std::nullopt;
    return NABTableView::MakeStringName(index.data(Qt::DisplayRole).toString(), path.toString());
}

} // namespace

void NABTwoLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (index.data(SeparatorRole).toBool()) {
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        const int y = option.rect.center().y();
        painter->drawLine(option.rect.left() + 6, y, option.rect.right() - 6, y);
        painter->restore();
        return;
    }
    const auto lines = LinesOf(index);
    if (!lines) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    const QWidget* view = option.widget;
    QStyle* style = view != nullptr ? view->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, view);
    const bool selected = option.state & QStyle::State_Selected;
    QRect area = option.rect.adjusted(4, 2, -4, -2);
    if (!base.icon.isNull()) {
        const int side = std::min(area.height(), 32);
        base.icon.paint(painter, QRect(area.left(), area.top() + (area.height() - side) / 2, side, side));
        area.setLeft(area.left() + side + 4);
    }
    painter->save();
    const QFontMetrics nameMetrics(lines->nameFont);
    painter->setFont(lines->nameFont);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(area.left(), area.top() + nameMetrics.ascent(),
                      nameMetrics.elidedText(lines->name, Qt::ElideRight, area.width()));
    const QFontMetrics pathMetrics(lines->pathFont);
    painter->setFont(lines->pathFont);
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : lines->pathColor);
    painter->drawText(area.left(), area.top() + nameMetrics.height() + pathMetrics.ascent(),
                      pathMetrics.elidedText(lines->path, Qt::ElideMiddle, area.width()));
    painter->restore();
}

QSize NABTwoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto lines = LinesOf(index);
    if (!lines)
        return QStyledItemDelegate::sizeHint(option, index);
    const int height = QFontMetrics(lines->nameFont).height() + QFontMetrics(lines->pathFont).height() + 4;
    return {QStyledItemDelegate::sizeHint(option, index).width(), std::max(height, 36)};
}
