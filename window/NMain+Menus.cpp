// NMain: the favourites menu of the panes, the delegate's own items of the main menu bar with the commands
// behind them, and the running programs' submenu.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/folders/MountPoints.h"
#include "platform/x11/RunningApps.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#ifndef KESTROW_WEB_HOST
// With an empty host the web items are hidden and OpenWebPage does nothing, unless iWebHost
// supplies a host.
#define KESTROW_WEB_HOST ""
#endif

namespace {

// Volume items are tagged from here upward, one tag per listed volume in mount order.
constexpr int kFirstVolumeTag = 900;
constexpr int kMenuIconSize = 16;
// The dynamic property naming the delegate's action an item runs.
constexpr const char* kActionProperty = "kestrowAction";
// The object name by which the running-programs submenu is found again. MenuNeedsUpdate uses it to
// hand the submenu to UpdateGoToApp.
constexpr const char* kRunningAppsMenu = "runningApps";
// %1 in both formats is filled with WebHost().
constexpr const char* kSupportFormat = "http://%1/kestrow/support.php";
constexpr const char* kProductFormat = "http://%1/kestrow";
// Added as the fragment of the help page's URL by OpenHelpAnchor.
constexpr const char* kHelpAnchor = "Bqconn";

// A null icon falls back to the theme's drive icon, then to the named "comp" image. The result is
// fixed to one 16 by 16 pixmap.
QIcon MenuIcon(const QIcon& icon) {
    const QIcon shown = icon.isNull() ? QIcon::fromTheme(QStringLiteral("drive-harddisk"),
                                                         NamedImages::ImageNamed(QStringLiteral("comp")))
                                      : icon;
    return QIcon(shown.pixmap(kMenuIconSize, kMenuIconSize));
}

// Prefers the file system's label, then the folder's own name, then the whole path. A mount at "/"
// without a label has no file name, so it is shown as "/".
QString VolumeName(const QString& path) {
    const QStorageInfo storage(path);
    const QString label = storage.name();
    if (!label.isEmpty())
        return label;
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QAction* AddPlace(QMenu* menu, const QString& title, const QString& path, const QIcon& icon, int tag) {
    // Ampersands are doubled so the menu shows them rather than turning them into mnemonics: "A&B"
    // stays "A&B". The path is kept in the item's data.
    QAction* item =
        menu->addAction(MenuIcon(icon), QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
    item->setData(path);
    SetObjectTag(item, tag);
    return item;
}

// The front main window, or null when none is open.
NDocument* FrontDocument(const NMain* main) {
    const QList<NDocument*> front = main->MainWindowsFrontToBack();
    return front.isEmpty() ? nullptr : front.first();
}

} // namespace

// ---- The favourites menu ----

QMenu* NMain::FavoritesMenuFor(bool left) {
    // Builds up to three groups, each enabled by a preference: the app's favourites, mounted
    // volumes and side-bar items. A separator goes only between non-empty groups. The caller owns
    // the menu returned. The result is null without preferences or without items, and the menu
    // built so far is then freed.
    auto menu = std::make_unique<QMenu>();
    menu->setTitle(QString::fromLatin1(kMenuFavorites) + (left ? QLatin1Char('L') : QLatin1Char('R')));
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr)
        return nullptr;
    if (prefs->KestFavor() && iFavorites != nullptr)
        iFavorites->GetLocalFavorList(menu.get());
    if (prefs->SideBarDisc()) {
        QList<QString> volumes;
        for (const MountPoint& mount : ListMountPoints()) {
            const QString path = QString::fromStdString(mount.path);
            const QStorageInfo storage(path);
            // Mounts with no size, such as pseudo file systems, and names starting with a dot are
            // left out.
            if (storage.bytesTotal() <= 0 || VolumeName(path).startsWith(QLatin1Char('.')))
                continue;
            volumes << path;
        }
        if (!volumes.isEmpty() && !menu->isEmpty())
            menu->addSeparator();
        int tag = kFirstVolumeTag;
        for (const QString& path : volumes)
            AddPlace(menu.get(), VolumeName(path), path, NSWorkspace::iconForFile(path), tag++);
    }
    if (prefs->SideBarFavor() && iSideBar != nullptr) {
        // The side bar stays locked while its three lists are read. value() gives an empty path or
        // icon wherever a list is shorter than the names.
        iSideBar->Lock();
        iSideBar->ReadSideBarItems();
        const QStringList names = iSideBar->Names();
        const QStringList paths = iSideBar->Paths();
        const QList<QIcon> icons = iSideBar->Icons();
        if (!names.isEmpty() && !menu->isEmpty())
            menu->addSeparator();
        for (int i = 0; i < names.size(); ++i) {
            const QString path = paths.value(i);
            QAction* item =
                AddPlace(menu.get(), names.at(i), path, icons.value(i), kMenuTagFirstSidebarItem + i);
            if (!path.isEmpty())
                item->setToolTip(PlainToolTip(path));
        }
        iSideBar->Unlock();
    }
    // An empty menu would only open onto nothing.
    if (menu->isEmpty())
        return nullptr;
    return menu.release();
}

// ---- The main menu ----

namespace {

struct MenuItem {
    const char* menu;   // the main menu's object name
    const char* title;  // the menu's title when it has to be made
    // Compared with each item's kActionProperty, both to skip items already present and to route
    // the command when the item is triggered.
    const char* action; // the delegate's action
    const char* text;
};

// In main-menu order; the items of one menu together.
constexpr MenuItem kItems[] = {
    {"menuApplication", "Kestrow", "ShowAbout:", "About Kestrow"},
    {"menuApplication", "Kestrow", "ShowPanel:", "Preferences..."},
    {"menuApplication", "Kestrow", "CheckForUpdate:", "Check for Updates..."},
    {"menuApplication", "Kestrow", "SetHelper:", "Default FTP Handler"},
    {"menuApplication", "Kestrow", "terminate:", "Quit Kestrow"},
    {"menuFile", "File", "NewDocument:", "New Window"},
    {"menuFile", "File", "QuickConnect:", "Quick Connect..."},
    {"menuFile", "File", "BurnCD:", "Burn Disc..."},
    {"menuGo", "Go", "GoComputer:", "Computer"},
    {"menuGo", "Go", "GoHome:", "Home"},
    {"menuGo", "Go", "GoApplications:", "Applications"},
    {"menuGo", "Go", "GoDocuments:", "Documents"},
    {"menuGo", "Go", "GoDesktop:", "Desktop"},
    {"menuGo", "Go", "GoDownloads:", "Downloads"},
    {"menuWindow", "Window", "ShowAddrBook:", "Address Book"},
    {"menuWindow", "Window", "ShowHL:", "History"},
    {"menuWindow", "Window", "ShowTM:", "Transfers"},
    {"menuWindow", "Window", "Rendezvous:", "Bonjour Browser"},
    {"menuWindow", "Window", "ShowCtC:", "Computer to Computer"},
    {"menuHelp", "Help", "ShowManual:", "Kestrow Help"},
    {"menuHelp", "Help", "OpenHelpAnchor:", "Quick Connect Help"},
    {"menuHelp", "Help", "AskForSupport:", "Ask for Support..."},
    {"menuHelp", "Help", "ReportBugs:", "Report a Bug..."},
    {"menuHelp", "Help", "KESTonline:", "Kestrow Online"},
};

// The places of the Go menu: the action, the folder code, the icon theme's icon.
struct Place {
    const char* action;
    uint32_t folder;
    const char* icon;
};
// Each Go item's action is matched to a folder code for SetFolder. A null icon name takes the
// "comp" image.
constexpr Place kPlaces[] = {
    {"GoComputer:", kFolderComputer, nullptr},
    {"GoHome:", kFolderHome, "user-home"},
    {"GoApplications:", kFolderApplications, "applications-other"},
    {"GoDocuments:", kFolderDocuments, "folder-documents"},
    {"GoDesktop:", kFolderDesktop, "user-desktop"},
    {"GoDownloads:", kFolderDownloads, "folder-download"},
};

// Finds a direct child menu by its object name, or adds one with a translated title. A window's
// bar may already hold a menu of that name.
QMenu* MenuOf(QMenuBar* bar, const char* name, const char* title) {
    if (auto* menu = bar->findChild<QMenu*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
        return menu;
    QMenu* menu = bar->addMenu(QCoreApplication::translate("NMain", title));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

// Empty when the item is null or has no action property.
QString ActionOf(const QAction* item) {
    return item != nullptr ? item->property(kActionProperty).toString() : QString();
}

// Marks a window that was given the application's menus (or was found to need none of them).
constexpr const char* kWindowMenusProperty = "kestrowWindowMenus";

// Linux desktops have no menu bar of the application apart from its windows': every window that is shown
// gets one with the application's menus, so that the program can be quit and its windows reached from the
// transfer list or the address book when no main window is left.
class WindowMenus : public QObject {
public:
    WindowMenus(NMain* main, QObject* parent) : QObject(parent), iMain(main) {}
    // Never consumes the event, so every Show still reaches its widget. Only top-level widgets are
    // passed on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            iMain->GiveWindowMenus(static_cast<QWidget*>(watched));
        return false;
    }

private:
    NMain* iMain;
};

} // namespace

// Uses the argument, then the application's current main menu, then a new bar. Filling it again
// adds nothing twice, because items are matched by their action.
QMenuBar* NMain::InstallMainMenu(QMenuBar* bar) {
    if (bar == nullptr)
        bar = NSApplication::mainMenu();
    if (bar == nullptr)
        bar = new QMenuBar;
    NSApplication::setMainMenu(bar);
    AddApplicationMenus(bar);
    IconsForMenu();
    GiveMenusToEveryWindow();
    return bar;
}

void NMain::GiveMenusToEveryWindow() {
    // Runs once: the flag keeps a second filter from being installed. Without a QApplication there
    // are no widgets to give menus to.
    if (iGivingWindowMenus || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    iGivingWindowMenus = true;
    QCoreApplication::instance()->installEventFilter(new WindowMenus(this, Target()));
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            GiveWindowMenus(window);
}

// Returns true only when a bar was filled. Main windows are skipped without a mark. Every other
// window is marked before the checks below, so it is never tried again, even when no bar could be
// given.
bool NMain::GiveWindowMenus(QWidget* window) {
    if (window == nullptr || window->windowType() != Qt::Window ||
        window->property(kWindowMenusProperty).toBool())
        return false;
    // A main window has the document's menus as well, from its controller; a droplet window none.
    for (const NDocument* document : iDocuments)
        if (const WndController* controller = document->WC();
            controller != nullptr && controller->Window() == window)
            return false;
    window->setProperty(kWindowMenusProperty, true);
    QMenuBar* bar = nullptr;
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window)) {
        // A QMainWindow that already has a menu widget keeps it; otherwise menuBar() creates the
        // bar.
        if (mainWindow->menuWidget() != nullptr)
            return false;
        bar = mainWindow->menuBar();
    } else {
        // A window without a layout has no place above its contents to put a bar.
        QLayout* layout = window->layout();
        if (layout == nullptr || layout->menuBar() != nullptr)
            return false;
        bar = new QMenuBar(window);
        layout->setMenuBar(bar);
    }
    AddApplicationMenus(bar);
    IconsForMenu(bar);
    return true;
}

// Adds each missing item of kItems, with a separator before the quit, manual and support items.
// Every item's triggered signal goes to one lambda that reads the item's action back and
// dispatches on it. The Go menu then gets the running-programs submenu. Each direct submenu not
// yet marked is hooked to MenuNeedsUpdate and validated at once.
void NMain::AddApplicationMenus(QMenuBar* bar) {
    QObject* target = Target();
    for (const MenuItem& entry : kItems) {
        QMenu* menu = MenuOf(bar, entry.menu, entry.title);
        const QString action = QString::fromLatin1(entry.action);
        bool present = false;
        // A running OR over all the items: the scan continues after a match.
        for (const QAction* item : menu->actions())
            present = present || ActionOf(item) == action;
        if (present)
            continue;
        if (action == QLatin1String("ShowManual:") || action == QLatin1String("AskForSupport:") ||
            action == QLatin1String("terminate:"))
            menu->addSeparator();
        QAction* item = menu->addAction(QCoreApplication::translate("NMain", entry.text));
        item->setProperty(kActionProperty, action);
        if (action == QLatin1String("terminate:")) {
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            item->setMenuRole(QAction::QuitRole);
        }
        if (action == QLatin1String("ShowPanel:")) {
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
            item->setMenuRole(QAction::PreferencesRole);
        }
        if (action == QLatin1String("SetHelper:"))
            item->setCheckable(true);
        // Rendezvous receives this tag when the item is triggered.
        if (action == QLatin1String("ShowCtC:"))
            SetObjectTag(item, 1);
        // The Go places are checked first. They act on the selected pane of the front window, and
        // only after launch.
        QObject::connect(item, &QAction::triggered, target, [this, item](bool checked) {
            const QString name = ActionOf(item);
            for (const Place& place : kPlaces)
                if (name == QLatin1String(place.action)) {
                    NDocument* document = FrontDocument(this);
                    if (document != nullptr && iReady)
                        document->SetFolder(place.folder, document->SelectedBrowser());
                    return;
                }
            if (name == QLatin1String("terminate:"))
                // After the menu or the key is done with: the quit closes the window that holds this item.
                QTimer::singleShot(0, Target(), [this] { Terminate(); });
            else if (name == QLatin1String("ShowAbout:"))
                ShowAbout();
            else if (name == QLatin1String("ShowPanel:"))
                ShowPreferences();
            else if (name == QLatin1String("CheckForUpdate:"))
                CheckForUpdate();
            else if (name == QLatin1String("SetHelper:"))
                SetHelper(checked);
            else if (name == QLatin1String("NewDocument:"))
                NewDocument();
            else if (name == QLatin1String("QuickConnect:"))
                OpenQuickConnectFor(QString());
            else if (name == QLatin1String("BurnCD:"))
                BurnCD();
            else if (name == QLatin1String("ShowAddrBook:"))
                ShowAddrBook();
            else if (name == QLatin1String("ShowHL:"))
                ShowHL();
            else if (name == QLatin1String("ShowTM:"))
                ShowTM();
            else if (name == QLatin1String("Rendezvous:") || name == QLatin1String("ShowCtC:"))
                Rendezvous(ObjectTag(item));
            else if (name == QLatin1String("ShowManual:"))
                ShowManual();
            else if (name == QLatin1String("OpenHelpAnchor:"))
                OpenHelpAnchor();
            else if (name == QLatin1String("AskForSupport:") || name == QLatin1String("ReportBugs:"))
                AskForSupport();
            else if (name == QLatin1String("KESTonline:"))
                KESTonline();
        });
    }
    // The running programs, below the places; an X session is the only one that can list them.
    QMenu* go = MenuOf(bar, "menuGo", "Go");
    if (go->findChild<QMenu*>(QString::fromLatin1(kRunningAppsMenu)) == nullptr) {
        go->addSeparator();
        QMenu* running = go->addMenu(QCoreApplication::translate("NMain", "Running Applications"));
        running->setObjectName(QString::fromLatin1(kRunningAppsMenu));
        // On other platforms the submenu exists but stays hidden, so a later call finds it and
        // adds no second one.
        running->menuAction()->setVisible(QGuiApplication::platformName() == QLatin1String("xcb"));
        QObject::connect(running, &QMenu::aboutToShow, target, [this, running] { MenuNeedsUpdate(running); });
        QObject::connect(running, &QMenu::triggered, target, [this](QAction* item) { GoToApp(item); });
    }
    // The kestrowValidated mark keeps a menu from being connected again when the bar is filled a
    // second time.
    for (QMenu* menu : bar->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (menu->property("kestrowValidated").toBool())
            continue;
        menu->setProperty("kestrowValidated", true);
        QObject::connect(menu, &QMenu::aboutToShow, target, [this, menu] { MenuNeedsUpdate(menu); });
        MenuNeedsUpdate(menu);
    }
}

// Runs before a menu opens and once when it is added. Items without an action, and those marked
// kestrowDocumentItem, are left alone.
void NMain::MenuNeedsUpdate(QMenu* menu) {
    if (menu == nullptr)
        return;
    if (menu->objectName() == QLatin1String(kRunningAppsMenu)) {
        UpdateGoToApp(menu);
        return;
    }
    for (QAction* item : menu->actions()) {
        const QString action = ActionOf(item);
        // The document's items of the same menus are the document's to validate.
        if (action.isEmpty() || item->property("kestrowDocumentItem").toBool())
            continue;
        // Enabling comes from ValidateMenuItem; visibility is set separately below.
        item->setEnabled(ValidateMenuItem(item));
        // The desktop's choice may have changed since: the check shows the default handler as it is now.
        if (action == QLatin1String("SetHelper:") && iDefaultHandler != nullptr)
            item->setChecked(NAppHelp::IsCurrentAppFTPHelper());
        // Without a web host there is no page to open: no item leading nowhere.
        if (action == QLatin1String("AskForSupport:") || action == QLatin1String("ReportBugs:") ||
            action == QLatin1String("KESTonline:"))
            item->setVisible(!WebHost().isEmpty());
        // A build without an update location has no check to offer.
        if (action == QLatin1String("CheckForUpdate:"))
            item->setVisible(iUpgradeCommand != nullptr);
    }
}

// Quit is always allowed, and everything else only after launch. Quick Connect also needs its
// module and no Quick Connect already open. Each command with a link needs that link, and help
// needs a page. Any other action is enabled.
bool NMain::ValidateMenuItem(const QAction* item) const {
    const QString action = ActionOf(item);
    // The application's own command, not the delegate's: a quit before the launch has ended is not
    // questioned, but it is possible.
    if (action == QLatin1String("terminate:"))
        return true;
    if (!iReady)
        return false;
    if (action == QLatin1String("QuickConnect:"))
        return iQuickConnect != nullptr && !iQuickConnOpen;
    if (action == QLatin1String("ShowTM:"))
        return iMTM != nullptr;
    // Each of these waits for the window or module that carries it out.
    const std::pair<const char*, const NCommandLink*> links[] = {
        {"ShowHL:", iHistoryWindow},          {"ShowAbout:", iAboutWindow},
        {"ShowPanel:", iPreferences},
        {"Rendezvous:", iRendezvousWindow},   {"ShowCtC:", iRendezvousWindow},
        {"CheckForUpdate:", iUpgradeCommand}, {"BurnCD:", iBurn},
        {"SetHelper:", iDefaultHandler}};
    for (const auto& [name, link] : links)
        if (action == QLatin1String(name))
            return link != nullptr;
    if (action == QLatin1String("ShowManual:") || action == QLatin1String("OpenHelpAnchor:"))
        return !HelpPagePath().isEmpty();
    return true;
}

void NMain::IconsForMenu(QMenuBar* bar) {
    if (bar == nullptr)
        bar = NSApplication::mainMenu();
    // Without a bar or a Go menu nothing happens.
    QMenu* go = bar ? bar->findChild<QMenu*>(QStringLiteral("menuGo"), Qt::FindDirectChildrenOnly) : nullptr;
    if (go == nullptr)
        return;
    // Each place gets its theme icon or, failing that, its folder's own icon. Computer gets the
    // "comp" image.
    for (QAction* item : go->actions())
        for (const Place& place : kPlaces)
            if (ActionOf(item) == QLatin1String(place.action))
                item->setIcon(
                    MenuIcon(place.icon ? QIcon::fromTheme(QString::fromLatin1(place.icon),
                                                           NSWorkspace::iconForFile(
                                                               NDocument::StandardFolderPath(place.folder)))
                                        : NamedImages::ImageNamed(QStringLiteral("comp"))));
}

// ---- Running programs ----

void NMain::UpdateGoToApp(QMenu* menu) {
    if (menu == nullptr)
        return;
    // When the list cannot be read the previous items stay. Otherwise the menu is rebuilt, and
    // each item carries its process id in an NAppPSN for GoToApp.
    const std::optional<std::vector<RunningApp>> apps = ListRunningApps();
    if (!apps)
        return;
    menu->clear();
    for (const RunningApp& app : *apps) {
        QAction* item = menu->addAction(app.name);
        if (!app.path.isEmpty()) {
            item->setToolTip(PlainToolTip(app.path));
            QIcon icon = app.iconName.isEmpty() ? QIcon() : QIcon::fromTheme(app.iconName);
            // An icon name that is an absolute path is loaded as a file when the theme has no icon
            // of that name.
            if (icon.isNull() && QFileInfo(app.iconName).isAbsolute())
                icon = QIcon(app.iconName);
            if (!icon.isNull())
                item->setIcon(MenuIcon(icon));
        }
        item->setData(QVariant::fromValue(NAppPSN{app.pid}));
    }
}

void NMain::GoToApp(const QAction* item) {
    // Items without NAppPSN data do nothing.
    if (item != nullptr && item->data().canConvert<NAppPSN>())
        ActivateRunningApp(item->data().value<NAppPSN>().iPSN);
}

// ---- Commands ----

void NMain::OpenQuickConnectFor(const QString& address) {
    // Does nothing before launch. Otherwise the front window, or a new one, is made current and
    // handed to Quick Connect with the address, which may be empty.
    if (!iReady)
        return;
    NDocument* document = FrontDocument(this);
    if (document == nullptr)
        document = NewDocument();
    if (document == nullptr)
        return;
    document->MakeCurrent();
    if (iQuickConnect != nullptr)
        iQuickConnect->QuickConnect(document, address);
}

// The pane is chosen in this order: the selected one, any local one, the left one. When the
// address book reports being open, it is closed instead.
void NMain::ShowAddrBook() {
    NDocument* document = FrontDocument(this);
    if (document == nullptr)
        return;
    NFileBrowser* pane = document->SelectedBrowser();
    if (pane == nullptr)
        pane = document->GetAnyLocalBrowser();
    if (pane == nullptr)
        pane = document->LeftBrowser();
    if (pane == nullptr)
        return;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (book != nullptr && book->OpenState() != 0)
        book->Close();
    else if (pane->iTabs != nullptr)
        pane->iTabs->ShowAddressBook();
}

void NMain::ShowHL() {
    if (iHistoryWindow != nullptr)
        iHistoryWindow->Perform(1);
}

void NMain::ShowTM() {
    if (iMTM != nullptr)
        iMTM->ShowWindow();
}

void NMain::ShowAbout() {
    if (iAboutWindow != nullptr)
        iAboutWindow->Perform(0);
}

void NMain::ShowPreferences() {
    if (iPreferences != nullptr)
        iPreferences->Perform(0);
}

void NMain::Rendezvous(int tag) {
    // Tag 1, from the computer-to-computer item, gives Perform(1); any other tag gives Perform(0).
    if (iRendezvousWindow != nullptr)
        iRendezvousWindow->Perform(tag == 1 ? 1 : 0);
}

void NMain::CheckForUpdate() {
    if (iUpgradeCommand != nullptr)
        iUpgradeCommand->Perform(1);
}

void NMain::BurnCD() {
    if (iBurn != nullptr)
        iBurn->Perform(0);
}

void NMain::SetHelper(bool on) {
    // The item's checked state after the click is passed on: 1 for on, 0 for off.
    if (iDefaultHandler != nullptr)
        iDefaultHandler->Perform(on ? 1 : 0);
}

// Looks first in share/kestrow/help beside the program's folder and returns that file's canonical
// path. Example: a program in /opt/k/bin gives /opt/k/share/kestrow/help/index.html. The standard
// data locations come next. The result is empty when neither has the page.
QString NMain::HelpPagePath() {
    const QString beside = QDir(QCoreApplication::applicationDirPath())
                               .absoluteFilePath(QStringLiteral("../share/kestrow/help/index.html"));
    if (QFileInfo(beside).isFile())
        return QFileInfo(beside).canonicalFilePath();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("kestrow/help/index.html"));
}

QString NMain::WebHost() const {
    // A null iWebHost means not set and gives the build's host. An empty but non-null one
    // overrides the build's host and hides the web items.
    return iWebHost.isNull() ? QString::fromUtf8(KESTROW_WEB_HOST) : iWebHost;
}

bool NMain::ShowManual() {
    const QString page = HelpPagePath();
    if (page.isEmpty())
        return false;
    // iOpenUrl, when set, replaces the desktop's opener. Without a help page the result is false.
    return iOpenUrl ? iOpenUrl(QUrl::fromLocalFile(page))
                    : QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

bool NMain::OpenHelpAnchor() {
    const QString page = HelpPagePath();
    if (page.isEmpty())
        return false;
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(QString::fromLatin1(kHelpAnchor));
    return iOpenUrl ? iOpenUrl(url) : QDesktopServices::openUrl(url);
}

void NMain::AskForSupport() {
    OpenWebPage(kSupportFormat);
}

void NMain::KESTonline() {
    OpenWebPage(kProductFormat);
}

void NMain::OpenWebPage(const char* format) {
    if (WebHost().isEmpty())
        return;
    const QUrl url(QString::fromLatin1(format).arg(WebHost()));
    iOpenUrl ? iOpenUrl(url) : QDesktopServices::openUrl(url);
}

void NMain::GoToSleep() {
    // Writes only this line to standard error.
    std::fprintf(stderr, "Going to sleep...\n");
}
