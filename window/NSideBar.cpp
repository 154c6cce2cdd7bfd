/*
 * Builds the side bar's list of places from the GTK bookmarks file and the KDE places file, each
 * place with a name, its bookmark URI, a local path and a 16-point icon, kept in parallel lists
 * that share one index. Reading runs on worker threads started by InitializeSideBaritems and
 * RefreshSideBaritems. One recursive mutex, shared by every instance, guards the lists and the
 * icon cache, and the accessors return copies under it. Icons of ejectable or remote places are
 * saved as PNG files in the cache folder, and an SQLite table keyed by the path's bytes names each
 * file, so the icon can still be shown while the volume is absent. Each read stamps the entries it
 * uses with its start time and then deletes older entries and their files.
 */
#include "window/NSideBar.h"

#include "document/DocumentHelpers.h"
#include "engine/stores/StoreFiles.h"
#include "engine/stores/StoreSql.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/folders/SpecialFolders.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

constexpr int kIconSize = 16;
// Longer names and bookmarks are left out of the lists.
constexpr int kMaxItemLength = 2048;
// The SQLite store that holds the icon table, in the folder that MakeStoreFolder gives.
constexpr const char* kStoreName = "sidebar.Icons";
// Every cache file's name starts with this prefix, which lets RemoveDeadFiles tell cache files
// from the folder's other files.
constexpr const char* kIconFilePrefix = "sidebar.";
constexpr const char* kApplicationsFallback = "/usr/share/applications";

// Recursive because a thread that holds it calls methods that lock it again:
// ReadSideBarUnknownItems calls UpdateIcon, and a caller of Lock may use the accessors.
std::recursive_mutex& SideBarMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

struct Place {
    QByteArray uri;
    QString name;
    bool hidden = false;
};

QString LastComponentName(const QByteArray& uri) {
    const QUrl url = QUrl::fromEncoded(uri);
    QString path = url.path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString name = path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        name = url.host();
    return name.isEmpty() ? QString::fromUtf8(uri) : name;
}

// Lines "URI [name]".
QList<Place> ReadGtkBookmarks(const QString& file) {
    QFile in(file);
    // A missing or unreadable file gives no places.
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QList<Place> places;
    for (QByteArray line : in.readAll().split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int space = line.indexOf(' ');
        Place place;
        place.uri = space < 0 ? line : line.left(space);
        if (space >= 0)
            place.name = QString::fromUtf8(line.mid(space + 1)).trimmed();
        places << place;
    }
    return places;
}

// Each bookmark element makes one place from its href, together with the title and IsHidden texts
// found before its end tag; IsHidden counts only when its text is exactly "true".
QList<Place> ReadKdePlaces(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QList<Place> places;
    QXmlStreamReader xml(&in);
    Place current;
    bool inBookmark = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView element = xml.name();
            if (element == QLatin1String("bookmark")) {
                current = Place{xml.attributes().value(QLatin1String("href")).toUtf8(), QString(), false};
                inBookmark = true;
            } else if (inBookmark && element == QLatin1String("title")) {
                current.name = xml.readElementText().trimmed();
            } else if (inBookmark && element == QLatin1String("IsHidden")) {
                current.hidden = xml.readElementText().trimmed() == QLatin1String("true");
            }
        } else if (xml.isEndElement() && inBookmark && xml.name() == QLatin1String("bookmark")) {
            places << current;
            inBookmark = false;
        }
    }
    return places;
}

// Draws an icon at 16 by 16; a null icon gives a null image.
QImage Render(const QIcon& icon) {
    return icon.isNull() ? QImage() : icon.pixmap(QSize(kIconSize, kIconSize)).toImage();
}

QImage ThemeImage(const char* name, const QIcon& fallback) {
    return Render(QIcon::fromTheme(QLatin1String(name), fallback));
}

// A place's path is its bookmark's bytes as the roads carry them (bytes that are no UTF-8 kept as such), so
// the file system is asked with those very bytes.
std::string IdOf(const QString& path) {
    return document::LocalPathBytes(path);
}

// An empty path never counts as existing, and the file system is not asked about it.
bool StatPlace(const QString& path, struct stat* st) {
    return !path.isEmpty() && stat(IdOf(path).c_str(), st) == 0;
}

bool PlaceExists(const QString& path) {
    struct stat st {};
    return StatPlace(path, &st);
}

// The default test behind iEjectableOrRemote asks about the device of the path's file system; a
// path that cannot be stat'ed counts as neither.
bool DefaultEjectableOrRemote(const QString& path) {
    struct stat st {};
    return StatPlace(path, &st) && VolumeIsEjectableOrRemote(st.st_dev);
}

} // namespace

NSideBar::NSideBar() : iEjectableOrRemote(DefaultEjectableOrRemote) {
    // Pixmaps are drawn on the main thread only; without a window system there are no icons to draw.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        iUnknownIcon = ThemeImage("unknown", NSWorkspace::iconForFileType(NSWorkspace::FourCC("unfs")));
        iFolderIcon = ThemeImage("folder", NSWorkspace::iconForFileType(NSWorkspace::FourCC("fldr")));
        iFileIcon = ThemeImage("text-x-generic", NSWorkspace::iconForFileType(0));
    }
    // Runs without a window system too, with null icons, so the well-known paths are still
    // recorded.
    PrepareWellKnownIcons();
    OpenStore();
}

// Waits for every worker, running ones included, before closing the database they use.
NSideBar::~NSideBar() {
    for (Worker& worker : iWorkers)
        worker.thread.join();
    if (iDB != nullptr)
        sqlite3_close(iDB);
}

// Takes the first applications location outside the home folder, else the fallback. Paths and
// icons are appended in pairs so one index finds a folder's icon, and an empty path is left out of
// both.
void NSideBar::PrepareWellKnownIcons() {
    const QString home = QFile::decodeName(UserHomeFolder().c_str());
    QString applications;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        if (!folder.startsWith(home + QLatin1Char('/'))) {
            applications = folder;
            break;
        }
    if (applications.isEmpty())
        applications = QString::fromLatin1(kApplicationsFallback);
    struct Folder {
        QString path;
        const char* icon;
    };
    const Folder folders[] = {
        {applications, "applications-other"},
        {QFile::decodeName(UserDocumentsFolder().c_str()), "folder-documents"},
        {QFile::decodeName(UserDesktopFolder().c_str()), "user-desktop"},
        {home + QStringLiteral("/Downloads"), "folder-download"},
    };
    const bool draw = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    for (const Folder& folder : folders) {
        if (folder.path.isEmpty())
            continue;
        iFolderPaths << folder.path;
        iFolderIcons << (draw ? ThemeImage(folder.icon, QIcon(QPixmap::fromImage(iFolderIcon))) : QImage());
    }
}

// When the store cannot be opened or the table cannot be made, iDB stays null, and ArchiveImage,
// WriteToDB and RemoveDeadFiles then do nothing.
void NSideBar::OpenStore() {
    iCacheFolder = NAppHelp::MainCacheFolder();
    const std::string folder = MakeStoreFolder();
    if (folder.empty() || !OpenStoreFile(folder + "/" + kStoreName, true, &iDB))
        return;
    // Id holds the path's bytes and is the primary key, so a path has at most one row; time is the
    // start of the last read that used the row.
    if (SqlExecRetry(iDB, "CREATE TABLE IF NOT EXISTS ICON_CACHE (Id PRIMARY KEY, IconFileName, time)") !=
        SQLITE_OK) {
        LogStoreFailure("cannot use store", folder + "/" + kStoreName, sqlite3_errmsg(iDB));
        sqlite3_close(iDB);
        iDB = nullptr;
    }
}

QString NSideBar::GtkBookmarksFile() {
    return QFile::decodeName(UserConfigFolder().c_str()) + QStringLiteral("/gtk-3.0/bookmarks");
}

QString NSideBar::KdePlacesFile() {
    return QFile::decodeName(UserApplicationSupportFolder().c_str()) + QStringLiteral("/user-places.xbel");
}

// ---- Threads and the lock ----

void NSideBar::StartThread(void (NSideBar::*body)()) {
    // Finished workers are joined and dropped first, so the list does not grow with threads that
    // have already ended.
    for (auto it = iWorkers.begin(); it != iWorkers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = iWorkers.erase(it);
        } else {
            ++it;
        }
    }
    // The flag is shared with the thread, so a later StartThread can see that it finished without
    // blocking.
    auto done = std::make_shared<std::atomic<bool>>(false);
    iWorkers.push_back(Worker{std::thread([this, body, done] {
                                  (this->*body)();
                                  done->store(true);
                              }),
                              done});
}

void NSideBar::InitializeSideBaritems() {
    StartThread(&NSideBar::ReadSideBarItems);
}

void NSideBar::RefreshSideBaritems() {
    StartThread(&NSideBar::ReadSideBarUnknownItems);
}

// Lock and Unlock let a caller keep the lists steady across several accessor calls; the accessors
// lock again, which the recursive mutex allows.
void NSideBar::Lock() {
    SideBarMutex().lock();
}

void NSideBar::Unlock() {
    SideBarMutex().unlock();
}

QStringList NSideBar::Names() const {
    std::lock_guard lock(SideBarMutex());
    return iSideBarNames;
}

QStringList NSideBar::Paths() const {
    std::lock_guard lock(SideBarMutex());
    return iSideBarPaths;
}

// Icons are made from the stored images on the caller's thread; a null image gives a null icon.
QList<QIcon> NSideBar::Icons() const {
    std::lock_guard lock(SideBarMutex());
    QList<QIcon> icons;
    for (const QImage& image : iSideBarIcons)
        icons << (image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    return icons;
}

QList<QByteArray> NSideBar::Aliases() const {
    std::lock_guard lock(SideBarMutex());
    return iSideBarAliases;
}

QList<unsigned> NSideBar::UnknownIcons() const {
    std::lock_guard lock(SideBarMutex());
    return iSideBarUnknownIcons;
}

// An index past the list gives a null image.
QImage NSideBar::GetIcon(unsigned index) const {
    std::lock_guard lock(SideBarMutex());
    return index < static_cast<unsigned>(iSideBarIcons.size()) ? iSideBarIcons.at(index) : QImage();
}

// ---- Reading the places ----

bool NSideBar::FileHasChanged() {
    // Each of the two files gets a stamp of modification time, inode and size; a file that cannot
    // be stat'ed keeps a default stamp.
    std::vector<FileStamp> stamps;
    bool any = false;
    for (const QString& file : {GtkBookmarksFile(), KdePlacesFile()}) {
        FileStamp stamp;
        struct stat st {};
        if (stat(QFile::encodeName(file).constData(), &st) == 0) {
            stamp = FileStamp{true, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino, st.st_size};
            any = true;
        }
        stamps.push_back(stamp);
    }
    // No change is reported only when at least one file exists and both stamps match the last
    // call, so with both files missing every read runs again; new stamps are stored only when a
    // change is reported.
    if (any && stamps == iCurrentFileTime)
        return false;
    iCurrentFileTime = stamps;
    return true;
}

QImage NSideBar::PathIsWellKnown(const QString& path) const {
    // iFolderPaths and iFolderIcons are filled in pairs, so one index serves both.
    const int index = iFolderPaths.indexOf(path);
    return index < 0 ? QImage() : iFolderIcons.value(index);
}

QImage NSideBar::WorkspaceIcon(const QString& path) const {
    struct stat st {};
    // A directory gets the folder icon; anything else, including a path that cannot be stat'ed,
    // gets the file icon.
    return StatPlace(path, &st) && S_ISDIR(st.st_mode) ? iFolderIcon : iFileIcon;
}

void NSideBar::ReadSideBarItems() {
    // The time is taken before the lock, and every cache entry this read uses is stamped with it.
    // RemoveOldDBEntries then drops only entries stamped earlier: with now at 200, an icon last
    // used at 150 and not used by this read is removed.
    const time_t now = StoreNow();
    std::lock_guard lock(SideBarMutex());
    // The lock is held for the whole read; when neither file has changed, the lists stay as they
    // are.
    if (!FileHasChanged())
        return;
    QList<Place> places = ReadGtkBookmarks(GtkBookmarksFile());
    // A place both desktops list is offered once.
    QList<QByteArray> seen;
    for (const Place& place : places)
        seen << place.uri;
    // GTK bookmarks come first and keep their order; a KDE place with the same URI is dropped.
    for (const Place& place : ReadKdePlaces(KdePlacesFile()))
        if (!seen.contains(place.uri)) {
            places << place;
            seen << place.uri;
        }

    QList<QImage> icons;
    QStringList names, paths;
    QList<QByteArray> aliases;
    QList<unsigned> unknown;
    for (const Place& place : places) {
        if (place.hidden)
            continue;
        const QString name = place.name.isEmpty() ? LastComponentName(place.uri) : place.name;
        // A place without a usable name or URI, or with either one longer than kMaxItemLength, is
        // left out entirely, so positions count only the places kept.
        if (name.isEmpty() || name.size() > kMaxItemLength || place.uri.isEmpty() ||
            place.uri.size() > kMaxItemLength)
            continue;
        // The place's index in the new lists, recorded when its icon is unknown so that
        // ReadSideBarUnknownItems can try it again.
        const auto position = static_cast<unsigned>(names.size());
        names << name;
        aliases << place.uri;
        QString path;
        // A URI that is not a local file leaves the path empty, and such a place ends with the
        // unknown icon.
        if (!GetPosixPathFromAlias(GetAliasHandle(place.uri), &path))
            path.clear();
        paths << path;
        QImage icon;
        // An existing place takes a well-known folder's icon, or else the generic folder or file
        // icon. Only ejectable or remote places are archived, so their icons can be read back
        // while the place is absent.
        if (PlaceExists(path)) {
            icon = PathIsWellKnown(path);
            if (icon.isNull())
                icon = WorkspaceIcon(path);
            if (!icon.isNull() && iEjectableOrRemote && iEjectableOrRemote(path))
                ArchiveImage(icon, path, now);
        } else if (!path.isEmpty()) {
            // Typically a volume that is not mounted now.
            icon = ReadImageFromArchive(path, now);
        }
        if (icon.isNull()) {
            icon = iUnknownIcon;
            unknown << position;
        }
        icons << icon;
    }
    // The lists are replaced together while the lock is still held, so readers see either the
    // whole old set or the whole new one.
    iSideBarIcons = icons;
    iSideBarNames = names;
    iSideBarAliases = aliases;
    iSideBarPaths = paths;
    iSideBarUnknownIcons = unknown;
    RemoveOldDBEntries(now);
}

// Tries each unknown position again; a position stays in iSideBarUnknownIcons even after its icon
// is found.
void NSideBar::ReadSideBarUnknownItems() {
    std::lock_guard lock(SideBarMutex());
    for (unsigned position : iSideBarUnknownIcons)
        UpdateIcon(position);
}

// The time is taken before the lock, as in ReadSideBarItems. A place that still does not exist, or
// whose icon is null, keeps its current icon.
void NSideBar::UpdateIcon(unsigned index) {
    const time_t now = StoreNow();
    std::lock_guard lock(SideBarMutex());
    if (index >= static_cast<unsigned>(iSideBarIcons.size()))
        return;
    const QString path = iSideBarPaths.value(static_cast<int>(index));
    if (!PlaceExists(path))
        return;
    const QImage icon = WorkspaceIcon(path);
    if (icon.isNull())
        return;
    ArchiveImage(icon, path, now);
    iSideBarIcons[static_cast<int>(index)] = icon;
}

// ---- Bookmarks ----

QByteArray NSideBar::GetAliasHandle(const QByteArray& alias) {
    // A deep copy of the bookmark's bytes.
    return QByteArray(alias.constData(), alias.size());
}

// An index out of range gives an empty handle.
QByteArray NSideBar::GetAliasHandleForIndex(int index) {
    std::lock_guard lock(SideBarMutex());
    if (index < 0 || index >= iSideBarAliases.size())
        return {};
    return GetAliasHandle(iSideBarAliases.at(index));
}

// Only valid file URLs give a path; a null output pointer or an empty result returns false.
bool NSideBar::GetPosixPathFromAlias(const QByteArray& alias, QString* path) const {
    const QUrl url = QUrl::fromEncoded(alias);
    if (path == nullptr || !url.isValid() || !url.isLocalFile())
        return false;
    // The path's own bytes, which need not be UTF-8.
    *path = document::LocalPathText(document::LocalFileBytes(url));
    return !path->isEmpty();
}

// ---- The icon cache ----

void NSideBar::ArchiveImage(const QImage& image, const QString& path, time_t insertTime) {
    // Nothing is cached without an image, a cache folder and an open store.
    if (image.isNull() || iCacheFolder.isEmpty() || iDB == nullptr)
        return;
    const std::string file =
        CreateUniqueStoreFile(QFile::encodeName(iCacheFolder).toStdString(), kIconFilePrefix);
    if (file.empty())
        return;
    if (!WriteToDB(path, file, insertTime) || !image.save(QFile::decodeName(file.c_str()), "PNG"))
        // Already cached (the old file stays) or not stored: the new name is not used.
        RemoveIconCacheFile(file);
}

bool NSideBar::WriteToDB(const QString& path, const std::string& iconFile, time_t insertTime) {
    const std::string id = IdOf(path);
    if (id.empty() || iDB == nullptr)
        return false;
    const int rc = SqlExecRetry(iDB, "INSERT INTO ICON_CACHE (Id, IconFileName, time) VALUES (?, ?, ?)",
                                {id, iconFile, static_cast<SInt64>(insertTime)});
    // Masking keeps the primary result code, so extended constraint codes also match. A duplicate
    // Id only has its time refreshed and the call returns false, which tells ArchiveImage to
    // remove its new file.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        SqlExecRetry(iDB, "UPDATE ICON_CACHE SET time = ? WHERE Id = ?",
                     {static_cast<SInt64>(insertTime), id});
        return false;
    }
    return rc == SQLITE_OK;
}

// Returns false when no row names the path or the row's file name is empty; fileName may be null
// when only the test is wanted.
bool NSideBar::GetCacheFileNameForID(const QString& path, std::string* fileName) {
    StoreTable rows;
    if (!SqlGetTableRetry(iDB, "SELECT IconFileName FROM ICON_CACHE WHERE Id = ?", {IdOf(path)}, &rows) ||
        rows.front().empty() || !rows.front().front() || rows.front().front()->empty())
        return false;
    if (fileName != nullptr)
        *fileName = *rows.front().front();
    return true;
}

QImage NSideBar::ReadImageFromArchive(const QString& path, time_t insertTime) {
    std::string file;
    if (!GetCacheFileNameForID(path, &file))
        return {};
    // Stamping the row with this read's time keeps it out of this read's clean-up, even when the
    // file turns out unreadable and a null image comes back.
    SqlExecRetry(iDB, "UPDATE ICON_CACHE SET time = ? WHERE Id = ?",
                 {static_cast<SInt64>(insertTime), IdOf(path)});
    return QImage(QFile::decodeName(file.c_str()));
}

// The files are removed before their rows, while the rows still name them.
void NSideBar::RemoveOldDBEntries(time_t time) {
    StoreTable rows;
    if (!SqlGetTableRetry(iDB, "SELECT IconFileName FROM ICON_CACHE WHERE time < ?",
                          {static_cast<SInt64>(time)}, &rows))
        return;
    for (const StoreRow& row : rows)
        if (!row.empty() && row.front())
            RemoveIconCacheFile(*row.front());
    SqlExecRetry(iDB, "DELETE FROM ICON_CACHE WHERE time < ?", {static_cast<SInt64>(time)});
}

void NSideBar::RemoveIconCacheFile(const std::string& path) {
    // A failed removal, such as of a file already gone, is ignored.
    std::remove(path.c_str());
}

void NSideBar::RemoveDeadFiles() {
    if (iDB == nullptr)
        return;
    // Held to the end: a read on another thread makes an icon's file before the row naming it, and that file
    // must not be taken for dead between this query and the look at the folder.
    std::lock_guard lock(SideBarMutex());
    StoreTable rows;
    if (!SqlGetTableRetry(iDB, "SELECT IconFileName FROM ICON_CACHE", {}, &rows))
        return;
    QStringList kept;
    for (const StoreRow& row : rows)
        if (!row.empty() && row.front())
            kept << QFileInfo(QFile::decodeName(row.front()->c_str())).fileName();
    const QDir folder(iCacheFolder);
    // Hidden and system files are listed too; of these, only files with the cache prefix and no
    // row naming them are removed.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith(QLatin1String(kIconFilePrefix)) && !kept.contains(name))
            RemoveIconCacheFile(QFile::encodeName(folder.filePath(name)).toStdString());
}
