#pragma once
// The main window's controller: the window with its two sides (a tab strip, its tab view and pane
// container each, side by side in a splitter), the status strip with the stop/disconnect and refresh
// buttons, the console text view, the drag hint, the window title and the split's limits and collapse
// tracking. It forwards the window's controls and events to its document. A controller made without a
// document is only the bare window (the droplet mode's single progress indicator, the console, the title).

#include "window/NRawTextView.h"
#include "window/PVContent.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QToolBar>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDContext;
class NABArrayController;
class NBrowserTab;
class NSPopUpButton;
class QTableView;
struct NSortDescriptor;
class QCheckBox;
class QLineEdit;
class QSlider;
class NBrowserView;
class NDocument;
class NMainWndStatus;
class NFileBrowser;
class NTabs;
class NToolbarCustomizer;
class NTypeHeadOutline;
class QComboBox;
struct FSRef;
struct FSSpec;

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QPropertyAnimation;
class QAudioOutput;
class QMediaPlayer;
class QProgressBar;
class QVideoWidget;
class QTimer;
class NPVImageView;

class NPreviewPanel;

class WndController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool refreshEnabled READ RefreshBtnEnabled NOTIFY refreshBtnEnabled)
    Q_PROPERTY(bool discEnabled READ DiscBtnEnabled NOTIFY discBtnEnabled)
    Q_PROPERTY(QString discImage READ DiscBtnImage NOTIFY discBtnEnabled)
public:
    WndController();
    // The whole main window of the document, built and set up; the document is told Initialize.
    explicit WndController(NDocument* document);
    ~WndController() override;

    QMainWindow* Window() const { return iWindow.get(); }
    // The controller of a document's main window; null for any other window.
    static WndController* ForWindow(const QWidget* window);
    NDocument* Document() const { return iDocument; }
    int WindowNumber() const { return iWindowNumber; }

    // "%@ (%d)": the application's title and the document's session number.
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;
    // The title from the two sides' panes: "left | right" when both are remote, "protocol: name" when one
    // is, else the application's title and session number.
    void SetWindowTitle();
    void SetTitle(const QString& title);
    const QString& Title() const { return iTitle; }
    // A pane's path control, in either form: a path bar (a pop-up kept in step with a bar counts as the bar)
    // whose segments run from the topmost folder to the one shown, or a pop-up whose item 0 is the folder
    // shown and higher items its parents. An entry stands for an NSpecRef (local folders and archive
    // entries), a remote path, or an empty text (the computer).
    // Only the root entry "/".
    void SetRootItemInCombo(QWidget* control);
    // The pane's remote path, split by its server's path style, shown and added to its history.
    void SetRemoteComboPath(NFileBrowser* pane);
    // The path split by the path style (0 guess, 1 UNIX, 2 DOS, 3 VMS), without the history.
    static void SetRemoteComboPath(QWidget* control, const QString& path, int serverType);
    // A local folder and its parents; "" (or a folder that cannot be found) shows the computer alone.
    void SetLocalComboSpec(QWidget* control, const QString& folder);
    static void SetLocalComboRef(QWidget* control, const FSRef& dir);
    // The computer alone, selected in a pop-up when set.
    static void SetComputerItemInCombo(QWidget* control, bool set = true);
    // A pop-up item's folder: a local entry's path, a remote entry's path, else its text.
    static QString ComboItemFolder(const QComboBox* combo, int index);
    static QString ComboItemTitle(const QComboBox* combo, int index);
    // The parent's folder with the shown folder's title; null and a null title without a parent.
    QString GetUpFolderFromCombo(QWidget* control, QString* itemTitle) const;
    // The chosen folder: a path bar's clicked segment with its title, else the one chosen in its pop-up, and
    // the number of segments after it; a pop-up's selected item with its index. A choice in a pop-up gives
    // the title of the folder before it, towards the one shown (null for the folder shown).
    QString GetSelectedFolderFromCombo(QWidget* control, QString* itemTitle, int* idx) const;
    void RemoveLastFolderFromCombo(QWidget* control);
    void RemoveLastFoldersFromCombo(QWidget* control, int numOfFolders);
    // Archive entries: a folder inside an archive (location: the archive's, or none), the archive's own
    // folder chain then the archive and the folders of the inner path, and the path an archive's entry
    // stands for ("folder/archive/inner", "" without one).
    static bool AddZipFolderToCombo(QWidget* control, const QString& title, const QString& zipPath,
                                    const FSSpec* spec);
    void FillZipFolderInCombo(QWidget* control, const QString& archivePath, const QString& zipPath,
                              const FSSpec* archive);
    static QString GetZipPathFromCombo(QWidget* control, const QString& archiveName);
    // The path inside the archive of an entry, counted from the shown one outwards (0 the folder shown):
    // "" for an archive's own entry, none for an entry outside archives or past the last.
    static std::optional<QString> ZipPathOfEntry(QWidget* control, int outwards);
    // Returns once the window shows no sheet.
    void WaitIfSheetIsDisplayed();
    // The command items of the toolbar take their enabled state again.
    void RefreshToolbar();

    // The drag hint over the window: shown at most once per run, and never when the first call hides it.
    virtual void ShowPopup(bool show);
    bool PopupShown() const;
    void FadeOutPopup();
    // Tests start a new run of the hint.
    static void ResetPopupForTests();

    // The toolbar's disconnect and refresh buttons read their state again.
    void NotifyButtonsChanged();
    bool RefreshBtnEnabled() const;
    bool DiscBtnEnabled() const;
    QString DiscBtnImage() const;

    // A tab of a side (1 left, 2 right) was selected.
    void SetActiveBrowser(NBrowserView* tab, int side);
    // The side (1 left, 2 right) the user works in: the one whose pane, or whose address book shown inside
    // a tab, last had the keyboard focus. The window's commands act on its strip's selected pane; the other
    // side is drawn dimmed.
    int ActiveSide() const { return iActiveSide; }
    // The pane a side's strip shows; nullptr without one.
    NFileBrowser* SidePane(int side) const;
    // The side whose strip holds the pane becomes the active one; a pane of neither strip changes nothing.
    void MakeActiveSideOf(const NFileBrowser* pane);
    // A side's container tells that it became the active side.
    void SideBecameActive(const NBrowserTab* side);
    bool AreThereAnyRemoteBrowsers() const;
    void DisplayPwdOnWindow();
    void RemovePwdFromWindow();
    void SwitchBrowserToRight(bool right);
    QMenu* FavorMenuFor(QObject* button);
    // The strip whose tab shows the address book keeps more room; nullptr for none.
    void SetABConstraintForTab(NTabs* tabs);

    // The split: -1 collapses the left side, -2 the right, 0 halves, any other value is the left width.
    void RestoreSplit(int value);
    // The divider this window's number left at the last quit; the settings' value for a window without one.
    int StoredSplit() const;
    // After the divider moved: which side is collapsed now.
    void SplitViewDidResizeSubviews();
    bool BrowserHasCollapsed(NTypeHeadOutline* outline);
    bool BrowserHasUncollapsed();
    // Limits of the divider for a proposed position: each side keeps 360, the address book's side 450.
    int ConstrainMinCoordinate(int proposed) const;
    int ConstrainMaxCoordinate(int proposed) const;
    bool CanCollapse(const QWidget* side) const;

    // Actions of the window's controls, with the sender's tag where one is passed.
    void CloseTab();
    void ChangeComboDir(int tag);
    void GoUp(int tag);
    void Filter(int tag, const QString& text);
    void Refresh();
    void StopFtp();
    // The selected pane's selection to the other pane.
    void CopyToOtherPane();
    QMenu* GetButtonMenuFor(int tag);
    // The drive chooser as a sheet for the pane of the tag; its answer goes to the document.
    void ChangeDOSDrive(int tag);

    // Window events.
    void WindowDidBecomeMain();
    void WindowWillMiniaturize();
    void WindowDidMiniaturize();
    void WindowDidDeminiaturize();

    // The program's windows take their document with them when they close.
    bool iDeleteDocumentOnClose = false;
    bool iDroplet = false;
    bool iDropletSetPosition = false;
    bool iDropletFinished = false;
    QPointer<QProgressBar> iTotalProgress;
    QPointer<QPlainTextEdit> iTextView1;
    int iSessionNumber = 1;

    QPointer<QSplitter> iSplitView;
    QPointer<NBrowserTab> iLeftView, iRightView;
    NTabs* iLTab = nullptr;
    NTabs* iRTab = nullptr;
    QPointer<QStackedWidget> iLTabView, iRTabView;
    QPointer<QWidget> iLTabNavView, iRTabNavView;
    QPointer<NMainWndStatus> iStatus;
    QPointer<QStackedWidget> iLStatusView, iRStatusView;
    QPointer<QToolButton> iStopDiscBtn, iRefreshBtn, iCopyBtn;
    QPointer<QAction> iCopyAction; // "Copy to Other Pane"
    QPointer<QLabel> iPlacard;
    QPointer<QLabel> iDndPopup;
    QPointer<QMenu> iCtxMenu;
    QPointer<QMenu> iFavorMenu;
    QPointer<NTypeHeadOutline> iLeftBrws, iRightBrws;
    QPointer<NTypeHeadOutline> iCollapsedBrws;
    QPointer<QWidget> iCollapsedView;
    int iLComboUpSpace = 4;
    int iRComboUpSpace = 4;
    NTabs* iABShow = nullptr;
    int iActiveSide = 1;

    // The window's settings under its number, at quit: the document's own, the frame, the split, the
    // drawers, the mini address book and the left strip's tabs. Droplet windows keep nothing.
    void SaveWindowSettings(int number);
    void SaveMiniAB(int number);
    // The preview and mini address-book drawers; the transcript's drawer is the bottom one of the keys.
    QPointer<QDockWidget> iPVDrawer, iABDrawer;

    // The mini address book in its drawer (WndController+MiniAB.cpp): a pop-up of the address book's groups
    // (item data: the group's sortIndex) over a table of the chosen group's servers. Its lists read the
    // address book's store through the records' delegate; both stay empty without one.
    void InitMiniAB();
    // The pop-up made again from the groups, keeping its choice (the first time: this window's stored
    // one, 0 read as 4, when there are more groups than that); the chosen group's servers are listed.
    void RefreshMiniAB();
    // Selects that group and lists its servers in their order.
    void ABGroupChange(int index);
    std::vector<NSortDescriptor> groupSortDescriptors() const;
    // By the first selected group: recent and quick connections newest first, local favourites in menu
    // order, the others by name then date.
    std::vector<NSortDescriptor> serverSortDescriptors() const;
    CDContext* ManagedObjectContext() const;
    // The first selected server: a network neighbour opens quick connect for its address a moment later,
    // a local favourite that exists opens in the drawer's side pane (an application bundle as a file),
    // any other connects that pane (closing the address book first when it covers that pane's tab).
    void DoubleMABClick();
    // The pane a double click acts on: the left one while the drawer is at the window's left edge.
    NFileBrowser* MiniABTargetPane() const;
    // The group choice of the window of that number, kept at quit.
    static QString MiniABGroupSelectionKey(int windowNumber);
    // The pause before a network neighbour's quick connect.
    static constexpr std::chrono::milliseconds kMiniABQuickConnectDelay{200};
    QPointer<NABArrayController> iGroupController, iServerController;
    QPointer<QComboBox> iABCombo;
    QPointer<QTableView> iABTable;

    // The raw-command console in its drawer, bound to the active pane and that pane's trace.
    NRawTextView* RawCmdView() const { return iRawCmdView; }
    QDockWidget* ConsoleDrawer() const { return iConsoleDrawer; }
    QDockWidget* TraceDrawer() const { return iTraceDrawer; }

    // The preview panel's control (WndController+PreviewPanel.cpp): the window always takes it when it is
    // the active one; while it holds it, the shared preview list knows the panel.
    bool AcceptsPreviewPanelControl(NPreviewPanel* panel) const;
    void BeginPreviewPanelControl(NPreviewPanel* panel);
    void EndPreviewPanelControl(NPreviewPanel* panel);
    void BindConsole(NFileBrowser* pane);
    // The reply to a command typed in the console, shown there when the console is bound to the pane.
    void ShowConsoleReply(NFileBrowser* pane, int code, const char* text);

    // The toolbar (WndController+Toolbar.cpp): command items and one item per address-book server, each
    // known by its identifier, in the order the user gave them (kept in the user defaults under the
    // toolbar's identifier). Made this long after the window has loaded; tests make it zero.
    static std::chrono::milliseconds sToolbarDelay;
    void SetupToolbar();
    QToolBar* Toolbar() const { return iToolbar; }
    // A new item for the identifier, not yet in the bar; nullptr for an unknown identifier (also a server
    // that is no longer in the address book).
    QAction* ItemForIdentifier(const QString& identifier);
    QStringList AllowedItemIdentifiers() const;
    QStringList DefaultItemIdentifiers() const;
    QStringList ItemIdentifiers() const;
    static QString ItemIdentifier(const QAction* item);
    // The item's label as text, its mnemonic escapes undone.
    static QString ItemLabel(const QAction* item);
    // The bar shows these items, and keeps them for the next start.
    void SetItemIdentifiers(const QStringList& identifiers);
    bool validateToolbarItem(QAction*) const { return true; }
    // A click on an item: runs what its tag stands for.
    void tact(QAction* item);
    void ChangeToolbarButtonStyle();
    // The first item whose tool tip is the text goes; renaming puts the new identifier's item in its place.
    void CorrectToolbarAfterServerRemoving(const QString& text);
    void CorrectToolbarAfterServerRenaming(const QString& text, const QString& newIdentifier);
    // A server's item by its object URL: removed, or each old URL's item replaced by the moved server's.
    void ABServerRemoving(const QString& serverIdentifier);
    void ABServerMoved(const QStringList& servers, const QStringList& oldIdentifiers);
    // The customise dialog over the window; it applies its items when it is accepted.
    void CustomizeToolbar();
    NToolbarCustomizer* Customizer() const;

    // The archive options the pack panel shows below its file list (WndController+ZipView.cpp): the kind
    // pop-up, whose item titles are the kinds' extensions and whose tags are the kinds, the compression
    // level with its text, and the password with its switch. Made on first use; a panel borrows the view
    // and hands it back with ReturnZipView, so the choices stay for the next panel. Each control sends
    // ZipActions: to the document with its tag (1 kind, 3 switch, 4 level).
    static constexpr int kZipTypeTag = 1;
    static constexpr int kZipPassSwitchTag = 3;
    static constexpr int kZipLevelTag = 4;
    QWidget* ZipView();
    void ReturnZipView();
    QPointer<QWidget> iZipView;
    QPointer<NSPopUpButton> iZipType;
    QPointer<QSlider> iZipComprLevel;
    QPointer<QLabel> iZipComprLevelValue;
    QPointer<QCheckBox> iZipPassSwitch;
    QPointer<QLineEdit> iZipPassword;

    // The preview drawer (WndController+Preview.cpp). Kinds: 0 nothing, 1 picture, 2 movie, 3 sound,
    // 4 volume, 5 any other item, 6 an entry with its own picture and web address. Each kind's page carries
    // its controls under tags 99 (picture), 100 name, 101 size, 102 date, 103 owner or usage, 104
    // permissions or address, 105 dimensions, and 4 the reveal button; iPVControls holds them (99 to 105
    // at 0 to 6) for the page shown.
    static constexpr int kPVKinds = 7;
    void SetPreView(int kind);
    // Null texts show as empty ones. No picture but a path shows the item's icon on the general page.
    void SetPreviewImage(const PVContent& content, const QString& name, const QString& dim,
                         const QString& size, const QString& date, const QString& ownerusage,
                         const QString& perm, const QString& path);
    // Switches to the kind keeping the texts of the page shown, then shows the content and dimensions.
    void ExchangePreview(int kind, const PVContent& content, const QString& dim, const QString& path);
    bool CheckWebPreView() const { return iCurrentPVview == 6; }
    NPVImageView* PVImage() const;
    // The dimensions text read as "W x H"; a zero size when it holds no two numbers.
    QSize PVImageSize() const;
    static QSize ParsePVSize(const QString& text);
    void SetMovieSize(QSize size);
    // Where a movie of its natural size goes in a content area of that size: the area less 40 by 130,
    // the aspect kept, offsets of at least 20 and 120 (counted from the lower left corner).
    static QRect MovieFrame(QSize content, QSize natural);
    // The movie is laid out again for the drawer's size.
    void DrawerWillResizeContents();
    QWidget* PVControl(int index) const;
    // The general page's fetch view: progress, percentage and stop button.
    QWidget* PVFetchView() const;
    // The item's icon as the desktop's icon theme draws its kind, 128 pixels.
    static QImage PVWorkspaceIcon(const QString& path);
    QMediaPlayer* PVMoviePlayer() const;
    QMediaPlayer* PVSoundPlayer() const;
    QStackedWidget* PVStack() const;
    // The page of kind 6 shows its address after this long.
    static std::chrono::milliseconds sWebDelay;

    QPointer<NFileBrowser> iCurrentPVBrowser;
    QString iPVPath;
    QSize iPVSize;
    int iCurrentPVview = -1;
    QPointer<QLabel> iPVProgress;
    QPointer<QWidget> iPVnone, iPVview, iPVmovie, iPVsound, iPVvolume, iPVgeneral, iPVyouTube;
    QPointer<QVideoWidget> iPVmovieView;
    QPointer<QProgressBar> iPVvolusage;
    QPointer<QLabel> iPVwebView;
    QPointer<QAbstractButton> iPVFinderBtn;
    std::array<QPointer<QWidget>, 7> iPVControls;

signals:
    void discBtnEnabled();
    void refreshBtnEnabled();

private:
    void AwakeFromNib();
    void WindowDidLoad();
    void BuildWindow();
    QWidget* BuildSide(int side);
    void UpdateSplitLimits();
    void UpdateStopButton();
    NFileBrowser* SelectedPane() const;

    std::unique_ptr<QMainWindow> iWindow;
    NDocument* iDocument = nullptr;
    int iWindowNumber = 0;
    QString iTitle;
    std::unique_ptr<NTabs> iLeftTabs, iRightTabs;
    QPointer<QPropertyAnimation> iPopupAnim;
    bool iPopupFadePending = false;
    bool iMiniaturized = false;

    void BuildSettingsDrawers();
    // Lists the store's changes that move or add rows, as the address book's own lists do.
    void ObserveMiniABStore();
    CDContext* iMiniABObserved = nullptr;
    void BuildPreviewDrawer();
    QWidget* BuildPreviewPage(int kind);
    void LookUpPVControls();
    void LayoutMovie();
    void ShowMovie(const QUrl& media);
    void ReplaceWebView();
    QPointer<QStackedWidget> iPVStack;
    QPointer<QMediaPlayer> iPVMoviePlayer, iPVSoundPlayer;
    QPointer<QAudioOutput> iPVSoundOutput;
    QPointer<QTimer> iPVWebTimer;
    // The frame and key state of the window's number, then (unless the user asked for the window) its
    // drawers and left tabs.
    void RestoreFrame();
    // The divider's width and arrow follow the collapsed side.
    void ShowCollapsedSide();
    void ReadWindowSettings();
    void BuildConsoleDrawer();
    std::unique_ptr<NRawTextView::Document> iConsoleDocument;
    QPointer<NRawTextView> iRawCmdView;
    QPointer<QDockWidget> iConsoleDrawer, iTraceDrawer;

    void InsertToolbarItem(int index, QAction* item);
    void RemoveToolbarItem(QAction* item);
    // The first item that matches goes; the identifier's item, when there is one, takes its place.
    void ReplaceToolbarItem(const std::function<bool(const QAction*)>& match, const QString& identifier);
    void SaveToolbar() const;
    QPointer<QToolBar> iToolbar;
    QPointer<NToolbarCustomizer> iCustomizer;
};
