#pragma once
// One side's tab strip: a row of tab buttons over the side's tab view, one browser view (and its pane) per
// tab. For now a side holds one tab; a pane that has no tab in the strip keeps its title and busy mark here
// too.

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class NBrowserView;
class NFileBrowser;
class QColor;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QWidget;
class WndController;

// A tab's button: shows the image its browser view composed.
class NDragSwitchButton : public QAbstractButton {
public:
    explicit NDragSwitchButton(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage iImage;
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
    // Adds a tab and selects it; its pane, or nullptr when it could not be made.
    NFileBrowser* AddTab(const QString& title, bool local, const QString& path);
    NFileBrowser* AddTab(const QString& title, bool local, const QString& path, const QColor* color);

    NBrowserView* SelectedTab() const;
    QList<NFileBrowser*> Browsers() const;
    bool AreThereAnyRemoteBrowsers() const;
    int Count() const { return static_cast<int>(iTabArray.size()); }
    NBrowserView* TabAt(int index) const;
    int iSide = 0;

    // The previous title; "" (nothing changed) when no tab shows the pane and it is only remembered.
    QString SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title);
    void SetBusyTab(bool busy, NFileBrowser* browser);
    QAbstractButton* SetSelectedTab(QAbstractButton* button);
    // Selects the tab and puts the keyboard focus into its list.
    void TabPressed(QAbstractButton* button);
    void DimmTabs(bool dimm);
    void SetPathSelector(bool show);
    // Space between the path pop-up and the filter field of the first tab; 4 without tabs.
    int ComboUpSpace() const;
    void SetThemeButton() {}
    void CheckEnableNav();

    // Titles of 22 characters and more are cut to 20 and "...".
    static QString TruncatedTitle(const QString& title);
    // max(text width rounded up to 5, plus 51; 80).
    static int ButtonWidthForTitle(const QString& title);

    QString TitleForBrowser(NFileBrowser* browser) const;
    bool IsBusy(NFileBrowser* browser) const;
    // Forgets a pane that goes away.
    void RemoveBrowser(NFileBrowser* browser) { iTabs.remove(browser); }

private:
    NBrowserView* ViewForBrowser(NFileBrowser* browser) const;
    NDragSwitchButton* CreateTabButton(const QString& title, int x, int* width);
    void PlaceButtons();

    struct Tab {
        QString title;
        bool busy = false;
    };
    QHash<NFileBrowser*, Tab> iTabs;
    std::vector<std::unique_ptr<NBrowserView>> iTabArray;
    int iLastTabX = 16;
    int iSelectedTab = -1;
    bool iDimm = false;
    NTabs* iOppositeTab = nullptr;
    WndController* iTarget = nullptr;
    QPointer<QStackedWidget> iTabView;
    QPointer<QStackedWidget> iTabView2;
    QPointer<QWidget> iNavView;
    QPointer<QScrollArea> iStrip;
    QPointer<QWidget> iButtons;
    QMenu* iCtxMenu = nullptr;
};
