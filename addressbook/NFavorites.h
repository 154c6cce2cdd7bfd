#pragma once
// The favourites of the panes' favourites buttons. Local favourites are folders and files kept under
// "LocalFavors" in the user defaults, newest first; remote favourites are the folder shortcuts (Path
// entries) of the address-book server a pane is connected to; older remote favourites come read-only from
// "Kestrow Favorites.plist". The menus built here carry what an item stands for as its data: the local
// path, or the type letter followed by the remote path.

#include "addressbook/NServerNode.h"
#include "foundation/sheets/MainLinks.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class NFileBrowser;
class QMenu;

class NFavorites {
public:
    static QVariantList GetLocalFavorArray();
    static void SaveLocalFavors(const QVariantList& favourites);
    // False for an empty path or name; the new favourite goes first.
    static bool AddLocalFavor(const QString& path, const QString& name);
    static bool LocalFavorExists(const QString& path);
    // Whether the pane's server already keeps the path among its favourites.
    static bool RemoteFavorExists(const QString& path, NFileBrowser* browser);
    // A Path entry of type "D", "L" or "F" under the source entry of the pane's server, saved at once;
    // false when the pane has no such server or the address book could not keep it.
    static bool AddRemoteFavor(const QString& path, const QString& name, const QString& type,
                               NFileBrowser* browser);
    // The entry a server copy was made from (the entry itself for an ordinary one) and, when asked, its
    // Path entries; null (and no paths) when there is none.
    static NServerNode GetOrgServerEqualTo(const NTreeNode& entry, std::vector<CDObjectID>* paths);
    // The address-book entry of the server the pane is connected to; null for a local pane or a server
    // that did not come from the address book.
    static NServerNode ServerOfPane(const NFileBrowser* browser);

    // Menu builders; false when nothing could be listed.
    static bool GetLocalFavorList(QMenu* menu);
    static bool GetRemoteFavorList(QMenu* menu, const CDObjectID& abObject, bool onlyFolders);
    static bool GetRemoteFavorList(QMenu* menu, quint64 favorId, bool onlyFolders);

    // The dictionary of a favourites property list: a relative name is taken in the application's support
    // folder; unreadable or missing reads as empty.
    static QVariantMap GetABFavorsFrom(const QString& fileName);
    static QString CorrectFilePath(const QString& path);

    // What the panes' buttons and the favourites menus reach through the application's link.
    static NFavoritesLink* Link();
};
