// The WebDAV requests against a real Apache with mod_dav on loopback: plain HTTP and HTTPS, Basic and Digest,
// the cookie, hostile names, downloads that must not harm the user's file, resumes and certificates.
#include "engine/ftp/TlsContext.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/FoundationConstants.h"
#include "platform/cf/CFString.h"
#include "protocols/webdav/WebDav.h"
#include "protocols/webdav/tests/ApacheDavTestSupport.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/HistoryRecorder.h"
#include "testenv/support/TestFiles.h"

#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using davtest::CountLines;
using davtest::ReadAll;
using testenv::WriteAll;

// The hex SHA-256 of the bytes, so that comparing multi-megabyte contents prints a short text on a
// mismatch.
std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// A 32-bit xorshift with shifts 13, 17 and 5. Each byte is the low 8 bits of the next state, so
// the same seed always gives the same bytes.
std::string RandomBytes(size_t length, uint32_t seed) {
    std::string bytes(length, 0);
    for (size_t i = 0; i < length; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bytes[i] = static_cast<char>(seed);
    }
    return bytes;
}

// The shown names in the order of the list.
std::vector<std::string> Names(CFileInfoList& list) {
    std::vector<std::string> names;
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (list.GetNext(&e, &pos))
        names.push_back(CFStringGetQString(e->cname.Get()).toStdString());
    return names;
}

// The history events of the requests: command, status and path, one text each.
std::string EventText(const testenv::HistoryEvent& e) {
    // For example "12 201 /dav/box1" for a folder made in the first round.
    return std::to_string(e.command) + " " + std::to_string(e.status) + " " + e.file;
}

// A trace line begins with one byte holding its kind; the text after it is compared with the
// prefix from index 1 on.
bool HasTracePrefix(const testenv::ScriptedMainThread& main, int kind, const std::string& prefix) {
    for (const auto& t : Traces(main)) {
        if (!t.empty() && t[0] == static_cast<char>(kind) && t.compare(1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

class ApacheDav : public davtest::ApacheDavSuite {
protected:
    // A client of the server on that port and scheme, logged in as the fixture's user.
    std::unique_ptr<WebDav> Client(testenv::ScriptedMainThread& main, const char* scheme, int port,
                                   const std::string& path, const std::string& password = "") {
        // The base address holds only the scheme, the loopback address and the port; the path is
        // carried in currentPath.
        auto dav =
            std::make_unique<WebDav>((std::string(scheme) + "://127.0.0.1:" + std::to_string(port)).c_str());
        dav->userName = server->User();
        // An empty password stands for the fixture's correct one.
        dav->passwordText = password.empty() ? server->Password() : password;
        dav->currentPath = path;
        dav->SetTraceLevel(kTraceLevelAll);
        main.Attach(*dav);
        WebDav* raw = dav.get();
        // Each question the client asks is answered with the value of the client's state field at
        // the moment the answer is read.
        main.SetQuestionReader([raw](CPortComm*, uintptr_t) { return raw->state; });
        return dav;
    }
};

// Four rounds: plain HTTP and TLS, each against the locations "dav" and "ddav". Each round works
// in its own folder "boxN". It uploads a file, lists the folder, downloads the file into a local
// file named like the folder, moves it, and then deletes the file and the folder.
TEST_F(ApacheDav, EveryRequestWorksOverHttpAndHttpsWithBasicAndDigest) {
    struct Case {
        const char* scheme;
        bool tls;
        const char* location;
    } const cases[] = {
        {"http", false, "dav"}, {"http", false, "ddav"}, {"https", true, "dav"}, {"https", true, "ddav"}};
    // 3 MiB plus 17, that is 3145745 bytes, written locally once and uploaded in every round.
    const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 7);
    WriteAll(local + "/up.bin", bytes);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " /" + c.location);
        const int port = c.tls ? server->HttpsPort() : server->HttpPort();
        const std::string root = std::string("/") + c.location + "/";
        const std::string box = "box" + std::to_string(++round);
        // Only access-log text written after this size belongs to this round.
        const size_t logBefore = server->AccessLog().size();
        testenv::ScriptedMainThread main;
        testenv::HistoryRecorder history;
        auto dav = Client(main, c.scheme, port, root);
        CFileInfoList list;
        bool ok[9] = {};
        std::string cookie;
        // The steps depend on each other's order: MKCOL comes before the PUT into the new folder,
        // and the move comes before the deletes. ok records each step so that a failure names its
        // index.
        OnWorker(main, [&] {
            ok[0] = dav->SendOptions();
            // The cookie is fetched from a path named "cookie" under root. currentPath then goes
            // back to root, because MakeCollection makes box relative to it.
            dav->currentPath = root + "cookie";
            ok[1] = dav->FetchCookie();
            cookie = dav->cookie;
            dav->currentPath = root;
            ok[2] = dav->MakeCollection(box.c_str());
            dav->currentPath = root + box + "/";
            ok[3] = dav->SendPut("up.bin", local + "/up.bin");
            ok[4] = dav->SendPropfind(&list, 3);
            // resumeText is "size*0*0": the remote size, date 0, and no more items following. The
            // local target local/boxN does not exist yet.
            ok[5] = dav->GetResource("up.bin", local + "/" + box, std::to_string(bytes.size()) + "*0*0");
            ok[6] = dav->MoveResource(root + box + "/up.bin", root + box + "/moved.bin", "T");
            ok[7] = dav->DeleteResource("moved.bin");
            // A name holding "/" is taken as a full path, and its trailing slash deletes the
            // folder itself.
            ok[8] = dav->DeleteResource((root + box + "/").c_str());
        });
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE(ok[i]) << "step " << i << " state " << dav->state << " "
                               << (dav->reply.GetText() ? dav->reply.GetText() : "");
        EXPECT_EQ(cookie, "kestrow-session=c00kie42");
        // The folder listing holds only ".." and the uploaded file.
        EXPECT_EQ(Names(list), (std::vector<std::string>{"..", "up.bin"}));
        EXPECT_EQ(Sha256(ReadAll(local + "/" + box)), Sha256(bytes));
        EXPECT_FALSE(fs::exists(server->DavRoot() + "/" + box));
        // Each method must appear in a command trace whose path starts with the round's root.
        for (const char* method : {"OPTIONS ", "PROPFIND ", "MKCOL ", "PUT ", "GET ", "MOVE ", "DELETE "})
            EXPECT_TRUE(HasTracePrefix(main, kTraceCommand, method + root)) << method;
        EXPECT_TRUE(HasTrace(main, kTraceReply, "HTTP/1.1 201 Created\r"));
        const std::string folder = root + box;
        // History events in request order: MKCOL 201 (12), PUT 201 (11), GET 200 (10), then two
        // DELETE 204 (13). OPTIONS, the cookie fetch, PROPFIND and MOVE (historyCommand left at 0)
        // add none.
        EXPECT_EQ(history.Lines(EventText),
                  (std::vector<std::string>{"12 201 " + folder, "11 201 " + folder + "/up.bin",
                                            "10 200 " + folder + "/up.bin", "13 204 " + folder + "/moved.bin",
                                            "13 204 " + folder + "/"}));

        // One challenge for the whole session; every request names us; the cookie travels once it is known.
        const std::string log = server->AccessLog().substr(logBefore);
        // Log fields are separated by "|", so "|401" counts the challenged requests. Exactly one
        // means the method learned from the first challenge serves every later request.
        const int challenges = CountLines(log, "|401");
        EXPECT_EQ(challenges, 1) << log;
        // As many lines carry the client's agent field as there are request lines, so every
        // request names the client.
        EXPECT_EQ(CountLines(log, "|Kestrow|"), CountLines(log, "HTTP/1.1|")) << log;
        // At least seven requests carry the cookie once it is known.
        EXPECT_GE(CountLines(log, "kestrow-session=c00kie42"), 7) << log;
        // The challenge count for each scheme and location is stored as a property of the test's
        // result.
        RecordProperty(std::string(c.scheme) + "_" + c.location + "_challenges", challenges);
    }
}

// With a wrong password, the first 401 teaches the method. The credentials then sent are refused
// by a second 401, which ends the request with state 16.
TEST_F(ApacheDav, AWrongPasswordIsRefusedWithTheSecondChallenge) {
    for (const char* location : {"/dav/", "/ddav/"}) {
        testenv::ScriptedMainThread main;
        auto dav = Client(main, "http", server->HttpPort(), location, "not-the-password");
        bool ok = true;
        OnWorker(main, [&] { ok = dav->SendOptions(); });
        EXPECT_FALSE(ok) << location;
        EXPECT_EQ(dav->state, kFtpReplyErr) << location;
    }
}

// The scripted answer allows overwriting keep.txt, yet the 404 of the GET must leave the user's
// bytes unchanged. The GET into new.txt must create no file. Exactly one question is asked, for
// the existing file only. Listing a missing folder must also fail, with a reply that names the
// status and path and holds no HTML.
TEST_F(ApacheDav, AFailedDownloadLeavesTheUsersFileAlone) {
    testenv::ScriptedMainThread main;
    auto dav = Client(main, "http", server->HttpPort(), "/dav/");
    main.Script(kFtpFileExistErr, kAnswerGoOn); // overwrite the existing file
    const std::string mine = "the user's own text\n";
    WriteAll(local + "/keep.txt", mine);
    bool okExisting = true, okNew = true, okListing = true;
    std::string replyText, listingReply;
    OnWorker(main, [&] {
        // "100*0*0" claims a remote size of 100 bytes, date 0, and no more items following.
        okExisting = dav->GetResource("not-there.txt", local + "/keep.txt", "100*0*0");
        replyText = dav->reply.GetText() != nullptr ? dav->reply.GetText() : "";
        okNew = dav->GetResource("not-there.txt", local + "/new.txt", "100*0*0");
        dav->currentPath = "/dav/not-there/";
        CFileInfoList list;
        okListing = dav->SendPropfind(&list, WebDav::kWebDavPropfindListing);
        listingReply = dav->reply.GetText() != nullptr ? dav->reply.GetText() : "";
    });
    EXPECT_FALSE(okListing);
    EXPECT_NE(listingReply.find("404 Not Found: /dav/not-there/"), std::string::npos) << listingReply;
    EXPECT_EQ(listingReply.find('<'), std::string::npos) << listingReply;
    EXPECT_FALSE(okExisting);
    EXPECT_EQ(dav->state, kFtpReplyErr);
    EXPECT_NE(replyText.find("Item Not Found"), std::string::npos) << replyText;
    // The status and the path say what went wrong; the server's page for browsers is not shown as text.
    EXPECT_NE(replyText.find("404 Not Found: /dav/not-there.txt"), std::string::npos) << replyText;
    EXPECT_EQ(replyText.find('<'), std::string::npos) << replyText;
    EXPECT_EQ(ReadAll(local + "/keep.txt"), mine);
    EXPECT_FALSE(okNew);
    EXPECT_FALSE(fs::exists(local + "/new.txt"));
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
}

// A named pipe has no end to read or fill: a PUT from it, or a GET replacing it, fails at once instead of
// waiting for a peer.
TEST_F(ApacheDav, APipeUploadedOrReplacedFailsInsteadOfWaitingForAPeer) {
    testenv::ScriptedMainThread main;
    auto dav = Client(main, "http", server->HttpPort(), "/dav/");
    main.Script(kFtpFileExistErr, kAnswerGoOn); // replace the pipe
    // A 300 KiB file on the server, which the GET tries to write into the pipe.
    ASSERT_TRUE(server->PutFile("there.bin", RandomBytes(300 * 1024, 3)));
    const std::string pipe = local + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::atomic<bool> finished{false};
    // Lets a reader stuck opening the pipe go after a while, so that the test ends either way.
    std::thread rescue([&] {
        // Waits at most 200 × 50 ms = 10 s, and returns early once the client's calls are done.
        for (int i = 0; i < 200 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (finished.load())
            return;
        // Opening for writing without blocking releases a reader blocked in open on the FIFO, and
        // closing it gives that reader end of file.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        // A writer stuck on the full pipe is let go by reading it to its end.
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[65536];
        // At most 400 reads, sleeping 25 ms after each one that gets nothing.
        for (int i = 0; reader >= 0 && i < 400 && !finished.load(); ++i)
            if (read(reader, sink, sizeof sink) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (reader >= 0)
            close(reader);
    });
    bool put = true, got = true;
    const auto started = std::chrono::steady_clock::now();
    OnWorker(main, [&] {
        put = dav->SendPut("pipe", pipe);
        got = dav->GetResource("there.bin", pipe, std::to_string(300 * 1024) + "*0*0");
    });
    // finished is set before join, so the rescue thread leaves its loops.
    finished.store(true);
    rescue.join();
    EXPECT_FALSE(put);
    EXPECT_FALSE(got);
    // Under five seconds, well short of the rescue thread's ten-second wait, so the client must
    // have failed on its own rather than been released.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The failed PUT left no item on the server.
    EXPECT_FALSE(fs::exists(server->DavRoot() + "/pipe"));
}

TEST_F(ApacheDav, NamesWithBlanksHashesQuestionMarksAndEscapesRoundTrip) {
    testenv::ScriptedMainThread main;
    auto dav = Client(main, "http", server->HttpPort(), "/dav/names/");
    // A blank, a hash, a question mark, a literal "%25", two UTF-8 bytes, and the plain "a". The
    // plain "a" catches a DELETE of "a#b" that would reach "a" if "#" were sent unescaped.
    const std::vector<std::string> names = {"a b.txt", "a#b", "a?b", "100%25", "\xC3\xBC.txt", "a"};
    for (size_t i = 0; i < names.size(); ++i)
        WriteAll(local + "/up" + std::to_string(i), "content of " + names[i]);
    bool made = false, allPut = true, allGot = true, deleted = false;
    CFileInfoList before, after;
    OnWorker(main, [&] {
        dav->currentPath = "/dav/";
        made = dav->MakeCollection("names");
        dav->currentPath = "/dav/names/";
        for (size_t i = 0; i < names.size(); ++i)
            allPut = dav->SendPut(names[i].c_str(), local + "/up" + std::to_string(i)) && allPut;
        dav->SendPropfind(&before, 3);
        for (size_t i = 0; i < names.size(); ++i)
            allGot =
                dav->GetResource(names[i].c_str(), local + "/down" + std::to_string(i), "0*0*0") && allGot;
        deleted = dav->DeleteResource("a#b");
        dav->SendPropfind(&after, 3);
    });
    EXPECT_TRUE(made);
    EXPECT_TRUE(allPut);
    EXPECT_TRUE(allGot);
    EXPECT_TRUE(deleted);
    auto listed = Names(before);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = names;
    expected.push_back("..");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadAll(local + "/down" + std::to_string(i)), "content of " + names[i]) << names[i];
        // Each name exists on disk under its decoded form, so it was escaped exactly once on the
        // way.
        EXPECT_TRUE(fs::exists(server->DavRoot() + "/names/" + names[i]) || names[i] == "a#b") << names[i];
    }
    EXPECT_FALSE(fs::exists(server->DavRoot() + "/names/a#b"));
    EXPECT_TRUE(fs::exists(server->DavRoot() + "/names/a"));
    // Deleting one item took exactly one entry out of the listing.
    EXPECT_EQ(after.GetCount(), before.GetCount() - 1);
}

// The local file holds the first 1 MiB. Answering with resume must fetch only the rest, seen in
// the log as one request for "bytes=1048576-" answered 206, and the joined file must match the
// whole.
TEST_F(ApacheDav, AResumeFetchesOnlyTheRest) {
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 99);
    ASSERT_TRUE(server->PutFile("resume.bin", bytes));
    WriteAll(local + "/resume.bin", bytes.substr(0, 1024 * 1024));
    testenv::ScriptedMainThread main;
    auto dav = Client(main, "http", server->HttpPort(), "/dav/");
    main.Script(kFtpFileExistErr, kAnswerResume);
    const size_t logBefore = server->AccessLog().size();
    bool ok = false;
    OnWorker(main, [&] {
        ok = dav->GetResource("resume.bin", local + "/resume.bin", std::to_string(bytes.size()) + "*0*0");
    });
    EXPECT_TRUE(ok) << dav->state;
    EXPECT_EQ(Sha256(ReadAll(local + "/resume.bin")), Sha256(bytes));
    const std::string log = server->AccessLog().substr(logBefore);
    EXPECT_EQ(CountLines(log, "|bytes=1048576-|206"), 1) << log;
}

// Three cases. A server whose certificate comes from the trusted test authority asks nothing. A
// self-signed server answered with stop fails with state 16 after one question. Accepted once, the
// same host and port ask no second question, even for a new client.
TEST_F(ApacheDav, TheTestAuthorityIsTrustedAndASelfSignedServerIsAsked) {
    {
        testenv::ScriptedMainThread main;
        auto dav = Client(main, "https", server->HttpsPort(), "/dav/");
        bool ok = false;
        OnWorker(main, [&] { ok = dav->SendOptions(); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(main.CountOf(kMsgQuestion), 0);
    }
    {
        testenv::ScriptedMainThread main;
        auto dav = Client(main, "https", server->SelfSignedPort(), "/dav/");
        main.Script(kFtpCertUntrusted, kAnswerStop);
        bool ok = true;
        OnWorker(main, [&] { ok = dav->SendOptions(); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(dav->state, kFtpReplyErr);
        ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
        EXPECT_EQ(main.MessagesWithId(kMsgQuestion)[0]->question, kFtpCertUntrusted);
    }
    {
        testenv::ScriptedMainThread main;
        auto dav = Client(main, "https", server->SelfSignedPort(), "/dav/");
        main.Script(kFtpCertUntrusted, kAnswerGoOn);
        bool first = false, second = false;
        OnWorker(main, [&] { first = dav->SendOptions(); });
        // again uses the same main, so the question count covers both clients.
        auto again = Client(main, "https", server->SelfSignedPort(), "/dav/");
        OnWorker(main, [&] { second = again->SendOptions(); });
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(main.CountOf(kMsgQuestion), 1); // accepted once for this host and port
    }
}

TEST_F(ApacheDav, AHostNameTheCertificateDoesNotNameIsAsked) {
    testenv::ScriptedMainThread main;
    auto dav = std::make_unique<WebDav>(("https://localhost:" + std::to_string(server->HttpsPort())).c_str());
    dav->userName = server->User();
    dav->passwordText = server->Password();
    dav->currentPath = "/dav/";
    main.Attach(*dav);
    WebDav* raw = dav.get();
    main.SetQuestionReader([raw](CPortComm*, uintptr_t) { return raw->state; });
    main.Script(kFtpCertUntrusted, kAnswerStop);
    bool ok = true;
    OnWorker(main, [&] { ok = dav->SendOptions(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpReplyErr);
    ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_EQ(main.MessagesWithId(kMsgQuestion)[0]->question, kFtpCertUntrusted);
}

TEST_F(ApacheDav, ASlowAnswerToTheCertificateQuestionDoesNotCountAsAnIdleServer) {
    testenv::ScriptedMainThread main;
    auto dav =
        std::make_unique<WebDav>(("https://localhost:" + std::to_string(server->SelfSignedPort())).c_str());
    dav->userName = server->User();
    dav->passwordText = server->Password();
    dav->currentPath = "/dav/";
    // The server may stay silent for only one second, while the question reader below takes 1.5 s.
    // The request must still succeed, so the time spent waiting for the user does not count as
    // idle time.
    dav->replyIdleSeconds = 1;
    main.Attach(*dav);
    WebDav* raw = dav.get();
    // The user takes longer to decide than the server may stay silent.
    main.SetQuestionReader([raw](CPortComm*, uintptr_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return raw->state;
    });
    main.Script(kFtpCertUntrusted, kAnswerGoOn);
    bool ok = false;
    OnWorker(main, [&] { ok = dav->SendOptions(); });
    EXPECT_TRUE(ok) << dav->state;
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
}

} // namespace
