// The roads between panes: the transfer lists they hand to the queue or to a pane's client (header bits
// and fields, items), the copy button's choice of road by pane kinds, drops and pastes, local copies on
// temporary folders, and the feedback after a job was queued. The queue and the clients record here.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A plain snapshot of one list item, so cases compare names, bits, sizes and paths without holding
// the list's own objects. In the first item of a transfer list (the header), size carries the
// transfer mode and user holds " " when no source folder was given, as the tests below check.
struct Entry {
    std::string name;
    uint32_t attrib = 0;
    uint64_t size = 0;
    std::string cname;
    std::string user;
    std::string spec; // the local path, "" without one
};

// Returns an empty vector for a null list. A null text becomes "", and an item without a local
// spec gets "", so absent values compare equal to the defaults of Entry.
std::vector<Entry> Entries(const CFileInfoList* list) {
    std::vector<Entry> out;
    if (list == nullptr)
        return out;
    // The walk runs on a copy built from the const list, so the list the queue or client was
    // handed is only read.
    CFileInfoList copy(*list);
    FileInfoClass* entry = nullptr;
    int position = 0;
    // GetNext hands out each item in turn through entry and advances position, returning false
    // after the last one.
    while (copy.GetNext(&entry, &position))
        out.push_back({entry->name.Text() ? entry->name.Text() : "", entry->attrib, entry->size,
                       document::CStringText(entry->cname).toStdString(),
                       entry->user.Text() ? entry->user.Text() : "",
                       entry->spec ? FSSpecPath(*entry->spec) : ""});
    return out;
}

// Starts at 1 by default because item 0 of each list the roads send is the header that describes
// the job, and the names of the items follow it. Pass 0 for a list from AddLocalItems, which has
// no header.
std::vector<std::string> Names(const std::vector<Entry>& entries, size_t from = 1) {
    std::vector<std::string> names;
    for (size_t i = from; i < entries.size(); ++i)
        names.push_back(entries[i].name);
    return names;
}

// The transfer queue: records each job and takes it unless told otherwise.
class RecordingQueue : public NMTMLink {
public:
    // One AddTasks call as received: the header and items flattened by Entries, the login taken
    // from the record, and the remote and local folders.
    struct Job {
        int kind = 0;
        std::vector<Entry> entries;
        std::string password, account;
        QString remotePath, localPath;
        std::string user;
    };
    int MainState() const override { return 1; }
    void ShowWindow() override { ++shown; }
    QWidget* Window() const override { return nullptr; }
    bool IsLocked() const override { return false; }
    void SetLocked(bool) override {}
    // Copies everything at once, since the list and the record belong to the caller; a null record
    // or a null text yields "". The return value is all the road sees, so accept = false models a
    // queue that turns the job down.
    bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server, const QString& remotePath,
                  const QString& localPath, JobEnded = {}) override {
        jobs.push_back({kind, Entries(elements), server && server->pass.Text() ? server->pass.Text() : "",
                        server && server->acc.Text() ? server->acc.Text() : "", remotePath, localPath,
                        server && server->user.Text() ? server->user.Text() : ""});
        return accept;
    }
    std::vector<Job> jobs;
    int shown = 0;
    // Set false only by the refusal case; every other job is taken.
    bool accept = true;
};

// A document whose panes' clients record the commands they are given.
class RoadsDocument : public RecordingDocument {
public:
    // One command started on a pane's client, with the transfer list it was given.
    struct Command {
        int cmd = 0;
        NFileBrowser* pane = nullptr;
        std::vector<Entry> entries;
    };
    // Replaces the real start of a client command, so nothing runs and nothing is sent. The
    // parameter is read as a transfer list, which is what each road in these tests passes;
    // acceptCommands = false stands for a busy pane that refuses.
    bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) override {
        commands.push_back({cmd, brws, Entries(static_cast<const CFileInfoList*>(param))});
        return acceptCommands;
    }
    std::vector<Command> commands;
    bool acceptCommands = true;
};

// A remote pane that records each folder it is asked to list instead of listing it, and reports
// the request as started.
class RecordingPane : public NFileBrowser {
public:
    bool ListingRequest(const QString& path) override {
        requests << path;
        return true;
    }
    QStringList requests;
};

// FSMakeFSSpec takes the parent folder and the last name separately; its result code is not
// checked and the spec starts zeroed.
FSSpec SpecOf(const QString& path) {
    const std::string p = path.toStdString();
    FSSpec spec{};
    FSMakeFSSpec(PathParent(p).c_str(), PathLastComponent(p).c_str(), &spec);
    return spec;
}

// True only when the file opens for writing and every byte of the array is written.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A remote listing entry with no date, owner "u", group "g" and a plain-file mode string; size
// defaults to 3, and the attribute alone marks folders.
FileInfoClass* RemoteEntry(const char* name, uint32_t attrib = 0, uint64_t size = 3) {
    return new FileInfoClass(name, size, attrib, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                             "-rw-r--r--");
}

// Every listing request the panes record starts with this text, so the expected requests below are
// built as kMarker plus a folder.
const QString kMarker = QString::fromLatin1(kListingMarkerAgain);

// Two remote panes (remote, other) and two local ones (local on src, local2 on dst) under one
// document, with the recording queue as its transfer queue and the recording document standing in
// for the clients.
class CopyMoveRoads : public ::testing::Test {
protected:
    // Builds src with one.txt (3 bytes), two.txt (4 bytes) and tree/inner/deep.txt, plus an empty
    // dst, inside a fresh temporary folder for each test.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.path();
        ASSERT_TRUE(QDir(root).mkpath("src/tree/inner"));
        ASSERT_TRUE(QDir(root).mkpath("dst"));
        ASSERT_TRUE(Write(root + "/src/one.txt", "one"));
        ASSERT_TRUE(Write(root + "/src/two.txt", "two!"));
        ASSERT_TRUE(Write(root + "/src/tree/inner/deep.txt", "deep"));
        document.SetWC(&controller);
        document.iTransferQueue = &queue;
        for (NFileBrowser* pane :
             {static_cast<NFileBrowser*>(&remote), static_cast<NFileBrowser*>(&other), &local, &local2}) {
            document.AddBrowser(pane);
            // The index is panes.size() before the push, so the first two panes become remote and
            // each pane gets the view and status label of its own position: 0 remote, 1 other, 2
            // local, 3 local2.
            pane->SetType(panes.size() < 2 ? kPaneRemote : kPaneLocal);
            pane->SetupBrowser(&views[panes.size()], nullptr, &document, true);
            pane->iStatus = &status[panes.size()];
            panes.push_back(pane);
        }
        document.SetLeftBrowser(&local);
        remote.iRemotePath = other.iRemotePath = "/home";
        // The stored password that queued uploads below expect unless a case changes it.
        remote.iConnectInfo->pass = "stored";
        // The copy button reads iOppositeBrowser to pick its target; the button test reassigns it
        // per case.
        local.iOppositeBrowser = &remote;
        remote.iOppositeBrowser = &local;
        const FSSpec src = SpecOf(root + "/src"), dst = SpecOf(root + "/dst");
        // local shows src and local2 shows dst, the folders the roads below copy from and into.
        ASSERT_TRUE(document.RefreshBrowser(&local, &src, QString()));
        ASSERT_TRUE(document.RefreshBrowser(&local2, &dst, QString()));
        // The remote listing: "..", a.txt, b.txt and the folder dir, added to the pane so rows can
        // be found by name.
        for (FileInfoClass* entry : {RemoteEntry("..", kAttribFolder), RemoteEntry("a.txt"),
                                     RemoteEntry("b.txt"), RemoteEntry("dir", kAttribFolder)})
            remote.iListing.Add(entry);
        NDocument::AddFileListToBrowser(&remote, &remote.iListing, QString());
    }
    // Sheets are closed while the controller and panes still exist; each pane is then removed from
    // the document it was added to.
    void TearDown() override {
        CloseSheets(controller.Window());
        for (NFileBrowser* pane : panes)
            document.RemoveBrowser(pane);
    }
    QString Src(const char* name) const { return root + "/src/" + name; }
    // Rows of the remote pane named by their relative paths (made for the test, not shown).
    std::vector<std::unique_ptr<NFileBrowserRow>>
    MakeRows(NFileBrowser* pane, const std::vector<std::pair<const char*, uint32_t>>& rows) {
        std::vector<std::unique_ptr<NFileBrowserRow>> made;
        // Each row's name is the whole relative path (such as "dir/c d.txt") while its entry's
        // name is only the last component; the entry lives in the fixture's entries, so it
        // outlives the rows.
        for (const auto& [path, attrib] : rows) {
            entries.emplace_back(RemoteEntry(PathLastComponent(path).c_str(), attrib));
            auto row = std::make_unique<NFileBrowserRow>(pane);
            row->iName = QString::fromUtf8(path);
            row->SetItemID(entries.back().get());
            made.push_back(std::move(row));
        }
        return made;
    }
    // Raw pointers for the roads' QList arguments; ownership stays with the vector passed in,
    // which must outlive the call.
    static QList<NFileBrowserRow*> Plain(const std::vector<std::unique_ptr<NFileBrowserRow>>& rows) {
        QList<NFileBrowserRow*> plain;
        for (const auto& row : rows)
            plain << row.get();
        return plain;
    }

    // Localized text for a status key, compared with what the roads write into a pane's status
    // label.
    static QString Text(const char* key) { return LoadLocalized(QString::fromLatin1(key)); }

    QTemporaryDir temp;
    QString root;
    RoadsDocument document;
    WndController controller;
    RecordingQueue queue;
    // Fixed-size arrays, so the addresses handed to the panes in SetUp never move.
    std::array<QTreeView, 4> views;
    std::array<QLabel, 4> status; // remote, other, local, local2
    // Owns the entries that rows from MakeRows point to; it only grows during a test.
    std::vector<std::unique_ptr<FileInfoClass>> entries;
    // Declared after entries, so these panes are destroyed before the entries their rows may point
    // to.
    RecordingPane remote, other;
    NFileBrowser local, local2;
    std::vector<NFileBrowser*> panes;
};

// Each case uploads a list of local paths and checks the header, then one item per path. Worked:
// one file gives header 0x100 named by the remote folder with cname the file's name; two files
// give 0x104 and an empty cname; a pasted cut of the same two gives 0x106.
TEST_F(CopyMoveRoads, UploadHeadersByCountDropRowCutDropletAndPathStyle) {
    // A folder row "sub" with its cname set, used as a drop target; with Unix style the job then
    // goes into "/home/sub" and the shown folder is not marked for refresh.
    FileInfoClass dropPlain("sub", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    dropPlain.cname = CString("sub");
    // The same folder with kCopyHeadQueued in its bits; the one-file case onto it still gets
    // header 0x100 and the folder "/home/sub".
    FileInfoClass dropQueued("sub", 0, kAttribFolder | kCopyHeadQueued,
                             static_cast<const UTCDateTime*>(nullptr), "", "", "");
    struct Case {
        const char* what;
        QStringList paths;
        FileInfoClass* drop;
        bool cut, droplet;
        int style;
        // Zero means the job goes to the queue; otherwise the pane's client runs this command, as
        // it does for a droplet.
        int cmd; // 0: queued
        uint32_t attrib;
        std::string name, cname;
        QString remotePath;
        bool refresh;
    };
    const QString one = Src("one.txt"), two = Src("two.txt"), tree = Src("tree");
    // Droplet cases get header 0x104 even for one file, an empty name unless a row is dropped on
    // ("sub\\" for DOS style), and no remote path.
    const Case cases[] = {
        {"one file",
         {one},
         nullptr,
         false,
         false,
         kPathStyleUnix,
         0,
         0x100,
         "/home",
         "one.txt",
         "/home",
         true},
        {"two files",
         {one, two},
         nullptr,
         false,
         false,
         kPathStyleUnix,
         0,
         0x104,
         "/home",
         "",
         "/home",
         true},
        {"a folder and a file onto a row",
         {tree, one},
         &dropPlain,
         false,
         false,
         kPathStyleUnix,
         0,
         0x104,
         "/home/sub",
         "sub",
         "/home/sub",
         false},
        {"one file onto a queued row",
         {one},
         &dropQueued,
         false,
         false,
         kPathStyleUnix,
         0,
         0x100,
         "/home/sub",
         "one.txt",
         "/home/sub",
         false},
        {"pasted cut",
         {one, two},
         nullptr,
         true,
         false,
         kPathStyleUnix,
         0,
         0x106,
         "/home",
         "",
         "/home",
         true},
        {"droplet, one file",
         {one},
         nullptr,
         false,
         true,
         kPathStyleUnix,
         kCmdUpload,
         0x104,
         "",
         "",
         "",
         true},
        {"droplet onto a row, DOS-like",
         {one},
         &dropPlain,
         false,
         true,
         kPathStyleDos,
         kCmdUpload,
         0x104,
         "sub\\",
         "sub",
         "",
         false},
        {"DOS-like onto a row",
         {one, two},
         &dropPlain,
         false,
         false,
         kPathStyleDos,
         0,
         0x104,
         "C:\\home\\sub",
         "sub",
         "C:\\home\\sub",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.jobs.clear();
        document.commands.clear();
        // iDroplet switches the road from the queue to the client command kCmdUpload.
        controller.iDroplet = c.droplet;
        remote.iFtp->pathStyle = c.style;
        // A DOS-style server shows "C:\\home", so a row drop gives "C:\\home\\sub" with
        // backslashes.
        remote.iRemotePath = c.style == kPathStyleDos ? "C:\\home" : "/home";
        // Cleared before each case: cases without a drop row expect the road to set it so the
        // shown folder relists, cases with one expect it left false.
        remote.iNeedRefresh = false;
        ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray(c.paths, c.drop, &remote, c.cut));
        std::vector<Entry> list;
        if (c.cmd != 0) {
            ASSERT_EQ(queue.jobs.size(), 0u);
            ASSERT_EQ(document.commands.size(), 1u);
            EXPECT_EQ(document.commands[0].cmd, c.cmd);
            list = document.commands[0].entries;
            // The droplet puts 1 in the header's size, where the queued road puts
            // NDocument::TransferType().
            EXPECT_EQ(list[0].size, 1u); // the droplet's transfer mode
        } else {
            ASSERT_EQ(queue.jobs.size(), 1u);
            EXPECT_EQ(queue.jobs[0].kind, kQueueUpload);
            EXPECT_EQ(queue.jobs[0].remotePath, c.remotePath);
            EXPECT_EQ(queue.jobs[0].localPath, root + "/src");
            EXPECT_EQ(queue.jobs[0].password, "stored");
            list = queue.jobs[0].entries;
            EXPECT_EQ(list[0].size, static_cast<uint64_t>(NDocument::TransferType()));
        }
        EXPECT_EQ(list[0].attrib, c.attrib);
        EXPECT_EQ(list[0].name, c.name);
        EXPECT_EQ(list[0].cname, c.cname);
        // The header carries no local path; the local folder goes as the job's localPath instead.
        EXPECT_EQ(list[0].spec, "");
        // One header plus one item per path, in the order given.
        ASSERT_EQ(list.size(), c.paths.size() + 1);
        for (int i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(list[i + 1].spec, c.paths[i].toStdString());
            EXPECT_EQ(list[i + 1].name, PathLastComponent(c.paths[i].toStdString()));
            // Only tree carries the folder bit; its size is not compared, while each file's size
            // must match the disk (3 for one.txt, 4 for two.txt).
            EXPECT_EQ((list[i + 1].attrib & kAttribFolder) != 0, c.paths[i] == tree);
            if (c.paths[i] != tree)
                EXPECT_EQ(list[i + 1].size, static_cast<uint64_t>(QFileInfo(c.paths[i]).size()));
        }
        EXPECT_EQ(remote.iNeedRefresh, c.refresh);
    }
    // Restores the controller's droplet flag after the droplet cases.
    controller.iDroplet = false;
}

// Each case must return false without touching the remote pane's status label.
TEST_F(CopyMoveRoads, UploadRefusalsStartNothing) {
    struct Case {
        const char* what;
        QStringList paths;
        bool queueAccepts;
    };
    const Case cases[] = {
        {"no paths", {}, true},
        {"one missing file", {Src("missing.txt")}, true},
        {"only empty paths", {QString(), QString()}, true},
        {"the queue refuses", {Src("one.txt"), Src("two.txt")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.accept = c.queueAccepts;
        // A blink after a queued job would overwrite this text, so finding "idle" afterwards shows
        // nothing was queued.
        status[0].setText("idle");
        EXPECT_FALSE(document.CopyLocalFilesToRemoteFromArray(c.paths, nullptr, &remote, false));
        EXPECT_EQ(status[0].text(), "idle"); // no blink
    }
    // A local pane as the target is refused.
    EXPECT_FALSE(document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &local, false));
}

TEST_F(CopyMoveRoads, TheQueuedJobLogsInAsThePanesClientDid) {
    // The client's copy of the record never holds a password typed at login: only what the client logged
    // in with does.
    remote.iFtp->SetServerInfo(remote.iConnectInfo.get());
    // Only the SFTP case expects this account in the job; all others expect an empty one.
    remote.iFtp->account = "acct";
    struct Case {
        const char* what;
        const char* stored;
        int protocol;
        int firewall;
        const char* loggedInAs;
        const char* loggedInWith;
        std::string user, password, account;
    };
    // Worked: stored "stored" but logged in as "v" with "typed" gives user "v" and password
    // "typed"; a WebDAV client holding an empty password falls back to the stored "stored"; a
    // firewall setting of 3 still takes the typed one.
    for (const Case& c : {
             Case{"stored password", "stored", kServerProtocolFtp, kFirewallNone, "u", "stored", "u",
                  "stored", ""},
             Case{"typed on the sheet", "", kServerProtocolFtp, kFirewallNone, "u", "typed", "u", "typed",
                  ""},
             Case{"another user typed", "stored", kServerProtocolFtp, kFirewallNone, "v", "typed", "v",
                  "typed", ""},
             Case{"SFTP, typed for ssh", "", kServerProtocolSftp, kFirewallNone, "u", "typed", "u", "typed",
                  "acct"},
             Case{"behind a firewall, typed on the sheet", "", kServerProtocolFtp, 3, "u", "typed", "u",
                  "typed", ""},
             Case{"a client that never held one", "stored", kServerProtocolWebDav, kFirewallNone, "u", "",
                  "u", "stored", ""},
         }) {
        SCOPED_TRACE(c.what);
        remote.iConnectInfo->user = "u";
        remote.iConnectInfo->pass = c.stored;
        remote.iConnectInfo->protocol = static_cast<SInt16>(c.protocol);
        remote.iConnectInfo->fire = static_cast<UInt16>(c.firewall);
        remote.iFtp->user = c.loggedInAs;
        remote.iFtp->password = c.loggedInWith;
        queue.jobs.clear();
        ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &remote, false));
        ASSERT_EQ(queue.jobs.size(), 1u);
        EXPECT_EQ(queue.jobs[0].user, c.user);
        EXPECT_EQ(queue.jobs[0].password, c.password);
        EXPECT_EQ(queue.jobs[0].account, c.account);
        EXPECT_EQ(remote.iConnectInfo->pass.Text(), std::string(c.stored)); // the pane's record is left alone
    }
    // Restores the firewall setting that one case changed.
    remote.iConnectInfo->fire = 0;
}

// Three rows, one of them inside dir with a space in its name; each case takes a prefix of them.
TEST_F(CopyMoveRoads, DownloadHeadersBySourceFolderCutCountAndPathStyle) {
    auto rows = MakeRows(&remote, {{"a.txt", 0}, {"dir", kAttribFolder}, {"dir/c d.txt", 0}});
    const QUrl destination = QUrl::fromLocalFile(root + "/dst");
    struct Case {
        const char* what;
        int count;
        QString srcDir;
        bool cut;
        int style;
        uint32_t attrib;
        std::string name, cname, user;
        std::vector<std::string> items;
        bool refresh;
    };
    // Worked: a given source folder adds 0x1 to the header (0x100 to 0x101) and names both the
    // header and its user; a cut adds 0x2 (0x104 to 0x106, 0x101 to 0x103). VMS style turns the
    // folder row dir into "dir.DIR".
    const Case cases[] = {
        {"one row", 1, QString(), false, kPathStyleUnix, 0x100, "/home", "a.txt", "", {"a.txt"}, false},
        {"three rows",
         3,
         QString(),
         false,
         kPathStyleUnix,
         0x104,
         "/home",
         "",
         "",
         {"a.txt", "dir", "dir/c d.txt"},
         false},
        {"source folder",
         1,
         "/elsewhere",
         false,
         kPathStyleUnix,
         0x101,
         "/elsewhere",
         "a.txt",
         "/elsewhere",
         {"a.txt"},
         false},
        {"cut from the shown folder",
         3,
         QString(),
         true,
         kPathStyleUnix,
         0x106,
         "/home",
         "",
         "",
         {"a.txt", "dir", "dir/c d.txt"},
         true},
        {"cut from another folder",
         1,
         "/elsewhere",
         true,
         kPathStyleUnix,
         0x103,
         "/elsewhere",
         "a.txt",
         "/elsewhere",
         {"a.txt"},
         false},
        {"VMS-like", 2, QString(), false, kPathStyleVms, 0x104, "/home", "", "", {"a.txt", "dir.DIR"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.jobs.clear();
        remote.iFtp->pathStyle = c.style;
        // Each case starts at the opposite of the expected flag, so the check proves the road
        // writes it: true only for a cut from the shown folder, false in each other case.
        remote.iNeedRefresh = !c.refresh;
        QList<NFileBrowserRow*> chosen = Plain(rows).mid(0, c.count);
        ASSERT_TRUE(document.CopyRemoteFilesToLocal(chosen, &remote, destination, c.srcDir, c.cut));
        ASSERT_EQ(queue.jobs.size(), 1u);
        const RecordingQueue::Job& job = queue.jobs[0];
        EXPECT_EQ(job.kind, kQueueDownload);
        EXPECT_EQ(job.localPath, root + "/dst");
        // The job's remote folder equals the header's name, so both follow the same rules.
        EXPECT_EQ(job.remotePath.toStdString(), c.name);
        EXPECT_EQ(job.entries[0].attrib, c.attrib);
        EXPECT_EQ(job.entries[0].name, c.name);
        EXPECT_EQ(job.entries[0].cname, c.cname);
        EXPECT_EQ(job.entries[0].user, c.user.empty() ? " " : c.user); // " ": none
        // The header's spec is the destination folder dst.
        EXPECT_EQ(job.entries[0].spec, (root + "/dst").toStdString());
        EXPECT_EQ(Names(job.entries), c.items);
        EXPECT_EQ(remote.iNeedRefresh, c.refresh);
    }
    // Refusals: nothing to send, a pane that is not remote, a destination that is no local folder.
    queue.jobs.clear();
    // Refusals in order: no rows, a local pane as source, a destination URL that is not a local
    // file.
    EXPECT_FALSE(document.CopyRemoteFilesToLocal({}, &remote, destination));
    EXPECT_FALSE(document.CopyRemoteFilesToLocal(Plain(rows), &local, destination));
    EXPECT_FALSE(document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl("ftp://host/x")));
    EXPECT_TRUE(queue.jobs.empty());
}

TEST_F(CopyMoveRoads, ADownloadIntoTheTrashAsksToDeleteAndQueuesNothing) {
    const QString data = root + "/data";
    ASSERT_TRUE(QDir(data).mkpath("Trash"));
    // Points the data folder at the test's temporary folder, so data/Trash is the trash this drop
    // lands in and the user's own is never touched.
    qputenv("XDG_DATA_HOME", data.toUtf8());
    auto rows = MakeRows(&remote, {{"a.txt", 0}});
    // Returns true though nothing is queued: the drop is taken and turned into a question about
    // removing a.txt.
    EXPECT_TRUE(document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl::fromLocalFile(data + "/Trash")));
    // Unset right after the call so later tests see the usual data folder.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(SheetText(controller.Window())
                    .contains(NQuestion::FormatMessageNS("MsgRemove1", strings::ShownName("a.txt"))));
    CloseSheets(controller.Window(), 2);
    EXPECT_TRUE(queue.jobs.empty());
    EXPECT_TRUE(document.commands.empty());
}

TEST_F(CopyMoveRoads, ServerToServerHeadersAndTheFoldersListedAfter) {
    auto rows = MakeRows(&remote, {{"a.txt", 0}, {"dir", kAttribFolder}});
    // The drop row lives in the other pane, named by its path "up/dest" with cname "dest".
    auto drops = MakeRows(&other, {{"up/dest", kAttribFolder}});
    NFileBrowserRow* drop = drops[0].get();
    drop->ItemID()->cname = CString("dest");
    struct Case {
        const char* what;
        int count;
        NFileBrowserRow* drop;
        QString srcDir;
        bool cut;
        int targetStyle;
        uint32_t attrib;
        std::string name, cname, user;
        bool sourceRefresh;
        QString relisted;
    };
    // Worked: one file onto the row gives "up/dest/a.txt"; adding the folder dir gives attrib 4
    // and the bare folder "up/dest/" (backslash for a DOS-like target); a source folder with a cut
    // gives 3 and user "/home". Without a row the name is only "a.txt".
    const Case cases[] = {
        {"one file, no row", 1, nullptr, QString(), false, kPathStyleUnix, 0, "a.txt", "", "", false, ""},
        {"one file onto a row", 1, drop, QString(), false, kPathStyleUnix, 0, "up/dest/a.txt", "dest", "",
         false, "up/dest"},
        {"a folder too", 2, drop, QString(), false, kPathStyleUnix, 4, "up/dest/", "dest", "", true,
         "up/dest"},
        {"source folder and cut", 1, nullptr, "/home", true, kPathStyleUnix, 3, "a.txt", "", "/home", true,
         ""},
        {"DOS-like target", 2, drop, QString(), false, kPathStyleDos, 4, "up/dest\\", "dest", "", true,
         "up/dest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document.commands.clear();
        other.requests.clear();
        other.iFtp->pathStyle = c.targetStyle;
        other.iNeedRefresh = false;
        // Set true so the cases expecting false show the road cleared it; the source stays marked
        // only when a folder goes along or a cut runs.
        remote.iNeedRefresh = true;
        ASSERT_TRUE(document.CopyRemoteFilesToRemoteFromArray(Plain(rows).mid(0, c.count), &remote, c.drop,
                                                              &other, c.srcDir, c.cut));
        ASSERT_EQ(document.commands.size(), 1u);
        const RoadsDocument::Command& command = document.commands[0];
        EXPECT_EQ(command.cmd, kCmdServerCopyStart);
        EXPECT_EQ(command.pane, &other);
        EXPECT_EQ(command.entries[0].attrib, c.attrib);
        EXPECT_EQ(command.entries[0].name, c.name);
        EXPECT_EQ(command.entries[0].cname, c.cname);
        EXPECT_EQ(command.entries[0].user, c.user.empty() ? " " : c.user); // " ": none
        EXPECT_EQ(command.entries[0].size, static_cast<uint64_t>(NDocument::TransferType()));
        EXPECT_EQ(command.entries.size(), static_cast<size_t>(c.count + 1));
        // The document remembers the source pane of the promise for the whole road.
        EXPECT_EQ(document.iSrcPromiseBrowser.data(), &remote);
        // The target pane is marked for refresh in each case and gets one listing request: the
        // drop row's folder, or kMarker alone without a row.
        EXPECT_TRUE(other.iNeedRefresh);
        EXPECT_EQ(remote.iNeedRefresh, c.sourceRefresh);
        EXPECT_EQ(other.requests, QStringList{kMarker + c.relisted});
    }
    // An empty selection is refused.
    EXPECT_FALSE(document.CopyRemoteFilesToRemoteFromArray({}, &remote, nullptr, &other, QString(), false));
}

TEST_F(CopyMoveRoads, ASameServerMoveListsEachOldFolderOnceAndSkipsTheRefreshOnS3) {
    // Rows held in iPromisedNodes are what this move takes, not a selection: two share the folder
    // a, b/z is a folder, and top has no folder.
    for (auto& row : MakeRows(&remote, {{"a/x", 0}, {"a/y", 0}, {"b/z", kAttribFolder}, {"top", 0}}))
        remote.iPromisedNodes.push_back(std::move(row));
    auto drops = MakeRows(&remote, {{"dest", kAttribFolder}});
    drops[0]->ItemID()->cname = CString("dest");
    struct Case {
        const char* what;
        int protocol, style;
        QString srcDir;
        uint32_t attrib;
        std::string name;
        std::vector<std::string> items;
        bool refresh;
    };
    // Worked: VMS style writes folders with ".DIR" (dest.DIR, b/z.DIR) but leaves files alone; a
    // given folder "/there" gives attrib 1 and that name instead of the row's. Header size is 0 on
    // this road.
    const Case cases[] = {
        {"onto a row",
         kServerProtocolFtp,
         kPathStyleUnix,
         QString(),
         0,
         "dest",
         {"a/x", "a/y", "b/z", "top"},
         true},
        {"Amazon S3",
         kServerProtocolAmazonS3,
         kPathStyleUnix,
         QString(),
         0,
         "dest",
         {"a/x", "a/y", "b/z", "top"},
         false},
        {"VMS-like",
         kServerProtocolFtp,
         kPathStyleVms,
         QString(),
         0,
         "dest.DIR",
         {"a/x", "a/y", "b/z.DIR", "top"},
         true},
        {"given folder",
         kServerProtocolFtp,
         kPathStyleUnix,
         "/there",
         1,
         "/there",
         {"a/x", "a/y", "b/z", "top"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document.commands.clear();
        remote.requests.clear();
        remote.iConnectInfo->protocol = static_cast<SInt16>(c.protocol);
        remote.iFtp->pathStyle = c.style;
        remote.iNeedRefresh = !c.refresh;
        // The same pane on both sides with cut true; the client gets a single kCmdMove.
        ASSERT_TRUE(document.CopyRemoteFilesToRemote(&remote, drops[0].get(), &remote, c.srcDir, true));
        ASSERT_EQ(document.commands.size(), 1u);
        EXPECT_EQ(document.commands[0].cmd, kCmdMove);
        const std::vector<Entry>& list = document.commands[0].entries;
        EXPECT_EQ(list[0].attrib, c.attrib);
        EXPECT_EQ(list[0].name, c.name);
        EXPECT_EQ(list[0].size, 0u);
        EXPECT_EQ(list[0].cname, "dest");
        EXPECT_EQ(Names(list), c.items);
        // Amazon S3 is the one protocol among these cases that leaves the shown folder unmarked.
        EXPECT_EQ(remote.iNeedRefresh, c.refresh);
        // Each old folder is listed once: a for both a/x and a/y, then b, kMarker alone for top,
        // whose folder part is empty, and last the destination.
        EXPECT_EQ(remote.requests, (QStringList{kMarker + "a", kMarker + "b", kMarker, kMarker + "dest"}));
    }
    // Neither a folder nor a drop row: nowhere to go.
    EXPECT_FALSE(document.CopyRemoteFilesToRemote(&remote, nullptr, &remote));
    // Empties the promise so the fixture's rows are not held past the test.
    remote.iPromisedNodes.clear();
}

TEST_F(CopyMoveRoads, TheCopyButtonChoosesTheRoadByPaneKinds) {
    struct Case {
        const char* what;
        NFileBrowser* source;
        NFileBrowser* target;
        QStringList selected;
        int queued; // kind, or -1 for none
        int cmd;    // the command started, or 0
        std::vector<std::string> items;
    };
    // Worked: local to remote queues an upload; remote to local queues a download listing dir
    // before a.txt; remote to remote starts kCmdServerCopyStart on the target's client; the parent
    // row alone or an empty selection starts nothing.
    const Case cases[] = {
        {"local to remote", &local, &remote, {"one.txt", "two.txt"}, kQueueUpload, 0, {"one.txt", "two.txt"}},
        {"remote to local", &remote, &local, {"a.txt", "dir"}, kQueueDownload, 0, {"dir", "a.txt"}},
        {"remote to remote", &remote, &other, {"b.txt"}, -1, kCmdServerCopyStart, {"b.txt"}},
        {"only the parent row", &remote, &other, {".."}, -1, 0, {}},
        {"nothing selected", &local, &remote, {}, -1, 0, {}},
    };
    // Two servers: the same folder of one server would be no place to copy to.
    remote.iConnectInfo->addr = "one.example";
    other.iConnectInfo->addr = "other.example";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.jobs.clear();
        document.commands.clear();
        // The button copies from the given pane into its opposite, so each case points the source
        // at its target.
        c.source->iOppositeBrowser = c.target;
        std::vector<NFileBrowserRow*> chosen;
        for (const QString& name : c.selected)
            chosen.push_back(c.source->GetRowNamed(name));
        // The old selection is cleared first, so only the chosen rows take part.
        c.source->UnselectAll();
        c.source->SelectRows(chosen);
        document.UpDownCopy(c.source);
        std::vector<Entry> list;
        if (c.queued >= 0) {
            ASSERT_EQ(queue.jobs.size(), 1u);
            EXPECT_EQ(queue.jobs[0].kind, c.queued);
            list = queue.jobs[0].entries;
        } else {
            EXPECT_TRUE(queue.jobs.empty());
        }
        if (c.cmd != 0) {
            ASSERT_EQ(document.commands.size(), 1u);
            EXPECT_EQ(document.commands[0].cmd, c.cmd);
            list = document.commands[0].entries;
        } else {
            EXPECT_TRUE(document.commands.empty());
        }
        EXPECT_EQ(Names(list), c.items);
        // A download's header spec is the local pane's folder, src.
        if (c.queued == kQueueDownload)
            EXPECT_EQ(list[0].spec, (root + "/src").toStdString());
        // The promise lasts as long as the road.
        EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr);
        EXPECT_TRUE(c.source->iPromisedNodes.empty());
    }
}

TEST_F(CopyMoveRoads, APastedCutUploadsWithTheMoveBitAndADragNever) {
    struct Case {
        const char* what;
        const char* promise; // the private type's text, or none
        bool drag;
        uint32_t attrib;
    };
    // Worked: the private type "cut" on a paste gives 0x106; the same data dragged gives 0x104,
    // like a copy or data without the type.
    for (const Case& c :
         {Case{"paste of a copy", "copy", false, 0x104}, Case{"paste of a cut", "cut", false, 0x106},
          Case{"drag of a cut", "cut", true, 0x104}, Case{"plain paste", nullptr, false, 0x104}}) {
        SCOPED_TRACE(c.what);
        queue.jobs.clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Src("one.txt")), QUrl::fromLocalFile(Src("two.txt"))});
        if (c.promise)
            data.setData(QString::fromLatin1(kPromiseDragType), c.promise);
        // The last argument tells a drag from a paste.
        ASSERT_TRUE(document.CopyLocalFilesToRemote(&data, nullptr, &remote, c.drag));
        ASSERT_EQ(queue.jobs.size(), 1u);
        EXPECT_EQ(queue.jobs[0].entries[0].attrib, c.attrib);
    }
    // Data with text but no file URLs is refused.
    QMimeData text;
    text.setText("no files");
    EXPECT_FALSE(document.CopyLocalFilesToRemote(&text, nullptr, &remote, false));
}

// The pane decides whether its drop or paste moves; only the rule that reads the keys looks at them.
TEST_F(CopyMoveRoads, ALocalCopyMovesByTheRuleItIsGiven) {
    struct Case {
        const char* what;
        int rule;
        const char* promise;
        Qt::KeyboardModifiers keys;
        bool moves;
    };
    const Case cases[] = {
        {"keys read, none held", kMoveWithModifier, nullptr, Qt::NoModifier, false},
        {"keys read, Shift held", kMoveWithModifier, nullptr, Qt::ShiftModifier, true},
        {"never, though Shift is held", kMoveNever, "copy", Qt::ShiftModifier, false},
        {"never, though the data says cut", kMoveNever, "cut", Qt::NoModifier, false},
        {"always", kMoveAlways, "cut", Qt::NoModifier, true},
    };
    // Each case writes its own file (item0.txt, item1.txt, ...) because a move takes its source
    // away.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("item%1.txt").arg(round++);
        ASSERT_TRUE(Write(Src(name.toUtf8().constData()), "moved or copied"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Src(name.toUtf8().constData()))});
        if (c.promise)
            data.setData(QString::fromLatin1(kPromiseDragType), c.promise);
        // The rule kMoveWithModifier reads the keys through this hook; the other rules must give
        // their result whatever it returns.
        document.iKeyboardModifiers = [&] { return c.keys; };
        ASSERT_TRUE(document.CopyLocalFilesToLocal(&data, nullptr, &local2, c.rule));
        // status[3] belongs to local2, the target; it names a move or a copy as soon as the call
        // returns.
        EXPECT_EQ(status[3].text(), Text(c.moves ? kStatLocalMove : kStatLocalCopy));
        // The copy runs in the background: the flag is up when the call returns and drops when it
        // ends.
        EXPECT_TRUE(local2.iLocalCopyInProgress);
        ASSERT_TRUE(testenv::WaitUntil([&] { return !local2.iLocalCopyInProgress; }, 10s));
        EXPECT_TRUE(QFile::exists(root + "/dst/" + name));
        // The source is still there exactly when the rule copied.
        EXPECT_EQ(QFile::exists(Src(name.toUtf8().constData())), !c.moves);
    }
}

TEST_F(CopyMoveRoads, ALocalCopyWithNothingToCopyOrNowhereToGoStartsNothing) {
    EXPECT_FALSE(document.CopyLocalFilesToLocalFromArray({}, nullptr, &local2, kMoveNever));
    // A missing file, ".." and "" name no item, so nothing starts.
    EXPECT_FALSE(document.CopyLocalFilesToLocalFromArray({Src("missing.txt"), "..", ""}, nullptr, &local2,
                                                         kMoveNever));
    // A local pane never pointed at a folder has nowhere to copy into.
    NFileBrowser computer;
    computer.SetType(kPaneLocal); // the disks view: no folder
    EXPECT_FALSE(document.CopyLocalFilesToLocalFromArray({Src("one.txt")}, nullptr, &computer, kMoveNever));
    // Neither refusal starts a background copy on local2.
    EXPECT_FALSE(local2.iLocalCopyInProgress);
}

// Items chosen and then removed by another program before the road starts: the rest travel, the user is told
// which were gone, and a move has nothing of theirs to delete.
TEST_F(CopyMoveRoads, ItemsGoneBeforeTheRoadStartsAreNamedToTheUserAndNeverQueued) {
    enum Road { kUpload, kCopy, kMove };
    struct Case {
        const char* what;
        Road road;
        QStringList paths;
        std::vector<std::string> sent; // nothing started when empty
    };
    // gone never exists; odd names a path in src whose last bytes are not UTF-8, built with
    // LocalPathText, and it never exists either.
    const QString gone = Src("gone.txt"), odd = document::LocalPathText(Src("").toStdString() + "caf\xe9");
    // The items sent keep the order of the paths that still exist; when none do, nothing starts
    // and the call must return false.
    const Case cases[] = {
        {"upload of two and one gone",
         kUpload,
         {Src("one.txt"), gone, Src("two.txt")},
         {"one.txt", "two.txt"}},
        {"upload of one gone", kUpload, {gone}, {}},
        {"upload of a gone name that is no UTF-8", kUpload, {odd, Src("one.txt")}, {"one.txt"}},
        {"local copy of one and one gone", kCopy, {gone, Src("one.txt")}, {"one.txt"}},
        {"local move of one and one gone", kMove, {Src("two.txt"), gone}, {"two.txt"}},
        {"local move of only gone items", kMove, {gone, odd}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue.jobs.clear();
        // Read before the road starts: a move may already have taken its items away when the sheet is read.
        QList<bool> goneBefore;
        // A symlink counts as present even when it leads nowhere, so only paths with nothing at
        // all there count as gone.
        for (const QString& path : c.paths)
            goneBefore.append(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        // Uploads pass true as the cut flag; local roads use kMoveAlways or kMoveNever.
        const bool started = c.road == kUpload
                                 ? document.CopyLocalFilesToRemoteFromArray(c.paths, nullptr, &remote, true)
                                 : document.CopyLocalFilesToLocalFromArray(
                                       c.paths, nullptr, &local2, c.road == kMove ? kMoveAlways : kMoveNever);
        EXPECT_EQ(started, !c.sent.empty());
        // The sheet must name each path that was gone and none of the others, compared through its
        // bytes so the non-UTF-8 path is matched too.
        const QString told = SheetText(controller.Window());
        for (qsizetype i = 0; i < c.paths.size(); ++i)
            EXPECT_EQ(told.contains(QString::fromUtf8(document::LocalPathBytes(c.paths[i]))), goneBefore[i])
                << c.paths[i].toStdString();
        CloseSheets(controller.Window());
        // Uploads are checked through the queue and need no wait.
        if (c.road == kUpload) {
            ASSERT_EQ(queue.jobs.size(), c.sent.empty() ? 0u : 1u);
            if (!c.sent.empty())
                EXPECT_EQ(Names(queue.jobs[0].entries), c.sent);
            continue;
        }
        // Nothing started, so there is no background copy to wait for.
        if (!started)
            continue;
        ASSERT_TRUE(testenv::WaitUntil([&] { return !local2.iLocalCopyInProgress; }, 10s));
        for (const std::string& name : c.sent)
            EXPECT_TRUE(QFile::exists(root + "/dst/" + QString::fromStdString(name))) << name;
    }
}

// The local folder a queued job names is a path that comes back to the folder's bytes, on the way up and
// down.
TEST_F(CopyMoveRoads, TheQueuedLocalFolderKeepsItsBytes) {
    // A folder whose name is not valid UTF-8, beside src.
    const std::string odd = root.toStdString() + "/caf\xe9";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    ASSERT_TRUE(std::ofstream(odd + "/in.txt") << "in");
    // Two files from different folders; here the job's localPath is src, the folder of the last
    // path, and the reverse order below gives the odd folder.
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray(
        {document::LocalPathText(odd + "/in.txt"), Src("one.txt")}, nullptr, &remote, false));
    auto rows = MakeRows(&remote, {{"a.txt", 0}});
    // A download into the odd folder, named by a URL from LocalFileUrl.
    ASSERT_TRUE(document.CopyRemoteFilesToLocal(Plain(rows), &remote, document::LocalFileUrl(odd)));
    ASSERT_EQ(queue.jobs.size(), 2u);
    // LocalPathBytes turns the job's QString back into bytes, which must equal the folder's bytes
    // exactly.
    EXPECT_EQ(document::LocalPathBytes(queue.jobs[0].localPath), root.toStdString() + "/src");
    EXPECT_EQ(document::LocalPathBytes(queue.jobs[1].localPath), odd);
    queue.jobs.clear();
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray(
        {Src("two.txt"), document::LocalPathText(odd + "/in.txt")}, nullptr, &remote, false));
    ASSERT_EQ(queue.jobs.size(), 1u);
    EXPECT_EQ(document::LocalPathBytes(queue.jobs[0].localPath), odd);
}

TEST_F(CopyMoveRoads, AQueuedJobBlinksInTheStatusFieldAndAsksForTheQueuesWindow) {
    // With openTQ set, a queued job asks for the queue's window.
    UserDefaults::Standard().SetObject("openTQ", true);
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &remote, false));
    const QString queued = Text(kStatQueued);
    // status[0] is the remote pane's label: it shows the queued text on a yellow background right
    // away.
    EXPECT_EQ(status[0].text(), queued);
    EXPECT_TRUE(status[0].styleSheet().contains("yellow"));
    EXPECT_EQ(queue.shown, 0); // the queue's window is the application's, and there is none here
    // Then it blinks: the text clears, comes back, and finally returns to the connected text
    // without the yellow, each step within 2 s.
    EXPECT_TRUE(testenv::WaitUntil([&] { return status[0].text().isEmpty(); }, 2s));
    EXPECT_TRUE(testenv::WaitUntil([&] { return status[0].text() == queued; }, 2s));
    EXPECT_TRUE(testenv::WaitUntil([&] { return status[0].text() == Text(kStatConnected); }, 2s));
    EXPECT_FALSE(status[0].styleSheet().contains("yellow"));
    // Removes the default so other tests see it unset.
    UserDefaults::Standard().RemoveObject("openTQ");
}

TEST_F(CopyMoveRoads, WithoutAQueueThePanesClientRunsTheJobAndABusyPaneGivesNo) {
    // With no queue, roads hand the job to the pane's own client.
    document.iTransferQueue = nullptr;
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &remote, false));
    ASSERT_EQ(document.commands.size(), 1u);
    EXPECT_EQ(document.commands[0].cmd, kCmdUpload);
    // Header 0x100 for one file, the same as on the queued road.
    EXPECT_EQ(document.commands[0].entries[0].attrib, 0x100u);
    auto rows = MakeRows(&remote, {{"a.txt", 0}});
    ASSERT_TRUE(document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl::fromLocalFile(root + "/dst")));
    EXPECT_EQ(document.commands.back().cmd, kCmdDownload);

    // The client now refuses, as a busy pane would; both roads return false and the label keeps
    // "busy", so no blink ran.
    document.acceptCommands = false;
    status[0].setText("busy");
    EXPECT_FALSE(document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &remote, false));
    EXPECT_FALSE(document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl::fromLocalFile(root + "/dst")));
    EXPECT_EQ(status[0].text(), "busy");
}

} // namespace

namespace {

// A road the pane's client refuses (a busy pane) leaves the panes' refresh flags and the promise source as
// they were: a command still running there must still refresh its pane when it ends.
TEST_F(CopyMoveRoads, ARefusedRoadLeavesTheRefreshFlagsAndThePromiseSourceAlone) {
    // No queue, so each road below goes to a client that refuses.
    document.iTransferQueue = nullptr;
    document.acceptCommands = false;
    auto rows = MakeRows(&remote, {{"a.txt", 0}, {"dir", kAttribFolder}});
    auto drops = MakeRows(&remote, {{"dest", kAttribFolder}});
    // Promised nodes feed the same-server road.
    for (auto& row : MakeRows(&remote, {{"a.txt", 0}}))
        remote.iPromisedNodes.push_back(std::move(row));
    struct Case {
        const char* what;
        std::function<bool()> road;
    };
    const Case cases[] = {
        {"upload",
         [&] { return document.CopyLocalFilesToRemoteFromArray({Src("one.txt")}, nullptr, &remote, false); }},
        {"download, cut",
         [&] {
             return document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl::fromLocalFile(root + "/dst"),
                                                    QString(), true);
         }},
        {"download",
         [&] {
             return document.CopyRemoteFilesToLocal(Plain(rows), &remote, QUrl::fromLocalFile(root + "/dst"));
         }},
        {"server to server, cut",
         [&] {
             return document.CopyRemoteFilesToRemoteFromArray(Plain(rows), &remote, nullptr, &other,
                                                              QString(), true);
         }},
        {"same server", [&] { return document.CopyRemoteFilesToRemote(&remote, drops[0].get(), &remote); }},
    };
    // Each road is tried with the flags both clear and set, so leaving them alone cannot pass by
    // chance.
    for (const bool flag : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (flag ? ", flags set" : ", flags clear"));
            remote.iNeedRefresh = other.iNeedRefresh = flag;
            // Cleared so a road that set the promise source before failing would show here.
            document.iSrcPromiseBrowser = nullptr;
            remote.requests.clear();
            other.requests.clear();
            EXPECT_FALSE(c.road());
            EXPECT_EQ(remote.iNeedRefresh, flag);
            EXPECT_EQ(other.iNeedRefresh, flag);
            EXPECT_EQ(document.iSrcPromiseBrowser.data(), nullptr);
            // No listing request went to either pane.
            EXPECT_TRUE(remote.requests.isEmpty());
            EXPECT_TRUE(other.requests.isEmpty());
        }
    }
    remote.iPromisedNodes.clear();
}

// Paths as other programs hand them over: a folder with a trailing slash is that folder, and "." or ".."
// as the last component names no item of its own.
TEST_F(CopyMoveRoads, LocalPathsWithATrailingSlashOrADotNameTheirItemOrNothing) {
    struct Case {
        const char* what;
        QStringList paths;
        std::vector<std::string> names;
    };
    // Worked: "tree/" and "tree//" become the item tree; "tree/.", "tree/.." and "/" give nothing,
    // so only the file after them is listed.
    const Case cases[] = {
        {"trailing slash", {Src("tree/")}, {"tree"}},
        {"two trailing slashes", {Src("tree//"), Src("one.txt")}, {"tree", "one.txt"}},
        {"dot", {Src("tree/."), Src("one.txt")}, {"one.txt"}},
        {"dot dot", {Src("tree/.."), Src("two.txt")}, {"two.txt"}},
        {"the root", {"/", Src("one.txt")}, {"one.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileInfoList list;
        // AddLocalItems adds items only, no header, so names are read from index 0.
        NDocument::AddLocalItems(&list, c.paths);
        const std::vector<Entry> items = Entries(&list);
        EXPECT_EQ(Names(items, 0), c.names);
        for (const Entry& item : items)
            EXPECT_EQ(PathLastComponent(item.spec), item.name);
    }
    // A lone folder uploaded names itself on the server, not the folder it is in.
    ASSERT_TRUE(document.CopyLocalFilesToRemoteFromArray({Src("tree/")}, nullptr, &remote, false));
    ASSERT_EQ(queue.jobs.size(), 1u);
    EXPECT_EQ(queue.jobs[0].entries[0].cname, "tree");
    EXPECT_EQ(Names(queue.jobs[0].entries), std::vector<std::string>{"tree"});
}

// The list of a large selection is built with one look at each plain item; every kind of item must come out
// as the full look at the disk describes it.
TEST_F(CopyMoveRoads, LocalItemsOfEveryKindAreWhatTheDiskSays) {
    const QString kinds = root + "/kinds";
    ASSERT_TRUE(QDir().mkpath(kinds + "/folder"));
    ASSERT_TRUE(Write(kinds + "/file.txt", "some bytes"));
    ASSERT_TRUE(Write(kinds + "/empty.txt", ""));
    const std::string k = kinds.toStdString();
    // Relative symlinks to a file, to a folder and to nothing, next to a named pipe.
    ASSERT_EQ(symlink("file.txt", (k + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", (k + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (k + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((k + "/fifo").c_str(), 0600), 0);
    const QStringList names = {"file.txt", "empty.txt", "folder", "to-file", "to-folder", "dangling", "fifo"};
    QStringList paths;
    CFileInfoList expected;
    // The expected list is built one item at a time with the full UpdateFromDisk in the size mode
    // kSizeModeDataLogical.
    for (const QString& name : names) {
        paths << kinds + '/' + name;
        FSSpec spec;
        ASSERT_EQ(FSMakeFSSpec(k.c_str(), name.toUtf8().constData(), &spec), noErr);
        auto* item = new FileInfoClass(&spec, name.toUtf8().constData(), 0, 0,
                                       static_cast<const UTCDateTime*>(nullptr), nullptr, 0);
        // Each kind must pass the full look, the dangling link and the pipe included.
        ASSERT_TRUE(item->UpdateFromDisk(nullptr, kSizeModeDataLogical)) << name.toStdString();
        expected.Add(item);
    }
    CFileInfoList list;
    // The same paths through AddLocalItems must give the same items, field for field and in the
    // same order.
    NDocument::AddLocalItems(&list, paths);
    const std::vector<Entry> got = Entries(&list), want = Entries(&expected);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].attrib, want[i].attrib);
        EXPECT_EQ(got[i].size, want[i].size);
        EXPECT_EQ(got[i].cname, want[i].cname);
        EXPECT_EQ(got[i].spec, want[i].spec);
    }
    // Spot checks: file.txt holds 10 bytes ("some bytes"), folder has the folder bit, to-folder
    // the alias bit.
    EXPECT_EQ(got[0].size, 10u);
    EXPECT_NE(got[2].attrib & kAttribFolder, 0u);
    EXPECT_NE(got[4].attrib & kAttribAlias, 0u);
}

// A selection of thousands is looked at by several threads and from each folder's descriptor: the list keeps
// the selection's order and every item as the full look at the disk describes it, across folders that come
// and go again and more folders than the descriptors kept open.
TEST_F(CopyMoveRoads, ALargeSelectionFromManyFoldersIsListedInOrderAsTheDiskSays) {
    const QString big = root + "/big", small = root + "/small";
    ASSERT_TRUE(QDir().mkpath(big + "/sub"));
    QStringList paths;
    // 9000 files in big with sizes 0 to 6 from i % 7.
    for (int i = 0; i < 9000; ++i) {
        const QString name = QStringLiteral("f%1").arg(i);
        ASSERT_TRUE(Write(big + '/' + name, QByteArray(i % 7, 'x')));
        paths << big + '/' + name;
    }
    ASSERT_EQ(symlink("f1", (big + "/link").toUtf8().constData()), 0);
    // Inserted by index into the growing list: a link at 4500, a missing path at 6000 and the
    // folder sub with a trailing slash at 7000.
    paths.insert(4500, big + "/link");
    paths.insert(6000, big + "/missing");
    paths.insert(7000, big + "/sub/");
    // 80 more folders, each with one file of i bytes, inserted every 100 positions from 100 to
    // 8000, so the walk keeps leaving big and coming back.
    for (int i = 0; i < 80; ++i) {
        const QString folder = small + QString::number(i);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(Write(folder + "/one", QByteArray(i, 'y')));
        paths.insert(100 + i * 100, folder + "/one");
    }
    // The expected list drops trailing slashes and keeps only items the full look accepts.
    CFileInfoList expected;
    for (const QString& path : paths) {
        QString item = path;
        while (item.endsWith('/'))
            item.chop(1);
        const std::string folder = QFileInfo(item).path().toStdString();
        const std::string name = QFileInfo(item).fileName().toStdString();
        FSSpec spec;
        ASSERT_EQ(FSMakeFSSpec(folder.c_str(), name.c_str(), &spec), noErr);
        auto* entry = new FileInfoClass(&spec, name.c_str(), 0, 0, static_cast<const UTCDateTime*>(nullptr),
                                        nullptr, 0);
        if (entry->UpdateFromDisk(nullptr, kSizeModeDataLogical))
            expected.Add(entry);
        else
            delete entry;
    }
    CFileInfoList list;
    NDocument::AddLocalItems(&list, paths);
    const std::vector<Entry> got = Entries(&list), want = Entries(&expected);
    ASSERT_EQ(got.size(), want.size());
    // Worked: 9000 + 3 + 80 = 9083 paths, and only the missing one is dropped, leaving 9082.
    ASSERT_EQ(want.size(), static_cast<size_t>(paths.size()) - 1);
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].spec);
        ASSERT_EQ(got[i].spec, want[i].spec);
        ASSERT_EQ(got[i].name, want[i].name);
        ASSERT_EQ(got[i].attrib, want[i].attrib);
        ASSERT_EQ(got[i].size, want[i].size);
        ASSERT_EQ(got[i].cname, want[i].cname);
    }
}

TEST_F(CopyMoveRoads, HostileListedNamesTravelOnNoRoad) {
    struct Case {
        const char* what;
        std::string name;
        int style;
    };
    // Names a server could list: dot names, a path that climbs, an absolute path, a name with a
    // line break and a command after it, and backslashes on a DOS-style server.
    const Case cases[] = {
        {"dot dot", "..", kPathStyleUnix},
        {"dot", ".", kPathStyleUnix},
        {"climbing path", "../../etc/passwd", kPathStyleUnix},
        {"absolute path", "/etc/cron.d/x", kPathStyleUnix},
        {"a line break", "x\r\nDELE keep.txt", kPathStyleUnix},
        {"a backslash on a DOS-style server", "..\\..\\x", kPathStyleDos},
    };
    const QUrl destination = QUrl::fromLocalFile(root + "/dst");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both panes use the case's style, so the server-to-server road reads it on either side.
        remote.iFtp->pathStyle = other.iFtp->pathStyle = c.style;
        // An entry made with an empty name and then given the case's name.
        entries.emplace_back(RemoteEntry("", 0));
        entries.back()->name = c.name.c_str();
        NFileBrowserRow hostile(&remote);
        hostile.iName = QString::fromStdString(c.name);
        hostile.SetItemID(entries.back().get());
        // Below a hostile folder, a plain name is no safer.
        NFileBrowserRow below(&remote);
        below.iName = QStringLiteral("inside.txt");
        // below sits inside the hostile row, so its path runs through that name.
        below.pParent = &hostile;
        entries.emplace_back(RemoteEntry("inside.txt"));
        below.SetItemID(entries.back().get());
        auto plain = MakeRows(&remote, {{"a.txt", 0}});
        queue.jobs.clear();
        document.commands.clear();

        // Alone, an item with such a name starts nothing on any road.
        EXPECT_FALSE(document.CopyRemoteFilesToLocal({&hostile}, &remote, destination));
        EXPECT_FALSE(document.CopyRemoteFilesToLocal({&below}, &remote, destination));
        EXPECT_FALSE(document.CopyRemoteFilesToRemoteFromArray({&hostile}, &remote, nullptr, &other,
                                                               QString(), false));
        // A copy of the row becomes the promise that the same-server move reads, with folder
        // "/home" and cut true.
        remote.iPromisedNodes.push_back(NFileBrowserRow::CopyForPaste(hostile));
        EXPECT_FALSE(document.CopyRemoteFilesToRemote(&remote, nullptr, &remote, "/home", true));
        remote.iPromisedNodes.clear();
        EXPECT_TRUE(queue.jobs.empty());
        EXPECT_TRUE(document.commands.empty());

        // With other items, the others go and it stays behind.
        ASSERT_TRUE(
            document.CopyRemoteFilesToLocal({&hostile, &below, plain[0].get()}, &remote, destination));
        ASSERT_EQ(queue.jobs.size(), 1u);
        EXPECT_EQ(Names(queue.jobs[0].entries), std::vector<std::string>{"a.txt"});
        ASSERT_TRUE(document.CopyRemoteFilesToRemoteFromArray({&hostile, plain[0].get()}, &remote, nullptr,
                                                              &other, QString(), false));
        ASSERT_EQ(document.commands.size(), 1u);
        EXPECT_EQ(Names(document.commands[0].entries), std::vector<std::string>{"a.txt"});
    }
}

} // namespace
