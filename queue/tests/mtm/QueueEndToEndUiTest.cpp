// The real queue window against real servers with a limit of 3: batches of 20 files downloaded from and
// uploaded to pure-ftpd and sshd arrive whole, never more than 3 rows run at once, every row ends done, and
// the panes showing the upload folder are refreshed once, after the last upload to it. The batches are
// handed over as the document's copy to the queue hands them.
#include "engine/EngineConstants.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/RawFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/notify/DesktopNotification.h"
#include "protocols/sftp/SftpChild.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "queue/tests/pool/FakeClient.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/HoldingRelay.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"
#include "window/LBProgressBar.h"
#include "window/NBrowser.h"
#include "window/NTrace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace queue;

namespace {

constexpr int kFiles = 20;
constexpr int kLimit = 3;
// The move bit of a batch's header (a cut pasted onto the other pane).
constexpr UInt32 kHeaderMove = 0x0002;
constexpr UInt32 kHeaderWholeFolder = 0x100;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string Name(int i) {
    return "f" + std::to_string(i) + ".bin";
}
std::string Bytes(int i) {
    return testenv::Pattern(30000 + static_cast<size_t>(i) * 977, i);
}

FSSpec SpecOf(const std::string& path) {
    return FSSpec{kLocalVolumeRefNum, PathParent(path), PathLastComponent(path)};
}

// A download batch: the remote folder with the local target folder as its reference, then the items (the
// batch's files unless named).
std::unique_ptr<CFileInfoList> DownloadBatch(const std::string& remote, const std::string& local,
                                             UInt32 headerBits = kAttribFolder,
                                             const std::vector<std::pair<std::string, size_t>>& items = {}) {
    auto list = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass(remote.c_str(), 2, headerBits, static_cast<const UTCDateTime*>(nullptr),
                                     "", "", "");
    header->user = remote.c_str();
    const FSSpec spec = SpecOf(local);
    header->SetFSSpec(&spec);
    list->Add(header);
    auto add = [&](const std::string& name, size_t size) {
        list->Add(new FileInfoClass(name.c_str(), size, 0, static_cast<const UTCDateTime*>(nullptr), "", "",
                                    "-rw-r--r--"));
    };
    if (items.empty())
        for (int i = 1; i <= kFiles; ++i)
            add(Name(i), Bytes(i).size());
    for (const auto& [name, size] : items)
        add(name, size);
    return list;
}

// An upload batch: the remote target folder, then the local files (the batch's files unless named).
std::unique_ptr<CFileInfoList> UploadBatch(const std::string& remote, const std::string& local,
                                           UInt32 headerBits = 0x100,
                                           const std::vector<std::string>& names = {}) {
    auto list = std::make_unique<CFileInfoList>();
    // The header's bit 0x100: its name is the target folder itself, not a folder and a new name.
    auto* header = new FileInfoClass(remote.c_str(), 2, headerBits, static_cast<const UTCDateTime*>(nullptr),
                                     nullptr, nullptr, nullptr);
    header->user = remote.c_str(); // where the SFTP client takes the folder from
    list->Add(header);
    std::vector<std::string> files = names;
    if (files.empty())
        for (int i = 1; i <= kFiles; ++i)
            files.push_back(Name(i));
    for (const std::string& name : files) {
        const FSSpec spec = SpecOf(local + "/" + name);
        list->Add(new FileInfoClass(&spec, spec.name.c_str(), fs::file_size(local + "/" + name), 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", 0));
    }
    return list;
}

// The move of whole local folders into the server's "/up".
std::unique_ptr<CFileInfoList> MovedFolderBatch(const std::vector<std::string>& folders,
                                                const std::string& target = "/up") {
    auto batch = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass(target.c_str(), 2, kHeaderWholeFolder | kAttribFolder | kHeaderMove,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    header->user = target.c_str();
    batch->Add(header);
    for (const std::string& path : folders) {
        const FSSpec spec = SpecOf(path);
        batch->Add(new FileInfoClass(&spec, spec.name.c_str(), 0, kAttribFolder,
                                     static_cast<const UTCDateTime*>(nullptr), "", 0));
    }
    return batch;
}

// A connection that goes with the test's scope, also when an assertion ends it early.
struct Watch {
    QMetaObject::Connection connection;
    ~Watch() { QObject::disconnect(connection); }
};

CServerInfo RecordOf(const testenv::PureFtpdServer& server, const std::string& password = "") {
    return pooltest::Record(kServerProtocolFtp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                            server.User().c_str(),
                            password.empty() ? server.Password().c_str() : password.c_str());
}

std::string TempFolder() {
    std::string folder = fs::temp_directory_path().string() + "/kestrow-queue-e2e-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return "";
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

class QueueEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TempFolder();
        ASSERT_FALSE(folder.empty());
        fs::create_directory(folder + "/src");
        for (int i = 1; i <= kFiles; ++i)
            std::ofstream(folder + "/src/" + Name(i), std::ios::binary) << Bytes(i);
        mtm = NMTM::Init();
        ASSERT_NE(mtm, nullptr);
        // The user is asked about every item already there, and keeps it; a server's refusal stops its row.
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
        keeper = new QTimer(mtm->Window());
        QObject::connect(keeper, &QTimer::timeout, [this] {
            QDialog* sheet = NSApplication::attachedSheet(mtm->Window());
            if (sheet == nullptr || !autoSkip)
                return;
            for (const int tag : {kAnswerSkip, kAnswerStop})
                for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
                    if (SheetPanel::Tag(button) == tag && button->isVisible() &&
                        !qobject_cast<QCheckBox*>(button)) {
                        button->click();
                        return;
                    }
        });
        keeper->start(20);
        mtm->Show(false);
        mtm->SetLimit(kLimit);
        mtm->iRefreshRemote = [this](const CServerInfo*, const QString& path) {
            refreshed.push_back(path.toStdString());
        };
        mtm->iRefreshLocal = [this](const FSSpec& spec) {
            refreshedLocal.push_back(spec.parent + "/" + spec.name);
        };
        // Every change of a row is a moment the limit must hold.
        QObject::connect(mtm->Model(), &QAbstractItemModel::dataChanged, mtm.get(),
                         [this] { most = std::max(most, mtm->CountActiveTasks()); });
    }
    void TearDown() override {
        mtm.reset();
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
        if (!folder.empty())
            fs::remove_all(folder); // the folder this test made
    }

    // pure-ftpd serving the batch's files in "down", with an empty "up", and the record that logs in to it;
    // downloads go to the local folder "got".
    void ServeBatch(testenv::PureFtpdServer& server, CServerInfo* record) {
        // A batch makes a data connection per listing and per file, each leaving its port in TIME_WAIT.
        server.SetPassivePortCount(200);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("down"));
        ASSERT_TRUE(server.MakeFolder("up"));
        for (int i = 1; i <= kFiles; ++i)
            ASSERT_TRUE(server.PutFile("down/" + Name(i), Bytes(i)));
        *record = RecordOf(server);
        fs::create_directory(folder + "/got");
    }

    bool AllEnded(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return testenv::WaitUntil(
            [&] {
                if (mtm->PendingCount() > 0)
                    return false;
                for (int i = 0; i < mtm->Count(); ++i)
                    if (!IsFinished(mtm->RowAt(i)->State()))
                        return false;
                return true;
            },
            limit);
    }

    NMTMRow* Row(const std::string& name) const {
        for (int i = 0; i < mtm->Count(); ++i)
            if (mtm->RowAt(i)->pFileName.toStdString() == name)
                return mtm->RowAt(i);
        return nullptr;
    }

    // The row's tool tip as the user reads it.
    QString ToolTipOf(NMTMRow* row) const {
        const QModelIndex at = mtm->Model()->index(mtm->IndexOf(row), 0);
        return QTextDocumentFragment::fromHtml(mtm->Model()->data(at, Qt::ToolTipRole).toString())
            .toPlainText();
    }

    static std::string Traced(NMTMRow* row) {
        return row->pFileName.toStdString() + ": " +
               (row->HasTrace() ? row->Trace()->Lines().join('\n').toStdString() : "");
    }

    // Queues the batch, then waits until every row of the queue has ended.
    void Run(int kind, CFileInfoList* batch, const CServerInfo& server, const std::string& remote,
             const std::string& local) {
        ASSERT_TRUE(mtm->AddTasks(kind, batch, &server, QString::fromStdString(remote),
                                  QString::fromStdString(local)));
        mtm->Show(false);
        ASSERT_TRUE(testenv::WaitUntil([&] { return !mtm->StartsDue(); }, std::chrono::seconds(5)));
        EXPECT_EQ(mtm->CountActiveTasks(), kLimit);
        ASSERT_TRUE(AllEnded());
        for (int i = 0; i < mtm->Count(); ++i)
            EXPECT_EQ(mtm->RowAt(i)->State(), kRowDone)
                << mtm->RowAt(i)->iKind << " " << Traced(mtm->RowAt(i));
        EXPECT_LE(most, kLimit);
        mtm->RemoveAll();
    }

    void ExpectSame(const std::string& a, const std::string& b) {
        for (int i = 1; i <= kFiles; ++i)
            EXPECT_EQ(Sha256(testenv::ReadAll(a + "/" + Name(i))),
                      Sha256(testenv::ReadAll(b + "/" + Name(i))))
                << Name(i);
    }

    // sshd letting the test user in with a throwaway key, and the record that logs in to it; with trust the
    // test's known hosts name its host key.
    void StartSshd(testenv::SshServer& server, testenv::SshClientKey& clientKey, bool trust,
                   CServerInfo* record) {
        ASSERT_TRUE(clientKey.Make(folder));
        SftpSetQuilletPath(QUILLET_PATH);
        SftpSetTestSshOptions(clientKey.SshOptions());
        server.AuthorizeKey(clientKey.PublicKey());
        server.SetKeyOnly(true);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        if (trust)
            clientKey.Trust(server.Port(), server.HostPublicKey());
        *record =
            pooltest::Record(kServerProtocolSftp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                             testenv::kSshTestUser, "");
    }

    // The test folder's "remote" holding the files (by path inside it) and the empty folders, their folders
    // belonging to the SSH test user.
    void ServeOverSsh(const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& empty) {
        const passwd* account = getpwnam(testenv::kSshTestUser);
        ASSERT_NE(account, nullptr);
        const std::string remote = folder + "/remote";
        std::set<std::string> folders = {remote};
        for (const std::string& inside : empty)
            folders.insert(remote + "/" + inside);
        for (const auto& [inside, bytes] : files) {
            folders.insert(PathParent(remote + "/" + inside));
            fs::create_directories(PathParent(remote + "/" + inside));
            std::ofstream(remote + "/" + inside, std::ios::binary) << bytes;
        }
        for (const std::string& path : folders) {
            fs::create_directories(path);
            ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0);
        }
    }

    // Kills the server's sessions (those of the server this test started) and waits until the queue ends.
    template <typename Server> void CutSessions(Server& server) {
        for (pid_t session : server.Sessions())
            kill(session, SIGKILL);
        ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
    }

    // Waits until two of the files (paths inside folder) are whole there and a third has started; *whole
    // names the whole ones. atOnce runs the moment that is seen: a server that cannot be slowed may finish
    // the rest in the time the test takes to act after the wait.
    static void WaitForTwoWholeAndOneOnItsWay(const std::map<std::string, std::string>& files,
                                              const std::string& folder, uintmax_t size,
                                              std::vector<std::string>* whole,
                                              const std::function<void()>& atOnce = {}) {
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                whole->clear();
                bool onItsWay = false;
                for (const auto& [inside, bytes] : files) {
                    std::error_code error;
                    const uintmax_t now = fs::file_size(folder + "/" + inside, error);
                    if (error)
                        continue;
                    if (now == size)
                        whole->push_back(inside);
                    else if (now > 50000)
                        onItsWay = true;
                }
                const bool seen = whole->size() >= 2 && onItsWay;
                if (seen && atOnce)
                    atOnce();
                return seen;
            },
            std::chrono::seconds(30)));
    }

    // Starts the row again from its button until the existence sheet asks about the part that arrived.
    void RestartUntilAsked(NMTMRow* row) {
        row->MTMRowAction(kTagRefresh);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, std::chrono::seconds(20)));
    }

    // Queues the move of the server's folder from/name into the local folder got and cuts the server's
    // sessions once two of its files (served, by path inside) are whole there and a third is on its way: the
    // row ends failed. *whole names the files that were whole.
    template <typename Server>
    void MoveDownloadAndCut(Server& server, const CServerInfo& record, const std::string& from,
                            const std::string& got, const std::string& name,
                            const std::map<std::string, std::string>& served, uintmax_t size,
                            std::vector<std::string>* whole, NMTMRow** row) {
        auto batch = std::make_unique<CFileInfoList>();
        auto* header = new FileInfoClass(from.c_str(), 2, kAttribFolder | kHeaderMove,
                                         static_cast<const UTCDateTime*>(nullptr), "", "", "");
        header->user = from.c_str();
        const FSSpec spec = SpecOf(got);
        header->SetFSSpec(&spec);
        batch->Add(header);
        batch->Add(new FileInfoClass(name.c_str(), 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                     "", "", "drwxr-xr-x"));
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, QString::fromStdString(from),
                                  QString::fromStdString(got)));
        ASSERT_NO_FATAL_FAILURE(WaitForTwoWholeAndOneOnItsWay(served, got + "/" + name, size, whole, [&] {
            for (pid_t session : server.Sessions())
                kill(session, SIGKILL);
        }));
        ASSERT_NO_FATAL_FAILURE(CutSessions(server));
        *row = Row(name);
        ASSERT_NE(*row, nullptr);
        EXPECT_EQ((*row)->State(), kRowFailed) << Traced(*row);
    }

    // Starts the row again from its button until it ends: the file cut mid-way is resumed, a whole file asked
    // about is skipped.
    void ResumeUntilFinished(NMTMRow* row, std::chrono::seconds limit) {
        row->MTMRowAction(kTagRefresh);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                if (Sheet() != nullptr && !Press(kAnswerResume))
                    Press(kAnswerSkip);
                return IsFinished(row->State());
            },
            limit))
            << SheetText().toStdString();
    }

    // Kills the server's sessions once the download holds more than atLeast bytes: the row must end failed
    // with the cut in its result line, keeping part of the file. *kept is the size of that part.
    template <typename Server>
    void CutMidFile(Server& server, const std::string& target, uintmax_t whole, uintmax_t atLeast,
                    NMTMRow** row, uintmax_t* kept) {
        ASSERT_TRUE(testenv::WaitUntil([&] { return fs::exists(target) && fs::file_size(target) > atLeast; },
                                       std::chrono::seconds(20)));
        ASSERT_NO_FATAL_FAILURE(CutSessions(server));
        *row = Row("big.bin");
        EXPECT_EQ((*row)->State(), kRowFailed) << Traced(*row);
        // The result line names the cut: the closed connection, or the incomplete file it left behind.
        const QString cut = (*row)->Trace()->Lines().join('\n');
        EXPECT_TRUE(cut.contains(QStringLiteral("Response: 14")) ||
                    cut.contains(QStringLiteral("Response: 52")))
            << Traced(*row);
        *kept = fs::file_size(target);
        ASSERT_GT(*kept, 0u);
        ASSERT_LT(*kept, whole);
    }

    void ExpectTrueFolderFigures(const CServerInfo& record, const std::string& from, const std::string& up,
                                 const std::string& arrivedUp, int pace, const char* shot);

    QDialog* Sheet() const { return NSApplication::attachedSheet(mtm->Window()); }
    QString SheetText() const {
        QString all;
        if (QDialog* sheet = Sheet())
            for (QLabel* label : sheet->findChildren<QLabel*>())
                all += label->text() + QLatin1Char('\n');
        return all;
    }
    // Presses the sheet's button of that tag, as the user would; false when there is none.
    bool Press(int tag) {
        QDialog* sheet = Sheet();
        if (sheet == nullptr)
            return false;
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            if (SheetPanel::Tag(button) == tag && button->isEnabled() && !qobject_cast<QCheckBox*>(button)) {
                button->click();
                return true;
            }
        return false;
    }

    std::string folder;
    std::unique_ptr<NMTM> mtm;
    std::vector<std::string> refreshed;
    std::vector<std::string> refreshedLocal; // folders of the local panes told to read them again
    int most = 0;
    QTimer* keeper = nullptr;
    bool autoSkip = true;
};

TEST_F(QueueEndToEnd, PureFtpdBatchesDownloadAndUploadWithAtMostThreeAtOnce) {
    testenv::PureFtpdServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &record));

    auto down = DownloadBatch("/down", folder + "/got");
    Run(kRowDownload, down.get(), record, "/down", folder + "/got");
    ExpectSame(folder + "/src", folder + "/got");
    EXPECT_TRUE(refreshed.empty()); // downloads refresh no remote pane
    // ...but the local panes showing the folder the files arrived in.
    EXPECT_TRUE(testenv::WaitUntil([&] { return !refreshedLocal.empty(); }, std::chrono::seconds(5)));
    for (const std::string& path : refreshedLocal)
        EXPECT_EQ(fs::path(path).lexically_normal(), fs::path(folder + "/got").lexically_normal());

    // The folder's cached listing is out of date once files arrive in it.
    DBOfflineBrowser cache;
    cache.FindListing(record.addr.Text(), record.user.Text(), "/up", 0);
    FILE* listing = cache.CreateListing();
    ASSERT_NE(listing, nullptr);
    cache.CommitListing(listing);
    ASSERT_FALSE(cache.FindListing(record.addr.Text(), record.user.Text(), "/up", 0).IsEmpty());

    auto up = UploadBatch("/up", folder + "/src");
    Run(kRowUpload, up.get(), record, "/up", folder + "/src");
    ExpectSame(folder + "/src", server.Root() + "/up");
    EXPECT_EQ(refreshed, std::vector<std::string>{"/up"});
    for (const std::string& path : refreshedLocal) // uploads read no local folder again
        EXPECT_EQ(fs::path(path).lexically_normal(), fs::path(folder + "/got").lexically_normal());
    EXPECT_EQ(most, kLimit);
    // The queue drops it off the main thread.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return cache.FindListing(record.addr.Text(), record.user.Text(), "/up", 0).IsEmpty(); },
        std::chrono::seconds(10)));
}

// A server allowing the user as many sessions as the queue has slots: the pool never logs in past them.
TEST_F(QueueEndToEnd, PoolStaysWithinTheServersSessionsPerUser) {
    testenv::PureFtpdServer server;
    server.SetSessionsPerUser(kLimit);
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &record));
    auto down = DownloadBatch("/down", folder + "/got");
    Run(kRowDownload, down.get(), record, "/down", folder + "/got");
    ExpectSame(folder + "/src", folder + "/got");
    auto up = UploadBatch("/up", folder + "/src");
    Run(kRowUpload, up.get(), record, "/up", folder + "/src");
    ExpectSame(folder + "/src", server.Root() + "/up");
}

// A login the server turns away for too many sessions waits while the queue holds other sessions there and
// starts once one is handed back; with none of the queue's own, the refusal is the row's failure.
TEST_F(QueueEndToEnd, ALoginRefusedForTooManySessionsWaitsOnlyForTheQueuesOwn) {
    struct Case {
        const char* name;
        bool sessionHeldElsewhere;
        int rows;
    } const cases[] = {
        {"one session for the queue's three slots", false, 8},
        {"the only session taken by another program", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::PureFtpdServer server;
        server.SetSessionsPerUser(1);
        CServerInfo record;
        ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &record));
        rawftp::Client other;
        if (c.sessionHeldElsewhere) {
            ASSERT_TRUE(other.Connect(server.Port()));
            other.ReadReply();
            ASSERT_TRUE(other.Login(server.User(), server.Password()));
        }
        // The server counts a session only once it has logged in, so logins side by side could all pass:
        // the rest of the rows come once the first has ended and left its session in the pool.
        for (int first = 1; first <= c.rows;) {
            const int last = first == 1 ? 1 : c.rows;
            std::vector<std::pair<std::string, size_t>> names;
            for (int i = first; i <= last; ++i)
                names.emplace_back(Name(i), Bytes(i).size());
            auto down = DownloadBatch("/down", folder + "/got", kAttribFolder, names);
            ASSERT_TRUE(mtm->AddTasks(kRowDownload, down.get(), &record, "/down",
                                      QString::fromStdString(folder + "/got")));
            ASSERT_TRUE(AllEnded());
            first = last + 1;
        }
        int refused = 0;
        for (int i = 0; i < mtm->Count(); ++i) {
            NMTMRow* row = mtm->RowAt(i);
            const bool saw421 = Traced(row).find("421") != std::string::npos;
            refused += saw421 ? 1 : 0;
            EXPECT_EQ(row->State(), c.sessionHeldElsewhere ? kRowFailed : kRowDone) << Traced(row);
        }
        EXPECT_GT(refused, 0); // the server did turn logins away
        for (int i = 1; i <= c.rows && !c.sessionHeldElsewhere; ++i)
            EXPECT_EQ(Sha256(testenv::ReadAll(folder + "/got/" + Name(i))), Sha256(Bytes(i))) << Name(i);
        mtm->RemoveAll();
        fs::remove_all(folder + "/got");
    }
}

// Until the queue can ask, an item already at the destination is kept: its row says it was skipped, not
// done, and the rest of the batch arrives.
TEST_F(QueueEndToEnd, AQueuedTransferOntoAnExistingFileKeepsItAndItsRowSaysSkipped) {
    testenv::PureFtpdServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &record));
    std::ofstream(folder + "/got/" + Name(7), std::ios::binary) << "the user's own";
    ASSERT_TRUE(server.PutFile("up/" + Name(7), "the server's own"));

    struct Case {
        int kind;
        std::string target;
        std::unique_ptr<CFileInfoList> batch;
        std::string remote, local;
    };
    Case cases[] = {
        {kRowDownload, folder + "/got", DownloadBatch("/down", folder + "/got"), "/down", folder + "/got"},
        {kRowUpload, server.Root() + "/up", UploadBatch("/up", folder + "/src"), "/up", folder + "/src"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(mtm->AddTasks(c.kind, c.batch.get(), &record, QString::fromStdString(c.remote),
                                  QString::fromStdString(c.local)));
        ASSERT_TRUE(AllEnded());
        EXPECT_EQ(testenv::ReadAll(c.target + "/" + Name(7)),
                  c.kind == kRowDownload ? "the user's own" : "the server's own");
        for (int i = 0; i < mtm->Count(); ++i) {
            const NMTMRow* row = mtm->RowAt(i);
            const bool kept = row->pFileName.toStdString() == Name(7);
            EXPECT_EQ(row->State(), kept ? kRowStopped : kRowDone) << row->pFileName.toStdString();
            EXPECT_EQ(row->iSkipped, kept) << row->pFileName.toStdString();
        }
        for (int i = 1; i <= kFiles; ++i) {
            if (i != 7)
                EXPECT_EQ(Sha256(testenv::ReadAll(c.target + "/" + Name(i))), Sha256(Bytes(i))) << Name(i);
        }
        mtm->RemoveAll();
    }
}

// A header without bit 0x100 would name a folder and a new name; the queue's rows carry one item each, so
// every file still arrives under its own name, whichever header bits the copy handed over.
TEST_F(QueueEndToEnd, AnUploadBatchArrivesUnderItsOwnNamesWhateverTheHeaderBits) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const CServerInfo record = RecordOf(server);
    const UInt32 headers[] = {0, 1, 4, 1 | 4, 0x100 | 4};
    for (const UInt32 bits : headers) {
        SCOPED_TRACE(bits);
        const std::string remote = "up" + std::to_string(bits);
        ASSERT_TRUE(server.MakeFolder(remote));
        auto up = UploadBatch("/" + remote, folder + "/src", bits);
        Run(kRowUpload, up.get(), record, "/" + remote, folder + "/src");
        ExpectSame(folder + "/src", server.Root() + "/" + remote);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(server.Root() + "/" + remote), fs::directory_iterator()),
            kFiles);
    }
}

// A move through the queue deletes a server's file only once its copy arrived whole: one that failed, was
// kept out by the user's own file, was stopped or whose session was cut off mid-file stays on the server.
TEST_F(QueueEndToEnd, AMovedDownloadDeletesOnlyWhatArrivedWhole) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("move"));
    const std::string small = Bytes(1), big = testenv::Pattern(4 * 1000 * 1000, 9);
    for (const char* name : {"ok.bin", "kept.bin", "locked.bin"})
        ASSERT_TRUE(server.PutFile(std::string("move/") + name, small));
    for (const char* name : {"stop.bin", "cut.bin"})
        ASSERT_TRUE(server.PutFile(std::string("move/") + name, big));
    fs::permissions(server.Root() + "/move/locked.bin", fs::perms::none);
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    testenv::WriteAll(got + "/kept.bin", "the user's own");

    auto batch =
        DownloadBatch("/move", got, kAttribFolder | kHeaderMove,
                      {{"ok.bin", small.size()}, {"kept.bin", small.size()}, {"locked.bin", small.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/move", QString::fromStdString(got)));
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(Row("ok.bin")->State(), kRowDone) << Traced(Row("ok.bin"));
    EXPECT_EQ(Row("kept.bin")->State(), kRowStopped) << Traced(Row("kept.bin"));
    EXPECT_EQ(Row("locked.bin")->State(), kRowFailed) << Traced(Row("locked.bin"));

    for (const std::string name : {"stop.bin", "cut.bin"}) {
        SCOPED_TRACE(name);
        auto one = DownloadBatch("/move", got, kAttribFolder | kHeaderMove, {{name, big.size()}});
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, one.get(), &record, "/move", QString::fromStdString(got)));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return fs::exists(got + "/" + name) && fs::file_size(got + "/" + name) > 0; },
            std::chrono::seconds(20)));
        if (name == "stop.bin")
            Row(name)->MTMRowStop();
        else
            for (pid_t session : server.Sessions())
                kill(session, SIGKILL); // the sessions of the server this test started
        ASSERT_TRUE(AllEnded(std::chrono::seconds(30)))
            << Row(name)->State() << " " << Traced(Row(name)) << " sheet "
            << (NSApplication::attachedSheet(mtm->Window()) != nullptr);
        EXPECT_EQ(Row(name)->State(), name == "stop.bin" ? kRowStopped : kRowFailed) << Traced(Row(name));
    }

    EXPECT_FALSE(fs::exists(server.Root() + "/move/ok.bin"));
    EXPECT_EQ(testenv::ReadAll(got + "/ok.bin"), small);
    EXPECT_EQ(testenv::ReadAll(got + "/kept.bin"), "the user's own");
    for (const char* name : {"kept.bin", "locked.bin"})
        EXPECT_EQ(testenv::ReadAll(server.Root() + "/move/" + name), small) << name;
    for (const char* name : {"stop.bin", "cut.bin"})
        EXPECT_EQ(testenv::ReadAll(server.Root() + "/move/" + name), big) << name;
}

// A move through the queue removes a local file only once the server took it whole: one the server refused,
// one kept out by the server's own file and one stopped mid-file stay.
TEST_F(QueueEndToEnd, AMovedUploadRemovesOnlyTheLocalFilesThatArrived) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    ASSERT_TRUE(server.PutFile("up/kept.bin", "the server's own"));
    // A folder in the file's place: the server cannot store the file there.
    ASSERT_TRUE(server.MakeFolder("up/refused.bin"));
    const CServerInfo record = RecordOf(server);
    const std::string src = folder + "/move";
    fs::create_directory(src);
    const std::string small = Bytes(2), big = testenv::Pattern(4 * 1000 * 1000, 11);
    for (const char* name : {"ok.bin", "also.bin", "kept.bin", "refused.bin"})
        testenv::WriteAll(src + "/" + name, small);
    testenv::WriteAll(src + "/stop.bin", big);

    const UInt32 bits = kHeaderWholeFolder | kAttribFolder | kHeaderMove;
    auto batch = UploadBatch("/up", src, bits, {"ok.bin", "also.bin", "kept.bin", "refused.bin"});
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &record, "/up", QString::fromStdString(src)));
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(Row("ok.bin")->State(), kRowDone) << Traced(Row("ok.bin"));
    EXPECT_EQ(Row("also.bin")->State(), kRowDone) << Traced(Row("also.bin"));
    EXPECT_EQ(Row("kept.bin")->State(), kRowStopped) << Traced(Row("kept.bin"));
    EXPECT_NE(Row("refused.bin")->State(), kRowDone) << Traced(Row("refused.bin"));

    auto slow = UploadBatch("/up", src, bits, {"stop.bin"});
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, slow.get(), &record, "/up", QString::fromStdString(src)));
    const std::string arriving = server.Root() + "/up/stop.bin";
    ASSERT_TRUE(testenv::WaitUntil([&] { return fs::exists(arriving) && fs::file_size(arriving) > 0; },
                                   std::chrono::seconds(20)));
    Row("stop.bin")->MTMRowStop();
    ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
    EXPECT_EQ(Row("stop.bin")->State(), kRowStopped) << Traced(Row("stop.bin"));

    for (const char* name : {"ok.bin", "also.bin"}) {
        EXPECT_EQ(testenv::ReadAll(server.Root() + "/up/" + name), small) << name;
        EXPECT_FALSE(fs::exists(src + "/" + name)) << name;
    }
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/up/kept.bin"), "the server's own");
    for (const char* name : {"kept.bin", "refused.bin"})
        EXPECT_EQ(testenv::ReadAll(src + "/" + name), small) << name;
    EXPECT_EQ(testenv::ReadAll(src + "/stop.bin"), big);
}

// A moved folder loses only what was sent out of it: a file put into it during the upload stays, and so does
// the folder holding it; a folder whose file the server refused keeps everything; a folder sent whole goes.
TEST_F(QueueEndToEnd, AMovedFolderKeepsAFileAddedDuringItsUploadAndTheFolderHoldingIt) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(400);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    ASSERT_TRUE(server.MakeFolder("up/refusing"));
    ASSERT_TRUE(server.MakeFolder("up/refusing/no.bin")); // a folder in the file's place
    const CServerInfo record = RecordOf(server);
    const std::string src = folder + "/move";
    const std::string small = Bytes(3), big = testenv::Pattern(1200 * 1000, 5);
    for (const char* sub : {"/late/deeper", "/refusing", "/whole/inner"})
        fs::create_directories(src + sub);
    testenv::WriteAll(src + "/late/a.bin", small);
    testenv::WriteAll(src + "/late/deeper/b.bin", big);
    testenv::WriteAll(src + "/refusing/no.bin", small);
    testenv::WriteAll(src + "/refusing/yes.bin", small);
    testenv::WriteAll(src + "/whole/inner/c.bin", small);

    auto batch = MovedFolderBatch({src + "/late", src + "/refusing", src + "/whole"});
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &record, "/up", QString::fromStdString(src)));
    const std::string arriving = server.Root() + "/up/late/deeper/b.bin";
    ASSERT_TRUE(testenv::WaitUntil([&] { return fs::exists(arriving) && fs::file_size(arriving) > 0; },
                                   std::chrono::seconds(20)));
    testenv::WriteAll(src + "/late/deeper/added.txt", "put here while the folder was sent");
    ASSERT_TRUE(AllEnded());
    EXPECT_EQ(Row("late")->State(), kRowDone) << Traced(Row("late"));
    EXPECT_EQ(Row("whole")->State(), kRowDone) << Traced(Row("whole"));
    EXPECT_FALSE(fs::exists(src + "/whole"));
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/up/whole/inner/c.bin"), small);

    EXPECT_EQ(Sha256(testenv::ReadAll(arriving)), Sha256(big));
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/up/late/a.bin"), small);
    for (const char* gone : {"/late/a.bin", "/late/deeper/b.bin"})
        EXPECT_FALSE(fs::exists(src + gone)) << gone;
    EXPECT_EQ(testenv::ReadAll(src + "/late/deeper/added.txt"), "put here while the folder was sent");
    for (const char* kept : {"/refusing/no.bin", "/refusing/yes.bin"})
        EXPECT_EQ(testenv::ReadAll(src + kept), small) << kept;
}

// A moved folder cut mid-file and resumed from its row removes the local files that arrived in either run:
// the first run's are skipped by the second yet still count. A file changed between the runs stays, and so
// does the folder holding it; with nothing changed the whole folder goes. A file of the first run removed
// from the server meanwhile is sent again, not skipped as if it were still there.
TEST_F(QueueEndToEnd, AMoveResumedAfterACutRemovesWhatArrivedInEitherRunUnlessChangedSince) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(300);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    const CServerInfo record = RecordOf(server);
    autoSkip = false;
    constexpr uintmax_t kSize = 400 * 1000;
    enum Between { kNothing, kLocalChanged, kServerLost };
    for (const Between between : {kNothing, kLocalChanged, kServerLost}) {
        const bool changeOne = between == kLocalChanged;
        const std::string name = between == kNothing ? "same" : changeOne ? "changed" : "lost";
        SCOPED_TRACE(name);
        const std::string src = folder + "/" + name, remote = server.Root() + "/up/" + name;
        fs::create_directories(src + "/sub");
        std::map<std::string, std::string> sent; // by path inside the folder
        for (int i = 1; i <= 4; ++i)
            sent["f" + std::to_string(i) + ".bin"] = testenv::Pattern(kSize, i);
        sent["sub/g.bin"] = testenv::Pattern(kSize, 9);
        for (const auto& [inside, bytes] : sent)
            testenv::WriteAll(src + "/" + inside, bytes);

        auto batch = MovedFolderBatch({src});
        ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &record, "/up", QString::fromStdString(folder)));

        // The cut comes once two files are whole on the server and a third is on its way.
        std::vector<std::string> whole;
        ASSERT_NO_FATAL_FAILURE(WaitForTwoWholeAndOneOnItsWay(sent, remote, kSize, &whole));
        ASSERT_NO_FATAL_FAILURE(CutSessions(server));
        NMTMRow* row = Row(name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->State(), kRowFailed) << Traced(row);
        for (const auto& [inside, bytes] : sent)
            EXPECT_TRUE(fs::exists(src + "/" + inside)) << inside << ": a cut move removes nothing";

        std::string changed;
        if (changeOne) {
            // A file of the first run, rewritten in place at its own size.
            changed = *std::find_if(whole.begin(), whole.end(), [](const std::string& inside) {
                return inside.find('/') == std::string::npos;
            });
            testenv::WriteAll(src + "/" + changed, testenv::Pattern(kSize, 77));
            fs::last_write_time(src + "/" + changed,
                                fs::last_write_time(src + "/" + changed) + std::chrono::hours(1));
        }
        if (between == kServerLost)
            ASSERT_TRUE(fs::remove(remote + "/" + whole.front()));
        row->MTMRowAction(kTagRefresh);
        // Only the file cut mid-way is asked about: it is resumed.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                if (Sheet() != nullptr)
                    Press(kAnswerResume);
                return IsFinished(row->State());
            },
            std::chrono::seconds(60)))
            << SheetText().toStdString();
        EXPECT_EQ(row->State(), kRowDone) << Traced(row);
        for (const auto& [inside, bytes] : sent) {
            EXPECT_EQ(Sha256(testenv::ReadAll(remote + "/" + inside)), Sha256(bytes)) << inside;
            EXPECT_EQ(fs::exists(src + "/" + inside), inside == changed) << inside;
        }
        EXPECT_EQ(fs::exists(src), changeOne);
        EXPECT_FALSE(fs::exists(src + "/sub"));
        if (changeOne)
            EXPECT_EQ(testenv::ReadAll(src + "/" + changed), testenv::Pattern(kSize, 77));
        mtm->RemoveAll();
    }
}

// A moved folder download cut mid-file and resumed from its row deletes from the server what arrived in
// either run, so the move never ends as a copy. A server file that changed between the runs stays, and so
// does its folder; one whose local copy from the first run is gone before the resume is received again.
TEST_F(QueueEndToEnd, AMovedDownloadResumedAfterACutDeletesWhatArrivedInEitherRunUnlessChangedSince) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(300);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("move"));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    autoSkip = false;
    constexpr uintmax_t kSize = 400 * 1000;
    enum Between { kNothing, kServerResized, kServerRedated, kLocalRemoved };
    for (const Between between : {kNothing, kServerResized, kServerRedated, kLocalRemoved}) {
        const std::string name = between == kNothing         ? "same"
                                 : between == kServerResized ? "resized"
                                 : between == kServerRedated ? "redated"
                                                             : "removed";
        SCOPED_TRACE(name);
        const std::string remote = server.Root() + "/move/" + name, local = got + "/" + name;
        ASSERT_TRUE(server.MakeFolder("move/" + name));
        ASSERT_TRUE(server.MakeFolder("move/" + name + "/sub"));
        std::map<std::string, std::string> served; // by path inside the folder
        for (int i = 1; i <= 4; ++i)
            served["f" + std::to_string(i) + ".bin"] = testenv::Pattern(kSize, i);
        served["sub/g.bin"] = testenv::Pattern(kSize, 9);
        for (const auto& [inside, bytes] : served)
            ASSERT_TRUE(server.PutFile("move/" + name + "/" + inside, bytes));

        std::vector<std::string> whole;
        NMTMRow* row = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            MoveDownloadAndCut(server, record, "/move", got, name, served, kSize, &whole, &row));
        for (const auto& [inside, bytes] : served)
            EXPECT_TRUE(fs::exists(remote + "/" + inside)) << inside << ": a cut move deletes nothing";

        // A file of the first run: rewritten on the server at another size or at its own size an hour later,
        // or its local copy removed.
        std::string touched;
        if (between != kNothing)
            touched = whole.front();
        const std::string rewritten = testenv::Pattern(between == kServerResized ? kSize + 1000 : kSize, 77);
        if (between == kServerResized || between == kServerRedated) {
            const std::string onServer = remote + "/" + touched;
            const auto before = fs::last_write_time(onServer);
            ASSERT_TRUE(server.PutFile("move/" + name + "/" + touched, rewritten));
            fs::last_write_time(onServer, before + std::chrono::hours(1));
        } else if (between == kLocalRemoved) {
            ASSERT_TRUE(fs::remove(local + "/" + touched));
        }
        ASSERT_NO_FATAL_FAILURE(ResumeUntilFinished(row, std::chrono::seconds(60)));
        EXPECT_EQ(row->State(), kRowDone) << Traced(row);
        // A file whose local copy went is received again, so it too is the move's to delete.
        const std::string stays = between == kLocalRemoved ? "" : touched;
        for (const auto& [inside, bytes] : served) {
            if (inside == stays) {
                EXPECT_EQ(testenv::ReadAll(remote + "/" + inside), rewritten) << inside;
                continue;
            }
            EXPECT_EQ(Sha256(testenv::ReadAll(local + "/" + inside)), Sha256(bytes)) << inside;
            EXPECT_FALSE(fs::exists(remote + "/" + inside)) << inside;
        }
        EXPECT_EQ(fs::exists(remote), !stays.empty());
        EXPECT_FALSE(fs::exists(remote + "/sub"));
        mtm->RemoveAll();
    }
}
// Two local names that are not text read the same once made text: the server can keep only one of them, so
// the move must not remove both local files as if each had arrived. Nor may a name no command can carry.
TEST_F(QueueEndToEnd, AMovedFolderKeepsEveryFileWhoseServerNameAnotherTookOver) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    const CServerInfo record = RecordOf(server);
    const std::string src = folder + "/odd";
    fs::create_directories(src);
    const std::map<std::string, std::string> files{{"caf\xe9", "the first only copy"},
                                                   {"caf\xe8", "the second only copy"},
                                                   {"line\r\nDELE x", "a name no command may carry"},
                                                   {"-rf", "a name like an option"}};
    for (const auto& [name, bytes] : files)
        testenv::WriteAll(src + "/" + name, bytes);

    auto batch = MovedFolderBatch({src});
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &record, "/up", QString::fromStdString(folder)));
    ASSERT_TRUE(AllEnded());

    std::set<std::string> onServer;
    if (fs::is_directory(server.Root() + "/up/odd"))
        for (const auto& item : fs::directory_iterator(server.Root() + "/up/odd"))
            onServer.insert(testenv::ReadAll(item.path().string()));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(onServer.count(bytes) == 1 || testenv::ReadAll(src + "/" + name) == bytes)
            << bytes << " is neither on the server nor kept; " << Traced(Row("odd"));
}

// Two rows moving files of one name from two local folders into one server folder: run side by side, each
// would find the name free and the second would replace the first unasked, and both local files would go.
TEST_F(QueueEndToEnd, TwoMovesOfOneNameIntoOneServerFolderNeverLoseEitherFile) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(400);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    const CServerInfo record = RecordOf(server);
    const std::map<std::string, std::string> files{{"a", testenv::Pattern(600 * 1000, 1)},
                                                   {"b", testenv::Pattern(600 * 1000, 2)}};
    auto batch = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass("/up", 2, kHeaderWholeFolder | kAttribFolder | kHeaderMove,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    header->user = "/up";
    batch->Add(header);
    for (const auto& [from, bytes] : files) {
        fs::create_directories(folder + "/" + from);
        testenv::WriteAll(folder + "/" + from + "/same.bin", bytes);
        const FSSpec spec = SpecOf(folder + "/" + from + "/same.bin");
        batch->Add(new FileInfoClass(&spec, "same.bin", bytes.size(), 0,
                                     static_cast<const UTCDateTime*>(nullptr), "", 0));
    }
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &record, "/up", QString::fromStdString(folder)));
    ASSERT_TRUE(AllEnded());

    const std::string onServer = testenv::ReadAll(server.Root() + "/up/same.bin");
    for (const auto& [from, bytes] : files)
        EXPECT_TRUE(onServer == bytes || testenv::ReadAll(folder + "/" + from + "/same.bin") == bytes)
            << "the file from " << from << " is neither on the server nor kept";
}

// Names a hostile listing could hold, queued as a copy would queue them: none writes outside the chosen
// local folder, and none makes the server run a second command.
TEST_F(QueueEndToEnd, HostileItemNamesNeitherLeaveTheLocalFolderNorSmuggleCommands) {
    testenv::PureFtpdServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &record));
    const std::string outside = fs::path(folder).filename().string() + "-outside.bin";
    ASSERT_TRUE(server.PutFile(outside, "outside"));
    ASSERT_TRUE(server.PutFile("down/keep.txt", "keep"));
    ASSERT_TRUE(server.PutFile("up/keep.txt", "keep"));
    const std::string got = folder + "/got";

    const std::vector<std::pair<std::string, size_t>> names = {{"../" + outside, 7},
                                                               {"../../" + outside, 7},
                                                               {"x\r\nDELE keep.txt", 4},
                                                               {"x\nDELE /up/keep.txt", 4}};
    auto down = DownloadBatch("/down", got, kAttribFolder, names);
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, down.get(), &record, "/down", QString::fromStdString(got)));
    ASSERT_TRUE(AllEnded());

    const std::string src = folder + "/hostile";
    fs::create_directory(src);
    const std::string smuggler = "y\r\nDELE keep.txt";
    testenv::WriteAll(src + "/" + smuggler, "y");
    auto up = UploadBatch("/up", src, kHeaderWholeFolder, {smuggler});
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, up.get(), &record, "/up", QString::fromStdString(src)));
    ASSERT_TRUE(AllEnded());

    for (const fs::path& place : {fs::path(folder), fs::path(folder).parent_path(), fs::path("/")})
        EXPECT_FALSE(fs::exists(place / outside)) << place;
    for (const auto& entry : fs::recursive_directory_iterator(got))
        EXPECT_TRUE(entry.path().string().rfind(got + "/", 0) == 0) << entry.path();
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/down/keep.txt"), "keep");
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/up/keep.txt"), "keep");
    EXPECT_EQ(testenv::ReadAll(server.Root() + "/" + outside), "outside");
    for (int i = 0; i < mtm->Count(); ++i)
        EXPECT_TRUE(IsFinished(mtm->RowAt(i)->State())) << Traced(mtm->RowAt(i));
}

// A server that refuses the login, with a limit of one: each row fails in turn and none holds the slot.
TEST_F(QueueEndToEnd, AServerRefusingTheLoginFailsEveryRowWithoutStallingTheQueue) {
    testenv::PureFtpdServer server;
    CServerInfo ignored;
    ASSERT_NO_FATAL_FAILURE(ServeBatch(server, &ignored));
    const CServerInfo record = RecordOf(server, "not-the-password");
    mtm->SetLimit(1);
    auto batch =
        DownloadBatch("/down", folder + "/got", kAttribFolder,
                      {{Name(1), Bytes(1).size()}, {Name(2), Bytes(2).size()}, {Name(3), Bytes(3).size()}});
    ASSERT_TRUE(
        mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(folder + "/got")));
    ASSERT_TRUE(AllEnded(std::chrono::seconds(90)));
    for (int i = 0; i < mtm->Count(); ++i) {
        EXPECT_NE(mtm->RowAt(i)->State(), kRowDone) << Traced(mtm->RowAt(i));
        EXPECT_FALSE(fs::exists(folder + "/got/" + mtm->RowAt(i)->pFileName.toStdString()));
    }
    EXPECT_LE(most, 1);
}

// A folder row that ends short of done after one of its files arrived has still changed the server's folder:
// the cached listing of it goes, as a done row's does. A row that never got in leaves it for offline
// browsing.
TEST_F(QueueEndToEnd, AnUploadRowEndingShortOfDoneDropsTheCachedListingOnlyOnceItSentSomething) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("up"));
    // A folder in the second file's place: the server cannot store that file.
    for (const char* made : {"up/pair", "up/pair/b.bin"})
        ASSERT_TRUE(server.MakeFolder(made));
    const std::string src = folder + "/pair";
    fs::create_directory(src);
    testenv::WriteAll(src + "/a.bin", Bytes(1));
    testenv::WriteAll(src + "/b.bin", Bytes(2));
    DBOfflineBrowser cache;
    const CServerInfo record = RecordOf(server), refused = RecordOf(server, "not-the-password");
    const auto listed = [&] {
        return !cache.FindListing(record.addr.Text(), record.user.Text(), "/up", 0).IsEmpty();
    };
    struct Case {
        const char* what;
        const CServerInfo* record;
        bool dropped;
    };
    for (const Case& c :
         {Case{"login refused", &refused, false}, Case{"second file refused", &record, true}}) {
        SCOPED_TRACE(c.what);
        cache.FindListing(record.addr.Text(), record.user.Text(), "/up", 0);
        FILE* listing = cache.CreateListing();
        ASSERT_NE(listing, nullptr);
        cache.CommitListing(listing);
        ASSERT_TRUE(listed());

        auto batch = std::make_unique<CFileInfoList>();
        batch->Add(new FileInfoClass("/up", 2, kHeaderWholeFolder | kAttribFolder,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        const FSSpec spec = SpecOf(src);
        batch->Add(new FileInfoClass(&spec, spec.name.c_str(), 0, kAttribFolder,
                                     static_cast<const UTCDateTime*>(nullptr), "", 0));
        ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), c.record, "/up", QString::fromStdString(folder)));
        ASSERT_TRUE(AllEnded());
        ASSERT_NE(Row("pair"), nullptr);
        EXPECT_NE(Row("pair")->State(), kRowDone) << Traced(Row("pair"));
        EXPECT_EQ(fs::exists(server.Root() + "/up/pair/a.bin"), c.dropped);
        if (c.dropped)
            EXPECT_TRUE(testenv::WaitUntil([&] { return !listed(); }, std::chrono::seconds(10)));
        else
            EXPECT_TRUE(listed());
        mtm->RemoveAll();
    }
}

// Removing a running row, and then quitting with rows still running, end their transfers: the server is
// left with no session, and no client thread reaches a row or a task that is gone.
TEST_F(QueueEndToEnd, RemovingARunningRowOrQuittingMidTransferEndsItsSessions) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    const std::string big = testenv::Pattern(4 * 1000 * 1000, 13);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_TRUE(server.PutFile(std::string("down/") + name, big));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    auto batch = DownloadBatch("/down", got, kAttribFolder,
                               {{"a.bin", big.size()}, {"b.bin", big.size()}, {"c.bin", big.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
    auto arriving = [&](const char* name) {
        const std::string path = got + "/" + name;
        return fs::exists(path) && fs::file_size(path) > 0;
    };
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return arriving("a.bin") && arriving("b.bin"); }, std::chrono::seconds(20)));
    mtm->RemoveTasksFromArray({Row("a.bin")});
    EXPECT_EQ(mtm->Count(), 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return server.Sessions().size() <= 2; }, std::chrono::seconds(20)));
    mtm.reset();
    EXPECT_TRUE(testenv::WaitUntil([&] { return server.Sessions().empty(); }, std::chrono::seconds(20)));
}

TEST_F(QueueEndToEnd, SshdBatchesDownloadAndUploadWithAtMostThreeAtOnce) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const std::string remote = folder + "/remote";
    std::map<std::string, std::string> served;
    for (int i = 1; i <= kFiles; ++i)
        served["down/" + Name(i)] = Bytes(i);
    ASSERT_NO_FATAL_FAILURE(ServeOverSsh(served, {"up"}));
    testenv::SshClientKey clientKey;
    testenv::SshServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(StartSshd(server, clientKey, true, &record));
    fs::create_directory(folder + "/got");

    auto down = DownloadBatch(remote + "/down", folder + "/got");
    Run(kRowDownload, down.get(), record, remote + "/down", folder + "/got");
    ExpectSame(folder + "/src", folder + "/got");

    auto up = UploadBatch(remote + "/up", folder + "/src");
    Run(kRowUpload, up.get(), record, remote + "/up", folder + "/src");
    ExpectSame(folder + "/src", remote + "/up");
    EXPECT_EQ(refreshed, std::vector<std::string>{remote + "/up"});
    EXPECT_EQ(most, kLimit);
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

// A queued SFTP download from a server the known hosts do not name: the host key is the user's question on
// the queue window, with its fingerprint. Refused, the row fails; accepted, the file arrives.
TEST_F(QueueEndToEnd, AnUnknownSshHostKeyIsAskedOnTheQueueWindow) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    const std::string remote = folder + "/remote";
    fs::create_directory(remote);
    testenv::WriteAll(remote + "/" + Name(1), Bytes(1));
    ASSERT_EQ(chown(remote.c_str(), account->pw_uid, account->pw_gid), 0);
    testenv::SshClientKey clientKey;
    testenv::SshServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(StartSshd(server, clientKey, false, &record));
    const std::string got = folder + "/got";
    fs::create_directory(got);
    autoSkip = false;

    struct Case {
        int press, state;
    } cases[] = {{kAnswerStop, kRowFailed}, {kAnswerGoOn, kRowDone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        auto batch = DownloadBatch(remote, got, kAttribFolder, {{Name(1), Bytes(1).size()}});
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, QString::fromStdString(remote),
                                  QString::fromStdString(got)));
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, std::chrono::seconds(20)));
        EXPECT_TRUE(SheetText().contains(QStringLiteral("SHA256:"))) << SheetText().toStdString();
        EXPECT_EQ(Row(Name(1))->State(), kRowAsking);
        ASSERT_TRUE(Press(c.press));
        ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
        EXPECT_EQ(Row(Name(1))->State(), c.state) << Traced(Row(Name(1)));
        EXPECT_EQ(fs::exists(got + "/" + Name(1)) ? testenv::ReadAll(got + "/" + Name(1)) : std::string(),
                  c.state == kRowDone ? Bytes(1) : std::string());
        mtm->RemoveAll();
    }
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

// A server that wants a password the record does not hold: the queue asks nobody for it, so the row fails
// saying the login failed, not with the text of a question no one was shown.
TEST_F(QueueEndToEnd, AnSftpRowWithoutThePasswordTheServerWantsSaysTheLoginFailed) {
    const std::string missing = testenv::SshServer::MissingPrerequisite();
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    testenv::SshClientKey clientKey; // known hosts and options only: the server is not told its key
    testenv::SshServer server;
    ASSERT_TRUE(clientKey.Make(folder));
    SftpSetQuilletPath(QUILLET_PATH);
    SftpSetTestSshOptions(clientKey.SshOptions());
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    clientKey.Trust(server.Port(), server.HostPublicKey());
    const CServerInfo record = pooltest::Record(
        kServerProtocolSftp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(), testenv::kSshTestUser, "");
    const std::string got = folder + "/got";
    fs::create_directory(got);
    auto batch = DownloadBatch(folder + "/remote", got, kAttribFolder, {{Name(1), Bytes(1).size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, QString::fromStdString(folder + "/remote"),
                              QString::fromStdString(got)));
    ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
    EXPECT_EQ(Row(Name(1))->State(), kRowFailed) << Traced(Row(Name(1)));
    EXPECT_EQ(Row(Name(1))->iReason.toStdString(), NAppHelp::LocalizedText("FtpLogErr").toStdString());
    EXPECT_FALSE(fs::exists(got + "/" + Name(1)));
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

// A queued download whose server session is cut mid-file fails with the closed connection in its trace;
// its refresh button retries, the existence sheet answered "resume" continues the part that is there, and
// the file arrives whole.
TEST_F(QueueEndToEnd, ADownloadCutMidFileResumesFromItsRowAfterTheExistenceSheet) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(300);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    const std::string big = testenv::Pattern(3 * 1000 * 1000, 5);
    ASSERT_TRUE(server.PutFile("down/big.bin", big));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got", target = got + "/big.bin";
    fs::create_directory(got);
    autoSkip = false;

    auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", big.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
    NMTMRow* row = nullptr;
    uintmax_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(CutMidFile(server, target, big.size(), 300000, &row, &kept));

    ASSERT_NO_FATAL_FAILURE(RestartUntilAsked(row));
    EXPECT_EQ(row->State(), kRowAsking);
    if (!qEnvironmentVariable("KESTROW_SHOTS").isEmpty()) {
        QPixmap over = mtm->Window()->grab();
        const QPixmap sheet = Sheet()->grab();
        QPainter paint(&over);
        paint.drawPixmap((over.width() - sheet.width()) / 2, 0, sheet);
        paint.end();
        over.save(QDir(qEnvironmentVariable("KESTROW_SHOTS")).filePath("queue-existence-sheet.png"));
    }
    ASSERT_TRUE(Press(kAnswerResume)) << SheetText().toStdString();
    ASSERT_TRUE(AllEnded(std::chrono::seconds(60)));
    EXPECT_EQ(row->State(), kRowDone) << Traced(row);
    EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(big));
    // The second run asked the server for the rest only.
    const QString trace = row->Trace()->Lines().join('\n');
    const qsizetype rest = trace.lastIndexOf(QStringLiteral("REST "));
    ASSERT_GE(rest, 0) << trace.toStdString();
    const uint64_t offset = trace.mid(rest + 5).section(QLatin1Char('\n'), 0, 0).trimmed().toULongLong();
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, kept);
}

// The same cut over SFTP: the server's session processes are killed as soon as the file starts to arrive.
// The resumed run appends to the part that arrived, so the local file never shrinks below it.
TEST_F(QueueEndToEnd, AnSftpDownloadCutMidFileResumesFromItsRowAfterTheExistenceSheet) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    const std::string remote = folder + "/remote";
    fs::create_directory(remote);
    const std::string big = testenv::Pattern(64 * 1000 * 1000, 7);
    testenv::WriteAll(remote + "/big.bin", big);
    ASSERT_EQ(chown(remote.c_str(), account->pw_uid, account->pw_gid), 0);
    testenv::SshClientKey clientKey;
    testenv::SshServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(StartSshd(server, clientKey, true, &record));
    const std::string got = folder + "/got", target = got + "/big.bin";
    fs::create_directory(got);
    autoSkip = false;

    auto batch = DownloadBatch(remote, got, kAttribFolder, {{"big.bin", big.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, QString::fromStdString(remote),
                              QString::fromStdString(got)));
    NMTMRow* row = nullptr;
    uintmax_t kept = 0;
    ASSERT_NO_FATAL_FAILURE(CutMidFile(server, target, big.size(), 0, &row, &kept));

    ASSERT_NO_FATAL_FAILURE(RestartUntilAsked(row));
    ASSERT_TRUE(Press(kAnswerResume)) << SheetText().toStdString();
    uintmax_t least = kept;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            least = std::min<uintmax_t>(least, fs::exists(target) ? fs::file_size(target) : 0);
            return row->State() == kRowDone || row->State() == kRowFailed;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(row->State(), kRowDone) << Traced(row);
    EXPECT_EQ(least, kept);
    EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(big));
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

// What changed between the cut and the resume: nothing, the server's copy, or the local one. One test each,
// so that each of the 120 MB runs has the whole time limit of a test.
enum Between { kNothing, kServerResized, kLocalCut };
class QueueEndToEndSftpMoveResume : public QueueEndToEnd, public ::testing::WithParamInterface<Between> {};

// The same move over SFTP: cut once two files are whole here, resumed from its row. A server file goes only
// while its local copy is whole and the server still lists it as received; the move never ends as a copy.
TEST_P(QueueEndToEndSftpMoveResume, AnSftpMovedDownloadResumedAfterACutDeletesOnlyWhatArrivedWhole) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    testenv::SshClientKey clientKey;
    testenv::SshServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(StartSshd(server, clientKey, true, &record));
    // sshd cannot be slowed, and on a loaded machine the move could end before a watcher sees two files
    // whole: the relay holds what the server sends once two and a half files' worth have come.
    testenv::HoldingRelay relay(server.Port());
    std::string error;
    ASSERT_TRUE(relay.Start(&error)) << error;
    clientKey.Trust(relay.Port(), server.HostPublicKey());
    record = pooltest::Record(kServerProtocolSftp, ("127.0.0.1:" + std::to_string(relay.Port())).c_str(),
                              testenv::kSshTestUser, "");
    const std::string move = folder + "/move", got = folder + "/got";
    fs::create_directory(move);
    fs::create_directory(got);
    ASSERT_EQ(chown(move.c_str(), account->pw_uid, account->pw_gid), 0);
    autoSkip = false;
    constexpr uintmax_t kSize = 24 * 1000 * 1000;
    const Between between = GetParam();
    const std::string name = between == kNothing ? "same" : between == kServerResized ? "resized" : "cut";
    SCOPED_TRACE(name);
    const std::string remote = move + "/" + name, local = got + "/" + name;
    std::map<std::string, std::string> served;
    for (int i = 1; i <= 4; ++i)
        served["f" + std::to_string(i) + ".bin"] = testenv::Pattern(kSize, i);
    served["sub/g.bin"] = testenv::Pattern(kSize, 9);
    fs::create_directories(remote + "/sub");
    for (const auto& [inside, bytes] : served)
        testenv::WriteAll(remote + "/" + inside, bytes);
    for (const auto& item : fs::recursive_directory_iterator(remote))
        ASSERT_EQ(chown(item.path().c_str(), account->pw_uid, account->pw_gid), 0);
    ASSERT_EQ(chown(remote.c_str(), account->pw_uid, account->pw_gid), 0);

    std::vector<std::string> whole;
    NMTMRow* row = nullptr;
    relay.HoldAfter(kSize * 5 / 2);
    ASSERT_NO_FATAL_FAILURE(MoveDownloadAndCut(server, record, move, got, name, served, kSize, &whole, &row));
    relay.Release();
    for (const auto& [inside, bytes] : served)
        EXPECT_TRUE(fs::exists(remote + "/" + inside)) << inside << ": a cut move deletes nothing";

    const std::string touched = between == kNothing ? "" : whole.front();
    const std::string rewritten = testenv::Pattern(kSize + 1000, 77);
    if (between == kServerResized)
        testenv::WriteAll(remote + "/" + touched, rewritten);
    else if (between == kLocalCut)
        fs::resize_file(local + "/" + touched, kSize / 2);
    ASSERT_NO_FATAL_FAILURE(ResumeUntilFinished(row, std::chrono::seconds(120)));
    EXPECT_EQ(row->State(), kRowDone) << Traced(row);
    for (const auto& [inside, bytes] : served) {
        const bool gone = !fs::exists(remote + "/" + inside);
        if (inside == touched && between == kServerResized) {
            EXPECT_EQ(testenv::ReadAll(remote + "/" + inside), rewritten) << inside;
            continue;
        }
        // A local copy cut short was received again, so the move takes it too.
        EXPECT_TRUE(gone) << inside << ": a move must not end as a copy";
        EXPECT_EQ(Sha256(testenv::ReadAll(local + "/" + inside)), Sha256(bytes)) << inside;
    }
    EXPECT_EQ(fs::exists(remote), between == kServerResized);
    EXPECT_FALSE(fs::exists(remote + "/sub"));
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

INSTANTIATE_TEST_SUITE_P(Cut, QueueEndToEndSftpMoveResume,
                         ::testing::Values(kNothing, kServerResized, kLocalCut), [](const auto& info) {
                             return std::string(info.param == kNothing         ? "Nothing"
                                                : info.param == kServerResized ? "ServerResized"
                                                                               : "LocalCut");
                         });

// A named pipe in a moved folder has no end to read: its upload fails at once, never waiting for a writer
// that will not come, and the row ends failed with every source of the folder kept. Over FTP and SFTP.
TEST_F(QueueEndToEnd, APipeInAMovedFolderFailsItsItemWithoutHangingTheRow) {
    testenv::PureFtpdServer ftpd;
    ASSERT_TRUE(ftpd.Start()) << ftpd.Error();
    ASSERT_TRUE(ftpd.MakeFolder("up"));
    struct Case {
        const char* name;
        CServerInfo record;
        std::string target;
    };
    std::vector<Case> cases{{"ftp", RecordOf(ftpd), "/up"}};
    testenv::SshClientKey clientKey;
    testenv::SshServer sshd;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    if (testenv::SshServer::MissingPrerequisite(false).empty() && account != nullptr) {
        const std::string remote = folder + "/remote";
        fs::create_directory(remote);
        ASSERT_EQ(chown(remote.c_str(), account->pw_uid, account->pw_gid), 0);
        CServerInfo record;
        ASSERT_NO_FATAL_FAILURE(StartSshd(sshd, clientKey, true, &record));
        cases.push_back({"sftp", record, remote});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = folder + "/piped-" + c.name, name = "piped-" + std::string(c.name);
        fs::create_directory(src);
        testenv::WriteAll(src + "/plain.bin", Bytes(1));
        ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0644), 0);

        auto batch = MovedFolderBatch({src}, c.target);
        ASSERT_TRUE(mtm->AddTasks(kRowUpload, batch.get(), &c.record, QString::fromStdString(c.target),
                                  QString::fromStdString(folder)));
        const bool ended = AllEnded(std::chrono::seconds(20));
        if (!ended) {
            // A reader stuck opening the pipe is let go, so that the test can end.
            const int writer = open((src + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
        ASSERT_TRUE(ended) << "the row still waits on the pipe";
        EXPECT_NE(Row(name)->State(), kRowDone) << Traced(Row(name));
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(src + "/pipe")));
        EXPECT_EQ(Sha256(testenv::ReadAll(src + "/plain.bin")), Sha256(Bytes(1)));
        mtm->RemoveAll();
    }
    mtm.reset(); // the pool's ssh children end before the server
    SftpSetTestSshOptions({});
    SftpSetQuilletPath("");
}

// A moved download told to replace a named pipe of the file's name: the pipe has nobody reading it, so the
// row fails at once instead of filling it and waiting, and the server's file stays.
TEST_F(QueueEndToEnd, AMovedDownloadOntoAPipeFailsWithoutHangingAndKeepsTheServersFile) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("move"));
    const std::string bytes = testenv::Pattern(300 * 1000, 6);
    ASSERT_TRUE(server.PutFile("move/piped.bin", bytes));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got", pipe = got + "/piped.bin";
    fs::create_directory(got);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    autoSkip = false;

    auto batch = DownloadBatch("/move", got, kAttribFolder | kHeaderMove, {{"piped.bin", bytes.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/move", QString::fromStdString(got)));
    const bool ended = testenv::WaitUntil(
        [&] {
            if (Sheet() != nullptr)
                Press(SheetText().contains(QStringLiteral("already exists")) ? kAnswerGoOn : kAnswerStop);
            return mtm->PendingCount() == 0 && mtm->Count() == 1 && IsFinished(mtm->RowAt(0)->State());
        },
        std::chrono::seconds(20));
    if (!ended) {
        // A writer stuck on the pipe is let go by reading it to its end, so that the test can end.
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[65536];
        testenv::WaitUntil([&] { return reader < 0 || read(reader, sink, sizeof sink) == 0; },
                           std::chrono::seconds(10));
        if (reader >= 0)
            close(reader);
        AllEnded(std::chrono::seconds(10));
    }
    ASSERT_TRUE(ended) << "the row still waits on the pipe";
    EXPECT_NE(mtm->RowAt(0)->State(), kRowDone) << Traced(mtm->RowAt(0));
    EXPECT_EQ(Sha256(testenv::ReadAll(server.Root() + "/move/piped.bin")), Sha256(bytes));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
}

// The same cut pasted twice: the first row moves the file, and the second, told to replace the copy that
// arrived, finds the server's file gone. The only copy left, the local one, must stay whole.
TEST_F(QueueEndToEnd, AMovedDownloadQueuedTwiceNeverEmptiesTheCopyTheFirstBrought) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("move"));
    const std::string bytes = Bytes(4);
    ASSERT_TRUE(server.PutFile("move/twice.bin", bytes));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    autoSkip = false;
    mtm->SetLimit(1);

    auto first = DownloadBatch("/move", got, kAttribFolder | kHeaderMove, {{"twice.bin", bytes.size()}});
    auto second = DownloadBatch("/move", got, kAttribFolder | kHeaderMove, {{"twice.bin", bytes.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, first.get(), &record, "/move", QString::fromStdString(got)));
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, second.get(), &record, "/move", QString::fromStdString(got)));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            // The file that is there is replaced; the server's refusal stops the row.
            if (Sheet() != nullptr)
                Press(SheetText().contains(QStringLiteral("already exists")) ? kAnswerGoOn : kAnswerStop);
            return mtm->PendingCount() == 0 && mtm->Count() == 2 && IsFinished(mtm->RowAt(0)->State()) &&
                   IsFinished(mtm->RowAt(1)->State());
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(server.Root() + "/move/twice.bin"));
    EXPECT_EQ(Sha256(testenv::ReadAll(got + "/twice.bin")), Sha256(bytes));
    int done = 0;
    for (int i = 0; i < 2; ++i)
        done += mtm->RowAt(i)->State() == kRowDone ? 1 : 0;
    EXPECT_EQ(done, 1);
}

// Two files of one name from two server folders, queued into one local folder: the second row waits, saying
// why, while the first writes the file, and starts only once the first has ended. Asked then, the user sees
// the first file whole; with the question off the second replaces it whole. The file left is one of the two.
TEST_F(QueueEndToEnd, TwoDownloadsOfOneNameIntoOneLocalFolderWriteItOneAfterTheOther) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(1536);
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::map<std::string, std::string> served{{"x", testenv::Pattern(3 << 20, 1)},
                                                    {"y", testenv::Pattern(3 << 20, 2)}};
    for (const auto& [from, bytes] : served)
        ASSERT_TRUE(server.MakeFolder(from));
    const CServerInfo record = RecordOf(server);
    autoSkip = false;
    const QString waitText = NAppHelp::LocalizedText("TMSWaitTarget");
    struct Case {
        const char* what;
        bool asked; // the existence question is on
        bool move;
    };
    for (const Case& c : {Case{"asked, moved", true, true}, Case{"not asked, copied", false, false}}) {
        SCOPED_TRACE(c.what);
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), c.asked);
        const std::string got = folder + "/got-" + (c.move ? "moved" : "copied");
        fs::create_directory(got);
        for (const auto& [from, bytes] : served)
            ASSERT_TRUE(server.PutFile(from + "/same.bin", bytes));
        // Rows: the newest first, so the first queued is at 1.
        bool overlapped = false, saidWhy = false;
        const Watch watch{QObject::connect(mtm->Model(), &QAbstractItemModel::dataChanged, mtm.get(), [&] {
            if (mtm->Count() < 2)
                return;
            const NMTMRow* first = mtm->RowAt(1);
            const NMTMRow* second = mtm->RowAt(0);
            const bool firstRuns = !IsFinished(first->State()) && first->State() != kRowWaiting;
            if (second->State() != kRowWaiting && !IsFinished(second->State()) && !IsFinished(first->State()))
                overlapped = true;
            if (second->State() == kRowWaiting && firstRuns && second->pSize.startsWith(waitText))
                saidWhy = true;
        })};
        const UInt32 bits = kAttribFolder | (c.move ? kHeaderMove : 0);
        for (const auto& [from, bytes] : served) {
            auto batch = DownloadBatch("/" + from, got, bits, {{"same.bin", bytes.size()}});
            ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, QString::fromStdString("/" + from),
                                      QString::fromStdString(got)));
        }
        bool asked = false;
        std::string seen;
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                if (Sheet() != nullptr) {
                    asked = true;
                    seen = testenv::ReadAll(got + "/same.bin");
                    Press(kAnswerGoOn); // replace it
                }
                return mtm->PendingCount() == 0 && mtm->Count() == 2 && IsFinished(mtm->RowAt(0)->State()) &&
                       IsFinished(mtm->RowAt(1)->State());
            },
            std::chrono::seconds(60)));
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(saidWhy);
        EXPECT_EQ(asked, c.asked);
        if (c.asked)
            EXPECT_EQ(Sha256(seen), Sha256(served.at("x")))
                << "asked about a file that was not the first whole";
        EXPECT_EQ(Sha256(testenv::ReadAll(got + "/same.bin")), Sha256(served.at("y")));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(mtm->RowAt(i)->State(), kRowDone) << Traced(mtm->RowAt(i));
        for (const auto& [from, bytes] : served)
            EXPECT_EQ(fs::exists(server.Root() + "/" + from + "/same.bin"), !c.move) << from;
        mtm->RemoveAll();
    }
}

// A queued folder in which the server refuses one file, gone on past with "Continue": what was asked for did
// not all arrive, so the row ends failed, counts as the queue's error, and the desktop is told so.
TEST_F(QueueEndToEnd, AFolderRowThatWentOnPastARefusedFileEndsFailed) {
    testenv::NotificationService desktop;
    std::string error;
    ASSERT_TRUE(desktop.Start(&error)) << error;
    notify::ResetConnection();
    for (const char* key : {"notifTransfer", "notifTransferErr"})
        UserDefaults::Standard().SetObject(QString::fromLatin1(key), true);
    UserDefaults::Standard().SetObject(QStringLiteral("notifyOnce"), false);
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("pack"));
    for (const char* name : {"a.bin", "locked.bin", "c.bin"})
        ASSERT_TRUE(server.PutFile(std::string("pack/") + name, Bytes(1)));
    fs::permissions(server.Root() + "/pack/locked.bin", fs::perms::none); // the server's user cannot read it
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    autoSkip = false;

    auto batch = std::make_unique<CFileInfoList>();
    auto* header =
        new FileInfoClass("/", 2, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    header->user = "/";
    const FSSpec spec = SpecOf(got);
    header->SetFSSpec(&spec);
    batch->Add(header);
    batch->Add(new FileInfoClass("pack", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "",
                                 "drwxr-xr-x"));
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/", QString::fromStdString(got)));
    int continued = 0;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (Sheet() != nullptr && Press(kAnswerGoOn))
                ++continued;
            return Row("pack") != nullptr && IsFinished(Row("pack")->State());
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(continued, 1);
    for (const char* name : {"a.bin", "c.bin"})
        EXPECT_EQ(testenv::ReadAll(got + "/pack/" + name), Bytes(1)) << name;
    EXPECT_EQ(Row("pack")->State(), kRowFailed) << Traced(Row("pack"));
    // The row names the item that did not arrive and gives the server's reason, not only that one failed.
    const QString tip = ToolTipOf(Row("pack"));
    EXPECT_TRUE(tip.contains(QStringLiteral("locked.bin: Can't open locked.bin: Permission denied")))
        << tip.toStdString() << "\n"
        << Traced(Row("pack"));
    testenv::Shot(mtm->Window(), "failed-folder-row.png");
    EXPECT_EQ(mtm->WyznaczIleCzego()[4], 1u);
    EXPECT_EQ(mtm->MainState(), kQueueIdleWithErrors);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !desktop.Calls().empty(); }));
    const QVariantList told = desktop.Calls().back();
    EXPECT_EQ(told[3].toString().toStdString(), NAppHelp::LocalizedText("GrowlTaskErr").toStdString());
    EXPECT_EQ(told[4].toString().toStdString(),
              NAppHelp::LocalizedText("GrowlTaskIncomplete").replace("%@", "pack").toStdString());

    mtm.reset();
    desktop.Stop();
    notify::ResetConnection();
    for (const char* key : {"notifTransfer", "notifTransferErr", "notifyOnce"})
        UserDefaults::Standard().RemoveObject(QString::fromLatin1(key));
}

// With a limit of one, a stopped row started again waits for the slot of the row still transferring, however
// slowly that one goes (a throttled transfer reports only its rate while it waits for data), and starts once
// it has ended.
TEST_F(QueueEndToEnd, ARetriedRowWaitsForTheSlotOfTheRowStillRunning) {
    testenv::PureFtpdServer server;
    // Slow enough that the server's pauses between blocks reach the client's stall report.
    server.SetSessionBandwidth(16);
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string big = testenv::Pattern(80 * 1000, 3);
    ASSERT_TRUE(server.MakeFolder("down"));
    ASSERT_TRUE(server.PutFile("down/big.bin", big));
    ASSERT_TRUE(server.PutFile("down/small.bin", Bytes(2)));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    mtm->SetLimit(1);
    int mostRunning = 0;
    const Watch watch{QObject::connect(mtm->Model(), &QAbstractItemModel::dataChanged, mtm.get(), [&] {
        int running = 0;
        for (int i = 0; i < mtm->Count(); ++i) {
            const int state = mtm->RowAt(i)->State();
            running += state >= kRowConnecting && state <= kRowCounting ? 1 : 0;
        }
        mostRunning = std::max(mostRunning, running);
    })};

    auto batch =
        DownloadBatch("/down", got, kAttribFolder, {{"big.bin", big.size()}, {"small.bin", Bytes(2).size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return fs::exists(got + "/big.bin") && fs::file_size(got + "/big.bin") > 0; },
        std::chrono::seconds(20)));
    NMTMRow* small = Row("small.bin");
    ASSERT_EQ(small->State(), kRowWaiting);
    small->MTMRowStop();
    ASSERT_EQ(small->State(), kRowStopped);
    // The slow transfer has stalled at least once for want of data.
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Row("big.bin")->State() == kRowCounting; }, std::chrono::seconds(20)))
        << Traced(Row("big.bin"));
    small->MTMRowAction(kTagRefresh);
    EXPECT_EQ(small->State(), kRowWaiting);
    EXPECT_EQ(mostRunning, 1);
    ASSERT_TRUE(AllEnded(std::chrono::seconds(60)));
    EXPECT_EQ(Row("big.bin")->State(), kRowDone) << Traced(Row("big.bin"));
    EXPECT_EQ(small->State(), kRowDone) << Traced(small);
    EXPECT_EQ(mostRunning, 1);
    EXPECT_EQ(testenv::ReadAll(got + "/small.bin"), Bytes(2));
}

// The files of the folder "pack" whose rows' figures are checked, 600,000 bytes in all.
const std::vector<std::pair<std::string, std::string>>& PackFiles() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", testenv::Pattern(250000, 1)},
        {"b.bin", testenv::Pattern(250000, 2)},
        {"c.bin", testenv::Pattern(100000, 3)}};
    return files;
}
constexpr uint64_t kPackBytes = 600000;

// Downloads the server's folder from/pack, then uploads the local copy of "pack" into the server's folder up
// (which arrivedUp names on this computer), each as one row, and checks what that row shows at every change
// while it transfers and when it has ended: the bytes done never run ahead of the folder, the bar says the
// share of the folder, the time left is not zero while most of it is still to come, and the finished row
// names what it moved. With a pace (bytes per second) the server lets no more through, the rate shown stays
// near it.
void QueueEndToEnd::ExpectTrueFolderFigures(const CServerInfo& record, const std::string& from,
                                            const std::string& up, const std::string& arrivedUp, int pace,
                                            const char* shot) {
    fs::create_directories(folder + "/mine/pack");
    for (const auto& [name, bytes] : PackFiles())
        std::ofstream(folder + "/mine/pack/" + name, std::ios::binary) << bytes;
    const std::string got = folder + "/got";
    fs::create_directories(got);
    mtm->SetLimit(1);
    for (const int kind : {kRowDownload, kRowUpload}) {
        SCOPED_TRACE(kind == kRowDownload ? "download" : "upload");
        mtm->RemoveAll();
        std::vector<std::string> wrong;
        int sampled = 0;
        uint64_t before = 0;
        bool shotTaken = false;
        const Watch watch{QObject::connect(mtm->Model(), &QAbstractItemModel::dataChanged, mtm.get(), [&] {
            NMTMRow* row = Row("pack");
            if (row == nullptr || row->State() != kRowTransferring)
                return;
            ++sampled;
            const std::string seen = row->pSize.toStdString() + " rate " + std::to_string(row->iRate) +
                                     " time " + std::to_string(row->iTime) + " bar " +
                                     std::to_string(row->ProgressValue());
            // Before the folder is counted its size is unknown, and the row says only what has moved.
            if (row->iCurrentSize < before)
                wrong.push_back("back from " + std::to_string(before) + ": " + seen);
            before = row->iCurrentSize;
            if (row->iCurrentSize > kPackBytes || (row->iSizeVal != kPackBytes && row->iSizeVal != 0) ||
                (row->iSizeVal == 0 && row->pSize.contains(QStringLiteral(" of "))))
                wrong.push_back("size: " + seen);
            // Twice the server's pace leaves room for the first second's burst, not for a buffer's speed.
            if (pace > 0 && row->iRate > 2 * pace)
                wrong.push_back("rate: " + seen);
            if (row->iCurrentSize < kPackBytes / 2 && row->iTime == 0)
                wrong.push_back("time: " + seen);
            const int share = static_cast<int>(row->iCurrentSize * 100 / kPackBytes);
            if (row->iSizeVal != 0 && std::abs(row->ProgressValue() - share) > 2)
                wrong.push_back("bar: " + seen);
            if (shot != nullptr && kind == kRowUpload && !shotTaken && row->iRate > 0 &&
                row->iCurrentSize > kPackBytes / 3) {
                testenv::Shot(mtm->Window(), (std::string(shot) + "-upload-running.png").c_str());
                shotTaken = true;
            }
        })};
        auto batch = std::make_unique<CFileInfoList>();
        if (kind == kRowDownload) {
            auto* header = new FileInfoClass(from.c_str(), 2, kAttribFolder,
                                             static_cast<const UTCDateTime*>(nullptr), "", "", "");
            header->user = from.c_str();
            const FSSpec spec = SpecOf(got);
            header->SetFSSpec(&spec);
            batch->Add(header);
            batch->Add(new FileInfoClass("pack", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                         "", "", "drwxr-xr-x"));
            ASSERT_TRUE(mtm->AddTasks(kind, batch.get(), &record, QString::fromStdString(from),
                                      QString::fromStdString(got)));
        } else {
            auto* header =
                new FileInfoClass(up.c_str(), 2, kHeaderWholeFolder, static_cast<const UTCDateTime*>(nullptr),
                                  nullptr, nullptr, nullptr);
            header->user = up.c_str();
            batch->Add(header);
            const FSSpec spec = SpecOf(folder + "/mine/pack");
            batch->Add(new FileInfoClass(&spec, "pack", 0, kAttribFolder,
                                         static_cast<const UTCDateTime*>(nullptr), "", 0));
            ASSERT_TRUE(mtm->AddTasks(kind, batch.get(), &record, QString::fromStdString(up),
                                      QString::fromStdString(folder + "/mine")));
        }
        ASSERT_TRUE(AllEnded(std::chrono::seconds(60)));
        NMTMRow* row = Row("pack");
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->State(), kRowDone) << Traced(row);
        const std::string where = kind == kRowDownload ? got + "/pack/" : arrivedUp + "/pack/";
        for (const auto& [name, bytes] : PackFiles())
            EXPECT_EQ(testenv::ReadAll(where + name), bytes) << name;
        EXPECT_GT(sampled, 0);
        EXPECT_TRUE(wrong.empty()) << wrong.size()
                                   << " wrong, first: " << (wrong.empty() ? "" : wrong.front());
        EXPECT_EQ(row->iCurrentSize, kPackBytes);
        EXPECT_EQ(row->pSize.toStdString(), NBrowser::ConvertSize(kPackBytes).toStdString());
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return row->pSize.contains(NAppHelp::LocalizedText("TMSReady")); },
                               std::chrono::seconds(5)));
        EXPECT_TRUE(row->pSize.endsWith(NBrowser::ConvertSize(kPackBytes))) << row->pSize.toStdString();
        if (shot != nullptr && kind == kRowDownload)
            testenv::Shot(mtm->Window(), (std::string(shot) + "-download-done.png").c_str());
    }
}

// Through a server that lets 200 KB/s through: a buffer's burst is no rate.
TEST_F(QueueEndToEnd, AFolderRowsFiguresFollowTheBytesThatMovedOverFtp) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("pack"));
    ASSERT_TRUE(server.MakeFolder("up"));
    for (const auto& [name, bytes] : PackFiles())
        ASSERT_TRUE(server.PutFile("pack/" + name, bytes));
    ExpectTrueFolderFigures(RecordOf(server), "/", "/up", server.Root() + "/up", 200 * 1024, "ftp");
}

TEST_F(QueueEndToEnd, AFolderRowsFiguresFollowTheBytesThatMovedOverSftp) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const std::string remote = folder + "/remote";
    std::map<std::string, std::string> served;
    for (const auto& [name, bytes] : PackFiles())
        served["pack/" + name] = bytes;
    ASSERT_NO_FATAL_FAILURE(ServeOverSsh(served, {"up"}));
    testenv::SshClientKey clientKey;
    testenv::SshServer server;
    CServerInfo record;
    ASSERT_NO_FATAL_FAILURE(StartSshd(server, clientKey, true, &record));
    ExpectTrueFolderFigures(record, remote, remote + "/up", remote + "/up", 0, nullptr);
    mtm.reset(); // the pool's ssh children end before the server
}

TEST_F(QueueEndToEnd, AFolderRowsFiguresFollowTheBytesThatMovedOverWebDav) {
    testenv::ApacheDavServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("pack"));
    ASSERT_TRUE(server.MakeFolder("up"));
    for (const auto& [name, bytes] : PackFiles())
        ASSERT_TRUE(server.PutFile("pack/" + name, bytes));
    const CServerInfo record =
        pooltest::Record(kServerProtocolWebDav, ("127.0.0.1:" + std::to_string(server.HttpPort())).c_str(),
                         server.User().c_str(), server.Password().c_str());
    ExpectTrueFolderFigures(record, "/dav", "/dav/up", server.DavRoot() + "/up", 0, nullptr);
}

// A failed row says why in its own words (the server's reply) on the row's tool tip, and Show Trace opens the
// trace of the row selected in the queue.
TEST_F(QueueEndToEnd, AFailedRowSaysWhyAndShowTraceShowsTheSelectedRowsTrace) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    ASSERT_TRUE(server.PutFile("down/locked.bin", Bytes(1)));
    ASSERT_TRUE(server.PutFile("down/fine.bin", Bytes(2)));
    fs::permissions(server.Root() + "/down/locked.bin", fs::perms::none); // the server's user cannot read it
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    auto batch = DownloadBatch("/down", got, kAttribFolder,
                               {{"fine.bin", Bytes(2).size()}, {"locked.bin", Bytes(1).size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
    ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
    NMTMRow* locked = Row("locked.bin");
    ASSERT_NE(locked, nullptr);
    ASSERT_EQ(locked->State(), kRowFailed) << Traced(locked);
    ASSERT_EQ(Row("fine.bin")->State(), kRowDone) << Traced(Row("fine.bin"));

    // The server's own reply, not a bare "Failed".
    const int at = mtm->IndexOf(locked);
    const QString tip = ToolTipOf(locked);
    EXPECT_TRUE(tip.contains(QStringLiteral("Can't open locked.bin: Permission denied")))
        << tip.toStdString() << "\n"
        << Traced(locked);
    testenv::Shot(mtm->Window(), "failed-row.png");

    // Show Trace with the row selected in the queue: its trace, with the server's reply in it.
    auto* queueTable = mtm->Window()->findChild<QTableView*>(QStringLiteral("queue"));
    ASSERT_NE(queueTable, nullptr);
    queueTable->selectRow(at);
    QPushButton* showTrace = nullptr;
    for (QPushButton* button : mtm->Window()->findChildren<QPushButton*>())
        if (button->text() == NAppHelp::LocalizedText("MTMShowTrace"))
            showTrace = button;
    ASSERT_NE(showTrace, nullptr);
    showTrace->click();
    QPlainTextEdit* shown = nullptr;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window != mtm->Window())
                    for (QPlainTextEdit* text : window->findChildren<QPlainTextEdit*>())
                        if (text->toPlainText().contains(QStringLiteral("locked.bin")))
                            shown = text;
            return shown != nullptr;
        },
        std::chrono::seconds(5)))
        << "no trace window shows the selected row's trace";
    EXPECT_TRUE(shown->toPlainText().contains(QStringLiteral("550"))) << shown->toPlainText().toStdString();
    EXPECT_FALSE(shown->toPlainText().contains(QStringLiteral("fine.bin")))
        << shown->toPlainText().toStdString();
    testenv::Shot(shown->window(), "show-trace.png");
}

// The temporary folder the part files of segmented downloads go to, the test's own (TMPDIR, restored at the
// end), so what stays behind in it is the test's.
class PartFolder {
public:
    explicit PartFolder(const std::string& path, bool make = true) : iPath(path), iOld(qgetenv("TMPDIR")) {
        if (make)
            fs::create_directory(path);
        qputenv("TMPDIR", QByteArray::fromStdString(path));
    }
    ~PartFolder() {
        if (iOld.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", iOld);
    }
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;

    // The part files in it now.
    int Count() const {
        int count = 0;
        std::error_code error;
        for (const auto& item : fs::recursive_directory_iterator(iPath, error))
            count += item.path().filename().string().rfind("kstr.", 0) == 0 ? 1 : 0;
        return count;
    }

private:
    std::string iPath;
    QByteArray iOld;
};

// A large file queued for download runs over four connections, each with its own bar laid over the row's
// indicator; the bars fill and go when the file is whole. A server that lets the user in only once leaves
// the other ranges to the first connection, and the file still arrives whole over that one.
TEST_F(QueueEndToEnd, ALargeDownloadRunsInFourSegmentsWithABarEach) {
    constexpr int64_t kMinSegment = 256 * 1024;
    // The preferences the engine reads, for this test only.
    NPrefs prefs(UserDefaults::Standard());
    prefs.SetMinSegmentSize(kMinSegment);

    struct Case {
        const char* what;
        int sessionsPerUser; // 0: no limit
        int bandwidth;       // KB/s per session
        int concurrentBars;  // at least this many bars moved at once
    } cases[] = {
        // Slow enough that a loaded machine starts the fourth connection before the first range is done.
        {"four sessions", 0, 40, 4},
        {"one session allowed", 1, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::PureFtpdServer server;
        // Four data connections at once: a wider passive range keeps them clear of other servers' ports.
        server.SetPassivePortCount(200);
        server.SetSessionBandwidth(c.bandwidth);
        if (c.sessionsPerUser > 0)
            server.SetSessionsPerUser(c.sessionsPerUser);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("down"));
        const std::string big = testenv::Pattern(4 * kMinSegment + 12345, 7);
        ASSERT_TRUE(server.PutFile("down/big.bin", big));
        const CServerInfo record = RecordOf(server);
        const std::string got = folder + "/got-" + std::to_string(c.sessionsPerUser),
                          target = got + "/big.bin";
        fs::create_directory(got);

        auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", big.size()}});
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
        mtm->Show(false);
        NMTMRow* row = Row("big.bin");
        ASSERT_NE(row, nullptr);
        // The segment bars are the indicator's siblings.
        auto segmentBars = [row] {
            std::vector<LBProgressBar*> bars;
            QProgressBar* indicator = row->Progress();
            if (indicator->parentWidget() != nullptr)
                for (auto* bar :
                     indicator->parentWidget()->findChildren<LBProgressBar*>(Qt::FindDirectChildrenOnly))
                    if (bar != indicator && !bar->isHidden())
                        bars.push_back(bar);
            return bars;
        };
        size_t mostBars = 0;
        int mostMoving = 0;
        bool shot = false;
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                const std::vector<LBProgressBar*> bars = segmentBars();
                mostBars = std::max(mostBars, bars.size());
                int moving = 0;
                for (LBProgressBar* bar : bars)
                    moving += bar->doubleValue() > 0 && bar->doubleValue() < 100 ? 1 : 0;
                mostMoving = std::max(mostMoving, moving);
                if (!shot && moving == 4) {
                    testenv::Shot(mtm->Window(), "queue-segment-bars.png");
                    shot = true;
                }
                return IsFinished(row->State());
            },
            std::chrono::seconds(90)));
        EXPECT_EQ(row->State(), kRowDone) << Traced(row);
        EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(big));
        EXPECT_EQ(mostBars, 4u);
        EXPECT_GE(mostMoving, c.concurrentBars) << Traced(row);
        // The bars are gone and the row's own indicator stands again.
        EXPECT_TRUE(testenv::WaitUntil([&] { return segmentBars().empty(); }, std::chrono::seconds(5)));
        mtm->RemoveAll();
    }
}

// A segmented download ends as one over a single connection does. A row's size comes from a listing that may
// be older than the file (a row started again after the file was replaced by a longer one, a side not read
// again): the segments take the file the server holds when they start, whole, not cut or stretched to the
// listed size; and the file takes the listed mode and date.
TEST_F(QueueEndToEnd, ASegmentedDownloadTakesTheFileTheServerHoldsWithItsModeAndDate) {
    constexpr int64_t kMinSegment = 256 * 1024;
    NPrefs prefs(UserDefaults::Standard());
    prefs.SetMinSegmentSize(kMinSegment);
    testenv::PureFtpdServer server;
    server.SetPassivePortCount(200);
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    const std::string big = testenv::Pattern(4 * kMinSegment + 12345, 9);
    ASSERT_TRUE(server.PutFile("down/big.bin", big));
    const CServerInfo record = RecordOf(server);

    const struct Case {
        const char* what;
        size_t listed;
    } cases[] = {
        {"grown since it was listed", 2 * kMinSegment + 1},
        {"shrunk since it was listed", 7 * kMinSegment},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = folder + "/listed-" + std::to_string(run++), target = got + "/big.bin";
        fs::create_directory(got);
        auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", c.listed}});
        constexpr int64_t kListedTime = 1700000000;
        FileInfoClass* listed = batch->FindByName("big.bin");
        ASSERT_NE(listed, nullptr);
        listed->time = UTCDateTimeFromUnixSeconds(kListedTime);
        listed->perm = "-rwxr-x---";
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
        NMTMRow* row = Row("big.bin");
        ASSERT_NE(row, nullptr);
        size_t mostBars = 0;
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                size_t bars = 0;
                QProgressBar* indicator = row->Progress();
                if (indicator->parentWidget() != nullptr)
                    for (auto* bar :
                         indicator->parentWidget()->findChildren<LBProgressBar*>(Qt::FindDirectChildrenOnly))
                        bars += bar != indicator && !bar->isHidden() ? 1 : 0;
                mostBars = std::max(mostBars, bars);
                return IsFinished(row->State());
            },
            std::chrono::seconds(90)));
        EXPECT_EQ(mostBars, 4u) << Traced(row); // the server's size divided, not the listed one
        EXPECT_EQ(row->State(), kRowDone) << Traced(row);
        ASSERT_TRUE(fs::exists(target)) << Traced(row);
        EXPECT_EQ(fs::file_size(target), big.size());
        EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(big));
        struct stat arrived {};
        ASSERT_EQ(stat(target.c_str(), &arrived), 0);
        EXPECT_EQ(arrived.st_mtime, kListedTime);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(arrived.st_mode & 0777, 0750 & ~mask);
        mtm->RemoveAll();
    }
}

// A segmented download that does not end whole leaves no part files behind and is never a row done: a stop
// keeps what arrived for the next run, a server file replaced meanwhile is not taken for the file, and a part
// that cannot be written fails the row.
TEST_F(QueueEndToEnd, ASegmentedDownloadEndingEarlyKeepsWhatArrivedAndIsNeverDoneMixed) {
    constexpr int64_t kMinSegment = 256 * 1024;
    NPrefs prefs(UserDefaults::Standard());
    prefs.SetMinSegmentSize(kMinSegment);
    const PartFolder parts(folder + "/tmp");
    auto partFiles = [&] { return parts.Count(); };
    autoSkip = false;

    enum class End { Stop, Replace, WriteFails };
    const struct Case {
        const char* what;
        End end;
    } cases[] = {
        {"stopped, then restarted", End::Stop},
        {"replaced on the server, same size", End::Replace},
        {"a part cannot be written", End::WriteFails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::PureFtpdServer server;
        server.SetPassivePortCount(200);
        server.SetSessionBandwidth(100);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("down"));
        const std::string big = testenv::Pattern(4 * kMinSegment + 12345, 7);
        ASSERT_TRUE(server.PutFile("down/big.bin", big));
        const CServerInfo record = RecordOf(server);
        const std::string got = folder + "/got-" + std::to_string(static_cast<int>(c.end)),
                          target = got + "/big.bin";
        fs::create_directory(got);

        auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", big.size()}});
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
        NMTMRow* row = Row("big.bin");
        ASSERT_NE(row, nullptr);
        // Every range on its way.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                QProgressBar* indicator = row->Progress();
                int moving = 0;
                if (indicator->parentWidget() != nullptr)
                    for (auto* bar :
                         indicator->parentWidget()->findChildren<LBProgressBar*>(Qt::FindDirectChildrenOnly))
                        moving += bar != indicator && !bar->isHidden() && bar->doubleValue() > 0 ? 1 : 0;
                return moving == 4 || IsFinished(row->State());
            },
            std::chrono::seconds(30)));
        ASSERT_FALSE(IsFinished(row->State())) << Traced(row);

        if (c.end == End::Stop) {
            row->MTMRowAction(kTagStop);
            ASSERT_TRUE(AllEnded(std::chrono::seconds(30)));
            EXPECT_NE(row->State(), kRowDone) << Traced(row);
            EXPECT_EQ(partFiles(), 0);
            // What arrived is in the target, to be resumed.
            ASSERT_TRUE(fs::exists(target));
            EXPECT_GT(fs::file_size(target), 0u);
            ASSERT_NO_FATAL_FAILURE(ResumeUntilFinished(row, std::chrono::seconds(90)));
            EXPECT_EQ(row->State(), kRowDone) << Traced(row);
            EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(big));
            const QString trace = row->Trace()->Lines().join('\n');
            const qsizetype rest = trace.lastIndexOf(QStringLiteral("REST "));
            ASSERT_GE(rest, 0) << trace.toStdString();
            EXPECT_GT(trace.mid(rest + 5).section(QLatin1Char('\n'), 0, 0).trimmed().toULongLong(), 0u);
        } else if (c.end == End::Replace) {
            // Another upload takes the name: a new file, an hour newer, of the same size.
            const std::string other = testenv::Pattern(big.size(), 8);
            const std::string path = server.Root() + "/down/big.bin";
            ASSERT_TRUE(server.PutFile("down/big.new", other));
            ASSERT_EQ(rename((server.Root() + "/down/big.new").c_str(), path.c_str()), 0);
            const timespec later[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
            ASSERT_TRUE(testenv::WaitUntil(
                [&] {
                    if (Sheet() != nullptr)
                        Press(kAnswerStop);
                    return IsFinished(row->State());
                },
                std::chrono::seconds(60)));
            EXPECT_NE(row->State(), kRowDone) << Traced(row);
            // Nothing of the mix stays under the file's name.
            EXPECT_FALSE(fs::exists(target));
        } else {
            // The parts grow past what this process may write to a file.
            signal(SIGXFSZ, SIG_IGN);
            rlimit old{};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = 150 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            const bool ended = testenv::WaitUntil(
                [&] {
                    if (Sheet() != nullptr)
                        Press(kAnswerStop);
                    return IsFinished(row->State());
                },
                std::chrono::seconds(60));
            setrlimit(RLIMIT_FSIZE, &old);
            ASSERT_TRUE(ended);
            EXPECT_NE(row->State(), kRowDone) << Traced(row);
        }
        EXPECT_EQ(partFiles(), 0);
        mtm->RemoveAll();
    }
}

// A queued file may have changed on the server since it was listed. The segments divide the file the server
// holds when the download starts, as one connection would read all of it: a file that grew arrives whole
// instead of cut at the listed size, and one that shrank below ranges that were to start past its new end
// arrives too instead of failing.
TEST_F(QueueEndToEnd, ASegmentedDownloadTakesTheServersFileAsItIsWhenItStartsNotAsListed) {
    constexpr int64_t kMinSegment = 256 * 1024;
    NPrefs prefs(UserDefaults::Standard());
    prefs.SetMinSegmentSize(kMinSegment);
    const PartFolder parts(folder + "/tmp");
    testenv::PureFtpdServer server;
    server.SetPassivePortCount(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    const CServerInfo record = RecordOf(server);
    constexpr size_t kListed = 4 * kMinSegment + 12345;
    const struct Case {
        const char* what;
        size_t served;
    } cases[] = {
        {"grown since listed", kListed + 100000},
        {"shrunk to about one range since listed", kListed - 3 * kMinSegment},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string served = testenv::Pattern(c.served, ++n);
        ASSERT_TRUE(server.PutFile("down/big.bin", served));
        const std::string got = folder + "/got-" + std::to_string(n), target = got + "/big.bin";
        fs::create_directory(got);
        auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", kListed}});
        ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
        ASSERT_TRUE(AllEnded(std::chrono::seconds(60)));
        NMTMRow* row = Row("big.bin");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->State(), kRowDone) << Traced(row);
        EXPECT_TRUE(row->Trace()->Lines().join('\n').contains(QStringLiteral("<1> "))) << "segmented";
        EXPECT_EQ(fs::exists(target) ? fs::file_size(target) : 0, served.size());
        EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(served));
        EXPECT_EQ(parts.Count(), 0);
        mtm->RemoveAll();
    }
}

// Without a temporary folder to hold the parts in, the segmented download cannot write: its row fails as a
// write error, not as a file that came short, and leaves no file under the target's name.
TEST_F(QueueEndToEnd, ASegmentedDownloadWithoutRoomForItsPartsFailsAsAWriteError) {
    constexpr int64_t kMinSegment = 256 * 1024;
    NPrefs prefs(UserDefaults::Standard());
    prefs.SetMinSegmentSize(kMinSegment);
    testenv::PureFtpdServer server;
    server.SetPassivePortCount(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    const std::string big = testenv::Pattern(4 * kMinSegment + 12345, 3);
    ASSERT_TRUE(server.PutFile("down/big.bin", big));
    const CServerInfo record = RecordOf(server);
    const std::string got = folder + "/got";
    fs::create_directory(got);
    // A plain file where the temporary folder should be: nothing can be made in it, not even by root.
    std::ofstream(folder + "/notafolder") << "x";
    const PartFolder parts(folder + "/notafolder", false);
    auto batch = DownloadBatch("/down", got, kAttribFolder, {{"big.bin", big.size()}});
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, batch.get(), &record, "/down", QString::fromStdString(got)));
    ASSERT_TRUE(AllEnded(std::chrono::seconds(60)));
    NMTMRow* row = Row("big.bin");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->State(), kRowDone) << Traced(row);
    const QString trace = row->Trace()->Lines().join('\n');
    EXPECT_TRUE(trace.contains(QStringLiteral("Response: 29"))) << Traced(row);
    EXPECT_FALSE(trace.contains(QStringLiteral("Response: 52"))) << Traced(row);
    EXPECT_FALSE(fs::exists(got + "/big.bin"));
}

} // namespace
