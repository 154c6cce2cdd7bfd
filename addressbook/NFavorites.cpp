/*
 * Builds the favourites menus and stores both kinds of favourite. Local favourites are a list of
 * name and path maps in the user defaults; each change reads the whole list and writes it back.
 * Remote favourites are Path entries that the address book keeps under a server entry. A pane
 * reaches that entry in two steps: ServerOfPane finds the entry the pane's connection came from,
 * and GetOrgServerEqualTo resolves it to the entry it was copied from. Each menu item carries its
 * target as data, built by the helpers at the top, and the Link at the end forwards the panes'
 * calls to these static methods.
 */
#include "addressbook/NFavorites.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NABArrayController.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NPathNode.h"
#include "document/DocumentConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/PropertyList.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FilesTypes.h"
#include "window/NFileBrowser.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeDatabase>

namespace {

// The user-defaults key that holds the whole local list; kName and kPath are the keys inside each
// stored map.
const QString kLocalFavors = QStringLiteral("LocalFavors");
const QString kName = QStringLiteral("Name");
const QString kPath = QStringLiteral("Path");
// Used by GetRemoteFavorList(quint64) and as the fallback of GetABFavorsFrom; CorrectFilePath
// leaves this name unchanged because its suffix is already plist.
const QString kOldFavorites = QStringLiteral("Kestrow Favorites.plist");
constexpr int kMenuIconSize = 16;

// Renders the icon once at 16 by 16, so every menu row has the same size whatever sizes the source
// icon offers.
QIcon MenuIcon(const QIcon& icon) {
    return QIcon(icon.pixmap(kMenuIconSize, kMenuIconSize));
}

// A menu takes "&" for a shortcut mark; a name shows as typed.
QString MenuTitle(QString name) {
    // "R&D" becomes "R&&D", which the menu shows as R&D with no shortcut; FavoriteItemsSet undoes
    // this when it reads the titles back.
    return name.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Folders get the folder icon; anything else the icon of its name's extension, else a plain document's.
QIcon RemoteIcon(const QString& type, const QString& name) {
    if (type == ab::kPathTypeFolder)
        return MenuIcon(NSWorkspace::iconForFileType(NSWorkspace::FourCC("fldr")));
    if (name.contains(QLatin1Char('.'))) {
        // The candidate types come from the name's extension. The first candidate whose theme has
        // its own icon or its generic icon wins; a name without a dot skips the look-up entirely.
        const QList<QMimeType> kinds = QMimeDatabase().mimeTypesForFileName(name);
        for (const QMimeType& kind : kinds) {
            QIcon icon = QIcon::fromTheme(kind.iconName());
            if (icon.isNull())
                icon = QIcon::fromTheme(kind.genericIconName());
            if (!icon.isNull())
                return MenuIcon(icon);
        }
    }
    // Reached for names with no dot, or when no candidate type has a theme icon.
    return MenuIcon(NSWorkspace::iconForFileType(NSWorkspace::FourCC("docu")));
}

// One remote favourite: the represented text is the type letter followed by the path, shown without the
// letter as the tool tip. Without a represented text the item has no data and no tool tip.
void AddRemoteItem(QMenu* menu, const QString& name, const QString& type, const QString& path) {
    // With type "D" and path "/pub", the data is "D/pub" and the tool tip is "/pub". An empty type
    // or path leaves both unset, so the item still shows but carries nothing.
    const QString represented = type.isEmpty() || path.isEmpty() ? QString() : type + path;
    QAction* item = menu->addAction(RemoteIcon(type, name), MenuTitle(name));
    if (!represented.isEmpty()) {
        item->setData(represented);
        item->setToolTip(PlainToolTip(represented.mid(1)));
    }
}

} // namespace

// ---- Local favourites ----

QVariantList NFavorites::GetLocalFavorArray() {
    // A missing key, or a value that is not a list, reads as an empty list.
    return UserDefaults::Standard().ObjectForKey(kLocalFavors).toList();
}

void NFavorites::SaveLocalFavors(const QVariantList& favourites) {
    UserDefaults::Standard().SetObject(kLocalFavors, favourites);
    UserDefaults::Standard().Synchronize();
}

bool NFavorites::AddLocalFavor(const QString& path, const QString& name) {
    if (path.isEmpty() || name.isEmpty())
        return false;
    // No duplicate check is made here; LocalFavorExists is the separate test for a path already
    // stored.
    QVariantList favourites = GetLocalFavorArray();
    // Prepending keeps the stored list newest first, and the menu shows it in that order.
    favourites.prepend(QVariantMap{{kName, name}, {kPath, path}});
    SaveLocalFavors(favourites);
    return true;
}

bool NFavorites::LocalFavorExists(const QString& path) {
    // Compares the stored path string exactly, so a path that differs only by a trailing slash
    // counts as a different favourite.
    for (const QVariant& favourite : GetLocalFavorArray())
        if (favourite.toMap().value(kPath).toString() == path)
            return true;
    return false;
}

bool NFavorites::GetLocalFavorList(QMenu* menu) {
    if (menu == nullptr)
        return false;
    const QVariantList favourites = GetLocalFavorArray();
    bool added = false;
    for (int i = 0; i < favourites.size(); ++i) {
        const QVariantMap favourite = favourites.at(i).toMap();
        const QString name = favourite.value(kName).toString();
        FSSpec spec;
        QString fullPath;
        // A favourite whose folder went away stays stored but is not offered.
        if (name.isEmpty() || !NAppHelp::GetSpecFromPrefs(favourite, &spec, kPath, &fullPath) ||
            spec.vRefNum == kDisksViewRefNum || !QFileInfo::exists(fullPath))
            continue;
        QIcon icon = NSWorkspace::iconForFile(fullPath);
        if (icon.isNull())
            icon = NSWorkspace::iconForFileType(NSWorkspace::FourCC("unfs"));
        QAction* item = menu->addAction(MenuIcon(icon), MenuTitle(name));
        item->setData(fullPath);
        item->setToolTip(PlainToolTip(fullPath));
        // The tag is the index into the stored list, not the menu position. Skipped entries leave
        // gaps in the tags, so each tag still points back at its own stored map.
        SetObjectTag(item, i);
        added = true;
    }
    // False both for an empty list and for a list whose every entry was skipped.
    return added;
}

// ---- Remote favourites ----

NServerNode NFavorites::ServerOfPane(const NFileBrowser* browser) {
    // Each failed step gives a null node: no address book, no pane, a local pane, no connection
    // info, no stored object URL, a URL that no longer resolves, or an entry that is not a server.
    NNewAddrBook* book = SharedAddressBook();
    if (book == nullptr || browser == nullptr || browser->Type() != kPaneRemote ||
        browser->iConnectInfo == nullptr)
        return {};
    // The connection keeps its address-book object as a URI string, which the book turns back into
    // an entry.
    const auto url = static_cast<CFStringRef>(browser->iConnectInfo->GetABObject());
    if (url == nullptr)
        return {};
    const NTreeNode entry = book->GetEntryForObjectURL(CFStringGetQString(url));
    if (entry.isNull() || entry.objectID().entity != ab::kServerEntity)
        return {};
    return NServerNode(entry);
}

NServerNode NFavorites::GetOrgServerEqualTo(const NTreeNode& entry, std::vector<CDObjectID>* paths) {
    NNewAddrBook* book = SharedAddressBook();
    // Cleared first, so a failed look-up never leaves the caller's earlier paths behind.
    if (paths != nullptr)
        paths->clear();
    if (book == nullptr || entry.isNull() || entry.objectID().entity != ab::kServerEntity)
        return {};
    const NServerNode source = book->GetOryginalOf(NServerNode(entry));
    if (!source.isNull() && paths != nullptr) {
        std::vector<NTreeChild> rows;
        for (const CDObjectID& id : book->GetPathsOf(source))
            rows.emplace_back(id);
        // Sorted by the path order (date, then name, both ascending), so the menus list favourites
        // oldest first.
        NABArrayController::Arrange(&rows, book->pathSortDescriptors());
        for (const NTreeChild& row : rows)
            paths->push_back(std::get<CDObjectID>(row));
    }
    return source;
}

bool NFavorites::RemoteFavorExists(const QString& path, NFileBrowser* browser) {
    std::vector<CDObjectID> paths;
    // A pane connected through a recent or quick-connect copy finds the favourites of the entry
    // that copy was made from.
    const NServerNode source = GetOrgServerEqualTo(ServerOfPane(browser), &paths);
    if (source.isNull())
        return false;
    for (const CDObjectID& id : paths)
        if (NPathNode(source.context(), id).path() == path)
            return true;
    return false;
}

bool NFavorites::AddRemoteFavor(const QString& path, const QString& name, const QString& type,
                                NFileBrowser* browser) {
    NNewAddrBook* book = SharedAddressBook();
    // The favourite goes under the source entry, not under the copy the pane connected through, so
    // later look-ups through any copy that resolves to the same source find it.
    const NServerNode source = GetOrgServerEqualTo(ServerOfPane(browser), nullptr);
    if (book == nullptr || source.isNull() || path.isEmpty() || name.isEmpty())
        return false;
    return book->AddPath(path, name, type, source.objectID());
}

bool NFavorites::GetRemoteFavorList(QMenu* menu, const CDObjectID& abObject, bool onlyFolders) {
    NNewAddrBook* book = SharedAddressBook();
    if (book == nullptr || menu == nullptr)
        return false;
    std::vector<CDObjectID> paths;
    // Unlike the local builder, this returns true once a source entry is found, even if every path
    // was filtered out.
    const NServerNode source = GetOrgServerEqualTo(book->GetEntryForObjectID(abObject), &paths);
    if (source.isNull())
        return false;
    for (const CDObjectID& id : paths) {
        const NPathNode path(source.context(), id);
        if (onlyFolders && path.type() != ab::kPathTypeFolder)
            continue;
        AddRemoteItem(menu, path.name(), path.type(), path.path());
    }
    return true;
}

bool NFavorites::GetRemoteFavorList(QMenu* menu, quint64 favorId, bool onlyFolders) {
    if (menu == nullptr || favorId == 0)
        return false;
    // The older file maps each favourites id, written as a decimal string, to a list of Name, Type
    // and Path maps; the file is read again on every call.
    const QVariantList favourites = GetABFavorsFrom(kOldFavorites).value(QString::number(favorId)).toList();
    if (favourites.isEmpty())
        return false;
    for (const QVariant& element : favourites) {
        const QVariantMap favourite = element.toMap();
        const QString name = favourite.value(QStringLiteral("Name")).toString();
        const QString type = favourite.value(QStringLiteral("Type")).toString();
        // Unnamed entries are dropped even when no type filter applies.
        if (name.isEmpty() || (onlyFolders && type != ab::kPathTypeFolder))
            continue;
        AddRemoteItem(menu, name, type, favourite.value(QStringLiteral("Path")).toString());
    }
    return true;
}

// ---- The older favourites file ----

QVariantMap NFavorites::GetABFavorsFrom(const QString& fileName) {
    // The extension is forced to plist before the path is resolved; an empty name stays empty and
    // falls back to the older file.
    QString path = CorrectFilePath(fileName);
    if (path.isEmpty())
        path = kOldFavorites;
    // A path not starting with "/" is taken inside the application support folder.
    if (!path.startsWith(QLatin1Char('/')))
        path = QDir(NAppHelp::MainAppSuppFolder()).filePath(path);
    QVariant contents;
    // An unreadable file and a file whose root is not a dictionary both give an empty map.
    if (!ReadPropertyListFile(path, &contents))
        return {};
    return contents.toMap();
}

QString NFavorites::CorrectFilePath(const QString& path) {
    // Names shorter than two characters come back untouched, so "" stays "" and "a" gets no
    // extension.
    if (path.size() < 2)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Only the last component's extension counts; a dot in a folder name is not one.
    if (suffix.isEmpty())
        return path + QStringLiteral(".plist");
    // "Fav.txt" becomes "Fav.plist", and "archive.tar.gz" becomes "archive.tar.plist".
    return path.left(path.size() - suffix.size()) + QStringLiteral("plist");
}

// ---- The application's link ----

namespace {

// Forwards each call of the application's link to the static methods above and holds no state of
// its own.
class Link final : public NFavoritesLink {
public:
    bool GetLocalFavorList(QMenu* menu) override { return NFavorites::GetLocalFavorList(menu); }
    bool LocalFavorExists(const QString& path) override { return NFavorites::LocalFavorExists(path); }
    bool AddLocalFavor(const QString& path, const QString& name) override {
        return NFavorites::AddLocalFavor(path, name);
    }
    // Counts every stored favourite, including those the menu leaves out because their folder is
    // gone.
    int LocalFavorCount() override { return int(NFavorites::GetLocalFavorArray().size()); }
    bool HasRemoteFavors(NFileBrowser* pane) override {
        // True as soon as the pane's server has a source entry, even when that entry keeps no
        // paths.
        return !NFavorites::GetOrgServerEqualTo(NFavorites::ServerOfPane(pane), nullptr).isNull();
    }
    bool RemoteFavorExists(const QString& path, NFileBrowser* pane) override {
        return NFavorites::RemoteFavorExists(path, pane);
    }
    bool AddRemoteFavor(const QString& path, const QString& name, const QString& type,
                        NFileBrowser* pane) override {
        return NFavorites::AddRemoteFavor(path, name, type, pane);
    }
    void ArrangeFavors(NFileBrowser* pane) override {
        NNewAddrBook* book = SharedAddressBook();
        if (book == nullptr || pane == nullptr)
            return;
        // A remote pane shows the favourites of its address-book server, or nothing when it has
        // none; any other pane shows the local favourites.
        if (pane->Type() == kPaneRemote) {
            const NServerNode server = NFavorites::ServerOfPane(pane);
            if (!server.isNull())
                book->ShowRemoteFavoritesFor(server.objectID(), pane);
        } else {
            book->ShowLocalFavoritesFor(pane);
        }
    }
};

} // namespace

NFavoritesLink* NFavorites::Link() {
    // One instance for the life of the program, built on first use, so the returned pointer stays
    // valid.
    static ::Link link;
    return &link;
}
