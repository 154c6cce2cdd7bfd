// The document's items of its window's menu bar: File, Edit, View, Go and Server, beside the application's
// own items. Every item names its action by selector and its variant by tag, runs through PerformAction, and
// is validated whenever its menu opens and whenever the selected pane's state changes, so that the key
// equivalent of an item that may not act does nothing.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/ObjectTag.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NMenu.h"
#include "window/NTypeHeadOutline.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTreeView>

#include <memory>

namespace {

// The property marking the items the document made, which its validation owns.
constexpr const char* kDocumentItemProperty = "kestrowDocumentItem";
// Cut, Copy and Paste act on the focused list or text field, not on the document.
constexpr const char* kResponderItemProperty = "kestrowResponderItem";

struct MenuSpec {
    const char* name;
    const char* title;
    const char* after; // the menu it follows on the bar when it is made here; null: at the end
};

constexpr const char* kViewMenu = "menuView";

constexpr MenuSpec kMenus[] = {
    {"menuFile", "File", "menuApplication"}, {"menuEdit", "Edit", "menuFile"},
    {"menuView", "View", "menuEdit"},        {"menuGo", "Go", "menuView"},
    {"menuServer", "Server", "menuGo"},
};

struct ItemSpec {
    const char* menu;
    const char* action; // selector; null: a separator
    int tag;
    const char* text;
    const char* keys; // portable key sequence text
};

// In menu order. The Go menu's places the application's items already offer (Applications, Documents,
// Desktop, Downloads) are not repeated.
constexpr ItemSpec kItems[] = {
    {"menuFile", "NewTab:", 0, "New Tab", "Ctrl+T"},
    {"menuFile", "DuplicateBrowser:", 0, "New Window at This Place", "Ctrl+Shift+D"},
    {"menuFile", "NewFolder:", 17, "New Folder", "Ctrl+Shift+N"},
    {"menuFile", "BBEdit:", 5, "New File with Editor", "Ctrl+Alt+N"},
    {"menuFile", nullptr, 0, nullptr, nullptr},
    {"menuFile", "OpenFile:", 0, "Open", "Ctrl+O"},
    {"menuFile", "ViewFile:", 0, "View", "Ctrl+Y"},
    {"menuFile", "BBEdit:", 4, "Edit with Editor", "Ctrl+E"},
    {"menuFile", "GetInfo:", 0, "Get Info", "Ctrl+I"},
    {"menuFile", "CalcDirSize:", 0, "Calculate Folder Sizes", "Ctrl+Shift+S"},
    {"menuFile", "FindFile:", 0, "Find…", "Ctrl+F"},
    {"menuFile", "CompareFiles:", 0, "Compare Files", "Ctrl+Shift+K"},
    {"menuFile", nullptr, 0, nullptr, nullptr},
    {"menuFile", "UpDownCopy:", 0, "Copy to Other Pane", nullptr},
    {"menuFile", "AddToTM:", 0, "Add to Transfers", "Ctrl+Shift+T"},
    {"menuFile", "DownloadFileOrFolder:", 0, "Download Item…", "Ctrl+Shift+O"},
    {"menuFile", "Pack:", 0, "Compress…", nullptr},
    {"menuFile", "Unpack:", 0, "Expand…", nullptr},
    {"menuFile", "MakeVF:", 0, "Save Droplet…", nullptr},
    {"menuFile", "BurnFiles:", 0, "Burn Selection…", nullptr},
    {"menuFile", "EraseCD:", 0, "Erase Disc…", nullptr},
    {"menuFile", "SendMailWithLink:", 0, "Send Link by Mail…", nullptr},
    {"menuFile", nullptr, 0, nullptr, nullptr},
    {"menuFile", "CloseTab:", 0, "Close Tab", "Ctrl+W"},

    {"menuEdit", "cut:", 0, "Cut", "Ctrl+X"},
    {"menuEdit", "copy:", 0, "Copy", "Ctrl+C"},
    {"menuEdit", "paste:", 0, "Paste", "Ctrl+V"},
    {"menuEdit", "CopyPath:", 0, "Copy Path", "Ctrl+Shift+C"},
    {"menuEdit", "CopyPath:", 1, "Copy Web Address", "Ctrl+Alt+C"},
    {"menuEdit", nullptr, 0, nullptr, nullptr},
    {"menuEdit", "DeleteItem:", 0, "Delete", "Del"},
    {"menuEdit", "RenameItem:", 0, "Rename…", "F2"},
    {"menuEdit", "MakeDuplicate:", 0, "Duplicate", "Ctrl+D"},
    {"menuEdit", "MakeAlias:", 0, "Make Alias", "Ctrl+L"},
    {"menuEdit", nullptr, 0, nullptr, nullptr},
    {"menuEdit", "SelectItems:", 3, "Select All", "Ctrl+A"},
    {"menuEdit", "SelectItems:", 4, "Select None", "Ctrl+Shift+A"},
    {"menuEdit", "SelectItems:", 5, "Invert Selection", "Ctrl+Shift+I"},
    {"menuEdit", "SelectItems:", 1, "Select by Pattern…", "Ctrl+="},
    {"menuEdit", "SelectItems:", 2, "Deselect by Pattern…", "Ctrl+-"},
    {"menuEdit", "SelectItems:", 10, "Collapse Folders", "Ctrl+Left"},

    {"menuView", "Refresh:", 0, "Refresh", "Ctrl+R"},
    {"menuView", "FitColumns:", 0, "Fit Columns", nullptr},
    {"menuView", nullptr, 0, nullptr, nullptr},
    {"menuView", "TogglePreview:", 2, "Show or Hide Preview", "Ctrl+Shift+P"},
    {"menuView", "TogglePreview:", 1, "Show or Hide Drawer", nullptr},
    {"menuView", "ShowTrace:", kMenuTagTraceDrawer, "Show Transcript", "Ctrl+Shift+R"},
    {"menuView", "ShowFileListing:", 0, "Show File Listing", "Ctrl+Shift+F"},
    {"menuView", kTogglePathBarAction, 0, "Show Path Bar", nullptr},
    {"menuView", nullptr, 0, nullptr, nullptr},
    {"menuView", "ChangeTab:", 1, "Next Tab", "Ctrl+PgDown"},
    {"menuView", "ChangeTab:", 0, "Previous Tab", "Ctrl+PgUp"},

    {"menuGo", "GoToFolder:", 100, "Back", "Ctrl+["},
    {"menuGo", "GoToFolder:", 101, "Forward", "Ctrl+]"},
    {"menuGo", "GoToFolder:", 1, "Enclosing Folder", "Ctrl+Up"},
    {"menuGo", nullptr, 0, nullptr, nullptr},
    {"menuGo", "GoToFolder:", 2, "Computer", "Ctrl+Shift+M"},
    {"menuGo", "GoToFolder:", 3, "Home", "Ctrl+Shift+H"},
    {"menuGo", "GoToFolder:", 5, "Favorites", nullptr},
    {"menuGo", "GoToFolder:", 8, "Go to Folder…", "Ctrl+Shift+G"},

    {"menuServer", "StopFtp:", 0, "Stop", "Ctrl+."},
    {"menuServer", "DisconnectFtp:", 0, "Disconnect", "Ctrl+Shift+X"},
    {"menuServer", nullptr, 0, nullptr, nullptr},
    {"menuServer", "RawCommand:", 0, "Send Command…", "Ctrl+K"},
    {"menuServer", "SetDefUploadPerm:", 0, "Default Upload Permissions…", nullptr},
    {"menuServer", "DefaultFolder:", 2, "Make This the Default Folder", nullptr},
    {"menuServer", "Synchronize:", 0, "Synchronize…", nullptr},
    {"menuServer", "Proxy:", 0, "Proxy…", nullptr},
    {"menuServer", nullptr, 0, nullptr, nullptr},
    {"menuServer", "ShowWF:", 0, "Show Web Folders", nullptr},
    {"menuServer", "AddWF:", 0, "Add Web Folder", nullptr},
    {"menuServer", nullptr, 0, nullptr, nullptr},
    {"menuServer", "StartCtCServer:", 0, "Share This Computer", nullptr},
    {"menuServer", "StopCtCServer:", 0, "Stop Sharing", nullptr},
};

// The Go menu's Favorites item, which lists the favourites instead of going to a folder.
constexpr int kGoFavoritesTag = 5;

// The application's places that the document's own items of tags 2 and 3 stand for on a document window.
constexpr const char* kReplacedPlaces[] = {"GoComputer:", "GoHome:"};

QMenu* MenuNamed(QMenuBar* bar, const char* name) {
    return bar->findChild<QMenu*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

QMenu* EnsureMenu(QMenuBar* bar, const MenuSpec& spec) {
    if (QMenu* menu = MenuNamed(bar, spec.name))
        return menu;
    auto* menu = new NMenu(QCoreApplication::translate("NDocument", spec.title), bar);
    menu->setObjectName(QString::fromLatin1(spec.name));
    // The View menu's transcript item shows whether the drawer is open.
    if (qstrcmp(spec.name, kViewMenu) == 0)
        menu->SetTag(NMenu::kTagTraceState);
    // After the menu it follows, else before the next menu on the bar, else at the end.
    QAction* before = nullptr;
    if (QMenu* previous = spec.after ? MenuNamed(bar, spec.after) : nullptr) {
        const QList<QAction*> actions = bar->actions();
        const qsizetype at = actions.indexOf(previous->menuAction());
        if (at >= 0 && at + 1 < actions.size())
            before = actions.at(at + 1);
    }
    if (before != nullptr)
        bar->insertMenu(before, menu);
    else
        bar->addMenu(menu);
    return menu;
}

bool HasAction(const QMenu* menu, const QString& action, int tag) {
    for (const QAction* item : menu->actions())
        if (item->property(kMenuActionProperty).toString() == action && ObjectTag(item) == tag)
            return true;
    return false;
}

} // namespace

QList<QAction*> NDocument::InstallMainMenu(QMenuBar* bar) {
    QList<QAction*> made;
    if (bar == nullptr)
        return made;
    for (const MenuSpec& spec : kMenus)
        EnsureMenu(bar, spec);
    // New items go above the application's items of a menu the application made.
    QHash<QMenu*, QAction*> firstOfApplication;
    for (const MenuSpec& spec : kMenus) {
        QMenu* menu = MenuNamed(bar, spec.name);
        if (!menu->actions().isEmpty() && !menu->actions().first()->property(kDocumentItemProperty).toBool())
            firstOfApplication.insert(menu, menu->actions().first());
    }
    for (const ItemSpec& spec : kItems) {
        QMenu* menu = MenuNamed(bar, spec.menu);
        QAction* before = firstOfApplication.value(menu);
        QAction* item = nullptr;
        if (spec.action == nullptr) {
            item = new QAction(menu);
            item->setSeparator(true);
        } else {
            const QString action = QString::fromLatin1(spec.action);
            if (HasAction(menu, action, spec.tag))
                continue;
            item = new QAction(QCoreApplication::translate("NDocument", spec.text), menu);
            item->setProperty(kMenuActionProperty, action);
            SetObjectTag(item, spec.tag);
            if (spec.keys != nullptr)
                item->setShortcut(QKeySequence(QString::fromLatin1(spec.keys), QKeySequence::PortableText));
            if (action == QLatin1String("ShowTrace:"))
                item->setCheckable(true);
            if (action == QLatin1String(kTogglePathBarAction)) {
                item->setCheckable(true);
                item->setChecked(NPrefs::Shared() != nullptr && NPrefs::Shared()->ShowFullPath());
            }
            if (action.endsWith(QLatin1String(":")) && action.at(0).isLower())
                item->setProperty(kResponderItemProperty, true);
            QObject::connect(item, &QAction::triggered, this, [this, item] { MenuItemTriggered(item); });
            made << item;
        }
        item->setProperty(kDocumentItemProperty, true);
        menu->insertAction(before, item);
    }
    // A separator between the document's items and the application's.
    for (auto it = firstOfApplication.constBegin(); it != firstOfApplication.constEnd(); ++it)
        it.key()->insertSeparator(it.value());
    if (QMenu* go = MenuNamed(bar, "menuGo"))
        for (QAction* item : go->actions())
            for (const char* place : kReplacedPlaces)
                if (item->property(kMenuActionProperty).toString() == QLatin1String(place))
                    item->setVisible(false);
    for (QAction* item : made)
        if (item->property(kMenuActionProperty).toString() == QLatin1String("GoToFolder:") &&
            ObjectTag(item) == kGoFavoritesTag)
            InstallGoFavorites(item);
    for (const MenuSpec& spec : kMenus) {
        QMenu* menu = MenuNamed(bar, spec.name);
        // After the application's own validation of the same menu, which knows nothing of these items.
        QObject::connect(menu, &QMenu::aboutToShow, this,
                         [this, menu] { ValidateMenuItems(DocumentItems(menu)); });
    }
    for (QAction* item : made)
        iMenuItems << item;
    // The items act on what has the focus: a click on the other side's list, or into the address book shown
    // inside a tab, changes what they may do.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application != nullptr && !made.isEmpty())
        QObject::connect(application, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            const QWidget* window = Window();
            if (window != nullptr &&
                ((old != nullptr && old->window() == window) || (now != nullptr && now->window() == window)))
                MenusNeedValidation();
        });
    ValidateMenuItems(made);
    return made;
}

// This desktop keeps no folder of favourites to go to: the item opens the list of the favourites the
// panes' buttons offer, made afresh each time, for the local pane the Go items act on.
void NDocument::InstallGoFavorites(QAction* item) {
    auto* favourites = new QMenu(item->parentWidget());
    item->setMenu(favourites);
    // Enabled as the item that went to the folder was: for a local pane.
    item->setProperty(kValidatedListItem, true);
    QObject::connect(favourites, &QMenu::aboutToShow, this, [this, favourites] {
        favourites->clear();
        NFileBrowser* pane = SelectedBrowser();
        if (pane != nullptr && pane->Type() != kPaneLocal)
            pane = BesidePane(pane, iWC);
        if (pane == nullptr || pane->Type() != kPaneLocal || NMain::Shared() == nullptr)
            return;
        const bool left = pane == GetBrowserObjectForType(kControlLeftUp);
        const std::unique_ptr<QMenu> fresh(NMain::Shared()->FavoritesMenuFor(left));
        if (!fresh)
            return;
        // Names the side whose pane a chosen favourite opens; the item's own title stays.
        favourites->setProperty("paneMenuTitle", fresh->title());
        for (QAction* each : fresh->actions()) {
            each->setParent(favourites);
            favourites->addAction(each);
        }
    });
    QObject::connect(favourites, &QMenu::triggered, this, [this](QAction* chosen) { ABChosen(chosen); });
}

QList<QAction*> NDocument::DocumentItems(const QMenu* menu) {
    QList<QAction*> items;
    for (QAction* item : menu->actions())
        if (item->property(kDocumentItemProperty).toBool() && !item->isSeparator())
            items << item;
    return items;
}

void NDocument::MenuItemTriggered(QAction* item) {
    // The key equivalent of an item validated a while ago may come after the pane changed.
    if (item->property(kResponderItemProperty).toBool()) {
        if (ValidateResponderItem(item))
            ResponderItemTriggered(item);
        return;
    }
    if (!validateMenuItem(item))
        return;
    // The address book covering a pane answers the items it has commands for; the pane underneath none.
    if (NAddrBookLink* book = FocusedAddressBook())
        book->PerformCommand(item->property(kMenuActionProperty).toString());
    else
        PerformAction(item);
}

bool NDocument::ValidateResponderItem(QAction* item) {
    const QString action = item->property(kMenuActionProperty).toString();
    QWidget* focus = QApplication::focusWidget();
    bool enabled = false;
    if (auto* list = qobject_cast<NTypeHeadOutline*>(focus)) {
        const auto command = action == QLatin1String("cut:")    ? NTypeHeadOutline::EditCommand::Cut
                             : action == QLatin1String("copy:") ? NTypeHeadOutline::EditCommand::Copy
                                                                : NTypeHeadOutline::EditCommand::Paste;
        enabled = list->ValidateEditCommand(command);
    } else if (auto* field = qobject_cast<QLineEdit*>(focus)) {
        enabled =
            action == QLatin1String("paste:")
                ? !field->isReadOnly()
                : field->hasSelectedText() && (action == QLatin1String("copy:") || !field->isReadOnly());
    }
    item->setEnabled(enabled);
    return enabled;
}

void NDocument::ResponderItemTriggered(QAction* item) {
    const QString action = item->property(kMenuActionProperty).toString();
    QWidget* focus = QApplication::focusWidget();
    if (auto* list = qobject_cast<NTypeHeadOutline*>(focus)) {
        if (action == QLatin1String("cut:"))
            list->Cut();
        else if (action == QLatin1String("copy:"))
            list->Copy();
        else
            list->Paste();
    } else if (auto* field = qobject_cast<QLineEdit*>(focus)) {
        if (action == QLatin1String("cut:"))
            field->cut();
        else if (action == QLatin1String("copy:"))
            field->copy();
        else
            field->paste();
    }
}

void NDocument::MenusNeedValidation() {
    if (iMenuItems.isEmpty() || iMenuValidationPending)
        return;
    iMenuValidationPending = true;
    // Many changes of one turn of the event loop (a selection dragged over a thousand rows) validate once.
    QTimer::singleShot(0, this, [this] {
        iMenuValidationPending = false;
        WatchSelections();
        QList<QAction*> items;
        for (const QPointer<QAction>& item : iMenuItems)
            if (item)
                items << item;
        ValidateMenuItems(items);
    });
}

void NDocument::PaneStateChanged(NFileBrowser* pane) {
    // The other pane's state is validated when it becomes the selected one.
    if (pane == SelectedBrowser())
        MenusNeedValidation();
}

void NDocument::WatchSelections() {
    for (const QPointer<NFileBrowser>& pane : iBrowsers) {
        QTreeView* view = pane ? pane->Browser() : nullptr;
        QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
        if (selection == nullptr || selection->property(kDocumentItemProperty).toBool())
            continue;
        selection->setProperty(kDocumentItemProperty, true);
        QObject::connect(selection, &QItemSelectionModel::selectionChanged, this,
                         [this] { MenusNeedValidation(); });
    }
}
