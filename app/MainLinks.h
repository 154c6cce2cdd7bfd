#pragma once
// The few calls the application's delegate makes on neighbours whose classes come later (the transfer
// manager, the status icon, the side bar, the address book's store). Each is a null pointer until its
// owner registers one at the launch step that makes it; the delegate then calls it as the object itself.

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

class NDocument;
class QMenu;
class QWidget;

// The transfer manager.
class NMTMLink {
public:
    // 1 idle, 2 transferring, 3 idle with errors, 4 transferring with errors.
    virtual int MainState() const = 0;
    virtual void ShowWindow() = 0;
    virtual QWidget* Window() const = 0;
    virtual bool IsLocked() const = 0;
    virtual void SetLocked(bool locked) = 0;

protected:
    ~NMTMLink() = default;
};

// The menu-bar status icon.
class NStatusIconLink {
public:
    virtual bool ShowWithState(int state) = 0;
    virtual void Hide() = 0;

protected:
    ~NStatusIconLink() = default;
};

// The side bar's reader of the desktop's places.
class NSideBarLink {
public:
    virtual void RemoveDeadFiles() = 0;
    virtual void InitializeSideBaritems() = 0;
    // Reads the places again; Lock/Unlock keep the three parallel lists still while they are read.
    virtual void ReadSideBarItems() {}
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual QStringList Names() const { return {}; }
    virtual QStringList Paths() const { return {}; }
    virtual QList<QIcon> Icons() const { return {}; }

protected:
    ~NSideBarLink() = default;
};

// The stores saved when the application quits, and the address book's open state (0 closed, 1 in a tab,
// 2 in its own window).
class NQuitStoresLink {
public:
    virtual int AddressBookOpenState() const = 0;
    virtual void Save() = 0;

protected:
    ~NQuitStoresLink() = default;
};

// The own favourites of the favourites menus.
class NFavoritesLink {
public:
    // Adds the favourites as items of the menu; false when it could not.
    virtual bool GetLocalFavorList(QMenu* menu) = 0;

protected:
    ~NFavoritesLink() = default;
};

// The quick-connect sheet of a document.
class NQuickConnectLink {
public:
    virtual void QuickConnect(NDocument* document, const QString& address) = 0;

protected:
    ~NQuickConnectLink() = default;
};

// A window or action a menu command reaches (history, about, Bonjour browser, upgrade check, disc
// burning, default ftp handler); the argument is the command's (a tag, a switch state), 0 when it has none.
class NCommandLink {
public:
    virtual void Perform(int argument) = 0;

protected:
    ~NCommandLink() = default;
};
