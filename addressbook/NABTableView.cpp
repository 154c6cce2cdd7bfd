/*
 * Implements the address-book table and its row delegate. The table selects whole rows, turns
 * double-clicks and unmodified Return or Enter into its own signals, and tells its browser tab to
 * become or stop being the active side as it gains or loses focus. The delegate draws separator
 * rows with a separator cell, refuses to edit them, and gives rows that carry a path a two-line
 * title built by MakeStringName.
 */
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
    // Both point at the same tab: iTab, a QPointer, becomes null when the widget is destroyed, and
    // iTabSide is used only while iTab is set.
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
    // With no name, the shown name is the last component once trailing slashes are cut: "/a/b/"
    // gives "b". "/" stays "/", because the loop keeps one character and fileName is then empty.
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

void NABTwoLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (index.data(SeparatorRole).toBool())
        iSeparator.paint(painter, option, index);
    else
        ImageAndTextCell::paint(painter, option, index);
}

QSize NABTwoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize size = ImageAndTextCell::sizeHint(option, index);
    // Two-line rows keep room for a large icon beside the two lines.
    if (index.data(PathRole).isValid())
        return {size.width(), std::max(size.height(), 36)};
    return size;
}

QWidget* NABTwoLineDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    // Separator rows cannot be edited in place.
    if (index.data(SeparatorRole).toBool())
        return nullptr;
    return ImageAndTextCell::createEditor(parent, option, index);
}

ImageAndTextCell::Title NABTwoLineDelegate::TitleFor(const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const {
    const QVariant path = index.data(PathRole);
    const auto lines =
        path.isValid() ? NABTableView::MakeStringName(index.data(Qt::DisplayRole).toString(), path.toString())
                       : std::nullopt;
    if (!lines)
        return ImageAndTextCell::TitleFor(option, index);
    // The name and path are joined by a newline and handed to the base cell with the name font and
    // the path font.
    return {lines->name + u'\n' + lines->path, lines->nameFont, lines->pathFont};
}
