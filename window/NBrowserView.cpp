/*
 * Builds one browser side: the control row, the path bar and the list in one view, and a status
 * strip with texts, a progress bar and a placard. The controls are wired to the window controller
 * and the document by the tag each one carries for its side. InitWithTarget makes the widgets,
 * creates the NFileBrowser pane and hands it its controls, history and layout. It then shows a
 * local folder, or stores the path to open after login. Refresh and Compose build the tab button's
 * image from named pieces chosen by the dimmed, busy, progress and remote state. The header's
 * column menu toggles preferences and refreshes every document's browsers.
 */
#include "window/NBrowserView.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "window/ITPathbar.h"
#include "window/NBackFwd.h"
#include "window/NDelayedButton.h"
#include "window/NFavorButton.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NMain.h"
#include "window/NMenuButton.h"
#include "window/NProgressMain.h"
#include "window/NScroller.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WindowImages.h"
#include "window/WndController.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

// The state the tab button shows while its pane transfers.
constexpr int kTransferSelectedState = 99;

// The last column fills what the others leave. Given the width it was stretched to in a wider pane, it would
// keep that width as its least and hold the list wider than a narrower pane, behind a scroll bar.
void LastColumnTakesTheRoomLeft(QHeaderView* header) {
    // With no stretching last section there is no width to reset.
    if (!header->stretchLastSection())
        return;
    // The header is walked in visual order from the right, skipping hidden sections. The section
    // stretched is the last one shown, which need not be the last logical column.
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        // Back at its default size, the section is stretched by the header to the current width
        // again.
        header->resizeSection(logical, header->defaultSectionSize());
        return;
    }
}
constexpr int kButtonHeight = 24;

// A text of the status view that gives way when its side of the status strip is short, rather than be cut
// by the buttons beside it: a part in parentheses at its end goes first, then the end of what is left,
// marked by an ellipsis. With the head kept, the text never gets narrower than what stands before that part.
class StatusText : public QLabel {
public:
    // Plain text, so characters that look like markup in a name are shown as they are.
    explicit StatusText(bool keepHead) : iKeepHead(keepHead) { setTextFormat(Qt::PlainText); }

    QSize minimumSizeHint() const override {
        QSize size = QLabel::minimumSizeHint();
        // Without a head to keep, the label may shrink to nothing. With one, its least width is
        // the head's text plus the margins and the frame.
        size.setWidth(iKeepHead ? Room(Head(text())) : 0);
        return size;
    }

protected:
    // Replaces the label's own drawing, choosing the text that fits the current width.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect().adjusted(margin(), 0, -margin(), 0);
        painter.drawText(area, static_cast<int>(alignment()), Shown(area.width()));
    }

private:
    static QString Head(const QString& text) {
        // A tail part is a " (" after the first character in a text that ends with ')'. "3 items
        // (12 MB)" gives "3 items". A text without such a part is its own head.
        const int open = text.lastIndexOf(QLatin1String(" ("));
        return open > 0 && text.endsWith(QLatin1Char(')')) ? text.left(open) : text;
    }
    int Room(const QString& shown) const {
        const QMargins frame = contentsMargins();
        // The margin counts on both sides, as in paintEvent's area.
        return fontMetrics().horizontalAdvance(shown) + 2 * margin() + frame.left() + frame.right();
    }
    QString Shown(int width) const {
        const QFontMetrics metrics = fontMetrics();
        const QString whole = text();
        // The text gives way in steps: the whole text, then the head alone, then the head cut at
        // its end with an ellipsis.
        if (metrics.horizontalAdvance(whole) <= width)
            return whole;
        const QString head = Head(whole);
        return metrics.horizontalAdvance(head) <= width ? head
                                                        : metrics.elidedText(head, Qt::ElideRight, width);
    }

    const bool iKeepHead;
};

constexpr int kPlacardMargin = 2;

// Small enough for the row of the list's horizontal scroll bar.
QFont PlacardFont() {
    QFont font = QApplication::font();
    // 80% of the application font, so a 10-point font gives 8 points.
    font.setPointSizeF(font.pointSizeF() * 0.8);
    return font;
}

// The two tab title fonts: 11 points for tabs not selected, 12 for the selected one and for measuring.
const QFont& TitleFont(bool selected) {
    // Both fonts are made on first use and kept, so a later change of the application font does
    // not reach them.
    static const QFont small = [] {
        QFont font = QApplication::font();
        font.setPointSize(11);
        return font;
    }();
    static const QFont large = [] {
        QFont font = QApplication::font();
        font.setPointSize(12);
        return font;
    }();
    return selected ? large : small;
}

QPixmap Piece(const QString& name) {
    return NamedPixmap(name);
}

struct ControlTags {
    int up, favor, ab, combo, drive, path, filter;
};
// Side 1 takes the first set of tags and every other side takes the second. The lambdas below pass
// these tags to the controller.
ControlTags TagsForSide(int side) {
    if (side == 1)
        return {1, 2, 3, 4, 12, 16, 18};
    return {6, 7, 8, 9, 13, 17, 19};
}
// Tags of the context menu's items, matched through ObjectTag each time the menu opens.
constexpr int kOpenWithTag = 20;
constexpr int kRenameMoveTag = 21;
constexpr int kGetInfoTag = 28;
enum : int {
    kNewFolderTag = 22,
    kDeleteTag = 23,
    kDuplicateTag = 24,
    kMakeAliasTag = 25,
    kCalcSizeTag = 26,
    kRenameTag = 27,
};

void RunItemAction(NDocument* document, NFileBrowser* pane, int tag) {
    // A tag outside 22..27 does nothing.
    switch (tag) {
    case kNewFolderTag:
        document->NewFolder(pane);
        break;
    case kDeleteTag:
        document->DeleteItem(pane);
        break;
    case kDuplicateTag:
        document->MakeDuplicate(pane);
        break;
    case kMakeAliasTag:
        document->MakeAlias(pane);
        break;
    case kCalcSizeTag:
        document->CalcDirSize(pane);
        break;
    case kRenameTag:
        document->RenameItem(pane);
        break;
    }
}

// The header's column menu: the tag of each item and the preference it stands for.
struct ColumnItem {
    int tag;
    const char* titleKey;
    bool (NPrefs::*get)() const;
    void (NPrefs::*set)(bool);
};
// ColumnMenu puts tags 1 to 5 on its items. MenuNeedsUpdate reads each getter to set the item's
// check mark, and OutlineHeaderMenuAction flips the value through the setter.
const ColumnItem kColumnItems[] = {
    {1, "Size", &NPrefs::Col2, &NPrefs::SetCol2},
    {2, "Date", &NPrefs::Col3Date, &NPrefs::SetCol3Date},
    {3, "Kind", &NPrefs::Col4, &NPrefs::SetCol4},
    {4, "Version", &NPrefs::Col5, &NPrefs::SetCol5},
    {5, "Time", &NPrefs::Col3Time, &NPrefs::SetCol3Time},
};

// A translucent grey layer over a list's rows that lets clicks through; it follows the size of the viewport.
class DimVeil : public QWidget {
public:
    explicit DimVeil(QWidget* viewport) : QWidget(viewport) {
        // Clicks pass through to the list, and no background is filled, so only paintEvent's
        // colour lies over the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(viewport->rect());
        // The veil watches its viewport's resizes so that it keeps covering it.
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parentWidget())
            setGeometry(parentWidget()->rect());
        // The event is never consumed, so the viewport still handles its resize as usual.
        return false;
    }
    // Grey at an alpha of 40 out of 255 leaves the rows readable underneath.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(128, 128, 128, 40)); }
};

} // namespace

NSearchBrowser::NSearchBrowser(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
}

void NSearchBrowser::focusInEvent(QFocusEvent* event) {
    // Focus in the filter makes this pane the window's first responder. Nothing happens until both
    // links are set, which InitWithTarget does only after the pane exists.
    if (iMainWnd != nullptr && iPane != nullptr)
        iMainWnd->BecomeFirstResponder(iPane);
    QLineEdit::focusInEvent(event);
}

void NSearchBrowser::focusOutEvent(QFocusEvent* event) {
    // Leaving the filter hands first-responder status to the opposite pane.
    if (iMainWnd != nullptr && iPane != nullptr)
        iMainWnd->ResignFirstResponder(iPane->iOppositeBrowser);
    QLineEdit::focusOutEvent(event);
}

NBrowserView::NBrowserView() = default;

NBrowserView::~NBrowserView() {
    // The pane lets go of its list view and controls first.
    iFBrowser.reset();
    // Deleting the two top widgets takes their child controls and layouts with them.
    delete iView.data();
    delete iStatView.data();
}

int NBrowserView::GetTextLength(const QString& text) {
    // Measured in the selected tab's 12-point font, the larger of the two, so a width found here
    // fits the title in either state.
    return QFontMetrics(TitleFont(true)).horizontalAdvance(text);
}

bool NBrowserView::InitWithTarget(WndController* target, QMenu* menu, int side, bool local,
                                  const QString& path) {
    iTarget = target;
    NDocument* document = target ? target->Document() : nullptr;
    const ControlTags tags = TagsForSide(side);
    // -1 means no progress. Refresh then picks the plain pieces and Compose draws no over pieces.
    iProgress = -1;
    iProgressSteps = 0;
    iDimm = false;
    iSelected = true;

    // The browser area: controls over the path bar over the list.
    iView = new QWidget;
    auto* area = new QVBoxLayout(iView);
    area->setContentsMargins(4, 4, 4, 0);
    area->setSpacing(4);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(2);
    // Back and forward: a click takes one step, holding pops up the way in that direction.
    iBack = new NDelayedButton;
    iBack->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
    iBack->setToolTip(QObject::tr("Back"));
    iFwd = new NDelayedButton;
    iFwd->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowForward));
    iFwd->setToolTip(QObject::tr("Forward"));
    // Both buttons start disabled and never take the focus away from the list.
    for (NDelayedButton* button : {iBack, iFwd}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        button->setEnabled(false);
        controls->addWidget(button);
    }
    SetObjectTag(iBack, NBackFwd::kBackTag);
    SetObjectTag(iFwd, NBackFwd::kForwardTag);
    iUp = new NFocusButton;
    iUp->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogToParent));
    iUp->setToolTip(QObject::tr("Enclosing folder"));
    iFavor = new NFavorButton;
    iFavor->setText(QStringLiteral("\u2605"));
    iFavor->setToolTip(QObject::tr("Favourites"));
    iAB = new NMenuButton;
    iAB->setIcon(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon));
    iAB->setToolTip(QObject::tr("Address book"));
    iCombo = new QComboBox;
    iCombo->setFocusPolicy(Qt::NoFocus);
    // The pop-up is what gives way in a narrow side: at the narrowest a side may be, it still holds every
    // control of the row, the filter field whole.
    iCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A minimum of 0 characters lets the combo shrink below the width of any item's text.
    iCombo->setMinimumContentsLength(0);
    iCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    iDrive = new NSHButton;
    iDrive->setText(QStringLiteral("C:"));
    iDrive->setToolTip(QObject::tr("Drive"));
    iFilter = new NSearchBrowser;
    iFilter->setPlaceholderText(QObject::tr("Filter"));
    iFilter->setFixedWidth(140);
    for (QWidget* control :
         {static_cast<QWidget*>(iUp), static_cast<QWidget*>(iFavor), static_cast<QWidget*>(iAB),
          static_cast<QWidget*>(iCombo), static_cast<QWidget*>(iDrive), static_cast<QWidget*>(iFilter)})
        controls->addWidget(control);
    area->addLayout(controls);
    iPath = new ITPathbar;
    // The path bar is given the combo it works with and starts hidden. SetPathSelector shows or
    // hides it.
    iPath->setPCombo(iCombo);
    iPath->hide();
    area->addWidget(iPath);
    iBrowser2 = new NTypeHeadOutline;
    iBrowser2->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list takes all the extra height of the area (stretch 1).
    area->addWidget(iBrowser2, 1);

    // The status view: status text, times and progress, placard.
    iStatView = new QWidget;
    auto* status = new QHBoxLayout(iStatView);
    status->setContentsMargins(6, 0, 6, 0);
    status->setSpacing(8);
    iStatus1 = new QLabel;
    // Ignored horizontally, so a long status never widens the strip. The text is cut to whatever
    // room it gets.
    iStatus1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // These three have no head to keep, so they may shrink to nothing.
    iTimeStat = new StatusText(false);
    iRateStat = new StatusText(false);
    iLeftStat = new StatusText(false);
    iProgressBar = new NProgressMain;
    iProgressBar->setFixedWidth(90);
    iProgressBar->QWidget::setHidden(true);
    // The placard under the list: the counts of the rows keep their numbers, their size gives way.
    iStatus2 = new StatusText(true);
    iStatus2->setMargin(kPlacardMargin);
    iStatus2->setFont(PlacardFont());
    // The status line shows item and server names.
    for (QLabel* field : {iStatus1, iTimeStat, iRateStat, iLeftStat, iStatus2})
        field->setTextFormat(Qt::PlainText);
    // The first status text takes all the strip's spare width, and the others keep their own
    // sizes.
    status->addWidget(iStatus1, 1);
    for (QWidget* field : {static_cast<QWidget*>(iTimeStat), static_cast<QWidget*>(iRateStat),
                           static_cast<QWidget*>(iLeftStat), static_cast<QWidget*>(iProgressBar)})
        status->addWidget(field);
    iScroller = new NScroller;
    // The scroller is installed on the list and carries the placard, drawn in the small placard
    // font.
    iScroller->Install(iBrowser2);
    iScroller->SetPlacard(iStatus2);

    // Each control carries its side's tag, the same tag the connections below pass to the
    // controller.
    SetObjectTag(iUp, tags.up);
    SetObjectTag(iFavor, tags.favor);
    SetObjectTag(iAB, tags.ab);
    SetObjectTag(iCombo, tags.combo);
    SetObjectTag(iDrive, tags.drive);
    SetObjectTag(iPath, tags.path);
    SetObjectTag(iFilter, tags.filter);
    if (target != nullptr) {
        // Each lambda holds its tag by value. With target as the context object, the connection
        // ends when the controller is destroyed.
        QObject::connect(iUp, &QAbstractButton::clicked, target,
                         [target, tag = tags.up] { target->GoUp(tag); });
        QObject::connect(iCombo, QOverload<int>::of(&QComboBox::activated), target,
                         [target, tag = tags.combo] { target->ChangeComboDir(tag); });
        QObject::connect(iPath, &ITPathbar::cellClicked, target,
                         [target, tag = tags.path] { target->ChangeComboDir(tag); });
        QObject::connect(iDrive, &QAbstractButton::clicked, target,
                         [target, tag = tags.drive] { target->ChangeDOSDrive(tag); });
        // Every edit of the filter is passed on at once with the new text.
        QObject::connect(iFilter, &QLineEdit::textChanged, target,
                         [target, tag = tags.filter](const QString& text) { target->Filter(tag, text); });
        // The favourites are read afresh each time: volumes come and go, places change, and the pane may
        // have become remote (its server's favourites then).
        auto* favourites = new QMenu(iFavor);
        const bool left = side == 1;
        // The title carries the side letter, L for side 1 and R otherwise, until a fresh menu's
        // title replaces it.
        favourites->setTitle(QString::fromLatin1(kMenuFavorites) +
                             (left ? QLatin1Char('L') : QLatin1Char('R')));
        // Opened without a nested event loop, so nothing waits on the menu while it is up.
        QObject::connect(iFavor, &QAbstractButton::pressed, favourites,
                         [favourites, target, tag = tags.favor, button = iFavor] {
                             favourites->clear();
                             // The controller's menu is owned only for this press. Its actions are
                             // moved into the kept menu, and the emptied menu is deleted at the
                             // end of the lambda.
                             const std::unique_ptr<QMenu> fresh(target->GetButtonMenuFor(tag));
                             if (fresh)
                                 favourites->setTitle(fresh->title());
                             for (QAction* item : fresh ? fresh->actions() : QList<QAction*>()) {
                                 // Reparented first, so that deleting the fresh menu does not
                                 // delete the items now shown.
                                 item->setParent(favourites);
                                 favourites->addAction(item);
                             }
                             // An empty menu does not pop up, so the press then has no visible
                             // effect.
                             if (!favourites->isEmpty())
                                 favourites->popup(button->mapToGlobal(QPoint(0, button->height())));
                         });
        // Items of the remote favourites answer their own triggers; the local places are answered here.
        QObject::connect(favourites, &QMenu::triggered, target,
                         [owner = QPointer<NDocument>(document), favourites](QAction* item) {
                             // The title decides who answers. A title starting with the
                             // remote-favourites marker leaves the item to its own handler, and a
                             // vanished document answers nothing.
                             if (owner != nullptr &&
                                 !favourites->title().startsWith(QLatin1String(kMenuRemoteFavorites)))
                                 owner->ABChosen(item);
                         });
        // The address book's menu is made at each press and fills itself as it opens.
        iAB->SetDelegate([target = QPointer<WndController>(target), tag = tags.ab](NMenuButton*) -> QMenu* {
            // The QPointer makes a press after the controller is gone answer no menu.
            return target != nullptr ? target->GetButtonMenuFor(tag) : nullptr;
        });
    }
    iFilter->iBrowser = iBrowser2;
    // The filter learns the list and the document here. Its pane link is set once the pane exists.
    iFilter->iMainWnd = document;

    iFBrowser = std::make_unique<NFileBrowser>();
    NFileBrowser* pane = iFBrowser.get();
    // Without a menu, no context menu is wired to the list.
    if (menu != nullptr) {
        QObject::connect(iBrowser2, &QWidget::customContextMenuRequested, iBrowser2,
                         [this, menu, owner = QPointer<NDocument>(document)](QPoint position) {
                             // The Open With item lists the applications for this pane's selection.
                             for (QAction* item : menu->actions()) {
                                 // The Open With submenu is refilled from this pane's selection
                                 // each time the menu opens.
                                 if (ObjectTag(item) == kOpenWithTag && item->menu() != nullptr)
                                     iFBrowser->FillOpenWithMenu(item->menu());
                                 // One menu serves every pane: its rename item acts on the pane it opened on.
                                 if (ObjectTag(item) >= kNewFolderTag && ObjectTag(item) <= kRenameTag) {
                                     NFileBrowser* pane = iFBrowser.get();
                                     // disconnect() drops every connection the item has, so a
                                     // trigger then runs the action for this pane alone.
                                     item->disconnect();
                                     QObject::connect(item, &QAction::triggered, pane,
                                                      [pane, owner, tag = ObjectTag(item)] {
                                                          if (owner)
                                                              RunItemAction(owner, pane, tag);
                                                      });
                                 }
                                 if (ObjectTag(item) == kGetInfoTag) {
                                     NFileBrowser* pane = iFBrowser.get();
                                     // Get Info is enabled only while at least one row is
                                     // selected.
                                     item->setEnabled(!pane->SelectedRowIndexes().empty());
                                     item->disconnect();
                                     QObject::connect(item, &QAction::triggered, pane, [pane, owner] {
                                         if (owner)
                                             owner->GetInfoForPane(pane);
                                     });
                                 }
                                 if (ObjectTag(item) == kRenameMoveTag) {
                                     NFileBrowser* pane = iFBrowser.get();
                                     const NFileBrowserRow* row = pane->SelectedRow();
                                     // Rename/move is enabled only for exactly one selected row
                                     // that is not the ".." row.
                                     item->setEnabled(pane->SelectedRowIndexes().size() == 1 &&
                                                      row != nullptr && row->iName != QLatin1String(".."));
                                     item->disconnect();
                                     QObject::connect(item, &QAction::triggered, pane, [pane, owner] {
                                         if (owner)
                                             owner->OpenRenameSheet(pane);
                                     });
                                 }
                             }
                             // The position arrives in viewport coordinates, so it is mapped from
                             // the viewport.
                             menu->popup(iBrowser2->viewport()->mapToGlobal(position));
                         });
    }
    if (document != nullptr) {
        document->SetWC(target);
        // The document registers the pane here. It is also passed as the list's delegate in
        // SetupBrowser below.
        document->AddBrowser(pane);
        // Delete is the delete item's key; Backspace stays the list's type-ahead key.
        auto* deleteKey = new QAction(iBrowser2);
        deleteKey->setShortcut(QKeySequence::Delete);
        // A widget shortcut fires only while the list itself has focus, so Delete typed in the
        // filter field still edits its text.
        deleteKey->setShortcutContext(Qt::WidgetShortcut);
        iBrowser2->addAction(deleteKey);
        QObject::connect(deleteKey, &QAction::triggered, iBrowser2,
                         [pane, owner = QPointer<NDocument>(document)] {
                             if (owner)
                                 owner->DeleteItem(pane);
                         });
    }
    pane->SetType(kPaneLocal);
    std::optional<QFont> font;
    // Without shared preferences no font is passed, and the list keeps its own.
    if (const NPrefs* prefs = NPrefs::Shared())
        font = prefs->LBrwsFont();
    // Editable, with the default of five columns.
    pane->SetupBrowser(iBrowser2, font ? &*font : nullptr, document, true);
    pane->iBrowserTab = this;
    if (document != nullptr)
        document->InitFtp(pane);
    iBackFwd = std::make_unique<NBackFwd>();
    // The pane carries out history steps. The history asks the pane's kind through the lambda each
    // time it needs it, rather than keeping a copy.
    iBackFwd->SetDelegate(
        [pane](int code, const NBackFwd::Entry& entry) { pane->BackFwdAction(code, entry); });
    iBackFwd->SetPaneType([pane] { return pane->Type(); });
    pane->SetBackFwd(iBackFwd.get());
    iBackFwd->SetButtons(iBack, iFwd);
    // Both buttons share the history, which tells from the button passed in which way to step or
    // which menu to build.
    for (NDelayedButton* button : {iBack, iFwd}) {
        NBackFwd* history = iBackFwd.get();
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [history, button] { history->Action(button); });
        button->SetMenuSource(
            [history](NDelayedButton* source) { return history->GetButtonMenuFor(source); });
    }

    // The pane keeps its side's controls so it can update them itself.
    pane->iUp = iUp;
    pane->iFavor = iFavor;
    static_cast<NFavorButton*>(iFavor)->SetBrowser(pane);
    pane->iAB = iAB;
    pane->iFilter = iFilter;
    pane->iPathSelector = iCombo;
    pane->iDrive = iDrive;
    pane->SetStatusControls(iStatus1, iStatus2);
    pane->iTimeStat = iTimeStat;
    pane->iRateStat = iRateStat;
    pane->iLeftStat = iLeftStat;
    iFilter->iPane = pane;
    // The list's placard is the controller's, when there is a controller.
    if (target != nullptr)
        iBrowser2->SetPlacard(target->iPlacard);

    // The layout keys carry the window number, so window 3 uses "B3" and a side without a
    // controller uses "B0".
    if (UserDefaults* defaults = &UserDefaults::Standard())
        pane->RestoreLayoutWithPrefix(QStringLiteral("B%1").arg(target ? target->WindowNumber() : 0),
                                      *defaults);
    pane->SetNewColumnsViewAndFit(false);
    // Room for ordinary names until the columns are fitted to the listing.
    if (iBrowser2->header()->sectionSize(0) < 220)
        iBrowser2->header()->resizeSection(0, 220);
    // Runs after the layout is restored and the first column is widened, so a width stored from a
    // wider pane does not keep the last column wide.
    LastColumnTakesTheRoomLeft(iBrowser2->header());
    // Alternating row colours are on when no preferences exist.
    iBrowser2->setAlternatingRowColors(NPrefs::Shared() == nullptr || NPrefs::Shared()->Alternating());
    QHeaderView* header = iBrowser2->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The column menu is made once and reused. Its check marks are read from the preferences
    // before each opening.
    QObject::connect(header, &QWidget::customContextMenuRequested, header, [this, header](QPoint position) {
        QMenu* columns = ColumnMenu();
        MenuNeedsUpdate(columns);
        columns->popup(header->mapToGlobal(position));
    });

    if (local) {
        FSSpec spec{};
        // An empty path means the home folder. If the path cannot be turned into a spec, the home
        // folder is tried instead.
        const QString folder = path.isEmpty() ? QDir::homePath() : path;
        bool found = CPathToFSSpec(folder.toUtf8().constData(), nullptr, &spec);
        if (!found)
            found = CPathToFSSpec(QDir::homePath().toUtf8().constData(), nullptr, &spec);
        // When no folder can be shown, the pane lists the volumes, with ".." passed as the name to
        // select.
        if (!found || !NDocument::ShowLocalFolder(pane, &spec, QStringLiteral(".."))) {
            NDocument::FillVolumeList(pane);
            NDocument::AddFileListToBrowser(pane, &pane->iListing, QStringLiteral(".."));
        }
        if (target != nullptr)
            target->SetLocalComboSpec(iCombo, pane->iCurrentPathString);
    } else {
        // A side that is not local keeps the path to change to after login.
        pane->SetChangeDirAfterLogin(path);
    }
    pane->ClearTimeStrings();
    // The drive button is built and tagged but stays hidden.
    iDrive->Hide();
    // Always answers true.
    return true;
}

void NBrowserView::SetUp(NDragSwitchButton* button, const QString& title, int width, const QColor& color) {
    // Only records the values and marks the tab as not selected. The image is made at the next
    // Refresh.
    iButton = button;
    iTabWidth = width;
    iColor = color;
    iTitle = title;
    iSelected = false;
}

void NBrowserView::Refresh() {
    const bool remote = iFBrowser && iFBrowser->Type() == kPaneRemote;
    const bool progress = iProgress >= 0;
    // Three piece names each (left, middle, right) for the deselected and the selected look. pick
    // fills both arrays.
    const char* deselected[3];
    const char* selected[3];
    auto pick = [&](std::initializer_list<const char*> off, std::initializer_list<const char*> on) {
        std::copy(off.begin(), off.end(), deselected);
        std::copy(on.begin(), on.end(), selected);
    };
    // A dimmed side comes before an active one, and within each, progress comes before busy. The
    // remote look is used only for an active side that shows neither progress nor busy.
    if (iDimm && progress)
        pick({"tab0_l", "tab0_m", "tab0_r"}, {"tab1a_l_over", "tab1_m", "tab1_r"});
    else if (iDimm && iTabIsBusy)
        pick({"tab0_l", "tab0_m", "tab0_r"}, {"tab1a_l_over", "tab1_m_over", "tab1_r_over"});
    else if (iDimm)
        pick({"tab0_l", "tab0_m", "tab0_r"}, {"tab1a_l", "tab1_m", "tab1_r"});
    else if (progress)
        pick({"activ_tab0_l_over", "activ_tab0_m", "activ_tab0_r"},
             {"activ_tab1a_l_over", "activ_tab1_m", "activ_tab1_r"});
    else if (iTabIsBusy)
        pick({"activ_tab0_l_over", "activ_tab0_m_over", "activ_tab0_r_over"},
             {"activ_tab1a_l_over", "activ_tab1_m_over", "activ_tab1_r_over"});
    else if (remote)
        pick({"rem_tab0_l", "rem_tab0_m", "rem_tab0_r"}, {"rem_tab1a_l", "rem_tab1_m", "rem_tab1_r"});
    else
        pick({"activ_tab0_l", "activ_tab0_m", "activ_tab0_r"},
             {"activ_tab1a_l", "activ_tab1_m", "activ_tab1_r"});
    const char* const* names = iSelected ? selected : deselected;
    Compose(QString::fromLatin1(names[0]), QString::fromLatin1(names[1]), QString::fromLatin1(names[2]),
            TitleFont(iSelected));
    // The button shows the image that was just composed.
    if (iButton != nullptr)
        iButton->SetImage(iImage);
}

void NBrowserView::Compose(const QString& left, const QString& middle, const QString& right,
                           const QFont& font) {
    ++iCompositions;
    iLeftName = left;
    // At least 1 pixel wide, so a tab width not yet set still gives a valid image.
    const int width = std::max(iTabWidth, 1);
    QImage image(width, kButtonHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QPixmap leftPiece = Piece(left);
    QPixmap middlePiece = Piece(middle);
    QPixmap rightPiece = Piece(right);
    // A missing middle piece counts as 1 pixel wide, so the division below never divides by 0.
    const int middleWidth = std::max(middlePiece.width(), 1);
    // The number of middle pieces that fit between the ends. A 200-pixel tab with two 10-pixel
    // ends and 6-pixel middles holds (200 - 20) / 6 = 30.
    iProgressSteps = std::max(0, (width - leftPiece.width() - rightPiece.width()) / middleWidth);
    painter.drawPixmap(0, 0, leftPiece);
    int done = 0;
    iRightOver = false;
    // A progress of 0 or -1 draws no over pieces.
    if (iProgress >= 1) {
        const QPixmap over = Piece(middle + QStringLiteral("_over"));
        // Progress is capped at 100. At 50 with 30 steps, the first 15 middles are drawn with the
        // over piece.
        done = iProgressSteps * std::min(iProgress, 100) / 100;
        for (int i = 0; i < done; ++i)
            painter.drawPixmap(leftPiece.width() + i * middleWidth, 0, over);
        // From 96 on, the remaining middles and the right end are drawn as over too, so the tab
        // looks full before reaching 100.
        if (iProgress >= 96) {
            rightPiece = Piece(right + QStringLiteral("_over"));
            middlePiece = over;
            iRightOver = true;
        }
    }
    // Counts the pieces drawn as over: every step once the right end is over, otherwise only the
    // done ones.
    iOverPieces = iRightOver ? iProgressSteps : done;
    // Continues after the done pieces, so each step is drawn only once.
    for (int i = done; i < iProgressSteps; ++i)
        painter.drawPixmap(leftPiece.width() + i * middleWidth, 0, middlePiece);
    // The right end sits flush with the image's right edge and covers any gap the integer division
    // left.
    painter.drawPixmap(width - rightPiece.width(), 0, rightPiece);
    // The selected tab's icon and title sit one pixel lower.
    const int y = iSelected ? 3 : 2;
    if (!iIcon.isNull())
        painter.drawPixmap(13, y + 1, iIcon.pixmap(16, 16));
    painter.setFont(font);
    painter.setPen(iDimm ? QColor(0x55, 0x55, 0x55) : QColor(0x1d, 0x1d, 0x1f));
    // The title runs from x = 36 to 12 pixels short of the right edge, centred vertically below y.
    painter.drawText(QRect(36, y, width - 36 - 12, kButtonHeight - y), Qt::AlignLeft | Qt::AlignVCenter,
                     iTitle);
    painter.end();
    iImage = image;
}

void NBrowserView::SetProgressValue(int value) {
    const int previous = iProgress;
    iProgress = value;
    // Only a rise or the end (-1) redraws. A lower value is stored, but the tab keeps its old
    // image until the next Refresh.
    if (value > previous || value == -1)
        Refresh();
}

void NBrowserView::setPDimm(bool dimm) {
    // The same state changes nothing, so the veil and the image are left as they are.
    if (dimm == iDimm)
        return;
    iDimm = dimm;
    // The list of the side not in use is dimmed too, by a veil over its rows rather than by its palette: the
    // palette carries the pane's own look (the remote colours), which a connect or a disconnect may change
    // while the side is dimmed.
    if (NTypeHeadOutline* list = Outline()) {
        // The veil is made on the first dimming and is afterwards only shown or hidden.
        if (dimm && iDimVeil == nullptr)
            iDimVeil = new DimVeil(list->viewport());
        if (iDimVeil)
            iDimVeil->setVisible(dimm);
    }
    Refresh();
}

void NBrowserView::setPSelected(bool selected) {
    if (selected == iSelected)
        return;
    iSelected = selected;
    Refresh();
}

void NBrowserView::setPIcon(const QIcon& icon) {
    // A null icon falls back to the idle icon.
    iIcon = icon.isNull() ? iIdleIcon : icon;
}

void NBrowserView::setPIdleIcon(const QIcon& icon) {
    // Outside a transfer, the icon given becomes both the idle icon and the one shown.
    if (!iInTransfer) {
        // A pane that changed kind drops the icon of its former kind.
        iIdleIcon = icon;
        setPIcon(icon);
    }
    iIdleIcon = iIcon;
}

void NBrowserView::SetBusy(bool busy) {
    iTabIsBusy = busy;
    Refresh();
}

void NBrowserView::SetTransferIcon(const QString& name, const QIcon& icon) {
    // An empty name ends the transfer and shows the idle icon again. The tab image is not redrawn
    // here.
    iInTransfer = !name.isEmpty();
    iIconName = name;
    if (iInTransfer)
        iIcon = icon;
    else
        iIcon = iIdleIcon;
    // Set to the transfer state whether a transfer starts or ends.
    iSelectedState = kTransferSelectedState;
}

void NBrowserView::SetPathSelector(bool show) {
    // With no path bar, or with no change, nothing happens.
    if (iPath == nullptr || show == iPathShown)
        return;
    iPathShown = show;
    iPath->setVisible(show);
}

QMenu* NBrowserView::ColumnMenu() {
    if (iBrowser2 == nullptr)
        return nullptr;
    // Found by object name among the list's children, so the menu is made once per list and is
    // deleted with it.
    auto* menu = iBrowser2->findChild<QMenu*>(QStringLiteral("columnMenu"));
    if (menu != nullptr)
        return menu;
    menu = new QMenu(iBrowser2);
    menu->setObjectName(QStringLiteral("columnMenu"));
    for (const ColumnItem& column : kColumnItems) {
        QAction* item = menu->addAction(QObject::tr(column.titleKey));
        item->setCheckable(true);
        SetObjectTag(item, column.tag);
        // The item is captured, so the handler reads the tag of the item that was clicked.
        QObject::connect(item, &QAction::triggered, menu, [this, item] { OutlineHeaderMenuAction(item); });
    }
    return menu;
}

void NBrowserView::MenuNeedsUpdate(QMenu* menu) {
    const NPrefs* prefs = NPrefs::Shared();
    if (menu == nullptr || prefs == nullptr)
        return;
    // Each item's check mark is set from its preference, matched by the tag it carries.
    for (QAction* item : menu->actions())
        for (const ColumnItem& column : kColumnItems)
            if (ObjectTag(item) == column.tag)
                item->setChecked((prefs->*column.get)());
}

void NBrowserView::OutlineHeaderMenuAction(QAction* item) {
    NPrefs* prefs = NPrefs::Shared();
    if (item == nullptr || prefs == nullptr)
        return;
    for (const ColumnItem& column : kColumnItems)
        if (ObjectTag(item) == column.tag)
            (prefs->*column.set)(!(prefs->*column.get)());
    // The column preferences are shared, so the browsers of every open document are refreshed, not
    // only this side's.
    for (NDocument* document : NMain::Shared()->Documents())
        document->RefreshBrowsers(prefs->Refresh(), false);
}
