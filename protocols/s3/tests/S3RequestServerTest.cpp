// The request layer against a real s3rver over TLS.
#include "engine/ftp/TlsContext.h"
#include "protocols/s3/S3Api.h"
#include "protocols/s3/tests/S3TestSupport.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/S3rverServer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr const char* kBucket = "kestrow-test";

class S3RequestServerTest : public ::testing::Test {
protected:
    // Order matters here: the bucket must exist before Start, the server's authority must be
    // trusted before any HTTPS request is made, and S3_initialize gets the server's host as the
    // default host. Because these are ASSERTs, the test body does not run if any step fails.
    void SetUp() override {
        server.AddBucket(kBucket);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(AddTlsTrustedAuthority(server.AuthorityPath().c_str()));
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, server.Host().c_str()), S3StatusOK);
    }
    // This pairs with S3_initialize in SetUp. FailuresEndWithTheirStatus deinitializes and
    // initializes again partway through, which keeps the count balanced for this call.
    void TearDown() override { S3_deinitialize(); }

    // Uses HTTPS, virtual-host style and the server's credentials. Members that the brace list
    // does not name are value-initialized, because the struct is filled as an aggregate.
    S3BucketContext Bucket(const char* name = kBucket) const {
        return {name, S3ProtocolHTTPS, S3UriStyleVirtualHost, server.AccessKeyId(), server.SecretAccessKey()};
    }
    std::string Prefix() const { return "https://" + server.Host() + "/"; }
    std::string BucketUri(const char* name = kBucket) const {
        return "https://" + std::string(name) + "." + server.Host() + "/";
    }

    // Runs synchronously: with no request context the call returns only after the request has
    // ended, so o.done can be checked on the next line. The bytes travel in o.upload for kPut to
    // read. ObjectsGoUpAndComeBack expects a 100000-byte pieceSize to split 5 MiB into more than
    // 50 pieces.
    S3Outcome Put(const std::string& key, const std::string& bytes, size_t pieceSize = 1 << 20) {
        S3Outcome o;
        o.upload = bytes;
        o.pieceSize = pieceSize;
        const S3BucketContext bucket = Bucket();
        S3_put_object(&bucket, key.c_str(), bytes.size(), nullptr, nullptr, &S3Outcome::kPut, &o);
        EXPECT_TRUE(o.done);
        return o;
    }
    // When both start and count are 0, the whole object is requested. A nonzero start with count 0
    // returns everything from start to the end, which the tail read in ObjectsGoUpAndComeBack
    // checks byte for byte.
    S3Outcome Get(const std::string& key, uint64_t start = 0, uint64_t count = 0) {
        S3Outcome o;
        const S3BucketContext bucket = Bucket();
        S3_get_object(&bucket, key.c_str(), nullptr, start, count, nullptr, &S3Outcome::kGet, &o);
        return o;
    }
    // A HEAD answer has no body to carry an S3 error code. A missing key therefore surfaces as
    // S3StatusHttpErrorNotFound, while a GET of the same key gives S3StatusErrorNoSuchKey.
    S3Outcome Head(const std::string& key) {
        S3Outcome o;
        const S3BucketContext bucket = Bucket();
        S3_head_object(&bucket, key.c_str(), nullptr, &S3Outcome::kResponse, &o);
        return o;
    }
    // Null prefix, marker or delimiter arguments are passed through unchanged. Passing 0 for the
    // key limit leaves the page size to the server, and ListingsPageByMarker sees that size as
    // 1000 keys.
    S3Outcome List(const char* prefix, const char* marker, const char* delimiter,
                   const char* bucketName = kBucket) {
        S3Outcome o;
        const S3BucketContext bucket = Bucket(bucketName);
        S3_list_bucket(&bucket, prefix, marker, delimiter, 0, nullptr, &S3Outcome::kBucket, &o);
        return o;
    }

    // gtest builds a fresh fixture for each test, so every test starts a server of its own,
    // holding only kBucket.
    testenv::S3rverServer server;
};

// Runs the context until its requests end, within a bound.
void RunContext(S3RequestContext* context) {
    // Twenty seconds bounds a hung request. If the loop ends with requests still running, the
    // assertion at the end fails instead of the test blocking.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Starts at 1 so the loop runs at least once. The first runonce call then replaces it with the
    // real count of running requests.
    int remaining = 1;
    while (remaining > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(S3_runonce_request_context(context, &remaining), S3StatusOK);
        if (remaining > 0) {
            fd_set r, w, e;
            FD_ZERO(&r);
            FD_ZERO(&w);
            FD_ZERO(&e);
            int maxFd = -1;
            ASSERT_EQ(S3_get_request_context_fdsets(context, &r, &w, &e, &maxFd), S3StatusOK);
            const int64_t wait = S3_get_request_context_timeout(context);
            // The library's timeout is in milliseconds and is clamped to 100 ms when it is
            // negative or larger. For example, 30 becomes 30000 µs, while -1 or 500 becomes 100000
            // µs. The cap keeps the deadline checked often.
            timeval tv = {0, static_cast<suseconds_t>(wait < 0 || wait > 100 ? 100000 : wait * 1000)};
            // The result is ignored because a timeout or an error simply leads to another runonce.
            // If maxFd stays at -1, nfds is 0 and select only sleeps.
            select(maxFd + 1, &r, &w, &e, &tv);
        }
    }
    // An ASSERT inside a void helper returns only from the helper. The caller goes on, but gtest
    // still records the failure.
    ASSERT_EQ(remaining, 0) << "requests still running";
}

TEST_F(S3RequestServerTest, TraceRecordsComeInRequestOrder) {
    // Queued: the request line as soon as it is set up, the status line while the context runs.
    S3RequestContext* context = nullptr;
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    S3Outcome head;
    const S3BucketContext bucket = Bucket();
    // Queuing on a context records the request line at once, as a pair of the URL and the method.
    // The line below checks that one record is already there.
    S3_head_object(&bucket, "missing/key", context, &S3Outcome::kResponse, &head);
    ASSERT_EQ(head.trace.size(), 1u);
    EXPECT_EQ(head.trace[0].first, BucketUri() + "missing/key");
    EXPECT_EQ(head.trace[0].second, S3MethodHEAD);
    RunContext(context);
    S3_destroy_request_context(context);
    ASSERT_TRUE(head.done);
    // The HEAD answer has no body, so the 404 comes through as an HTTP status rather than an S3
    // error code.
    EXPECT_EQ(head.status, S3StatusHttpErrorNotFound);
    ASSERT_EQ(head.trace.size(), 2u);
    // The status line is stored raw, exactly as received: it starts with "HTTP/", holds " 404" and
    // still ends with CRLF. Its second field is -1 where a request line would hold the method.
    EXPECT_EQ(head.trace[1].first.rfind("HTTP/", 0), 0u) << head.trace[1].first;
    EXPECT_NE(head.trace[1].first.find(" 404"), std::string::npos) << head.trace[1].first;
    EXPECT_EQ(head.trace[1].first.substr(head.trace[1].first.size() - 2), "\r\n");
    EXPECT_EQ(head.trace[1].second, -1);

    // Without a context: the answer's status line first, the request line after the request ended.
    ASSERT_EQ(Put("gone", "x").status, S3StatusOK);
    S3Outcome deletion;
    // Without a context, the call runs to completion before it returns, so the status is already
    // set on the next line.
    S3_delete_object(&bucket, "gone", nullptr, &S3Outcome::kResponse, &deletion);
    EXPECT_EQ(deletion.status, S3StatusOK);
    ASSERT_EQ(deletion.trace.size(), 2u);
    EXPECT_EQ(deletion.trace[0].first.rfind("HTTP/1.1 204", 0), 0u) << deletion.trace[0].first;
    // The method is cast to int to match the type of the pair's second member.
    EXPECT_EQ(deletion.trace[1], std::make_pair(BucketUri() + "gone", static_cast<int>(S3MethodDELETE)));
}

TEST_F(S3RequestServerTest, BucketNameChoosesTheAddress) {
    // A service listing that names a bucket is a request on that bucket's host.
    S3Outcome named;
    // Passing a bucket name moves the request to that bucket's virtual host. As with the
    // context-free delete, trace[0] is the status line and trace[1] is the request line.
    S3_list_service(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), kBucket, nullptr,
                    &S3Outcome::kService, &named);
    ASSERT_EQ(named.trace.size(), 2u);
    EXPECT_EQ(named.trace[1].first, BucketUri());
    EXPECT_EQ(named.trace[1].second, S3MethodGET);

    // Upper case cannot be a host name: path style, whatever style the caller gave.
    S3Outcome upper = List(nullptr, nullptr, nullptr, "Kestrow-Upper");
    // This guards back(), which would be undefined behaviour on an empty vector.
    ASSERT_FALSE(upper.trace.empty());
    EXPECT_EQ(upper.trace.back().first, Prefix() + "Kestrow-Upper/");
    // The bucket does not exist, so the server's error body yields NoSuchBucket. That shows the
    // path-style request reached the server and was parsed.
    EXPECT_EQ(upper.status, S3StatusErrorNoSuchBucket);
    // Nor can a name with dots be one label under the certificate's wildcard: path style too.
    S3Outcome dotted = List(nullptr, nullptr, nullptr, "kestrow.dotted");
    ASSERT_FALSE(dotted.trace.empty());
    EXPECT_EQ(dotted.trace.back().first, Prefix() + "kestrow.dotted/");
    EXPECT_EQ(dotted.status, S3StatusErrorNoSuchBucket);
}

TEST_F(S3RequestServerTest, BucketsAreMadeListedAndDeleted) {
    // Checks the status on every call and returns only the bucket names, in the order the server
    // sent them.
    auto service = [&] {
        S3Outcome o;
        S3_list_service(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), nullptr, nullptr,
                        &S3Outcome::kService, &o);
        EXPECT_EQ(o.status, S3StatusOK) << S3_get_status_name(o.status);
        return o.buckets;
    };
    S3Outcome made;
    S3_create_bucket(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), "made-by-test",
                     S3CannedAclPrivate, nullptr, nullptr, &S3Outcome::kResponse, &made);
    ASSERT_EQ(made.status, S3StatusOK) << S3_get_status_name(made.status) << " " << made.errorMessage;
    // The expected order is also alphabetical: "kestrow-test" comes before "made-by-test".
    EXPECT_EQ(service(), (std::vector<std::string>{kBucket, "made-by-test"}));

    S3Outcome gone;
    S3_delete_bucket(S3ProtocolHTTPS, S3UriStyleVirtualHost, server.AccessKeyId(), server.SecretAccessKey(),
                     "made-by-test", nullptr, &S3Outcome::kResponse, &gone);
    ASSERT_EQ(gone.status, S3StatusOK) << S3_get_status_name(gone.status);
    EXPECT_EQ(service(), (std::vector<std::string>{kBucket}));

    S3Outcome again;
    S3_delete_bucket(S3ProtocolHTTPS, S3UriStyleVirtualHost, server.AccessKeyId(), server.SecretAccessKey(),
                     "made-by-test", nullptr, &S3Outcome::kResponse, &again);
    // The second delete of the same bucket must fail. Its error body supplies both the code and a
    // non-empty message.
    EXPECT_EQ(again.status, S3StatusErrorNoSuchBucket);
    EXPECT_FALSE(again.errorMessage.empty());
}

TEST_F(S3RequestServerTest, ObjectsGoUpAndComeBack) {
    // 5 × 1024 × 1024 = 5,242,880 bytes.
    std::string big(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    const S3Outcome empty = Put("empty", "");
    EXPECT_EQ(empty.status, S3StatusOK);
    // With 100000-byte pieces, 5,242,880 / 100000 = 52.4, which means 53 pieces, hence the check
    // for more than 50.
    const S3Outcome put = Put("dir/big.bin", big, 100000);
    ASSERT_EQ(put.status, S3StatusOK) << S3_get_status_name(put.status) << " " << put.errorMessage;
    EXPECT_GT(put.pieces, 50);

    const S3Outcome head = Head("dir/big.bin");
    EXPECT_EQ(head.status, S3StatusOK);
    EXPECT_EQ(head.contentLength, big.size());
    EXPECT_EQ(Head("empty").contentLength, 0u);

    // The offset is 3,145,728 + 17 = 3,145,745, so the tail should hold 5,242,880 − 3,145,745 =
    // 2,097,135 bytes.
    const uint64_t offset = 3 * 1024 * 1024 + 17;
    const S3Outcome tail = Get("dir/big.bin", offset);
    ASSERT_EQ(tail.status, S3StatusOK);
    // The comparison is wrapped in EXPECT_TRUE so a failure prints only the size, not megabytes of
    // data.
    EXPECT_TRUE(tail.data == big.substr(offset)) << tail.data.size();
    const S3Outcome whole = Get("empty");
    EXPECT_EQ(whole.status, S3StatusOK);
    EXPECT_EQ(whole.data, "");

    S3Outcome copy;
    int64_t modified = 0;
    // Eight bytes holds at most 7 characters plus the terminator, which is shorter than any ETag
    // the server sends.
    char eTag[8];
    const S3BucketContext bucket = Bucket();
    S3_copy_object(&bucket, "dir/big.bin", kBucket, "copy/big.bin", nullptr, &modified, sizeof eTag, eTag,
                   nullptr, &S3Outcome::kResponse, &copy);
    ASSERT_EQ(copy.status, S3StatusOK) << S3_get_status_name(copy.status) << " " << copy.errorMessage;
    // modified is in seconds since the epoch and must lie within two minutes of the local clock.
    EXPECT_NEAR(static_cast<double>(modified), static_cast<double>(std::time(nullptr)), 120);
    // The ETag is cut to the caller's buffer.
    EXPECT_EQ(std::strlen(eTag), sizeof eTag - 1);
    EXPECT_TRUE(Get("copy/big.bin").data == big);

    S3Outcome deletion;
    S3_delete_object(&bucket, "copy/big.bin", nullptr, &S3Outcome::kResponse, &deletion);
    EXPECT_EQ(deletion.status, S3StatusOK);
    EXPECT_EQ(Head("copy/big.bin").status, S3StatusHttpErrorNotFound);
    // A GET carries an error body, so the same missing key reports NoSuchKey here but
    // HttpErrorNotFound from the HEAD above.
    EXPECT_EQ(Get("copy/big.bin").status, S3StatusErrorNoSuchKey);
}

TEST_F(S3RequestServerTest, ListingsPageByMarker) {
    // 1,001 keys beside a folder: more than one page holds.
    S3RequestContext* context = nullptr;
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    const S3BucketContext bucket = Bucket();
    // Sized up front so each &puts[i] stays valid while its request is in flight. Growing the
    // vector would move the elements under the callbacks.
    std::vector<S3Outcome> puts(1001);
    std::vector<std::string> keys;
    // Requests are queued 50 at a time and run batch by batch. 1001 keys make 21 batches, and the
    // last one holds only key 1000.
    for (size_t batch = 0; batch < puts.size(); batch += 50) {
        for (size_t i = batch; i < std::min(batch + 50, puts.size()); ++i) {
            char key[32];
            // Zero padding makes byte order match numeric order, for example "p/f0999" before
            // "p/f1000". That lets keys, pushed in ascending order, equal the listing.
            std::snprintf(key, sizeof key, "p/f%04zu", i);
            keys.push_back(key);
            S3_put_object(&bucket, key, 0, nullptr, context, &S3Outcome::kPut, &puts[i]);
        }
        RunContext(context);
    }
    S3_destroy_request_context(context);
    for (const S3Outcome& o : puts)
        ASSERT_EQ(o.status, S3StatusOK);
    // With the "/" delimiter, this key rolls up into the common prefix "p/sub/" rather than
    // appearing as a key.
    ASSERT_EQ(Put("p/sub/a", "a").status, S3StatusOK);

    const S3Outcome first = List("p/", nullptr, "/");
    ASSERT_EQ(first.status, S3StatusOK);
    EXPECT_TRUE(first.truncated);
    // 1001 keys exceed one page, so the first answer is cut at 1000 and marked truncated.
    EXPECT_EQ(first.keys.size(), 1000u);
    ASSERT_FALSE(first.nextMarker.empty());
    // Passing nextMarker back resumes the listing after the last entry of the first page.
    const S3Outcome second = List("p/", first.nextMarker.c_str(), "/");
    ASSERT_EQ(second.status, S3StatusOK);
    EXPECT_FALSE(second.truncated);
    std::vector<std::string> listed = first.keys, prefixes = first.prefixes;
    listed.insert(listed.end(), second.keys.begin(), second.keys.end());
    prefixes.insert(prefixes.end(), second.prefixes.begin(), second.prefixes.end());
    // Joining the two pages must give every key exactly once, in order, with nothing skipped or
    // repeated.
    EXPECT_EQ(listed, keys);
    // Where the folder falls is the server's choice; it is reported once.
    EXPECT_EQ(prefixes, (std::vector<std::string>{"p/sub/"}));
}

TEST_F(S3RequestServerTest, KeysWithOddCharactersComeBackUnchanged) {
    // Each key holds a character that must be percent-encoded in a path: a space, "+", "%", the
    // UTF-8 "é", and the query characters "?", "=", "&" and "#".
    const std::vector<std::string> keys = {"odd/a b", "odd/a+b", "odd/100%", "odd/\xC3\xA9t\xC3\xA9.txt",
                                           "odd/q?x=1&y#z"};
    for (const std::string& key : keys) {
        const S3Outcome put = Put(key, "bytes of " + key);
        ASSERT_EQ(put.status, S3StatusOK) << key << ": " << S3_get_status_name(put.status);
        EXPECT_EQ(Get(key).data, "bytes of " + key);
    }
    std::vector<std::string> sorted = keys;
    // std::string compares chars as unsigned, so the UTF-8 key (first byte 0xC3) sorts last. That
    // matches a byte-ordered listing.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(List("odd/", nullptr, nullptr).keys, sorted);
}

TEST_F(S3RequestServerTest, SignedLinksOpenTheObjectUntilTheyExpire) {
    ASSERT_EQ(Put("shared/a b.txt", "shared bytes").status, S3StatusOK);
    const S3BucketContext bucket = Bucket();
    // expires is an absolute time in epoch seconds. curl trusts the server's authority file, and
    // --max-time keeps a stuck fetch from blocking the test.
    auto fetch = [&](int64_t expires, std::string* link) {
        char buffer[S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE];
        EXPECT_EQ(S3_generate_authenticated_query_string(buffer, &bucket, "shared/a b.txt", expires, nullptr),
                  S3StatusOK);
        *link = buffer;
        std::string body;
        // Without --fail, curl prints the body even for an HTTP error. That is how the expired
        // link's XML error reaches the caller.
        testenv::RunProgram({"curl", "-s", "--max-time", "10", "--cacert", server.AuthorityPath(), buffer},
                            &body);
        return body;
    };
    const int64_t now = std::time(nullptr);
    std::string link;
    EXPECT_EQ(fetch(now + 600, &link), "shared bytes");
    EXPECT_NE(link.find("X-Amz-Signature="), std::string::npos) << link;
    // Beyond 7 days only the older form can say it.
    EXPECT_EQ(fetch(now + 30 * 24 * 3600, &link), "shared bytes");
    EXPECT_NE(link.find("&Expires="), std::string::npos) << link;
    // A link that expired a minute ago must be refused by the server.
    const std::string expired = fetch(now - 60, &link);
    EXPECT_NE(expired.find("<Code>AccessDenied</Code>"), std::string::npos) << expired;
}

TEST_F(S3RequestServerTest, FailuresEndWithTheirStatus) {
    S3BucketContext stranger = Bucket();
    // Every other field stays valid, so only the unknown key id causes the refusal.
    stranger.accessKeyId = "NOT-A-KNOWN-KEY";
    S3Outcome denied;
    S3_head_object(&stranger, "x", nullptr, &S3Outcome::kResponse, &denied);
    // HEAD gives only the HTTP status, while the listing below has an error body naming the code.
    EXPECT_EQ(denied.status, S3StatusHttpErrorForbidden);
    S3Outcome listing;
    S3_list_bucket(&stranger, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &listing);
    EXPECT_EQ(listing.status, S3StatusErrorInvalidAccessKeyId);

    // The certificate names s3.localhost, not the address.
    S3_deinitialize();
    // Dialing the bare address leaves the host name out of step with the certificate. TearDown's
    // deinitialize still pairs with this call.
    ASSERT_EQ(
        S3_initialize("Kestrow/test", S3_INIT_ALL, ("127.0.0.1:" + std::to_string(server.Port())).c_str()),
        S3StatusOK);
    S3Outcome unverified;
    S3_list_service(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), nullptr, nullptr,
                    &S3Outcome::kService, &unverified);
    EXPECT_EQ(unverified.status, S3StatusServerFailedVerification);
}

TEST_F(S3RequestServerTest, DestroyingAContextInterruptsItsRequests) {
    // 50 MiB is large enough that data arrives well before the transfer ends.
    std::string big(50 * 1024 * 1024, 'b');
    ASSERT_EQ(Put("huge", big).status, S3StatusOK);
    S3RequestContext* context = nullptr;
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    S3Outcome get;
    const S3BucketContext bucket = Bucket();
    S3_get_object(&bucket, "huge", nullptr, 0, 0, context, &S3Outcome::kGet, &get);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int remaining = 1;
    // Polls without select, stopping as soon as the first data arrives. At that point the transfer
    // is certainly partway through.
    while (get.data.empty() && remaining > 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(S3_runonce_request_context(context, &remaining), S3StatusOK);
        std::this_thread::yield();
    }
    ASSERT_FALSE(get.data.empty());
    EXPECT_FALSE(get.done);
    // Destroying the context must end the open request and call its completion with Interrupted
    // before the call returns.
    S3_destroy_request_context(context);
    EXPECT_TRUE(get.done);
    EXPECT_EQ(get.status, S3StatusInterrupted);
    EXPECT_LT(get.data.size(), big.size());

    // A new context on the same key shows that the interruption left both the object and the
    // library usable.
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    S3Outcome head;
    S3_head_object(&bucket, "huge", context, &S3Outcome::kResponse, &head);
    RunContext(context);
    S3_destroy_request_context(context);
    EXPECT_EQ(head.status, S3StatusOK);
    EXPECT_EQ(head.contentLength, big.size());
}

TEST_F(S3RequestServerTest, ContextsOnTwoThreadsRunApart) {
    ASSERT_EQ(Put("shared-object", std::string(300000, 's')).status, S3StatusOK);
    // Each thread builds its own context. Bucket() only reads the fixture, and each thread writes
    // only its own outcome.
    auto client = [this](int index, S3Outcome* outcome) {
        S3RequestContext* context = nullptr;
        if (S3_create_request_context(&context) != S3StatusOK)
            return;
        const S3BucketContext bucket = Bucket();
        const std::string key = "thread-" + std::to_string(index);
        S3Outcome put;
        // Filled with 'a' or 'b' by index, so the two uploads differ.
        put.upload = std::string(200000, static_cast<char>('a' + index));
        S3_put_object(&bucket, key.c_str(), put.upload.size(), nullptr, context, &S3Outcome::kPut, &put);
        RunContext(context);
        S3_get_object(&bucket, "shared-object", nullptr, 0, 0, context, &S3Outcome::kGet, outcome);
        RunContext(context);
        S3Outcome deletion;
        // A context-free request from a thread that also owns a context runs synchronously.
        S3_delete_object(&bucket, key.c_str(), nullptr, &S3Outcome::kResponse, &deletion);
        S3_destroy_request_context(context);
        // Folds put and delete failures into the single status the main thread checks.
        if (put.status != S3StatusOK || deletion.status != S3StatusOK)
            outcome->status = S3StatusInternalError;
    };
    S3Outcome a, b;
    std::thread first(client, 0, &a), second(client, 1, &b);
    first.join();
    second.join();
    EXPECT_EQ(a.status, S3StatusOK);
    EXPECT_EQ(b.status, S3StatusOK);
    EXPECT_EQ(a.data.size(), 300000u);
    EXPECT_EQ(b.data.size(), 300000u);
}

} // namespace

namespace {

// Against s3rver without --allow-mismatched-signatures. It checks the older form's signatures and takes a
// well-formed version 4 request without checking its signature (SignaturesMatchPublishedExamples checks
// ours): every kind of request is accepted, and the older form with a wrong secret is refused.
class S3SignatureServerTest : public S3RequestServerTest {
protected:
    // The base SetUp starts the server, so the signature setting has to be applied before it.
    void SetUp() override {
        server.CheckSignatures();
        S3RequestServerTest::SetUp();
    }
};

TEST_F(S3SignatureServerTest, VersionFourRequestsAreAcceptedWithoutTheMismatchFlag) {
    // A key whose encoded and raw forms differ, in the path and in a listing's query.
    const std::string key = "sig/a b+c%\xC3\xA9~.txt";
    ASSERT_EQ(Put(key, "signed").status, S3StatusOK);
    // The prefix's space and "+" must be encoded in the query string as well as matched against
    // the stored key.
    const S3Outcome listing = List("sig/a b+", nullptr, "/");
    EXPECT_EQ(listing.status, S3StatusOK) << S3_get_status_name(listing.status);
    EXPECT_EQ(listing.keys, std::vector<std::string>{key});
    // start 2 with count 0 skips "si" and returns the rest, "gned".
    EXPECT_EQ(Get(key, 2).data, "gned");
    EXPECT_EQ(Head(key).status, S3StatusOK);
    // s3rver decodes a copy source with decodeURI, which leaves "%2B" as it is: no "+" in this one.
    const std::string source = "sig/copy of \xC3\xA9~";
    ASSERT_EQ(Put(source, "copied").status, S3StatusOK);
    S3Outcome copy;
    const S3BucketContext bucket = Bucket();
    // Passing null and zero means the caller asks for neither the modified time nor the ETag.
    S3_copy_object(&bucket, source.c_str(), kBucket, "sig/copy", nullptr, nullptr, 0, nullptr, nullptr,
                   &S3Outcome::kResponse, &copy);
    EXPECT_EQ(copy.status, S3StatusOK) << S3_get_status_name(copy.status);
    EXPECT_EQ(Get("sig/copy").data, "copied");
    S3Outcome made, service, gone;
    S3_create_bucket(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), "signed-bucket",
                     S3CannedAclPrivate, nullptr, nullptr, &S3Outcome::kResponse, &made);
    EXPECT_EQ(made.status, S3StatusOK) << S3_get_status_name(made.status);
    S3_list_service(S3ProtocolHTTPS, server.AccessKeyId(), server.SecretAccessKey(), nullptr, nullptr,
                    &S3Outcome::kService, &service);
    EXPECT_EQ(service.buckets, (std::vector<std::string>{kBucket, "signed-bucket"}));
    S3_delete_bucket(S3ProtocolHTTPS, S3UriStyleVirtualHost, server.AccessKeyId(), server.SecretAccessKey(),
                     "signed-bucket", nullptr, &S3Outcome::kResponse, &gone);
    EXPECT_EQ(gone.status, S3StatusOK) << S3_get_status_name(gone.status);

    char link[S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE];
    ASSERT_EQ(
        S3_generate_authenticated_query_string(link, &bucket, key.c_str(), std::time(nullptr) + 600, nullptr),
        S3StatusOK);
    std::string body;
    testenv::RunProgram({"curl", "-s", "--max-time", "10", "--cacert", server.AuthorityPath(), link}, &body);
    EXPECT_EQ(body, "signed");
}

TEST_F(S3SignatureServerTest, VersionTwoIsTheThreadsChoice) {
    // s3rver checks only the older form's signatures: a wrong secret shows that it does.
    S3_set_signature_version(S3SignatureV2);
    // Both this put and the refused get below are signed with version 2.
    const S3Outcome put = Put("v2/a b+c", "older form");
    S3BucketContext wrongSecret = Bucket();
    wrongSecret.secretAccessKey = "not-the-secret";
    S3Outcome refused;
    S3_get_object(&wrongSecret, "v2/a b+c", nullptr, 0, 0, nullptr, &S3Outcome::kGet, &refused);
    // Restored right after the two version-2 requests, so the Get at the end is signed with
    // version 4. It still reads the object that version 2 wrote.
    S3_set_signature_version(S3SignatureV4);
    EXPECT_EQ(put.status, S3StatusOK) << S3_get_status_name(put.status);
    // The refusal shows the server really checks version 2 signatures, which makes the successful
    // put meaningful.
    EXPECT_EQ(refused.status, S3StatusErrorSignatureDoesNotMatch);
    EXPECT_EQ(Get("v2/a b+c").data, "older form");
}

} // namespace

namespace {

// A source that ends at half its announced length, as a file cut while it is read.
int PutHalf(int size, char* buffer, void* d) {
    // Caps each read at what is left of the first half. For a 3 MiB upload, reads stop at
    // 1,572,864 bytes, and then 0 is returned while the announced length is 3,145,728.
    auto* o = static_cast<S3Outcome*>(d);
    const size_t n = std::min(static_cast<size_t>(size), o->upload.size() / 2 - o->uploadOffset);
    std::memcpy(buffer, o->upload.data() + o->uploadOffset, n);
    o->uploadOffset += n;
    return static_cast<int>(n);
}

S3Status RefuseData(int, const char*, void*) {
    // Refuses the very first chunk, so the download stops after its first data.
    return S3StatusAbortedByCallback;
}

int RefuseToGive(int, char*, void*) {
    // Returning -1 from a put data callback ends the upload with AbortedByCallback, as checked
    // further down.
    return -1;
}

// A download whose data callback makes a request of its own without a context.
struct Nested {
    S3BucketContext bucket;
    S3Outcome inner;
    // Starts as InternalError so that a missing completion callback shows up as a failure.
    S3Status status = S3StatusInternalError;
    size_t received = 0;
    // Issues a synchronous HEAD from inside the download's data callback. Once inner is marked
    // done, later chunks skip the HEAD. Every chunk's size is added to received.
    static S3Status OnData(int size, const char*, void* d) {
        auto* n = static_cast<Nested*>(d);
        if (!n->inner.done)
            S3_head_object(&n->bucket, "whole", nullptr, &S3Outcome::kResponse, &n->inner);
        n->received += static_cast<size_t>(size);
        return S3StatusOK;
    }
    static S3Status OnProperties(const S3ResponseProperties*, void*) { return S3StatusOK; }
    // Keeps only the final status; the error details are ignored.
    static void OnComplete(S3Status status, const S3ErrorDetails*, void* d) {
        static_cast<Nested*>(d)->status = status;
    }
};

TEST_F(S3RequestServerTest, AStoppedTransferFailsAtOnceAndTheThreadGoesOn) {
    const S3BucketContext bucket = Bucket();
    // 3 << 20 is 3,145,728 bytes.
    ASSERT_EQ(Put("whole", std::string(3 << 20, 'w')).status, S3StatusOK);
    const auto start = std::chrono::steady_clock::now();
    S3Outcome half;
    half.upload = std::string(3 << 20, 'h');
    // Pairs the shared response handler with PutHalf as the data source.
    const S3PutObjectHandler halfPut = {S3Outcome::kResponse, &PutHalf};
    S3_put_object(&bucket, "half", half.upload.size(), nullptr, nullptr, &halfPut, &half);
    EXPECT_EQ(half.status, S3StatusErrorIncompleteBody) << S3_get_status_name(half.status);
    S3Outcome refused;
    const S3GetObjectHandler refusingGet = {S3Outcome::kResponse, &RefuseData};
    S3_get_object(&bucket, "whole", nullptr, 0, 0, nullptr, &refusingGet, &refused);
    EXPECT_EQ(refused.status, S3StatusAbortedByCallback);
    // Not the stall limit's minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The refused download leaves the stored object whole.
    EXPECT_EQ(Get("whole").data.size(), 3u << 20);

    // The same stops on a context leave it usable for the next request.
    S3RequestContext* context = nullptr;
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    S3Outcome refusedOnContext, notGiven, after;
    // These are the same refusals as above, run on one context in turn. The last request checks
    // that the context still works after them.
    S3_get_object(&bucket, "whole", nullptr, 0, 0, context, &refusingGet, &refusedOnContext);
    RunContext(context);
    notGiven.upload = std::string(1 << 20, 'n');
    const S3PutObjectHandler refusingPut = {S3Outcome::kResponse, &RefuseToGive};
    S3_put_object(&bucket, "not-given", notGiven.upload.size(), nullptr, context, &refusingPut, &notGiven);
    RunContext(context);
    S3_get_object(&bucket, "whole", nullptr, 0, 0, context, &S3Outcome::kGet, &after);
    RunContext(context);
    S3_destroy_request_context(context);
    EXPECT_EQ(refusedOnContext.status, S3StatusAbortedByCallback);
    EXPECT_EQ(notGiven.status, S3StatusAbortedByCallback);
    // After two aborted requests, the context still delivers the full 3,145,728 bytes.
    EXPECT_EQ(after.data.size(), 3u << 20);

    // A request made from inside another's data callback has a connection of its own.
    Nested nested{bucket, {}};
    const S3GetObjectHandler nestedGet = {{&Nested::OnProperties, &Nested::OnComplete}, &Nested::OnData};
    S3_get_object(&bucket, "whole", nullptr, 0, 0, nullptr, &nestedGet, &nested);
    EXPECT_EQ(nested.status, S3StatusOK);
    // The outer download must still deliver every byte while its callback runs its own request.
    EXPECT_EQ(nested.received, 3u << 20);
    EXPECT_EQ(nested.inner.status, S3StatusOK);
    EXPECT_EQ(nested.inner.contentLength, 3u << 20);
}

} // namespace
