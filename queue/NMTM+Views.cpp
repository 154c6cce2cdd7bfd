// The queue window: its tables, the rows' own views while they run, the painted waiting and finished rows,
// the tab selector, the trace tab, the context and stop menus and the compact display.
#include "queue/NMTM.h"

#include "document/DocumentHelpers.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/PlainText.h"
#include "platform/appkit/ScreenPlacement.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "queue/NMTMIcons.h"
#include "queue/QueueConstants.h"
#include "window/LBProgressBar.h"
#include "window/NLockedWindow.h"
#include "window/NMainStatus.h"
#include "window/NTrace.h"

#include <QApplication>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <tuple>

using namespace queue;

namespace {

// Each tag is kept as a dynamic property under this name; SetTag also makes it the object's name,
// so findChild can look a field up by its number.
const char* const kTagProperty = "kestrowTag";
// How long AnimateButton keeps a button drawn as pressed before letting it go.
constexpr int kHighlightMs = 600;
// Side of a row's stop/refresh button: painted at this size in painted rows, and given four pixels
// more in a running row's own view.
constexpr int kButtonSide = 16;
constexpr int kMargin = 4;
// Fixed width of the bar in a compact running view; RowPainter takes the same width off its text
// area so painted and running rows share out their width alike.
constexpr int kCompactBarWidth = 90;

// A row's text that never widens its row: too long for its share, it is shortened with an ellipsis.
class ElidedLabel : public QLabel {
public:
    // The Ignored horizontal policy keeps the label's size hint from widening its layout; plain
    // text keeps a file name from being read as markup.
    ElidedLabel(Qt::TextElideMode elide, QWidget* parent) : QLabel(parent), iElide(elide) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    // The label's own painting is replaced: the text is elided against the current contents width
    // at each paint, so text() still holds the whole string and a resize shows more or less of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              fontMetrics().elidedText(text(), iElide, area.width()), foregroundRole());
    }

private:
    // Where the ellipsis goes: in the middle for file names, at the end for sizes.
    Qt::TextElideMode iElide;
};

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

// Gives 0 for a null object or one never tagged, since an invalid property converts to 0, so tag 0
// cannot be told apart from no tag.
int TagOf(const QObject* o) {
    return o != nullptr ? o->property(kTagProperty).toInt() : 0;
}

// The object must not be null; ShowInView finds fields through the numeric object name set here.
void SetTag(QObject* o, int tag) {
    o->setProperty(kTagProperty, tag);
    o->setObjectName(QString::number(tag));
}

// Waiting and finished rows ("taskStop", "traceView" and their compact forms): painted, not made of widgets.
class RowPainter : public QStyledItemDelegate {
public:
    // With trace set, the cell shows the file name and destination and no button, and clicks are
    // not handled.
    RowPainter(NMTM* owner, bool trace) : iOwner(owner), iTrace(trace) {}

    // The style draws only the cell's background and selection (text and icon are cleared first);
    // icon, button and texts are then drawn by hand.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // An index with no row behind it paints nothing, not even the background.
        NMTMRow* row = iOwner->RowAt(index.row());
        if (row == nullptr)
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        // A running row's own view covers the cell.
        if (!iTrace && row->TaskType() == kTaskFull)
            return;
        const bool compact = iOwner->Compact();
        // Content area: the cell inset by the margin left and right and one pixel top and bottom.
        const QRect r = option.rect.adjusted(kMargin, 1, -kMargin, -1);
        // Same icon side as CreateViewForTask uses, so a row looks the same painted or running.
        const int iconSide = compact ? kRowHeightCompact - 4 : kIconSize - 2;
        const QRect iconRect(r.left(), r.top() + (r.height() - iconSide) / 2, iconSide, iconSide);
        painter->drawPixmap(iconRect, row->pImage);
        painter->save();
        // Text colour follows selection so it stays readable on the highlight.
        painter->setPen(opt.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                : QPalette::Text));
        int right = r.right();
        // Only the queue's table has a button: its place is taken from the right end of the text,
        // and it is painted in the same rectangle that editorEvent tests clicks against.
        if (!iTrace) {
            right -= kButtonSide + kMargin;
            row->pButton.paint(painter, ButtonRect(option.rect));
        }
        const QRect text(iconRect.right() + kMargin, r.top(), right - iconRect.right() - kMargin, r.height());
        if (compact && iTrace) {
            painter->drawText(
                text, Qt::AlignVCenter | Qt::AlignLeft,
                painter->fontMetrics().elidedText(row->pFileName, Qt::ElideMiddle, text.width()));
        } else if (compact) {
            // The shares of a running row's view: the size ends where a running row's size ends, and the
            // name may also take the place of the bar that a painted row does not have.
            const int shares = text.width() - kCompactBarWidth - 2 * kMargin;
            // Four sevenths of what is left after the bar and two margins, matching the 3 to 4
            // stretch of name and size in a compact running view; for a text width of 400, shares
            // is 400 - 90 - 8 = 302, the size gets 302 * 4 / 7 = 172 and the name 400 - 172 - 4 =
            // 224.
            const int sizeWidth = shares * 4 / 7;
            const QRect nameRect(text.left(), text.top(), text.width() - sizeWidth - kMargin, text.height());
            // The size's right edge is text.right(); the +1 is needed because a QRect's right() is
            // left + width - 1.
            const QRect sizeRect(text.right() - sizeWidth + 1, text.top(), sizeWidth, text.height());
            painter->drawText(
                nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                painter->fontMetrics().elidedText(row->pName, Qt::ElideMiddle, nameRect.width()));
            painter->drawText(
                sizeRect, Qt::AlignVCenter | Qt::AlignRight,
                painter->fontMetrics().elidedText(row->pSize, Qt::ElideRight, sizeRect.width()));
        } else {
            // Two lines: the upper aligned to its bottom and the lower to its top, so both sit
            // close around the middle; an odd height goes to the lower line, e.g. 33 gives 16 and
            // 17.
            const QRect top(text.left(), text.top(), text.width(), text.height() / 2);
            const QRect bottom(text.left(), top.bottom(), text.width(), text.height() - top.height());
            painter->drawText(top, Qt::AlignBottom | Qt::AlignLeft,
                              painter->fontMetrics().elidedText(iTrace ? row->pFileName : row->pName,
                                                                Qt::ElideMiddle, top.width()));
            // The second line is drawn in 85 % of the font size; restore() below brings the full
            // font back for the next cell.
            QFont small = painter->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            painter->setFont(small);
            painter->drawText(bottom, Qt::AlignTop | Qt::AlignLeft,
                              painter->fontMetrics().elidedText(iTrace ? row->pTo : row->pSize,
                                                                Qt::ElideMiddle, bottom.width()));
        }
        painter->restore();
    }

    // Heights match the default section size set by SetCompact, which the tables hold fixed.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), iOwner->Compact() ? kRowHeightCompact : kRowHeight};
    }

    // Only a left-button release inside the button of a queue row is taken; returning true marks
    // the event as handled, anything else is left to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (iTrace || event->type() != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        NMTMRow* row = iOwner->RowAt(index.row());
        if (row == nullptr || mouse->button() != Qt::LeftButton ||
            !ButtonRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        // The button shows what it does: stop while the row can be stopped, start again once it has ended.
        row->MTMRowAction(row->State() >= kRowCounting && row->State() != kRowStopping ? kTagRefresh
                                                                                       : kTagStop);
        return true;
    }

private:
    // Right-aligned inside the margin and centred vertically; shared by paint and editorEvent so
    // the hit area is the drawn one.
    static QRect ButtonRect(const QRect& cell) {
        return {cell.right() - kMargin - kButtonSide, cell.top() + (cell.height() - kButtonSide) / 2,
                kButtonSide, kButtonSide};
    }

    // Not owned: the painter is parented to its table and lives as long as it.
    NMTM* iOwner;
    bool iTrace;
};

} // namespace

// ---- The table and its model ----

NMTMBrowser::NMTMBrowser(QWidget* parent) : QTableView(parent) {
    // One column, no headers and no grid: each row is a single cell filled by RowPainter or by a
    // running row's view.
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // Fixed so every row keeps the default section size that SetCompact sets.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    // The default policy makes Qt call contextMenuEvent below.
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// The row under the pointer is recorded (-1 below the last row) before the menu opens; popup
// returns at once, so the row is read later by ValidateContextItem and ContextAction.
void NMTMBrowser::contextMenuEvent(QContextMenuEvent* event) {
    iRightClickedRow = rowAt(event->pos().y());
    setFocus();
    // A table without a menu property shows no menu.
    if (auto* menu = property("kestrowMenu").value<QMenu*>())
        menu->popup(event->globalPos());
}

NMTMModel::NMTMModel(NMTM* owner) : QAbstractTableModel(owner), iOwner(owner) {}

// A flat table: only the root has rows, as many as the owner holds.
int NMTMModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : iOwner->Count();
}
int NMTMModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

// The display text is cleared again by RowPainter before painting; the tooltip gives source and
// destination, and for failed rows the reason.
QVariant NMTMModel::data(const QModelIndex& index, int role) const {
    const NMTMRow* row = iOwner->RowAt(index.row());
    if (row == nullptr)
        return {};
    if (role == Qt::DisplayRole)
        return row->pName;
    if (role == Qt::ToolTipRole) {
        QString tip = row->pFrom + QLatin1Char('\n') + row->pTo;
        // The row's own line has room for a few words of the reason only.
        if (row->State() == kRowFailed && !row->iReason.isEmpty())
            tip += QLatin1Char('\n') + row->iReason;
        return PlainToolTip(tip);
    }
    return {};
}

// change must add the rows to the owner between begin and end, so Count already agrees when
// endInsertRows notifies the views; first and last are inclusive.
void NMTMModel::Insert(int first, int last, const std::function<void()>& change) {
    beginInsertRows(QModelIndex(), first, last);
    change();
    endInsertRows();
}

// places must be ascending without duplicates; each run of neighbours goes in one begin/end pair,
// e.g. {2, 3, 4, 7, 8} first erases 7 to 8, then 2 to 4, and erase gets inclusive bounds.
void NMTMModel::Remove(const std::vector<int>& places,
                       const std::function<void(int first, int last)>& erase) {
    // By runs, last first, so that the places of the runs still to go stay valid; a reset would also take
    // the running rows' views away.
    size_t end = places.size();
    while (end > 0) {
        size_t begin = end - 1;
        // Grows the run backwards while the place before it is exactly one less.
        while (begin > 0 && places[begin - 1] == places[begin] - 1)
            --begin;
        beginRemoveRows(QModelIndex(), places[begin], places[end - 1]);
        erase(places[begin], places[end - 1]);
        endRemoveRows();
        end = begin;
    }
}

// ---- Building the window ----

bool NMTM::BuildWindow() {
    iWindow = new NLockedWindow;
    iWindow->setObjectName(QStringLiteral("MTM"));
    iWindow->setWindowTitle(Text("MTMTitle"));
    auto* central = new QWidget(iWindow);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);

    // Tab selector and the buttons view.
    auto* top = new QHBoxLayout;
    // Exclusive, so exactly one tab cell is checked at a time.
    iMatrix = new QButtonGroup(central);
    iMatrix->setExclusive(true);
    // Each cell: its tab tag, a theme icon name, and a style icon to fall back on.
    const std::tuple<int, const char*, QStyle::StandardPixmap> cells[] = {
        {kTabQueue, "view-list-details", QStyle::SP_FileDialogDetailedView},
        {kTabTrace, "text-x-generic", QStyle::SP_FileDialogContentsView}};
    for (const auto& [tag, name, fallback] : cells) {
        auto* cell = new QToolButton(central);
        cell->setCheckable(true);
        cell->setFixedSize(kSelectorCell, kSelectorCell);
        // Without an icon theme the cells would be blank squares.
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (icon.isNull())
            icon = cell->style()->standardIcon(fallback);
        cell->setIcon(icon);
        cell->setIconSize(QSize(kSelectorCell - 4, kSelectorCell - 4));
        cell->setToolTip(Text(tag == kTabQueue ? "MTMQueueTab" : "MTMTraceTab"));
        // The cell's id in the group is its tab tag, so checkedId gives the value Action works
        // with.
        SetTag(cell, tag);
        iMatrix->addButton(cell, tag);
        top->addWidget(cell);
    }
    // The queue tab is the default; a saved choice is restored at the end of BuildWindow.
    iMatrix->button(kTabQueue)->setChecked(true);
    // The saved tag is what BuildWindow checks and applies the next time the window is built.
    QObject::connect(iMatrix, &QButtonGroup::idClicked, this, [this](int) {
        Action(kTabSelectorItself);
        UserDefaults::Standard().SetObject(QStringLiteral("mtmSelectedTag"), iMatrix->checkedId());
    });
    top->addStretch();
    // Holds the three action buttons tagged 1 to 3, which ButtonsEnable switches together.
    iDView = new QWidget(central);
    auto* buttons = new QHBoxLayout(iDView);
    buttons->setContentsMargins(0, 0, 0, 0);
    const std::pair<int, const char*> actions[] = {
        {1, "MTMRemoveFinished"}, {2, "MTMRemoveAll"}, {3, "MTMShowTrace"}};
    for (const auto& [tag, key] : actions) {
        auto* button = new QPushButton(Text(key), iDView);
        SetTag(button, tag);
        buttons->addWidget(button);
        // The tag is copied by an init-capture, since C++17 lambdas cannot capture structured
        // bindings.
        QObject::connect(button, &QPushButton::clicked, this, [this, tag = tag] {
            if (tag == 1)
                RemoveFinished();
            else if (tag == 2)
                RemoveAll();
            else
                ShowTaskTrace();
        });
    }
    top->addWidget(iDView);
    layout->addLayout(top);

    // The two tabs: the queue, and the trace list beside the chosen row's trace.
    iModel = new NMTMModel(this);
    // Page index is tab minus one (queue first, traces second), which Action relies on in
    // setCurrentIndex.
    iTabView = new QStackedWidget(central);
    // Both tables show the same rows, each painted its own way.
    auto table = [this](QWidget* parent, const char* name, bool trace) {
        auto* browser = new NMTMBrowser(parent);
        browser->setObjectName(QString::fromLatin1(name));
        browser->setModel(iModel);
        // The right-clicked row is kept by its place: rows that come or go above it while its menu is open
        // (a batch still arriving) move that place, and the menu's command must reach the row clicked.
        QObject::connect(iModel, &QAbstractItemModel::rowsInserted, browser,
                         [browser](const QModelIndex&, int first, int last) {
                             // Rows inserted at or above the clicked row push it down, e.g.
                             // clicked 5 and rows 2 to 4 inserted gives 8.
                             if (browser->iRightClickedRow >= first)
                                 browser->iRightClickedRow += last - first + 1;
                         });
        QObject::connect(iModel, &QAbstractItemModel::rowsRemoved, browser,
                         [browser](const QModelIndex&, int first, int last) {
                             // Rows removed above shift it up, e.g. clicked 8 and rows 2 to 4
                             // removed gives 5; a clicked row removed itself becomes -1 so no
                             // command reaches another row.
                             int& clicked = browser->iRightClickedRow;
                             if (clicked > last)
                                 clicked -= last - first + 1;
                             else if (clicked >= first)
                                 clicked = -1;
                         });
        // setItemDelegate does not take ownership, so the table is made the painter's parent.
        auto* painter = new RowPainter(this, trace);
        painter->setParent(browser);
        browser->setItemDelegate(painter);
        return browser;
    };
    iBrowser = table(iTabView, "queue", false);
    iTabView->addWidget(iBrowser);
    auto* tracePage = new QSplitter(Qt::Horizontal, iTabView);
    tracePage->setObjectName(QStringLiteral("3"));
    iTraceBrowser = table(tracePage, "traces", true);
    iTextView3 = new QPlainTextEdit(tracePage);
    iTextView3->setReadOnly(true);
    tracePage->addWidget(iTraceBrowser);
    tracePage->addWidget(iTextView3);
    // The trace text gets two parts of the width for each one of the list.
    tracePage->setStretchFactor(1, 2);
    iTabView->addWidget(tracePage);
    // Changing the current row of the trace list moves the trace text field to that row's trace.
    QObject::connect(iTraceBrowser->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                     [this](const QModelIndex& current) { ShowTraceOf(RowAt(current.row())); });
    layout->addWidget(iTabView, 1);

    // The limit, and below it the status line with its stop button.
    auto* bottom = new QHBoxLayout;
    auto* limitText = new QLabel(Text("MTMLimit"), central);
    iStepper = new QSpinBox(central);
    iStepper->setRange(kLimitMin, kLimitMax);
    // The spin box starts at the stored limit; its changes go to StepperAction.
    iStepper->setValue(NPrefs::MaxNumOfAutoTransfer());
    iLimitLabel = new QLabel(central);
    iLimitLabel->setTextFormat(Qt::PlainText);
    SetTag(iLimitLabel, 1);
    QObject::connect(iStepper, &QSpinBox::valueChanged, this, [this] { StepperAction(); });
    iStatus = new NMainStatus(central);
    iStopButton = iStatus->iStopButton;
    iStopButton->setIcon(MTMIcons::StopButton());
    iStopButton->setToolTip(Text("MTMstopAll"));
    // StopTasks(true) runs its menu with exec and returns after it closes, so the menu is deleted
    // here at once.
    QObject::connect(iStopButton, &QPushButton::clicked, this, [this] { delete StopTasks(true); });
    bottom->addWidget(limitText);
    bottom->addWidget(iStepper);
    // The field keeps the limit for whoever reads it, but the spin box already shows the value: shown
    // too, the number would stand twice side by side.
    iLimitLabel->hide();
    bottom->addStretch();
    layout->addLayout(bottom);
    layout->addWidget(iStatus);
    iWindow->setCentralWidget(central);
    iWindow->resize(520, 420);

    // The context menu of both tables.
    iContextMenu = new QMenu(iWindow);
    // The same menu serves both tables; each action's tag selects what ContextAction and
    // ValidateContextItem do.
    const std::pair<int, const char*> items[] = {{kContextRemoveFinished, "MTMRemoveFinished"},
                                                 {kContextToggleTrace, "MTMShowTrace"},
                                                 {kContextRemoveRow, "MTMRemove"},
                                                 {kContextReveal, "MTMReveal"},
                                                 {kContextCompact, "MTMCompact"},
                                                 {kContextRemoveAll, "MTMRemoveAll"}};
    for (const auto& [tag, key] : items) {
        QAction* item = iContextMenu->addAction(Text(key));
        SetTag(item, tag);
        // These two items show a state: Action keeps the trace item in step with the tab,
        // SetCompact the compact item with the display.
        if (tag == kContextToggleTrace || tag == kContextCompact)
            item->setCheckable(true);
        if (tag == kContextReveal)
            item->setIcon(QIcon::fromTheme(QStringLiteral("system-file-manager")));
        if (tag == kContextRemoveRow)
            item->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
        QObject::connect(item, &QAction::triggered, this, [this, tag = tag] { ContextAction(tag); });
    }
    // Each showing re-enables items against the current right-clicked row and row count.
    QObject::connect(iContextMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : iContextMenu->actions())
            item->setEnabled(ValidateContextItem(TagOf(item)));
    });
    // contextMenuEvent reads the menu back from this property.
    iBrowser->setProperty("kestrowMenu", QVariant::fromValue(iContextMenu));
    iTraceBrowser->setProperty("kestrowMenu", QVariant::fromValue(iContextMenu));

    iLimitField = Limit();
    iLimitLabel->setNum(iLimitField);
    // Must follow the creation of both tables and the context menu, since SetCompact walks all of
    // them.
    SetCompact(UserDefaults::Standard().BoolForKey(QStringLiteral("MTMcompact")));
    iCurrentTab = kTabQueue;
    const QVariant selected = UserDefaults::Standard().ObjectForKey(QStringLiteral("mtmSelectedTag"));
    // A stored tag is applied only if a cell with that id exists; Action then switches the page to
    // it.
    if (selected.isValid() && iMatrix->button(selected.toInt()) != nullptr) {
        iMatrix->button(selected.toInt())->setChecked(true);
        Action(kTabSelectorItself);
    }
    return true;
}

QWidget* NMTM::Window() const {
    return iWindow;
}
// No window yet counts as not locked; SetLocked below does nothing then.
bool NMTM::IsLocked() const {
    return iWindow != nullptr && iWindow->IsLocked();
}
void NMTM::SetLocked(bool locked) {
    if (iWindow != nullptr)
        iWindow->SetLocked(locked);
}

// BuildWindow must have run: iWindow is used without a check.
void NMTM::Show(bool makeKey) {
    // Its first showing puts the window in the middle of the screen, whole; later ones where the user left
    // it.
    if (!iPlaced) {
        iPlaced = true;
        placement::PlaceNewWindow(iWindow, 0);
    }
    iWindow->show();
    iWindow->raise();
    // Focus is taken only when makeKey asks for it; otherwise the window is just raised.
    if (makeKey)
        iWindow->activateWindow();
}

// Stores the mode read by RowPainter, CreateViewForTask and CreateProgressCopy, sets both tables'
// row height and keeps the menu's check in step.
void NMTM::SetCompact(bool compact) {
    iCompact = compact;
    for (NMTMBrowser* table : {iBrowser, iTraceBrowser})
        table->verticalHeader()->setDefaultSectionSize(compact ? kRowHeightCompact : kRowHeight);
    for (QAction* item : iContextMenu->actions())
        if (TagOf(item) == kContextCompact)
            item->setChecked(compact);
    // Running rows take the view of the new display.
    for (const auto& row : iNodes)
        if (row->TaskType() == kTaskFull) {
            // Setting kTaskFull straight away would leave the row's type as it was; the detour
            // through kTaskCompact makes both calls real changes.
            row->SetTaskType(kTaskCompact);
            row->SetTaskType(kTaskFull);
        }
    // Painted rows read iCompact at paint time, so a repaint is enough for them.
    iBrowser->viewport()->update();
    iTraceBrowser->viewport()->update();
}

// ---- A running row's own view ----

QProgressBar* NMTM::CreateProgressCopy() {
    // Created without a parent; CreateViewForTask moves the row's bar into its view.
    auto* bar = new LBProgressBar;
    bar->setFixedHeight(iCompact ? 8 : 10);
    return bar;
}

// Built for a running row, with the height its table row has; ShowInView later fills its image and
// text fields and puts it into the table.
QWidget* NMTM::CreateViewForTask(NMTMRow* row) {
    auto* view = new QWidget;
    view->setFixedHeight(iCompact ? kRowHeightCompact : kRowHeight);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(kMargin, 1, kMargin, 1);
    layout->setSpacing(kMargin);
    auto* image = new QLabel(view);
    // ShowInView finds the icon label by this name.
    image->setObjectName(QStringLiteral("image"));
    const int side = iCompact ? kRowHeightCompact - 4 : kIconSize - 2;
    image->setFixedSize(side, side);
    image->setScaledContents(true);
    layout->addWidget(image);
    // Each text field is tagged, so its object name is the tag's number, the key ShowInView looks
    // up.
    auto field = [view](int tag, Qt::TextElideMode elide) {
        auto* label = new ElidedLabel(elide, view);
        SetTag(label, tag);
        // Text stays unselectable so mouse clicks reach the table and the row's buttons.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        return label;
    };
    QProgressBar* bar = row->Progress();
    if (iCompact) {
        // Name, bar and size each get a share of the width that does not depend on the texts, so the
        // bars of all rows line up and a long text is shortened rather than cut.
        layout->addWidget(field(kTagFileName, Qt::ElideMiddle), 3);
        bar->setFixedWidth(kCompactBarWidth);
        layout->addWidget(bar);
        auto* size = field(kTagSize, Qt::ElideRight);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Stretch 4 for the size against 3 for the name, the shares RowPainter reproduces for
        // painted rows.
        layout->addWidget(size, 4);
    } else {
        // Full display: name and size share the first line equally and the bar runs underneath.
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* line = new QHBoxLayout;
        line->addWidget(field(kTagFileName, Qt::ElideMiddle), 1);
        auto* size = field(kTagSize, Qt::ElideRight);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(size, 1);
        texts->addLayout(line);
        texts->addWidget(bar);
        layout->addLayout(texts, 1);
    }
    // setParent leaves a widget hidden, so the bar must be shown again after being moved into the
    // view.
    bar->setParent(view);
    bar->show();
    const std::pair<int, QIcon> controls[] = {{kTagRefresh, MTMIcons::RefreshButton()},
                                              {kTagStop, MTMIcons::StopButton()}};
    for (const auto& [tag, icon] : controls) {
        auto* button = new QToolButton(view);
        SetTag(button, tag);
        button->setIcon(icon);
        button->setAutoRaise(true);
        button->setFixedSize(kButtonSide + 4, kButtonSide + 4);
        // The refresh button is built always but shown only when the row says so.
        button->setVisible(tag != kTagRefresh || row->iRefreshShown);
        // The connection's context is the row, so it ends when the row is destroyed.
        QObject::connect(button, &QToolButton::clicked, row, [row, tag = tag] { row->MTMRowAction(tag); });
        layout->addWidget(button);
    }
    return view;
}

// If the table still holds this view at the row's place, it is detached from that cell first; a
// view held nowhere is deleted directly.
void NMTM::DropView(NMTMRow* row, QWidget* view) {
    const int at = IndexOf(row);
    if (at >= 0 && iBrowser != nullptr && iBrowser->indexWidget(iModel->index(at, 0)) == view)
        iBrowser->setIndexWidget(iModel->index(at, 0), nullptr); // the table lets go of it first
    delete view;
}

// Does nothing before the table exists, during iWalking, or for a row no longer in the queue;
// otherwise the view is filled and the cell repainted.
void NMTM::RefreshBrowsersFor(NMTMRow* row, int viewH) {
    if (iModel == nullptr || iBrowser == nullptr || iWalking)
        return;
    const int at = IndexOf(row);
    if (at < 0)
        return;
    ShowInView(row, at);
    iModel->RowChanged(at);
}

void NMTM::ShowInView(NMTMRow* row, int at) {
    QWidget* view = row->View();
    if (view == nullptr)
        return;
    const QModelIndex index = iModel->index(at, 0);
    // The view is set only when the cell holds a different widget, so repeated refreshes do not
    // replace it with itself.
    if (iBrowser->indexWidget(index) != view)
        iBrowser->setIndexWidget(index, view);
    if (auto* image = view->findChild<QLabel*>(QStringLiteral("image")))
        image->setPixmap(row->pImage);
    const std::pair<int, const QString*> fields[] = {
        {kTagFileName, &row->pName}, {kTagSize, &row->pSize}, {kTagFrom, &row->pFrom}, {kTagTo, &row->pTo}};
    // Views made by CreateViewForTask have only name and size fields, so the from and to entries
    // find no label there and are skipped.
    for (const auto& [tag, text] : fields)
        if (auto* label = view->findChild<QLabel*>(QString::number(tag)))
            label->setText(*text);
}

// ---- Tabs and traces ----

void NMTM::Action(int value) {
    // Values from kTabQueue to kTabDirect3 choose a tab directly; kTabDirect3 is only recorded,
    // kTabSelectorItself takes the checked cell, any other value is ignored.
    if (value >= kTabQueue && value <= kTabDirect3) {
        iCurrentTab = value;
        if (value == kTabDirect3)
            return;
    } else if (value == kTabSelectorItself) {
        iCurrentTab = iMatrix->checkedId();
    } else {
        return;
    }
    // The trace text is emptied before a trace is attached again below.
    if (iCurrentTab == kTabTrace)
        iTextView3->clear();
    // Checks the matching cell when a tab is chosen in code rather than by a click.
    if (iMatrix->button(iCurrentTab) != nullptr)
        iMatrix->button(iCurrentTab)->setChecked(true);
    iTabView->setCurrentIndex(iCurrentTab - 1);
    const bool trace = iCurrentTab == kTabTrace;
    for (QAction* item : iContextMenu->actions())
        if (TagOf(item) == kContextToggleTrace)
            item->setChecked(trace);
    // The trace list's current row gets the trace field.
    if (trace)
        ShowTraceOf(RowAt(iTraceBrowser->currentIndex().row()));
}

// Any other row whose trace writes into the shared text field is detached, so one trace at most
// shows there; with a null row all are detached.
void NMTM::ShowTraceOf(NMTMRow* row) {
    for (const auto& other : iNodes)
        if (other.get() != row && other->HasTrace() && other->Trace()->TextField() == iTextView3)
            other->Trace()->SetTextField(nullptr);
    if (row != nullptr)
        row->Trace()->SetTextField(iTextView3);
}

// Opens the chosen row's trace in a window of its own, titled with the row's file name.
void NMTM::ShowTaskTrace() {
    // The row chosen in the list on show: on the queue's tab that is the queue's own selection.
    NMTMBrowser* shown = iCurrentTab == kTabTrace ? iTraceBrowser : iBrowser;
    const QModelIndexList chosen = shown->selectionModel()->selectedRows();
    NMTMRow* row = chosen.isEmpty() ? nullptr : RowAt(chosen.first().row());
    if (row == nullptr) {
        // Nothing chosen: the traces' tab, where a row is chosen beside its trace.
        if (iCurrentTab != kTabTrace)
            Action(kTabTrace);
        return;
    }
    row->Trace()->Open();
    if (QWidget* window = row->Trace()->Window())
        window->setWindowTitle(row->pFileName);
    row->Trace()->Show();
}

// Only the three action buttons, tagged 1 to 3, are switched.
void NMTM::ButtonsEnable(bool enable) {
    for (QPushButton* button : iDView->findChildren<QPushButton*>())
        if (TagOf(button) >= 1 && TagOf(button) <= 3)
            button->setEnabled(enable);
}

// The timer's context is the button, so a button deleted meanwhile is not touched.
void NMTM::AnimateButton(QPushButton* button) {
    button->setDown(true);
    QTimer::singleShot(kHighlightMs, button, [button] { button->setDown(false); });
}

// ---- Menus ----

QMenu* NMTM::StopTasks(bool popUp) {
    // Lists rows that can be stopped, skipping connecting ones, up to kStopMenuRows; one more row
    // adds a "..." item with no action. The menu is parented to the window and the caller deletes
    // it.
    auto* menu = new QMenu(iWindow);
    int listed = 0;
    bool more = false;
    for (int i = 0; i < Count(); ++i) {
        NMTMRow* row = RowAt(i);
        if (row->State() == kRowConnecting || !IsStoppable(row->State()))
            continue;
        if (listed == kStopMenuRows) {
            menu->addAction(QStringLiteral("..."));
            more = true;
            break;
        }
        QAction* item =
            menu->addAction(QIcon(row->pImage.scaled(kMenuIconSize, kMenuIconSize, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation)),
                            row->pFileName);
        SetTag(item, kTagStop);
        // The row may be gone by the time the item is chosen; the guard skips it then.
        QPointer<NMTMRow> target(row);
        QObject::connect(item, &QAction::triggered, row, [target] {
            if (target)
                target->MTMRowAction(kTagStop);
        });
        ++listed;
    }
    // A stop-all item goes on top with a separator when two or more rows are listed or some were
    // left out, e.g. one stoppable row gives no stop-all item.
    if (listed >= 2 || more) {
        auto* all = new QAction(Text("MTMstopAll"), menu);
        SetTag(all, kTagStop);
        QObject::connect(all, &QAction::triggered, this, [this] { StopAll(); });
        // With no items yet, a null position makes insertAction append.
        QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        menu->insertAction(first, all);
        menu->insertSeparator(first);
    }
    // exec blocks until the menu closes, opened at the stop button's top-left corner.
    if (popUp)
        menu->exec(iStopButton->mapToGlobal(QPoint(0, 0)));
    return menu;
}

void NMTM::ContextAction(int tag) {
    const bool trace = iCurrentTab == kTabTrace;
    // The row right-clicked in the table of the current tab; -1 when the click was not on a row.
    const int target = trace ? iTraceBrowser->iRightClickedRow : iBrowser->iRightClickedRow;
    NMTMRow* row = RowAt(target);
    switch (tag) {
    case kContextRemoveFinished:
        RemoveFinished();
        return;
    case kContextToggleTrace:
        if (row == nullptr)
            return;
        // Switches to the other tab and selects the same row there, so the trace item moves
        // between the queue and the row's trace.
        Action(trace ? kTabQueue : kTabTrace);
        (trace ? iBrowser : iTraceBrowser)->selectRow(target);
        return;
    case kContextRemoveRow:
        // Only a finished row can be removed this way, the same check ValidateContextItem makes.
        if (row != nullptr && IsFinished(row->State()))
            RemoveTask(row);
        return;
    case kContextReveal:
        if (row != nullptr)
            ShowInFinder(row);
        return;
    case kContextCompact:
        SetCompact(!iCompact);
        // The new mode is stored and written out at once.
        UserDefaults::Standard().SetObject(QStringLiteral("MTMcompact"), iCompact);
        UserDefaults::Standard().Synchronize();
        return;
    case kContextRemoveAll:
        RemoveAll();
        return;
    default:
        return;
    }
}

// Uses the same right-clicked row as ContextAction: trace toggling needs a clicked row, single
// removal a finished one, the list-wide commands any rows; unknown tags are disabled.
bool NMTM::ValidateContextItem(int tag) const {
    const int target =
        iCurrentTab == kTabTrace ? iTraceBrowser->iRightClickedRow : iBrowser->iRightClickedRow;
    switch (tag) {
    case kContextRemoveFinished:
    case kContextReveal:
    case kContextRemoveAll:
        return Count() > 0;
    case kContextToggleTrace:
        return target >= 0;
    case kContextRemoveRow: {
        const NMTMRow* row = RowAt(target);
        return row != nullptr && IsFinished(row->State());
    }
    case kContextCompact:
        return true;
    default:
        return false;
    }
}

void NMTM::ShowInFinder(NMTMRow* row) {
    QString path;
    // An upload's item is its source; a download's is its file name in the destination folder, and
    // an empty folder shows nothing.
    if (row->iKind == kRowUpload) {
        path = row->Source();
    } else {
        const QString folder = row->Destination();
        if (folder.isEmpty())
            return;
        path = folder + QLatin1Char('/') + row->pFileName;
    }
    if (path.isEmpty())
        return;
    // The file manager is handed the item's own bytes: a name that is no UTF-8 must not become another.
    const std::string local = document::LocalPathBytes(path);
    // A set hook takes the path bytes in place of the workspace call.
    if (iShowItem) {
        iShowItem(local);
        return;
    }
    // The workspace gets the item's file URL together with the URL of the folder that holds it.
    NSWorkspace::selectFile(document::LocalFileUrl(local), document::LocalFileUrl(PathParent(local)));
}
