#pragma once
// The view of one tab: its controls (file list, path pop-up and path bar, up, favourites, address-book and
// drive buttons, filter field, status fields), the pane it owns and wires to them, and the tab's button image
// composed from named pieces by the tab's state. The document also drives the pane's progress value (-1
// means none) and its transfer icon through it.

#include "window/NSHView.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <memory>

class ITPathbar;
class NBackFwd;
class NDelayedButton;
class NDocument;
class NFileBrowser;
class NFocusButton;
class NMenuButton;
class NPopUpFocusButton;
class NProgressMain;
class NScroller;
class NTypeHeadOutline;
class QAbstractButton;
class QComboBox;
class QFont;
class QLabel;
class QMenu;
class QWidget;
class WndController;

// The filter field: gaining and losing the focus is reported to the document.
class NSearchBrowser : public QLineEdit {
public:
    explicit NSearchBrowser(QWidget* parent = nullptr);
    NTypeHeadOutline* iBrowser = nullptr;
    NFileBrowser* iPane = nullptr;
    NDocument* iMainWnd = nullptr;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The tab's button: shows the composed image.
class NDragSwitchButton;

class NBrowserView {
public:
    NBrowserView();
    ~NBrowserView();
    NBrowserView(const NBrowserView&) = delete;
    NBrowserView& operator=(const NBrowserView&) = delete;

    // Builds the tab's controls and its pane for the side (1 left, 2 right): a local pane listing path (the
    // home folder when empty or unusable), or a remote pane that changes to path after its login. False when
    // the pane could not be made.
    bool InitWithTarget(WndController* target, QMenu* menu, int side, bool local, const QString& path);

    // Width of a title in the 12-point system font.
    static int GetTextLength(const QString& text);
    void SetUp(NDragSwitchButton* button, const QString& title, int width, const QColor& color);
    // Composes the button's image again for the selected or deselected form.
    void Refresh();

    // Kept as given; the button is recomposed only when the value grew or became -1.
    void SetProgressValue(int value);
    int ProgressValue() const { return iProgress; }
    bool pDimm() const { return iDimm; }
    void setPDimm(bool dimm);
    bool pSelected() const { return iSelected; }
    void setPSelected(bool selected);
    bool pInTransfer() const { return iInTransfer; }
    void setPInTransfer(bool inTransfer) { iInTransfer = inTransfer; }
    const QIcon& pIcon() const { return iIcon; }
    void setPIcon(const QIcon& icon);
    void setPIdleIcon(const QIcon& icon);
    void SetBusy(bool busy);
    bool IsBusy() const { return iTabIsBusy; }

    // A named image marks a transfer in progress; an empty name ends it.
    void SetTransferIcon(const QString& name, const QIcon& icon);
    const QString& TransferIconName() const { return iIconName; }
    bool InTransfer() const { return iInTransfer; }
    int SelectedState() const { return iSelectedState; }

    // Shows or hides the path bar above the list; nothing when it is already so.
    void SetPathSelector(bool show);
    bool PathSelectorShown() const { return iPathShown; }
    // The header's column menu: items tagged 1-5 for the size, date, kind, version and time columns.
    QMenu* ColumnMenu();
    void MenuNeedsUpdate(QMenu* menu);
    void OutlineHeaderMenuAction(QAction* item);

    NFileBrowser* FBrowser() const { return iFBrowser.get(); }
    NBackFwd* BackFwd() const { return iBackFwd.get(); }
    NTypeHeadOutline* Outline() const { return iBrowser2; }
    const QString& Title() const { return iTitle; }
    const QColor& Color() const { return iColor; }
    int TabWidth() const { return iTabWidth; }
    NDragSwitchButton* Button() const { return iButton; }

    // The last composed image and how it was made.
    const QImage& ButtonImage() const { return iImage; }
    int ProgressSteps() const { return iProgressSteps; }
    int OverPieces() const { return iOverPieces; }
    bool RightPieceOver() const { return iRightOver; }
    int Compositions() const { return iCompositions; }
    QString LeftPieceName() const { return iLeftName; }

    // The tab's controls (tags by side: back 100, forward 101, up 1/6, favourites 2/7, address book 3/8, path
    // pop-up 4/9, drive 12/13, path bar 16/17, filter 18).
    QPointer<QWidget> iView;
    QPointer<QWidget> iStatView;
    NTypeHeadOutline* iBrowser2 = nullptr;
    QComboBox* iCombo = nullptr;
    ITPathbar* iPath = nullptr;
    NDelayedButton* iBack = nullptr;
    NDelayedButton* iFwd = nullptr;
    NSHButton* iDrive = nullptr;
    NPopUpFocusButton* iFavor = nullptr;
    NFocusButton* iUp = nullptr;
    NMenuButton* iAB = nullptr;
    QLabel* iStatus1 = nullptr;
    QLabel* iStatus2 = nullptr; // the placard, on the list's horizontal scroller
    NScroller* iScroller = nullptr;
    QLabel *iTimeStat = nullptr, *iRateStat = nullptr, *iLeftStat = nullptr;
    NProgressMain* iProgressBar = nullptr;
    NSearchBrowser* iFilter = nullptr;

private:
    void Compose(const QString& left, const QString& middle, const QString& right, const QFont& font);

    std::unique_ptr<NBackFwd> iBackFwd;
    std::unique_ptr<NFileBrowser> iFBrowser;
    WndController* iTarget = nullptr;
    NDragSwitchButton* iButton = nullptr;
    QString iTitle;
    QColor iColor;
    int iTabWidth = 0;
    int iProgress = -1;
    int iProgressSteps = 0;
    int iOverPieces = 0;
    bool iRightOver = false;
    int iCompositions = 0;
    QString iLeftName;
    bool iDimm = false;
    QPointer<QWidget> iDimVeil; // the grey layer over the list while dimmed, owned by the list
    bool iSelected = true;
    bool iInTransfer = false;
    bool iTabIsBusy = false;
    bool iPathShown = false;
    QString iIconName;
    QIcon iIcon;
    QIcon iIdleIcon;
    QImage iImage;
    int iSelectedState = 0;
};
