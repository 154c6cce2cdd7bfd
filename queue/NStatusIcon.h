#pragma once
// The transfer queue's item in the desktop's status area: a coloured picture of the queue's overall state
// and, on a click, a popover with the queue's totals and a button to its window. Without a tray the object
// keeps its state and answers the same, but no item appears; the queue's notifications carry the news.

#include "foundation/sheets/MainLinks.h"

#include <QPixmap>
#include <QPointer>
#include <QRectF>

#include <cstdint>
#include <memory>

class NMainProgress;
class NSStatusItem;
class NStatusIcon;
class QLabel;
class QPainter;
class QPushButton;
class QWidget;

// What the item shows: the picture of its delegate's state.
class NStatusView {
public:
    NStatusIcon* iDelegate() const { return iDelegateIcon; }
    void setIDelegate(NStatusIcon* delegate) { iDelegateIcon = delegate; }
    // The state's image inside the rectangle, 2 px in from each side; nothing for a state without one.
    void drawRect(QPainter& painter, const QRectF& rect) const;
    // The item's square picture, drawn by drawRect.
    QPixmap Picture(int side) const;
    void mouseDown();

private:
    NStatusIcon* iDelegateIcon = nullptr;
};

class NStatusIcon : public NStatusIconLink {
public:
    // The popover's content is made here, once; it is moved into a fresh popover at every opening.
    NStatusIcon();
    ~NStatusIcon();
    NStatusIcon(const NStatusIcon&) = delete;
    NStatusIcon& operator=(const NStatusIcon&) = delete;

    // false when the state is the one shown; otherwise the item (made on first use) shows it.
    bool ShowWithState(int state) override;
    // 0 and the state shown are ignored: ShowWithState(0) only brings a hidden item back.
    void setIState(int state);
    int iState() const { return iStateShown; }
    // The popover closes and the item leaves the tray; the state stays.
    void Hide() override;
    // Opens a new popover filled with the queue's totals, or closes the open one.
    void StatusIconClicked();
    void ClosePopover();
    // The queue's window comes forward and the popover closes.
    void TQ();
    void popoverDidClose();
    // The six totals: unfinished rows, counted rows, bytes done, total bytes, failed rows, bytes moved.
    void SetIleCzego(const uint64_t* counters) override;
    bool IsOpen() const override { return iOpen; }
    int iTime() const { return iTimeValue; }
    void setITime(int time) { iTimeValue = time; }

    // The image of a state; "" for a state that shows none.
    static QString ImageName(int state);

    // The popover's content and its fields.
    QWidget* iViewCtrl = nullptr;
    QLabel* iErrors = nullptr;
    QLabel* iFiles = nullptr;
    QLabel* iTransfered = nullptr;
    NMainProgress* iProgress = nullptr;
    QLabel* iIdleMessage = nullptr;
    QPushButton* iQueueButton = nullptr;
    // The open popover; null while closed.
    QPointer<QWidget> iPopover;
    NStatusView* iView = nullptr;
    // The item in the tray; null while hidden.
    std::unique_ptr<NSStatusItem> iSI;
    bool iErrInRed = false;
    bool iTraInGreen = false;
    bool iFilInGreen = true;

private:
    void PlacePopover();

    std::unique_ptr<NStatusView> iViewOwned;
    int iStateShown = 0;
    bool iOpen = false;
    int iTimeValue = 0;
};
