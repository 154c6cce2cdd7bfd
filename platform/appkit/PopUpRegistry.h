#pragma once
// Open pop-ups found by the title of their menu: a choice in any menu below a registered pop-up (whose titles
// start with the pop-up's key) is routed back to that pop-up. A pop-up that is destroyed drops out.

#include <QList>
#include <QString>

class NSPopUpButton;

class PopUpRegistry {
public:
    static void Register(const QString& menuTitle, NSPopUpButton* popUp);
    static void Unregister(const QString& menuTitle);
    // Every live pop-up whose key is a prefix of the title.
    static QList<NSPopUpButton*> ForMenuTitle(const QString& title);
    static int Count();
};
