// The protocol layer against the real OpenSSH sftp-server over a socket pair, serving a temporary folder.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpGlob.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"
#include "testenv/support/SftpServerProcess.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SftpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills the six X characters in place, so pattern itself becomes the name of the
        // new folder.
        char pattern[] = "/tmp/kestrow-sftp.XXXXXX"; // "-" and "." are glob-quoted in the current path
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        // The path is resolved, so root matches the absolute folder the server reports; the check
        // on SftpCurrentFolder below compares against root directly.
        ASSERT_NE(realpath(pattern, real), nullptr);
        root = real;
        std::string error;
        ASSERT_TRUE(server.Start(root, &error)) << error;
        client = std::make_unique<SCFtpClient>();
        // The client end of the socket pair serves as both the read and the write descriptor. The
        // trace filter and the client object are handed in so that connection traffic and state
        // land on this fixture's client.
        conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, kSftpOutstandingRequests,
                        SftpTraceFilter, client.get());
        ASSERT_NE(conn, nullptr);
    }

    void TearDown() override {
        // The connection is released before the server process is stopped, so it never outlives
        // the peer it talks to.
        conn.reset();
        server.Stop();
        // root stays empty when SetUp failed before mkdtemp's result was stored, and then nothing
        // is removed.
        if (!root.empty())
            fs::remove_all(root); // the folder this test made
    }

    std::string Path(const std::string& name) const { return root + "/" + name; }

    void MakeFile(const std::string& name, size_t size = 0, mode_t mode = 0644) {
        // The temporary stream is closed at the end of this statement, so the size bytes are on
        // disk before chmod runs.
        std::ofstream(Path(name), std::ios::binary) << std::string(size, 'z');
        chmod(Path(name).c_str(), mode);
    }

    // symlink_status does not follow links, so a link counts as present even when its target is
    // gone.
    bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(Path(name))); }

    mode_t ModeOf(const std::string& name) const {
        struct stat st {};
        stat(Path(name).c_str(), &st);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits. A failed stat leaves st zeroed, which gives 0.
        return st.st_mode & 07777;
    }

    // Take drains the sink, so each call returns only lines logged since the previous call. Tests
    // also call it just to discard lines.
    std::string Lines() {
        std::string all;
        for (const std::string& line : sink.Take())
            all += line;
        return all;
    }

    SftpLogSink sink;
    // Members are destroyed in reverse order, so this scope ends before the sink it points to.
    SftpLogScope scope{&sink};
    std::string root;
    testenv::SftpServerProcess server;
    std::unique_ptr<SCFtpClient> client;
    // Declared after client, conn is destroyed first and never holds a dangling client pointer.
    std::unique_ptr<SftpConnection> conn;
};

TEST_F(SftpServerTest, VersionRealPathAndFolderChanges) {
    EXPECT_EQ(conn->version, 3u);
    EXPECT_EQ(conn->blockSize, kSftpBlockSize);
    // The handshake leaves the request counter untouched, so the first real request gets id 1.
    EXPECT_EQ(conn->nextId, 1u) << "INIT takes no id";

    std::string cwd = ".";
    // A result of 1 means success; resolving "." uses id 1 and moves nextId to 2.
    EXPECT_EQ(SftpCurrentFolder(*conn, cwd), 1);
    EXPECT_EQ(cwd, root);
    EXPECT_EQ(conn->nextId, 2u);

    fs::create_directory(Path("sub"));
    MakeFile("plain");
    // Failures return 0, log one error line and leave cwd as it was.
    EXPECT_EQ(SftpChangeFolder(*conn, "plain", cwd), 0);
    EXPECT_EQ(Lines(), "error: Can't change directory: \"" + Path("plain") + "\" is not a directory\r\n");
    EXPECT_EQ(cwd, root);
    EXPECT_EQ(SftpChangeFolder(*conn, "missing", cwd), 0);
    EXPECT_EQ(Lines(), "error: Couldn't stat remote file: No such file or directory\r\n");
    EXPECT_EQ(SftpChangeFolder(*conn, "sub", cwd), 1);
    EXPECT_EQ(cwd, Path("sub"));
    EXPECT_EQ(SftpChangeFolder(*conn, "..", cwd), 1);
    EXPECT_EQ(cwd, root);
    // A real path past the old 999-byte limit is kept whole.
    std::string deep = root;
    // Five 200-byte components, each with its slash, add 1005 bytes to root.
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(200, char('a' + i));
    fs::create_directories(deep);
    // Only the part below root is passed, so the client joins it to cwd itself.
    EXPECT_EQ(SftpChangeFolder(*conn, deep.substr(root.size() + 1), cwd), 1);
    EXPECT_EQ(cwd, deep);
    EXPECT_GT(cwd.size(), 1000u);
    // cwd is put back so the later requests start from root.
    cwd = root;

    std::string handle;
    EXPECT_FALSE(SftpOpenFolder(*conn, Path("plain"), &handle));
    EXPECT_EQ(Lines(), "error: Can't ls: \"" + Path("plain") + "\" is not a directory\r\n");
    ASSERT_TRUE(SftpOpenFolder(*conn, root, &handle));
    EXPECT_EQ(SftpClose(*conn, handle), 0);
    EXPECT_EQ(client->state, kFtpNoErr);
    EXPECT_FALSE(conn->broken);
}

// A rename the user agreed may replace: the server's posix-rename where offered, else the old item set aside
// in its folder until the new one is in place. Either way nothing is left aside, and an item that cannot move
// leaves the target as it was.
TEST_F(SftpServerTest, AReplacingRenameTakesTheNameWithOrWithoutTheExtension) {
    // The server must offer posix-rename; its extension list is copied so each case can offer it
    // or withhold it.
    ASSERT_TRUE(conn->HasExtension(kSftpPosixRenameExtension, kSftpPosixRenameVersion));
    const auto offered = conn->extensions;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    };
    const auto read = [&](const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        bool extension;
        bool sourceThere;
        int result;
        const char* atTarget;
    } cases[] = {
        {"posix-rename", true, true, kSftpResultOk, "new"},
        {"aside and in", false, true, kSftpResultOk, "new"},
        {"posix-rename without a source", true, false, kSftpResultFailed, "old"},
        {"aside without a source: the old item comes back", false, false, kSftpResultFailed, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty list makes the client take the set-aside path instead of posix-rename.
        conn->extensions = c.extension ? offered : decltype(offered){};
        write("target.txt", "old");
        if (c.sourceThere)
            write("source.txt", "new");
        EXPECT_EQ(SftpReplacePath(*conn, "source.txt", "target.txt", root), c.result) << Lines();
        EXPECT_EQ(read("target.txt"), c.atTarget);
        EXPECT_FALSE(Exists("source.txt"));
        // Only target.txt may remain: the source has moved or never existed, and no set-aside copy
        // is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 1) << "nothing set aside";
        EXPECT_FALSE(conn->broken);
        // Each case's log lines are discarded so they do not reach the next case's failure
        // message.
        Lines();
    }
    // Without the extension a folder is neither set aside nor put in place of a file.
    conn->extensions.clear();
    fs::create_directory(Path("folder"));
    // Both directions fail whether the folder is the target or the source, and the checks below
    // confirm that neither item was touched.
    EXPECT_EQ(SftpReplacePath(*conn, "target.txt", "folder", root), kSftpResultFailed);
    EXPECT_EQ(SftpReplacePath(*conn, "folder", "target.txt", root), kSftpResultFailed);
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(read("target.txt"), "old");
    EXPECT_NE(Lines().find("a folder is in the way"), std::string::npos);
}

TEST_F(SftpServerTest, ListingLinesOfKnownFiles) {
    // One age is an hour and one is 60 seconds, both shown with a time of day. The third is
    // 18,144,000 seconds, about 210 days, and is shown with a year instead.
    const time_t now = time(nullptr);
    struct Item {
        const char* name;
        size_t size;
        mode_t mode;
        time_t age;
        const char* dateFormat;
    } items[] = {
        {"notes.txt", 2048, 0644, 3600, "%b %e %H:%M"},
        {"old.bin", 7, 0600, 7 * 30 * 86400, "%b %e  %Y"},
        {"tool", 12345, 04755, 60, "%b %e %H:%M"},
    };
    for (const Item& item : items) {
        MakeFile(item.name, item.size, item.mode);
        // The access and modification times are both set to the item's age.
        const timeval times[2] = {{now - item.age, 0}, {now - item.age, 0}};
        ASSERT_EQ(utimes(Path(item.name).c_str(), times), 0);
    }
    fs::create_directory(Path("folder"));
    std::vector<SftpDirEntry> entries;
    ASSERT_EQ(SftpReadWholeFolder(*conn, root, false, &entries), 0);
    // Three files, one folder, "." and "..".
    ASSERT_EQ(entries.size(), 6u); // with "." and ".."
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    int found = 0;
    for (const SftpDirEntry& entry : entries) {
        for (const Item& item : items) {
            if (entry.filename != item.name)
                continue;
            ++found;
            char mode[12];
            SftpModeText(S_IFREG | item.mode, mode);
            char expected[1024];
            const time_t modified = now - item.age;
            tm local{};
            localtime_r(&modified, &local);
            char date[32];
            strftime(date, sizeof date, item.dateFormat, &local);
            // The expected line uses a link count of 0, the test's own uid and gid, a size
            // right-aligned to 8 columns, then the date and the name.
            snprintf(expected, sizeof expected, "%s %3u %-8u %-8u %8zu %s %s", mode, 0u, uid, gid, item.size,
                     date, item.name);
            // The listing line is rendered against the same now, so the choice between time and
            // year matches the strftime format above.
            EXPECT_EQ(SftpLongListingLine(entry.filename.c_str(), SftpAttribToStat(entry.attrib), true, now),
                      expected);
        }
        if (entry.filename == "folder") {
            EXPECT_EQ(entry.attrib.perm & kSftpTypeMask, kSftpTypeDirectory);
        }
    }
    EXPECT_EQ(found, 3);

    // A missing folder yields the protocol status code rather than 0, and logs the open failure.
    EXPECT_EQ(SftpReadWholeFolder(*conn, Path("nothing"), false, &entries),
              static_cast<int>(kSftpNoSuchFile));
    EXPECT_EQ(Lines(), "error: Couldn't get handle: No such file or directory\r\n");
    EXPECT_FALSE(conn->broken);
}

TEST_F(SftpServerTest, FolderAndFileRequests) {
    std::string cwd = root;
    EXPECT_EQ(SftpMakeFolder(*conn, "made", cwd), 1);
    EXPECT_TRUE(fs::is_directory(Path("made")));
    // Creating an existing folder fails with the server's generic Failure text.
    EXPECT_EQ(SftpMakeFolder(*conn, "made", cwd), 0);
    EXPECT_EQ(Lines(), "error: Couldn't create directory: Failure\r\n");
    EXPECT_EQ(SftpRenamePath(*conn, "made", "renamed", cwd), 1);
    EXPECT_TRUE(fs::is_directory(Path("renamed")));
    EXPECT_FALSE(Exists("made"));
    EXPECT_EQ(SftpRemoveFolder(*conn, "renamed", cwd), 1);
    EXPECT_FALSE(Exists("renamed"));
    EXPECT_EQ(SftpRemoveFolder(*conn, "renamed", cwd), 0);
    EXPECT_EQ(Lines(), "error: Couldn't remove directory: No such file or directory\r\n");
    EXPECT_EQ(SftpRenamePath(*conn, "gone", "other", cwd), 0);
    EXPECT_EQ(Lines(), "error: Couldn't rename file \"" + Path("gone") + "\" to \"" + Path("other") +
                           "\": No such file or directory\r\n");

    MakeFile("size.dat", 12345);
    // size starts at 1 so the test can see that a miss resets it to 0 along with the -1 result.
    uint64_t size = 1;
    EXPECT_EQ(SftpRemoteSize(*conn, "size.dat", cwd, &size), 1);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(SftpRemoteSize(*conn, "none.dat", cwd, &size), -1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Lines(), "error: File \"" + Path("none.dat") + "\" not found.\r\n");
    // The name is joined to cwd locally; the client state check confirms no error was recorded.
    EXPECT_EQ(SftpUploadPath("up.txt", cwd), Path("up.txt"));
    EXPECT_EQ(client->state, kFtpNoErr);
}

TEST_F(SftpServerTest, PatternsRemoveAndMatchByGlob) {
    for (const char* name : {"a1", "a12", "ab", "b1"})
        MakeFile(name);
    std::vector<std::string> matches;
    // a[0-9]* takes a1 and a12 but not ab, whose second character is no digit.
    EXPECT_EQ(SftpRemoteGlob(*conn, root + "/a[0-9]*", 0, nullptr, &matches), 0);
    EXPECT_EQ(matches, (std::vector<std::string>{Path("a1"), Path("a12")}));
    // The brace lists b before a, yet the results come back in byte order.
    EXPECT_EQ(SftpRemoteGlob(*conn, root + "/{b,a}1", GLOB_BRACE, nullptr, &matches), 0);
    EXPECT_EQ(matches, (std::vector<std::string>{Path("a1"), Path("b1")})) << "sorted by bytes";
    EXPECT_EQ(SftpRemoteGlob(*conn, root + "/z*", 0, nullptr, &matches), GLOB_NOMATCH);
    EXPECT_TRUE(matches.empty());
    // No match with the no-check flag gives the pattern, unquoted: the quoted name, never another item.
    EXPECT_EQ(SftpRemoteGlob(*conn, SftpGlobQuote(root) + "/\\[9\\].txt", GLOB_NOCHECK, nullptr, &matches),
              0);
    EXPECT_EQ(matches, (std::vector<std::string>{Path("[9].txt")}));
    // With NOESCAPE the backslash is an ordinary byte and survives in the returned name.
    EXPECT_EQ(SftpRemoteGlob(*conn, root + "/z\\*", GLOB_NOCHECK | GLOB_NOESCAPE, nullptr, &matches), 0);
    EXPECT_EQ(matches, (std::vector<std::string>{Path("z\\*")}));

    // The relative pattern is joined to root, so a* removes all three names that start with a.
    EXPECT_EQ(SftpRemoveFiles(*conn, "a*", root), 1);
    EXPECT_FALSE(Exists("a1"));
    EXPECT_FALSE(Exists("a12"));
    EXPECT_FALSE(Exists("ab"));
    EXPECT_TRUE(Exists("b1"));
    EXPECT_EQ(SftpRemoveFiles(*conn, "c*", root), 0) << "no match removes the pattern as given";
    EXPECT_EQ(Lines(), "error: Couldn't delete file: No such file or directory\r\n");
    EXPECT_EQ(SftpRemoveFiles(*conn, std::string(1100, 'b') + "*", root), 0) << "a pattern too long fails";
    // The reported length is the joined pattern: root, the slash, 1100 b characters and the star.
    EXPECT_EQ(Lines(), "error: Pattern too long (" + std::to_string(root.size() + 1 + 1101) + " bytes)\r\n");
    EXPECT_TRUE(Exists("b1"));
    // A folder among the matches is refused by REMOVE; the files after it still go, and the whole call fails.
    ASSERT_EQ(mkdir(Path("d0").c_str(), 0755), 0);
    MakeFile("d1");
    // The d0 folder makes REMOVE fail, so the call returns 0 even though d1 is removed.
    EXPECT_EQ(SftpRemoveFiles(*conn, "d*", root), 0);
    EXPECT_TRUE(Exists("d0"));
    EXPECT_FALSE(Exists("d1"));
    Lines();
    EXPECT_EQ(client->state, kFtpNoErr);
}

TEST_F(SftpServerTest, QuotedNamesReachOnlyThemselves) {
    for (const char* name : {"[1].txt", "1.txt", "a\\b", "ab", "x{y}.txt", "xy.txt"})
        MakeFile(name, 0, 0600);
    // cwd is quoted because the client joins it into patterns that the glob then expands.
    const std::string cwd = SftpGlobQuote(root);
    // The argument is an octal mode, a space, then a quoted name; each name must reach only its
    // own file and leave xy.txt and ab alone.
    EXPECT_EQ(SftpSetMode(*conn, "644 " + SftpGlobQuote("x{y}.txt"), cwd), 1);
    EXPECT_EQ(SftpSetMode(*conn, "4755 " + SftpGlobQuote("a\\b"), cwd), 1);
    EXPECT_EQ(ModeOf("x{y}.txt"), 0644u);
    EXPECT_EQ(ModeOf("a\\b"), 04755u);
    EXPECT_EQ(ModeOf("xy.txt"), 0600u);
    EXPECT_EQ(ModeOf("ab"), 0600u);

    EXPECT_EQ(SftpRemoveFiles(*conn, SftpGlobQuote("[1].txt"), cwd), 1);
    EXPECT_EQ(SftpRemoveFiles(*conn, SftpGlobQuote("a\\b"), cwd), 1);
    EXPECT_EQ(SftpRemoveFiles(*conn, SftpGlobQuote("x{y}.txt"), cwd), 1);
    EXPECT_FALSE(Exists("[1].txt"));
    EXPECT_FALSE(Exists("a\\b"));
    EXPECT_FALSE(Exists("x{y}.txt"));
    EXPECT_TRUE(Exists("1.txt"));
    EXPECT_TRUE(Exists("ab"));
    EXPECT_TRUE(Exists("xy.txt"));

    // An invalid octal digit and a missing name both fail, and each logs exactly one line, which
    // the count of two below confirms.
    EXPECT_EQ(SftpSetMode(*conn, "75x " + SftpGlobQuote("ab"), cwd), 0);
    EXPECT_EQ(SftpSetMode(*conn, "644", cwd), 0);
    EXPECT_EQ(ModeOf("ab"), 0600u);
    EXPECT_EQ(sink.Take().size(), 2u);
    EXPECT_EQ(client->state, kFtpNoErr);
}

TEST_F(SftpServerTest, TraceShowsEachPacketOnceWithItsKind) {
    // Long names: each NAME reply is far larger than one 4,096-byte piece, and every piece is traced.
    for (int i = 0; i < 250; ++i)
        MakeFile(std::string(150, 'n') + std::to_string(i));
    testenv::ScriptedMainThread main;
    main.Attach(*client);
    client->traceLevel = 1;
    int listed = -2;
    // The worker opens its own scope on the same sink, so the error from the final REMOVE still
    // reaches Lines().
    OnWorker(main, [&] {
        SftpLogScope workerScope(&sink);
        std::vector<SftpDirEntry> entries;
        if (SftpReadWholeFolder(*conn, root, false, &entries) == 0)
            listed = static_cast<int>(entries.size());
        SftpRemove(*conn, Path("missing"));
    });
    // 250 files plus "." and "..".
    EXPECT_EQ(listed, 252);
    const std::vector<std::string> traces = Traces(main);
    ASSERT_GE(traces.size(), 10u);
    // The trace opens with the OPENDIR and HANDLE exchange and then the first READDIR and its NAME
    // reply.
    EXPECT_EQ(std::vector<std::string>(traces.begin(), traces.begin() + 4),
              (std::vector<std::string>{"\4SSH2_FXP_OPENDIR\r", "\3SSH2_FXP_HANDLE\r", "\4SSH2_FXP_READDIR\r",
                                        "\3SSH2_FXP_NAME\r"}));
    // The trace ends with the READDIR that hits EOF, the close, and the failed REMOVE of a missing
    // file.
    EXPECT_EQ(
        std::vector<std::string>(traces.end() - 6, traces.end()),
        (std::vector<std::string>{"\4SSH2_FXP_READDIR\r", "\7SSH2_FX_EOF\r", "\4SSH2_FXP_CLOSE\r",
                                  "\3SSH2_FX_OK\r", "\4SSH2_FXP_REMOVE\r", "\7SSH2_FX_NO_SUCH_FILE\r"}));
    int readdirs = 0, names = 0;
    for (const std::string& t : traces) {
        readdirs += t == "\4SSH2_FXP_READDIR\r";
        names += t == "\3SSH2_FXP_NAME\r";
    }
    // The last READDIR is answered with EOF instead of NAME, hence one fewer.
    EXPECT_EQ(names, readdirs - 1) << "one line per NAME reply, however many pieces it came in";
    EXPECT_EQ(Lines(), "error: Couldn't delete file: No such file or directory\r\n");
}

TEST_F(SftpServerTest, NamesWithOddBytesReachOnlyThemselves) {
    // The names mix glob characters, a leading dash, a space, a newline, a trailing backslash, a
    // tilde and high bytes.
    const std::vector<std::string> names = {"*",      "?",         "a",   "a]b", "!x",           "-rf",
                                            "sp ace", "new\nline", "x\\", "~t",  "\xff\xfe.bin", "a^b"};
    for (const std::string& name : names)
        MakeFile(name, 0, 0600);
    const std::string cwd = SftpGlobQuote(root);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        // Each quoted name must change only its own file's mode; the check on the next name below
        // confirms it was untouched.
        EXPECT_EQ(SftpSetMode(*conn, "640 " + SftpGlobQuote(names[i]), cwd), 1);
        EXPECT_EQ(ModeOf(names[i]), 0640u);
        EXPECT_EQ(SftpRemoveFiles(*conn, SftpGlobQuote(names[i]), cwd), 1);
        for (size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(Exists(names[j]), j > i) << j;
        if (i + 1 < names.size()) {
            EXPECT_EQ(ModeOf(names[i + 1]), 0600u);
        }
    }
    // No call here may log an error.
    EXPECT_EQ(Lines(), "");
    EXPECT_EQ(client->state, kFtpNoErr);
}

} // namespace
