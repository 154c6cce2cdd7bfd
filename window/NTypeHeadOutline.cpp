#include "window/NTypeHeadOutline.h"

#include "document/DocumentConstants.h"
#include "window/NBrowser.h"
#include "window/NFileBrowser.h"
#include "window/WndController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <unordered_map>

namespace {
// The pointer holds a drag image this far from its left edge.
constexpr int kDragHotSpotX = 8;
} // namespace

NTypeHeadOutline::NTypeHeadOutline(QWidget* parent) : QTreeView(parent) {
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { emit DoubleClick(); });
    iTypeaheadTimer = new QTimer(this);
    iTypeaheadTimer->setSingleShot(true);
    iTypeaheadTimer->setInterval(kTypeaheadTimeoutMs);
    connect(iTypeaheadTimer, &QTimer::timeout, this, [this] { ClearAccumulatingTypeahead(); });
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The Edit menu's keys while the list has the focus; an item that cannot act now does nothing.
    const struct {
        QKeySequence::StandardKey key;
        EditCommand command;
        void (NTypeHeadOutline::*act)();
    } keys[] = {{QKeySequence::Cut, EditCommand::Cut, &NTypeHeadOutline::Cut},
                {QKeySequence::Copy, EditCommand::Copy, &NTypeHeadOutline::Copy},
                {QKeySequence::Paste, EditCommand::Paste, &NTypeHeadOutline::Paste}};
    for (const auto& k : keys) {
        auto* action = new QAction(this);
        action->setShortcut(k.key);
        action->setShortcutContext(Qt::WidgetShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, command = k.command, act = k.act] {
            if (ValidateEditCommand(command))
                (this->*act)();
        });
    }
}

NTypeHeadOutline::~NTypeHeadOutline() {
    iTypeaheadTimer->stop();
}

NFileBrowser* NTypeHeadOutline::Pane() const {
    // While its browser is being destroyed the cast finds a plain browser and answers nothing.
    return dynamic_cast<NFileBrowser*>(iBrowser);
}

// ---- Type-ahead ----

void NTypeHeadOutline::ClearAccumulatingTypeahead() {
    iTypeaheadTimer->stop();
    iStringToFind.clear();
    if (iPlacard)
        iPlacard->hide();
    if (NFileBrowser* pane = Pane())
        pane->SetPlacardInfo();
    else if (auto* label = qobject_cast<QLabel*>(iPlacard.data()))
        label->clear();
}

bool NTypeHeadOutline::TypeaheadPending() const {
    return iTypeaheadTimer->isActive();
}

void NTypeHeadOutline::SetTypeaheadTimeout(int milliseconds) {
    iTypeaheadTimer->setInterval(milliseconds);
}

void NTypeHeadOutline::InsertText(const QString& text, bool backspace) {
    if (iBrowser == nullptr)
        return;
    if (!iBrowser->SupportTypeAhead()) {
        if (!backspace)
            QTreeView::keyboardSearch(text);
        return;
    }
    // A click on the selected name may have asked for a rename: the keys typed since are a search, and the
    // editor would take the next ones as the file's new name.
    iBrowser->StopEditTimer();
    if (backspace) {
        // Backspace with nothing typed must not select the first row: the next key may be Delete.
        if (iStringToFind.isEmpty())
            return;
        // The last letter as the user sees it: an emoji is two UTF-16 units, an accented letter may be two
        // letters; half of one would match names it does not start.
        QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, iStringToFind);
        letters.toEnd();
        const qsizetype start = letters.toPreviousBoundary();
        iStringToFind.truncate(start < 0 ? 0 : start);
    } else {
        iStringToFind += text;
    }
    iTypeaheadTimer->start();
    if (!iStringToFind.isEmpty())
        iBrowser->TypeAheadString(iStringToFind);
    ShowPlacard(iStringToFind);
}

void NTypeHeadOutline::ShowPlacard(const QString& text) {
    auto* label = qobject_cast<QLabel*>(iPlacard.data());
    if (label == nullptr)
        return;
    label->setText(text);
    label->adjustSize();
    // The window has one placard: it sits in the bottom left corner of the list that is typed into.
    if (QWidget* holder = label->parentWidget(); holder != nullptr && holder->isAncestorOf(this)) {
        constexpr int kMargin = 8;
        const QPoint corner(kMargin, viewport()->height() - label->height() - kMargin);
        label->move(viewport()->mapTo(holder, corner));
    }
    label->raise();
    label->show();
}

// ---- Keys ----

QAction* NTypeHeadOutline::OwnShortcut(const QKeyEvent* key) const {
    const QKeySequence pressed(key->keyCombination());
    for (QAction* action : actions())
        if (action->shortcutContext() == Qt::WidgetShortcut && action->isEnabled() &&
            action->shortcut().matches(pressed) == QKeySequence::ExactMatch)
            return action;
    return nullptr;
}

bool NTypeHeadOutline::event(QEvent* event) {
    // The list's own keys (cut, copy, paste, delete) are the same as the window's menu items: the list takes
    // them first, so that one key press acts once and is never an ambiguous shortcut that acts not at all.
    if (event->type() == QEvent::ShortcutOverride && OwnShortcut(static_cast<QKeyEvent*>(event)) != nullptr) {
        event->accept();
        return true;
    }
    // Tab and Shift-Tab are the list's keys, not the focus chain's.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QTreeView::event(event);
}

void NTypeHeadOutline::keyPressEvent(QKeyEvent* event) {
    if (QAction* own = OwnShortcut(event)) {
        own->trigger();
        event->accept();
        return;
    }
    NFileBrowser* pane = Pane();
    WndController* wc = pane && pane->Delegate() ? pane->Delegate()->WC() : nullptr;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (state() == EditingState)
            break;
        if (iBrowser != nullptr && iBrowser->EnterGoesAsDblClk())
            emit ReturnPressed();
        event->accept();
        return;
    case Qt::Key_Tab:
        if (!shift) {
            if (wc)
                wc->SwitchBrowserToRight(true);
            event->accept();
            return;
        }
        [[fallthrough]];
    case Qt::Key_Backtab:
        if (wc)
            wc->SwitchBrowserToRight(false);
        EndTypeahead();
        if (!focusNextPrevChild(false))
            event->ignore();
        return;
    case Qt::Key_Escape:
        EndTypeahead();
        event->accept();
        return;
    case Qt::Key_Backspace:
        InsertText(QString(), true);
        event->accept();
        return;
    case Qt::Key_Down:
        if (event->modifiers() & Qt::ControlModifier) {
            if (iBrowser != nullptr)
                iBrowser->DoubleClick();
            event->accept();
            return;
        }
        EndTypeahead();
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (model() != nullptr && model()->rowCount(rootIndex()) > 0) {
            if (event->key() == Qt::Key_Home)
                scrollToTop();
            else
                scrollToBottom();
        }
        EndTypeahead();
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        EndTypeahead();
        break;
    default: {
        // Shortcuts with Ctrl or Alt are the window's; printable text is the list's type-ahead.
        const QString text = event->text();
        // An emoji's first UTF-16 unit is not printable on its own: its letter is.
        if (!text.isEmpty() && QChar::isPrint(text.toUcs4().front()) &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            TypeLetters(text);
            event->accept();
            return;
        }
        break;
    }
    }
    QTreeView::keyPressEvent(event);
}

void NTypeHeadOutline::TypeLetters(const QString& text) {
    if (text == QLatin1String(" ") && iStringToFind.isEmpty()) {
        // The preview is of the selected row as it is named now: no rename asked by a click opens under it.
        if (iBrowser != nullptr)
            iBrowser->StopEditTimer();
        if (NFileBrowser* pane = Pane(); pane != nullptr && pane->Delegate() != nullptr)
            pane->Delegate()->ViewFile(pane);
    } else {
        InsertText(text, false);
    }
}

void NTypeHeadOutline::inputMethodEvent(QInputMethodEvent* event) {
    // Dead keys, the compose key and input methods of other scripts bring their letters here, not as key
    // presses: they are typed letters all the same, not the tree view's own search.
    const QString text = event->commitString();
    if (state() != EditingState && !text.isEmpty() && QChar::isPrint(text.toUcs4().front())) {
        TypeLetters(text);
        event->accept();
        return;
    }
    QTreeView::inputMethodEvent(event);
}

// ---- Mouse and focus ----

void NTypeHeadOutline::SelectForMouseLocation(QPoint position) {
    const QModelIndex index = indexAt(position);
    if (!index.isValid() || selectionModel() == nullptr || selectionModel()->isRowSelected(index.row(), index.parent()))
        return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void NTypeHeadOutline::mousePressEvent(QMouseEvent* event) {
    iPressPosition = event->position().toPoint();
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier)
        emit OutlineClicked(iPressPosition);
    if (event->button() == Qt::RightButton) {
        // The context menu acts on the row under the mouse, even when other rows were selected.
        SelectForMouseLocation(iPressPosition);
        setFocus(Qt::MouseFocusReason);
    }
    QTreeView::mousePressEvent(event);
}

void NTypeHeadOutline::focusInEvent(QFocusEvent* event) {
    if (NFileBrowser* pane = Pane())
        pane->BecomeFirstResponder();
    QTreeView::focusInEvent(event);
}

void NTypeHeadOutline::focusOutEvent(QFocusEvent* event) {
    EndTypeahead();
    if (NFileBrowser* pane = Pane())
        pane->ResignFirstResponder();
    QTreeView::focusOutEvent(event);
}

void NTypeHeadOutline::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Return ends a rename and keeps the renamed row: no other row is edited or selected after it.
    const bool accepted = hint == QAbstractItemDelegate::SubmitModelCache;
    if (accepted)
        if (NFileBrowser* pane = Pane())
            pane->SetEditingAccepted();
    QTreeView::closeEditor(editor, hint);
    if (accepted)
        setFocus(Qt::OtherFocusReason);
}

// ---- Cut, copy and paste ----

std::vector<NFileBrowserRow*> NTypeHeadOutline::SelectedRowsInOrder() const {
    std::vector<NFileBrowserRow*> rows;
    if (iBrowser == nullptr || selectionModel() == nullptr)
        return rows;
    // The browser's model keeps each index's row as its internal pointer.
    for (const QModelIndex& index : selectionModel()->selectedRows(0))
        rows.push_back(static_cast<NFileBrowserRow*>(index.internalPointer()));
    const auto visible = iBrowser->VisibleRows();
    std::unordered_map<const NFileBrowserRow*, size_t> order;
    order.reserve(visible.size());
    for (size_t i = 0; i < visible.size(); ++i)
        order.emplace(visible[i], i);
    std::erase_if(rows, [&](const NFileBrowserRow* row) { return !order.contains(row); });
    std::sort(rows.begin(), rows.end(), [&](const NFileBrowserRow* a, const NFileBrowserRow* b) {
        return order.at(a) < order.at(b);
    });
    return rows;
}

void NTypeHeadOutline::CutOrCopy(bool cut) {
    NFileBrowser* pane = Pane();
    if (pane == nullptr)
        return;
    iPasteAvailable = pane->writeItems(SelectedRowsInOrder(), nullptr, cut);
}

void NTypeHeadOutline::Cut() {
    CutOrCopy(true);
}

void NTypeHeadOutline::Copy() {
    CutOrCopy(false);
}

void NTypeHeadOutline::Paste() {
    if (NFileBrowser* pane = Pane())
        pane->PasteFromClipboard();
}

bool NTypeHeadOutline::ValidateEditCommand(EditCommand command) const {
    const NFileBrowser* pane = Pane();
    if (pane == nullptr)
        return false;
    return command == EditCommand::Paste ? pane->CanPaste() : pane->CanCopyOrCut();
}

// ---- Drags ----

Qt::DropActions NTypeHeadOutline::DraggingSourceOperationMask() const {
    switch (iBrowser ? iBrowser->Type() : 0) {
    case kPaneRemote:
    case kPaneRemoteFound:
    case kPaneLocal:
    case kPaneLocalFound:
        // A move is offered for remote rows too: only a drop on their own server's pane takes it.
        return Qt::CopyAction | Qt::MoveAction;
    default:
        return Qt::IgnoreAction;
    }
}

QPixmap NTypeHeadOutline::DragImageForRows(const QModelIndexList& rows, QPoint* hotSpot) const {
    const QRect visible = viewport()->rect();
    const int rowHeight = std::max(1, sizeHintForRow(0));
    const int fit = std::max(1, visible.height() / rowHeight);
    // Only the dragged rows on screen are drawn, from the top: the image of a long selection stays small. The
    // rows on screen are walked, not the dragged ones, which may be a whole folder.
    QSet<QModelIndex> dragged;
    dragged.reserve(rows.size());
    for (const QModelIndex& index : rows)
        dragged.insert(index.siblingAtColumn(0));
    QModelIndexList shown;
    for (QModelIndex index = indexAt(QPoint(0, 0)).siblingAtColumn(0);
         index.isValid() && visualRect(index).top() <= visible.bottom() && shown.size() < fit;
         index = indexBelow(index))
        if (dragged.contains(index))
            shown.push_back(index);
    const int width = std::max(1, columnWidth(0));
    if (shown.isEmpty()) {
        if (hotSpot)
            *hotSpot = QPoint(kDragHotSpotX, 0);
        return {};
    }
    const int top = visualRect(shown.front()).top();
    const int bottom = visualRect(shown.back()).bottom();
    const int left = columnViewportPosition(0);
    const qreal scale = devicePixelRatioF();
    QPixmap image(QSize(width, bottom - top + 1) * scale);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const QModelIndex& index : shown) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QRect cell = visualRect(index);
        // The name cell spans the column; an indented child row keeps its indentation.
        option.rect = QRect(cell.left() - left, cell.top() - top, width - (cell.left() - left), cell.height());
        option.state |= QStyle::State_Selected;
        option.state &= ~QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    painter.end();
    if (hotSpot)
        *hotSpot = QPoint(kDragHotSpotX, std::clamp(iPressPosition.y() - top, 0, bottom - top));
    return image;
}

void NTypeHeadOutline::startDrag(Qt::DropActions) {
    // The press that began the drag may have armed a rename of the row; it must not open while the drag's
    // own loop runs.
    if (iBrowser != nullptr)
        iBrowser->StopEditTimer();
    NFileBrowser* pane = Pane();
    const Qt::DropActions mask = DraggingSourceOperationMask();
    if (pane == nullptr || mask == Qt::IgnoreAction)
        return;
    auto* data = new QMimeData;
    if (!pane->writeItems(SelectedRowsInOrder(), data)) {
        delete data;
        return;
    }
    const bool promise = data->hasFormat(QString::fromLatin1(kPromiseDraggingType)) ||
                         data->hasFormat(QString::fromLatin1(kPromiseZipType));
    QPoint hotSpot;
    const QPixmap image = DragImageForRows(selectionModel()->selectedRows(0), &hotSpot);
    const QPointer<NTypeHeadOutline> self(this);
    const QPointer<NFileBrowser> source(pane);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(hotSpot);
    }
    const Qt::DropAction operation = drag->exec(mask, Qt::CopyAction);
    // The drop may have closed the window that held this list.
    if (source && promise)
        source->PromisedDragHasFinished();
    else if (self && !promise)
        DraggedImageEnded(operation);
}

void NTypeHeadOutline::DraggedImageEnded(Qt::DropAction operation) {
    NFileBrowser* pane = Pane();
    if (pane == nullptr || pane->Type() != kPaneLocal)
        return;
    // A desktop's trash or another file manager moved the files: the list shows what is left.
    if (operation == Qt::MoveAction)
        pane->RefreshFileListByDocumentWithDelay(true);
}
