// The desktop's places read from a bookmarks file in the test's home folder, and their icon cache in a real
// SQLite store of its cache folder.
#include "engine/stores/StoreSql.h"
#include "foundation/prefs/NAppHelp.h"
#include "window/NSideBar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace {

// One ICON_CACHE row as Rows() reads it back: the place's path, the path of its cached icon file,
// and the store-clock time it was last written at.
struct Row {
    std::string id, file;
    long long time;
};

// Every test starts from no cache folder, no KDE places file and an empty places folder, with the
// store's clock reading `now`, so the times in rows are exactly the ones a test sets.
class SideBar : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache goes first so no store or icon file of an earlier test is seen; the bookmarks
        // file's folder is made so Bookmarks() can open it for writing.
        QDir(cache).removeRecursively();
        QFile::remove(NSideBar::KdePlacesFile());
        QDir(places).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(places));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(NSideBar::GtkBookmarksFile()).path()));
        // The hook captures `this`; TearDown puts back an empty hook so no later code calls into a
        // fixture that no longer exists.
        SetStoreClockHook([this] { return now; });
    }
    void TearDown() override { SetStoreClockHook({}); }

    // The file URL in its encoded bytes, the form both bookmark files hold; the space in "My
    // Music" goes out as %20.
    static QByteArray Url(const QString& path) { return QUrl::fromLocalFile(path).toEncoded(); }
    // Written with the modification time given, so a test decides whether the file "changed".
    static void Write(const QString& file, const QByteArray& text, time_t mtime) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        out.close();
        // Access and modification time both become `mtime` with no nanoseconds; utimensat returns
        // 0 on success.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    void Bookmarks(const QByteArray& text, time_t mtime) { Write(NSideBar::GtkBookmarksFile(), text, mtime); }
    // Makes the folder so the place exists on disk; EXPECT rather than ASSERT because gtest's
    // ASSERT macros only work in functions returning void.
    QString Place(const char* name) const {
        const QString path = places + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The store's rows, read through a connection of its own.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        sqlite3* db = nullptr;
        // Opened read-only, so a missing store file fails the open and the result is an empty
        // vector rather than a new database; the sqlite3_close below accepts both a null handle
        // and one left by a failed open.
        if (sqlite3_open_v2(QFile::encodeName(cache + "/KESTROWDB/sidebar.Icons").constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            StoreTable table;
            // Ordered by Id so a test can compare rows in a fixed order; the time column goes
            // through std::stoll, which throws on a non-number.
            SqlGetTableRetry(db, "SELECT Id, IconFileName, time FROM ICON_CACHE ORDER BY Id", {}, &table);
            for (const StoreRow& row : table)
                rows.push_back(Row{*row[0], *row[1], std::stoll(*row[2])});
        }
        sqlite3_close(db);
        return rows;
    }
    // Icon files lie directly in the cache folder as sidebar.*; the store sits in KESTROWDB below
    // it and is not listed, since entryList does not descend.
    QStringList IconFiles() const {
        return QDir(cache).entryList({QStringLiteral("sidebar.*")}, QDir::Files);
    }
    // A 16 by 16 image of one colour, an icon a test can tell apart from any the sidebar makes.
    static QImage Filled(Qt::GlobalColor color) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    // Both sides are brought to ARGB32 so an image read from PNG compares by its pixels, not by
    // the format it was loaded in.
    static QImage Plain(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

    const QString cache = NAppHelp::MainCacheFolder();
    const QString places = QDir::homePath() + QStringLiteral("/places");
    // Any start value works; tests add 60 to see a row's time move on.
    time_t now = 1000000;
};

TEST_F(SideBar, ListsThePlacesOfBothDesktopsAndReadsAgainOnlyWhenTheirFilesChange) {
    // Hidden is listed only in the KDE file with IsHidden set, so the test expects it nowhere in
    // the lists.
    const QString work = Place("Projects"), music = Place("My Music"), kde = Place("Kde"),
                  hidden = Place("Hidden");
    // Downloads lies straight in home, the one place expected to get the well-known icon.
    const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    // Gone is never made on disk; it is still listed, with the unknown icon.
    const QString gone = places + QStringLiteral("/Gone");
    // A 2100-character path: its line is expected to be skipped whole.
    const QByteArray tooLong = Url(places + QLatin1Char('/') + QString(2100, QLatin1Char('x')));
    // GTK lines are a URL and an optional label: "Work" is labelled, "My Music" takes its folder's
    // name, the sftp entry is expected as "data" with no local path, and the blank line is
    // dropped.
    const QByteArray first = Url(work) + " Work\n" + Url(music) + "\n" + "sftp://host.example/srv/data\n" +
                             tooLong + " Long\n" + Url(gone) + "\n\n" + Url(downloads) + "\n";
    Bookmarks(first, 1000);
    // The KDE file adds a hidden place, Projects again under another title, and one new place;
    // only "From KDE" is expected to be added, after all GTK entries, so a path already listed is
    // not listed twice.
    Write(NSideBar::KdePlacesFile(),
          "<?xml version=\"1.0\"?>\n<xbel>\n"
          " <bookmark href=\"" +
              Url(hidden) +
              "\"><title>Hidden</title><info><metadata owner=\"http://www.kde.org\">"
              "<IsHidden>true</IsHidden></metadata></info></bookmark>\n"
              " <bookmark href=\"" +
              Url(work) +
              "\"><title>Twice</title></bookmark>\n"
              " <bookmark href=\"" +
              Url(kde) + "\"><title>From KDE</title></bookmark>\n</xbel>\n",
          1000);

    NSideBar sideBar;
    ASSERT_TRUE(sideBar.HasStore());
    // No place counts as on a removable or network volume, so nothing should reach the store.
    sideBar.iEjectableOrRemote = [](const QString&) { return false; };
    sideBar.ReadSideBarItems();
    EXPECT_EQ(sideBar.Names(), (QStringList{"Work", "My Music", "data", "Gone", "Downloads", "From KDE"}));
    EXPECT_EQ(sideBar.Paths(), (QStringList{work, music, QString(), gone, downloads, kde}));
    EXPECT_EQ(sideBar.Aliases().at(2), QByteArray("sftp://host.example/srv/data"));
    // The skipped long entry does not shift the positions after it.
    EXPECT_EQ(sideBar.UnknownIcons(), (QList<unsigned>{2, 3}));
    for (unsigned i = 0; i < 6; ++i) {
        const bool unknown = i == 2 || i == 3;
        EXPECT_EQ(Plain(sideBar.GetIcon(i)) == Plain(sideBar.UnknownIcon()), unknown) << i;
        EXPECT_FALSE(sideBar.GetIcon(i).isNull()) << i;
    }
    // One past the last entry gives a null image, not the unknown icon.
    EXPECT_TRUE(sideBar.GetIcon(6).isNull());
    EXPECT_EQ(sideBar.GetIcon(4), sideBar.PathIsWellKnown(downloads));
    EXPECT_EQ(sideBar.Icons().size(), 6);
    // Out of range at both ends, -1 included, gives an empty handle.
    EXPECT_TRUE(sideBar.GetAliasHandleForIndex(6).isEmpty());
    EXPECT_TRUE(sideBar.GetAliasHandleForIndex(-1).isEmpty());
    QString path;
    // A local place's handle turns back into its path; the remote entry's handle does not, and the
    // call returns false.
    EXPECT_TRUE(sideBar.GetPosixPathFromAlias(sideBar.GetAliasHandleForIndex(1), &path));
    EXPECT_EQ(path, music);
    EXPECT_FALSE(sideBar.GetPosixPathFromAlias(sideBar.GetAliasHandleForIndex(2), &path));
    // No place is on a removable or network volume: nothing was cached.
    EXPECT_TRUE(Rows().empty());

    // The same modification times: the lists stay as they were, whatever the files now say.
    const QByteArray second = Url(work) + " Play\n";
    // The file is padded with newlines to the first text's exact size, so neither its time nor its
    // size shows a change; if `first` were 300 bytes and `second` 40, 260 newlines would follow.
    Bookmarks(second + QByteArray(first.size() - second.size(), '\n'), 1000);
    sideBar.ReadSideBarItems();
    EXPECT_EQ(sideBar.Names().size(), 6);
    EXPECT_EQ(sideBar.Names().first(), "Work");
    // A new time forces a read: the one GTK line gives "Play", and the unchanged KDE file still
    // adds only "From KDE".
    Bookmarks(Url(work) + " Play\n", 2000);
    sideBar.ReadSideBarItems();
    EXPECT_EQ(sideBar.Names(), (QStringList{"Play", "From KDE"}));
    EXPECT_TRUE(sideBar.UnknownIcons().isEmpty());
}

TEST_F(SideBar, APlaceOnARemovableVolumeKeepsItsCachedIconWhileAwayAndLosesItOnceRemoved) {
    const QString usb = Place("USB"), work = Place("Projects");
    Bookmarks(Url(usb) + " Stick\n" + Url(work) + "\n", 1000);
    NSideBar sideBar;
    // Only the USB place counts as removable, so it alone is cached.
    sideBar.iEjectableOrRemote = [&](const QString& path) { return path == usb; };
    sideBar.ReadSideBarItems();
    // One row: the USB path, stamped with the clock's `now`, naming an icon file in the cache
    // folder that holds the icon shown.
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, usb.toStdString());
    EXPECT_EQ(rows[0].time, now);
    const QString file = QFile::decodeName(rows[0].file.c_str());
    EXPECT_EQ(QFileInfo(file).path(), cache);
    EXPECT_EQ(Plain(QImage(file)), Plain(sideBar.GetIcon(0)));
    EXPECT_EQ(IconFiles(), QStringList{QFileInfo(file).fileName()});

    // The stick is pulled out: its icon comes from the cache (painted red here to tell it apart).
    ASSERT_TRUE(Filled(Qt::red).save(file, "PNG"));
    // The folder goes and the bookmarks get a new time, so the next read sees the place missing on
    // disk.
    ASSERT_TRUE(QDir(usb).removeRecursively());
    now += 60;
    Bookmarks(Url(usb) + " Stick\n" + Url(work) + "\n", 2000);
    sideBar.ReadSideBarItems();
    // A cached icon keeps a missing removable place off the unknown list.
    EXPECT_TRUE(sideBar.UnknownIcons().isEmpty());
    EXPECT_EQ(Plain(sideBar.GetIcon(0)), Filled(Qt::red));
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Using the cached icon stamps the row with the clock's new time.
    EXPECT_EQ(rows[0].time, now);

    // Taken out of the bookmarks: its row and its icon file go with the next read.
    now += 60;
    // With the USB place out of the bookmarks, the next read is expected to drop its row and
    // delete its file.
    Bookmarks(Url(work) + "\n", 3000);
    sideBar.ReadSideBarItems();
    EXPECT_EQ(sideBar.Names(), QStringList{"Projects"});
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(IconFiles().isEmpty());
}

TEST_F(SideBar, APathIsCachedOnceWhateverItsCharacters) {
    NSideBar sideBar;
    ASSERT_TRUE(sideBar.HasStore());
    // Paths with quote marks and SQL text must be kept as plain values: each gets its own row, and
    // the table is still there for the count of three at the end.
    for (const QString& path : {QStringLiteral("/media/plain"), QStringLiteral("/media/say \"cheese\""),
                                QStringLiteral("/media/x\"); DROP TABLE ICON_CACHE; --")}) {
        SCOPED_TRACE(path.toStdString());
        // ArchiveImage takes the image, the place's path and the time to stamp.
        sideBar.ArchiveImage(Filled(Qt::red), path, 100);
        std::string first;
        ASSERT_TRUE(sideBar.GetCacheFileNameForID(path, &first));
        EXPECT_EQ(Plain(sideBar.ReadImageFromArchive(path, 150)), Filled(Qt::red));
        // Cached already: only the time moves on; the first file stays and no second one is left.
        const int files = IconFiles().size();
        // A second archive of the same path at time 200 in another colour: the test expects the
        // same file name, the file still red, no extra file and only the row's time changed.
        sideBar.ArchiveImage(Filled(Qt::blue), path, 200);
        std::string second;
        ASSERT_TRUE(sideBar.GetCacheFileNameForID(path, &second));
        EXPECT_EQ(second, first);
        EXPECT_EQ(Plain(QImage(QFile::decodeName(first.c_str()))), Filled(Qt::red));
        EXPECT_EQ(IconFiles().size(), files);
        const std::vector<Row> rows = Rows();
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == path.toStdString(); });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->time, 200);
    }
    EXPECT_EQ(Rows().size(), 3u);
    // A path never archived gives a null image.
    EXPECT_TRUE(sideBar.ReadImageFromArchive(QStringLiteral("/media/never"), 300).isNull());
}

TEST_F(SideBar, TheCleanUpDeletesIconFilesNoRowNamesAndNothingElse) {
    NSideBar sideBar;
    sideBar.ArchiveImage(Filled(Qt::red), QStringLiteral("/media/kept"), 100);
    std::string kept;
    ASSERT_TRUE(sideBar.GetCacheFileNameForID(QStringLiteral("/media/kept"), &kept));
    // Named like an icon file but in no row, beside a file of another name.
    Write(cache + QStringLiteral("/sidebar.x"), "orphan", 1000);
    Write(cache + QStringLiteral("/trace.1"), "trace", 1000);
    // Expected: only files named sidebar.* that no row points to are deleted; the row's own file,
    // other names and the store in KESTROWDB stay.
    sideBar.RemoveDeadFiles();
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("/sidebar.x")));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(kept.c_str())));
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/trace.1")));
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/KESTROWDB/sidebar.Icons")));
}

TEST_F(SideBar, TheCleanUpSparesTheIconsAReadCachesMeanwhile) {
    NSideBar sideBar;
    ASSERT_TRUE(sideBar.HasStore());
    // The launch runs the clean-up on its own thread while the first read caches the icons of the places
    // on removable volumes, each under the lock as the read holds it.
    std::atomic<bool> reading{true};
    // The clean-up runs over and over until the writes are done, to land between an icon file's
    // creation and its row as often as it can; `reading` is atomic so this thread sees it cleared
    // without a data race.
    std::thread cleanUp([&] {
        while (reading)
            sideBar.RemoveDeadFiles();
    });
    // Many places widen the window for the two threads to meet.
    constexpr int kPlaces = 200;
    for (int i = 0; i < kPlaces; ++i) {
        // Each archive is wrapped in Lock and Unlock as a read holds it; the test expects no file
        // that ends up in a row to have been deleted.
        sideBar.Lock();
        sideBar.ArchiveImage(Filled(Qt::red), QStringLiteral("/media/stick%1").arg(i), 100);
        sideBar.Unlock();
    }
    // Cleared before join so the loop ends; join waits for its last pass.
    reading = false;
    cleanUp.join();
    const std::vector<Row> rows = Rows();
    EXPECT_EQ(rows.size(), size_t(kPlaces));
    // Counts rows whose icon file is gone; any nonzero count means the clean-up deleted a file a
    // row still names.
    int lost = 0;
    for (const Row& row : rows)
        lost += QFileInfo::exists(QFile::decodeName(row.file.c_str())) ? 0 : 1;
    EXPECT_EQ(lost, 0);
}

} // namespace
