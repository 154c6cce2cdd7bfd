// The window side of the application helpers: texts on controls, menu icons, theme images and the server
// pop-ups that fill themselves from the address book.
#include "foundation/prefs/NAppHelp.h"

#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NImage.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenuDelegate.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PopUpRegistry.h"
#include "platform/strings/StringTable.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QWidget>

namespace {

// Small renders every menu icon to one 16×16 pixmap, whatever size the source icon has.
constexpr int kMenuIconSize = 16;
// The top menu of a server pop-up keeps its current choice and the line below it.
constexpr int kFixedTopItems = 2;
// A top menu's title ends in G while it lists groups and in S while it lists servers; a group
// submenu's title is its parent's title plus '*'. updateItem and IsSubmenu read these endings to
// decide what a row shows.
const QChar kGroupsLetter = u'G';
const QChar kServersLetter = u'S';
const QChar kSubmenuMark = u'*';
// Property names: a top menu's registry key without its list letter, whether an action's triggered
// signal is already hooked up, and a group submenu's group index.
const char* const kBaseTitle = "kestrowPopUpTitle";
const char* const kComboConnected = "kestrowComboConnected";
const char* const kGroupIndex = "kestrowGroupIndex";

// Set by SetAppInactive; it chooses the I_ or M_ prefix in ThemeButtonFileName.
bool gInactive = false;

// Names that get the "5_" prefix in the reduced theme set; every other name is used there
// unchanged.
const QStringList& ThemeList() {
    static const QStringList list = {
        QStringLiteral("favourites_on"), QStringLiteral("favourites_off"), QStringLiteral("up_on"),
        QStringLiteral("up_off"),        QStringLiteral("connect_on"),     QStringLiteral("connect_off"),
        QStringLiteral("fav+_on"),       QStringLiteral("fav+_off"),       QStringLiteral("tabArL"),
        QStringLiteral("tabArR"),        QStringLiteral("tabClose"),       QStringLiteral("tabDropDown"),
    };
    return list;
}

// A null icon stays null, so callers can pass a failed lookup straight through.
QIcon Small(const QIcon& icon) {
    return icon.isNull() ? QIcon() : QIcon(icon.pixmap(kMenuIconSize, kMenuIconSize));
}

// A null key leaves the item's text alone; an empty but non-null key is still looked up.
void SetTitle(QAction* item, const QString& titleKey) {
    if (item != nullptr && !titleKey.isNull())
        item->setText(LoadLocalized(titleKey));
}

// The class acts as the delegate of every server menu.
class ServerMenuDelegate : public NSMenuDelegate {
public:
    // Both calls go to the static NAppHelp members, so one instance can serve every top menu and
    // group submenu alike.
    int numberOfItemsInMenu(QMenu* menu) override { return NAppHelp::numberOfItemsInMenu(menu); }
    bool updateItem(QMenu* menu, QAction* item, int index) override {
        return NAppHelp::updateItem(menu, item, index);
    }
};

// One delegate for all server menus, built on first use and kept for the program's life.
ServerMenuDelegate& Delegate() {
    static ServerMenuDelegate delegate;
    return delegate;
}

bool IsSubmenu(const QMenu* menu) {
    return MenuTitle(menu).endsWith(kSubmenuMark);
}

// The top menu's title is its key in the pop-up registry plus one letter for what it lists now. The letter is
// replaced, not appended, so the title does not grow each time the menu opens.
void SetListLetter(QMenu* menu, QChar letter) {
    // The first call stores the untouched title as the base; later calls build from it. For
    // example, base "X" gives "XG" and then "XS", never "XGS".
    QVariant base = menu->property(kBaseTitle);
    if (!base.isValid()) {
        base = MenuTitle(menu);
        menu->setProperty(kBaseTitle, base);
    }
    SetMenuTitle(menu, base.toString() + letter);
}

// The submenu is deleted only when it has the item's parent, as the group submenus made by
// updateItem do. Deletion is deferred to the event loop because this runs while the menu is being
// filled.
void DropSubmenu(QAction* item) {
    QMenu* old = item->menu();
    item->setMenu(nullptr);
    if (old != nullptr && old->parent() == item->parent())
        old->deleteLater();
}

} // namespace

// ---- texts and windows ----

void NAppHelp::SetPushButtonTextRes(QAbstractButton* button, const QString& key) {
    // A null button or null key leaves the button unchanged.
    if (button != nullptr && !key.isNull())
        button->setText(LoadLocalized(key));
}

void NAppHelp::SetStaticTextFromResource(QLabel* field, const QString& key) {
    if (field != nullptr && !key.isNull())
        field->setText(LoadLocalized(key));
}

// Answers a few bundle keys from fixed text or the application version; any other key gives an
// invalid QVariant.
QVariant NAppHelp::BoundleInfoFor(const QString& key) {
    if (key == QLatin1String("CFBundleName"))
        return QStringLiteral("Kestrow");
    if (key == QLatin1String("CFBundleShortVersionString") || key == QLatin1String("CFBundleVersion"))
        return QCoreApplication::applicationVersion();
    // Three digits, major, minor and patch: what the update server's version information is compared with.
    if (key == QLatin1String("CFBundleLevelVersion")) {
        // Each part counts only if it is a single digit. For example, "2.3.1" gives "231", "3.1"
        // gives "310", and "2.10.4" gives "204" because "10" has two characters.
        const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'));
        QString digits;
        for (int i = 0; i < 3; ++i)
            digits += i < parts.size() && parts.at(i).size() == 1 && parts.at(i).at(0).isDigit() ? parts.at(i)
                                                                                                  : QStringLiteral("0");
        return digits;
    }
    return {};
}

// Tag 0 edits only the window title; any other tag edits one tagged child.
void NAppHelp::InsertAppNameWindow(QWidget* window, int tag) {
    if (window == nullptr)
        return;
    const QString marker = QStringLiteral("#AppName");
    const QString name = BoundleInfoFor(QStringLiteral("CFBundleName")).toString();
    if (tag == 0) {
        window->setWindowTitle(window->windowTitle().replace(marker, name));
        return;
    }
    // Children are searched recursively, in the order findChildren returns them.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (ObjectTag(w) != tag)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(label->text().replace(marker, name));
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(button->text().replace(marker, name));
        else if (auto* field = qobject_cast<QLineEdit*>(w))
            field->setText(field->text().replace(marker, name));
        // Only the first widget with the tag is visited, even when it is none of the three kinds
        // and so is left unchanged.
        return;
    }
}

// Shows the bar and resets it to its minimum, so a restarted progress does not begin where the
// last one stopped.
void NAppHelp::StartProgress(QProgressBar* progress) {
    if (progress == nullptr)
        return;
    progress->setVisible(true);
    progress->setValue(progress->minimum());
}

void NAppHelp::StopProgress(QProgressBar* progress) {
    if (progress != nullptr)
        progress->setVisible(false);
}

// ---- menus and icons ----

QAction* NAppHelp::GetMenuItemForTag(int tag, int parentTag) {
    QMenuBar* bar = NSApplication::mainMenu();
    if (bar == nullptr)
        return nullptr;
    // Only the first top-level item carrying parentTag is searched. If it has no match, the result
    // is nullptr even when a later top-level item with the same tag holds one.
    for (QAction* top : bar->actions()) {
        if (ObjectTag(top) != parentTag || top->menu() == nullptr)
            continue;
        for (QAction* item : top->menu()->actions()) {
            if (ObjectTag(item) == tag)
                return item;
        }
        return nullptr;
    }
    return nullptr;
}

// Type 0 clears the icon, unlike SetMenuIcon, where type 0 keeps the current icon.
void NAppHelp::SetMainMenuIcon(OSType type, const QString& titleKey, int itemTag, int parentTag) {
    QAction* item = GetMenuItemForTag(itemTag, parentTag);
    if (item == nullptr)
        return;
    item->setIcon(type == 0 ? QIcon() : Small(NSWorkspace::iconForFileType(type)));
    SetTitle(item, titleKey);
}

void NAppHelp::SetMainMenuIconFromFile(const QString& imageName, const QString& titleKey, int itemTag,
                                       int parentTag) {
    SetMenuIconFromFile(imageName, titleKey, GetMenuItemForTag(itemTag, parentTag));
}

void NAppHelp::SetMainMenuIconFromOutsideFile(const QString& path, const QString& titleKey, int itemTag,
                                              int parentTag) {
    SetMenuIconFromOutsideFile(path, titleKey, GetMenuItemForTag(itemTag, parentTag));
}

// The title is used as given, not as a string-table key; a null title keeps the current text.
void NAppHelp::SetMainMenuIconForFile(const QString& path, const QString& title, int itemTag, int parentTag) {
    QAction* item = GetMenuItemForTag(itemTag, parentTag);
    if (item == nullptr)
        return;
    item->setIcon(path.isEmpty() ? QIcon() : Small(NSWorkspace::iconForFile(path)));
    if (!title.isNull())
        item->setText(title);
}

void NAppHelp::SetMenuIconFromFile(const QString& imageName, const QString& titleKey, QAction* item) {
    if (item == nullptr)
        return;
    // An empty image name clears the icon, whereas SetMenuIconFromOutsideFile keeps the icon for
    // an empty path.
    item->setIcon(imageName.isEmpty() ? QIcon() : Small(NamedImages::ImageNamed(imageName)));
    SetTitle(item, titleKey);
}

void NAppHelp::SetMenuIconFromOutsideFile(const QString& path, const QString& titleKey, QAction* item) {
    if (item == nullptr)
        return;
    if (!path.isEmpty())
        item->setIcon(Small(QIcon(path)));
    SetTitle(item, titleKey);
}

void NAppHelp::SetMenuIcon(OSType type, const QString& titleKey, QAction* item) {
    if (item == nullptr)
        return;
    if (type != 0)
        item->setIcon(Small(NSWorkspace::iconForFileType(type)));
    SetTitle(item, titleKey);
}

// ---- images and themes ----

NImage NAppHelp::LocalizedImage(const QString& name) {
    // Looks for the name's file with a tif or png extension. The icon is registered under the name
    // so later ImageNamed lookups find it; without a file the result is an empty image.
    const QString path = NamedImages::ImageFile(name, {QStringLiteral("tif"), QStringLiteral("png")});
    if (path.isEmpty())
        return {};
    QIcon icon(path);
    NamedImages::SetImageNamed(name, icon);
    return NImage(icon, name);
}

void NAppHelp::SetAppInactive(bool inactive) {
    gInactive = inactive;
}

// For example, "M_up" comes back unchanged. With the reduced set, "up_on" becomes "5_up_on" and
// "tabX" stays "tabX". With the full set, "up_on" becomes "M_up_on", or "I_up_on" while the
// application is inactive.
QString NAppHelp::ThemeButtonFileName(const QString& name, bool reducedSet) {
    if (name.startsWith(QLatin1String("M_")))
        return name;
    if (reducedSet)
        return ThemeList().contains(name) ? QStringLiteral("5_") + name : name;
    return (gInactive ? QStringLiteral("I_") : QStringLiteral("M_")) + name;
}

void NAppHelp::SetThemeButtonFromButton(QAbstractButton* button, bool reducedSet) {
    if (button == nullptr)
        return;
    auto themed = [reducedSet](const QString& name) {
        // Drops a one-character prefix before '_' (for example "M_", "I_" or "5_") so the name can
        // be themed again; any name with '_' as its second character loses its first two
        // characters.
        const QString rest = name.size() > 1 && name[1] == u'_' ? name.mid(2) : name;
        return ThemeButtonFileName(rest, reducedSet);
    };
    // Each image is set under its new name, so a later call strips and rethemes that name again.
    const QString image = NamedImages::ButtonImageName(button);
    const QString alternate = NamedImages::ButtonAlternateImageName(button);
    if (!image.isEmpty()) {
        const QString name = themed(image);
        NamedImages::SetButtonImage(button, name, NamedImages::ImageNamed(name));
    }
    if (!alternate.isEmpty()) {
        const QString name = themed(alternate);
        NamedImages::SetButtonAlternateImage(button, name, NamedImages::ImageNamed(name));
    }
}

// ---- server pop-ups ----

QIcon NAppHelp::GroupImage() {
    // Built once, at the first call, and shared by every group row.
    static const QIcon image = Small(NamedImages::ImageNamed(QStringLiteral("srvgrp")));
    return image;
}

void NAppHelp::FillComboWithServerList(NSPopUpButton* popUp, const QString& selectObjectURL) {
    if (popUp == nullptr)
        return;
    QMenu* menu = popUp->Menu();
    // An empty title would be a prefix of every menu's title and catch every choice.
    if (MenuTitle(menu).isEmpty())
        SetMenuTitle(menu, QStringLiteral("ServerPopUp%1").arg(reinterpret_cast<quintptr>(popUp), 0, 16));
    else
        SetMenuTitle(menu, MenuTitle(menu));
    // Makes sure the two fixed top rows exist: an item showing the current choice, and a separator
    // below it.
    if (menu->actions().isEmpty())
        menu->addAction(QString());
    if (menu->actions().size() < kFixedTopItems)
        menu->addSeparator();
    // The title saved here has no letter, so SetListLetter appends G or S to this key and not to
    // an older lettered title.
    menu->setProperty(kBaseTitle, MenuTitle(menu));
    NSMenuDelegate::SetDelegate(menu, &Delegate());
    popUp->synchronizeTitleAndSelectedItem();
    popUp->selectItemAtIndex(0);
    // Registering under the title lets ComboDidSelect find every pop-up sharing this menu when one
    // of its rows is chosen.
    PopUpRegistry::Register(MenuTitle(menu), popUp);

    // Without an address book or a URL to select, row 0 stays as it was.
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (selectObjectURL.isEmpty() || book == nullptr)
        return;
    const std::optional<NAddrBookEntry> entry = book->GetEntryForObjectURL(selectObjectURL);
    if (!entry)
        return;
    // Row 0 shows the choice: its name, its protocol's icon, and its object URL as the row's data.
    QAction* first = popUp->itemAtIndex(0);
    first->setText(entry->name);
    first->setIcon(Small(book->IconForProtocol(entry->protocol)));
    first->setData(entry->objectURL);
    popUp->selectItemAtIndex(0);
}

// Counts the rows when a menu opens. For example, 3 groups list as groups, 3+2=5 rows. Exactly 1
// group skips the group level and lists that group's servers directly. 0 groups, or no address
// book, gives only the 2 fixed rows.
int NAppHelp::numberOfItemsInMenu(QMenu* menu) {
    if (menu == nullptr)
        return 0;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (IsSubmenu(menu)) {
        // The group index is the represented object of the item that opens this submenu.
        const QVariant group = menu->property(kGroupIndex);
        if (book == nullptr || !group.isValid())
            return 0;
        // The group must be selected first, because ServerCount counts only the selected group's
        // servers.
        book->SelectGroup(group.toInt());
        return book->ServerCount();
    }
    const int groups = book != nullptr ? book->GroupCount() : 0;
    if (groups != 1) {
        SetListLetter(menu, kGroupsLetter);
        return groups + kFixedTopItems;
    }
    // groups is 1 here, which can only happen when book is non-null.
    book->SelectGroup(0);
    SetListLetter(menu, kServersLetter);
    return book->ServerCount() + kFixedTopItems;
}

// Fills one row as the menu is shown; every path returns true, and the fixed top rows are never
// touched.
bool NAppHelp::updateItem(QMenu* menu, QAction* item, int index) {
    if (menu == nullptr || item == nullptr)
        return true;
    const bool top = !IsSubmenu(menu);
    if (top && index < kFixedTopItems)
        return true;
    // Top-menu rows are offset by the fixed rows; for example, index 4 becomes list entry 2.
    // Submenu rows map one to one.
    const int listIndex = top ? index - kFixedTopItems : index;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (book == nullptr)
        return true;
    // Every listed row is a plain item, never a separator.
    item->setSeparator(false);
    // Each group row gets a fresh submenu titled with '*' and carrying its group index, so
    // numberOfItemsInMenu later selects that group and lists its servers. The old submenu is
    // dropped first, so repeated openings do not pile up menus.
    if (MenuTitle(menu).endsWith(kGroupsLetter)) {
        item->setText(book->GroupName(listIndex));
        item->setIcon(GroupImage());
        item->setData(listIndex);
        DropSubmenu(item);
        auto* submenu = new QMenu(menu);
        SetMenuTitle(submenu, MenuTitle(menu) + kSubmenuMark);
        submenu->setProperty(kGroupIndex, listIndex);
        NSMenuDelegate::SetDelegate(submenu, &Delegate());
        item->setMenu(submenu);
        NSPopUpButton::SetItemHasOwnAction(item, true);
        return true;
    }
    // A row that held a group last time loses its submenu before it shows a server.
    DropSubmenu(item);
    const std::optional<NAddrBookEntry> entry = book->ServerAt(listIndex);
    // A missing entry leaves a blank row with no data.
    item->setText(entry ? entry->name : QString());
    item->setIcon(entry ? Small(book->IconForProtocol(entry->protocol)) : QIcon());
    item->setData(entry ? QVariant(entry->objectURL) : QVariant());
    NSPopUpButton::SetItemHasOwnAction(item, true);
    // Rows are refilled at every opening, so the property keeps the action connected only once;
    // otherwise each fill would add another ComboDidSelect call per choice.
    if (!item->property(kComboConnected).toBool()) {
        item->setProperty(kComboConnected, true);
        QObject::connect(item, &QAction::triggered, item, [item] { ComboDidSelect(item); });
    }
    return true;
}

// The item's parent is the menu it sits in, either the top menu or a group submenu.
void NAppHelp::ComboDidSelect(QAction* item) {
    const auto* menu = item != nullptr ? qobject_cast<const QMenu*>(item->parent()) : nullptr;
    if (menu == nullptr)
        return;
    // That title is the registered key plus a letter, and '*' in a submenu. Each pop-up found gets
    // the chosen row copied into row 0, and its action is sent when it has one.
    for (NSPopUpButton* popUp : PopUpRegistry::ForMenuTitle(MenuTitle(menu))) {
        QAction* first = popUp->itemAtIndex(0);
        if (first == nullptr)
            continue;
        first->setText(item->text());
        first->setIcon(item->icon());
        first->setData(item->data());
        popUp->selectItemAtIndex(0);
        if (popUp->HasAction())
            popUp->SendAction();
    }
}

// Lists only the server's favourite folders; with no pop-up or no address book, the menu is left
// unchanged.
void NAppHelp::FillComboWithServerFavorities(NSPopUpButton* popUp, const QString& serverObjectURL) {
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (popUp != nullptr && book != nullptr)
        book->GetRemoteFavorList(popUp->Menu(), serverObjectURL, true);
}
