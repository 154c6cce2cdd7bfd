#pragma once
// What the server pop-ups ask of the address book: its groups, the servers of the selected group, an entry
// by its object URL, the icon of a protocol and a server's favourite folders. The address book installs
// itself as the shared link; until then (and in programs without one) the pop-ups list no servers.
// Implementations answer "none" instead of failing and never throw.

#include "platform/cf/CFBase.h"

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class CServerInfo;
class NBrowserView;
class NTabs;
class QMenu;
class QWidget;

struct NAddrBookEntry {
    QString objectURL; // stable identity; pop-up items carry it as their represented object
    QString name;
    int protocol = 0;
};

// One of a server's stored paths (its favourite folders and files).
struct NAddrBookPath {
    QString name;
    QString path;
    QDateTime date;
};

class NAddrBookLink {
public:
    virtual ~NAddrBookLink() = default;

    virtual int GroupCount() const = 0;
    virtual QString GroupName(int index) const = 0;
    // Selecting a group makes the server list arrange that group's servers.
    virtual void SelectGroup(int index) = 0;
    virtual int ServerCount() const = 0;
    virtual std::optional<NAddrBookEntry> ServerAt(int index) const = 0;
    virtual std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString& objectURL) const = 0;
    virtual QIcon IconForProtocol(int protocol) const = 0;
    // The icon of one of the address book's own groups, by its sortIndex; none: a null icon.
    virtual QIcon IconForGroup(int /*groupKind*/) const { return {}; }
    // Fills the menu with the server's favourite paths (folders only when asked); nothing for an unknown URL.
    virtual void GetRemoteFavorList(QMenu* menu, const QString& objectURL, bool onlyFolders) = 0;
    // Adds the server entry a connection was made from to the recent connections; none: nothing.
    virtual void StoreRecentConnection(CFTypeRef abObject) {}
    // Fills the record with the server entry of the URL; false, with the record untouched, when there is
    // none.
    virtual bool CServerInfoOfOryginal(const QString& /*objectURL*/, CServerInfo* /*server*/) const {
        return false;
    }

    // Shows the address book inside the strip's selected tab (true) or in its own window (false).
    virtual bool ShowForTabs(NTabs* /*tabs*/, const QString& /*previousTitle*/, NBrowserView* /*view*/) {
        return false;
    }
    // Closes it; shown inside a tab, the strip gets its tab back.
    virtual void Close() {}
    // 0 closed, 1 shown inside a tab, 2 in its own window.
    virtual int OpenState() const { return 0; }
    // The browser view the address book covers while shown inside a tab.
    virtual NBrowserView* CoveredView() const { return nullptr; }
    // Whether the widget is one of the address book's own (its lists, its fields).
    virtual bool OwnsWidget(const QWidget* /*widget*/) const { return false; }
    // The window's menu items it answers while its focus is in it, by their actions: "DeleteItem:" removes
    // the focused list's selection after its question, "MakeDuplicate:" duplicates the selected server.
    // Whether it answers the action, and the action itself; other actions: false and nothing.
    virtual bool ValidateCommand(const QString& /*action*/) const { return false; }
    virtual void PerformCommand(const QString& /*action*/) {}
    // The login an entry keeps, and saving the address book after such a change; none: nothing.
    virtual void SetUser(CFTypeRef /*abObject*/, const QString& /*user*/) {}
    virtual void SetPass(CFTypeRef /*abObject*/, const QString& /*password*/) {}
    virtual void QuickSave() {}
    // The proxy ("host@user:password") and firewall method an entry keeps, and its remote start folder.
    virtual void SetProxy(CFTypeRef /*abObject*/, const QString& /*proxy*/, int /*method*/) {}
    virtual void SetRemoteFolder(CFTypeRef /*abObject*/, const QString& /*folder*/) {}
    // The object URLs of every stored server, group by group in the address book's order.
    virtual QStringList AllServerIds() { return {}; }
    // The stored paths of the server entry of the URL, in the store's order; none for an unknown URL.
    virtual std::vector<NAddrBookPath> ServerPaths(const QString& /*objectURL*/) const { return {}; }
    // Commits the pending edits and saves the address book; false when that failed (the edits stay).
    virtual bool CommitEdits() { return false; }
    // Drops every unsaved edit of the address book; its lists show the store as saved.
    virtual void RollbackEdits() {}

    // The shared link, or nullptr. The link must outlive its installation.
    static NAddrBookLink* Shared();
    static void SetShared(NAddrBookLink* link);
};
