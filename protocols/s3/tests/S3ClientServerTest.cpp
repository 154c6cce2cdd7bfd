// The S3 client driven as a pane drives it, through the command entry and the worker thread, against a
// real s3rver over TLS: buckets and folders, listings over several pages, copies, moves, renames, deletion,
// transfers with their resume, and signed links.
#include "engine/ftp/TlsContext.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/stores/SegmentsStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/CAmazonS3.h"
#include "protocols/s3/tests/S3TestSupport.h"
#include "testenv/support/S3rverServer.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/SmallTmpfs.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testenv::ReadAll;
using testenv::WriteAll;

FileInfoClass* Entry(const char* name, bool folder = false) {
    return new FileInfoClass(name, 0, folder ? kAttribFolder : 0, static_cast<const UTCDateTime*>(nullptr),
                             "", "", "");
}

std::unique_ptr<CFileInfoList> ListOf(std::vector<FileInfoClass*> entries) {
    auto list = std::make_unique<CFileInfoList>();
    for (FileInfoClass* e : entries)
        list->Add(e);
    return list;
}

// Files made immutable for as long as the guard lives: however the test ends, they are released, so the
// server's data folder can be removed.
class Pins {
public:
    explicit Pins(std::vector<std::string> paths) : paths_(std::move(paths)) { held_ = Set("+i"); }
    ~Pins() { Set("-i"); }
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;
    bool Held() const { return held_; }

private:
    bool Set(const char* flag) const {
        bool all = true;
        for (const std::string& path : paths_)
            all = std::system(("chattr " + std::string(flag) + " '" + path + "' 2>/dev/null").c_str()) == 0 &&
                  all;
        return all;
    }
    std::vector<std::string> paths_;
    bool held_ = false;
};

class S3Client : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<testenv::S3rverServer>();
        ASSERT_TRUE(server->Start()) << server->Error();
        ASSERT_TRUE(AddTlsTrustedAuthority(server->AuthorityPath().c_str()));
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, server->Host().c_str()), S3StatusOK);
    }
    static void TearDownTestSuite() {
        S3_deinitialize();
        server.reset();
    }

    void SetUp() override {
        std::string base = (fs::temp_directory_path() / "kestrow-s3test-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        local = base;
        // Each test has buckets of its own on the shared server.
        bucketName = "t" + std::to_string(++serial) + "-" + std::to_string(std::time(nullptr) % 100000);
        ASSERT_EQ(MakeBucket(bucketName), S3StatusOK);
        client = std::make_unique<CAmazonS3>();
        client->SetTraceLevel(kTraceLevelAll);
        main.Attach(*client);
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return client->state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.Script(kFtpSetSize42, kAnswerGoOn);
    }
    void TearDown() override {
        client.reset();
        fs::remove_all(local);
    }

    static S3Status MakeBucket(const std::string& name) {
        S3Outcome o;
        S3_create_bucket(S3ProtocolHTTPS, server->AccessKeyId(), server->SecretAccessKey(), name.c_str(),
                         S3CannedAclPrivate, nullptr, nullptr, &S3Outcome::kResponse, &o);
        return o.status;
    }
    S3BucketContext Bucket(const std::string& name) const {
        return {name.c_str(), S3ProtocolHTTPS, S3UriStyleVirtualHost, server->AccessKeyId(),
                server->SecretAccessKey()};
    }
    S3Status Put(const std::string& key, const std::string& bytes, const std::string& in = "") {
        S3Outcome o;
        o.upload = bytes;
        const std::string name = in.empty() ? bucketName : in;
        const S3BucketContext bucket = Bucket(name);
        S3_put_object(&bucket, key.c_str(), bytes.size(), nullptr, nullptr, &S3Outcome::kPut, &o);
        return o.status;
    }
    S3Outcome Get(const std::string& key, const std::string& in = "") {
        S3Outcome o;
        const S3BucketContext bucket = Bucket(in.empty() ? bucketName : in);
        S3_get_object(&bucket, key.c_str(), nullptr, 0, 0, nullptr, &S3Outcome::kGet, &o);
        return o;
    }
    bool Exists(const std::string& key) {
        S3Outcome o;
        const S3BucketContext bucket = Bucket(bucketName);
        S3_head_object(&bucket, key.c_str(), nullptr, &S3Outcome::kResponse, &o);
        return o.status == S3StatusOK;
    }

    int Run(int kind, const void* param) {
        const int before = main.CountOf(kMsgFinished);
        if (!client->BeginAsyncCommand(kind, param))
            return -1;
        const bool ended =
            main.RunUntil([&] { return main.CountOf(kMsgFinished) > before; }, 120000) &&
            testenv::WaitUntil([&] { return client->GetCommand() == kCmdIdle && !client->IsRunning(); });
        main.ProcessPending();
        return ended ? client->state : -2;
    }
    int Texts(int kind, const std::string& a, const std::string& b = "", const std::string& c = "") {
        XString first(a.c_str()), second(b.c_str()), third(c.c_str());
        SCommandStrings strings{&first, &second, &third};
        return Run(kind, &strings);
    }
    int Text(int kind, const std::string& a) {
        XString text(a.c_str());
        return Run(kind, &text);
    }
    int List(std::unique_ptr<CFileInfoList> list, int kind) { return Run(kind, list.get()); }

    // Connected and logged in; startBucket as the login's third text.
    void Open(const std::string& startBucket = "", const char* keyId = nullptr) {
        ASSERT_EQ(Texts(kCmdConnect, "s3"), kFtpNoErr);
        ASSERT_EQ(Texts(kCmdLogin, keyId != nullptr ? keyId : server->AccessKeyId(),
                        server->SecretAccessKey(), startBucket),
                  kFtpNoErr);
        // The pane enters the record's remote folder, for S3 the start bucket, once logged in.
        if (!startBucket.empty())
            ASSERT_EQ(Text(kCmdChangeDir, startBucket), kFtpNoErr);
    }
    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (client->listing.GetNext(&e, &pos))
            names.push_back(e->name.Text());
        std::sort(names.begin(), names.end());
        return names;
    }
    const FileInfoClass* Listed(const char* name) { return client->listing.FindByName(name); }
    std::string ReplyText() const {
        return client->reply.GetText() != nullptr ? client->reply.GetText() : "";
    }
    // The header entry of a download into the local folder, for count items.
    FileInfoClass* LocalHeader(const std::string& folder, int count) {
        FSSpec target{kLocalVolumeRefNum, PathParent(folder), PathLastComponent(folder)};
        auto* header = new FileInfoClass();
        header->SetFSSpec(&target);
        header->attrib = kAttribFolder;
        header->size = count;
        return header;
    }
    // An upload's item list: one item of the local folder.
    std::unique_ptr<CFileInfoList> UploadOf(const char* name, UInt64 size = 0,
                                            UInt32 attrib = kAttribFolder) {
        auto items = ListOf({new FileInfoClass("", 1, 0, static_cast<const UTCDateTime*>(nullptr), nullptr,
                                               nullptr, nullptr)});
        FSSpec item;
        FSMakeFSSpec(local.c_str(), name, &item);
        items->Add(
            new FileInfoClass(&item, name, size, attrib, static_cast<const UTCDateTime*>(nullptr), "", 0));
        return items;
    }
    // Downloads the listed object into the local folder, runs interrupt once a MiB of it is on disk, and
    // waits for the command to end.
    void DownloadInterrupted(const std::string& name, const std::function<void()>& interrupt) {
        auto items = ListOf({LocalHeader(local, 1), new FileInfoClass(*Listed(name.c_str()))});
        const int finished = main.CountOf(kMsgFinished);
        ASSERT_TRUE(client->BeginAsyncCommand(kCmdDownload, items.get()));
        ASSERT_TRUE(main.RunUntil(
            [&] {
                std::error_code error;
                return fs::file_size(local + "/" + name, error) > (1u << 20) && !error;
            },
            60000));
        interrupt();
        ASSERT_TRUE(main.RunUntil([&] { return main.CountOf(kMsgFinished) > finished; }, 60000));
        ASSERT_TRUE(testenv::WaitUntil([&] { return !client->IsRunning(); }));
    }
    std::vector<std::string> TraceLines(int kind) const {
        std::vector<std::string> lines;
        for (const auto* m : main.MessagesWithId(kMsgTrace)) {
            const std::string text = m->Text();
            if (!text.empty() && text[0] == static_cast<char>(kind))
                lines.push_back(text.substr(1));
        }
        return lines;
    }

    static inline std::unique_ptr<testenv::S3rverServer> server;
    static inline int serial = 0;
    NPrefs prefs;
    testenv::ScriptedMainThread main;
    std::unique_ptr<CAmazonS3> client;
    std::string local, bucketName;
};

TEST(S3ClientPaths, PathsSplitIntoBucketAndKey) {
    struct Case {
        const char* path;
        const char* bucket;
        const char* key;
    } const cases[] = {
        {"/", "", ""}, {"/b", "b", ""}, {"/b/", "b", ""}, {"/b/x/y", "b", "x/y/"}, {"//b/x/", "b", "x/"},
    };
    for (const Case& c : cases) {
        std::string bucket, key;
        CAmazonS3::SplitBucketKey(c.path, &bucket, &key);
        EXPECT_EQ(bucket, c.bucket) << c.path;
        EXPECT_EQ(key, c.key) << c.path;
    }
    CAmazonS3 client;
    client.bucket = "b";
    for (const auto& [here, prefix] :
         std::vector<std::pair<const char*, const char*>>{{"/b", ""}, {"/b/x", "x/"}, {"/b/x/y", "x/y/"}}) {
        client.currentDir = here;
        EXPECT_EQ(client.CurrentKeyPrefix(), prefix) << here;
    }
    // A local name cannot hold "/", but a name handed over from elsewhere can: it never splits the key.
    std::string name = "a/b/c.txt";
    CAmazonS3::NameToKey(&name);
    EXPECT_EQ(name, "a:b:c.txt");
}

TEST_F(S3Client, BucketsAreListedAtTheTopAndFoldersBelowThem) {
    ASSERT_EQ(Put("top.txt", "12345"), S3StatusOK);
    ASSERT_EQ(Put("dir/", ""), S3StatusOK);
    ASSERT_EQ(Put("dir/inner.txt", "x"), S3StatusOK);
    ASSERT_EQ(Put("prefixonly/deep.txt", "y"), S3StatusOK);
    ASSERT_EQ(Put(".", "dot"), S3StatusOK);
    Open();
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    const FileInfoClass* own = Listed(bucketName.c_str());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->attrib, 0x2000u);
    EXPECT_EQ(Listed(".."), nullptr);

    ASSERT_EQ(Text(kCmdChangeDir, bucketName), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "dir", "prefixonly", "top.txt"}));
    EXPECT_EQ(Listed("top.txt")->size, 5u);
    // The date is broken down in local time and read back as local time: the instant is kept.
    EXPECT_LE(std::llabs(UnixSecondsFromUTCDateTime(Listed("top.txt")->time) - std::time(nullptr)), 120);
    EXPECT_NE(Listed("dir")->attrib & kAttribFolder, 0u);
    // A key prefix has no date: none is made up for it (a download would give it to the local folder).
    EXPECT_EQ(UnixSecondsFromUTCDateTime(Listed("prefixonly")->time),
              UnixSecondsFromUTCDateTime(UTCDateTime{}));
    // The folder's own marker is no item of it.
    ASSERT_EQ(Text(kCmdChangeDir, "dir"), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "inner.txt"}));

    // The trace shows the requests and their answers.
    const std::vector<std::string> sent = TraceLines(kTraceCommand);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().rfind("GET /", 0), 0u) << sent.back();
    EXPECT_EQ(sent.back().back(), '\r');
    EXPECT_FALSE(TraceLines(kTraceReply).empty());

    // With a start bucket its top is as far up as the pane goes.
    client.reset();
    client = std::make_unique<CAmazonS3>();
    client->SetTraceLevel(kTraceLevelAll);
    main.Attach(*client);
    Open(bucketName);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"dir", "prefixonly", "top.txt"}));
}

TEST_F(S3Client, AFolderOfManyKeysIsListedAndDeletedPageByPage) {
    for (int i = 0; i < 1001; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "many/k%04d", i);
        ASSERT_EQ(Put(key, "v"), S3StatusOK) << key;
    }
    ASSERT_EQ(Put("keep.txt", "k"), S3StatusOK);
    Open(bucketName);
    ASSERT_EQ(Text(kCmdChangeDir, "many"), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(client->listing.GetCount(), 1002); // with ".."
    int pages = 0;
    for (const std::string& line : TraceLines(kTraceCommand))
        pages += line.find("prefix=many") != std::string::npos ? 1 : 0;
    EXPECT_EQ(pages, 2);

    // An aborted listing ends with state 15 and leaves the client able to list again.
    client->abortFlag.Write(true);
    EXPECT_FALSE(client->ListFolder(nullptr, 0, false));
    EXPECT_EQ(client->state, kFtpDiscErr);
    client->abortFlag.Write(false);
    EXPECT_TRUE(client->ListFolder(nullptr, 0, false));
    EXPECT_EQ(client->listing.GetCount(), 1002);

    ASSERT_EQ(Text(kCmdChangeDir, ".."), kFtpNoErr);
    ASSERT_EQ(List(ListOf({Entry("many", true)}), kCmdDelete), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(main.CountOf(kMsgQuestion), 0);
}

TEST_F(S3Client, BucketsAndFoldersAreMadeAndRefusedNamesExplained) {
    Open();
    const std::string fresh = bucketName + "-new";
    ASSERT_EQ(Text(kCmdMakeDir, fresh), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_NE(Listed(fresh.c_str()), nullptr);

    // A name the layer refuses as a bucket name: the status name, then the explanation.
    EXPECT_EQ(Text(kCmdMakeDir, "ab"), kFtpReplyErr);
    const std::string explanation = LoadLocalized(QStringLiteral("S3BucketShort2")).toStdString();
    EXPECT_EQ(ReplyText().rfind("InvalidBucketNameTooShort", 0), 0u) << ReplyText();
    if (!explanation.empty())
        EXPECT_NE(ReplyText().find("\n" + explanation), std::string::npos) << ReplyText();

    // Names no bucket can have are refused with a reason and make nothing.
    const std::vector<std::string> odd = {
        "UPPER", "a_b", "has space", "..", "-lead", std::string(64, 'x'), "192.168.1.1", "a..b", "a/b"};
    for (const std::string& name : odd) {
        EXPECT_EQ(Text(kCmdMakeDir, name), kFtpReplyErr) << name;
        EXPECT_FALSE(ReplyText().empty()) << name;
    }
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    for (const std::string& name : odd)
        EXPECT_EQ(Listed(name.c_str()), nullptr) << name;

    ASSERT_EQ(Text(kCmdChangeDir, bucketName), kFtpNoErr);
    ASSERT_EQ(Text(kCmdMakeDir, "made"), kFtpNoErr);
    EXPECT_TRUE(Exists("made/"));
    EXPECT_TRUE(client->ChangeCurrentDir("made", true)); // a prefix: a folder
    ASSERT_EQ(Put("file.txt", "f"), S3StatusOK);
    client->ChangeCurrentDir(("/" + bucketName).c_str(), false);
    EXPECT_FALSE(client->ChangeCurrentDir("file.txt", true)); // an object: no folder
}

// A bucket whose name has dots is made, filled, copied in and deleted like any other.
TEST_F(S3Client, ABucketWithDotsInItsNameIsUsable) {
    Open();
    const std::string dotted = "d." + bucketName;
    ASSERT_EQ(Text(kCmdMakeDir, dotted), kFtpNoErr) << ReplyText();
    ASSERT_EQ(Text(kCmdChangeDir, dotted), kFtpNoErr);
    WriteAll(local + "/f.txt", "dotted");
    ASSERT_EQ(List(UploadOf("f.txt", 6, 0), kCmdUpload), kFtpNoErr) << ReplyText();
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr) << ReplyText();
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"..", "f.txt"}));
    EXPECT_TRUE(client->Rename("f.txt", nullptr)) << ReplyText();
    EXPECT_EQ(Get("f.txt copy", dotted).data, "dotted");
    ASSERT_EQ(List(ListOf({Entry("f.txt"), Entry("f.txt copy")}), kCmdDelete), kFtpNoErr);
    ASSERT_EQ(Text(kCmdChangeDir, ".."), kFtpNoErr);
    ASSERT_EQ(List(ListOf({Entry(dotted.c_str(), true)}), kCmdDelete), kFtpNoErr) << ReplyText();
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(Listed(dotted.c_str()), nullptr);
}

TEST_F(S3Client, CopiesTakeFreeNamesAndMovesAndRenamesLeaveNothingBehind) {
    ASSERT_EQ(Put("a.txt", "A"), S3StatusOK);
    ASSERT_EQ(Put("tree/", ""), S3StatusOK);
    for (const char* k : {"tree/x", "tree/y", "tree/sub/z"})
        ASSERT_EQ(Put(k, k), S3StatusOK);
    ASSERT_EQ(Put("dest/", ""), S3StatusOK);
    Open(bucketName);

    // A copy onto itself keeps the source and takes the first free copy name.
    EXPECT_TRUE(client->Rename("a.txt", nullptr));
    EXPECT_TRUE(client->Rename("a.txt", nullptr));
    EXPECT_EQ(Get("a.txt copy").data, "A");
    EXPECT_EQ(Get("a.txt copy 2").data, "A");
    ASSERT_EQ(Put("b.txt", "B"), S3StatusOK);
    ASSERT_EQ(Put("b.txt copy", "taken"), S3StatusOK);
    for (int n = 2; n <= 23; ++n)
        ASSERT_EQ(Put("b.txt copy " + std::to_string(n), "taken"), S3StatusOK);
    EXPECT_FALSE(client->Rename("b.txt", nullptr));
    EXPECT_EQ(client->state, kFtpReplyErr);
    EXPECT_EQ(Get("b.txt").data, "B");

    // A file and a folder moved into another folder: complete there, gone here.
    ASSERT_EQ(List(ListOf({Entry("dest", true), Entry("a.txt"), Entry("tree", true)}), kCmdMove), kFtpNoErr);
    EXPECT_EQ(Get("dest/a.txt").data, "A");
    for (const char* k : {"tree/", "tree/x", "tree/y", "tree/sub/z"}) {
        EXPECT_TRUE(Exists(std::string("dest/") + k)) << k;
        EXPECT_FALSE(Exists(k)) << k;
    }
    EXPECT_FALSE(Exists("a.txt"));

    // Renames of a file and of a folder.
    ASSERT_EQ(Text(kCmdChangeDir, "dest"), kFtpNoErr);
    ASSERT_EQ(List(ListOf({Entry("a.txt"), Entry("renamed.txt")}), kCmdRename), kFtpNoErr);
    EXPECT_EQ(Get("dest/renamed.txt").data, "A");
    EXPECT_FALSE(Exists("dest/a.txt"));
    ASSERT_EQ(List(ListOf({Entry("tree", true), Entry("grove", true)}), kCmdRename), kFtpNoErr);
    EXPECT_EQ(Get("dest/grove/sub/z").data, "tree/sub/z");
    EXPECT_FALSE(Exists("dest/tree/x"));
}

// A folder copied onto itself is copied whole, marker or not, under the first free copy name; a name that
// only objects under it hold is taken too.
TEST_F(S3Client, AFolderCopiedOntoItselfTakesEveryObjectAlong) {
    for (const char* k : {"marked/", "marked/x", "marked/sub/y", "bare/z", "bare copy/held"})
        ASSERT_EQ(Put(k, k), S3StatusOK);
    Open(bucketName);
    for (const char* path : {"marked/", "bare"}) {
        EXPECT_TRUE(client->Rename(path, path)) << path << " " << ReplyText();
    }
    EXPECT_EQ(Get("marked copy/x").data, "marked/x");
    EXPECT_EQ(Get("marked copy/sub/y").data, "marked/sub/y");
    EXPECT_EQ(Get("bare copy 2/z").data, "bare/z");
    EXPECT_FALSE(Exists("bare copy/z"));
    EXPECT_EQ(Get("marked/x").data, "marked/x");
    EXPECT_EQ(Get("bare/z").data, "bare/z");
}

// Only a name the server knows nothing of is free: a check the server fails or refuses stops the copy with
// that failure, and nothing is copied elsewhere or written over the name that could not be checked.
TEST_F(S3Client, ACopyNameThatCannotBeCheckedStopsTheCopyWithItsError) {
    for (const char* k : {"a.txt", "a.txt copy", "tree/x", "tree copy/"})
        ASSERT_EQ(Put(k, k), S3StatusOK);
    // Metadata the server cannot parse makes it fail every request about these objects.
    const std::string data = server->DataFolder() + "/" + bucketName + "/";
    for (const char* spoilt : {"a.txt copy._S3rver_metadata.json", "tree copy/._S3rver_metadata.json"})
        WriteAll(data + spoilt, "{");
    struct Case {
        const char* what;
        const char* path;
        const char* keyId; // none: the server's
        const char* held;  // the stored object the unchecked name holds
        const char* elsewhere;
    } const cases[] = {
        {"server fault, file", "a.txt", nullptr, "a.txt copy._S3rver_object", "a.txt copy 2"},
        {"server fault, folder", "tree/", nullptr, "tree copy/._S3rver_object", "tree copy 2/x"},
        {"refused", "tree/", "UNKNOWNKEY", "tree copy/._S3rver_object", "tree copy 2/x"},
    };
    for (const Case& c : cases) {
        client = std::make_unique<CAmazonS3>();
        main.Attach(*client);
        Open(bucketName, c.keyId);
        EXPECT_FALSE(client->Rename(c.path, c.path)) << c.what;
        EXPECT_EQ(client->state, kFtpReplyErr) << c.what;
        EXPECT_NE(client->lastStatus, S3StatusHttpErrorNotFound) << c.what;
        EXPECT_EQ(ReplyText().rfind(S3_get_status_name(client->lastStatus), 0), 0u)
            << c.what << ": " << ReplyText();
        EXPECT_FALSE(Exists(c.elsewhere)) << c.what;
        const std::string held = c.held;
        EXPECT_EQ(ReadAll(data + held), held.substr(0, held.find("._S3rver_"))) << c.what;
    }
}

// A cached listing that cannot be read is no listing: the folder is listed live and looks as a live listing
// does, with no ".." above a start bucket's top.
TEST_F(S3Client, ACachedListingThatCannotBeReadIsListedLive) {
    ASSERT_EQ(Put("top.txt", "t"), S3StatusOK);
    ASSERT_EQ(Put("dir/inner.txt", "i"), S3StatusOK);
    Open(bucketName);
    client->SetOfflineBrowser(new DBOfflineBrowser);
    struct Case {
        const char* what;
        int kind;
        const char* text; // the listing command's text: the cached listing is wanted
        std::string folder, prefix;
        std::vector<std::string> live; // once "late.txt" arrived
    } const cases[] = {
        {"start bucket's top", kCmdListFolder, "O", "/" + bucketName, "", {"dir", "late.txt", "top.txt"}},
        {"sub-folder",
         kCmdListSubFolder,
         "dir",
         "/" + bucketName + "/dir",
         "dir/",
         {"..", "inner.txt", "late.txt"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Text(c.kind, c.text), kFtpNoErr) << c.what;
        const XString cached = client->offlineCache->FindListing(client->OfflineServerKey().Text(),
                                                                 client->user.Text(), c.folder.c_str(), 0);
        ASSERT_FALSE(cached.IsEmpty()) << c.what;
        ASSERT_EQ(Put(c.prefix + "late.txt", "l"), S3StatusOK);
        WriteAll(cached.Text(), "no record\n");
        EXPECT_EQ(Text(c.kind, c.text), kFtpNoErr) << c.what;
        EXPECT_EQ(ListedNames(), c.live) << c.what;
    }
}

TEST_F(S3Client, AFailedDeletionAnsweredForAllIsNotAskedAgain) {
    const std::string full1 = bucketName + "-f1", full2 = bucketName + "-f2", empty = bucketName + "-e";
    for (const std::string& b : {full1, full2, empty})
        ASSERT_EQ(MakeBucket(b), S3StatusOK);
    ASSERT_EQ(Put("x", "x", full1), S3StatusOK);
    ASSERT_EQ(Put("x", "x", full2), S3StatusOK);
    main.Script(kFtpReplyErr, kAnswerForAll);
    Open();
    ASSERT_EQ(List(ListOf({Entry(full1.c_str()), Entry(full2.c_str()), Entry(empty.c_str())}), kCmdDelete),
              kFtpNoErr);
    ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.MessagesWithId(kMsgQuestion)[0]->datum)),
              "ErrorBucketNotEmpty");
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_NE(Listed(full1.c_str()), nullptr);
    EXPECT_NE(Listed(full2.c_str()), nullptr);
    EXPECT_EQ(Listed(empty.c_str()), nullptr);
}

// An object the server refuses to delete: a folder deletion asks about it and deletes the rest; a move of
// a folder holding it stops there, with the object both copied and still in place.
TEST_F(S3Client, AnObjectThatCannotBeDeletedIsAskedAboutAndNeverLost) {
    for (const char* k : {"doomed/a", "doomed/b", "doomed/c", "moving/a", "moving/b", "moving/c", "dest/"})
        ASSERT_EQ(Put(k, k), S3StatusOK);
    // The server's files of the two "b" objects are made immutable, so its unlink fails.
    std::vector<std::string> pinned;
    for (const char* folder : {"doomed", "moving"})
        for (const char* part : {"object", "metadata.json"})
            pinned.push_back(server->DataFolder() + "/" + bucketName + "/" + folder + "/b._S3rver_" + part);
    const Pins pins(pinned);
    if (!pins.Held())
        GTEST_SKIP() << "chattr +i is refused here";
    main.Script(kFtpReplyErr, kAnswerGoOn);
    Open(bucketName);
    ASSERT_EQ(List(ListOf({Entry("doomed", true)}), kCmdDelete), kFtpNoErr);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_FALSE(Exists("doomed/a"));
    EXPECT_TRUE(Exists("doomed/b"));
    EXPECT_FALSE(Exists("doomed/c"));

    EXPECT_NE(List(ListOf({Entry("dest", true), Entry("moving", true)}), kCmdMove), kFtpNoErr);
    EXPECT_EQ(Get("dest/moving/b").data, "moving/b");
    EXPECT_EQ(Get("moving/b").data, "moving/b");
    for (const char* k : {"a", "c"})
        EXPECT_TRUE(Exists(std::string("moving/") + k) || Exists(std::string("dest/moving/") + k)) << k;
}

TEST_F(S3Client, AnUnknownAccessKeyShowsItsStatus) {
    Open("", "UNKNOWNKEY");
    EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpReplyErr);
    EXPECT_EQ(ReplyText().rfind("ErrorInvalidAccessKeyId\n", 0), 0u) << ReplyText();
    // Below the name, what it means in plain words.
    const std::string words = LoadLocalized(QStringLiteral("S3UnknownKey")).toStdString();
    ASSERT_FALSE(words.empty());
    EXPECT_NE(ReplyText().find(words), std::string::npos) << ReplyText();
    CString shown;
    client->GetErrorText(&shown);
    char text[512] = {};
    ASSERT_NE(shown.Get(), nullptr);
    CFStringGetCString(shown.Get(), text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_NE(std::string(text).find(ReplyText()), std::string::npos) << text;
}

TEST_F(S3Client, FilesGoUpAndComeDownWhole) {
    const std::string big = testenv::Pattern(50u << 20, 1);
    fs::create_directories(local + "/up/inner");
    WriteAll(local + "/up/big.bin", big);
    WriteAll(local + "/up/inner/small.txt", "small");
    // A folder that exists only as a key prefix gets its marker before the files go in.
    ASSERT_EQ(Put("up/old.txt", "old"), S3StatusOK);
    Open(bucketName);
    ASSERT_EQ(List(UploadOf("up"), kCmdUpload), kFtpNoErr) << ReplyText();
    EXPECT_TRUE(Exists("up/"));
    EXPECT_TRUE(Exists("up/inner/"));
    EXPECT_EQ(Get("up/inner/small.txt").data, "small");
    EXPECT_TRUE(Get("up/big.bin").data == big);

    const std::string down = local + "/down";
    fs::create_directories(down);
    ASSERT_EQ(List(ListOf({LocalHeader(down, 1), Entry("up", true)}), kCmdDownload), kFtpNoErr);
    EXPECT_TRUE(ReadAll(down + "/up/big.bin") == big);
    EXPECT_EQ(ReadAll(down + "/up/inner/small.txt"), "small");
    EXPECT_EQ(ReadAll(down + "/up/old.txt"), "old");
}

TEST_F(S3Client, ADownloadResumesFromTheLastBytesAndAStopLeavesAResumableFile) {
    const std::string object = testenv::Pattern(30u << 20, 2);
    ASSERT_EQ(Put("obj.bin", object), S3StatusOK);
    client->serverInfo = std::make_unique<CServerInfo>();
    main.Script(kFtpFileExistErr, kAnswerResume);
    Open(bucketName);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);

    // The local part's bytes are kept but for the last 64, which are fetched again.
    struct Case {
        size_t localSize;
        size_t keptUpTo; // where the fetched bytes begin
    } const cases[] = {{1000, 936}, {64, 0}, {50, 0}};
    for (const Case& c : cases) {
        WriteAll(local + "/obj.bin", std::string(c.localSize, 'X'));
        ASSERT_EQ(List(ListOf({LocalHeader(local, 1), new FileInfoClass(*Listed("obj.bin"))}), kCmdDownload),
                  kFtpNoErr)
            << c.localSize;
        const std::string got = ReadAll(local + "/obj.bin");
        ASSERT_EQ(got.size(), object.size()) << c.localSize;
        EXPECT_EQ(got.substr(0, c.keptUpTo), std::string(c.keptUpTo, 'X')) << c.localSize;
        EXPECT_TRUE(got.substr(c.keptUpTo) == object.substr(c.keptUpTo)) << c.localSize;
    }
    // A stop in the middle of the GET: the part stays, marked and recorded.
    fs::remove(local + "/obj.bin");
    DownloadInterrupted("obj.bin", [&] { client->RequestStop(); });
    EXPECT_NE(client->state, kFtpNoErr);
    const FSRef part{local + "/obj.bin"};
    EXPECT_LT(fs::file_size(part.path), object.size());
    OSType type = 0, creator = 0;
    ASSERT_EQ(FSGetTypeCreator(&part, &type, &creator), noErr);
    EXPECT_EQ(type, OSTypeFromText("kest"));
    EXPECT_EQ(creator, OSTypeFromText("Kstr"));
    sqlite3* segments = GetSegmentsDB(&client->stores, true);
    ASSERT_NE(segments, nullptr);
    EXPECT_TRUE(SegmentsEntryExists(segments, part.path.c_str()));

    ASSERT_EQ(List(ListOf({LocalHeader(local, 1), new FileInfoClass(*Listed("obj.bin"))}), kCmdDownload),
              kFtpNoErr);
    EXPECT_TRUE(ReadAll(part.path) == object);
    EXPECT_FALSE(SegmentsEntryExists(segments, part.path.c_str()));
}

// A part on disk is only a prefix of the object as it was when it was written: an object that changed since,
// or that is now shorter than the part, is fetched whole instead of spliced onto the old bytes.
TEST_F(S3Client, AResumeStartsOverWhenTheObjectChangedOrShrank) {
    client->serverInfo = std::make_unique<CServerInfo>();
    main.Script(kFtpFileExistErr, kAnswerResume);
    Open(bucketName);
    struct Case {
        const char* what;
        std::string before, after; // the object when the part was written, and now
        std::string part;
    } const cases[] = {
        {"changed", testenv::Pattern(200000, 4), testenv::Pattern(200000, 5), ""},
        {"shrank", testenv::Pattern(1000, 6), testenv::Pattern(1000, 6), std::string(2000, 'X')},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Put("obj.bin", c.before), S3StatusOK);
        WriteAll(local + "/obj.bin", c.part.empty() ? c.before.substr(0, 100000) : c.part);
        if (c.after != c.before) {
            // The new version is stored in a later second than the part's last write.
            const std::time_t written = std::time(nullptr);
            ASSERT_TRUE(testenv::WaitUntil([&] { return std::time(nullptr) > written; },
                                           std::chrono::milliseconds(3000)));
            ASSERT_EQ(Put("obj.bin", c.after), S3StatusOK);
        }
        ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
        ASSERT_EQ(List(ListOf({LocalHeader(local, 1), new FileInfoClass(*Listed("obj.bin"))}), kCmdDownload),
                  kFtpNoErr)
            << c.what << " " << ReplyText();
        EXPECT_TRUE(ReadAll(local + "/obj.bin") == c.after) << c.what;
    }

    // A part cut from a download knows its object: a new version of the same length is told apart even
    // when the part looks newer than it (a clock ahead, or both within one second).
    const std::string first = testenv::Pattern(30u << 20, 10), second = testenv::Pattern(30u << 20, 11);
    ASSERT_EQ(Put("cut.bin", first), S3StatusOK);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    DownloadInterrupted("cut.bin", [&] { client->RequestStop(); });
    ASSERT_LT(fs::file_size(local + "/cut.bin"), first.size());
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (local + "/cut.bin").c_str(), times, 0), 0);
    ASSERT_EQ(Put("cut.bin", second), S3StatusOK);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    ASSERT_EQ(List(ListOf({LocalHeader(local, 1), new FileInfoClass(*Listed("cut.bin"))}), kCmdDownload),
              kFtpNoErr)
        << ReplyText();
    EXPECT_TRUE(ReadAll(local + "/cut.bin") == second);
}

TEST_F(S3Client, NamesOfEveryKindAndEmptyFilesAndFoldersGoUpAndComeDownWhole) {
    const std::vector<std::string> names = {"sp ace.txt",
                                            "plus+sign",
                                            "per%25cent",
                                            "colon:name",
                                            "\xc3\xbcn\xc3\xaf"
                                            "code",
                                            "a..b",
                                            "q?uery#frag&amp=1",
                                            std::string(200, 'n'),
                                            "empty.bin"};
    fs::create_directories(local + "/odd/void");
    for (const std::string& n : names)
        WriteAll(local + "/odd/" + n, n == "empty.bin" ? "" : "bytes of " + n);
    Open(bucketName);
    ASSERT_EQ(List(UploadOf("odd"), kCmdUpload), kFtpNoErr) << ReplyText();
    for (const std::string& n : names)
        EXPECT_EQ(Get("odd/" + n).data, n == "empty.bin" ? "" : "bytes of " + n) << n;
    ASSERT_EQ(Text(kCmdChangeDir, "odd"), kFtpNoErr);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_TRUE(Exists("odd/void/"));
    std::vector<std::string> expected = names;
    expected.push_back("..");
    expected.push_back("void");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListedNames(), expected);
    ASSERT_EQ(Text(kCmdChangeDir, ".."), kFtpNoErr);
    const std::string down = local + "/down";
    fs::create_directories(down);
    ASSERT_EQ(List(ListOf({LocalHeader(down, 1), Entry("odd", true)}), kCmdDownload), kFtpNoErr)
        << ReplyText();
    for (const std::string& n : names)
        EXPECT_EQ(ReadAll(down + "/odd/" + n), n == "empty.bin" ? "" : "bytes of " + n) << n;
    EXPECT_TRUE(fs::is_directory(down + "/odd/void"));
}

// A file that grows while it is sent gives no more than the length announced for it; one that shrank
// ends the request as failed (the layer then reports the body incomplete).
TEST_F(S3Client, AnUploadReadsNoFurtherThanTheAnnouncedLength) {
    WriteAll(local + "/changing.bin", std::string(200, 'g'));
    const int fd = open((local + "/changing.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        uint64_t announced;
        std::vector<int> reads; // what each read of 64 bytes from byte 90 gives
    } const cases[] = {{100, {10, 0}}, {300, {64, 46, -1}}};
    char buffer[64];
    for (const Case& c : cases) {
        client->forkRef = fd;
        client->transferSize = c.announced;
        client->forkMark = 90;
        for (const int expected : c.reads)
            EXPECT_EQ(client->ReadUploadChunk(sizeof buffer, buffer), expected) << c.announced;
    }
    client->forkRef = -1;
    close(fd);
}

// A stop in the middle of an upload is reported as a stop and leaves no descriptor open; the next upload
// of the file goes through whole.
TEST_F(S3Client, AStoppedUploadLeavesNoDescriptorOpenAndTheNextOneIsWhole) {
    // The descriptors open on the local file (the connections the request layer keeps come and go).
    const auto openOnFile = [this] {
        int count = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            count += fs::read_symlink(fd.path(), error) == fs::path(local + "/big.bin") ? 1 : 0;
        }
        return count;
    };
    const std::string big = testenv::Pattern(64u << 20, 7);
    WriteAll(local + "/big.bin", big);
    Open(bucketName);
    // The test server keeps what arrived of a cut upload: the next upload overwrites it.
    main.Script(kFtpFileExistErr, kAnswerGoOn);

    auto items = UploadOf("big.bin", big.size(), 0);
    const int finished = main.CountOf(kMsgFinished);
    ASSERT_TRUE(client->BeginAsyncCommand(kCmdUpload, items.get()));
    // Any progress report shows the bytes moving; which kind comes first depends on the pace.
    ASSERT_TRUE(main.RunUntil(
        [&] {
            int reports = 0;
            for (const int kind :
                 {kMsgFileProgress, kMsgJobProgress, kMsgFileProgressSpeed, kMsgJobProgressSpeed})
                reports += main.CountOf(kind);
            return reports > 0;
        },
        60000));
    client->RequestStop();
    ASSERT_TRUE(main.RunUntil([&] { return main.CountOf(kMsgFinished) > finished; }, 60000));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !client->IsRunning(); }));
    EXPECT_EQ(client->state, kFtpUserErr);
    EXPECT_EQ(openOnFile(), 0);

    ASSERT_EQ(List(UploadOf("big.bin", big.size(), 0), kCmdUpload), kFtpNoErr) << ReplyText();
    EXPECT_TRUE(Get("big.bin").data == big);
    EXPECT_EQ(openOnFile(), 0);
}

// A download over a local file whose object went away in the meantime: the local file keeps its bytes.
TEST_F(S3Client, AFailedOverwriteLeavesTheLocalFileAsItWas) {
    ASSERT_EQ(Put("gone.txt", "remote version"), S3StatusOK);
    WriteAll(local + "/gone.txt", "the only copy of the local version");
    main.Script(kFtpFileExistErr, kAnswerGoOn);
    Open(bucketName);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    const FileInfoClass listed(*Listed("gone.txt"));
    S3Outcome removed;
    const S3BucketContext context = Bucket(bucketName);
    S3_delete_object(&context, "gone.txt", nullptr, &S3Outcome::kResponse, &removed);
    ASSERT_EQ(removed.status, S3StatusOK);
    EXPECT_NE(List(ListOf({LocalHeader(local, 1), new FileInfoClass(listed)}), kCmdDownload), kFtpNoErr);
    EXPECT_EQ(ReadAll(local + "/gone.txt"), "the only copy of the local version");
}

// A server of its own, stopped in the middle of a GET: the download ends as failed, its part marked for a
// resume, and the next request reports the server gone.
class S3ClientServerGone : public S3Client {};

TEST_F(S3ClientServerGone, AServerThatDiesMidDownloadLeavesAResumablePartAndAFailure) {
    const std::string object = testenv::Pattern(30u << 20, 8);
    ASSERT_EQ(Put("obj.bin", object), S3StatusOK);
    client->serverInfo = std::make_unique<CServerInfo>();
    Open(bucketName);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    DownloadInterrupted("obj.bin", [] { server->Stop(); });
    EXPECT_NE(client->state, kFtpNoErr);
    const FSRef part{local + "/obj.bin"};
    const std::string got = ReadAll(part.path);
    EXPECT_LT(got.size(), object.size());
    EXPECT_TRUE(got == object.substr(0, got.size()));
    OSType type = 0, creator = 0;
    ASSERT_EQ(FSGetTypeCreator(&part, &type, &creator), noErr);
    EXPECT_EQ(type, OSTypeFromText("kest"));
    EXPECT_EQ(Run(kCmdListFolder, nullptr), kFtpReplyErr);
    EXPECT_FALSE(ReplyText().empty());
}

TEST_F(S3Client, AFullDiskIsAskedAboutAndASkipCountsTheObject) {
    const std::string object = testenv::Pattern(4u << 20, 3);
    ASSERT_EQ(Put("large.bin", object), S3StatusOK);
    ASSERT_EQ(Put("grows.bin", "small at first"), S3StatusOK);
    const std::string small = local + "/small";
    fs::create_directories(small);
    // The worker threads started from here on share this thread's mounts.
    testenv::SmallTmpfs tmpfs;
    std::string why;
    if (!tmpfs.Mount(small, 1024, &why))
        GTEST_SKIP() << why;
    main.Script(kFtpDiskFullErr, {{kAnswerSkip}, {kAnswerStop}});
    Open(bucketName);
    ASSERT_EQ(Run(kCmdListFolder, nullptr), kFtpNoErr);
    const FileInfoClass grows(*Listed("grows.bin"));
    ASSERT_EQ(List(ListOf({LocalHeader(small, 1), new FileInfoClass(*Listed("large.bin"))}), kCmdDownload),
              kFtpNoErr);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_FALSE(fs::exists(small + "/large.bin"));
    EXPECT_DOUBLE_EQ(client->doneBytes, static_cast<double>(object.size()));

    // The disk also fills while the bytes arrive: the object grew after it was listed, past the room
    // reserved.
    ASSERT_EQ(Put("grows.bin", testenv::Pattern(4u << 20, 9)), S3StatusOK);
    EXPECT_EQ(List(ListOf({LocalHeader(small, 1), new FileInfoClass(grows)}), kCmdDownload), kFtpDiskFullErr);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 2);
}

TEST_F(S3Client, ASourceThatAppearsLateIsSentOnTheRetry) {
    Open(bucketName);
    FSSpec late{kLocalVolumeRefNum, local, "late.txt"};
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Put in place whole, so that the retry never finds it empty.
        WriteAll(local + "/late.txt.tmp", "arrived late");
        fs::rename(local + "/late.txt.tmp", local + "/late.txt");
    });
    char name[] = "late.txt";
    const bool sent = client->SendFile(&late, nullptr, name, 0);
    writer.join();
    EXPECT_TRUE(sent) << client->state;
    EXPECT_EQ(Get("late.txt").data, "arrived late");
    // Never there: state 32.
    FSSpec missing{kLocalVolumeRefNum, local, "missing.txt"};
    char other[] = "missing.txt";
    EXPECT_FALSE(client->SendFile(&missing, nullptr, other, 0));
    EXPECT_EQ(client->state, kFtpFileReadErr);
}

TEST_F(S3Client, ASignedLinkFetchesTheObjectUntilItExpires) {
    ASSERT_EQ(Put("web/page.txt", "signed content"), S3StatusOK);
    Open(bucketName);
    EXPECT_EQ(client->MakeHTTPLink("", 0).Text(), std::string());
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // An hour, a date past 2038 (beyond what a week-long link allows), and a time already past.
    for (const auto& [expires, fetched] :
         std::vector<std::pair<int64_t, bool>>{{now + 3600, true}, {2240524800, true}, {now - 60, false}}) {
        const std::string link =
            client->MakeHTTPLink(("/" + bucketName + "/web/page.txt").c_str(), expires).Text();
        ASSERT_EQ(link.rfind("https://", 0), 0u) << link;
        const std::string out = local + "/fetched.txt";
        fs::remove(out);
        const std::string command = "curl -sf --cacert '" + server->AuthorityPath() + "' -o '" + out + "' '" +
                                    link + "' --resolve '" + bucketName +
                                    ".s3.localhost:" + std::to_string(server->Port()) + ":127.0.0.1'";
        EXPECT_EQ(std::system(command.c_str()) == 0, fetched) << command;
        EXPECT_EQ(ReadAll(out), fetched ? "signed content" : "") << expires;
    }
}

} // namespace
