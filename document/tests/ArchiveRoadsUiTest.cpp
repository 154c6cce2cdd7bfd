// The roads into and out of a pane showing an archive, driven against a recording archive object on
// temporary folders: the scratch folder of hard links and its member list, the jobs handed to the archive,
// and what a road that does not start leaves behind (nothing).
#include "document/DocumentHelpers.h"
#include "document/tests/DocumentTestPane.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/TakingTransferManager.h"
#include "window/NFileBrowserRow.h"
#include "window/NZIP.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the whole file, or gives "<missing>" when it cannot be opened, so an absent file never
// compares equal to an empty one.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only when the file opened and every byte was written.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Uses lstat, so a link is described as itself; on failure every field stays zero, st_ino
// included.
struct stat Lstat(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

// readlink does not terminate the buffer, so the length it returns bounds the text; a failure or a
// non-link gives an empty string, and targets over 255 bytes are cut.
QString LinkTarget(const QString& path) {
    char buffer[256] = {};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer - 1);
    return length > 0 ? QFile::decodeName(QByteArray(buffer, static_cast<int>(length))) : QString();
}

// Goes from path to FSRef to FSSpec; a failing step is reported as a test failure, but the spec is
// still returned.
FSSpec SpecOf(const QString& path) {
    FSRef ref;
    FSSpec spec;
    EXPECT_EQ(FSPathMakeRef(QFile::encodeName(path).constData(), &ref, nullptr), noErr);
    EXPECT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    return spec;
}

// Everything below the folder, links not followed, folders marked with "/".
QStringList Tree(const QString& folder) {
    QStringList items;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // mid drops the folder and its slash, leaving paths relative to the folder, so two trees
        // at different places can be compared after sorting.
        items << path.mid(folder.size() + 1) + (info.isDir() && !info.isSymLink() ? "/" : "");
    }
    items.sort();
    return items;
}

// The member-list files in the user's temporary folder.
QStringList ListFiles() {
    // Compared before and after a road: an added name means a member list was left behind.
    return QDir(QString::fromStdString(UserTemporaryFolder())).entryList({"zip-list.*"}, QDir::Files);
}

// The scratch folders of downloads into archives.
QStringList CacheScratch() {
    // Scratch folders of remote downloads live in the cache folder under names starting "tar.",
    // which is also how teardown finds them.
    return QDir(NAppHelp::MainCacheFolder()).entryList({"tar.*"}, QDir::AllEntries | QDir::Hidden);
}

// Each job is recorded with the member list's text read at the moment of the call, so what was
// offered stays known after the list file is removed; accept is the answer every job gets.
struct RecordingZip : NZIP {
    struct Job {
        std::string kind;
        QString list;
        QByteArray listText; // as the job found it
        QString folder;
        int type = 0;
    };
    struct Server {
        std::string addr; // "-" when no record was given
        std::optional<std::string> upload;
    };
    // With shown false there is no listing, which the roads take as no archive being shown.
    const CFileInfoList* Listing() const override { return shown ? &listing : nullptr; }
    QString Folder() const override { return folder; }
    bool AppendFile(const QString& list, const QString& from) override {
        jobs.push_back({"append", list, ReadFile(list), from, 0});
        return accept;
    }
    bool UnpackFile(const QString& list, const QString& destination, int type) override {
        jobs.push_back({"unpack", list, ReadFile(list), destination, type});
        return accept;
    }
    // The upload folder is kept in upload as well as recorded, so UploadFolder returns whatever
    // the last SetServer gave; a record whose address has no text is recorded as an empty string.
    void SetServer(const CServerInfo* record, const char* uploadFolder) override {
        upload = uploadFolder ? std::optional<std::string>(uploadFolder) : std::nullopt;
        servers.push_back(
            {record ? std::string(record->addr.Text() ? record->addr.Text() : "") : "-", upload});
    }
    const char* UploadFolder() const override { return upload ? upload->c_str() : nullptr; }
    int Type() const override { return kind; }

    CFileInfoList listing;
    int kind = kZipZip;
    bool shown = true;
    bool accept = true;
    QString folder;
    std::vector<Job> jobs;
    std::vector<Server> servers;
    std::optional<std::string> upload;
};

// Each test gets a source folder of plain, oddly named and non-ASCII files, a tree with an empty
// folder and two links, and a local archive pane opposite the document's pane.
class ArchiveRoads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The canonical path keeps comparisons with paths the roads build true even when the
        // temporary folder's path passes through a link.
        root = QFileInfo(temp.path()).canonicalFilePath();
        src = root + "/src";
        ASSERT_TRUE(QDir(src).mkpath("tree/sub"));
        ASSERT_TRUE(QDir(src).mkpath("tree/empty"));
        ASSERT_TRUE(Write(src + "/plain.txt", "plain"));
        // The name holds quotes, a dollar sign, backquotes and spaces, which must reach the list
        // unchanged.
        ASSERT_TRUE(Write(src + "/" + kOddName, "odd"));
        ASSERT_TRUE(Write(src + "/" + kForeignName, "foreign"));
        ASSERT_TRUE(Write(src + "/tree/sub/deep.txt", "deep"));
        // A link to a folder above the tree: followed, it would pull the whole test folder in, for ever.
        ASSERT_EQ(::symlink("../..", QFile::encodeName(src + "/tree/up").constData()), 0);
        // A relative link to a file, which must be linked as the link itself.
        ASSERT_EQ(::symlink("plain.txt", QFile::encodeName(src + "/alink").constData()), 0);
        // The archive pane is added to the document, given the recording archive and made the
        // pane's opposite both ways, as the roads look the opposite pane up.
        archive = std::make_unique<NFileBrowser>();
        t.document.AddBrowser(archive.get());
        archive->SetType(kPaneLocal);
        archive->iZip = &zip;
        archive->iOppositeBrowser = t.pane.get();
        t.pane->iOppositeBrowser = archive.get();
    }
    void TearDown() override {
        // The archive pane goes before the leftover lists and scratch folders are removed.
        archive.reset();
        // Whatever a started road left is the (absent) archive job's to remove.
        for (const QString& name : ListFiles())
            QFile::remove(QString::fromStdString(UserTemporaryFolder()) + "/" + name);
        for (const QString& name : CacheScratch())
            QDir(NAppHelp::MainCacheFolder() + "/" + name).removeRecursively();
    }
    // The scratch folder a road made beside the source items.
    QStringList ScratchFolders() const { return QDir(src).entryList({"tar.*"}, QDir::Dirs | QDir::Hidden); }

    static inline const QString kOddName = QString::fromUtf8("q\"uote 'single' $HOME `id` sp ace.txt");
    static inline const QString kForeignName = QString::fromUtf8("Zürich ßæ.txt");

    DocumentTestPane t;
    RecordingZip zip;
    std::unique_ptr<NFileBrowser> archive;
    QTemporaryDir temp;
    QString root, src;
};

TEST_F(ArchiveRoads, LocalItemsAreHardLinkedIntoAScratchFolderBesideTheFirst) {
    // zipFolder is the folder the archive pane shows, row the folder row dropped on, prefix the
    // path every member must get: "docs/" with row "in" gives "docs/in/".
    struct Case {
        const char* name;
        const char* zipFolder;
        const char* row; // the drop row's name, or none
        const char* prefix;
    };
    const Case cases[] = {
        {"top level", "", nullptr, ""},
        {"archive folder", "docs/", nullptr, "docs/"},
        {"archive folder and drop row", "docs/", "in", "docs/in/"},
        {"drop row at the top", "", "in", "in/"},
        {"a folder named like the failure answer", "-/", nullptr, "-/"},
        {"deeper, non-ASCII", "a/b/", "ü", "a/b/ü/"},
    };
    const QStringList items{"plain.txt", kOddName, kForeignName, "tree", "alink"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip.jobs.clear();
        zip.folder = QString::fromUtf8(c.zipFolder);
        // The row is built even when c.row is null, but it is only passed when a name was given.
        FileInfoClass row(c.row, 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                          nullptr);
        QStringList paths;
        for (const QString& item : items)
            paths << src + "/" + item;
        paths[3] += "/"; // a folder as a file manager may name it
        // The items are handed over as paths; the call returns once the job is handed to the
        // archive.
        ASSERT_TRUE(t.document.CopyLocalFilesToZip(paths, c.row ? &row : nullptr, archive.get()));

        ASSERT_EQ(zip.jobs.size(), 1u);
        const RecordingZip::Job& job = zip.jobs.front();
        EXPECT_EQ(job.kind, "append");
        // The job's list is the file the archive pane records in iTmpZipFile.
        EXPECT_EQ(job.list, archive->iTmpZipFile);
        const QString prefix = QString::fromUtf8(c.prefix);
        QByteArray expected;
        // One line per item, in the given order, under the prefix; "tree/" arrives as "tree", so
        // the trailing slash never reaches the list: "docs/in/tree".
        for (const QString& item : items)
            expected += (prefix + item).toUtf8() + "\n";
        EXPECT_EQ(job.listText, expected);
        // The member list is readable and writable by its owner only.
        EXPECT_EQ(Lstat(job.list).st_mode & 0777, 0600u);

        // One scratch folder of ours beside the first item, closed to others.
        EXPECT_EQ(ScratchFolders().size(), 1);
        // The scratch folder sits in the folder of the first item, here src.
        EXPECT_EQ(QFileInfo(job.folder).absolutePath(), src);
        EXPECT_TRUE(QFileInfo(job.folder).fileName().startsWith("tar."));
        EXPECT_EQ(Lstat(job.folder).st_mode & 0777, 0700u);

        // Items are linked under the same relative path they get in the archive, so the archive
        // tool run from the scratch folder finds each listed member.
        const QString into = job.folder + "/" + prefix;
        // A hard link shares the original's inode, so equal inodes show linking rather than
        // copying.
        for (const char* file : {"plain.txt", "tree/sub/deep.txt"})
            EXPECT_EQ(Lstat(into + file).st_ino, Lstat(src + "/" + file).st_ino) << file;
        for (const QString& file : {kOddName, kForeignName})
            EXPECT_EQ(Lstat(into + file).st_ino, Lstat(src + "/" + file).st_ino) << file.toStdString();
        EXPECT_EQ(ReadFile(into + kOddName), "odd");
        EXPECT_TRUE(QFileInfo(into + "tree/empty").isDir());
        // The whole tree is mirrored, the empty folder and the link included.
        EXPECT_EQ(Tree(into + "tree"), Tree(src + "/tree"));
        // Links are linked as themselves: the same link, never what it points at.
        EXPECT_TRUE(S_ISLNK(Lstat(into + "tree/up").st_mode));
        EXPECT_EQ(LinkTarget(into + "tree/up"), "../..");
        // The inode is the link's own, not that of plain.txt it points at.
        EXPECT_EQ(Lstat(into + "alink").st_ino, Lstat(src + "/alink").st_ino);

        // A road that started leaves the archive pane locked until its job ends; the case unlocks
        // it and removes the scratch folder and list by hand so the next case finds exactly one
        // scratch folder again.
        EXPECT_TRUE(archive->iLocalZipInProgress);
        archive->UnlockForLocalZip();
        ASSERT_TRUE(QDir(job.folder).removeRecursively());
        QFile::remove(job.list);
    }
    // The same through a drag's data: its local files, in order; other URLs are not files.
    zip.jobs.clear();
    zip.folder.clear();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(src + "/" + kForeignName), QUrl("ftp://example.invalid/x"),
                  QUrl::fromLocalFile(src + "/plain.txt")});
    ASSERT_TRUE(t.document.CopyLocalFilesToZip(&data, nullptr, archive.get()));
    ASSERT_EQ(zip.jobs.size(), 1u);
    // Only the local files, in drag order, and with the archive folder cleared they get no prefix.
    EXPECT_EQ(zip.jobs.front().listText, (kForeignName + "\nplain.txt\n").toUtf8());
    QMimeData text;
    text.setText(src + "/plain.txt");
    // Unlocked first, so the false answer comes from data holding only text, not from a busy
    // archive pane.
    archive->UnlockForLocalZip();
    EXPECT_FALSE(t.document.CopyLocalFilesToZip(&text, nullptr, archive.get()));
}

TEST_F(ArchiveRoads, ALocalRoadThatDoesNotStartLeavesNothing) {
    ASSERT_TRUE(QDir(src).mkpath("a/tree"));
    ASSERT_TRUE(QDir(src).mkpath("b"));
    ASSERT_TRUE(Write(src + "/a/same.txt", "a"));
    ASSERT_TRUE(Write(src + "/b/same.txt", "b"));
    ASSERT_TRUE(Write(src + "/line\nfeed.txt", "lf"));
    // Plain leaves everything ready; the others take away the listing or the archive object, lock
    // the archive pane, or make the archive refuse the job.
    enum Setup { Plain, NoArchiveShown, NoArchiveObject, Busy, Refusing };
    struct Case {
        const char* name;
        QStringList paths;
        const char* zipFolder;
        const char* row;
        Setup setup;
        size_t jobs; // jobs the archive was asked for
    };
    const Case cases[] = {
        {"two files of one name",
         {src + "/plain.txt", src + "/a/same.txt", src + "/b/same.txt"},
         "",
         nullptr,
         Plain,
         0},
        {"a folder and a file of one name", {src + "/a/tree/", src + "/tree"}, "", nullptr, Plain, 0},
        {"no paths", {}, "", nullptr, Plain, 0},
        {"only empty paths", {"", ""}, "", nullptr, Plain, 0},
        {"a relative path", {"plain.txt"}, "", nullptr, Plain, 0},
        {"the root", {"/"}, "", nullptr, Plain, 0},
        {"a name with a line feed", {src + "/line\nfeed.txt"}, "", nullptr, Plain, 0},
        {"an item that is gone", {src + "/plain.txt", src + "/gone.txt"}, "docs/", "in", Plain, 0},
        {"an archive folder leaving the scratch folder",
         {src + "/plain.txt"},
         "../../escape/",
         nullptr,
         Plain,
         0},
        {"a drop row named ..", {src + "/plain.txt"}, "", "..", Plain, 0},
        {"no archive shown", {src + "/plain.txt"}, "", nullptr, NoArchiveShown, 0},
        {"no archive object", {src + "/plain.txt"}, "", nullptr, NoArchiveObject, 0},
        {"an archive job running", {src + "/plain.txt"}, "", nullptr, Busy, 0},
        {"the archive refuses the job", {src + "/plain.txt", src + "/tree"}, "docs/", "in", Refusing, 1},
    };
    // Snapshots of the whole test folder and of the member lists; each case is compared with them,
    // so any scratch folder or list left over fails.
    const QStringList before = Tree(root);
    const QStringList listsBefore = ListFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip.jobs.clear();
        zip.folder = QString::fromUtf8(c.zipFolder);
        zip.shown = c.setup != NoArchiveShown;
        zip.accept = c.setup != Refusing;
        archive->iZip = c.setup == NoArchiveObject ? nullptr : &zip;
        if (c.setup == Busy)
            archive->LockForLocalZip();
        // Cleared so that the later check shows the road itself recorded no list.
        archive->iTmpZipFile.clear();
        FileInfoClass row(c.row, 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                          nullptr);

        EXPECT_FALSE(t.document.CopyLocalFilesToZip(c.paths, c.row ? &row : nullptr, archive.get()));
        EXPECT_EQ(zip.jobs.size(), c.jobs);
        if (c.setup == Refusing) { // the list was complete when offered
            EXPECT_EQ(zip.jobs.front().listText, "docs/in/plain.txt\ndocs/in/tree\n");
        }
        EXPECT_EQ(Tree(root), before);
        EXPECT_EQ(ListFiles(), listsBefore);
        EXPECT_TRUE(archive->iTmpZipFile.isEmpty());
        // Only the lock the Busy case set itself may remain; no road leaves one of its own.
        EXPECT_EQ(archive->iLocalZipInProgress, c.setup == Busy);
        // Unlocked for the next case.
        archive->UnlockForLocalZip();
    }
}

// Names are bytes: items of a folder whose name is no UTF-8, themselves so named, are linked under their own
// bytes, and the archive is told the scratch folder as a path that comes back to those bytes.
TEST_F(ArchiveRoads, ItemsOfAFolderWhoseNameIsNoUtf8AreLinkedUnderTheirOwnBytes) {
    // The bytes after "caf" are no UTF-8, so the folder name cannot be held as text without a
    // conversion that keeps its bytes.
    const std::string odd = QFile::encodeName(root).toStdString() + "/caf\xe9";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((odd + "/d\xe8").c_str(), 0755), 0);
    for (const std::string& file : {odd + "/n\xe9.txt", odd + "/d\xe8/in.txt"})
        ASSERT_TRUE(std::ofstream(file, std::ios::binary) << "odd bytes");
    // Their look-alikes once made text and back, which a lossy road would reach instead.
    ASSERT_EQ(::mkdir((QFile::encodeName(root).toStdString() + "/caf\xef\xbf\xbd").c_str(), 0755), 0);
    zip.folder = QStringLiteral("docs/");
    // LocalPathText gives the text form the document takes; LocalPathBytes, used below, turns it
    // back into the original bytes.
    const QStringList paths{document::LocalPathText(odd + "/n\xe9.txt"),
                            document::LocalPathText(odd + "/d\xe8")};
    ASSERT_TRUE(t.document.CopyLocalFilesToZip(paths, nullptr, archive.get()));
    ASSERT_EQ(zip.jobs.size(), 1u);
    const std::string folder = document::LocalPathBytes(zip.jobs.front().folder);
    // The scratch folder is made inside the odd folder itself, not inside a look-alike.
    EXPECT_EQ(PathParent(folder), odd);
    // The list holds the members' raw bytes under the archive folder.
    EXPECT_EQ(zip.jobs.front().listText, QByteArray("docs/n\xe9.txt\ndocs/d\xe8\n"));
    for (const char* inside : {"/n\xe9.txt", "/d\xe8/in.txt"}) {
        struct stat linked {};
        struct stat original {};
        ASSERT_EQ(::lstat((folder + "/docs" + inside).c_str(), &linked), 0) << inside;
        ASSERT_EQ(::lstat((odd + inside).c_str(), &original), 0) << inside;
        EXPECT_EQ(linked.st_ino, original.st_ino) << inside;
    }
    // The look-alike folder stays empty: nothing was linked into it.
    EXPECT_TRUE(QDir(QFile::decodeName(QFile::encodeName(root) + "/caf\xef\xbf\xbd")).isEmpty());
    archive->UnlockForLocalZip();
    // Removed by its bytes, as the text form would not lead back to it for every API.
    DeleteCPathRecursive(folder.c_str());
    QFile::remove(zip.jobs.front().list);

    const std::string out = QFile::encodeName(root).toStdString() + "/out\xff";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // LinkObject and MakeFolderStructure are also given paths under a folder whose name holds a
    // byte that is no UTF-8.
    ASSERT_TRUE(NDocument::LinkObject(document::LocalPathText(odd + "/d\xe8"),
                                      document::LocalPathText(out + "/d\xe8")));
    // MakeFolderStructure makes the folders and answers the relative path without its trailing
    // slash.
    EXPECT_EQ(t.document.MakeFolderStructure(document::LocalPathText(out + "/made"), "x/", nullptr), "x");
    for (const std::string& made : {out + "/d\xe8/in.txt", out + "/made/x"})
        EXPECT_EQ(::access(made.c_str(), F_OK), 0) << made;

    // Members taken out into such a folder go there, not to a folder of a look-alike name.
    zip.jobs.clear();
    FSSpec shown{};
    // The odd folder becomes the local pane's current folder, built from its parent and its last
    // name as bytes.
    ASSERT_EQ(FSMakeFSSpec(PathParent(odd).c_str(), PathLastComponent(odd).c_str(), &shown), noErr);
    t.pane->iCurrentDirSpec = shown;
    ASSERT_TRUE(t.document.CopyZipFilesToLocalRemoteFromArray({"a.txt"}, archive.get()));
    ASSERT_EQ(zip.jobs.size(), 1u);
    // The destination handed to the archive comes back to the odd folder's own bytes.
    EXPECT_EQ(document::LocalPathBytes(zip.jobs[0].folder), odd);
    archive->UnlockForLocalZip();
}

TEST_F(ArchiveRoads, LinkObjectLinksWithoutFollowingLinks) {
    const QString out = root + "/out";
    ASSERT_TRUE(QDir(root).mkdir("out"));
    // A link to the tree folder, to check that linking a link never copies the folder it points
    // at.
    ASSERT_EQ(::symlink(QFile::encodeName(src + "/tree").constData(),
                        QFile::encodeName(src + "/tolder").constData()),
              0);
    // A folder is made anew at the target, so its mode must be carried over; 0750 differs from
    // what mkpath makes.
    ASSERT_EQ(::chmod(QFile::encodeName(src + "/tree/sub").constData(), 0750), 0);
    // A missing source fails, and so does a target whose parent folders do not exist.
    EXPECT_FALSE(NDocument::LinkObject(src + "/gone", out + "/gone"));
    EXPECT_FALSE(NDocument::LinkObject(src + "/plain.txt", out + "/no/such/folder/plain.txt"));
    ASSERT_TRUE(NDocument::LinkObject(src + "/tolder", out + "/tolder"));
    EXPECT_TRUE(S_ISLNK(Lstat(out + "/tolder").st_mode));
    // The result is the same link, with the same inode, not a new folder.
    EXPECT_EQ(Lstat(out + "/tolder").st_ino, Lstat(src + "/tolder").st_ino);
    ASSERT_TRUE(NDocument::LinkObject(src + "/tree", out + "/tree"));
    EXPECT_EQ(Tree(out + "/tree"), Tree(src + "/tree"));
    EXPECT_EQ(Lstat(out + "/tree/sub").st_mode & 07777, 0750u);
    // A second link onto an existing name fails rather than replace it.
    EXPECT_FALSE(NDocument::LinkObject(src + "/plain.txt", out + "/tree/sub/deep.txt"));
    EXPECT_EQ(ReadFile(out + "/tree/sub/deep.txt"), "deep");

    // Nested folders are made and the relative path is answered without the trailing slash.
    EXPECT_EQ(t.document.MakeFolderStructure(out + "/made", "x/y/", nullptr), "x/y");
    EXPECT_TRUE(QFileInfo(out + "/made/x/y").isDir());
    // A path that climbs above its base, or an empty base, gets the failure answer "-".
    EXPECT_EQ(t.document.MakeFolderStructure(out + "/made", "x/../../", nullptr), "-");
    EXPECT_EQ(t.document.MakeFolderStructure("", "x/", nullptr), "-");
}

TEST_F(ArchiveRoads, MembersAreTakenOutForTheOppositePane) {
    const QString dest = root + "/dest";
    ASSERT_TRUE(QDir(root).mkdir("dest"));
    zip.folder = "docs/";
    // A file and a folder member, the folder named with a trailing slash and a non-ASCII letter.
    const QStringList names{"a.txt", QString::fromUtf8("süb/")};

    // Into the local pane's folder.
    t.pane->iCurrentDirSpec = SpecOf(dest);
    ASSERT_TRUE(t.document.CopyZipFilesToLocalRemoteFromArray(names, archive.get()));
    ASSERT_EQ(zip.jobs.size(), 1u);
    EXPECT_EQ(zip.jobs[0].kind, "unpack");
    EXPECT_EQ(zip.jobs[0].type, kZipUnpackToFolder);
    // Into a local pane the archive unpacks straight into that pane's current folder.
    EXPECT_EQ(zip.jobs[0].folder, dest);
    EXPECT_EQ(zip.jobs[0].list, archive->iTmpZipFile);
    // Each name is put under the folder the archive pane shows.
    EXPECT_EQ(zip.jobs[0].listText, QString::fromUtf8("docs/a.txt\ndocs/süb/\n").toUtf8());
    EXPECT_TRUE(archive->iLocalZipInProgress);
    // A local road locks only the archive pane and tells the archive of no server.
    EXPECT_FALSE(t.pane->IsLocked());
    EXPECT_TRUE(zip.servers.empty());
    archive->UnlockForLocalZip();

    // To a remote pane: to a place of the archive's own, uploaded to the pane's server.
    t.pane->SetType(kPaneRemote);
    t.pane->iConnectInfo->addr = "127.0.0.1:2121";
    zip.jobs.clear();
    ASSERT_TRUE(t.document.CopyZipFilesToLocalRemoteFromArray(names, archive.get()));
    ASSERT_EQ(zip.jobs.size(), 1u);
    EXPECT_EQ(zip.jobs[0].type, kZipUnpackForUpload);
    EXPECT_TRUE(zip.jobs[0].folder.isEmpty());
    ASSERT_EQ(zip.servers.size(), 1u);
    EXPECT_EQ(zip.servers[0].addr, "127.0.0.1:2121");
    EXPECT_FALSE(zip.servers[0].upload);
    EXPECT_TRUE(t.pane->IsLocked());
    EXPECT_TRUE(archive->iLocalZipInProgress);
    // Both locks and the list are released by hand, as no real job runs to end.
    t.pane->Unlock();
    archive->UnlockForLocalZip();
    QFile::remove(archive->iTmpZipFile);

    // The setups take the local pane's folder, the opposite pane, or the archive's acceptance
    // away, or show search results in the target pane.
    enum Setup { Plain, NoFolder, NoOpposite, SearchResults, Refusing };
    struct Case {
        const char* name;
        QStringList names;
        int targetKind;
        Setup setup;
    };
    const Case cases[] = {
        {"no names", {}, kPaneLocal, Plain},
        {"an empty name", {"a.txt", ""}, kPaneLocal, Plain},
        {"a name with a line feed", {"a\nb.txt"}, kPaneLocal, Plain},
        // Member paths that would land outside the destination, whatever the archive tool makes of them.
        {"a parent member", {"a.txt", "../x"}, kPaneLocal, Plain},
        {"an absolute member", {"/etc/x"}, kPaneRemote, Plain},
        {"a member climbing out", {"a/../../b"}, kPaneLocal, Plain},
        {"a local pane without a folder", names, kPaneLocal, NoFolder},
        {"no opposite pane", names, kPaneLocal, NoOpposite},
        {"search results", names, kPaneLocalFound, SearchResults},
        {"the archive refuses, local", names, kPaneLocal, Refusing},
        {"the archive refuses, remote", names, kPaneRemote, Refusing},
    };
    // In every case the road answers false, asks the archive at most once, locks nothing and
    // leaves no list.
    const QStringList listsBefore = ListFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.pane->SetType(c.targetKind);
        t.pane->iConnectInfo->addr = "127.0.0.1:2121";
        if (c.setup == NoFolder)
            t.pane->iCurrentDirSpec.reset();
        else
            t.pane->iCurrentDirSpec = SpecOf(dest);
        archive->iOppositeBrowser = c.setup == NoOpposite ? nullptr : t.pane.get();
        zip.accept = c.setup != Refusing;
        zip.jobs.clear();
        archive->iTmpZipFile.clear();
        EXPECT_FALSE(t.document.CopyZipFilesToLocalRemoteFromArray(c.names, archive.get()));
        // Only a refusing archive was asked; every other case stops before a job.
        EXPECT_EQ(zip.jobs.size(), c.setup == Refusing ? 1u : 0u);
        EXPECT_FALSE(archive->iLocalZipInProgress);
        EXPECT_FALSE(t.pane->IsLocked());
        EXPECT_TRUE(archive->iTmpZipFile.isEmpty());
        EXPECT_EQ(ListFiles(), listsBefore);
    }
}

class ArchiveRoadsRemote : public ArchiveRoads {
protected:
    void SetUp() override {
        ArchiveRoads::SetUp();
        t.pane->SetType(kPaneRemote);
        t.pane->iConnectInfo->addr = "127.0.0.1:2121";
    }
    // Promised rows named as kept copies are: by their relative paths.
    void Promise(const QStringList& names) {
        t.pane->iPromisedNodes.clear();
        for (const QString& name : names) {
            // The promised rows are owned by the pane, which receives the remote items' names.
            t.pane->iPromisedNodes.push_back(std::make_unique<NFileBrowserRow>(t.pane.get()));
            t.pane->iPromisedNodes.back()->iName = name;
        }
    }
};

TEST_F(ArchiveRoadsRemote, ARefusedDownloadIntoAnArchiveUndoesEverything) {
    zip.folder = "docs/";
    FileInfoClass row("in", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                      nullptr);
    const QStringList listsBefore = ListFiles();
    // Refused before anything is made: nothing promised, two rows of one name, no remote source.
    struct Case {
        const char* name;
        QStringList promised;
        int sourceKind;
    };
    const Case early[] = {
        {"nothing promised", {}, kPaneRemote},
        {"two rows of one name", {"a/x.txt", "b/x.txt"}, kPaneRemote},
        {"a row named ..", {"a/.."}, kPaneRemote},
        {"a local source", {"x.txt"}, kPaneLocal},
    };
    for (const Case& c : early) {
        SCOPED_TRACE(c.name);
        t.pane->SetType(c.sourceKind);
        Promise(c.promised);
        // The first half of a download into an archive; its false answer here must come with
        // nothing done.
        EXPECT_FALSE(t.document.CopyRemoteFilesToZip1(t.pane.get(), &row, archive.get()));
        EXPECT_TRUE(zip.servers.empty());
        EXPECT_TRUE(CacheScratch().isEmpty());
        EXPECT_EQ(ListFiles(), listsBefore);
        EXPECT_FALSE(archive->iLocalZipInProgress);
    }

    // The download road refuses this one (the pane has no client to run it): the archive pane is free
    // again, forgets the scratch folder, which goes with the list file, and no download points at it.
    t.pane->SetType(kPaneRemote);
    Promise({"x.txt", "dir/y.bin"});
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip1(t.pane.get(), &row, archive.get()));
    // Two SetServer calls: the first hands the archive the scratch folder as upload folder, the
    // second takes it back when the download is refused.
    ASSERT_EQ(zip.servers.size(), 2u);
    EXPECT_EQ(zip.servers[0].addr, "127.0.0.1:2121");
    ASSERT_TRUE(zip.servers[0].upload);
    const QString scratch = QString::fromStdString(*zip.servers[0].upload);
    // The scratch folder is made in the cache folder under a name starting "tar.".
    EXPECT_EQ(QFileInfo(scratch).absolutePath(), NAppHelp::MainCacheFolder());
    EXPECT_TRUE(QFileInfo(scratch).fileName().startsWith("tar."));
    EXPECT_FALSE(zip.servers[1].upload);
    EXPECT_EQ(zip.UploadFolder(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_TRUE(CacheScratch().isEmpty());
    EXPECT_EQ(ListFiles(), listsBefore);
    EXPECT_TRUE(archive->iTmpZipFile.isEmpty());
    // No download keeps the archive pane as its destination.
    EXPECT_EQ(t.pane->iZipDestination, nullptr);
    EXPECT_FALSE(archive->iLocalZipInProgress);
    EXPECT_TRUE(zip.jobs.empty());
}

TEST_F(ArchiveRoadsRemote, TheDownloadIntoAnArchiveIsThePanesOwnEvenWithATransferManager) {
    // Only the end of the pane's own download appends to the archive: a job handed to the manager would
    // leave the archive pane locked for good.
    testenv::TakingTransferManager queue;
    // With a transfer manager in place, the download must still not be handed to it.
    t.document.iTransferQueue = &queue;
    zip.folder = "docs/";
    FileInfoClass row("in", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                      nullptr);
    Promise({"x.txt"});
    FileInfoClass entry("x.txt", 5, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    // The promised row gets an entry of five bytes, which lets the road start the download.
    t.pane->iPromisedNodes.front()->SetItemID(&entry);
    ASSERT_TRUE(t.document.CopyRemoteFilesToZip1(t.pane.get(), &row, archive.get()));
    EXPECT_TRUE(queue.jobs.empty());
    // The pane runs the download itself and records the archive pane as where it ends.
    EXPECT_EQ(t.pane->iAsyncCommand, kCmdDownload);
    EXPECT_EQ(t.pane->iZipDestination, archive.get());
    EXPECT_EQ(t.document.iTransferQueue, &queue);
    // The destination is abandoned and the manager detached before the local queue is destroyed.
    t.document.AbandonZipDestination(t.pane.get());
    t.pane->iPromisedNodes.clear();
    t.document.iTransferQueue = nullptr;
}

TEST_F(ArchiveRoadsRemote, TheDownloadedItemsAreAppendedWhenTheDownloadEnds) {
    // What the first half leaves for the second: a scratch folder in the cache, its list, the archive pane
    // locked and recorded as the download's destination.
    const auto prepare = [this](const QString& uploadFolder) {
        ASSERT_TRUE(QDir().mkpath(uploadFolder));
        // Opening the member list records its path in iTmpZipFile, which the finished download
        // hands to the archive.
        FILE* list = archive->OpenZipTempFile();
        ASSERT_NE(list, nullptr);
        // Writes "docs/x.txt", the line the append is expected to carry.
        NFileBrowser::AddToZipFile("x.txt", "docs/", list);
        std::fclose(list);
        // The upload folder is set directly, as SetServer would leave it.
        zip.upload = QFile::encodeName(uploadFolder).toStdString();
        zip.jobs.clear();
        t.pane->iZipDestination = archive.get();
        archive->LockForLocalZip();
    };
    // Named like the road's own scratch folders, so it counts as one of ours and teardown finds it
    // if it stays.
    const QString scratch = NAppHelp::MainCacheFolder() + "/tar.test01";

    // A finished download carries on into the archive.
    prepare(scratch);
    t.pane->iAsyncCommand = kCmdDownload;
    t.pane->iFtp->state = kFtpNoErr;
    // stepwise is off only around this call and set back right after.
    t.document.stepwise = false;
    t.document.FinishAsyncCommand(t.pane.get());
    t.document.stepwise = true;
    ASSERT_EQ(zip.jobs.size(), 1u);
    EXPECT_EQ(zip.jobs[0].kind, "append");
    EXPECT_EQ(zip.jobs[0].list, archive->iTmpZipFile);
    EXPECT_EQ(zip.jobs[0].listText, "docs/x.txt\n");
    EXPECT_EQ(zip.jobs[0].folder, scratch);
    EXPECT_EQ(t.pane->iZipDestination, nullptr);
    EXPECT_TRUE(archive->iLocalZipInProgress); // until the archive job ends
    QFile::remove(archive->iTmpZipFile);

    // The pane shows no archive any more: it is freed and the scratch folder and the list go.
    prepare(scratch);
    zip.shown = false;
    // The second half answers false and cleans up when no archive is shown any more.
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip2(t.pane.get()));
    EXPECT_TRUE(zip.jobs.empty());
    EXPECT_FALSE(archive->iLocalZipInProgress);
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_TRUE(archive->iTmpZipFile.isEmpty());
    EXPECT_EQ(t.pane->iZipDestination, nullptr);

    // An upload folder that is no scratch folder of ours is never removed.
    const QString keep = root + "/keep";
    // A folder outside the cache, to show removal is kept to scratch folders.
    prepare(keep);
    zip.shown = false;
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip2(t.pane.get()));
    EXPECT_TRUE(QFileInfo(keep).isDir());

    // Nothing recorded: nothing to do.
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip2(t.pane.get()));
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip2(nullptr));

    // The archive pane goes while the download runs: the download forgets it.
    zip.shown = true;
    prepare(scratch);
    const QString list = archive->iTmpZipFile;
    // Destroying the archive pane clears the pane's record of it as the download's destination.
    archive.reset();
    EXPECT_EQ(t.pane->iZipDestination, nullptr);
    EXPECT_FALSE(t.document.CopyRemoteFilesToZip2(t.pane.get()));
    EXPECT_TRUE(zip.jobs.empty());
    // The list is removed by hand, as its pane is gone.
    QFile::remove(list);
}

TEST_F(ArchiveRoadsRemote, ADownloadThatEndsWithoutAppendingFreesTheArchivePaneAndLeavesNothing) {
    // Each way a download into an archive can end without reaching the append: the archive pane must not
    // stay locked for good, and the scratch folder and member list must not stay behind.
    enum End { LoginRefused, LostAndAsked, ControlsReset, ArchivePaneGoes };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"the login is refused", LoginRefused},
        {"the connection is lost and the user declines to reconnect", LostAndAsked},
        {"the pane's controls are reset", ControlsReset},
        {"the archive pane is closed", ArchivePaneGoes},
    };
    const QStringList listsBefore = ListFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pane closed by the last case is built again if any case runs after it.
        if (!archive) {
            archive = std::make_unique<NFileBrowser>();
            t.document.AddBrowser(archive.get());
            archive->SetType(kPaneLocal);
            archive->iZip = &zip;
        }
        zip.folder = "docs/";
        zip.servers.clear();
        zip.jobs.clear();
        // What the first half leaves while the download runs.
        const QString scratch = NAppHelp::MainCacheFolder() + "/tar.abandon";
        ASSERT_TRUE(QDir().mkpath(scratch + "/docs/in"));
        ASSERT_TRUE(Write(scratch + "/docs/in/x.txt", "half"));
        FILE* list = archive->OpenZipTempFile();
        ASSERT_NE(list, nullptr);
        NFileBrowser::AddToZipFile("x.txt", "docs/in/", list);
        std::fclose(list);
        const QString listFile = archive->iTmpZipFile;
        zip.upload = QFile::encodeName(scratch).toStdString();
        t.pane->iZipDestination = archive.get();
        archive->LockForLocalZip();

        switch (c.end) {
        case LoginRefused:
        case LostAndAsked:
            t.pane->iAsyncCommand = kCmdDownload;
            // The two login errors end the command; the lost connection raises a question about
            // reconnecting.
            t.pane->iFtp->state = c.end == LoginRefused ? kFtpLogin5Err : kFtpLogin4Err;
            t.document.stepwise = false;
            t.document.FinishAsyncCommand(t.pane.get());
            t.document.stepwise = true;
            // Every sheet is answered with 2 until none remains, the case where the user declines.
            while (QDialog* sheet = NSApplication::attachedSheet(t.controller->Window()))
                NSApplication::endSheet(sheet, 2);
            break;
        case ControlsReset:
            // Resetting the pane's controls must also end the download into the archive.
            t.document.UpdateControlItems(t.pane.get());
            break;
        case ArchivePaneGoes:
            archive.reset();
            break;
        }
        EXPECT_EQ(t.pane->iZipDestination, nullptr);
        EXPECT_TRUE(zip.jobs.empty());
        // The archive pane's state is checked only when it still exists.
        if (archive) {
            EXPECT_FALSE(archive->iLocalZipInProgress);
            EXPECT_FALSE(archive->IsLocked());
            EXPECT_TRUE(archive->iTmpZipFile.isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(scratch));
        EXPECT_FALSE(QFileInfo::exists(listFile));
        EXPECT_EQ(ListFiles(), listsBefore);
        EXPECT_EQ(zip.UploadFolder(), nullptr);
        // The pane is made remote again before the next case.
        t.pane->SetType(kPaneRemote);
    }
}

} // namespace
