#pragma once
// One side's tab strip: a row of overlapping tab buttons over the side's tab view, one browser view (and its
// pane) per tab, the tab colours, the tab list menu, closing and reordering tabs, and the address book
// shown inside a tab. A pane that has no tab in the strip keeps its title and busy mark here too.

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class NBrowserView;
class NFileBrowser;
class NTabs;
class QAction;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QWidget;
class WndController;

// The pasteboard type of a tab being dragged.
inline constexpr const char* kTabMimeType = "application/x-kest-tab";

// A tab's button: shows the image its browser view composed, a close button at its right end while the
// pointer is over it, switches to its tab when files rest on it and starts a tab drag.
class NDragSwitchButton : public QAbstractButton {
public:
    NDragSwitchButton(NTabs* tabs, QWidget* parent);
    void SetImage(const QImage& image);
    QSize sizeHint() const override;
    void ShowCloseButton(bool show);
    QToolButton* CloseButton() const { return iCloseBtn; }
    NTabs* Tabs() const { return iTabs; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    NTabs* iTabs;
    QImage iImage;
    QToolButton* iCloseBtn = nullptr;
    QPoint iPressPos;
    bool iPressed = false;
};

class NTabs {
public:
    NTabs();
    ~NTabs();
    NTabs(const NTabs&) = delete;
    NTabs& operator=(const NTabs&) = delete;

    // The strip's own widget (the row of buttons), made on first use.
    QScrollArea* Strip();
    void SetSide(int side, QStackedWidget* tabView, QWidget* nav, WndController* target, QMenu* menu,
                 NTabs* opposite, QStackedWidget* statusView);
    WndController* Target() const { return iTarget; }
    // Adds a tab and selects it; its pane, or nullptr when it could not be made. Without a colour the least
    // used one of the palette.
    NFileBrowser* AddTab(const QString& title, bool local, const QString& path);
    NFileBrowser* AddTab(const QString& title, bool local, const QString& path, const QColor* color);

    // The tabs in the user defaults under the key, one dictionary each (a strip without tabs writes
    // nothing), and rebuilt from there: remote tabs only for servers the address book still holds, each
    // connecting shortly after; the saved selection comes a little later. Nothing restored: one local tab.
    void StoreTabsToPrefsAs(const QString& key);
    void LoadTabsFromPrefs(const QString& key);

    NBrowserView* SelectedTab() const;
    int SelectedIndex() const { return iSelectedTab; }
    QList<NFileBrowser*> Browsers() const;
    bool AreThereAnyRemoteBrowsers() const;
    bool CanDragTabs() const { return Count() > 1; }
    int Count() const { return static_cast<int>(iTabArray.size()); }
    NBrowserView* TabAt(int index) const;
    NDragSwitchButton* TabButtonAtIndex(int index) const;
    int IndexOfTabButton(const QAbstractButton* button) const;
    int iSide = 0;

    // The previous title; "" when the address book covers the tab (nothing changes) or when no tab shows
    // the pane and the title is only remembered; null when the new button cannot be made.
    QString SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title);
    void SetBusyTab(bool busy, NFileBrowser* browser);
    QAbstractButton* SetSelectedTab(QAbstractButton* button);
    void SetSelectedTabIndex(int index);
    // Selects the tab and puts the keyboard focus into its list.
    void TabPressed(QAbstractButton* button);
    void ChangeTabToNext(bool forward);
    void DimmTabs(bool dimm);
    void SetPathSelector(bool show);
    // Space between the path pop-up and the filter field of the first tab; 4 without tabs.
    int ComboUpSpace() const;
    void SetThemeButton() {}
    void CheckEnableNav();

    // Closing. A busy remote tab asks first; the strip never closes its last tab.
    void RemoveTab();
    // The tab whose button is the sender or holds it (its close button).
    void RemoveTab(QAbstractButton* sender);
    // The pane of the tab selected afterwards, or nullptr when nothing was closed.
    NFileBrowser* RemoveTabWithBrowser(NFileBrowser* browser);
    bool CanClose(int returnCode, NDragSwitchButton* returnTo);
    bool CanCloseTabWithBrowser(int returnCode, NFileBrowser* browser);

    // Panes of this strip that refer to one pane refer to another (or to none) instead.
    void ChangeAllReferencesTo(NFileBrowser* from, NFileBrowser* into);
    void ResetAllSynchroReferencesTo(NFileBrowser* browser);

    // The navigation buttons (1 scroll left, 2 scroll right, 3 close) and the tab menu (1 new local tab,
    // 3 close).
    void TabAction(int tag);
    void TabMenuAction(int tag);
    // The tab list: one item per tab, then new tab and close tab. The caller owns it.
    QMenu* GetButtonMenuFor();
    void SelectTabFromMenu(QAction* item);
    bool ValidateMenuItem(const QAction* item) const;
    void MouseEntered(NDragSwitchButton* button);
    void MouseExited(NDragSwitchButton* button);

    // The palette and how many tabs of this strip got each colour; counts never go down on close.
    static const std::array<QColor, 10>& Palette();
    static int PaletteIndex(const QColor& color);
    QColor GetNextColor() const;
    void IncreaseUsedColor(const QColor& color);
    void DecreaseUsedColor(const QColor& color);
    int UsedColor(int index) const { return iUsedColors[static_cast<size_t>(index)]; }

    // Tab drags within the strip.
    void StartTabDrag(NDragSwitchButton* button);
    void DragStarted(bool started) { iDragInProgress = started; }
    bool DragInProgress() const { return iDragInProgress; }
    void SetHoleAsButton(NDragSwitchButton* dragged);
    void DraggedButton(NDragSwitchButton* dragged, NDragSwitchButton* entered);
    void ConfirmCurrentTabPosition(NDragSwitchButton* button);
    // The button a tab drag under way moves; none outside a drag.
    static NDragSwitchButton* DraggedTabButton();
    // Files resting on a tab button switch to its tab after this long.
    static constexpr int kDragSwitchDelayMs = 1000;

    // The address book inside the selected tab.
    void ShowAddressBook();
    void DealyedABSwitch(const QString& title, NBrowserView* view);
    void CloseAddressBook(const QString& title, NBrowserView* view);
    void TemporarilyShowDriveBtns();
    void UnshowTemporarilyDriveBtns();

    // Titles of 22 characters and more are cut to 20 and "...".
    static QString TruncatedTitle(const QString& title);
    // max(text width rounded up to 5, plus 51; 80).
    static int ButtonWidthForTitle(const QString& title);
    // The theme icon of the volume that holds the path; null when the path cannot be examined.
    static QIcon VolumeIconForPath(const QString& path);

    QString TitleForBrowser(NFileBrowser* browser) const;
    bool IsBusy(NFileBrowser* browser) const;
    // Whether the address book is shown over the pane's page.
    bool AddressBookCovers(const NFileBrowser* pane) const;
    // Forgets a pane that goes away.
    void RemoveBrowser(NFileBrowser* browser) { iTabs.remove(browser); }
    int LastTabX() const { return iLastTabX; }

private:
    NBrowserView* ViewForBrowser(NFileBrowser* browser) const;
    int IndexOfView(const NBrowserView* view) const;
    NDragSwitchButton* CreateTabButton(const QString& title, int x, int* width);
    // Puts the buttons side by side in tab order, each 16 points over its left neighbour.
    void PlaceButtons();
    void Restack();
    bool NeedsAskingToClose(const NFileBrowser* pane) const;
    void AskToClose(std::function<void(int)> didEnd);

    struct Tab {
        QString title;
        bool busy = false;
    };
    QHash<NFileBrowser*, Tab> iTabs;
    std::vector<std::unique_ptr<NBrowserView>> iTabArray;
    std::array<int, 10> iUsedColors{};
    int iLastTabX = 16;
    int iSelectedTab = -1;
    bool iDimm = false;
    bool iPathShown = false;
    bool iDragInProgress = false;
    NTabs* iOppositeTab = nullptr;
    WndController* iTarget = nullptr;
    QPointer<QStackedWidget> iTabView;
    QPointer<QStackedWidget> iTabView2;
    QPointer<QWidget> iNavView;
    QPointer<QScrollArea> iStrip;
    QPointer<QWidget> iButtons;
    QMenu* iCtxMenu = nullptr;
    QList<NBrowserView*> iDriveBtnTempShown;
    // The saved selection still on its way: a save before it comes keeps it as it was stored.
    int iPendingSelection = -1;
};
