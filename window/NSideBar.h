#pragma once
// The desktop's places for the panes' favourites menus: the GTK bookmarks and, when the user has them, KDE's
// places, each with its name, its bookmark URI (the "alias"), its local path and a small icon. The icons of
// places on removable or network volumes are kept in the store "sidebar.Icons", so that such a place still
// shows its own icon while its volume is away.
//
// One process-wide lock guards the parallel lists: every rebuild, the completion of unknown icons, the
// bookmark lookup by position and the clean-up's query take it, and readers of the lists hold it (Lock and
// Unlock) for as long as they use them.

#include "foundation/sheets/MainLinks.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

class NSideBar : public NSideBarLink {
public:
    // Made on the main thread: the icons are drawn here once, so that the reads on other threads only copy
    // images.
    NSideBar();
    ~NSideBar();
    NSideBar(const NSideBar&) = delete;
    NSideBar& operator=(const NSideBar&) = delete;

    // A full read on a thread of its own.
    void InitializeSideBaritems() override;
    // The icons still unknown, completed on a thread of its own.
    void RefreshSideBaritems() override;
    // The full read: nothing when the bookmark files did not change since the last one.
    void ReadSideBarItems() override;
    void ReadSideBarUnknownItems();
    void Lock() override;
    void Unlock() override;

    QStringList Names() const override;
    QStringList Paths() const override;
    QList<QIcon> Icons() const override;
    QList<QByteArray> Aliases() const;
    // The positions whose icon is the generic unknown one; they always index the lists.
    QList<unsigned> UnknownIcons() const;
    // The icon at the position; null at or past the end.
    QImage GetIcon(unsigned index) const;
    // A well-known folder's icon for that very path; null for any other path.
    QImage PathIsWellKnown(const QString& path) const;
    const QImage& UnknownIcon() const { return iUnknownIcon; }

    // True when a bookmark file's modification time (or the file itself) changed since the last call that
    // answered true, or when there is no bookmark file at all.
    bool FileHasChanged();
    // Puts the icon the desktop now gives the place at the position in the list, and caches it.
    void UpdateIcon(unsigned index);

    static QByteArray GetAliasHandle(const QByteArray& alias);
    QByteArray GetAliasHandleForIndex(int index) override;
    bool GetPosixPathFromAlias(const QByteArray& alias, QString* path) const override;

    // The icon cache. A place is cached once: caching it again only refreshes its row's time.
    void ArchiveImage(const QImage& image, const QString& path, time_t insertTime);
    bool WriteToDB(const QString& path, const std::string& iconFile, time_t insertTime);
    // The cached icon of the path (its row's time set to insertTime), or null.
    QImage ReadImageFromArchive(const QString& path, time_t insertTime);
    bool GetCacheFileNameForID(const QString& path, std::string* fileName);
    // Rows older than the time go, with their icon files.
    void RemoveOldDBEntries(time_t time);
    static void RemoveIconCacheFile(const std::string& path);
    // Icon files of the cache folder that no row names.
    void RemoveDeadFiles() override;

    bool HasStore() const { return iDB != nullptr; }
    // The bookmark files read, in the order their places are listed.
    static QString GtkBookmarksFile();
    static QString KdePlacesFile();

    // Whether the volume holding the path can be ejected or is on the network; tests declare their own.
    std::function<bool(const QString& path)> iEjectableOrRemote;

private:
    struct FileStamp {
        bool exists = false;
        long long seconds = 0;
        long long nanoseconds = 0;
        unsigned long long inode = 0;
        long long size = 0;
        bool operator==(const FileStamp&) const = default;
    };

    void PrepareWellKnownIcons();
    void OpenStore();
    QImage WorkspaceIcon(const QString& path) const;
    void StartThread(void (NSideBar::*body)());

    QList<QImage> iSideBarIcons;
    QStringList iSideBarNames;
    QList<QByteArray> iSideBarAliases;
    QStringList iSideBarPaths;
    QList<unsigned> iSideBarUnknownIcons;
    QStringList iFolderPaths;
    QList<QImage> iFolderIcons;
    sqlite3* iDB = nullptr;
    std::vector<FileStamp> iCurrentFileTime;
    QString iCacheFolder;
    QImage iUnknownIcon;
    QImage iFolderIcon;
    QImage iFileIcon;
    QImage iDriveIcon;

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> iWorkers;
};
