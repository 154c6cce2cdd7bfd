// The real queue window against real servers with a limit of 3: batches of 20 files downloaded from and
// uploaded to pure-ftpd and sshd arrive whole, never more than 3 rows run at once, every row ends done, and
// the panes showing the upload folder are refreshed once, after the last upload to it. The batches are
// handed over as the document's copy to the queue hands them.
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SftpChild.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "queue/tests/pool/FakeClient.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"
#include "window/NTrace.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace queue;

namespace {

constexpr int kFiles = 20;
constexpr int kLimit = 3;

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

// A download batch: the remote folder with the local target folder as its reference, then the files.
std::unique_ptr<CFileInfoList> DownloadBatch(const std::string& remote, const std::string& local) {
    auto list = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass(remote.c_str(), 2, kAttribFolder,
                                     static_cast<const UTCDateTime*>(nullptr), "", "", "");
    header->user = remote.c_str();
    const FSSpec spec = SpecOf(local);
    header->SetFSSpec(&spec);
    list->Add(header);
    for (int i = 1; i <= kFiles; ++i)
        list->Add(new FileInfoClass(Name(i).c_str(), Bytes(i).size(), 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", "", "-rw-r--r--"));
    return list;
}

// An upload batch: the remote target folder, then the local files.
std::unique_ptr<CFileInfoList> UploadBatch(const std::string& remote, const std::string& local,
                                           UInt32 headerBits = 0x100) {
    auto list = std::make_unique<CFileInfoList>();
    // The header's bit 0x100: its name is the target folder itself, not a folder and a new name.
    auto* header = new FileInfoClass(remote.c_str(), 2, headerBits, static_cast<const UTCDateTime*>(nullptr),
                                     nullptr, nullptr, nullptr);
    header->user = remote.c_str(); // where the SFTP client takes the folder from
    list->Add(header);
    for (int i = 1; i <= kFiles; ++i) {
        const FSSpec spec = SpecOf(local + "/" + Name(i));
        list->Add(new FileInfoClass(&spec, spec.name.c_str(), Bytes(i).size(), 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", 0));
    }
    return list;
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
        mtm->Show(false);
        mtm->SetLimit(kLimit);
        mtm->iRefreshRemote = [this](const CServerInfo*, const QString& path) {
            refreshed.push_back(path.toStdString());
        };
        // Every change of a row is a moment the limit must hold.
        QObject::connect(mtm->Model(), &QAbstractItemModel::dataChanged, mtm.get(),
                         [this] { most = std::max(most, mtm->CountActiveTasks()); });
    }
    void TearDown() override {
        mtm.reset();
        if (!folder.empty())
            fs::remove_all(folder); // the folder this test made
    }

    // Queues the batch, then waits until every row of the queue has ended.
    void Run(int kind, CFileInfoList* batch, const CServerInfo& server, const std::string& remote,
             const std::string& local) {
        ASSERT_TRUE(mtm->AddTasks(kind, batch, &server, QString::fromStdString(remote),
                                  QString::fromStdString(local)));
        mtm->Show(false);
        EXPECT_EQ(mtm->CountActiveTasks(), kLimit);
        const bool ended = testenv::WaitUntil(
            [&] {
                for (int i = 0; i < mtm->Count(); ++i)
                    if (!IsFinished(mtm->RowAt(i)->State()))
                        return false;
                return true;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(ended);
        for (int i = 0; i < mtm->Count(); ++i)
            EXPECT_EQ(mtm->RowAt(i)->State(), kRowDone)
                << mtm->RowAt(i)->iKind << " " << mtm->RowAt(i)->pFileName.toStdString() << ": "
                << (mtm->RowAt(i)->HasTrace() ? mtm->RowAt(i)->Trace()->Lines().join('\n').toStdString()
                                              : "");
        EXPECT_LE(most, kLimit);
        mtm->RemoveAll();
    }

    void ExpectSame(const std::string& a, const std::string& b) {
        for (int i = 1; i <= kFiles; ++i)
            EXPECT_EQ(Sha256(testenv::ReadAll(a + "/" + Name(i))),
                      Sha256(testenv::ReadAll(b + "/" + Name(i))))
                << Name(i);
    }

    std::string folder;
    std::unique_ptr<NMTM> mtm;
    std::vector<std::string> refreshed;
    int most = 0;
};

TEST_F(QueueEndToEnd, PureFtpdBatchesDownloadAndUploadWithAtMostThreeAtOnce) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    ASSERT_TRUE(server.MakeFolder("up"));
    for (int i = 1; i <= kFiles; ++i)
        ASSERT_TRUE(server.PutFile("down/" + Name(i), Bytes(i)));
    const CServerInfo record =
        pooltest::Record(kServerProtocolFtp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                         server.User().c_str(), server.Password().c_str());
    fs::create_directory(folder + "/got");

    auto down = DownloadBatch("/down", folder + "/got");
    Run(kRowDownload, down.get(), record, "/down", folder + "/got");
    ExpectSame(folder + "/src", folder + "/got");
    EXPECT_TRUE(refreshed.empty()); // downloads refresh no remote pane

    auto up = UploadBatch("/up", folder + "/src");
    Run(kRowUpload, up.get(), record, "/up", folder + "/src");
    ExpectSame(folder + "/src", server.Root() + "/up");
    EXPECT_EQ(refreshed, std::vector<std::string>{"/up"});
    EXPECT_EQ(most, kLimit);
}

// Until the queue can ask, an item already at the destination is kept: its row says it was skipped, not
// done, and the rest of the batch arrives.
TEST_F(QueueEndToEnd, AQueuedTransferOntoAnExistingFileKeepsItAndItsRowSaysSkipped) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("down"));
    ASSERT_TRUE(server.MakeFolder("up"));
    for (int i = 1; i <= kFiles; ++i)
        ASSERT_TRUE(server.PutFile("down/" + Name(i), Bytes(i)));
    const CServerInfo record =
        pooltest::Record(kServerProtocolFtp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                         server.User().c_str(), server.Password().c_str());
    fs::create_directory(folder + "/got");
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
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                for (int i = 0; i < mtm->Count(); ++i)
                    if (!IsFinished(mtm->RowAt(i)->State()))
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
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
    const CServerInfo record =
        pooltest::Record(kServerProtocolFtp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                         server.User().c_str(), server.Password().c_str());
    const UInt32 headers[] = {0, 1, 4, 1 | 4, 0x100 | 4};
    for (const UInt32 bits : headers) {
        SCOPED_TRACE(bits);
        const std::string remote = "up" + std::to_string(bits);
        ASSERT_TRUE(server.MakeFolder(remote));
        auto up = UploadBatch("/" + remote, folder + "/src", bits);
        Run(kRowUpload, up.get(), record, "/" + remote, folder + "/src");
        ExpectSame(folder + "/src", server.Root() + "/" + remote);
        EXPECT_EQ(std::distance(fs::directory_iterator(server.Root() + "/" + remote), fs::directory_iterator()),
                  kFiles);
    }
}

TEST_F(QueueEndToEnd, SshdBatchesDownloadAndUploadWithAtMostThreeAtOnce) {
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty())
        GTEST_SKIP() << "needs a local sshd: " << missing;
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    const std::string remote = folder + "/remote";
    fs::create_directory(remote);
    fs::create_directory(remote + "/down");
    fs::create_directory(remote + "/up");
    for (int i = 1; i <= kFiles; ++i)
        std::ofstream(remote + "/down/" + Name(i), std::ios::binary) << Bytes(i);
    for (const std::string& path : {remote, remote + "/down", remote + "/up"})
        ASSERT_EQ(chown(path.c_str(), account->pw_uid, account->pw_gid), 0);
    testenv::SshClientKey clientKey;
    ASSERT_TRUE(clientKey.Make(folder));
    SftpSetQuilletPath(QUILLET_PATH);
    SftpSetTestSshOptions(clientKey.SshOptions());
    testenv::SshServer server;
    server.AuthorizeKey(clientKey.PublicKey());
    server.SetKeyOnly(true);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    clientKey.Trust(server.Port(), server.HostPublicKey());
    const CServerInfo record =
        pooltest::Record(kServerProtocolSftp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                         testenv::kSshTestUser, "");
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

} // namespace
