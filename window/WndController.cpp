/*
 * Builds one main window with two browser sides for an NDocument and passes the window's events
 * and commands to that document. The constructor runs three steps in order: BuildWindow makes the
 * widgets, AwakeFromNib hands each side to its NTabs and opens the first tabs, and WindowDidLoad
 * restores the split, wires focus tracking and initialises the document. MainWindow sends close,
 * minimise, activation and resize events to the controller, and most actions pass straight on to
 * the document. A path control is either an ITPathbar or a QComboBox, and shared helpers fill and
 * read both: a bar lists folders from the top down, while a pop-up puts the shown folder at index
 * 0. The splitter's collapse state lives in iCollapsedBrws and SideHandle draws it; a droplet
 * window shows only one progress bar instead of the sides.
 */
#include "window/WndController.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NDosDrive.h"
#include "foundation/strings/KestString.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/ITPathbar.h"
#include "window/NBackFwd.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFavorButton.h"
#include "window/NFileBrowser.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NMenuButton.h"
#include "window/NPreviewPanel.h"
#include "window/NSplitView.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/NWindowView.h"
#include "window/WindowImages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace {

// With a side collapsed the divider is all that is left of it: wide enough to see and to take.
constexpr int kCollapsedHandleWidth = 12;
// RestoreSplit moves this many points from the right side to the left when both sides show, and
// subtracts it from the room a stored width may take.
constexpr int kSplitDividerExtra = 3;
// Minimum width of a side, applied through ConstrainMinCoordinate and ConstrainMaxCoordinate; a
// side whose tabs show the address book gets kAddressBookSideMinimum instead.
constexpr int kSideMinimum = 360;
constexpr int kAddressBookSideMinimum = 450;
// BrowserHasCollapsed sets this window minimum and BrowserHasUncollapsed sets kOpenMinimum, so a
// window with one side collapsed may be narrower.
constexpr QSize kCollapsedMinimum(512, 270);
constexpr QSize kOpenMinimum(750, 270);
// The smallest size of any window; a droplet window is also resized to exactly this.
constexpr QSize kContentMinimum(450, 180);
constexpr QSize kDefaultSize(1100, 680);
// Tags put on the context menu's first three items with SetObjectTag, so that ObjectTag can tell
// the items apart.
constexpr int kOpenWithTag = 20;
constexpr int kRenameMoveTag = 21;
constexpr int kGetInfoTag = 28;
// The pane actions on items; NBrowserView wires them to the pane the menu opened on.
constexpr struct {
    int tag;
    const char* titleKey;
} kItemActions[] = {{22, "MenuNewFolder"}, {27, "MenuRename"},   {24, "MenuDuplicate"},
                    {25, "MenuMakeAlias"}, {26, "MenuCalcSize"}, {23, "MenuDelete"}};
// How long the drag hint stays fully shown before FadeOutPopup runs; the fade then takes
// kPopupFadeMs.
constexpr std::chrono::milliseconds kPopupShow{4000};
constexpr int kPopupFadeMs = 1000;
// The drag hint shows once per run of the program.
bool gPopupUsed = false;

// The divider between the two sides. While one side is collapsed it shows an arrow towards that side, and a
// click (a press released where it began) opens it; a drag moves it as any divider does.
class SideHandle : public QSplitterHandle {
public:
    // open is called when a collapsed handle is clicked. WA_Hover makes the handle repaint as the
    // pointer enters and leaves, so the midlight fill follows the pointer.
    SideHandle(QSplitter* parent, std::function<void()> open)
        : QSplitterHandle(Qt::Horizontal, parent), iOpen(std::move(open)) {
        setAttribute(Qt::WA_Hover);
    }

    // Which side is collapsed: 0 none, 1 the left, 2 the right.
    void SetCollapsedSide(int side) {
        // Only 0 and 1 are tested directly; any other value draws and describes the right side as
        // collapsed.
        iCollapsedSide = side;
        setToolTip(side == 0   ? QString()
                   : side == 1 ? WndController::tr("Click or drag to show the left side")
                               : WndController::tr("Click or drag to show the right side"));
        update();
    }

protected:
    // While both sides are open the stock handle is drawn; only the collapsed state draws the
    // filled bar and the arrow.
    void paintEvent(QPaintEvent* event) override {
        if (iCollapsedSide == 0) {
            QSplitterHandle::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QPalette& colours = palette();
        painter.fillRect(rect(), underMouse() ? colours.midlight() : colours.button());
        painter.setPen(colours.mid().color());
        painter.drawLine(rect().topLeft(), rect().bottomLeft());
        painter.drawLine(rect().topRight(), rect().bottomRight());
        // An arrow pointing to the side that opens, in the middle.
        const QPointF centre = QRectF(rect()).center();
        // With the collapsed width of 12, half is 4, so the arrow is 8 points wide and 16 high.
        // With the left side collapsed, towards is -4: the tip sits 4 points left of the centre
        // and the base 4 points right of it, so the arrow points left.
        const qreal half = width() / 3.0;
        const qreal towards = iCollapsedSide == 1 ? -half : half;
        QPainterPath arrow;
        arrow.moveTo(centre + QPointF(-towards, -2 * half));
        arrow.lineTo(centre + QPointF(towards, 0));
        arrow.lineTo(centre + QPointF(-towards, 2 * half));
        arrow.closeSubpath();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(arrow, colours.windowText());
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The press position is kept so the release can tell a click from a drag.
        iPressedAt = event->position().toPoint();
        QSplitterHandle::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class runs first so a drag still moves the divider. Then the release counts as
        // a click only if it lands within startDragDistance (Manhattan distance) of the press.
        QSplitterHandle::mouseReleaseEvent(event);
        const bool click =
            (event->position().toPoint() - iPressedAt).manhattanLength() < QApplication::startDragDistance();
        // Only a left-button click on a collapsed handle opens the side; on an open handle a click
        // does nothing beyond the base class.
        if (event->button() == Qt::LeftButton && click && iCollapsedSide != 0 && iOpen)
            iOpen();
    }

private:
    std::function<void()> iOpen;
    int iCollapsedSide = 0;
    QPoint iPressedAt;
};

// A horizontal NSplitView whose handles are SideHandles; QSplitter calls createHandle for each
// handle, and every handle gets the same open callback.
class SplitView : public NSplitView {
public:
    SplitView(QWidget* parent, std::function<void()> open)
        : NSplitView(Qt::Horizontal, parent), iOpen(std::move(open)) {}

protected:
    QSplitterHandle* createHandle() override { return new SideHandle(this, iOpen); }

private:
    std::function<void()> iOpen;
};

// QSplitter never shows handle 0, the one before the first widget, so handle 1 is the divider
// between the two sides. Returns null when there are fewer than two widgets or the handle is not a
// SideHandle.
SideHandle* HandleOf(QSplitter* split) {
    return split != nullptr && split->count() > 1 ? dynamic_cast<SideHandle*>(split->handle(1)) : nullptr;
}

// The window passes its events to the controller.
class MainWindow : public HMBlkWindow {
public:
    // The controller is not owned; the controller owns this window through iWindow.
    explicit MainWindow(WndController* controller) : iController(controller) {}
    WndController* Controller() const { return iController; }

protected:
    // The order matters. The close is refused first when the application quits instead, then when
    // the document refuses. Only after that are the droplet flag and the controller's pending
    // delayed calls cleared and the document told, before the event is accepted.
    void closeEvent(QCloseEvent* event) override {
        if (QuitsInsteadOfClosing()) {
            event->ignore();
            return;
        }
        NDocument* document = iController->Document();
        if (document != nullptr && !document->WindowShouldClose(iController)) {
            event->ignore();
            return;
        }
        NMain::DropletWindowFlag = false;
        // Drops the controller's pending delayed calls, such as the scheduled SetupToolbar and
        // FadeOutPopup, so they do not run on a closing window.
        DelayedPerform::CancelPrevious(iController);
        if (document != nullptr)
            document->WindowWillCloseAndIsLast();
        event->accept();
        // deleteLater lets the document outlive the event being handled; this happens only when
        // the controller asked for it through iDeleteDocumentOnClose.
        if (document != nullptr && iController->iDeleteDocumentOnClose)
            document->deleteLater();
    }
    // Qt sends a single state-change event, so the will and did steps of minimising run back to
    // back. Comparing the old state with the current one keeps a repeated event from notifying
    // twice.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
            if (isMinimized() && !wasMinimized) {
                iController->WindowWillMiniaturize();
                iController->WindowDidMiniaturize();
            } else if (!isMinimized() && wasMinimized) {
                iController->WindowDidDeminiaturize();
            }
        } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            iController->WindowDidBecomeMain();
        }
        // The base class sees every event, whether handled above or not.
        HMBlkWindow::changeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        // The base class runs first so the document reads the new size.
        HMBlkWindow::resizeEvent(event);
        if (NDocument* document = iController->Document())
            document->WindowDidResize();
    }

private:
    WndController* iController;
};

// 4 and 10 both give WebDAV. Any number not listed, 0 among them, gives FTP.
QString ProtocolWord(int protocol) {
    switch (protocol) {
    case 1:
        return QStringLiteral("SFTP");
    case 4:
    case 10:
        return QStringLiteral("WebDAV");
    case 11:
        return QStringLiteral("S3");
    case 12:
        return QStringLiteral("YouTube");
    default:
        return QStringLiteral("FTP");
    }
}

// With no focus, a click on these buttons leaves the keyboard focus on the list; autoRaise keeps
// them flat until the pointer is over them.
QToolButton* StatusButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

// This controller has a plain QMainWindow and no MainWindow, so ForWindow returns null for its
// window and no window events reach it. BuildWindow is never called: only the progress bar and the
// read-only transcript view exist.
WndController::WndController() : iWindow(std::make_unique<QMainWindow>()) {
    iTotalProgress = new QProgressBar(iWindow.get());
    iTextView1 = new QPlainTextEdit(iWindow.get());
    iTextView1->setReadOnly(true);
    SetTitle(windowTitleForDocumentDisplayName(QString()));
}

// Returns null for any widget that is not a MainWindow, such as the window of the document-less
// constructor.
WndController* WndController::ForWindow(const QWidget* window) {
    const auto* main = dynamic_cast<const MainWindow*>(window);
    return main != nullptr ? main->Controller() : nullptr;
}

WndController::WndController(NDocument* document) : iDocument(document) {
    // The droplet flag is read once and then cleared, so only this window becomes a droplet and
    // the next window does not.
    iDroplet = NMain::DropletWindowFlag;
    NMain::DropletWindowFlag = false;
    // Images are registered before BuildWindow, which looks them up with ImageNamed.
    RegisterWindowImages();
    iWindow = std::make_unique<MainWindow>(this);
    // Made without a parent; BuildWindow places it in the transcript dock, which then holds it.
    iTextView1 = new QPlainTextEdit;
    iTextView1->setReadOnly(true);
    // The document learns its controller before the window is built and before WindowDidLoad calls
    // its Initialize.
    if (iDocument != nullptr)
        iDocument->SetWC(this);
    BuildWindow();
    AwakeFromNib();
    WindowDidLoad();
}

WndController::~WndController() {
    // Delayed calls and the preview panel are detached first, so neither reaches a controller that
    // is half torn down.
    DelayedPerform::CancelPrevious(this);
    NPreviewPanel::ControllerGone(this);
    // The panes go with their tabs, before the window's widgets they point to.
    iLeftTabs.reset();
    iRightTabs.reset();
    iWindow.reset();
}

// ---- Building ----

void WndController::BuildWindow() {
    // The default size is set before the content exists; RestoreFrame in AwakeFromNib may replace
    // it.
    QMainWindow* window = iWindow.get();
    window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(kDefaultSize);
    auto* central = new NWindowView(window);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The context menu is shared by both sides through NTabs::SetSide. "Open With" gets an empty
    // submenu of its own, and each item carries its tag.
    iCtxMenu = new QMenu(window);
    QAction* openWith = iCtxMenu->addAction(tr("Open With"));
    openWith->setMenu(new QMenu(window));
    SetObjectTag(openWith, kOpenWithTag);
    SetObjectTag(iCtxMenu->addAction(LoadLocalized(QStringLiteral("MenuRenameMove"))), kRenameMoveTag);
    SetObjectTag(iCtxMenu->addAction(LoadLocalized(QStringLiteral("ActionGetInfo"))), kGetInfoTag);
    iCtxMenu->addSeparator();
    for (const auto& item : kItemActions)
        SetObjectTag(iCtxMenu->addAction(LoadLocalized(QString::fromLatin1(item.titleKey))), item.tag);
    // One favourites menu serves every favourite button. FavorMenuFor stamps the asking button
    // into items 1 and 2 just before the menu shows.
    iFavorMenu = new QMenu(window);
    SetObjectTag(iFavorMenu->addAction(tr("Add to Favourites")), 1);
    SetObjectTag(iFavorMenu->addAction(tr("Arrange Favourites...")), 2);
    // The items name the button that showed the menu last.
    connect(iFavorMenu, &QMenu::triggered, this, [](QAction* item) {
        // The item's data holds the button set by FavorMenuFor. If it is not an NFavorButton, or
        // the button's ValidateMenuItem refuses the item, nothing happens.
        auto* button = dynamic_cast<NFavorButton*>(item->data().value<QObject*>());
        if (button == nullptr || !button->ValidateMenuItem(item))
            return;
        if (ObjectTag(item) == NFavorButton::kAddTag)
            button->AddFavorFolder();
        else if (ObjectTag(item) == NFavorButton::kArrangeTag)
            button->ArrangeFavors();
    });

    // The unique pointers own the two NTabs, and the destructor resets them before the window.
    // iLTab and iRTab are the plain aliases the rest of the code uses.
    iLeftTabs = std::make_unique<NTabs>();
    iRightTabs = std::make_unique<NTabs>();
    iLTab = iLeftTabs.get();
    iRTab = iRightTabs.get();
    // The status views are made here, placed in the strip below and passed to each side's NTabs in
    // AwakeFromNib.
    iLStatusView = new QStackedWidget;
    iRStatusView = new QStackedWidget;

    // A click on a collapsed divider calls RestoreSplit(0), which reopens both sides at even
    // halves.
    iSplitView = new SplitView(central, [this] { RestoreSplit(0); });
    // Collapsing is allowed in general; UpdateSplitLimits then decides it for each side.
    iSplitView->setChildrenCollapsible(true);
    iSplitView->addWidget(BuildSide(1));
    iSplitView->addWidget(BuildSide(2));
    column->addWidget(iSplitView, 1);

    // The status strip: each side's status views, and between them the stop/disconnect and refresh buttons.
    iStatus = new NMainWndStatus(central);
    // The strip runs: left status, stop/disconnect, copy, refresh, right status. The two status
    // views stretch equally, so the buttons stay between them.
    QHBoxLayout* strip = iStatus->Strip();
    strip->addWidget(iLStatusView, 1);
    iStopDiscBtn = StatusButton(iStatus);
    iStopDiscBtn->setObjectName(QStringLiteral("stopDisc"));
    iRefreshBtn = StatusButton(iStatus);
    iRefreshBtn->setObjectName(QStringLiteral("refresh"));
    iRefreshBtn->setIcon(NamedImages::ImageNamed(QStringLiteral("mainRefresh")));
    iRefreshBtn->setToolTip(tr("Refresh"));
    // The copy button and its menu command send the selected pane's selection to the other pane.
    iCopyBtn = StatusButton(iStatus);
    iCopyBtn->setObjectName(QStringLiteral("copy"));
    iCopyBtn->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    // When the icon theme has no edit-copy icon, the button shows a text arrow instead.
    if (iCopyBtn->icon().isNull())
        iCopyBtn->setText(QStringLiteral("\u21c4"));
    iCopyBtn->setToolTip(tr("Copy to Other Pane"));
    // Because the action is added to the window, F5 works wherever the focus is in this window. It
    // takes the same route as the button, CopyToOtherPane.
    iCopyAction = new QAction(tr("Copy to Other Pane"), iWindow.get());
    iCopyAction->setObjectName(QStringLiteral("copyToOtherPane"));
    iCopyAction->setShortcut(QKeySequence(Qt::Key_F5));
    iWindow->addAction(iCopyAction);
    strip->addWidget(iStopDiscBtn);
    strip->addWidget(iCopyBtn);
    strip->addWidget(iRefreshBtn);
    strip->addWidget(iRStatusView, 1);
    // The type-ahead placard floats over the list that is typed into.
    iPlacard = new QLabel(central);
    iPlacard->setObjectName(QStringLiteral("typeAhead"));
    iPlacard->setTextFormat(Qt::PlainText);
    // The style sheet is keyed to the object name so it styles only this label.
    iPlacard->setStyleSheet(
        QStringLiteral("QLabel#typeAhead { background: rgba(40, 40, 40, 210); color: white; "
                       "border-radius: 6px; padding: 4px 10px; }"));
    iPlacard->hide();
    column->addWidget(iStatus);
    // Runs only when the window is also an NLockedWindow; it then gets the strip's end view as
    // well.
    if (auto* locked = dynamic_cast<NLockedWindow*>(window))
        locked->AddViewToStrip(iStatus->End());
    connect(iStopDiscBtn, &QToolButton::clicked, this, [this] { StopFtp(); });
    connect(iRefreshBtn, &QToolButton::clicked, this, [this] { Refresh(); });
    connect(iCopyBtn, &QToolButton::clicked, this, [this] { CopyToOtherPane(); });
    connect(iCopyAction, &QAction::triggered, this, [this] { CopyToOtherPane(); });
    // Both signals lead to UpdateStopButton, so NotifyButtonsChanged, which emits both, updates
    // the buttons twice.
    connect(this, &WndController::discBtnEnabled, this, [this] { UpdateStopButton(); });
    connect(this, &WndController::refreshBtnEnabled, this, [this] { UpdateStopButton(); });

    // The keys the panes' drop reads: Ctrl forces a copy, Shift (or Alt) moves.
    iDndPopup = new QLabel(tr("Hold Ctrl to copy, Shift to move"), central);
    iDndPopup->setObjectName(QStringLiteral("dragHint"));
    iDndPopup->setAlignment(Qt::AlignCenter);
    iDndPopup->setStyleSheet(QStringLiteral("QLabel#dragHint { background: rgba(40, 40, 40, 210); color: "
                                            "white; border-radius: 8px; padding: 8px 16px; }"));
    // The hint is sized now; ShowPopup sizes it again before centring it over the content.
    iDndPopup->adjustSize();
    iDndPopup->hide();

    window->setCentralWidget(central);
    // The transcript is a bottom dock that starts hidden; iTraceDrawer refers to the dock, not to
    // the text view.
    auto* dock = new QDockWidget(tr("Transcript"), window);
    dock->setObjectName(QStringLiteral("transcriptDock"));
    dock->setWidget(iTextView1);
    window->addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    iTraceDrawer = dock;
    BuildConsoleDrawer();
    BuildSettingsDrawers();
    // With a document, the preview toggle goes through TogglePreview; without one, the drawer's
    // visibility is simply flipped.
    NMainWndStatus::Follow(iStatus->iToggle, iPVDrawer, [this] {
        if (iDocument != nullptr)
            iDocument->TogglePreview(nullptr);
        else
            iPVDrawer->setVisible(iPVDrawer->isHidden());
    });
    NMainWndStatus::Follow(iStatus->iToggle2, iABDrawer,
                           [this] { iABDrawer->setVisible(iABDrawer->isHidden()); });
    // QSplitter emits splitterMoved for drags of the handle, not for setSizes, so RestoreSplit
    // calls SplitViewDidResizeSubviews itself.
    connect(iSplitView, &QSplitter::splitterMoved, this, [this] { SplitViewDidResizeSubviews(); });
}

// side 1 builds the left side and any other value the right. The side has a top row (tab strip and
// navigation bar) over a framed stacked view of tabs, and its widgets are stored in that side's
// fields.
QWidget* WndController::BuildSide(int side) {
    auto* container = new NBrowserTab(this);
    container->setObjectName(side == 1 ? QStringLiteral("leftSide") : QStringLiteral("rightSide"));
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 4, 0);
    top->setSpacing(0);
    NTabs* tabs = side == 1 ? iLTab : iRTab;
    // The tab strip takes all spare width, so the navigation bar stays at the right end of the
    // row.
    top->addWidget(tabs->Strip(), 1);
    // The navigation bar: scroll left and right, close the selected tab, the tab list.
    auto* nav = new QWidget;
    auto* navRow = new QHBoxLayout(nav);
    navRow->setContentsMargins(0, 0, 0, 0);
    navRow->setSpacing(0);
    // Only the close button, tag 3, is connected here; the other buttons carry just their tag.
    const struct {
        int tag;
        const char* text;
        const char* tip;
    } navButtons[] = {{1, "\u2039", "Scroll tabs left"},
                      {2, "\u203a", "Scroll tabs right"},
                      {3, "\u00d7", "Close tab"},
                      {4, "\u2261", "Tabs"}};
    for (const auto& entry : navButtons) {
        // The tab list is a menu button: its tabs ask for the menu at each press.
        QToolButton* button = entry.tag == 4 ? new NMenuButton(nav) : StatusButton(nav);
        button->setText(QString::fromUtf8(entry.text));
        // The tooltip texts go through tr in WndController's context.
        button->setToolTip(tr(entry.tip));
        SetObjectTag(button, entry.tag);
        // The two scroll buttons repeat while held: first after 300 ms, then every 30 ms.
        if (entry.tag <= 2) {
            button->setAutoRepeat(true);
            button->setAutoRepeatDelay(300);
            button->setAutoRepeatInterval(30);
        }
        if (entry.tag == 3)
            connect(button, &QToolButton::clicked, this, [this] { CloseTab(); });
        navRow->addWidget(button);
    }
    top->addWidget(nav);
    column->addLayout(top);
    auto* tabView = new QStackedWidget;
    tabView->setFrameShape(QFrame::StyledPanel);
    column->addWidget(tabView, 1);
    if (side == 1) {
        iLeftView = container;
        iLTabView = tabView;
        iLTabNavView = nav;
    } else {
        iRightView = container;
        iRTabView = tabView;
        iRTabNavView = nav;
    }
    return container;
}

void WndController::AwakeFromNib() {
    // The window number comes from NMain for each window, droplets included, and is passed on to a
    // locked window.
    iWindowNumber = NMain::Shared()->WhatsMyNumber();
    if (auto* locked = dynamic_cast<NLockedWindow*>(iWindow.get()))
        locked->setIWindowNumber(iWindowNumber);
    if (!iDroplet) {
        // The extra point is added to the strip's height as measured now.
        iLeftView->iTabHeight = iLTab->Strip()->height() + 1;
        // Each side's NTabs gets its own stacked view, navigation bar and status view, plus the
        // other side's NTabs as its partner; both share one context menu.
        iLTab->SetSide(1, iLTabView, iLTabNavView, this, iCtxMenu, iRTab, iLStatusView);
        iRTab->SetSide(2, iRTabView, iRTabNavView, this, iCtxMenu, iLTab, iRStatusView);
        // The frame is restored before any tab opens.
        RestoreFrame();
        const QString myMac = LoadLocalized(QStringLiteral("MyMac"));
        // A new document the user asked for starts the left side with a single "MyMac" tab;
        // otherwise the stored window settings decide. The right side gets a "MyMac" tab either
        // way.
        if (NMain::Shared()->iUserNewDocument != 0)
            iLTab->AddTab(myMac, true, QString());
        else
            ReadWindowSettings();
        iRTab->AddTab(myMac, true, QString());
    }
    // The minimum applies to droplets too.
    iWindow->setMinimumSize(kContentMinimum);
    InitMiniAB();
}

namespace {

// Watches presses of the mouse in a window's two sides (see WindowDidLoad); it belongs to the controller.
class SidePressWatcher : public QObject {
public:
    // Parented to the controller, so the filter is deleted with it. It is installed on the whole
    // application, so it sees presses in every window; the ancestor test keeps only this window's
    // sides.
    explicit SidePressWatcher(WndController* controller) : QObject(controller), iController(controller) {}

    // Always returns false: the press goes on to its widget whether or not a side was selected.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A side that is already selected is left alone, so repeated presses on it cost nothing.
        for (NBrowserTab* side : {iController->iLeftView.data(), iController->iRightView.data()}) {
            if (side == nullptr || side->iSelected || !side->isAncestorOf(widget))
                continue;
            // A list, a field or anything inside one takes the focus by the click itself, and the focus
            // change makes its side the one in use; stepping in first would make the list's own press see
            // a focused list (a second click on a row, which begins a rename).
            for (QWidget* w = widget; w != nullptr && w != side; w = w->parentWidget())
                if (w->focusPolicy() & Qt::ClickFocus)
                    return false;
            // The side becomes the one in use, and its visible list takes the focus so the keys
            // act on it.
            side->Select(true);
            NBrowserView* view = side->Tab() != nullptr ? side->Tab()->SelectedTab() : nullptr;
            if (view != nullptr && view->Outline() != nullptr && view->Outline()->isVisible())
                view->Outline()->setFocus(Qt::MouseFocusReason);
        }
        return false;
    }

private:
    WndController* iController;
};

} // namespace

void WndController::WindowDidLoad() {
    // A droplet shows no panes; its position is set once, on the first activation (see
    // WindowDidBecomeMain).
    if (iDroplet) {
        iDropletSetPosition = true;
        iSplitView->hide();
        // Without panes the window's work is told by one bar above the status strip, in a window no larger
        // than that needs: the panes' size would leave a large empty box.
        auto* column = qobject_cast<QVBoxLayout*>(iSplitView->parentWidget()->layout());
        auto* box = new QWidget;
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(20, 0, 20, 0);
        iTotalProgress = new QProgressBar(box);
        iTotalProgress->setObjectName(QStringLiteral("totalProgress"));
        iTotalProgress->setRange(0, 100);
        iTotalProgress->setValue(0);
        boxColumn->addStretch(1);
        boxColumn->addWidget(iTotalProgress);
        boxColumn->addStretch(1);
        if (column != nullptr)
            column->insertWidget(column->indexOf(iSplitView), box, 1);
        iWindow->resize(kContentMinimum);
    } else {
        // A normal window has no total progress bar; code that reads iTotalProgress finds null
        // here.
        iTotalProgress = nullptr;
        // Each side's space above its pop-up is read once, after AwakeFromNib has set up the
        // sides.
        iLComboUpSpace = iLTab->ComboUpSpace();
        iRComboUpSpace = iRTab->ComboUpSpace();
        // The split is restored before the sides get their tabs and the left side is selected.
        RestoreSplit(StoredSplit());
        iLeftView->SetTab(iLTab);
        iRightView->SetTab(iRTab);
        iLeftView->Select(true);
        // Whatever of a side takes the focus (its filter field, the address book shown in its tab), not only
        // its list, makes it the side the user works in: the toolbar and the menus must not act on the other.
        if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
            connect(application, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
                for (NBrowserTab* side : {iLeftView.data(), iRightView.data()})
                    if (now != nullptr && side != nullptr && !side->iSelected && side->isAncestorOf(now))
                        side->Select(true);
            });
        // The side's own buttons take no focus, yet a press on them is the user turning to that side: it
        // becomes the side in use and its list takes the keys, so that a Delete after a click on the right
        // side's Up button never acts on the left.
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->installEventFilter(new SidePressWatcher(this));
        // The toolbar is built after sToolbarDelay under the name "SetupToolbar"; closing or
        // destroying the controller cancels it if it has not run yet.
        if (iDocument != nullptr)
            DelayedPerform::Perform(
                this, QStringLiteral("SetupToolbar"), [this] { SetupToolbar(); }, sToolbarDelay);
    }
    // Menus are installed only for a document window that is not a droplet, NMain's first and then
    // the document's, both into the same menu bar.
    if (iDocument != nullptr && !iDroplet) {
        NMain::Shared()->InstallMainMenu(iWindow->menuBar());
        iDocument->InstallMainMenu(iWindow->menuBar());
    }
    // The document initialises only after the window and its menus exist.
    if (iDocument != nullptr)
        iDocument->Initialize();
    // iLeftBrws is set by SetActiveBrowser, so the focus moves only if a left browser has been
    // activated by now.
    if (iLeftBrws != nullptr)
        iLeftBrws->setFocus(Qt::OtherFocusReason);
    // The buttons show the right state from the start, before any pane reports a change.
    UpdateStopButton();
}

// ---- Title ----

QString WndController::windowTitleForDocumentDisplayName(const QString&) const {
    // The display name is ignored: the title is the localised main title plus the session number,
    // e.g. session 3 gives "<MainTitle> (3)".
    return QStringLiteral("%1 (%2)").arg(LoadLocalized(QStringLiteral("MainTitle"))).arg(iSessionNumber);
}

void WndController::SetTitle(const QString& title) {
    // A title bar has one line: a server name's line breaks and other control characters show as spaces.
    iTitle = title;
    for (QChar& c : iTitle)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    // The edited mark shows in the title's place holder; a minimised window shows the same title. A
    // server's name may hold the place holder's own text, which shows as given only when doubled.
    iWindow->setWindowTitle(QString(iTitle).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")) +
                            QStringLiteral("[*]"));
}

// The title depends on how many sides show a remote pane: two give "left | right", none give the
// default title, and one gives "<protocol>: <name>". Each named remote pane's mini title is
// updated on the way.
void WndController::SetWindowTitle() {
    NFileBrowser* sides[2] = {iLTab && iLTab->SelectedTab() ? iLTab->SelectedTab()->FBrowser() : nullptr,
                              iRTab && iRTab->SelectedTab() ? iRTab->SelectedTab()->FBrowser() : nullptr};
    QString names[2];
    bool remote[2] = {false, false};
    QString word;
    for (int i = 0; i < 2; ++i) {
        NFileBrowser* pane = sides[i];
        if (pane == nullptr || pane->Type() != kPaneRemote)
            continue;
        // A remote pane counts as remote even without connection info or a name; its name part
        // then stays empty.
        remote[i] = true;
        if (!pane->iConnectInfo)
            continue;
        const QString name = document::CStringText(pane->iConnectInfo->name);
        if (name.isEmpty())
            continue;
        pane->pMiniTitle = name;
        names[i] = name;
        // With two remote panes the right side's protocol wins, but the word is used only when
        // exactly one side is remote.
        word = ProtocolWord(pane->iConnectInfo->protocol);
    }
    if (remote[0] && remote[1])
        SetTitle(QStringLiteral("%1 | %2").arg(names[0], names[1]));
    else if (!remote[0] && !remote[1])
        SetTitle(windowTitleForDocumentDisplayName(QString()));
    else
        SetTitle(QStringLiteral("%1: %2").arg(word.isEmpty() ? QStringLiteral("FTP") : word,
                                              names[0].isEmpty() ? names[1] : names[0]));
}

// ---- Path pop-ups and the path bar ----

namespace {

// Text that AddZipFolderToCombo puts at the top of a pop-up and then removes.
const char kUniquePlaceholder[] = "_*_::unique&";

// One folder of a path control, in either form.
struct PathEntry {
    QString title;
    QVariant object;
    QIcon icon;
    QColor color;      // archive entries' colour
    bool root = false; // shows only its image in a path bar
};

QIcon FolderIcon() {
    return QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
}

// An empty path gives the generic folder icon, not the icon of the current directory.
QIcon PathIcon(const std::string& path) {
    return path.empty() ? FolderIcon() : QFileIconProvider().icon(QFileInfo(QString::fromStdString(path)));
}

// Without preferences, archive entries are pure blue.
QColor PackedColor() {
    const PrefsColor color = NPrefs::Shared() ? NPrefs::Shared()->PackedColor() : PrefsColor{0, 0, 1};
    return QColor::fromRgbF(color.red, color.green, color.blue);
}

// Returns null for any variant that does not hold an NSpecRef.
NSpecRef SpecObject(const QVariant& object) {
    return object.metaType() == QMetaType::fromType<NSpecRef>() ? object.value<NSpecRef>() : nullptr;
}

// An NSpecRef gives its spec's path, any other valid object its string, and an invalid one the
// entry's text. The bare "/" root therefore gives "/", and the computer entry, which holds an
// empty string, gives an empty folder.
QString ObjectFolder(const QVariant& object, const QString& text) {
    if (object.metaType() == QMetaType::fromType<NSpecRef>()) {
        const NSpecRef spec = object.value<NSpecRef>();
        return spec ? QString::fromStdString(FSSpecPath(spec->iSpec)) : QString();
    }
    return object.isValid() ? object.toString() : text;
}

// A root entry gets the root image, so the bar shows only its picture.
std::shared_ptr<ITPathbarComponentCell> CellFor(const PathEntry& entry) {
    auto cell = std::make_shared<ITPathbarComponentCell>(entry.title);
    cell->representedObject = entry.object;
    cell->titleColor = entry.color;
    if (entry.root)
        cell->setRootImage(entry.icon);
    else
        cell->setImage(entry.icon);
    return cell;
}

// The colour is applied only when valid, so ordinary folders keep the pop-up's text colour.
void InsertItem(QComboBox* combo, int index, const PathEntry& entry) {
    combo->insertItem(index, entry.icon, entry.title, entry.object);
    if (entry.color.isValid())
        combo->setItemData(index, entry.color, Qt::ForegroundRole);
}

// Shows the entries, given topmost first: a bar's segments follow the ones it has when keep is set; a
// pop-up lists them the other way round, and is filled afresh.
void ShowEntries(QWidget* control, const std::vector<PathEntry>& entries, bool keep, bool select) {
    // A bar ignores select. With keep set, the new cells follow the existing ones, so they become
    // the innermost folders.
    if (ITPathbar* bar = ITPathbar::ForControl(control)) {
        ITPathbarCells cells = keep ? bar->pathComponentCells() : ITPathbarCells();
        for (const PathEntry& entry : entries)
            cells.push_back(CellFor(entry));
        bar->setPathComponentCells(cells);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    if (combo == nullptr)
        return;
    if (!keep)
        combo->clear();
    for (const PathEntry& entry : entries)
        InsertItem(combo, 0, entry);
    if (select && combo->count() > 0)
        combo->setCurrentIndex(0);
}

// The object is an empty string rather than nothing, so ObjectFolder gives "" for this entry
// instead of its title.
PathEntry ComputerEntry() {
    return {LoadLocalized(QStringLiteral("MsgDisksView")), QString(QLatin1String("")),
            NamedImages::ImageNamed(QStringLiteral("comp")), QColor(), true};
}

// The represented objects and titles from the shown folder outwards.
std::vector<std::pair<QVariant, QString>> EntriesOutwards(QWidget* control) {
    // The bar's cells are read in reverse, so in both forms index 0 is the shown folder and index
    // 1 its parent.
    std::vector<std::pair<QVariant, QString>> out;
    if (ITPathbar* bar = ITPathbar::ForControl(control)) {
        const ITPathbarCells& cells = bar->pathComponentCells();
        for (auto it = cells.rbegin(); it != cells.rend(); ++it)
            out.emplace_back((*it)->representedObject, (*it)->title());
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        for (int i = 0; i < combo->count(); ++i)
            out.emplace_back(combo->itemData(i), combo->itemText(i));
    }
    return out;
}

} // namespace

void WndController::SetRootItemInCombo(QWidget* control) {
    // Replaces the control's contents with a single selected "/" entry that has no object.
    ShowEntries(control, {PathEntry{QStringLiteral("/"), QVariant(), FolderIcon()}}, false, true);
}

void WndController::SetRemoteComboPath(NFileBrowser* pane) {
    if (pane == nullptr || pane->iRemotePath.isEmpty())
        return;
    // A pane with no iFtp uses path style 0; the path is also added to the pane's back/forward
    // history.
    SetRemoteComboPath(pane->iPathSelector, pane->iRemotePath, pane->iFtp ? pane->iFtp->pathStyle : 0);
    if (NBackFwd* history = pane->BackFwd())
        history->AddPath(pane->iRemotePath);
}

// The path is split by style into a chain of entries, each with its running path as its object.
// Unix "/usr/lib" gives "/" (object "/"), "usr" ("/usr") and "lib" ("/usr/lib"). DOS "C:\Win"
// gives "C:\" ("C:\") and "Win" ("C:\Win"). VMS "D:[A.B]" gives "A" ("D:[A]") and "B" ("D:[A.B]").
void WndController::SetRemoteComboPath(QWidget* control, const QString& path, int serverType) {
    if (path.isEmpty())
        return;
    int type = serverType;
    // On a VMS server a path starting with '/' is treated as Unix.
    if (serverType == kPathStyleVms)
        type = path.startsWith(QLatin1Char('/')) ? kPathStyleUnix : kPathStyleVms;
    else if (serverType == kPathStyleGuess)
        type = GuessPathType(path);
    // A guessed style that stays undecided is treated as DOS when the path has no '/'.
    const bool dosLike =
        type == kPathStyleDos || (type == kPathStyleGuess && !path.contains(QLatin1Char('/')));
    QString separator = dosLike ? QStringLiteral("\\") : QStringLiteral("/");
    QString running;
    QStringList components;
    bool shown = true;
    if (dosLike) {
        components = path.split(QLatin1Char('\\'));
        // A path from the drive's root keeps its leading separator in every entry's path.
        if (path.startsWith(QLatin1Char('\\')))
            running = separator;
    } else if (type == kPathStyleVms) {
        separator = QStringLiteral(".");
        const qsizetype open = path.indexOf(QLatin1Char('[')), close = path.indexOf(QLatin1Char(']'), open);
        // A VMS path without a bracketed folder part shows nothing: no entries are made, and the
        // control is emptied.
        shown = open >= 0 && close > open;
        if (shown) {
            running = path.left(open + 1);
            components = path.mid(open + 1, close - open - 1).split(QLatin1Char('.'));
        }
    } else {
        components = path.split(QLatin1Char('/'));
        if (path.startsWith(QLatin1Char('/')))
            components.front() = QStringLiteral("/");
    }
    std::vector<PathEntry> entries;
    for (qsizetype i = 0; i < components.size(); ++i) {
        QString component = components[i];
        if (component.isEmpty())
            continue;
        // A drive component such as "C:" gets its backslash, so the drive entry's path is a root
        // and not a relative drive path.
        if (dosLike && component.size() >= 2 && component[1] == QLatin1Char(':'))
            component += QLatin1Char('\\');
        running += component;
        entries.push_back(
            {component, type == kPathStyleVms ? QString(running + QLatin1Char(']')) : running, FolderIcon()});
        // No separator follows the last non-empty component, so the innermost path never ends in
        // one; a running path that already ends in one is not doubled.
        const bool last = std::none_of(components.begin() + i + 1, components.end(),
                                       [](const QString& rest) { return !rest.isEmpty(); });
        if (!last && !running.endsWith(separator))
            running += separator;
    }
    // A path that starts with '/' or '\' but whose first entry does not start with that character
    // gets a leading "/" entry; e.g. DOS "\dir" shows "/" over "dir" (object "\dir").
    for (const QChar first : {QLatin1Char('/'), QLatin1Char('\\')})
        if (shown && path.startsWith(first) && (entries.empty() || !entries.front().title.startsWith(first)))
            entries.insert(entries.begin(),
                           PathEntry{QStringLiteral("/"), QStringLiteral("/"), FolderIcon()});
    // When a shown path yields no component, such as "D:[]", it appears as one entry holding the
    // whole path.
    if (entries.empty() && shown)
        entries.push_back({path, path, FolderIcon()});
    ShowEntries(control, entries, false, true);
}

void WndController::SetLocalComboSpec(QWidget* control, const QString& folder) {
    FSRef ref;
    // An empty folder, or one that does not resolve to a reference, shows the computer entry,
    // selected.
    if (folder.isEmpty() || FSPathMakeRef(folder.toUtf8().constData(), &ref, nullptr) != noErr) {
        SetComputerItemInCombo(control, true);
        return;
    }
    SetLocalComboRef(control, ref);
}

void WndController::SetLocalComboRef(QWidget* control, const FSRef& dir) {
    // The computer entry comes first and unselected; keep then adds the folders after it, so it
    // stays outermost.
    SetComputerItemInCombo(control, false);
    QVariantList chain;
    if (!FSRefCopyLocalizedPathArray(&chain, &dir, false) || chain.isEmpty())
        return;
    // The records run from the folder up; the entries from the top down.
    std::vector<PathEntry> entries;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        const QVariantMap record = it->toMap();
        // Each record gives the folder's path under "f" and its display name under "n".
        const std::string path = record.value(QStringLiteral("f")).toByteArray().toStdString();
        auto spec = std::make_shared<NSpec>();
        const bool found = CPathToFSSpec(path.c_str(), nullptr, &spec->iSpec);
        // A path that does not resolve still gets its entry and spec, but only the generic folder
        // icon.
        entries.push_back({record.value(QStringLiteral("n")).toString(), QVariant::fromValue(spec),
                           found ? PathIcon(path) : FolderIcon()});
    }
    ShowEntries(control, entries, true, true);
}

void WndController::SetComputerItemInCombo(QWidget* control, bool set) {
    // set decides only whether a pop-up selects the entry; a bar ignores it.
    ShowEntries(control, {ComputerEntry()}, false, set);
}

void WndController::WaitIfSheetIsDisplayed() {
    NSApplication::runModalForSheet(iWindow.get());
}

QString WndController::ComboItemFolder(const QComboBox* combo, int index) {
    // An index out of range, or a null pop-up, gives an empty folder.
    if (combo == nullptr || index < 0 || index >= combo->count())
        return {};
    return ObjectFolder(combo->itemData(index), combo->itemText(index));
}

QString WndController::ComboItemTitle(const QComboBox* combo, int index) {
    if (combo == nullptr || index < 0 || index >= combo->count())
        return {};
    const QString text = combo->itemText(index);
    // The last non-empty '/' part is the title: "/usr/lib/" gives "lib", while "/" has none and is
    // returned whole.
    const QString last = text.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    return last.isEmpty() ? text : last;
}

QString WndController::GetUpFolderFromCombo(QWidget* control, QString* itemTitle) const {
    if (itemTitle)
        *itemTitle = QString();
    // Entry 0 is the shown folder, whose title is reported, and entry 1 is the folder returned.
    // With fewer than two entries both results are empty.
    const auto entries = EntriesOutwards(control);
    if (entries.size() < 2)
        return {};
    if (itemTitle)
        *itemTitle = entries[0].second;
    return ObjectFolder(entries[1].first, entries[1].second);
}

QString WndController::GetSelectedFolderFromCombo(QWidget* control, QString* itemTitle, int* idx) const {
    if (ITPathbar* bar = ITPathbar::ForControl(control)) {
        const auto& cells = bar->pathComponentCells();
        const int count = static_cast<int>(cells.size());
        // A clicked cell is taken, so a later call no longer sees it.
        int cell = bar->TakeClickedCell();
        const bool clicked = cell >= 0;
        // Chosen in the pop-up that shows the bar's folders the other way round.
        if (!clicked && bar->pCombo() != nullptr && bar->pCombo()->currentIndex() >= 0)
            cell = count - 1 - bar->pCombo()->currentIndex();
        // With no click and no choice, the shown (last) cell is used; with no cells, cell stays -1
        // and the result is empty.
        if (cell < 0 || cell >= count)
            cell = count - 1;
        if (idx)
            *idx = std::max(0, count - 1 - cell);
        // A pop-up's choice names the folder that leads back, as a lone pop-up does.
        const int named = clicked ? cell : cell + 1;
        if (itemTitle)
            *itemTitle = cell >= 0 && named < count ? cells[named]->title() : QString();
        // For example, cells "/", "usr", "lib" with "usr" chosen in the pop-up return usr's
        // folder, set idx to 1 and give "lib" as the title. A click on "usr" would give "usr".
        return cell >= 0 ? ObjectFolder(cells[cell]->representedObject, cells[cell]->title()) : QString();
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    const int index = combo ? combo->currentIndex() : -1;
    // The pop-up case follows the same rule: the title is the item one step inwards (index - 1),
    // and empty at index 0.
    if (idx)
        *idx = index < 0 ? 0 : index;
    if (itemTitle)
        *itemTitle = index > 0 ? ComboItemTitle(combo, index - 1) : QString();
    return ComboItemFolder(combo, index);
}

void WndController::RemoveLastFolderFromCombo(QWidget* control) {
    if (ITPathbar* bar = ITPathbar::ForControl(control)) {
        bar->removeLastItem();
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    // A pop-up always keeps at least one item; its innermost item (index 0) is removed and the
    // next one selected.
    if (combo == nullptr || combo->count() < 2)
        return;
    combo->removeItem(0);
    combo->setCurrentIndex(0);
}

void WndController::RemoveLastFoldersFromCombo(QWidget* control, int numOfFolders) {
    if (ITPathbar* bar = ITPathbar::ForControl(control)) {
        ITPathbarCells cells = bar->pathComponentCells();
        // A negative count, or more folders than the bar holds, leaves the bar unchanged.
        if (numOfFolders < 0 || cells.size() < static_cast<size_t>(numOfFolders))
            return;
        cells.resize(cells.size() - static_cast<size_t>(numOfFolders));
        bar->setPathComponentCells(cells);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    if (combo == nullptr)
        return;
    // A pop-up loses at most as many items as it has, and may be left empty.
    for (int i = 0; i < numOfFolders && combo->count() > 0; ++i)
        combo->removeItem(0);
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

// The entry carries an NSpec with the archive-internal path and uses the archive colour. It
// becomes the innermost folder in either form and the selected item of a pop-up. The result is
// always true.
bool WndController::AddZipFolderToCombo(QWidget* control, const QString& title, const QString& zipPath,
                                        const FSSpec* spec) {
    auto object = std::make_shared<NSpec>();
    object->SetZipPath(zipPath.toUtf8().constData());
    if (spec != nullptr)
        object->iSpec = *spec;
    const std::string path = spec != nullptr ? FSSpecPath(*spec) : std::string();
    const PathEntry entry{title, QVariant::fromValue(object), path.empty() ? FolderIcon() : PathIcon(path),
                          PackedColor()};
    if (ITPathbar::ForControl(control) != nullptr) {
        ShowEntries(control, {entry}, true, true);
        return true;
    }
    auto* combo = qobject_cast<QComboBox*>(control);
    if (combo == nullptr)
        return true;
    // A title the pop-up holds already still gets an item of its own.
    const QString placeholder = QLatin1String(kUniquePlaceholder);
    // The placeholder is removed whenever it shows at index 0, before the real item goes in.
    combo->insertItem(0, placeholder);
    if (combo->itemText(0) == placeholder)
        combo->removeItem(0);
    InsertItem(combo, 0, entry);
    combo->setCurrentIndex(0);
    return true;
}

// The control shows the archive's folder, then the archive as an entry with an empty inner path,
// then one entry per inner folder. For example, zipPath "a/b/" gives "a" with "a/" and "b" with
// "a/b/".
void WndController::FillZipFolderInCombo(QWidget* control, const QString& archivePath, const QString& zipPath,
                                         const FSSpec* archive) {
    const QFileInfo file(archivePath);
    FSSpec folder;
    // If the archive's folder does not resolve, the control is not reset, and the archive entries
    // are added after whatever it already shows.
    if (CPathToFSSpec(file.absolutePath().toUtf8().constData(), nullptr, &folder))
        SetLocalComboSpec(control, file.absolutePath());
    FSSpec own;
    const FSSpec* location = archive;
    // A given FSSpec takes precedence; otherwise the archive path is resolved, and on failure the
    // archive entry has no spec.
    if (location == nullptr && CPathToFSSpec(archivePath.toUtf8().constData(), nullptr, &own))
        location = &own;
    AddZipFolderToCombo(control, file.fileName(), QString(QLatin1String("")), location);
    if (zipPath.isEmpty())
        return;
    QString inner = zipPath;
    if (inner.endsWith(QLatin1Char('/')))
        inner.chop(1);
    QString running;
    for (const QString& component : inner.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        running += component + QLatin1Char('/');
        AddZipFolderToCombo(control, component, running, nullptr);
    }
}

// The inner path comes from the shown (innermost) entry, and the archive's folder from the nearest
// entry outwards whose spec has no zip path. For example, inner "a/b/", folder "/home/x" and
// archive "f.zip" give "/home/x/f.zip/a/b/".
QString WndController::GetZipPathFromCombo(QWidget* control, const QString& archiveName) {
    QString inner, folder;
    bool first = true;
    for (const auto& entry : EntriesOutwards(control)) {
        const NSpecRef spec = SpecObject(entry.first);
        if (first)
            inner = spec && spec->iZipPath ? QString::fromUtf8(spec->iZipPath) : QString();
        first = false;
        if (spec && spec->iZipPath == nullptr) {
            folder = QString::fromStdString(FSSpecPath(spec->iSpec));
            break;
        }
    }
    // If either part is missing, the result is an empty string.
    if (inner.isEmpty() || folder.isEmpty())
        return QString(QLatin1String(""));
    return QStringLiteral("%1/%2/%3").arg(folder, archiveName, inner);
}

// outwards 0 is the shown folder. An index out of range, or an entry without a zip spec, gives
// nullopt.
std::optional<QString> WndController::ZipPathOfEntry(QWidget* control, int outwards) {
    const auto entries = EntriesOutwards(control);
    if (outwards < 0 || static_cast<size_t>(outwards) >= entries.size())
        return std::nullopt;
    const NSpecRef spec = SpecObject(entries[static_cast<size_t>(outwards)].first);
    if (!spec || spec->iZipPath == nullptr)
        return std::nullopt;
    return QString::fromUtf8(spec->iZipPath);
}

// ---- Buttons ----

void WndController::NotifyButtonsChanged() {
    emit discBtnEnabled();
    emit refreshBtnEnabled();
}

NFileBrowser* WndController::SelectedPane() const {
    return iDocument ? iDocument->SelectedBrowser() : nullptr;
}

// With no pane the button is enabled. A local pane is disabled while a local copy or zip runs, and
// a remote pane only while iAsyncCommand is non-zero.
bool WndController::RefreshBtnEnabled() const {
    const NFileBrowser* pane = SelectedPane();
    if (pane == nullptr)
        return true;
    if (pane->Type() == kPaneLocal)
        return !pane->iLocalCopyInProgress && !pane->iLocalZipInProgress;
    if (pane->Type() == kPaneRemote)
        return pane->iAsyncCommand == 0;
    return true;
}

// With no pane, or a non-local pane, the button is always enabled; a local pane enables it only
// while a copy or zip runs, so there is something to stop.
bool WndController::DiscBtnEnabled() const {
    const NFileBrowser* pane = SelectedPane();
    if (pane == nullptr || pane->Type() != kPaneLocal)
        return true;
    return pane->iLocalCopyInProgress || pane->iLocalZipInProgress;
}

// Only a remote pane not showing stop gets the disconnect image; local panes always show stop.
QString WndController::DiscBtnImage() const {
    const NFileBrowser* pane = SelectedPane();
    if (pane == nullptr)
        return QStringLiteral("mainDisc");
    if (pane->Type() == kPaneRemote && !pane->iStopIsDispl)
        return QStringLiteral("mainDisc");
    return QStringLiteral("mainStop");
}

void WndController::UpdateStopButton() {
    if (iStopDiscBtn != nullptr) {
        const QString image = DiscBtnImage();
        iStopDiscBtn->setIcon(NamedImages::ImageNamed(image));
        // The image name is also stored as a property, and the tooltip follows the image.
        iStopDiscBtn->setProperty("imageName", image);
        iStopDiscBtn->setToolTip(image == QLatin1String("mainStop") ? tr("Stop") : tr("Disconnect"));
        iStopDiscBtn->setEnabled(DiscBtnEnabled());
    }
    if (iRefreshBtn != nullptr)
        iRefreshBtn->setEnabled(RefreshBtnEnabled());
}

// ---- Sides ----

void WndController::SetActiveBrowser(NBrowserView* tab, int side) {
    if (tab == nullptr)
        return;
    // side 1 sets the left browser and any other value the right; only a right-side change is
    // reported to the document as PaneInUseChanged here.
    if (side == 1) {
        iLeftBrws = tab->Outline();
        if (iDocument != nullptr)
            iDocument->SetLeftBrowser(tab->FBrowser());
    } else {
        iRightBrws = tab->Outline();
        if (iDocument != nullptr) {
            iDocument->SetRightBrowser(tab->FBrowser());
            iDocument->PaneInUseChanged();
        }
    }
    // Synchronisation, the title and the document's key state are refreshed after either side
    // changes.
    if (iDocument != nullptr)
        iDocument->CheckForSynchro();
    SetWindowTitle();
    if (iDocument != nullptr)
        iDocument->WindowDidBecomeKey();
}

NFileBrowser* WndController::SidePane(int side) const {
    // side 2 gives the right pane and any other value the left; null when that side has no
    // selected tab.
    const NTabs* tabs = side == 2 ? iRTab : iLTab;
    const NBrowserView* view = tabs != nullptr ? tabs->SelectedTab() : nullptr;
    return view != nullptr ? view->FBrowser() : nullptr;
}

void WndController::MakeActiveSideOf(const NFileBrowser* pane) {
    if (pane == nullptr || pane->iTabs == nullptr)
        return;
    // The pane's own NTabs names its side; a pane from another window's tabs is ignored.
    NBrowserTab* side = pane->iTabs == iLTab   ? iLeftView.data()
                        : pane->iTabs == iRTab ? iRightView.data()
                                               : nullptr;
    if (side != nullptr)
        side->Select(true);
}

void WndController::SideBecameActive(const NBrowserTab* side) {
    // A null side, or any side other than the right view, counts as the left. The same side again
    // changes nothing.
    const int active = side != nullptr && side == iRightView ? 2 : 1;
    if (active == iActiveSide)
        return;
    iActiveSide = active;
    // The menus' states, their key equivalents, the status strip's buttons and the drawer follow the pane
    // now in use.
    if (iDocument != nullptr) {
        iDocument->SetStopButton();
        iDocument->PaneInUseChanged();
    }
    NotifyButtonsChanged();
}

bool WndController::AreThereAnyRemoteBrowsers() const {
    return (iLTab && iLTab->AreThereAnyRemoteBrowsers()) || (iRTab && iRTab->AreThereAnyRemoteBrowsers());
}

void WndController::DisplayPwdOnWindow() {
    if (iLTab)
        iLTab->SetPathSelector(true);
    if (iRTab)
        iRTab->SetPathSelector(true);
}

void WndController::RemovePwdFromWindow() {
    if (iLTab)
        iLTab->SetPathSelector(false);
    if (iRTab)
        iRTab->SetPathSelector(false);
}

void WndController::SwitchBrowserToRight(bool right) {
    // NMain picks the neighbouring window; it is brought to the front and its left list takes the
    // focus.
    WndController* other = NMain::Shared()->BrowserToTheRight(right, this);
    if (other == nullptr || other->Window() == nullptr)
        return;
    NSApplication::BringToFront(other->Window());
    if (other->iLeftBrws != nullptr)
        other->iLeftBrws->setFocus(Qt::OtherFocusReason);
}

QMenu* WndController::FavorMenuFor(QObject* button) {
    if (iFavorMenu == nullptr)
        return nullptr;
    // Each item tagged 1 or 2 records the asking button, which the menu's triggered handler in
    // BuildWindow reads back.
    for (QAction* item : iFavorMenu->actions())
        if (ObjectTag(item) == 1 || ObjectTag(item) == 2)
            item->setData(QVariant::fromValue(button));
    return iFavorMenu;
}

void WndController::SetABConstraintForTab(NTabs* tabs) {
    // iABShow is the NTabs showing the address book, or null; the side limits are recomputed at
    // once.
    iABShow = tabs;
    UpdateSplitLimits();
}

// ---- Split ----

void WndController::RestoreSplit(int value) {
    // value -1 collapses the left side, -2 the right, 0 splits evenly, and any other value is the
    // left side's width.
    if (iSplitView == nullptr)
        return;
    UpdateSplitLimits();
    const int handle = value == -1 || value == -2 ? kCollapsedHandleWidth : NSplitView::kDividerThickness;
    // The larger of the splitter and window widths is used, since the splitter may not be laid out
    // yet. For example, a 1100-wide window with -1 gives {0, 1088}.
    const int total = std::max(iSplitView->width(), iWindow->width()) - handle;
    QList<int> sizes;
    if (value == -1) {
        sizes = {0, total};
        iCollapsedView = iLeftView;
    } else if (value == -2) {
        sizes = {total, 0};
        iCollapsedView = iRightView;
    } else if (value == 0) {
        sizes = {total / 2, total - total / 2};
    } else {
        // A width stored by a wider window, or a value no build writes, still opens both sides within
        // their limits: the splitter would otherwise collapse the side left without room.
        const int highest = total - kSplitDividerExtra - iRightView->minimumWidth();
        const int width = std::max(iLeftView->minimumWidth(), std::min(value, highest));
        sizes = {width, std::max(0, total - width)};
    }
    // The left side gets the divider's few points when both show.
    if (sizes[0] > 0 && sizes[1] > kSplitDividerExtra) {
        sizes[0] += kSplitDividerExtra;
        sizes[1] -= kSplitDividerExtra;
    }
    iSplitView->setSizes(sizes);
    SplitViewDidResizeSubviews();
}

void WndController::SplitViewDidResizeSubviews() {
    if (iSplitView == nullptr)
        return;
    const QList<int> sizes = iSplitView->sizes();
    if (sizes.size() < 2)
        return;
    bool changed = false;
    // A zero size means the splitter collapsed that side; the window repaints only when the
    // collapse state actually changed.
    if (sizes[0] == 0)
        changed = BrowserHasCollapsed(iLeftBrws);
    else if (sizes[1] == 0)
        changed = BrowserHasCollapsed(iRightBrws);
    else
        changed = BrowserHasUncollapsed();
    if (changed)
        iWindow->update();
}

bool WndController::BrowserHasCollapsed(NTypeHeadOutline* outline) {
    // Reporting the same collapsed list again is no change. A different list collapsing first
    // reopens the old one, so only one side is ever recorded as collapsed.
    if (outline == nullptr || outline == iCollapsedBrws)
        return false;
    if (iCollapsedBrws != nullptr)
        BrowserHasUncollapsed();
    iWindow->setMinimumSize(kCollapsedMinimum);
    iCollapsedBrws = outline;
    ShowCollapsedSide();
    return true;
}

bool WndController::BrowserHasUncollapsed() {
    // A recorded list that no longer belongs to either side is not reopened here.
    if (iCollapsedBrws == nullptr || (iCollapsedBrws != iLeftBrws && iCollapsedBrws != iRightBrws))
        return false;
    iWindow->setMinimumSize(kOpenMinimum);
    iCollapsedBrws = nullptr;
    ShowCollapsedSide();
    // The window widens to 750 if narrower, since the open minimum would otherwise be unmet.
    if (iWindow->width() < kOpenMinimum.width())
        iWindow->resize(kOpenMinimum.width(), iWindow->height());
    return true;
}

void WndController::ShowCollapsedSide() {
    SideHandle* handle = HandleOf(iSplitView);
    if (handle == nullptr)
        return;
    // 0 means both sides are open, 1 the left side is collapsed and 2 the right.
    const int side = iCollapsedBrws == nullptr ? 0 : iCollapsedBrws == iLeftBrws ? 1 : 2;
    handle->SetCollapsedSide(side);
    // The collapsed divider gets the wider width so it can be seen and grabbed.
    iSplitView->setHandleWidth(side == 0 ? NSplitView::kDividerThickness : kCollapsedHandleWidth);
}

int WndController::ConstrainMinCoordinate(int proposed) const {
    // The left side needs 450 points when its tabs show the address book and 360 otherwise;
    // ConstrainMaxCoordinate does the same from the right edge.
    return proposed + (iABShow != nullptr && iABShow == iLTab ? kAddressBookSideMinimum : kSideMinimum);
}

int WndController::ConstrainMaxCoordinate(int proposed) const {
    return proposed - (iABShow != nullptr && iABShow == iRTab ? kAddressBookSideMinimum : kSideMinimum);
}

// A side whose tabs show the address book can never be collapsed; with no address book shown, both
// can.
bool WndController::CanCollapse(const QWidget* side) const {
    if (iABShow == nullptr)
        return true;
    return !((side == iLeftView && iABShow == iLTab) || (side == iRightView && iABShow == iRTab));
}

void WndController::UpdateSplitLimits() {
    // The splitter keeps each side at its minimum width unless it collapses it altogether.
    if (iLeftView != nullptr) {
        iLeftView->setMinimumWidth(ConstrainMinCoordinate(0));
        iSplitView->setCollapsible(0, CanCollapse(iLeftView));
    }
    if (iRightView != nullptr) {
        // With proposed 0 the result is negative, so negating it gives the right side's minimum:
        // 360, or 450 with the address book there.
        iRightView->setMinimumWidth(-ConstrainMaxCoordinate(0));
        iSplitView->setCollapsible(1, CanCollapse(iRightView));
    }
}

// ---- Actions ----

void WndController::CloseTab() {
    // This and the actions below do nothing without a document.
    if (iDocument)
        iDocument->CloseTab();
}

void WndController::ChangeComboDir(int tag) {
    if (iDocument)
        iDocument->ChangeDirByCombo(tag);
}

void WndController::GoUp(int tag) {
    if (iDocument)
        iDocument->GoFolderUp(tag);
}

void WndController::Filter(int tag, const QString& text) {
    if (iDocument)
        iDocument->SetFilter(tag, text);
}

void WndController::Refresh() {
    if (iDocument)
        iDocument->Refresh();
}

void WndController::StopFtp() {
    if (iDocument)
        iDocument->StopFtp(nullptr);
}

void WndController::CopyToOtherPane() {
    if (iDocument)
        iDocument->UpDownCopy(nullptr);
}

QMenu* WndController::GetButtonMenuFor(int tag) {
    return iDocument ? iDocument->GetMenuFor(tag) : nullptr;
}

void WndController::ChangeDOSDrive(int tag) {
    NFileBrowser* pane = iDocument ? iDocument->GetBrowserObjectForType(tag) : nullptr;
    if (pane == nullptr)
        return;
    auto* chooser = new NDosDrive();
    chooser->InitWithNib();
    // The context sits behind a shared pointer so the copyable completion lambda can move its
    // unique pointer to the document once.
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = chooser;
    // QPointer leaves the callback empty if the document is deleted while the sheet is still open.
    QPointer<NDocument> document(iDocument);
    NSApplication::beginSheet(chooser->Window(), iWindow.get(), [document, context](int code) {
        if (document)
            document->ChangeDOSDrive(code, std::move(*context));
    });
}

// ---- Drag hint ----

void WndController::ShowPopup(bool show) {
    // Only the first call in a run of the program does anything, whether it shows or hides the
    // hint; every later call returns here.
    if (gPopupUsed || iDndPopup == nullptr)
        return;
    gPopupUsed = true;
    if (!show) {
        DelayedPerform::CancelPrevious(this, QStringLiteral("FadeOutPopup"));
        // A running fade hides the hint itself when it finishes.
        if (iPopupAnim == nullptr)
            iDndPopup->hide();
        return;
    }
    QWidget* content = iWindow->centralWidget();
    iDndPopup->adjustSize();
    // The hint is centred horizontally, 60 points below the top of the content.
    iDndPopup->move((content->width() - iDndPopup->width()) / 2, 60);
    // Any opacity effect from an earlier fade is removed, so the hint shows fully opaque.
    iDndPopup->setGraphicsEffect(nullptr);
    iDndPopup->show();
    iDndPopup->raise();
    DelayedPerform::Perform(
        this, QStringLiteral("FadeOutPopup"), [this] { FadeOutPopup(); }, kPopupShow);
}

bool WndController::PopupShown() const {
    return iDndPopup != nullptr && iDndPopup->isVisible();
}

void WndController::FadeOutPopup() {
    if (iDndPopup == nullptr)
        return;
    // An earlier fade is stopped and deleted, so only one animation drives the hint.
    if (iPopupAnim != nullptr) {
        iPopupAnim->stop();
        delete iPopupAnim.data();
    }
    auto* effect = new QGraphicsOpacityEffect(iDndPopup);
    // Setting the new effect makes QWidget delete the one installed before.
    iDndPopup->setGraphicsEffect(effect);
    iPopupAnim = new QPropertyAnimation(effect, "opacity", this);
    iPopupAnim->setDuration(kPopupFadeMs);
    iPopupAnim->setStartValue(1.0);
    iPopupAnim->setEndValue(0.0);
    // When the fade ends the hint is hidden and the animation deletes itself; iPopupAnim then
    // reads null.
    connect(iPopupAnim, &QPropertyAnimation::finished, this, [this] {
        if (iDndPopup != nullptr)
            iDndPopup->hide();
        if (iPopupAnim != nullptr)
            iPopupAnim->deleteLater();
    });
    iPopupAnim->start();
}

void WndController::ResetPopupForTests() {
    // Makes the hint available again, as in a fresh run.
    gPopupUsed = false;
}

// ---- Window events ----

void WndController::WindowDidBecomeMain() {
    // A droplet moves once, on its first activation, to the screen's left edge, 20 points below
    // the top of the available area.
    if (iDroplet && iDropletSetPosition) {
        iDropletSetPosition = false;
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The top left corner of the screen, just under its top edge.
        const int top = screen ? screen->availableGeometry().top() : 0;
        iWindow->move(0, top + 20);
    }
    if (iDocument)
        iDocument->WindowDidBecomeKey();
}

void WndController::WindowWillMiniaturize() {
    // Before minimising, the document is told its view is no longer in view.
    if (iDocument)
        iDocument->SetViewStatus(false);
}

void WndController::WindowDidMiniaturize() {
    if (iDocument)
        iDocument->SetUpdateMiniTitle(true);
}

void WndController::WindowDidDeminiaturize() {
    // Setting the stored title again reapplies it to the window after it comes back from
    // minimised.
    SetTitle(iTitle);
    if (iDocument)
        iDocument->SetUpdateMiniTitle(false);
}
