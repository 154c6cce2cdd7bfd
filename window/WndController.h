#pragma once
// The main window's controller: the window with its two sides (a tab strip, its tab view and pane
// container each, side by side in a splitter), the status strip with the stop/disconnect and refresh
// buttons, the console text view, the drag hint, the window title and the split's limits and collapse
// tracking. It forwards the window's controls and events to its document. A controller made without a
// document is only the bare window (the droplet mode's single progress indicator, the console, the title).

#include "window/NRawTextView.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <memory>

class NBrowserTab;
class NBrowserView;
class NDocument;
class NFileBrowser;
class NTabs;
class NTypeHeadOutline;
class QComboBox;

class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QPropertyAnimation;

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
    NDocument* Document() const { return iDocument; }
    int WindowNumber() const { return iWindowNumber; }

    // "%@ (%d)": the application's title and the document's session number.
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;
    // The title from the two sides' panes: "left | right" when both are remote, "protocol: name" when one
    // is, else the application's title and session number.
    void SetWindowTitle();
    void SetTitle(const QString& title);
    const QString& Title() const { return iTitle; }
    // The path pop-up of a remote pane holds only the root.
    void SetRootItemInCombo(QComboBox* combo);
    // The path pop-up lists the folder first, then each of its parents up to the root.
    void SetRemoteComboPath(QComboBox* combo, const QString& path, int style);
    void SetLocalComboSpec(QComboBox* combo, const QString& folder);
    // The popup form of a path pop-up: item 0 is the folder shown, higher items its parents. An item's
    // folder is its data when it carries one, else its text; its title is the last component of its text.
    static QString ComboItemFolder(const QComboBox* combo, int index);
    static QString ComboItemTitle(const QComboBox* combo, int index);
    // The parent's folder with the shown folder's title; null and a null title with fewer than 2 items.
    QString GetUpFolderFromCombo(QComboBox* combo, QString* itemTitle) const;
    // The selected item's folder, its index, and the title of the item before it (null for item 0).
    QString GetSelectedFolderFromCombo(QComboBox* combo, QString* itemTitle, int* idx) const;
    void RemoveLastFolderFromCombo(QComboBox* combo);
    void RemoveLastFoldersFromCombo(QComboBox* combo, int numOfFolders);
    // The volume list: the pop-up names the computer alone.
    void SetComputerItemInCombo(QComboBox* combo);
    // Returns once the window shows no sheet.
    void WaitIfSheetIsDisplayed();
    // Refreshes the toolbar's items; the window has no toolbar yet.
    void RefreshToolbar() {}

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
    bool AreThereAnyRemoteBrowsers() const;
    void DisplayPwdOnWindow();
    void RemovePwdFromWindow();
    void SwitchBrowserToRight(bool right);
    QMenu* FavorMenuFor(QObject* button);
    // The strip whose tab shows the address book keeps more room; nullptr for none.
    void SetABConstraintForTab(NTabs* tabs);

    // The split: -1 collapses the left side, -2 the right, 0 halves, any other value is the left width.
    void RestoreSplit(int value);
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
    QPointer<QWidget> iStatus;
    QPointer<QStackedWidget> iLStatusView, iRStatusView;
    QPointer<QToolButton> iStopDiscBtn, iRefreshBtn;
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

    // The window's settings under its number, at quit: the document's own, the frame, the split, the
    // drawers, the mini address book and the left strip's tabs. Droplet windows keep nothing.
    void SaveWindowSettings(int number);
    void SaveMiniAB(int number);
    // The preview and mini address-book drawers; the transcript's drawer is the bottom one of the keys.
    QPointer<QDockWidget> iPVDrawer, iABDrawer;

    // The raw-command console in its drawer, bound to the active pane and that pane's trace.
    NRawTextView* RawCmdView() const { return iRawCmdView; }
    QDockWidget* ConsoleDrawer() const { return iConsoleDrawer; }
    QDockWidget* TraceDrawer() const { return iTraceDrawer; }
    void BindConsole(NFileBrowser* pane);
    // The reply to a command typed in the console, shown there when the console is bound to the pane.
    void ShowConsoleReply(NFileBrowser* pane, int code, const char* text);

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
    NFileBrowser* PaneForTag(int tag) const;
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
    // The frame and key state of the window's number, then (unless the user asked for the window) its
    // drawers and left tabs.
    void RestoreFrame();
    void ReadWindowSettings();
    void BuildConsoleDrawer();
    std::unique_ptr<NRawTextView::Document> iConsoleDocument;
    QPointer<NRawTextView> iRawCmdView;
    QPointer<QDockWidget> iConsoleDrawer, iTraceDrawer;
};
