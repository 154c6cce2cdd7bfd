#pragma once
// A button that opens a menu and shows the chosen item as its title, with submenus allowed (a combo box has
// none). Item 0 is the current choice of the server and favourite pop-ups; choosing another item of the
// top menu selects it and sends the pop-up's action.

#include <QPushButton>
#include <functional>

class QAction;
class QMenu;

class NSPopUpButton : public QPushButton {
public:
    explicit NSPopUpButton(QWidget* parent = nullptr);

    QMenu* Menu() const { return iMenu; }
    QAction* itemAtIndex(int index) const;
    int numberOfItems() const;
    void selectItemAtIndex(int index);
    void selectItem(QAction* item);
    QAction* selectedItem() const;
    // Shows the selected item's title and icon on the button.
    void synchronizeTitleAndSelectedItem();

    // The pop-up's action, sent with the pop-up when the user chose an item.
    void SetAction(std::function<void(NSPopUpButton*)> action) { iAction = std::move(action); }
    bool HasAction() const { return static_cast<bool>(iAction); }
    void SendAction();

    // An item marked so runs only its own handler when chosen; the pop-up neither selects it nor sends.
    static void SetItemHasOwnAction(QAction* item, bool own);

private:
    QMenu* iMenu;
    QAction* iSelected = nullptr;
    std::function<void(NSPopUpButton*)> iAction;
};
