#pragma once
// Menus filled when they are about to open: the delegate says how many items the menu holds, the menu is
// grown or cut to that count, and the delegate then fills each item by its index.

#include <QString>

class QAction;
class QMenu;

// A menu's own title. Qt shows a submenu under the text of the item that opens it and makes that its title,
// so code that finds menus by title keeps the title here; a menu without one answers its Qt title.
QString MenuTitle(const QMenu* menu);
void SetMenuTitle(QMenu* menu, const QString& title);

class NSMenuDelegate {
public:
    virtual ~NSMenuDelegate() = default;
    virtual int numberOfItemsInMenu(QMenu* menu) = 0;
    // Fills the item at the index; false stops the update.
    virtual bool updateItem(QMenu* menu, QAction* item, int index) = 0;

    // Makes the delegate fill the menu each time it is about to show. The delegate must outlive the menu.
    static void SetDelegate(QMenu* menu, NSMenuDelegate* delegate);
    static NSMenuDelegate* Delegate(const QMenu* menu);
    // What happens before the menu shows: count, grow or cut, fill.
    static void Update(QMenu* menu);
};
