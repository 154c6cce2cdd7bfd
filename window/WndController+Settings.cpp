// The main window's settings kept per window number: frame, split, drawers, mini address book and the left
// strip's tabs, saved at quit and read back when a window of that number opens.
#include "window/WndController.h"

#include "addressbook/NABArrayController.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/ScreenPlacement.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"

#include <QDataStream>
#include <QDockWidget>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>

#include <functional>

namespace {

constexpr int kSplitLeftCollapsed = -1;
constexpr int kSplitRightCollapsed = -2;
// A window that was the key one becomes key again this long after it first shows.
constexpr std::chrono::milliseconds kBecomeKeyDelay{100};
// The drawers' widths before anything is stored.
constexpr int kPreviewWidth = 260;
constexpr int kMiniABWidth = 220;

// A saved frame that reads whole up to its normal frame, and that frame has a size. The window's own restore
// takes a cut-off one as well and leaves the window at its smallest in a corner.
bool WholeFrame(const QByteArray& saved) {
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen;
    return stream.status() == QDataStream::Ok && !normal.isEmpty();
}

QString FrameKey(int number) {
    return QStringLiteral("KSTRWindow%1").arg(number);
}

// The divider of the window of that number, as SaveWindowSettings wrote it.
QString SplitKey(int number) {
    return FrameKey(number) + QStringLiteral("Split");
}

// Runs an action on the window a while after it first shows, then goes: what the window's layout would undo
// before that waits for it.
class AfterFirstShow : public QObject {
public:
    AfterFirstShow(QWidget* window, const QString& name, std::function<void()> action,
                   std::chrono::milliseconds delay)
        : QObject(window), iName(name), iAction(std::move(action)), iDelay(delay) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            DelayedPerform::Perform(watched, iName, std::move(iAction), iDelay);
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QString iName;
    std::function<void()> iAction;
    std::chrono::milliseconds iDelay;
};

QDockWidget* MakeDrawer(const QString& title, const QString& name, QMainWindow* window,
                        Qt::DockWidgetArea area, int width) {
    auto* drawer = new QDockWidget(title, window);
    drawer->setObjectName(name);
    drawer->setWidget(new QWidget(drawer));
    window->addDockWidget(area, drawer);
    window->resizeDocks({drawer}, {width}, Qt::Horizontal);
    drawer->hide();
    return drawer;
}

// Set on a drawer once its window has laid it out: before that its size is a widget's default, no size the
// user ever saw, and storing it would open the drawer that small from then on.
constexpr char kLaidOutProperty[] = "kestrowLaidOut";

void RememberLayout(QDockWidget* drawer) {
    if (drawer == nullptr)
        return;
    QObject::connect(drawer, &QDockWidget::visibilityChanged, drawer, [drawer](bool visible) {
        if (visible)
            drawer->setProperty(kLaidOutProperty, true);
    });
}

// A drawer counts as open only while it shows in its window.
bool IsOpen(const QDockWidget* drawer, const QMainWindow* window) {
    return drawer != nullptr && drawer->isVisibleTo(window);
}

} // namespace

void WndController::BuildSettingsDrawers() {
    iPVDrawer = MakeDrawer(tr("Preview"), QStringLiteral("previewDock"), iWindow.get(),
                           Qt::RightDockWidgetArea, kPreviewWidth);
    BuildPreviewDrawer();
    iABDrawer = MakeDrawer(tr("Address Book"), QStringLiteral("miniABDock"), iWindow.get(),
                           Qt::LeftDockWidgetArea, kMiniABWidth);
    for (QDockWidget* drawer : {iPVDrawer.data(), iABDrawer.data(), iTraceDrawer.data()})
        RememberLayout(drawer);
}

void WndController::RestoreFrame() {
    UserDefaults& defaults = UserDefaults::Standard();
    const QString frame = FrameKey(iWindowNumber);
    const QVariant geometry = defaults.ObjectForKey(frame);
    // A frame saved on a larger screen, or on one no longer there, is brought back onto this one; a window
    // with no frame of its own goes where no other new window went.
    if (geometry.typeId() == QMetaType::QByteArray && WholeFrame(geometry.toByteArray()) &&
        iWindow->restoreGeometry(geometry.toByteArray()))
        placement::KeepInsideScreen(iWindow.get());
    else
        placement::PlaceNewWindow(iWindow.get(), NMain::Shared()->NumberOfMainWindows());
    if (auto* locked = dynamic_cast<NLockedWindow*>(iWindow.get()))
        locked->SetLocked(defaults.BoolForKey(frame + QStringLiteral("Lock")));
    if (defaults.BoolForKey(frame + QStringLiteral("Key")))
        new AfterFirstShow(
            iWindow.get(), QStringLiteral("BecomeKey"),
            [window = iWindow.get()] { window->activateWindow(); }, kBecomeKeyDelay);
}

void WndController::ReadWindowSettings() {
    UserDefaults& defaults = UserDefaults::Standard();
    const int n = iWindowNumber;
    const auto open = [&](QDockWidget* drawer, const char* key) {
        if (drawer != nullptr && defaults.BoolForKey(QString::fromLatin1(key).arg(n)))
            drawer->show();
    };
    // The window lays its drawers out again when it first shows: their sizes are set after that.
    const auto size = [&](QDockWidget* drawer, const char* key, Qt::Orientation orientation) {
        const qint64 stored = defaults.IntegerForKey(QString::fromLatin1(key).arg(n));
        if (drawer != nullptr && stored > 0)
            new AfterFirstShow(
                iWindow.get(), QString::fromLatin1(key),
                [window = iWindow.get(), dock = QPointer<QDockWidget>(drawer), stored, orientation] {
                    if (dock == nullptr)
                        return;
                    window->layout()->activate();
                    window->resizeDocks({dock}, {static_cast<int>(stored)}, orientation);
                },
                std::chrono::milliseconds(0));
    };
    open(iPVDrawer, "PVDrawer%1");
    size(iPVDrawer, "PVDrawerWidth%1", Qt::Horizontal);
    open(iABDrawer, "ABDrawer%1");
    size(iABDrawer, "ABDrawerWidth%1", Qt::Horizontal);
    open(iTraceDrawer, "MTMDrawer%1");
    size(iTraceDrawer, "MTMDrawerHeight%1", Qt::Vertical);
    iLTab->LoadTabsFromPrefs(QStringLiteral("TabL%1").arg(n));
}

void WndController::SaveWindowSettings(int number) {
    if (iDroplet)
        return;
    if (iDocument != nullptr)
        iDocument->SaveWindowSettings(number);
    UserDefaults& defaults = UserDefaults::Standard();
    const QString frame = FrameKey(number);
    defaults.SetObject(frame, iWindow->saveGeometry());
    if (NPrefs* prefs = NPrefs::Shared(); prefs != nullptr && iSplitView != nullptr) {
        int split = iSplitView->sizes().value(0);
        if (iCollapsedBrws != nullptr && iCollapsedBrws == iLeftBrws)
            split = kSplitLeftCollapsed;
        else if (iCollapsedBrws != nullptr && iCollapsedBrws == iRightBrws)
            split = kSplitRightCollapsed;
        prefs->SetSplitLeftView(split);
        defaults.SetObject(SplitKey(number), static_cast<qint64>(split));
    }
    const auto* locked = dynamic_cast<const NLockedWindow*>(iWindow.get());
    defaults.SetObject(frame + QStringLiteral("Lock"), locked != nullptr && locked->LockOn());
    const auto drawer = [&](QDockWidget* dock, const char* openKey, const char* sizeKey, bool height) {
        defaults.SetObject(QString::fromLatin1(openKey).arg(number), IsOpen(dock, iWindow.get()));
        // The size the window's layout gave the drawer, which is what it takes back; a drawer never shown
        // keeps what was stored.
        if (dock != nullptr && dock->property(kLaidOutProperty).toBool())
            defaults.SetObject(QString::fromLatin1(sizeKey).arg(number),
                               static_cast<qint64>(height ? dock->height() : dock->width()));
    };
    drawer(iPVDrawer, "PVDrawer%1", "PVDrawerWidth%1", false);
    drawer(iABDrawer, "ABDrawer%1", "ABDrawerWidth%1", false);
    drawer(iTraceDrawer, "MTMDrawer%1", "MTMDrawerHeight%1", true);
    defaults.SetObject(frame + QStringLiteral("Key"), iWindow->isActiveWindow());
    SaveMiniAB(number);
    if (iLTab != nullptr)
        iLTab->StoreTabsToPrefsAs(QStringLiteral("TabL%1").arg(number));
}

int WndController::StoredSplit() const {
    const QVariant split = iWindowNumber > 0 && !iDroplet
                               ? UserDefaults::Standard().ObjectForKey(SplitKey(iWindowNumber))
                               : QVariant();
    bool number = false;
    const int value = split.toInt(&number);
    if (number)
        return value;
    return NPrefs::Shared() ? NPrefs::Shared()->SplitLeftView() : kSplitRightCollapsed;
}

void WndController::SaveMiniAB(int number) {
    DelayedPerform::CancelPrevious(this);
    // A drawer never filled has no choice of its own: the stored one stays.
    const int selection = iGroupController ? iGroupController->selectionIndex() : -1;
    if (selection >= 0)
        UserDefaults::Standard().SetObject(MiniABGroupSelectionKey(number), static_cast<qint64>(selection));
}
