/*
 * Keeps a table from each menu to its delegate and hooks the menu's aboutToShow once, so Update
 * fills the menu each time just before it opens. Update asks the delegate for a count, trims or
 * pads the menu's actions to it, and then lets the delegate fill each item by index. Menu titles
 * are kept in a property apart from Qt's own title.
 */
#include "platform/appkit/NSMenuDelegate.h"

#include <QAction>
#include <QHash>
#include <QMenu>
#include <QPointer>

namespace {

const char* const kDelegateConnected = "kestrowMenuDelegateConnected";

QHash<const QMenu*, NSMenuDelegate*>& Delegates() {
    static QHash<const QMenu*, NSMenuDelegate*> delegates;
    return delegates;
}

const char* const kMenuTitle = "kestrowMenuTitle";

} // namespace

QString MenuTitle(const QMenu* menu) {
    if (menu == nullptr)
        return {};
    // A title set through SetMenuTitle wins even when it is empty, and it holds even after Qt
    // changes the menu's title.
    const QVariant own = menu->property(kMenuTitle);
    return own.isValid() ? own.toString() : menu->title();
}

void SetMenuTitle(QMenu* menu, const QString& title) {
    if (menu == nullptr)
        return;
    menu->setProperty(kMenuTitle, title);
    menu->setTitle(title);
}

void NSMenuDelegate::SetDelegate(QMenu* menu, NSMenuDelegate* delegate) {
    if (menu == nullptr)
        return;
    if (delegate == nullptr) {
        // The hooks stay connected, but Update then finds no delegate and leaves the menu alone.
        Delegates().remove(menu);
        return;
    }
    Delegates().insert(menu, delegate);
    // The property keeps a second SetDelegate from connecting again, so Update runs once per show.
    if (!menu->property(kDelegateConnected).toBool()) {
        menu->setProperty(kDelegateConnected, true);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { Update(menu); });
        // Removes the entry, so a later menu at the same address is not taken for this one.
        QObject::connect(menu, &QObject::destroyed, [menu] { Delegates().remove(menu); });
    }
}

NSMenuDelegate* NSMenuDelegate::Delegate(const QMenu* menu) {
    return Delegates().value(menu, nullptr);
}

void NSMenuDelegate::Update(QMenu* menu) {
    NSMenuDelegate* delegate = Delegate(menu);
    if (delegate == nullptr)
        return;
    // A negative count is treated as zero, which empties the menu.
    const int count = std::max(0, delegate->numberOfItemsInMenu(menu));
    QList<QAction*> items = menu->actions();
    while (items.size() > count) {
        QAction* last = items.takeLast();
        menu->removeAction(last);
        QMenu* submenu = last->menu();
        // Only actions and submenus the menu owns are deleted; the others are just removed.
        if (last->parent() == menu)
            delete last;
        if (submenu != nullptr && submenu->parent() == menu)
            delete submenu;
    }
    while (items.size() < count)
        items.append(menu->addAction(QString()));
    for (int i = 0; i < count; ++i) {
        // Guarded because updateItem may delete items. Filling stops at a deleted item or on
        // false, and the later items keep their old contents.
        QPointer<QAction> item(items[i]);
        if (item.isNull() || !delegate->updateItem(menu, item.data(), i))
            break;
    }
}
