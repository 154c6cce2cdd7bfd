/*
 * Keeps one popover content widget and one status view for the icon's whole life, and builds a new
 * frameless popover around that content at each opening. A click on the tray item goes from the
 * item's callback to the view's mouseDown and on to StatusIconClicked, which toggles iOpen. Every
 * close, whether from a click, Hide or the window system, reaches popoverDidClose through an event
 * filter, which takes the content back out of the popover before the popover is deleted. The state
 * shown picks the picture through ImageName, and SetIleCzego rewrites the labels, colours and bar
 * from six counters.
 */
#include "queue/NStatusIcon.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSStatusItem.h"
#include "platform/appkit/NamedImages.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "window/NMain.h"
#include "window/NMainProgress.h"

#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr qreal kImageInset = 2.0;
constexpr int kPopoverWidth = 280;
// Between the item and the popover, and the popover and the mouse.
constexpr int kPopoverGap = 4;
// The colour of the byte line once every counted byte has moved.
const QColor kDarkGreen = QColor::fromRgbF(0, 0.4, 0, 1);

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* PlainLabel(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Tells the icon when its popover has closed, whoever closed it.
class PopoverWatcher : public QObject {
public:
    PopoverWatcher(NStatusIcon* icon, QObject* parent) : QObject(parent), iIcon(icon) {}

protected:
    // The Close event is only observed, never consumed: returning false lets the popover close
    // and, with its delete-on-close attribute, be deleted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close)
            iIcon->popoverDidClose();
        return false;
    }

private:
    NStatusIcon* iIcon;
};

} // namespace

void NStatusView::drawRect(QPainter& painter, const QRectF& rect) const {
    // With no delegate there is no state to show. A state ImageName does not know, such as 0
    // before any state is set, gives an empty name, so the item stays blank.
    const QString name =
        iDelegateIcon != nullptr ? NStatusIcon::ImageName(iDelegateIcon->iState()) : QString();
    if (name.isEmpty())
        return;
    // Example: a 22 px square leaves an 18 × 18 px area for the image.
    const QRectF inside = rect.adjusted(kImageInset, kImageInset, -kImageInset, -kImageInset);
    const QIcon image = NamedImages::ImageNamed(name);
    const QPixmap pixmap = image.pixmap(inside.size().toSize());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(inside, pixmap, QRectF(pixmap.rect()));
}

QPixmap NStatusView::Picture(int side) const {
    QPixmap picture(side, side);
    // The pixmap starts transparent, so the corners outside the image show the tray behind it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    drawRect(painter, QRectF(0, 0, side, side));
    return picture;
}

void NStatusView::mouseDown() {
    if (iDelegateIcon != nullptr)
        iDelegateIcon->StatusIconClicked();
}

NStatusIcon::NStatusIcon() {
    // Built once with no parent: each popover only borrows it, and the destructor deletes it.
    iViewCtrl = new QWidget;
    iViewCtrl->setObjectName(QStringLiteral("StatusIcon"));
    iViewCtrl->setFixedWidth(kPopoverWidth);
    auto* layout = new QVBoxLayout(iViewCtrl);
    auto* grid = new QGridLayout;
    grid->addWidget(PlainLabel(iViewCtrl, Text("SIFiles")), 0, 0);
    grid->addWidget(iFiles = PlainLabel(iViewCtrl), 0, 1);
    grid->addWidget(PlainLabel(iViewCtrl, Text("SIBytes")), 1, 0);
    grid->addWidget(iTransfered = PlainLabel(iViewCtrl), 1, 1);
    grid->addWidget(PlainLabel(iViewCtrl, Text("SIFailed")), 2, 0);
    grid->addWidget(iErrors = PlainLabel(iViewCtrl), 2, 1);
    // Only the value column stretches, so long totals widen the right side and not the captions.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    iProgress = new NMainProgress(iViewCtrl);
    iProgress->iBarColor = QColor(Qt::lightGray);
    iProgress->setFixedHeight(16);
    // The bar starts hidden and the idle line shown, which matches iFilInGreen starting true;
    // SetIleCzego brings the bar back only on the first non-zero unfinished count.
    iProgress->hide();
    layout->addWidget(iProgress);
    iIdleMessage = PlainLabel(iViewCtrl, Text("SIIdle"));
    iIdleMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(iIdleMessage);
    iQueueButton = new QPushButton(Text("SIQueue"), iViewCtrl);
    // The button is the connection's context, so the connection ends with the button.
    QObject::connect(iQueueButton, &QPushButton::clicked, iQueueButton, [this] { TQ(); });
    layout->addWidget(iQueueButton, 0, Qt::AlignRight);
    for (QLabel* line : {iFiles, iTransfered, iErrors})
        SetTextColour(line, Qt::black);
    iViewOwned = std::make_unique<NStatusView>();
    iViewOwned->setIDelegate(this);
}

NStatusIcon::~NStatusIcon() {
    // A closed popover is deleted by the event loop, which may not turn again.
    const QPointer<QWidget> popover = iPopover;
    // Hide closes the popover, and its Close event runs popoverDidClose, which clears iPopover and
    // unparents iViewCtrl. The copy taken above still reaches the popover, so it is deleted here,
    // and iViewCtrl, no longer its child, is deleted separately.
    Hide();
    delete popover.data();
    delete iViewCtrl;
}

QString NStatusIcon::ImageName(int state) {
    switch (state) {
    case queue::kQueueIdle:
        return QStringLiteral("status_green");
    case queue::kQueueBusy:
        return QStringLiteral("status_yellow");
    case queue::kQueueIdleWithErrors:
        return QStringLiteral("status_red");
    case queue::kQueueBusyWithErrors:
        return QStringLiteral("status_yellow_red");
    default:
        return {};
    }
}

bool NStatusIcon::ShowWithState(int state) {
    // Asking again for the state already shown does nothing and reports false.
    if (state == iStateShown)
        return false;
    // The item is made only when none exists: on first use, or after Hide released it.
    const bool made = !iSI;
    if (made) {
        iView = iViewOwned.get();
        iSI = std::make_unique<NSStatusItem>();
        // A click on the item goes through the view to StatusIconClicked.
        iSI->iClicked = [this] { iView->mouseDown(); };
    }
    setIState(state);
    // Into the tray with its picture: the tray's first look at the item is the state.
    if (made) {
        iSI->SetPicture(iView->Picture(NSStatusItem::Thickness()));
        iSI->Show();
    }
    return true;
}

void NStatusIcon::setIState(int state) {
    // State 0 is ignored, so the last real state stays on the item.
    if (state == 0 || state == iStateShown)
        return;
    iStateShown = state;
    // With no item the state is only recorded; ShowWithState draws it when it makes the item.
    if (iSI)
        iSI->SetPicture(iView->Picture(NSStatusItem::Thickness()));
}

void NStatusIcon::Hide() {
    // Closing runs popoverDidClose through the watcher, which clears iPopover and reclaims the
    // content before the item is released.
    if (iPopover)
        iPopover->close();
    iSI.reset();
    iOpen = false;
}

void NStatusIcon::StatusIconClicked() {
    // When the popover is open, iOpen turns false here, and the close below runs popoverDidClose,
    // which sets it false again.
    iOpen = !iOpen;
    if (!iOpen) {
        if (iPopover)
            iPopover->close();
        return;
    }
    // A new top-level frame is made at each opening. Delete-on-close disposes of it, and the
    // watcher, as its child, goes with it.
    auto* popover = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popover->setFrameStyle(QFrame::Box | QFrame::Plain);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->installEventFilter(new PopoverWatcher(this, popover));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(1, 1, 1, 1);
    // addWidget reparents the shared content into this popover; popoverDidClose takes it back.
    layout->addWidget(iViewCtrl);
    iViewCtrl->show();
    iPopover = popover;
    // Only a manager of type NMTM supplies totals; otherwise the popover shows six zero totals.
    auto* manager = dynamic_cast<NMTM*>(NMain::Shared()->iMTM);
    static const uint64_t kNothing[6] = {};
    SetIleCzego(manager != nullptr ? manager->WyznaczIleCzego() : kNothing);
    // The totals are filled in before placing, so the size hint the placement reads covers the
    // filled labels.
    PlacePopover();
    popover->show();
}

void NStatusIcon::PlacePopover() {
    const QSize size = iPopover->sizeHint();
    const QRect item = iSI ? iSI->Geometry() : QRect();
    const QPoint mouse = QCursor::pos();
    // Below the item (or the mouse when the tray does not say where the item is), above it when the tray
    // sits at the bottom of the screen.
    const QRect anchor = item.isValid() ? item : QRect(mouse, QSize(1, 1));
    // Example: an item spanning x 1000–1019 has its centre at 1009, so a popover 282 px wide
    // starts at x 868, 4 px below the item's bottom edge.
    QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + kPopoverGap);
    if (const QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect room = screen->availableGeometry();
        // If the popover would run past the screen's usable bottom, it moves above the anchor, the
        // same gap away.
        if (at.y() + size.height() > room.bottom())
            at.setY(anchor.top() - kPopoverGap - size.height());
        // The max keeps the clamp's lower bound no greater than its upper one, as std::clamp
        // requires, when the popover is wider or taller than the screen; the popover then sits at
        // the left or top edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    iPopover->move(at);
}

void NStatusIcon::ClosePopover() {
    // This is a toggle: called while the popover is open, as from the popover's queue button, it
    // closes it.
    StatusIconClicked();
}

void NStatusIcon::TQ() {
    // With no manager the window step is skipped, but the popover still closes.
    if (NMTMLink* manager = NMain::Shared()->iMTM)
        manager->ShowWindow();
    ClosePopover();
}

void NStatusIcon::popoverDidClose() {
    // The content outlives every popover it is shown in.
    if (iPopover && iViewCtrl->parent() == iPopover) {
        iViewCtrl->hide();
        iViewCtrl->setParent(nullptr);
    }
    iPopover = nullptr;
    iOpen = false;
}

void NStatusIcon::SetIleCzego(const uint64_t* counters) {
    const uint64_t unfinished = counters[0];
    const uint64_t counted = counters[1];
    const uint64_t bytesDone = counters[2];
    const uint64_t bytesTotal = counters[3];
    const uint64_t failed = counters[4];
    const uint64_t moved = counters[5];
    // Finished rows are the counted rows minus the unfinished ones, floored at 0: 10 counted with
    // 3 unfinished shows "7 / 10".
    const uint64_t done = counted >= unfinished ? counted - unfinished : 0;
    iFiles->setText(QStringLiteral("%1 / %2").arg(done).arg(counted));
    iTransfered->setText(
        QStringLiteral("%1 / %2").arg(NAppHelp::BytesToString(static_cast<double>(moved)),
                                      NAppHelp::BytesToString(static_cast<double>(bytesTotal))));
    // A single failure takes the singular word; every other count, 0 included, takes the plural.
    iErrors->setText(QStringLiteral("%1 %2").arg(failed).arg(Text(failed == 1 ? "File" : "FileMany")));
    // The colour changes only when the failure count crosses zero, tracked by iErrInRed, so the
    // palette is not reset on every update.
    if (failed > 0 && !iErrInRed) {
        SetTextColour(iErrors, Qt::red);
        iErrInRed = true;
    } else if (failed == 0 && iErrInRed) {
        SetTextColour(iErrors, Qt::black);
        iErrInRed = false;
    }
    // While nothing is unfinished, the idle line is shown and the bar is emptied and hidden on
    // each update; the bar returns only on the first non-zero count after that.
    if (unfinished == 0) {
        iIdleMessage->show();
        iProgress->SetValue(0);
        iProgress->hide();
        iFilInGreen = true;
    } else if (iFilInGreen) {
        iIdleMessage->hide();
        iProgress->show();
        iFilInGreen = false;
    }
    // Equal totals, 0 and 0 included, turn the byte line dark green.
    if (moved == bytesTotal) {
        SetTextColour(iTransfered, kDarkGreen);
        iTraInGreen = true;
    } else if (iTraInGreen) {
        SetTextColour(iTransfered, Qt::black);
        iTraInGreen = false;
    }
    // Nothing counted yet: an empty bar, not a division by zero.
    iProgress->SetValue(bytesTotal == 0 ? 0.0
                                        : static_cast<double>(bytesDone) / static_cast<double>(bytesTotal));
}
