// Drags, drops, copies and pastes of a pane: what the rows put on the data, the operation each drop is
// answered with for every drag kind and pane, the clipboard's availability, what a pane that goes leaves
// behind, and which mouse gestures on the list start a drag.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTypeHeadOutline.h"
#include "window/NZIP.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// FSMakeFSSpec is given the absolute parent folder and the leaf name. A non-zero result is
// recorded as a non-fatal failure naming the path, and the zero-initialised spec is still
// returned.
FSSpec SpecOf(const QString& path) {
    FSSpec spec{};
    const QFileInfo info(path);
    EXPECT_EQ(FSMakeFSSpec(info.absolutePath().toLocal8Bit().constData(),
                           info.fileName().toLocal8Bit().constData(), &spec),
              noErr)
        << path.toStdString();
    return spec;
}

// A pane with its own view and rows: a local pane lists the files and folders it is given from its folder, a
// remote one has rows without local files.
struct TestPane {
    TestPane(int kind, const QString& where, int protocol = kServerProtocolFtp) {
        pane.SetType(kind);
        pane.SetupBrowser(&view, nullptr, &document, true);
        view.resize(400, 300);
        pane.iConnectInfo->protocol = static_cast<SInt16>(protocol);
        pane.iConnectInfo->addr = "127.0.0.1:21";
        pane.iConnectInfo->user = "user";
        if (kind == kPaneLocal || kind == kPaneLocalFound) {
            pane.iCurrentPathString = where;
            pane.iCurrentDirSpec = SpecOf(where);
        } else {
            pane.iRemotePath = where;
        }
    }
    // A local pane with no archive listing binds its entry to a spec of the file, so that file
    // must already exist in the folder. Remote and archive panes get name-only entries. The entry
    // goes into iListing and onto a top row, and the pane is re-sorted, so row order follows the
    // pane's sorting rather than the order of Add calls.
    NFileBrowserRow* Add(const QString& name, uint32_t attrib = 0) {
        const QByteArray bytes = name.toUtf8();
        FileInfoClass* entry;
        if ((pane.Type() == kPaneLocal || pane.Type() == kPaneLocalFound) &&
            pane.ContainsZipListing() == nullptr) {
            const FSSpec spec = SpecOf(pane.iCurrentPathString + '/' + name);
            entry = new FileInfoClass(&spec, bytes.constData(), 0, attrib,
                                      static_cast<const UTCDateTime*>(nullptr), nullptr, 0);
        } else {
            entry = new FileInfoClass(bytes.constData(), 0, attrib, static_cast<const UTCDateTime*>(nullptr),
                                      nullptr, nullptr, nullptr);
        }
        pane.iListing.Add(entry);
        NFileBrowserRow* row = pane.AddTopRow(entry);
        pane.ReSortWithoutStoringSel();
        return row;
    }
    NFileBrowserRow* Row(const char* name) const { return pane.GetRowNamed(QString::fromUtf8(name)); }
    // The rows come back in the order the names are given, and writeItems receives them in that
    // order.
    std::vector<NFileBrowserRow*> Rows(std::initializer_list<const char*> names) const {
        std::vector<NFileBrowserRow*> rows;
        for (const char* name : names)
            rows.push_back(Row(name));
        return rows;
    }

    NDocument document;
    NTypeHeadOutline view; // the list view of the program's panes
    NFileBrowser pane;
};

void Touch(const QString& path) {
    // Creates or truncates the file with a single byte.
    std::ofstream(path.toStdString()) << "x";
}

// The caller owns the returned data, and the tests hold it in a unique_ptr.
QMimeData* Files(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// The formats on the clipboard; none when it holds nothing.
QStringList ClipboardFormats() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data != nullptr ? data->formats() : QStringList();
}

// An archive shown in a local pane: its rows are members with no file of their own.
struct ShownArchive : NZIP {
    // Reports its own listing, which is always empty, and "docs/" as the folder in front of member
    // names, so the row a.txt is carried as "docs/a.txt".
    const CFileInfoList* Listing() const override { return &listing; }
    QString Folder() const override { return QStringLiteral("docs/"); }
    bool AppendFile(const QString&, const QString&) override { return false; }
    // Unpacks nothing, but records each destination and reports success, so a test can tell
    // whether a drop unpacked and where.
    bool UnpackFile(const QString&, const QString& destination, int) override {
        unpackedTo << destination;
        return true;
    }
    void SetServer(const CServerInfo*, const char*) override {}
    const char* UploadFolder() const override { return nullptr; }

    CFileInfoList listing;
    QStringList unpackedTo;
};

// Each test starts with here/ holding sub/ and a.txt and with elsewhere/ holding b.txt. The
// clipboard is cleared so that an earlier test's copy cannot change CanPaste or the formats
// checked.
class PaneDnD : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir(temp.path()).mkpath("here/sub"));
        ASSERT_TRUE(QDir(temp.path()).mkpath("elsewhere"));
        Touch(Path("here/a.txt"));
        Touch(Path("elsewhere/b.txt"));
        QGuiApplication::clipboard()->clear();
    }
    QString Path(const char* relative) const { return temp.filePath(QString::fromUtf8(relative)); }
    QTemporaryDir temp;
};

TEST_F(PaneDnD, ValidateDropOfFilesOntoLocalPanes) {
    TestPane local(kPaneLocal, Path("here"));
    local.Add("sub", kAttribFolder);
    local.Add("a.txt");
    std::unique_ptr<QMimeData> fromElsewhere(Files({Path("elsewhere/b.txt")}));
    std::unique_ptr<QMimeData> fromHere(Files({Path("here/a.txt")}));
    // row is the row under the pointer, or nullptr for the list. A childIndex of -1 drops onto
    // that row, and 0 is a place between rows.
    struct Case {
        const char* what;
        QMimeData* data;
        const char* row;
        int childIndex;
        Qt::KeyboardModifiers keys;
        int operation;
        const char* landsOn; // the row the drop goes to; nullptr for the list
    };
    const Case cases[] = {
        {"files from another folder copy", fromElsewhere.get(), nullptr, -1, Qt::NoModifier, kDropCopy,
         nullptr},
        {"with Shift they move", fromElsewhere.get(), nullptr, -1, Qt::ShiftModifier, kDropMove, nullptr},
        {"Alt moves too", fromElsewhere.get(), nullptr, -1, Qt::AltModifier, kDropMove, nullptr},
        {"Ctrl forces a copy", fromElsewhere.get(), nullptr, -1, Qt::ShiftModifier | Qt::ControlModifier,
         kDropCopy, nullptr},
        {"into the folder they come from refuses", fromHere.get(), nullptr, -1, Qt::NoModifier, kDropNone,
         nullptr},
        {"onto a folder row of that folder copies", fromHere.get(), "sub", -1, Qt::NoModifier, kDropCopy,
         "sub"},
        {"between rows lands in the shown folder", fromHere.get(), "sub", 0, Qt::NoModifier, kDropNone,
         nullptr},
        {"onto a file row lands in the shown folder", fromElsewhere.get(), "a.txt", -1, Qt::NoModifier,
         kDropCopy, nullptr},
    };
    for (const Case& c : cases) {
        NFileBrowserRow* row = c.row ? local.Row(c.row) : nullptr;
        // validateDrop takes the row by address and may retarget it. A file row, or a place
        // between rows, becomes nullptr, meaning the shown folder, so both the operation and the
        // final target are checked. Between rows, fromHere is refused because it is back in its
        // own folder.
        EXPECT_EQ(local.pane.validateDrop(c.data, &row, c.childIndex, c.keys), c.operation) << c.what;
        EXPECT_EQ(row, c.landsOn ? local.Row(c.landsOn) : nullptr) << c.what;
    }

    // A pane busy with a local copy or locked, a search result and the all-disks view take nothing.
    local.pane.iLocalCopyInProgress = true;
    EXPECT_EQ(local.pane.validateDrop(fromElsewhere.get(), nullptr, -1, {}), kDropNone);
    local.pane.iLocalCopyInProgress = false;
    local.pane.Lock();
    EXPECT_EQ(local.pane.validateDrop(fromElsewhere.get(), nullptr, -1, {}), kDropNone);
    local.pane.Unlock();
    TestPane found(kPaneLocalFound, Path("here"));
    EXPECT_EQ(found.pane.validateDrop(fromElsewhere.get(), nullptr, -1, {}), kDropNone);
    // With no spec for the current folder, the pane has no folder to drop into.
    local.pane.iCurrentDirSpec.reset();
    EXPECT_EQ(local.pane.validateDrop(fromElsewhere.get(), nullptr, -1, {}), kDropNone);
}

// Each line of /proc/self/mounts gives device, mount point, type and options, and getline discards
// the rest. The first folder mounted with "ro" as its first or only option, other than /, becomes
// the target, and the test is skipped when there is none.
TEST_F(PaneDnD, ValidateDropRefusesAFolderOnAReadOnlyMount) {
    // A read-only mount refuses even root, who may write into any folder of a writable one.
    QString readOnly;
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, options;
    while (readOnly.isEmpty() && mounts >> device >> point >> type >> options) {
        std::string rest;
        std::getline(mounts, rest);
        // rfind with a position of 0 tests only for a prefix, so an option list such as
        // "rw,noatime" never matches.
        if ((options.rfind("ro,", 0) == 0 || options == "ro") &&
            QFileInfo(QString::fromStdString(point)).isDir() && point != "/")
            readOnly = QString::fromStdString(point);
    }
    if (readOnly.isEmpty())
        GTEST_SKIP() << "no read-only mount to drop on";
    TestPane local(kPaneLocal, readOnly);
    std::unique_ptr<QMimeData> files(Files({Path("elsewhere/b.txt")}));
    EXPECT_EQ(local.pane.validateDrop(files.get(), nullptr, -1, {}), kDropNone) << readOnly.toStdString();
}

// Local files dropped on a remote pane copy, except at S3's root path, where they are refused. One
// level down they copy.
TEST_F(PaneDnD, ValidateDropOntoRemotePanesByProtocol) {
    std::unique_ptr<QMimeData> files(Files({Path("elsewhere/b.txt")}));
    struct FilesCase {
        int protocol;
        const char* path;
        int operation;
    };
    for (const FilesCase& c :
         {FilesCase{kServerProtocolFtp, "/", kDropCopy}, FilesCase{kServerProtocolAmazonS3, "/", kDropNone},
          FilesCase{kServerProtocolAmazonS3, "/bucket", kDropCopy}}) {
        TestPane remote(kPaneRemote, QString::fromLatin1(c.path), c.protocol);
        EXPECT_EQ(remote.pane.validateDrop(files.get(), nullptr, -1, {}), c.operation)
            << c.protocol << " " << c.path;
    }

    // Rows of one remote pane dragged onto another: only plain FTP (or FTPS) servers pass files between them.
    struct ServerCase {
        int from, to, operation;
    };
    for (const ServerCase& c : {ServerCase{kServerProtocolFtp, kServerProtocolFtp, kDropCopy},
                                ServerCase{kServerProtocolFtpTls, kServerProtocolFtp, kDropCopy},
                                ServerCase{kServerProtocolSftp, kServerProtocolFtp, kDropNone},
                                ServerCase{kServerProtocolFtp, kServerProtocolSftp, kDropNone},
                                ServerCase{kServerProtocolWebDav, kServerProtocolFtp, kDropNone},
                                ServerCase{kServerProtocolFtp, kServerProtocolAmazonS3, kDropNone}}) {
        // Fresh panes are made for each pair. The source sits at /src and the target at /dst, so
        // only the protocols decide.
        TestPane source(kPaneRemote, "/src", c.from), target(kPaneRemote, "/dst", c.to);
        source.Add("one.txt");
        QMimeData drag;
        // Writing rows into drag data makes the source pane the promise's source. The target sees
        // the data as a promise from a remote pane.
        ASSERT_TRUE(source.pane.writeItems(source.Rows({"one.txt"}), &drag));
        EXPECT_EQ(target.pane.DragKind(&drag), kDragPromiseRemote);
        EXPECT_EQ(target.pane.validateDrop(&drag, nullptr, -1, {}), c.operation) << c.from << " to " << c.to;
        // Once the source lets its promise go, the same data is refused: the promise no longer has
        // a pane behind it.
        source.pane.PromisedDragHasFinished();
        EXPECT_EQ(target.pane.validateDrop(&drag, nullptr, -1, {}), kDropNone) << "a promise with no source";
    }
}

// Rows of one pane dropped on another pane of the same server and folder (however the address and the
// folder are written) would be copied onto themselves; another port, user or folder is another place.
TEST_F(PaneDnD, ValidateDropRefusesRowsOntoTheirOwnPlace) {
    struct Case {
        const char* what;
        const char* address;
        int protocol;
        const char* user;
        const char* folder;
        const char* dragged;
        int operation;
    };
    const Case cases[] = {
        {"the same folder", "127.0.0.1:21", kServerProtocolFtp, "user", "/src", "one.txt", kDropNone},
        {"the usual port left out", "127.0.0.1", kServerProtocolFtp, "user", "/src/", "one.txt", kDropNone},
        {"the host in capitals, over TLS", "LOCALHOST:21", kServerProtocolFtpTls, "user", "//src", "one.txt",
         kDropNone},
        {"a folder into itself", "127.0.0.1:21", kServerProtocolFtp, "user", "/src/dir", "dir", kDropNone},
        {"a folder into a folder of its own", "127.0.0.1:21", kServerProtocolFtp, "user", "/src/dir/sub",
         "dir", kDropNone},
        {"another port", "127.0.0.1:2121", kServerProtocolFtp, "user", "/src", "one.txt", kDropCopy},
        {"another user", "127.0.0.1:21", kServerProtocolFtp, "other", "/src", "one.txt", kDropCopy},
        {"another folder", "127.0.0.1:21", kServerProtocolFtp, "user", "/src/dir", "one.txt", kDropCopy},
        {"a folder beside it", "127.0.0.1:21", kServerProtocolFtp, "user", "/src/dirt", "dir", kDropCopy},
    };
    for (const Case& c : cases) {
        TestPane source(kPaneRemote, "/src"), target(kPaneRemote, QString::fromLatin1(c.folder), c.protocol);
        // For the capitals case the source is written "localhost:21", so the two addresses differ
        // only in letter case.
        if (QString::fromLatin1(c.address).startsWith(QLatin1String("LOCALHOST")))
            source.pane.iConnectInfo->addr = "localhost:21";
        source.Add("one.txt");
        source.Add("dir", kAttribFolder);
        // Leaving out port 21, a trailing or doubled slash, FTP against FTPS and capitals in the
        // host all name the same place. "/src/dirt" only starts with the text "/src/dir", so it is
        // not inside dir.
        target.pane.iConnectInfo->addr = c.address;
        target.pane.iConnectInfo->user = c.user;
        QMimeData drag;
        ASSERT_TRUE(source.pane.writeItems(source.Rows({c.dragged}), &drag)) << c.what;
        EXPECT_EQ(target.pane.validateDrop(&drag, nullptr, -1, Qt::ShiftModifier), c.operation) << c.what;
        // Releases the static promise source before the next case's panes replace these ones.
        source.pane.PromisedDragHasFinished();
    }

    // On its own pane: rows dropped on the list stay where they are.
    TestPane own(kPaneRemote, "/src");
    own.Add("one.txt");
    own.Add("dir", kAttribFolder);
    QMimeData drag;
    ASSERT_TRUE(own.pane.writeItems(own.Rows({"one.txt"}), &drag));
    EXPECT_EQ(own.pane.validateDrop(&drag, nullptr, -1, {}), kDropNone);
    NFileBrowserRow* dir = own.Row("dir");
    // The same drag onto its own folder row moves the row into it.
    EXPECT_EQ(own.pane.validateDrop(&drag, &dir, -1, {}), kDropMove);
}

TEST_F(PaneDnD, ValidateDropOfRowsOntoTheirOwnPane) {
    struct Case {
        const char* what;
        int protocol;
        std::initializer_list<const char*> dragged;
        const char* onto;
        int operation;
    };
    const Case cases[] = {
        {"FTP rows onto a folder move", kServerProtocolFtp, {"one.txt", "two.txt"}, "dir", kDropMove},
        {"a folder onto itself refuses", kServerProtocolFtp, {"dir", "one.txt"}, "dir", kDropNone},
        {"S3 rows onto a folder copy", kServerProtocolAmazonS3, {"one.txt", "two.txt"}, "dir", kDropCopy},
        {"S3 with a folder among them refuses",
         kServerProtocolAmazonS3,
         {"one.txt", "other"},
         "dir",
         kDropNone},
        {"the same place on WebDAV refuses", kServerProtocolWebDav, {"one.txt"}, "dir", kDropNone},
    };
    // Every case gets a fresh pane at /bucket with folders dir and other and files one.txt and
    // two.txt. FTP moves onto a folder, S3 copies but refuses when a folder is among the rows, and
    // WebDAV refuses. A folder dropped onto itself is refused.
    for (const Case& c : cases) {
        TestPane remote(kPaneRemote, "/bucket", c.protocol);
        remote.Add("dir", kAttribFolder);
        remote.Add("other", kAttribFolder);
        remote.Add("one.txt");
        remote.Add("two.txt");
        QMimeData drag;
        ASSERT_TRUE(remote.pane.writeItems(remote.Rows(c.dragged), &drag)) << c.what;
        NFileBrowserRow* row = remote.Row(c.onto);
        EXPECT_EQ(remote.pane.validateDrop(&drag, &row, -1, {}), c.operation) << c.what;
    }
}

TEST_F(PaneDnD, ValidateDropOfRemoteRowsAndOtherKindsOntoALocalPane) {
    TestPane remote(kPaneRemote, "/src"), local(kPaneLocal, Path("here"));
    remote.Add("one.txt");
    QMimeData drag;
    ASSERT_TRUE(remote.pane.writeItems(remote.Rows({"one.txt"}), &drag));
    // Remote rows on a local pane are a promise to download, copied by default and moved with
    // Shift.
    EXPECT_EQ(local.pane.DragKind(&drag), kDragPromiseLocal);
    EXPECT_EQ(local.pane.validateDrop(&drag, nullptr, -1, {}), kDropCopy);
    EXPECT_EQ(local.pane.validateDrop(&drag, nullptr, -1, Qt::ShiftModifier), kDropMove);

    QMimeData archive, book, text;
    // The archive data carries a member path but no kPromiseDraggingType, so it is not one of this
    // program's drags and is refused by the remote pane.
    archive.setData(QString::fromLatin1(kPromiseZipType), "docs/a.txt");
    book.setData(QString::fromLatin1(kABDragInfoType), "x");
    text.setText("just text");
    EXPECT_EQ(remote.pane.DragKind(&archive), kDragZipRemote);
    EXPECT_EQ(remote.pane.validateDrop(&archive, nullptr, -1, {}), kDropNone);
    EXPECT_EQ(local.pane.DragKind(&book), kDragAddressBook);
    EXPECT_EQ(local.pane.validateDrop(&book, nullptr, -1, {}), kDropCopy);
    EXPECT_EQ(local.pane.DragKind(&text), kDragOther);
}

TEST_F(PaneDnD, ArchiveEntriesAreTakenOnlyFromTheirOwnDragAndNeverPasted) {
    ShownArchive zip;
    TestPane remote(kPaneRemote, "/src"), archive(kPaneLocal, Path("here")),
        local(kPaneLocal, Path("elsewhere"));
    // iZip makes the pane list archive members, so Add gives name-only rows, and writeItems puts
    // the member path on the data.
    archive.pane.iZip = &zip;
    archive.Add("a.txt");
    remote.Add("one.txt");

    // Entry lines put there by another process, or by another run, while a drag of ours is open.
    QMimeData ours;
    ASSERT_TRUE(archive.pane.writeItems(archive.Rows({"a.txt"}), &ours));
    ASSERT_EQ(ours.data(QString::fromLatin1(kPromiseZipType)), "docs/a.txt");
    EXPECT_EQ(local.pane.validateDrop(&ours, nullptr, -1, {}), kDropCopy);
    // bare has no drag marker at all. otherRun has a marker whose content is not that of the open
    // drag. Both are refused by validateDrop and by acceptDrop.
    QMimeData bare, otherRun;
    bare.setData(QString::fromLatin1(kPromiseZipType), "docs/a.txt");
    otherRun.setData(QString::fromLatin1(kPromiseZipType), "docs/a.txt");
    otherRun.setData(QString::fromLatin1(kPromiseDraggingType), "another run");
    for (const QMimeData* foreign : {&bare, &otherRun}) {
        EXPECT_EQ(local.pane.validateDrop(foreign, nullptr, -1, {}), kDropNone);
        EXPECT_FALSE(local.pane.acceptDrop(foreign, nullptr, -1, true, {}));
    }
    // Checks that neither refused drop unpacked anything before the real drop is made.
    EXPECT_TRUE(zip.unpackedTo.isEmpty());
    ASSERT_TRUE(local.pane.acceptDrop(&ours, nullptr, -1, true, {}));
    // acceptDrop with our own data unpacks once into the local pane's folder.
    EXPECT_EQ(zip.unpackedTo, QStringList{Path("elsewhere")});
    // Releases the state the archive drag left on the pane before the clipboard part of the test.
    archive.pane.UnlockForLocalZip();
    archive.pane.PromisedDragHasFinished();

    // Entries copied after remote rows: a paste must not bring in the remote rows instead.
    ASSERT_TRUE(remote.pane.writeItems(remote.Rows({"one.txt"}), nullptr));
    ASSERT_TRUE(archive.pane.writeItems(archive.Rows({"a.txt"}), nullptr));
    EXPECT_FALSE(local.pane.CanPaste());
    EXPECT_FALSE(local.pane.PasteFromClipboard());
    EXPECT_TRUE(remote.pane.iPromisedNodes.empty()) << "the remote copies were not turned into a promise";
    EXPECT_EQ(zip.unpackedTo.size(), 1);
}

TEST_F(PaneDnD, DragDropWriteItemsRefusesPanesWhoseRowsCannotLeave) {
    // rows names the rows to write. An empty list writes none, and ".." is the parent row every
    // pane gets.
    struct Case {
        const char* what;
        int kind;
        int protocol;
        bool locked;
        std::initializer_list<const char*> rows;
    };
    const Case cases[] = {
        {"a burn list", kPaneBurnList, kServerProtocolFtp, false, {"one.txt"}},
        {"YouTube", kPaneRemote, kServerProtocolYouTube, false, {"one.txt"}},
        {"WebDAV search results", kPaneRemoteFound, kServerProtocolWebDav, false, {"one.txt"}},
        {"a locked pane", kPaneRemote, kServerProtocolFtp, true, {"one.txt"}},
        {"only \"..\"", kPaneRemote, kServerProtocolFtp, false, {".."}},
        {"no rows", kPaneRemote, kServerProtocolFtp, false, {}},
    };
    // For each refusal, neither the drag data nor the clipboard gains a format, and neither static
    // source pane is set.
    for (const Case& c : cases) {
        TestPane pane(c.kind, "/", c.protocol);
        pane.Add("..", kAttribFolder);
        pane.Add("one.txt");
        if (c.locked)
            pane.pane.Lock();
        QMimeData drag;
        EXPECT_FALSE(pane.pane.writeItems(pane.Rows(c.rows), &drag)) << c.what;
        EXPECT_TRUE(drag.formats().isEmpty()) << c.what;
        EXPECT_FALSE(pane.pane.writeItems(pane.Rows(c.rows), nullptr)) << c.what;
        EXPECT_EQ(ClipboardFormats(), QStringList()) << c.what;
        EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr) << c.what;
        EXPECT_EQ(NFileBrowser::CopyPasteSourcePane, nullptr) << c.what;
    }
}

TEST_F(PaneDnD, DragDropWriteItemsPutsRowsOnTheDataOrTheClipboard) {
    // The remote path holds a space, which CopySourcePath keeps as written.
    TestPane remote(kPaneRemote, "/src dir"), local(kPaneLocal, Path("here"));
    remote.Add("..", kAttribFolder);
    remote.Add("one.txt");
    remote.Add(QStringLiteral("Grüße \"q\".txt"));
    local.Add("a.txt");
    local.Add("sub", kAttribFolder);
    const QString drag = QString::fromLatin1(kPromiseDraggingType),
                  paste = QString::fromLatin1(kPromiseDragType);

    QMimeData dragged;
    // ".." is dropped from what is written, so one promised node is left. The drag data carries
    // only the dragging marker.
    ASSERT_TRUE(remote.pane.writeItems(remote.Rows({"..", "one.txt"}), &dragged));
    EXPECT_EQ(dragged.formats(), QStringList{drag});
    EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, &remote.pane);
    ASSERT_EQ(remote.pane.iPromisedNodes.size(), 1u);
    EXPECT_EQ(remote.pane.iPromisedNodes[0]->iName, "one.txt");

    // Copy keeps copies of the rows with entries of their own: the listing may go before the paste.
    ASSERT_TRUE(remote.pane.writeItems(
        {remote.Row("one.txt"), remote.pane.GetRowNamed(QStringLiteral("Grüße \"q\".txt"))}, nullptr));
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(clip->hasFormat(drag));
    EXPECT_EQ(clip->data(paste), "copy");
    EXPECT_EQ(NFileBrowser::CopyPasteSourcePane, &remote.pane);
    EXPECT_EQ(NFileBrowser::CopySourcePath, "/src dir");
    remote.pane.RemoveAllRows();
    remote.pane.iListing.DeleteAll();
    ASSERT_EQ(remote.pane.iPromisedNodesForCopyPaste.size(), 2u);
    EXPECT_STREQ(remote.pane.iPromisedNodesForCopyPaste[1]->ItemID()->name.Text(), "Grüße \"q\".txt");
    // Turns the two copied nodes into the running promise.
    remote.pane.CopyPromisedArrayForCopyPaste();
    EXPECT_EQ(remote.pane.iPromisedNodes.size(), 2u);
    EXPECT_FALSE(remote.pane.SetPromisedNodesAndRetain({})) << "a promise runs";

    // Local rows: their files, marked as a drag or as a copy or cut for a paste.
    QMimeData localDrag;
    // Local rows carry their files as URLs, in the order given, plus the local drag marker. Only a
    // clipboard write adds the paste marker.
    ASSERT_TRUE(local.pane.writeItems(local.Rows({"a.txt", "sub"}), &localDrag));
    EXPECT_EQ(localDrag.urls(),
              (QList<QUrl>{QUrl::fromLocalFile(Path("here/a.txt")), QUrl::fromLocalFile(Path("here/sub"))}));
    EXPECT_TRUE(localDrag.hasFormat(QString::fromLatin1(kLocalDragType)));
    EXPECT_FALSE(localDrag.hasFormat(paste));
    // The third argument marks a cut, recorded as "cut" under the paste marker.
    ASSERT_TRUE(local.pane.writeItems(local.Rows({"a.txt"}), nullptr, true));
    clip = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(clip->urls(), QList<QUrl>{QUrl::fromLocalFile(Path("here/a.txt"))});
    EXPECT_EQ(clip->data(paste), "cut");
}

// Copied remote rows paste into another remote pane or into a local one, but not back into the
// pane that copied them. Copied local files paste into remote and local panes, while remote search
// results never accept a paste.
TEST_F(PaneDnD, PanePasteAvailabilityFollowsTheClipboardAndItsSource) {
    TestPane remote(kPaneRemote, "/"), other(kPaneRemote, "/"), local(kPaneLocal, Path("here"));
    remote.Add("..", kAttribFolder);
    remote.Add("one.txt");
    local.Add("a.txt");
    EXPECT_FALSE(local.pane.CanPaste()) << "an empty clipboard";

    ASSERT_TRUE(remote.pane.writeItems(remote.Rows({"one.txt"}), nullptr));
    EXPECT_FALSE(remote.pane.CanPaste()) << "copied rows into the pane that copied them";
    EXPECT_TRUE(other.pane.CanPaste()) << "remote rows into another remote pane, as a drop of them would go";
    EXPECT_TRUE(local.pane.CanPaste());
    ASSERT_TRUE(remote.pane.writeItems(remote.Rows({"one.txt"}), nullptr, true));
    EXPECT_TRUE(local.pane.CanPaste());

    ASSERT_TRUE(local.pane.writeItems(local.Rows({"a.txt"}), nullptr));
    EXPECT_TRUE(remote.pane.CanPaste()) << "files upload";
    EXPECT_TRUE(local.pane.CanPaste());
    TestPane found(kPaneRemoteFound, "/");
    EXPECT_FALSE(found.pane.CanPaste());

    // Copy and Cut want a row other than "..".
    EXPECT_FALSE(remote.pane.CanCopyOrCut());
    if (NFileBrowserRow* parent = remote.Row("..")) {
        remote.pane.SelectRows({parent});
        EXPECT_FALSE(remote.pane.CanCopyOrCut());
    }
    remote.pane.UnselectAll();
    remote.pane.SelectRows(remote.Rows({"one.txt"}));
    EXPECT_TRUE(remote.pane.CanCopyOrCut());
    // Changing the protocol to YouTube disables Copy and Cut even with a file selected.
    remote.pane.iConnectInfo->protocol = kServerProtocolYouTube;
    EXPECT_FALSE(remote.pane.CanCopyOrCut());
}

TEST_F(PaneDnD, DragDropAPaneThatGoesTakesItsCopyAndItsListFileWithIt) {
    auto remote = std::make_unique<TestPane>(kPaneRemote, "/");
    remote->Add("one.txt");
    ASSERT_TRUE(remote->pane.writeItems(remote->Rows({"one.txt"}), nullptr));
    // Each OpenZipTempFile call makes a new list file and deletes the one before it. The new file
    // is readable and writable by its owner only.
    FILE* first = remote->pane.OpenZipTempFile();
    ASSERT_NE(first, nullptr);
    std::fclose(first);
    const QString firstList = remote->pane.iTmpZipFile;
    FILE* second = remote->pane.OpenZipTempFile();
    ASSERT_NE(second, nullptr);
    std::fclose(second);
    const QString secondList = remote->pane.iTmpZipFile;
    EXPECT_FALSE(QFile::exists(firstList)) << "the previous list goes with a new one";
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(secondList).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Destroying the pane clears the static copy source, takes the dragging marker off the
    // clipboard and deletes its list file.
    remote.reset();
    EXPECT_EQ(NFileBrowser::CopyPasteSourcePane, nullptr);
    EXPECT_FALSE(ClipboardFormats().contains(QString::fromLatin1(kPromiseDraggingType)));
    EXPECT_FALSE(QFile::exists(secondList));
}

TEST_F(PaneDnD, DragDropEventsOnTheViewAnswerWithTheOperation) {
    TestPane local(kPaneLocal, Path("here"));
    local.Add("sub", kAttribFolder);
    local.Add("a.txt");
    local.view.show();
    std::unique_ptr<QMimeData> files(Files({Path("elsewhere/b.txt")}));
    // Row 0 of the view's model, expected here to be sub, gives the point over the folder. The
    // point (10, 280) lies below every row.
    const QRect subRect = local.view.visualRect(local.view.model()->index(0, 0));
    const QPoint onSub = subRect.center(), below(10, 280);

    struct Case {
        QPoint at;
        Qt::KeyboardModifiers keys;
        bool accepted;
        Qt::DropAction action;
    };
    for (const Case& c : {Case{onSub, Qt::NoModifier, true, Qt::CopyAction},
                          Case{below, Qt::ShiftModifier, true, Qt::MoveAction}}) {
        // Both copy and move are proposed, and the pane's choice is read back from dropAction.
        QDragEnterEvent enter(c.at, Qt::CopyAction | Qt::MoveAction, files.get(), Qt::LeftButton, c.keys);
        QApplication::sendEvent(local.view.viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        EXPECT_EQ(enter.dropAction(), c.action);
        // Entering marks a drag in progress on the pane, and leaving clears it again.
        EXPECT_TRUE(local.pane.DragInProgress());
        QDragLeaveEvent leave;
        QApplication::sendEvent(local.view.viewport(), &leave);
        EXPECT_FALSE(local.pane.DragInProgress());
    }
    std::unique_ptr<QMimeData> same(Files({Path("here/a.txt")}));
    // A move event alone is answered. Files from the folder that is shown are refused.
    QDragMoveEvent over(below, Qt::CopyAction | Qt::MoveAction, same.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(local.view.viewport(), &over);
    EXPECT_FALSE(over.isAccepted()) << "files into the folder they come from";
}

// The drags this list started and has not yet let go of (the window system ends the offscreen one at once;
// the object would go on a later turn of the event loop).
QList<QDrag*> DragsOf(const QTreeView& view) {
    // Direct children only, so the drags this view started are counted and nothing deeper.
    return view.findChildren<QDrag*>(QString(), Qt::FindDirectChildrenOnly);
}

// Sorted, so the check ignores the order in which rows were selected.
QStringList SelectedNames(const TestPane& pane) {
    QStringList names;
    for (const QModelIndex& index : pane.view.selectionModel()->selectedRows(0))
        names << index.data().toString();
    names.sort();
    return names;
}

TEST_F(PaneDnD, APressOnRowsAndAMoveDragsThemAndOnEmptySpaceSweepsASelection) {
    Touch(Path("here/c.txt"));
    TestPane local(kPaneLocal, Path("here")), remote(kPaneRemote, "/srv");
    local.Add("a.txt");
    local.Add("c.txt");
    local.Add("sub", kAttribFolder);
    remote.Add("one.txt");
    for (TestPane* pane : {&local, &remote}) {
        pane->view.resize(400, 300);
        pane->view.show();
    }
    // Finds the row's model index by name, so the points follow the pane's sorting rather than the
    // order rows were added.
    const auto rowCenter = [](const TestPane& pane, const char* name) {
        return pane.view.visualRect(pane.view.model()->index(pane.pane.GetRowIndexNamed(name), 0)).center();
    };
    // Below the three local rows, so a press here lands on no row.
    const QPoint empty(40, 250);

    // Row names separated by spaces; dragged rows are the paths of the local ones, "promise" for remote ones.
    struct Case {
        const char* what;
        TestPane* pane;
        const char* selectedBefore;
        QPoint press;
        int down; // how far the mouse moves with the button held
        const char* dragged;
        const char* selectedAfter;
        bool armsRename = false; // the press alone would start renaming the row
    };
    const Case cases[] = {
        {"a press on one of the selected rows drags them all", &local, "a.txt c.txt",
         rowCenter(local, "c.txt"), 40, "a.txt c.txt", "a.txt c.txt"},
        {"a press on a row not selected drags that row alone", &local, "a.txt", rowCenter(local, "sub"), 40,
         "sub", "sub"},
        {"a press on the name of the row clicked last drags it and renames nothing", &local, "sub",
         rowCenter(local, "sub"), 40, "sub", "sub", true},
        {"a press on empty space sweeps the rows it passes", &local, "sub", empty, -250, "",
         "a.txt c.txt sub"},
        {"remote rows leave as a promise", &remote, "", rowCenter(remote, "one.txt"), 40, "promise",
         "one.txt"},
    };
    const auto names = [](const char* list) {
        return QString::fromLatin1(list).split(' ', Qt::SkipEmptyParts);
    };
    // Each case clears the selection, selects the listed rows, presses and then moves the mouse in
    // four steps of a quarter of down each. The first step, 10 pixels, stays under the drag
    // distance, and the loop stops once a drag exists. The sweep moves -250 pixels from y 250 up
    // to y 0, crossing all three local rows.
    for (const Case& k : cases) {
        TestPane& pane = *k.pane;
        pane.view.clearSelection();
        for (const QString& name : names(k.selectedBefore))
            pane.view.selectionModel()->select(pane.view.model()->index(pane.pane.GetRowIndexNamed(name), 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QWidget* surface = pane.view.viewport();
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, k.press);
        // Only a press on the name of the row clicked last arms the rename timer.
        EXPECT_EQ(pane.pane.EditTimerPending(), k.armsRename) << k.what;
        // In steps, as a hand moves: the first is below the distance that makes a drag.
        // Once a drag runs, its own loop takes the moves that follow.
        for (int step = 1; step <= 4 && DragsOf(pane.view).isEmpty(); ++step)
            QTest::mouseMove(surface, k.press + QPoint(0, k.down * step / 4));
        const QList<QDrag*> drags = DragsOf(pane.view);
        // Exactly one drag when rows are expected to leave, and none for a sweep.
        ASSERT_EQ(drags.size(), names(k.dragged).isEmpty() ? 0 : 1) << k.what;
        if (!drags.isEmpty()) {
            const QMimeData* data = drags.first()->mimeData();
            if (pane.pane.Type() == kPaneRemote) {
                EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kPromiseDraggingType))) << k.what;
                // The offscreen drag ends at once, and its end releases the promised rows.
                EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr) << "the ended drag lets the rows go";
            } else {
                QStringList paths, expected;
                for (const QUrl& url : data->urls())
                    paths << url.toLocalFile();
                for (const QString& name : names(k.dragged))
                    expected << Path("here/") + name;
                EXPECT_EQ(paths, expected) << k.what;
                EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kLocalDragType))) << k.what;
            }
        }
        // A drag's own loop takes the release on a real display; here it comes after the drag, where it
        // began.
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, k.press);
        // Deletes the drag objects the event loop has not yet removed, so the next case counts
        // only its own.
        qDeleteAll(drags);
        EXPECT_EQ(SelectedNames(pane), names(k.selectedAfter)) << k.what;
        // Whether it led to a drag or a sweep, the press leaves no rename pending.
        EXPECT_FALSE(pane.pane.EditTimerPending()) << k.what;
    }
}

} // namespace
