// The offline listing cache on a real index in the test's own Caches folder.
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/tests/StoreTestSupport.h"
#include "platform/folders/SpecialFolders.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using storetest::ModeOf;

std::string ReadAll(FILE* file) {
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, n);
    return text;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

class OfflineBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(UserCachesFolder() + "/Kestrow/Offline"); // each test starts empty
        now = 1'800'000'000;
        SetStoreClockHook([this] { return now; });
    }
    void TearDown() override {
        SetStoreClockHook({});
        SetStoreSleepHook({});
    }

    // Caches one listing of (server, user, path) holding text; the cached file's full path.
    static std::string Cache(DBOfflineBrowser& cache, const char* server, const char* user, const char* path,
                             const std::string& text) {
        cache.FindListing(server, user, path, 0);
        FILE* file = cache.CreateListing();
        EXPECT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        cache.CommitListing(file);
        return cache.FindListing(server, user, path, 0).Text();
    }

    std::string Index() const { return UserCachesFolder() + "/Kestrow/Offline/offline.Index"; }
    int Rows() {
        storetest::Connection index(Index());
        return std::stoi(index.Value("select count(*) from folders"));
    }

    time_t now = 0;
};

TEST_F(OfflineBrowser, ListingsAreKeptInAPrivateFolderAndFoundAgain) {
    DBOfflineBrowser cache;
    ASSERT_TRUE(cache.OpenDatabase());
    const std::string folder = UserCachesFolder() + "/Kestrow/Offline/";
    EXPECT_EQ(cache.FolderPath().Text(), folder);
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(Index()), 0600);

    // Names a server can send: quotes of both kinds, and a path longer than any fixed statement buffer.
    const std::string quoted = "/pub/it's \"here\"; DROP TABLE folders; --";
    const std::string longPath = "/" + std::string(3000, 'd') + "/\"x\"";
    const std::string listing = "drwxr-xr-x 2 u g 4096 Jan 5 12:00 docs\r\n";
    const std::string file1 = Cache(cache, "ftp.example.org", "o'neil", quoted.c_str(), listing);
    const std::string file2 = Cache(cache, "ftp.example.org", "o'neil", longPath.c_str(), "other\r\n");
    ASSERT_FALSE(file1.empty());
    ASSERT_FALSE(file2.empty());
    EXPECT_NE(file1, file2);
    EXPECT_EQ(ModeOf(file1), 0600);
    EXPECT_EQ(file1.rfind(folder, 0), 0u);

    DBOfflineBrowser other; // another client, reading what the first one cached
    FILE* read = other.OpenListing("ftp.example.org", "o'neil", quoted.c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ReadAll(read), listing);
    std::fclose(read);
    EXPECT_EQ(other.OpenListing("ftp.example.org", "oneil", quoted.c_str()), nullptr);
    EXPECT_EQ(other.OpenListing("ftp.example.org", "o'neil", "/pub"), nullptr);
    EXPECT_EQ(Rows(), 2);
}

class KeyedClient : public CFtpClient {
public:
    ~KeyedClient() override { StopAndWaitForRun(); }
};

// A client keyed by its host as given (no server of its own named at login, as SFTP's) may have been given an
// address typed with its password: the index keeps the address without it.
TEST_F(OfflineBrowser, AHostTypedWithItsPasswordIsKeptWithoutIt) {
    KeyedClient client;
    client.host = "sftp://bob:s3cret@example.org:2222/pub";
    client.user = "bob";
    EXPECT_STREQ(client.OfflineServerKey().Text(), "sftp://bob@example.org:2222/pub");
    DBOfflineBrowser cache;
    ASSERT_TRUE(cache.OpenDatabase());
    EXPECT_FALSE(Cache(cache, client.OfflineServerKey().Text(), "bob", "/pub", "a.txt\r\n").empty());
    storetest::Connection index(Index());
    EXPECT_EQ(index.Value("select server from servers"), "sftp://bob@example.org:2222/pub");
}

TEST_F(OfflineBrowser, PathsWithAndWithoutTrailingSlashNameOneFolder) {
    DBOfflineBrowser cache;
    const std::string file = Cache(cache, "h", "u", "/a/b/", "x\r\n");
    EXPECT_EQ(cache.FindListing("h", "u", "/a/b", 0).Text(), file);
    // An index written with the slash kept is read the same way.
    {
        storetest::Connection index(Index());
        ASSERT_EQ(index.Exec("update folders set path = '/a/b/'"), SQLITE_OK);
    }
    EXPECT_EQ(cache.FindListing("h", "u", "/a/b", 0).Text(), file);
    EXPECT_TRUE(cache.RemoveFolderListing("h", "u", "/a/b"));
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(OfflineBrowser, ANewListingReplacesTheOldOneAndItsFile) {
    DBOfflineBrowser a, b;
    const std::string first = Cache(a, "h", "u", "/pub", "one\r\n");
    const std::string second = Cache(b, "h", "u", "/pub", "two\r\n");
    EXPECT_NE(first, second);
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(Rows(), 1);
    FILE* read = a.OpenListing("h", "u", "/pub");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ReadAll(read), "two\r\n");
    std::fclose(read);
}

TEST_F(OfflineBrowser, LinkFiles) {
    DBOfflineBrowser cache;
    const std::string listing = Cache(cache, "h", "u", "/pub", "lrwxrwxrwx 1 u g 3 Jan 5 2010 l -> d\r\n");
    FILE* links = cache.CreateLinkListing();
    ASSERT_NE(links, nullptr);
    std::fputs("l -> d\n", links);
    cache.CommitLinkListing(links);
    const std::string linkFile = cache.FindListing("h", "u", "/pub", 1).Text();
    ASSERT_FALSE(linkFile.empty());
    EXPECT_EQ(ModeOf(linkFile), 0600);
    FILE* read = cache.OpenLinkListing("h", "u", "/pub", false);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ReadAll(read), "l -> d\n");
    std::fclose(read);
    EXPECT_EQ(Rows(), 2);

    // A new resolution that found no folder link: the file goes, and the old row with its file too.
    FILE* empty = cache.CreateLinkListing();
    ASSERT_NE(empty, nullptr);
    cache.CommitLinkListing(empty);
    EXPECT_FALSE(Exists(linkFile));
    EXPECT_EQ(cache.FindListing("h", "u", "/pub", 1).Text(), std::string());
    EXPECT_EQ(Rows(), 1);

    // Discarding a listing drops its link file with it.
    links = cache.CreateLinkListing();
    std::fputs("l -> d\n", links);
    cache.CommitLinkListing(links);
    const std::string linkFile2 = cache.FindListing("h", "u", "/pub", 1).Text();
    FILE* open = cache.OpenListing("h", "u", "/pub");
    ASSERT_NE(open, nullptr);
    cache.DiscardListing(open);
    EXPECT_FALSE(Exists(listing));
    EXPECT_FALSE(Exists(linkFile2));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(OfflineBrowser, RemovingAFolderWithoutListingTouchesNothing) {
    DBOfflineBrowser cache;
    const std::string kept = Cache(cache, "h", "u", "/pub", "x\r\n");
    EXPECT_FALSE(cache.RemoveFolderListing("h", "u", "/other"));
    EXPECT_FALSE(cache.RemoveFolderListing("h", "someone", "/pub"));
    EXPECT_TRUE(Exists(kept));
    EXPECT_EQ(Rows(), 1);
}

TEST_F(OfflineBrowser, ExpiryAfter40Or400Hours) {
    DBOfflineBrowser cache;
    const std::string file = Cache(cache, "h", "u", "/old", "x\r\n");
    now += kOfflineShortAgeSeconds; // exactly 40 hours: still young enough
    cache.ExpireOldListings(true);
    EXPECT_TRUE(Exists(file));
    now += 1;
    cache.ExpireOldListings(false);
    EXPECT_TRUE(Exists(file));
    cache.ExpireOldListings(true);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Rows(), 0);

    const std::string file2 = Cache(cache, "h", "u", "/old", "y\r\n");
    now += kOfflineLongAgeSeconds;
    cache.ExpireOldListings(false);
    EXPECT_TRUE(Exists(file2));
    now += 1;
    cache.ExpireOldListings(false);
    EXPECT_FALSE(Exists(file2));
}

TEST_F(OfflineBrowser, AListingOlderThanTheLimitIsNotReadWhileTheProgramRuns) {
    DBOfflineBrowser cache;
    const std::string file = Cache(cache, "h", "u", "/pub", "x\r\n");
    now += kOfflineShortAgeSeconds; // the default limit, exactly
    EXPECT_EQ(cache.FindListing("h", "u", "/pub", 0).Text(), file);
    now += 1;
    EXPECT_EQ(cache.OpenListing("h", "u", "/pub"), nullptr);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(OfflineBrowser, ABusyIndexIsAMissAfterBoundedWaits) {
    {
        DBOfflineBrowser first;
        Cache(first, "h", "u", "/pub", "x\r\n");
    }
    // The index keeps a write-ahead log, where only a connection holding the file itself keeps others out.
    auto locker = std::make_unique<storetest::Connection>(Index());
    ASSERT_EQ(locker->Exec("pragma locking_mode=exclusive"), SQLITE_OK);
    ASSERT_EQ(locker->Exec("begin exclusive"), SQLITE_OK);
    ASSERT_EQ(locker->Exec("update folders set time = time"), SQLITE_OK);
    std::vector<int> waits;
    SetStoreSleepHook([&](int ms) { waits.push_back(ms); });
    DBOfflineBrowser cache;
    EXPECT_EQ(cache.FindListing("h", "u", "/pub", 0).Text(), std::string()); // a miss, not a hang
    // Each statement of the opening is tried kStoreBusyAttempts times: never an endless wait.
    EXPECT_FALSE(waits.empty());
    EXPECT_LE(waits.size(), 4u * (kStoreBusyAttempts - 1));
    for (const int ms : waits)
        EXPECT_TRUE(ms == kStoreBusyWaitMs || ms == kOfflineStepBusyWaitMs) << ms;
    locker.reset();
    EXPECT_NE(cache.FindListing("h", "u", "/pub", 0).Text(), std::string());
}

// Dropping a listing after an upload must not wait for the disk (it is busy writing out the file that just
// arrived), yet the index is read again by the next run: a program that dies right after a change leaves
// the change in place and the index whole.
TEST_F(OfflineBrowser, ChangesDoNotWaitForTheDiskAndSurviveTheProgramDying) {
    {
        DBOfflineBrowser cache;
        ASSERT_TRUE(cache.OpenDatabase());
        storetest::Connection index(Index());
        EXPECT_EQ(index.Value("pragma journal_mode"), "wal");
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(cache.Handle(), "pragma synchronous", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement, 0), 1); // NORMAL: the log is synced at checkpoints only
        sqlite3_finalize(statement);
        Cache(cache, "h", "u", "/kept", "k\r\n");
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DBOfflineBrowser cache;
        Cache(cache, "h", "u", "/pub", "x\r\n");
        Cache(cache, "h", "u", "/other", "y\r\n");
        cache.RemoveFolderListing("h", "u", "/kept");
        _exit(0); // no close, no checkpoint: what the log holds is all there is
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    storetest::Connection index(Index());
    EXPECT_EQ(index.Value("pragma integrity_check"), "ok");
    EXPECT_EQ(Rows(), 2);
    DBOfflineBrowser next;
    FILE* read = next.OpenListing("h", "u", "/other");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(ReadAll(read), "y\r\n");
    std::fclose(read);
    EXPECT_EQ(next.OpenListing("h", "u", "/kept"), nullptr);
}

} // namespace
