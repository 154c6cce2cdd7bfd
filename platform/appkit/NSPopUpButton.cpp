/*
 * Makes a push button whose own menu drives a selection. A chosen item of the top menu becomes the
 * selected item, and the button then shows its text and icon and sends its action. Items marked as
 * having their own action are ignored by the button. The selection is a plain pointer that is
 * checked against the menu's current items each time it is read.
 */
#include "platform/appkit/NSPopUpButton.h"

#include <QAction>
#include <QMenu>

namespace {
const char* const kOwnAction = "kestrowOwnAction";
}

NSPopUpButton::NSPopUpButton(QWidget* parent) : QPushButton(parent), iMenu(new QMenu(this)) {
    setMenu(iMenu);
    // triggered also arrives for items of submenus; those send the action without changing the
    // selection.
    QObject::connect(iMenu, &QMenu::triggered, this, [this](QAction* item) {
        if (item->property(kOwnAction).toBool())
            return;
        if (iMenu->actions().contains(item))
            selectItem(item);
        SendAction();
    });
}

QAction* NSPopUpButton::itemAtIndex(int index) const {
    const QList<QAction*> items = iMenu->actions();
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

int NSPopUpButton::numberOfItems() const {
    return static_cast<int>(iMenu->actions().size());
}

void NSPopUpButton::selectItemAtIndex(int index) {
    selectItem(itemAtIndex(index));
}

void NSPopUpButton::selectItem(QAction* item) {
    iSelected = item;
    synchronizeTitleAndSelectedItem();
}

QAction* NSPopUpButton::selectedItem() const {
    // An item no longer in the top menu reads as none, so the next synchronize clears the title
    // and icon.
    return iSelected != nullptr && iMenu->actions().contains(iSelected) ? iSelected : nullptr;
}

void NSPopUpButton::synchronizeTitleAndSelectedItem() {
    QAction* item = selectedItem();
    setText(item != nullptr ? item->text() : QString());
    setIcon(item != nullptr ? item->icon() : QIcon());
}

void NSPopUpButton::SendAction() {
    if (iAction)
        iAction(this);
}

void NSPopUpButton::SetItemHasOwnAction(QAction* item, bool own) {
    if (item != nullptr)
        item->setProperty(kOwnAction, own);
}
