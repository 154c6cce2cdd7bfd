/*
 * The tab strip of one side of the window. Each tab is an NBrowserView owned by iTabArray; its
 * NDragSwitchButton sits in a horizontally scrolled strip where buttons overlap, and its list and
 * status pages live in two stacked widgets. Buttons pass presses, hovers, context menus and drags
 * to their NTabs, which selects, renames, closes and reorders tabs by index into iTabArray.
 * iSelectedTab is that index and most methods read it. Tab drags share two file-wide pointers, so
 * a drag is tied to the strip it began in, and SetSide supplies the stacks, window and opposite
 * strip that adding and closing tabs use.
 */
#include "window/NTabs.h"

#include "addressbook/AddressBookConstants.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/folders/MountPoints.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFocusButton.h"
#include "window/NMenuButton.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include <sys/stat.h>

namespace {
// Height of the strip and of every tab button.
constexpr int kButtonHeight = 24;
// Each button begins this many pixels left of the previous one's right end; the colour bar and the
// close button also keep this far from a button's right edge.
constexpr int kOverlap = 16;
// Pixels the strip scrolls for one click on a scroll button.
constexpr int kScrollStep = 8;
constexpr int kCloseButtonSize = 14;
constexpr std::chrono::milliseconds kABSwitchDelay{200};
const QString kDragSwitchAction = QStringLiteral("DragSwitch");
// Key of the pending switch to the address book, under which DelayedPerform holds it on the strip.
const QString kABSwitchAction = QStringLiteral("DealyedABSwitch");

// Navigation buttons and tab menu items, by tag.
enum : int { kNavScrollLeft = 1, kNavScrollRight = 2, kNavClose = 3, kNavTabList = 4 };
// The tags the tab menu's own items carry; GetButtonMenuFor sets them with SetObjectTag.
enum : int { kTabMenuNewLocal = 1, kTabMenuClose = 3 };
// Marks the menu's own actions, so ValidateMenuItem judges only those and passes the per-tab
// items.
constexpr const char* kTabMenuActionProperty = "kestrowTabMenuAction";

// The button a tab drag moves, shared by every strip: a drag from another strip is refused.
QPointer<NDragSwitchButton> gDraggedButton;
// The button left of the gap during a tab drag (none for the first position).
QPointer<NDragSwitchButton> gHoleButton;

// The root gives "/" because its file name is empty; any other path gives its last component after
// cleaning, so "/home/a/docs/" gives "docs". An empty path gives an empty name, and callers then
// keep the title they had.
QString DisplayName(const QString& path) {
    if (QDir::cleanPath(path) == QDir::rootPath())
        return QStringLiteral("/");
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// Local files, rows of a remote pane or entries of an archive (both promised, written once dropped), or
// address-book entries.
bool CarriesFiles(const QMimeData* data) {
    // Without mime data there is nothing a tab could take.
    if (data == nullptr)
        return false;
    // Any URL list counts, local or not.
    if (data->hasUrls())
        return true;
    // Custom formats carry no URLs while being dragged, so they are checked by type name.
    for (const char* type : {kABDragInfoType, kPromiseDraggingType, kPromiseZipType})
        if (data->hasFormat(QString::fromLatin1(type)))
            return true;
    return false;
}
} // namespace

// ---- Tab button ----

NDragSwitchButton::NDragSwitchButton(NTabs* tabs, QWidget* parent) : QAbstractButton(parent), iTabs(tabs) {
    // The strip never takes the keyboard; tracking is on so the close button can appear on hover.
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    setMouseTracking(true);
    // The close button is a child of the tab button, so it moves, shows and goes with it.
    iCloseBtn = new QToolButton(this);
    iCloseBtn->setObjectName(QStringLiteral("tabClose"));
    iCloseBtn->setFocusPolicy(Qt::NoFocus);
    iCloseBtn->setAutoRaise(true);
    iCloseBtn->setText(QStringLiteral("\u00d7"));
    iCloseBtn->setToolTip(QObject::tr("Close Tab"));
    iCloseBtn->setFixedSize(kCloseButtonSize, kCloseButtonSize);
    iCloseBtn->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 7px; font-size: 11px; "
                       "color: #444; } QToolButton:hover { background: "
                       "rgba(0,0,0,60); color: black; }"));
    // Hidden until the pointer enters; MouseEntered shows it only when there are at least two
    // tabs.
    iCloseBtn->hide();
    // The close button itself is the sender: RemoveTab finds no tab for it and falls back to its
    // parent widget, which is this tab button.
    QObject::connect(iCloseBtn, &QToolButton::clicked, this, [this] {
        if (iTabs != nullptr)
            iTabs->RemoveTab(iCloseBtn);
    });
}

// The tab's shape is a prepared image, drawn unscaled at the origin.
void NDragSwitchButton::SetImage(const QImage& image) {
    iImage = image;
    update();
}

// The hint is the geometry PlaceButtons set, so no layout resizes the button.
QSize NDragSwitchButton::sizeHint() const {
    return size();
}

// Raised so it stays above anything else drawn in the button.
void NDragSwitchButton::ShowCloseButton(bool show) {
    iCloseBtn->setVisible(show);
    if (show)
        iCloseBtn->raise();
}

// The image is drawn first and the colour bar over it.
void NDragSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, iImage);
    // The tab's colour runs along its lower edge, clear of the slanted ends.
    const NBrowserView* view = iTabs ? iTabs->TabAt(iTabs->IndexOfTabButton(this)) : nullptr;
    if (view == nullptr || !view->Color().isValid())
        return;
    QColor color = view->Color();
    // In a dimmed strip the bar is drawn translucent.
    if (view->pDimm())
        color.setAlphaF(0.45f);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // For a 100 px button the bar starts at x 14 and is 100 - 14 - 16 - 4 = 66 px long, 3 px high,
    // with its top 4 px above the lower edge.
    painter.drawRoundedRect(QRectF(14, height() - 4, width() - 14 - kOverlap - 4, 3), 1.5, 1.5);
}

void NDragSwitchButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Inside the right end of the tab's shape, clear of the overlap with the next button.
    iCloseBtn->move(width() - kOverlap - kCloseButtonSize + 2, (height() - kCloseButtonSize) / 2);
}

void NDragSwitchButton::mousePressEvent(QMouseEvent* event) {
    // Any button but the left one, or a disabled tab, gets the base class's handling.
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    // The tab is selected on the press itself, with no press tracking.
    iPressPos = event->position().toPoint();
    iPressed = true;
    if (iTabs != nullptr)
        iTabs->TabPressed(this);
}

// Only a left-button move after a press on this tab, in a strip that allows tab drags, can start
// one.
void NDragSwitchButton::mouseMoveEvent(QMouseEvent* event) {
    if (!iPressed || !(event->buttons() & Qt::LeftButton) || iTabs == nullptr || !iTabs->CanDragTabs())
        return;
    // Under the platform's drag distance (Manhattan length) the press stays a click.
    if ((event->position().toPoint() - iPressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared first: StartTabDrag runs the whole drag before it returns.
    iPressed = false;
    iTabs->StartTabDrag(this);
}

// The release ends the press without reaching the base class, which never saw the press.
void NDragSwitchButton::mouseReleaseEvent(QMouseEvent* event) {
    iPressed = false;
    event->accept();
}

void NDragSwitchButton::contextMenuEvent(QContextMenuEvent* event) {
    if (iTabs == nullptr)
        return;
    // The tab under the pointer is selected first, because the menu's Close Tab closes the
    // selected tab.
    iTabs->TabPressed(this);
    // GetButtonMenuFor returns a new menu; it is deleted here once exec returns.
    std::unique_ptr<QMenu> menu(iTabs->GetButtonMenuFor());
    menu->exec(event->globalPos());
}

void NDragSwitchButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The strip decides whether the close button shows.
    if (iTabs != nullptr)
        iTabs->MouseEntered(this);
}

void NDragSwitchButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    if (iTabs != nullptr)
        iTabs->MouseExited(this);
}

// A tab drag is told apart from a files drag by the tab mime type.
void NDragSwitchButton::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data != nullptr && data->hasFormat(QString::fromLatin1(kTabMimeType))) {
        NDragSwitchButton* dragged = NTabs::DraggedTabButton();
        // Only a button of this same strip may be moved here; the shared pointer is how a drag
        // from another strip is known.
        if (dragged == nullptr || dragged->Tabs() != iTabs) {
            event->ignore();
            return;
        }
        // Entering another button of the strip moves the dragged tab to that place at once.
        if (dragged != this)
            iTabs->DraggedButton(dragged, this);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    // Files are accepted only to keep the drag alive over the tab; the tab opens after the delay.
    if (CarriesFiles(data)) {
        // Files resting on a tab open it, so that they can be dropped into its list.
        QPointer<NDragSwitchButton> self(this);
        DelayedPerform::Perform(
            this, kDragSwitchAction,
            [self] {
                if (self && self->iTabs)
                    self->iTabs->TabPressed(self);
            },
            std::chrono::milliseconds(NTabs::kDragSwitchDelayMs));
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

// Every move inside is accepted; only drags that dragEnterEvent accepted reach here.
void NDragSwitchButton::dragMoveEvent(QDragMoveEvent* event) {
    event->accept();
}

void NDragSwitchButton::dragLeaveEvent(QDragLeaveEvent* event) {
    // Leaving the button before the delay cancels the switch, so only files that rest on a tab
    // open it.
    DelayedPerform::CancelPrevious(this, kDragSwitchAction);
    QAbstractButton::dragLeaveEvent(event);
}

void NDragSwitchButton::dropEvent(QDropEvent* event) {
    // A drop also cancels any pending switch.
    DelayedPerform::CancelPrevious(this, kDragSwitchAction);
    // Files are never dropped on a tab; only a tab lands on its own button.
    const QMimeData* data = event->mimeData();
    if (data != nullptr && data->hasFormat(QString::fromLatin1(kTabMimeType)) &&
        NTabs::DraggedTabButton() == this) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

// ---- Strip ----

NTabs::NTabs() = default;

// The views may refer to the strip's buttons and the stacked pages, so they are destroyed while
// the strip still exists.
NTabs::~NTabs() {
    // The views go before the strip's widgets they show in.
    iTabArray.clear();
    // The strip is made with no parent by Strip, so it is deleted here; a strip never made is
    // null.
    delete iStrip.data();
}

// Made on first use, so any method can call Strip() before or after SetSide.
QScrollArea* NTabs::Strip() {
    if (iStrip == nullptr) {
        iStrip = new QScrollArea;
        iStrip->setObjectName(QStringLiteral("tabStrip"));
        iStrip->setFrameShape(QFrame::NoFrame);
        // No scroll bars show: the strip scrolls only by the nav buttons and by
        // ensureWidgetVisible on selection.
        iStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        iStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        iStrip->setFixedHeight(kButtonHeight);
        // The content widget keeps the width PlaceButtons gives it instead of following the
        // viewport.
        iStrip->setWidgetResizable(false);
        iStrip->viewport()->setAutoFillBackground(false);
        // The buttons' parent; its width, set by PlaceButtons, is what the strip scrolls over.
        iButtons = new QWidget;
        iButtons->setFixedSize(1, kButtonHeight);
        iStrip->setWidget(iButtons);
        // Any scroll or change of range re-evaluates which nav buttons are enabled; the strip is
        // the context, so the connections go with it.
        QObject::connect(iStrip->horizontalScrollBar(), &QScrollBar::valueChanged, iStrip,
                         [this] { CheckEnableNav(); });
        QObject::connect(iStrip->horizontalScrollBar(), &QScrollBar::rangeChanged, iStrip,
                         [this] { CheckEnableNav(); });
    }
    return iStrip;
}

// The nav view's buttons are found by their object tags; here only the scroll buttons and the tab
// list are wired.
void NTabs::SetSide(int side, QStackedWidget* tabView, QWidget* nav, WndController* target, QMenu* menu,
                    NTabs* opposite, QStackedWidget* statusView) {
    iSide = side;
    iTabView = tabView;
    iNavView = nav;
    iTarget = target;
    iCtxMenu = menu;
    iOppositeTab = opposite;
    iTabView2 = statusView;
    Strip();
    if (iNavView == nullptr)
        return;
    for (QAbstractButton* button : iNavView->findChildren<QAbstractButton*>()) {
        const int tag = ObjectTag(button);
        if (tag == kNavScrollLeft || tag == kNavScrollRight)
            QObject::connect(button, &QAbstractButton::clicked, iStrip, [this, tag] { TabAction(tag); });
        if (tag == kNavTabList) {
            // A menu button asks its delegate for a new menu each time it opens.
            if (auto* menuButton = dynamic_cast<NMenuButton*>(button))
                menuButton->SetDelegate([this](NMenuButton*) { return GetButtonMenuFor(); });
            else
                QObject::connect(button, &QAbstractButton::clicked, iStrip, [this, button] {
                    // A plain button pops the menu just below itself, and the menu is deleted
                    // after it closes.
                    std::unique_ptr<QMenu> menu(GetButtonMenuFor());
                    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
                });
        }
    }
}

// ---- Titles, widths, icons ----

QString NTabs::TruncatedTitle(const QString& title) {
    // Titles of up to 21 UTF-16 units are kept whole.
    if (title.size() < 22)
        return title;
    // The cut never falls between the two halves of one character.
    const int kept = title.at(19).isHighSurrogate() ? 19 : 20;
    // A 30-unit title becomes its first 20 units and "...", 23 in all.
    return QStringLiteral("%1...").arg(title.left(kept));
}

// The text is measured with the views' own function; an empty title is measured as "-".
int NTabs::ButtonWidthForTitle(const QString& title) {
    const int text = NBrowserView::GetTextLength(title.isEmpty() ? QStringLiteral("-") : title);
    // A title that measures nothing gets width 0, which CreateTabButton refuses.
    if (text <= 0)
        return 0;
    // Rounded up to a multiple of 5 and padded by 51, at least 80: text 37 gives 40 and 91, text
    // 20 gives 71 and so 80.
    const int rounded = (text + 4) / 5 * 5;
    return std::max(rounded + 51, 80);
}

// An empty path, or one stat cannot reach, gives a null icon, which callers replace with the
// "comp" image.
QIcon NTabs::VolumeIconForPath(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mount point that holds the path is the one of its device.
    for (const MountPoint& mount : ListMountPoints()) {
        if (mount.device != info.st_dev)
            continue;
        // Each theme icon falls back to the "comp" image when the theme lacks it.
        if (mount.remote)
            return QIcon::fromTheme(QStringLiteral("folder-remote"), NamedImages::ImageNamed("comp"));
        if (MountPointIsRemovable(mount))
            return QIcon::fromTheme(QStringLiteral("drive-removable-media"), NamedImages::ImageNamed("comp"));
        // A device found that is neither remote nor removable, or none found at all, gives the
        // hard disk icon.
        break;
    }
    return QIcon::fromTheme(QStringLiteral("drive-harddisk"), NamedImages::ImageNamed("comp"));
}

// The button is parented to the strip's content, which owns it; the width is written only when a
// button is made.
NDragSwitchButton* NTabs::CreateTabButton(const QString& title, int x, int* width) {
    const int buttonWidth = ButtonWidthForTitle(title);
    if (buttonWidth == 0 || iButtons == nullptr)
        return nullptr;
    auto* button = new NDragSwitchButton(this, iButtons);
    button->setGeometry(x, 0, buttonWidth, kButtonHeight);
    button->setToolTip(PlainToolTip(title.isEmpty() ? QStringLiteral("-") : title));
    *width = buttonWidth;
    return button;
}

// ---- Colours ----

const std::array<QColor, 10>& NTabs::Palette() {
    // Ten colours; their order decides GetNextColor's ties, the earliest winning.
    static const std::array<QColor, 10> palette = {
        QColor::fromRgbF(0.0f, 0.35f, 1.0f), QColor::fromRgbF(0.63f, 0.0f, 0.0f),
        QColor::fromRgbF(0.65f, 0.0f, 1.0f), QColor::fromRgbF(1.0f, 0.0f, 0.0f),
        QColor::fromRgbF(1.0f, 0.43f, 0.0f), QColor::fromRgbF(0.0f, 0.55f, 0.0f),
        QColor::fromRgbF(1.0f, 0.3f, 1.0f),  QColor::fromRgbF(0.1f, 0.1f, 0.1f),
        QColor::fromRgbF(1.0f, 0.75f, 0.0f), QColor::fromRgbF(0.35f, 0.35f, 0.35f)};
    return palette;
}

// Components are compared at float precision, so a colour that went through the float-based
// PrefsColor still matches its palette entry.
int NTabs::PaletteIndex(const QColor& color) {
    const auto& palette = Palette();
    for (size_t i = 0; i < palette.size(); ++i) {
        const QColor& entry = palette[i];
        if (static_cast<float>(entry.redF()) == static_cast<float>(color.redF()) &&
            static_cast<float>(entry.greenF()) == static_cast<float>(color.greenF()) &&
            static_cast<float>(entry.blueF()) == static_cast<float>(color.blueF()))
            return static_cast<int>(i);
    }
    // A colour outside the palette has no index and is not counted in iUsedColors.
    return -1;
}

// The least-used palette colour: with counts 1, 1, 0 and the rest 1 this is index 2.
QColor NTabs::GetNextColor() const {
    size_t least = 0;
    for (size_t i = 1; i < iUsedColors.size(); ++i)
        if (iUsedColors[i] < iUsedColors[least])
            least = i;
    return Palette()[least];
}

void NTabs::IncreaseUsedColor(const QColor& color) {
    if (const int index = PaletteIndex(color); index >= 0)
        ++iUsedColors[static_cast<size_t>(index)];
}

void NTabs::DecreaseUsedColor(const QColor& color) {
    if (const int index = PaletteIndex(color); index >= 0)
        --iUsedColors[static_cast<size_t>(index)];
}

// ---- Adding ----

NFileBrowser* NTabs::AddTab(const QString& title, bool local, const QString& path) {
    return AddTab(title, local, path, nullptr);
}

// For a local tab the path is a folder path, and the title is replaced by that folder's name.
NFileBrowser* NTabs::AddTab(const QString& title, bool local, const QString& path, const QColor* color) {
    Strip();
    QString tabTitle = title;
    QString tabPath = path;
    QIcon icon;
    if (local) {
        // With no path the title is tried for a volume icon; when stat cannot find it, the icon
        // stays null.
        icon = VolumeIconForPath(tabPath.isEmpty() ? title : tabPath);
        if (tabPath.isEmpty())
            tabPath = QDir::homePath();
        const QString name = DisplayName(tabPath);
        if (!name.isEmpty())
            tabTitle = name;
    }
    tabTitle = TruncatedTitle(tabTitle);
    int width = 0;
    // Placed at the previous right end less the overlap; with no tabs iLastTabX is kOverlap, so
    // the first button starts at 0.
    NDragSwitchButton* button = CreateTabButton(tabTitle, iLastTabX - kOverlap, &width);
    if (button == nullptr)
        return nullptr;
    auto view = std::make_unique<NBrowserView>();
    // A view that fails to set up, or has no pane, leaves nothing behind: the button is deleted
    // and the unique_ptr frees the view.
    if (!view->InitWithTarget(iTarget, iCtxMenu, iSide, local, tabPath) || view->FBrowser() == nullptr) {
        delete button;
        return nullptr;
    }
    NFileBrowser* pane = view->FBrowser();
    // A colour given by the caller wins over the palette's next one.
    const QColor tabColor = color ? *color : GetNextColor();
    // Only a local tab gets an idle icon here; a remote one gets an empty icon.
    view->setPIdleIcon(local ? (icon.isNull() ? NamedImages::ImageNamed(QStringLiteral("comp")) : icon)
                             : QIcon());
    view->SetUp(button, tabTitle, width, tabColor);
    // A tab opened while the window shows its path bars shows one too.
    view->SetPathSelector(iPathShown);
    // Counted so later tabs take other colours; closing a tab does not lower the count in this
    // code.
    IncreaseUsedColor(tabColor);
    pane->iTabs = this;
    if (iTabView != nullptr)
        iTabView->addWidget(view->iView);
    if (iTabView2 != nullptr)
        iTabView2->addWidget(view->iStatView);
    NBrowserView* added = view.get();
    // The view is in the array before PlaceButtons and SetSelectedTab, which both work by index
    // into it.
    iTabArray.push_back(std::move(view));
    PlaceButtons();
    button->show();
    SetSelectedTab(button);
    // A tab the user opens is opened to be used: the keyboard goes to its list, not to the first control the
    // window would pass it to. A side's first tab leaves the focus where the window puts it.
    if (Count() > 1 && added->Outline() != nullptr)
        added->Outline()->setFocus(Qt::OtherFocusReason);
    CheckEnableNav();
    SetThemeButton();
    // With the path-as-tab-name preference on, the pane's own current path string is set again.
    if (local && NPrefs::Shared() != nullptr && NPrefs::Shared()->PathTabName())
        pane->SetCurrentPathString(pane->iCurrentPathString);
    return pane;
}

// ---- Lookup ----

NBrowserView* NTabs::TabAt(int index) const {
    // Any index outside the array, including -1 for no selection, gives null.
    if (index < 0 || index >= Count())
        return nullptr;
    return iTabArray[static_cast<size_t>(index)].get();
}

NDragSwitchButton* NTabs::TabButtonAtIndex(int index) const {
    NBrowserView* view = TabAt(index);
    return view ? view->Button() : nullptr;
}

// A null button, or one of another strip, gives -1.
int NTabs::IndexOfTabButton(const QAbstractButton* button) const {
    if (button == nullptr)
        return -1;
    for (int i = 0; i < Count(); ++i)
        if (TabAt(i)->Button() == button)
            return i;
    return -1;
}

int NTabs::IndexOfView(const NBrowserView* view) const {
    for (int i = 0; i < Count(); ++i)
        if (TabAt(i) == view)
            return i;
    return -1;
}

NBrowserView* NTabs::SelectedTab() const {
    return TabAt(iSelectedTab);
}

// Views without a pane are left out, so the list may be shorter than Count().
QList<NFileBrowser*> NTabs::Browsers() const {
    QList<NFileBrowser*> panes;
    for (const auto& view : iTabArray)
        if (view->FBrowser() != nullptr)
            panes.append(view->FBrowser());
    return panes;
}

bool NTabs::AreThereAnyRemoteBrowsers() const {
    for (NFileBrowser* pane : Browsers())
        if (pane->Type() == kPaneRemote)
            return true;
    return false;
}

NBrowserView* NTabs::ViewForBrowser(NFileBrowser* browser) const {
    if (browser == nullptr)
        return nullptr;
    for (const auto& view : iTabArray)
        if (view->FBrowser() == browser)
            return view.get();
    return nullptr;
}

// ---- Layout ----

void NTabs::PlaceButtons() {
    // Widths 91 and 80 give buttons at 0 to 91 and 75 to 155, content 155 wide, and iLastTabX 155.
    int x = 0;
    int right = 0;
    for (const auto& view : iTabArray) {
        if (NDragSwitchButton* button = view->Button()) {
            button->setGeometry(x, 0, view->TabWidth(), kButtonHeight);
            right = x + view->TabWidth();
            x = right - kOverlap;
        }
    }
    // With no tabs the next button is placed at kOverlap - kOverlap = 0.
    iLastTabX = iTabArray.empty() ? kOverlap : right;
    if (iButtons != nullptr)
        iButtons->setFixedWidth(std::max(1, right));
    // The buttons' stacking decides which overlap shows, so it is renewed after each placement.
    Restack();
}

// The last button raised lies on top: with four tabs and tab 2 selected the order is 0, 1, 3, 2,
// so 1 covers 0, 3 covers 1's neighbour and 2 covers both.
void NTabs::Restack() {
    // The selected button lies over its neighbours; each other overlaps the one further from it.
    const int selected = std::max(0, iSelectedTab);
    // No selection counts as tab 0.
    for (int i = 0; i < std::min(selected, Count()); ++i)
        TabAt(i)->Button()->raise();
    for (int i = Count() - 1; i >= selected; --i)
        TabAt(i)->Button()->raise();
}

// ---- Renaming ----

bool NTabs::AddressBookCovers(const NFileBrowser* pane) const {
    // Only an address book that is open over this very pane counts.
    const NAddrBookLink* book = NAddrBookLink::Shared();
    return pane != nullptr && book != nullptr && book->OpenState() == 1 && book->CoveredView() != nullptr &&
           book->CoveredView()->FBrowser() == pane;
}

// The title is a path for a local pane; the tab's button is rebuilt, since its width follows its
// title.
QString NTabs::SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title) {
    if (browser == nullptr)
        return {};
    NBrowserView* view = ViewForBrowser(browser);
    // A pane with no tab in this strip keeps its title in iTabs, read back by TitleForBrowser.
    if (view == nullptr) {
        iTabs[browser].title = title;
        return QStringLiteral("");
    }
    // While the address book covers the pane the tab keeps the address book's title.
    if (AddressBookCovers(browser))
        return QStringLiteral("");
    const bool local = browser->Type() == kPaneLocal;
    QString shown = title;
    QIcon icon;
    if (local) {
        icon = VolumeIconForPath(title);
        const QString name = DisplayName(title);
        if (!name.isEmpty())
            shown = name;
    }
    shown = TruncatedTitle(shown);
    NDragSwitchButton* old = view->Button();
    int width = 0;
    // The new button takes the old one's place; PlaceButtons then repacks the rest to its width.
    NDragSwitchButton* button = CreateTabButton(shown, old ? old->x() : 0, &width);
    // When no button can be made the old one stays and nothing changes.
    if (button == nullptr)
        return {};
    // The title before the change is returned, so ShowAddressBook can put it back later.
    const QString previous = view->Title();
    if (old != nullptr) {
        old->hide();
        // Deleted later, as this may run while the old button is still handling an event.
        old->deleteLater();
    }
    view->SetUp(button, shown, width, view->Color());
    if (local) {
        view->setPIdleIcon(icon.isNull() ? NamedImages::ImageNamed(QStringLiteral("comp")) : icon);
    } else {
        // A remote tab's icon follows its connection's protocol, 0 when it has no connection info.
        const int protocol = browser->iConnectInfo ? browser->iConnectInfo->protocol : 0;
        view->setPIdleIcon(NamedImages::ImageNamed(ab::IconKeyForProtocol(protocol)));
    }
    button->show();
    PlaceButtons();
    const int index = IndexOfView(view);
    // A new button has none of the old one's state: dimming and selection are set again.
    view->setPDimm(iDimm);
    view->setPSelected(index == iSelectedTab);
    view->Refresh();
    CheckEnableNav();
    if (iTarget != nullptr)
        iTarget->SetWindowTitle();
    return previous;
}

// Panes without a tab answer from iTabs, with an empty title when never set.
QString NTabs::TitleForBrowser(NFileBrowser* browser) const {
    if (NBrowserView* view = ViewForBrowser(browser))
        return view->Title();
    return iTabs.value(browser).title;
}

// The same fallback as TitleForBrowser, giving false when never set.
bool NTabs::IsBusy(NFileBrowser* browser) const {
    if (NBrowserView* view = ViewForBrowser(browser))
        return view->IsBusy();
    return iTabs.value(browser).busy;
}

// A null pane is ignored; one without a tab keeps the flag in iTabs.
void NTabs::SetBusyTab(bool busy, NFileBrowser* browser) {
    if (browser == nullptr)
        return;
    if (NBrowserView* view = ViewForBrowser(browser))
        view->SetBusy(busy);
    else
        iTabs[browser].busy = busy;
}

// ---- Selecting ----

QAbstractButton* NTabs::SetSelectedTab(QAbstractButton* button) {
    // A button of no tab in this strip is handed back with nothing changed.
    const int index = IndexOfTabButton(button);
    if (index < 0)
        return button;
    // The focus in the tab that goes out of sight goes to the tab shown in its place, not to whatever the
    // window would pass it to next (the other side's list, which would become the side in use).
    bool focusInPrevious = false;
    if (NBrowserView* previous = SelectedTab(); previous != nullptr && previous != TabAt(index)) {
        const QWidget* focus = QApplication::focusWidget();
        focusInPrevious =
            focus != nullptr && previous->iView != nullptr && previous->iView->isAncestorOf(focus);
    }
    // Every other tab is drawn deselected: after a reorder the tab drawn selected need not be the one the
    // strip had selected.
    for (int i = 0; i < Count(); ++i)
        if (NBrowserView* other = TabAt(i); i != index && other->pSelected()) {
            other->setPSelected(false);
            other->Refresh();
        }
    // Set before Restack, which stacks around it.
    iSelectedTab = index;
    Restack();
    NBrowserView* view = TabAt(index);
    view->setPSelected(true);
    view->Refresh();
    // The window is told which list of this side is now active.
    if (iTarget != nullptr)
        iTarget->SetActiveBrowser(view, iSide);
    if (QWidget* focus = QApplication::focusWidget(); focusInPrevious && focus != nullptr)
        focus->clearFocus();
    if (iTabView != nullptr && view->iView != nullptr)
        iTabView->setCurrentWidget(view->iView);
    if (iTabView2 != nullptr && view->iStatView != nullptr)
        iTabView2->setCurrentWidget(view->iStatView);
    if (focusInPrevious && view->Outline() != nullptr)
        view->Outline()->setFocus(Qt::OtherFocusReason);
    if (iStrip != nullptr) {
        // Scrolls the strip just enough to bring the selected button into view.
        iStrip->ensureWidgetVisible(button, 0, 0);
        iStrip->update();
    }
    return button;
}

// An index with no tab is ignored.
void NTabs::SetSelectedTabIndex(int index) {
    if (NDragSwitchButton* button = TabButtonAtIndex(index))
        SetSelectedTab(button);
}

// Unlike SetSelectedTab, a press always gives the keyboard to the list, as a mouse focus.
void NTabs::TabPressed(QAbstractButton* button) {
    SetSelectedTab(button);
    if (NBrowserView* view = SelectedTab(); view != nullptr && view->Outline() != nullptr)
        view->Outline()->setFocus(Qt::MouseFocusReason);
}

void NTabs::ChangeTabToNext(bool forward) {
    if (Count() == 0)
        return;
    const int from = std::max(0, iSelectedTab);
    // Wraps both ways: with 3 tabs, back from tab 0 gives (0 + 3 - 1) % 3 = 2.
    const int next = forward ? (from + 1) % Count() : (from + Count() - 1) % Count();
    TabPressed(TabButtonAtIndex(next));
}

void NTabs::DimmTabs(bool dimm) {
    // A tab drag shows the strip as it was when the drag began.
    if (iDragInProgress)
        return;
    // Kept so buttons rebuilt later, as in SetTitleForTabWithBrowser, get the same dimming.
    iDimm = dimm;
    for (int i = 0; i < Count(); ++i) {
        TabAt(i)->setPDimm(dimm);
        // Every view's selected flag is set again from iSelectedTab alongside the dimming.
        TabAt(i)->setPSelected(i == iSelectedTab);
    }
}

void NTabs::SetPathSelector(bool show) {
    // Kept so tabs added later show the path bar too.
    iPathShown = show;
    for (const auto& view : iTabArray)
        view->SetPathSelector(show);
}

// The gap between the first tab's combo box and its filter: a filter at x 200 and a combo ending
// at 190 give 9. Without those controls the gap is 4.
int NTabs::ComboUpSpace() const {
    const NBrowserView* first = TabAt(0);
    if (first == nullptr || first->iFilter == nullptr || first->iCombo == nullptr)
        return 4;
    return first->iFilter->x() - first->iCombo->geometry().right() - 1;
}

void NTabs::CheckEnableNav() {
    if (iNavView == nullptr || iStrip == nullptr)
        return;
    const int visibleX = iStrip->horizontalScrollBar()->value();
    const int visibleWidth = iStrip->viewport()->width();
    for (QAbstractButton* button : iNavView->findChildren<QAbstractButton*>()) {
        switch (ObjectTag(button)) {
        case kNavScrollLeft:
            // Scroll left is enabled when the strip has scrolled at all.
            button->setEnabled(visibleX > 0);
            break;
        case kNavScrollRight:
            // Scroll right is enabled while the content reaches past the viewport's right edge.
            button->setEnabled(iButtons && iButtons->width() > visibleX + visibleWidth);
            break;
        case kNavClose:
            // The last tab can never be closed.
            button->setEnabled(Count() > 1);
            break;
        default:
            break;
        }
    }
}

// ---- Closing ----

bool NTabs::NeedsAskingToClose(const NFileBrowser* pane) const {
    // Only a remote pane busy with a command, anything but idle or noop, asks before closing.
    return pane != nullptr && pane->Type() == kPaneRemote && pane->iAsyncCommand != kCmdIdle &&
           pane->iAsyncCommand != kCmdNoop;
}

void NTabs::AskToClose(std::function<void(int)> didEnd) {
    QWidget* window = iTarget ? iTarget->Window() : nullptr;
    // The answer is dropped if the strip is gone by then, so callbacks that capture this never
    // reach a destroyed NTabs.
    QPointer<QScrollArea> alive(iStrip);
    NQuestion::ShowSheetFromRes(QStringLiteral("MsgQuit"), QString(), kQuestionOK | kQuestionNo, kIconCaution,
                                window, [alive, didEnd = std::move(didEnd)](int code) {
                                    if (alive)
                                        didEnd(code);
                                });
}

void NTabs::RemoveTab() {
    NBrowserView* view = SelectedTab();
    // The selected tab is closed, and never the last one.
    if (view == nullptr || Count() < 2)
        return;
    // A busy remote pane closes only after the user answers; CanClose checks the answer.
    if (NeedsAskingToClose(view->FBrowser())) {
        AskToClose([this](int code) { CanClose(code, nullptr); });
        return;
    }
    CanClose(1, nullptr);
}

void NTabs::RemoveTab(QAbstractButton* sender) {
    if (sender == nullptr || Count() < 2)
        return;
    int index = IndexOfTabButton(sender);
    // The sender may be a tab's close button, whose parent is the tab button.
    if (index < 0)
        index = IndexOfTabButton(qobject_cast<QAbstractButton*>(sender->parentWidget()));
    NBrowserView* view = TabAt(index);
    if (view == nullptr)
        return;
    NFileBrowser* pane = view->FBrowser();
    if (NeedsAskingToClose(pane)) {
        AskToClose([this, pane](int code) { CanCloseTabWithBrowser(code, pane); });
        return;
    }
    // A tab that needs no question closes at once.
    RemoveTabWithBrowser(pane);
}

bool NTabs::CanCloseTabWithBrowser(int returnCode, NFileBrowser* browser) {
    if (returnCode != kQuestionOK)
        return false;
    return RemoveTabWithBrowser(browser) != nullptr;
}

// CanClose always closes the selected tab, so a tab other than the selected one is first made the
// selected index.
NFileBrowser* NTabs::RemoveTabWithBrowser(NFileBrowser* browser) {
    NBrowserView* view = ViewForBrowser(browser);
    if (view == nullptr || Count() < 2)
        return nullptr;
    NDragSwitchButton* returnTo = nullptr;
    const int index = IndexOfView(view);
    if (index != iSelectedTab) {
        // The previously selected tab's button is passed on, so the selection goes back to it
        // afterwards.
        returnTo = SelectedTab() ? SelectedTab()->Button() : nullptr;
        iSelectedTab = index;
    }
    if (!CanClose(kQuestionOK, returnTo))
        return nullptr;
    // The pane of the tab selected after closing, or null.
    return SelectedTab() ? SelectedTab()->FBrowser() : nullptr;
}

bool NTabs::CanClose(int returnCode, NDragSwitchButton* returnTo) {
    NBrowserView* closing = SelectedTab();
    if (returnCode != kQuestionOK || closing == nullptr)
        return false;
    const int closed = iSelectedTab;
    NDragSwitchButton* next = returnTo;
    // The tab to select next is returnTo when it is still in the strip and not the closing tab,
    // else the right neighbour, else the left one: closing tab 2 of 3 selects tab 1.
    if (IndexOfTabButton(next) < 0 || next == closing->Button())
        next = closed + 1 < Count() ? TabButtonAtIndex(closed + 1) : TabButtonAtIndex(closed - 1);
    if (next == nullptr)
        return false;
    NFileBrowser* pane = closing->FBrowser();
    // An address book open over the closing pane is closed with it.
    if (AddressBookCovers(pane))
        NAddrBookLink::Shared()->Close();
    // A remote pane's work is stopped through the document before it goes.
    if (pane != nullptr && pane->Type() == kPaneRemote && iTarget != nullptr &&
        iTarget->Document() != nullptr)
        iTarget->Document()->Stop(false, pane, true);
    // Selected before removal, so the window's active list moves off the closing pane while it
    // still exists.
    SetSelectedTab(next);
    iDriveBtnTempShown.removeAll(closing);
    if (iTabView != nullptr && closing->iView != nullptr)
        iTabView->removeWidget(closing->iView);
    if (iTabView2 != nullptr && closing->iStatView != nullptr)
        iTabView2->removeWidget(closing->iStatView);
    // The close button that asked may still be delivering its click: the button goes once that is over.
    if (NDragSwitchButton* button = closing->Button()) {
        button->hide();
        button->deleteLater();
    }
    // Held here, so the view outlives the reference clean-up below.
    std::unique_ptr<NBrowserView> gone = std::move(iTabArray[static_cast<size_t>(closed)]);
    iTabArray.erase(iTabArray.begin() + closed);
    // The erase shifted the indices, so the selection is found again by its button.
    iSelectedTab = IndexOfTabButton(next);
    PlaceButtons();
    SetSelectedTab(next);
    CheckEnableNav();
    NFileBrowser* selected = SelectedTab() ? SelectedTab()->FBrowser() : nullptr;
    if (iOppositeTab != nullptr) {
        // Panes of the other side that pointed at the closed pane now point at this side's
        // selected pane; links for synchronised browsing to it are cleared on both sides.
        iOppositeTab->ChangeAllReferencesTo(pane, selected);
        iOppositeTab->ResetAllSynchroReferencesTo(pane);
    }
    ResetAllSynchroReferencesTo(pane);
    // Only now, with no pane referring to it, is the closed view destroyed.
    gone.reset();
    return true;
}

// ---- References between panes ----

void NTabs::ChangeAllReferencesTo(NFileBrowser* from, NFileBrowser* into) {
    // Every pane of this strip whose opposite was from gets into instead, which may be null.
    for (NFileBrowser* pane : Browsers())
        if (pane->iOppositeBrowser == from)
            pane->iOppositeBrowser = into;
}

// Links to the given pane are cleared, leaving the panes unlinked.
void NTabs::ResetAllSynchroReferencesTo(NFileBrowser* browser) {
    for (NFileBrowser* pane : Browsers())
        if (pane->iLinkedWithBrowser == browser)
            pane->iLinkedWithBrowser = nullptr;
}

// ---- Navigation and menus ----

void NTabs::TabAction(int tag) {
    // The close tag closes the selected tab.
    if (tag == kNavClose) {
        RemoveTab();
        return;
    }
    if (iStrip == nullptr || iButtons == nullptr)
        return;
    QScrollBar* bar = iStrip->horizontalScrollBar();
    const int visibleX = bar->value();
    // The scroll bar clamps the value to its range, so a step past either end stops at that end.
    if (tag == kNavScrollLeft && visibleX > 0)
        bar->setValue(visibleX - kScrollStep);
    else if (tag == kNavScrollRight && visibleX + iStrip->viewport()->width() < iButtons->width())
        bar->setValue(visibleX + kScrollStep);
    CheckEnableNav();
}

void NTabs::TabMenuAction(int tag) {
    if (tag == kTabMenuClose)
        TabAction(kNavClose);
    else if (tag == kTabMenuNewLocal)
        AddTab(LoadLocalized(QStringLiteral("MyMac")), true, QDir::homePath());
}

// The caller owns the returned menu: one checkable item per tab, then New Tab and Close Tab.
QMenu* NTabs::GetButtonMenuFor() {
    auto* menu = new QMenu(QStringLiteral("TabListMenu"));
    for (const auto& view : iTabArray) {
        NFileBrowser* pane = view->FBrowser();
        // A title is a folder's or a server's name: an "&" in it is text, not the item's shortcut.
        QAction* item =
            menu->addAction(QString(view->Title()).replace(QLatin1Char('&'), QLatin1String("&&")));
        // The view's address is kept in the item and matched again on selection, so an item for a
        // tab closed meanwhile does nothing.
        item->setData(QVariant::fromValue(static_cast<void*>(view.get())));
        const bool remote = pane != nullptr && pane->Type() == kPaneRemote;
        const int protocol = remote && pane->iConnectInfo ? pane->iConnectInfo->protocol : 0;
        item->setIcon(
            NamedImages::ImageNamed(remote ? ab::IconKeyForProtocol(protocol) : QStringLiteral("comp")));
        // The tooltip is the remote path for a remote pane, the current path for a local one.
        item->setToolTip(PlainToolTip(pane == nullptr ? QString()
                                      : remote        ? pane->iRemotePath
                                                      : pane->iCurrentPathString));
        item->setCheckable(true);
        item->setChecked(view.get() == SelectedTab());
        QObject::connect(item, &QAction::triggered, menu, [this, item] { SelectTabFromMenu(item); });
    }
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    const struct {
        int tag;
        const char* key;
    } actions[] = {{kTabMenuNewLocal, "NewTab"}, {kTabMenuClose, "CloseTab"}};
    for (const auto& entry : actions) {
        QAction* item = menu->addAction(LoadLocalized(QString::fromLatin1(entry.key)));
        SetObjectTag(item, entry.tag);
        item->setProperty(kTabMenuActionProperty, true);
        // Enabled state is fixed when the menu is built, from ValidateMenuItem.
        item->setEnabled(ValidateMenuItem(item));
        QObject::connect(item, &QAction::triggered, menu, [this, tag = entry.tag] { TabMenuAction(tag); });
    }
    return menu;
}

void NTabs::SelectTabFromMenu(QAction* item) {
    const auto* view = static_cast<const NBrowserView*>(item ? item->data().value<void*>() : nullptr);
    // IndexOfView compares addresses only, so the stored pointer is never dereferenced.
    const int index = IndexOfView(view);
    if (index >= 0)
        TabPressed(TabButtonAtIndex(index));
}

bool NTabs::ValidateMenuItem(const QAction* item) const {
    // Close Tab is enabled only with two or more tabs; every other item always is.
    if (item != nullptr && item->property(kTabMenuActionProperty).toBool() &&
        ObjectTag(item) == kTabMenuClose)
        return Count() > 1;
    return true;
}

void NTabs::MouseEntered(NDragSwitchButton* button) {
    // No close button on a lone tab, nor during a tab drag.
    if (button != nullptr && Count() >= 2 && !iDragInProgress)
        button->ShowCloseButton(true);
}

void NTabs::MouseExited(NDragSwitchButton* button) {
    if (button != nullptr)
        button->ShowCloseButton(false);
}

// ---- Tab drags ----

NDragSwitchButton* NTabs::DraggedTabButton() {
    return gDraggedButton;
}

void NTabs::StartTabDrag(NDragSwitchButton* button) {
    // A button of another strip, or a strip that forbids tab drags, starts no drag.
    const int index = IndexOfTabButton(button);
    if (index < 0 || !CanDragTabs())
        return;
    button->ShowCloseButton(false);
    SetHoleAsButton(button);
    // The strip is marked dragging, so hovers and dimming leave it as it was.
    DragStarted(true);
    auto* data = new QMimeData;
    // The index at the start goes with the data, but the receivers go by the shared dragged-button
    // pointer.
    data->setData(QString::fromLatin1(kTabMimeType), QByteArray::number(index));
    auto* drag = new QDrag(button);
    drag->setMimeData(data);
    drag->setPixmap(button->grab());
    drag->setHotSpot(QPoint(button->width() / 2, button->height() / 2));
    // Blocks until the drag ends; meanwhile dragEnterEvent on other buttons reorders the tabs.
    drag->exec(Qt::MoveAction);
    // The pages are put in the strip's new order, and the tab is selected again at its new index.
    ConfirmCurrentTabPosition(button);
    DragStarted(false);
    // Cleared so a later drag or a drag from elsewhere is not taken for this one.
    gDraggedButton = nullptr;
    gHoleButton = nullptr;
}

void NTabs::SetHoleAsButton(NDragSwitchButton* dragged) {
    gDraggedButton = dragged;
    // For the first tab the index is -1 and the hole is null.
    gHoleButton = TabButtonAtIndex(IndexOfTabButton(dragged) - 1);
}

void NTabs::DraggedButton(NDragSwitchButton* dragged, NDragSwitchButton* entered) {
    // One past the hole is the dragged tab's current index; a null hole gives -1 + 1 = 0.
    const int from = IndexOfTabButton(gHoleButton) + 1;
    const int to = IndexOfTabButton(entered);
    // A hole that no longer sits just left of the dragged tab stops the move.
    if (to < 0 || from == to || TabButtonAtIndex(from) != dragged)
        return;
    std::unique_ptr<NBrowserView> moved = std::move(iTabArray[static_cast<size_t>(from)]);
    iTabArray.erase(iTabArray.begin() + from);
    // With A B C D, dragging B (from 1) onto D (to 3) gives A C D B, and the hole becomes D.
    iTabArray.insert(iTabArray.begin() + to, std::move(moved));
    gHoleButton = TabButtonAtIndex(to - 1);
    // The selection follows its tab through the move.
    if (iSelectedTab == from)
        iSelectedTab = to;
    else if (from < iSelectedTab && to >= iSelectedTab)
        --iSelectedTab;
    else if (from > iSelectedTab && to <= iSelectedTab)
        ++iSelectedTab;
    PlaceButtons();
    if (iStrip != nullptr)
        iStrip->update();
}

void NTabs::ConfirmCurrentTabPosition(NDragSwitchButton* button) {
    // The dragged tab's index becomes the selection.
    if (const int index = IndexOfTabButton(button); index >= 0)
        iSelectedTab = index;
    // The tab views follow the strip's order.
    for (int i = 0; i < Count(); ++i) {
        NBrowserView* view = TabAt(i);
        for (auto [stack, page] : {std::pair{iTabView.data(), view->iView.data()},
                                   std::pair{iTabView2.data(), view->iStatView.data()}}) {
            // Pages already at their tab's index are left alone.
            if (stack == nullptr || page == nullptr || stack->indexOf(page) == i)
                continue;
            stack->removeWidget(page);
            stack->insertWidget(i, page);
        }
    }
    // Selecting again shows the selected tab's pages and marks its button.
    SetSelectedTabIndex(iSelectedTab);
}

// ---- Address book inside a tab ----

void NTabs::ShowAddressBook() {
    // The address book opens over the selected tab's pane.
    NBrowserView* view = SelectedTab();
    if (view == nullptr || view->FBrowser() == nullptr)
        return;
    if (view->Outline() != nullptr)
        view->Outline()->setFocus(Qt::OtherFocusReason);
    // The tab is retitled at once; its old title is kept to restore when the address book closes.
    const QString previous =
        SetTitleForTabWithBrowser(view->FBrowser(), LoadLocalized(QStringLiteral("ABook")));
    QPointer<QScrollArea> alive(iStrip);
    DelayedPerform::Perform(
        iStrip, kABSwitchAction,
        [this, alive, previous, view] {
            // The switch runs only if the strip still exists and the view is still one of its
            // tabs.
            if (alive && IndexOfView(view) >= 0)
                DealyedABSwitch(previous, view);
        },
        kABSwitchDelay);
}

void NTabs::DealyedABSwitch(const QString& title, NBrowserView* view) {
    NAddrBookLink* book = NAddrBookLink::Shared();
    // When the address book shows, the window is told this strip holds it and the pane's placard
    // is refreshed.
    if (book != nullptr && book->ShowForTabs(this, title, view)) {
        if (iTarget != nullptr)
            iTarget->SetABConstraintForTab(this);
        if (view->FBrowser() != nullptr)
            view->FBrowser()->SetPlacardInfo();
        return;
    }
    // Without an address book the tab gets its old title back.
    CloseAddressBook(title, view);
}

void NTabs::CloseAddressBook(const QString& title, NBrowserView* view) {
    // A view closed meanwhile is not touched; the window's tie to the strip is cleared either way.
    if (IndexOfView(view) >= 0 && view->FBrowser() != nullptr) {
        SetTitleForTabWithBrowser(view->FBrowser(), title);
        view->FBrowser()->SetPlacardInfo();
    }
    if (iTarget != nullptr)
        iTarget->SetABConstraintForTab(nullptr);
}

// Views whose drive button was already shown are recorded, so UnshowTemporarilyDriveBtns hides
// only the buttons shown here.
void NTabs::TemporarilyShowDriveBtns() {
    for (const auto& view : iTabArray) {
        if (view->iDrive == nullptr)
            continue;
        if (view->iDrive->IsDisplayed())
            iDriveBtnTempShown.append(view.get());
        view->iDrive->Show();
    }
}

void NTabs::UnshowTemporarilyDriveBtns() {
    // Every drive button not recorded is hidden, and the record is emptied for the next round.
    for (const auto& view : iTabArray)
        if (view->iDrive != nullptr && !iDriveBtnTempShown.contains(view.get()))
            view->iDrive->Hide();
    iDriveBtnTempShown.clear();
}
