// The request layer without an S3 server: names, statuses, the User-Agent and answers S3 would not send,
// the last two against a loopback listener of the test's own.
#include "protocols/s3/S3Request.h"
#include "protocols/s3/S3Api.h"
#include "protocols/s3/tests/S3TestSupport.h"
#include "testenv/support/ChildProcess.h"

#include <arpa/inet.h>
#include <clocale>
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts a connection on 127.0.0.1 for each reply, keeps each request's head and answers it with its reply.
class OneShotListener {
public:
    explicit OneShotListener(std::string reply)
        : OneShotListener(std::vector<std::string>{std::move(reply)}) {}
    explicit OneShotListener(std::vector<std::string> replies) : replies(std::move(replies)) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        worker = std::thread([this] { Serve(); });
    }
    ~OneShotListener() {
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            close(fd);
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    // The same listener by a name below "localhost", which libcurl resolves to loopback itself.
    std::string LocalhostName() const { return "s3.localhost:" + std::to_string(port); }
    // The requests' heads, once the answers went out.
    const std::vector<std::string>& Requests() {
        if (worker.joinable())
            worker.join();
        return heads;
    }
    std::string Request() { return Requests().empty() ? std::string() : Requests()[0]; }
    std::string UserAgent() {
        const std::string all = Request();
        const size_t start = all.find("User-Agent: ");
        if (start == std::string::npos)
            return {};
        return all.substr(start + 12, all.find("\r\n", start) - start - 12);
    }

private:
    // A reply without "Connection: close" keeps its connection for the next request: a client that opens
    // another one instead is not answered.
    void Serve() {
        int peer = -1;
        for (const std::string& reply : replies) {
            if (peer < 0) {
                pollfd waiting = {fd, POLLIN, 0};
                if (poll(&waiting, 1, 10000) != 1)
                    return;
                peer = accept(fd, nullptr, nullptr);
            }
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable = {peer, POLLIN, 0};
                if (poll(&readable, 1, 5000) != 1)
                    break;
                const ssize_t n = read(peer, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<size_t>(n));
            }
            if (head.empty()) {
                // The client left the connection: stop listening, so a new one is refused, not left waiting.
                close(fd);
                fd = -1;
                break;
            }
            heads.push_back(head);
            (void)!write(peer, reply.data(), reply.size());
            if (reply.find("Connection: close") != std::string::npos) {
                close(peer);
                peer = -1;
            }
        }
        if (peer >= 0)
            close(peer);
    }

    std::vector<std::string> replies, heads;
    int fd = -1, port = 0;
    std::thread worker;
};

std::string Reply(const std::string& statusLine, const std::string& body, bool close = true) {
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
           (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

const std::string kEmptyServiceListing =
    Reply("HTTP/1.1 200 OK", "<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>");

std::string ListServiceAgainst(const std::string& host, const char* agent, S3Outcome* outcome) {
    EXPECT_EQ(S3_initialize(agent, S3_INIT_ALL, host.c_str()), S3StatusOK);
    S3_list_service(S3ProtocolHTTP, "KEY", "SECRET", nullptr, nullptr, &S3Outcome::kService, outcome);
    S3_deinitialize();
    return {};
}

TEST(S3RequestTest, StatusNumbersAndNames) {
    const std::vector<std::pair<S3Status, std::pair<int, const char*>>> cases = {
        {S3StatusOK, {0, "OK"}},
        {S3StatusInterrupted, {3, "Interrupted"}},
        {S3StatusInvalidBucketNameTooLong, {4, "InvalidBucketNameTooLong"}},
        {S3StatusInvalidBucketNameDotQuadNotation, {9, "InvalidBucketNameDotQuadNotation"}},
        {S3StatusXmlParseFailure, {-1, "XmlParseFailure"}},
        {S3StatusServerFailedVerification, {-1, "ServerFailedVerification"}},
        {S3StatusAbortedByCallback, {47, "AbortedByCallback"}},
        {S3StatusErrorAccessDenied, {48, "ErrorAccessDenied"}},
        {S3StatusHttpErrorUnknown, {-1, "HttpErrorUnknown"}},
    };
    for (const auto& [status, expected] : cases) {
        if (expected.first >= 0) {
            EXPECT_EQ(static_cast<int>(status), expected.first);
        }
        EXPECT_STREQ(S3_get_status_name(status), expected.second);
    }
}

TEST(S3RequestTest, InvalidBucketNamesEndBeforeAnythingIsSent) {
    // No server listens on port 9: a request that went out would end in a connection status.
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.localhost:9"), S3StatusOK);
    const std::vector<std::pair<std::string, S3Status>> cases = {
        {"ab", S3StatusInvalidBucketNameTooShort},
        {"a..b", S3StatusInvalidBucketNameCharacterSequence},
        {"a.-b", S3StatusInvalidBucketNameCharacterSequence},
        {"192.168.1.1", S3StatusInvalidBucketNameDotQuadNotation},
        {std::string(64, 'a'), S3StatusInvalidBucketNameTooLong},
        {"-ab", S3StatusInvalidBucketNameFirstCharacter},
        {"a_b", S3StatusInvalidBucketNameCharacter},
        {"ab-", S3StatusInvalidBucketNameCharacter},
        {"a/b", S3StatusInvalidBucketNameCharacter},
        // Path style (an upper-case letter) allows longer names and "_", not other characters.
        {"Ab_" + std::string(252, 'c'), S3StatusOK},
        {"A" + std::string(255, 'c'), S3StatusInvalidBucketNameTooLong},
        {"A b", S3StatusInvalidBucketNameCharacter},
    };
    for (const auto& [name, expected] : cases) {
        S3Outcome listing;
        S3BucketContext bucket = {name.c_str(), S3ProtocolHTTPS, S3UriStyleVirtualHost, "KEY", "SECRET"};
        if (expected == S3StatusOK) {
            EXPECT_EQ(S3_validate_bucket_name(name.c_str(), S3UriStylePath), S3StatusOK) << name;
            continue;
        }
        S3_list_bucket(&bucket, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &listing);
        EXPECT_TRUE(listing.done) << name;
        EXPECT_EQ(listing.status, expected) << name << ": " << S3_get_status_name(listing.status);
        EXPECT_TRUE(listing.trace.empty()) << name;
        S3Outcome service;
        S3_list_service(S3ProtocolHTTPS, "KEY", "SECRET", name.c_str(), nullptr, &S3Outcome::kService,
                        &service);
        EXPECT_EQ(service.status, expected) << name;
        EXPECT_TRUE(service.trace.empty()) << name;
    }
    S3_deinitialize();
}

TEST(S3RequestTest, UserAgentNamesAgentAndPlatform) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string platform = std::string(names.sysname) + " " + names.machine;
    struct Case {
        const char* agent;
        std::string expected; // the whole header, or its start when cut
    };
    const std::string longAgent(300, 'k');
    const std::vector<Case> cases = {
        {nullptr, "Unknown (" + platform + ")"},
        {"", "Unknown (" + platform + ")"},
        {"Kestrow/1.0", "Kestrow/1.0 (" + platform + ")"},
        {longAgent.c_str(), longAgent.substr(0, 255)},
    };
    for (const Case& c : cases) {
        OneShotListener listener(kEmptyServiceListing);
        S3Outcome outcome;
        ListServiceAgainst(listener.Host(), c.agent, &outcome);
        EXPECT_EQ(outcome.status, S3StatusOK) << S3_get_status_name(outcome.status);
        EXPECT_EQ(listener.UserAgent(), c.expected);
    }
}

TEST(S3RequestTest, AnswersThatAreNotS3XmlEndWithTheParseStatus) {
    const std::vector<std::pair<std::string, S3Status>> cases = {
        {Reply("HTTP/1.1 200 OK", "hello"), S3StatusXmlParseFailure},
        {Reply("HTTP/1.1 200 OK", "<ListAllMyBucketsResult><Buckets></Lis"), S3StatusXmlParseFailure},
        // Well-formed, but another document.
        {Reply("HTTP/1.1 200 OK", "<Other/>"), S3StatusXmlParseFailure},
        {Reply("HTTP/1.1 500 Oops", "<Err"), S3StatusXmlParseFailure},
        {Reply("HTTP/1.1 409 Conflict", "<Error><Code>BucketNotEmpty</Code><Message>m</Message>"),
         S3StatusXmlParseFailure},
        {Reply("HTTP/1.1 403 Forbidden", ""), S3StatusHttpErrorForbidden},
        {Reply("HTTP/1.1 409 Conflict", "<Error><Code>BucketNotEmpty</Code><Message>m</Message></Error>"),
         S3StatusErrorBucketNotEmpty},
        {Reply("HTTP/1.1 400 Bad", "<Error><Code>NoSuchThing</Code></Error>"), S3StatusErrorUnknown},
        // Nesting no S3 answer has.
        {Reply("HTTP/1.1 200 OK", "<ListAllMyBucketsResult>" + Repeat("<a>", 1000) + Repeat("</a>", 1000) +
                                      "</ListAllMyBucketsResult>"),
         S3StatusXmlParseFailure},
    };
    for (const auto& [reply, expected] : cases) {
        OneShotListener listener(reply);
        S3Outcome outcome;
        ListServiceAgainst(listener.Host(), "Kestrow/test", &outcome);
        EXPECT_TRUE(outcome.done);
        EXPECT_EQ(outcome.status, expected) << reply << ": " << S3_get_status_name(outcome.status);
    }
}

TEST(S3RequestTest, SignedLinkIsWrittenOnlyWhenItFits) {
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.localhost:9"), S3StatusOK);
    const S3BucketContext bucket = {"kestrow-links", S3ProtocolHTTPS, S3UriStyleVirtualHost, "KEY", "SECRET"};
    char buffer[S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE];
    // The longest key, each byte taking three characters encoded.
    const std::string key(S3_MAX_KEY_SIZE, '%');
    EXPECT_EQ(S3_generate_authenticated_query_string(buffer, &bucket, key.c_str(), std::time(nullptr) + 60,
                                                     nullptr),
              S3StatusOK);
    EXPECT_EQ(std::string(buffer).rfind("https://kestrow-links.s3.localhost:9/%25%25", 0), 0u);
    const std::string tooLong(S3_MAX_KEY_SIZE + 1, 'k');
    EXPECT_EQ(S3_generate_authenticated_query_string(buffer, &bucket, tooLong.c_str(),
                                                     std::time(nullptr) + 60, nullptr),
              S3StatusKeyTooLong);
    EXPECT_STREQ(buffer, "");
    S3_deinitialize();
}

} // namespace

namespace {

TEST(S3RequestTest, SignaturesMatchPublishedExamples) {
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.amazonaws.com"), S3StatusOK);
    s3::RequestSpec spec;
    spec.bucket = "examplebucket";
    spec.key = "test.txt";
    spec.plainHeaders = {{"Range", "bytes=0-9"}};
    spec.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    spec.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    s3::Address address;
    ASSERT_EQ(s3::AddressFor(spec.bucket, spec.key, &address), S3StatusOK);
    std::string uri;
    const s3::Headers headers =
        s3::SignRequest(spec, address, 1369353600 /* 2013-05-24 00:00:00 UTC */, &uri);
    EXPECT_EQ(uri, "https://examplebucket.s3.amazonaws.com/test.txt");
    const auto authorization = std::find_if(headers.begin(), headers.end(),
                                            [](const auto& h) { return h.first == "Authorization"; });
    ASSERT_NE(authorization, headers.end());
    EXPECT_EQ(authorization->second,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    S3_deinitialize();
}

TEST(S3RequestTest, AnAnswerNamingTheBucketsRegionIsFollowedOnce) {
    const std::string wrongRegion =
        Reply("HTTP/1.1 400 Bad Request\r\nx-amz-bucket-region: eu-west-1",
              "<Error><Code>AuthorizationHeaderMalformed</Code><Region>eu-west-1</Region></Error>");
    const std::string emptyListing = Reply("HTTP/1.1 200 OK", "<ListBucketResult></ListBucketResult>");
    auto signedFor = [](const std::string& head) {
        const size_t credential = head.find("Credential=");
        return credential == std::string::npos
                   ? std::string()
                   : head.substr(credential, head.find(',', credential) - credential);
    };
    OneShotListener listener({wrongRegion, emptyListing, emptyListing, wrongRegion});
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
    const S3BucketContext far = {"kestrow-far", S3ProtocolHTTP, S3UriStyleVirtualHost, "KEY", "SECRET"};
    S3Outcome first, second, third;
    S3_list_bucket(&far, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &first);
    // Later requests on the bucket go to its region at once; a second refusal is not followed again.
    S3_list_bucket(&far, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &second);
    S3_list_bucket(&far, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &third);
    S3_deinitialize();
    EXPECT_EQ(first.status, S3StatusOK) << S3_get_status_name(first.status);
    EXPECT_EQ(second.status, S3StatusOK);
    EXPECT_EQ(third.status, S3StatusErrorUnknown);
    const std::vector<std::string>& heads = listener.Requests();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(signedFor(heads[0]), "Credential=KEY/" + s3::AmzDate(std::time(nullptr)).substr(0, 8) +
                                       "/us-east-1/s3/aws4_request");
    for (size_t i = 1; i < heads.size(); ++i)
        EXPECT_NE(signedFor(heads[i]).find("/eu-west-1/s3/aws4_request"), std::string::npos) << heads[i];
    // The first attempt's request line, then the repeat's, each after its own status line.
    ASSERT_EQ(first.trace.size(), 4u);
    EXPECT_EQ(first.trace[0].first.rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_EQ(first.trace[2].first.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(first.trace[3].first, "http://kestrow-far." + listener.LocalhostName() + "/");
}

TEST(S3RequestTest, RequestsReuseTheirConnection) {
    // Deletions without a context share the thread's connections; a context keeps its own.
    const std::string deleted = Reply("HTTP/1.1 204 No Content", "", false);
    OneShotListener listener({deleted, deleted});
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
    const S3BucketContext bucket = {"kestrow-keys", S3ProtocolHTTP, S3UriStyleVirtualHost, "KEY", "SECRET"};
    std::vector<S3Outcome> deletions(4);
    S3_delete_object(&bucket, "k1", nullptr, &S3Outcome::kResponse, &deletions[0]);
    S3_delete_object(&bucket, "k2", nullptr, &S3Outcome::kResponse, &deletions[1]);
    S3_deinitialize();
    OneShotListener contextListener({deleted, deleted});
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, contextListener.LocalhostName().c_str()),
              S3StatusOK);
    S3RequestContext* context = nullptr;
    ASSERT_EQ(S3_create_request_context(&context), S3StatusOK);
    for (int i = 2; i < 4; ++i) {
        S3_delete_object(&bucket, ("k" + std::to_string(i + 1)).c_str(), context, &S3Outcome::kResponse,
                         &deletions[i]);
        ASSERT_EQ(S3_runall_request_context(context), S3StatusOK);
    }
    S3_destroy_request_context(context);
    S3_deinitialize();
    for (const S3Outcome& o : deletions)
        EXPECT_EQ(o.status, S3StatusOK) << S3_get_status_name(o.status);
    EXPECT_EQ(listener.Requests().size(), 2u);
    EXPECT_EQ(contextListener.Requests().size(), 2u);
}

TEST(S3RequestTest, RegionComesFromTheServiceHost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s3.amazonaws.com", "us-east-1"},
        {"s3.eu-west-1.amazonaws.com", "eu-west-1"},
        {"s3-ap-southeast-2.amazonaws.com", "ap-southeast-2"},
        {"s3.dualstack.eu-central-1.amazonaws.com:443", "eu-central-1"},
        {"s3.localhost:4568", "us-east-1"},
    };
    for (const auto& [host, region] : cases)
        EXPECT_EQ(s3::RegionOfHost(host), region) << host;
}

} // namespace

namespace {

const S3BucketContext kKeysBucket = {"kestrow-keys", S3ProtocolHTTP, S3UriStyleVirtualHost, "KEY", "SECRET"};

int PutNothing(int, char*, void*) {
    return 0;
}

TEST(S3RequestTest, KeysGoOutAsTheyAreAndObjectChangesNeedOne) {
    // Dot segments are the key's own: resolved away, "x/.." would be the bucket itself.
    for (const std::string key : {"a/../b", "..", "x/.", "./y"}) {
        OneShotListener listener(Reply("HTTP/1.1 204 No Content", ""));
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
        S3Outcome deletion;
        S3_delete_object(&kKeysBucket, key.c_str(), nullptr, &S3Outcome::kResponse, &deletion);
        S3_deinitialize();
        EXPECT_EQ(deletion.status, S3StatusOK) << key;
        EXPECT_EQ(listener.Request().substr(0, listener.Request().find("\r\n")),
                  "DELETE /" + key + " HTTP/1.1");
    }
    // Without a key a change would address the bucket: nothing is sent (port 9 has no listener).
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.localhost:9"), S3StatusOK);
    const S3PutObjectHandler put = {S3Outcome::kResponse, &PutNothing};
    std::vector<S3Outcome> refused(4);
    S3_delete_object(&kKeysBucket, "", nullptr, &S3Outcome::kResponse, &refused[0]);
    S3_put_object(&kKeysBucket, nullptr, 0, nullptr, nullptr, &put, &refused[1]);
    S3_copy_object(&kKeysBucket, "k", nullptr, "", nullptr, nullptr, 0, nullptr, nullptr,
                   &S3Outcome::kResponse, &refused[2]);
    S3_copy_object(&kKeysBucket, "", nullptr, "k", nullptr, nullptr, 0, nullptr, nullptr,
                   &S3Outcome::kResponse, &refused[3]);
    S3_deinitialize();
    for (const S3Outcome& o : refused) {
        EXPECT_EQ(o.status, S3StatusErrorUserKeyMustBeSpecified) << S3_get_status_name(o.status);
        EXPECT_TRUE(o.trace.empty());
    }
}

TEST(S3RequestTest, ATransferCutShortNeverEndsOk) {
    struct Case {
        S3MethodCode method;
        std::string reply;
        std::vector<S3Status> expected;
    };
    const std::vector<Case> cases = {
        {S3MethodGET,
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789",
         {S3StatusConnectionFailed}},
        {S3MethodGET,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\n0123",
         {S3StatusConnectionFailed}},
        {S3MethodGET,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n",
         {S3StatusConnectionFailed}},
        // The listener answers once it has the head: "stored" before the body went out. Whether the client
        // reads that answer or has the rest of its body refused first depends on the machine's timing.
        {S3MethodPUT, Reply("HTTP/1.1 200 OK", ""), {S3StatusErrorIncompleteBody, S3StatusConnectionFailed}},
        {S3MethodPUT, "", {S3StatusConnectionFailed}},
    };
    for (const Case& c : cases) {
        OneShotListener listener(c.reply);
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
        S3Outcome o;
        if (c.method == S3MethodGET) {
            S3_get_object(&kKeysBucket, "k", nullptr, 0, 0, nullptr, &S3Outcome::kGet, &o);
        } else {
            o.upload = std::string(8 << 20, 'u');
            S3_put_object(&kKeysBucket, "k", o.upload.size(), nullptr, nullptr, &S3Outcome::kPut, &o);
        }
        S3_deinitialize();
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), o.status), c.expected.end())
            << c.reply << ": " << S3_get_status_name(o.status);
    }
}

TEST(S3RequestTest, HeaderValuesCannotCarryTextOfTheirOwn) {
    // A name or value with a line break would end its header and start another: the request is refused.
    const S3NameValue badName = {"a b", "v"}, badValue = {"note", "v\r\nX-Evil: 1"};
    struct Case {
        S3PutProperties properties;
        S3Status expected;
    };
    auto with = [](auto set) {
        S3PutProperties p = {};
        p.expires = -1;
        set(p);
        return p;
    };
    const std::vector<Case> cases = {
        {with([](S3PutProperties& p) { p.contentDispositionFilename = "evil\nX-Evil: 1"; }),
         S3StatusBadContentDispositionFilename},
        {with([](S3PutProperties& p) { p.contentType = "text/plain\r\nX-Evil: 1"; }), S3StatusBadContentType},
        {with([](S3PutProperties& p) { p.cacheControl = "no\x7f"; }), S3StatusBadCacheControl},
        {with([&](S3PutProperties& p) { p.metaDataCount = 1, p.metaData = &badName; }), S3StatusBadMetaData},
        {with([&](S3PutProperties& p) { p.metaDataCount = 1, p.metaData = &badValue; }), S3StatusBadMetaData},
    };
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.localhost:9"), S3StatusOK);
    for (const Case& c : cases) {
        S3Outcome o;
        S3_put_object(&kKeysBucket, "k", 0, &c.properties, nullptr, &S3Outcome::kPut, &o);
        EXPECT_EQ(o.status, c.expected) << S3_get_status_name(o.status);
        EXPECT_TRUE(o.trace.empty());
    }
    S3GetConditions conditions = {-1, -1, "\"etag\"\r\nX-Evil: 1", nullptr};
    S3Outcome get;
    S3_get_object(&kKeysBucket, "k", &conditions, 0, 0, nullptr, &S3Outcome::kGet, &get);
    EXPECT_EQ(get.status, S3StatusBadIfMatchETag);
    S3_deinitialize();

    // Quotes in a file name stay inside its quoted string.
    OneShotListener listener(Reply("HTTP/1.1 200 OK", ""));
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
    const S3PutProperties quoted =
        with([](S3PutProperties& p) { p.contentDispositionFilename = R"(say "hi".txt)"; });
    S3Outcome put;
    S3_put_object(&kKeysBucket, "k", 0, &quoted, nullptr, &S3Outcome::kPut, &put);
    S3_deinitialize();
    EXPECT_EQ(put.status, S3StatusOK) << S3_get_status_name(put.status);
    EXPECT_NE(listener.Request().find("\r\nContent-Disposition: attachment; filename="
                                      R"("say \"hi\".txt")"
                                      "\r\n"),
              std::string::npos)
        << listener.Request();
}

} // namespace

namespace {

TEST(S3RequestTest, SignedLinksFollowThePublishedExampleUpToSevenDays) {
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.amazonaws.com"), S3StatusOK);
    const S3BucketContext bucket = {"examplebucket", S3ProtocolHTTPS, S3UriStyleVirtualHost,
                                    "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
    const int64_t now = 1369353600; // 2013-05-24 00:00:00 UTC
    char link[S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE];
    ASSERT_EQ(s3::GenerateLink(link, &bucket, "test.txt", now + 86400, nullptr, now), S3StatusOK);
    EXPECT_STREQ(link, "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                       "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                       "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                       "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");

    // The longest version 4 life is exactly 7 days; a second more, or a time already past, is version 2.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {now + 604800, "&X-Amz-Expires=604800&"},
        {now + 604801, "&Expires=" + std::to_string(now + 604801) + "&"},
        {now, "&Expires=" + std::to_string(now) + "&"},
    };
    for (const auto& [expires, part] : cases) {
        ASSERT_EQ(s3::GenerateLink(link, &bucket, "test.txt", expires, nullptr, now), S3StatusOK);
        EXPECT_NE(std::string(link).find(part), std::string::npos) << link;
    }

    // A sub-resource is signed where the canonical query puts it, and the link sends it in that order.
    ASSERT_EQ(s3::GenerateLink(link, &bucket, "test.txt", now + 60, "torrent", now), S3StatusOK);
    const std::string text = link;
    std::vector<std::string> names;
    for (size_t at = text.find('?'); at != std::string::npos; at = text.find('&', at + 1))
        names.push_back(text.substr(at + 1, text.find('=', at) - at - 1));
    ASSERT_EQ(names.back(), "X-Amz-Signature");
    names.pop_back();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << text;
    EXPECT_NE(std::find(names.begin(), names.end(), "torrent"), names.end()) << text;
    S3_deinitialize();
}

} // namespace

namespace {

TEST(S3RequestTest, ARegionThatIsNoRegionNameIsNotFollowed) {
    // On the global endpoint the region becomes part of the next request's host name.
    for (const char* region : {"eu-west-1.evil.test", "eu-west-1/x", "eu west", "EU-WEST-1"}) {
        const std::string refusal =
            Reply(std::string("HTTP/1.1 400 Bad Request\r\nx-amz-bucket-region: ") + region,
                  "<Error><Code>AuthorizationHeaderMalformed</Code></Error>");
        OneShotListener listener(
            {refusal, Reply("HTTP/1.1 200 OK", "<ListBucketResult></ListBucketResult>")});
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
        const S3BucketContext bucket = {"kestrow-odd-region", S3ProtocolHTTP, S3UriStyleVirtualHost, "KEY",
                                        "SECRET"};
        S3Outcome listing;
        S3_list_bucket(&bucket, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &listing);
        S3_deinitialize();
        EXPECT_EQ(listing.status, S3StatusErrorUnknown) << region;
        // A connection that sends nothing ends the listener's wait for a repeat that did not come.
        const int knock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(listener.Host().substr(10))));
        (void)connect(knock, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(knock);
        EXPECT_EQ(listener.Requests().size(), 1u) << region;
    }
}

} // namespace

namespace {

TEST(S3RequestTest, KeysAndBucketNamesReadTheSameInASingleByteLocale) {
    // The program takes its locale from the environment; a Latin-1 one counts UTF-8's bytes as letters.
    char folder[] = "/tmp/kestrow-s3-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string output;
    const bool made = testenv::RunProgram({"localedef", "-i", "fr_FR", "-f", "ISO-8859-1",
                                           std::string(folder) + "/fr_FR.ISO-8859-1"},
                                          &output) == 0;
    setenv("LOCPATH", folder, 1);
    const bool active = made && setlocale(LC_CTYPE, "fr_FR.ISO-8859-1") != nullptr;
    const std::string encoded = s3::UriEncode("d\xC3\xA9j\xC3\xA0 vu", true);
    const S3Status upperLatin = S3_validate_bucket_name("T\xC9t\xC9-bucket", S3UriStylePath);
    setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (!active)
        GTEST_SKIP() << "no Latin-1 locale could be made: " << output;
    EXPECT_EQ(encoded, "d%C3%A9j%C3%A0%20vu");
    EXPECT_EQ(upperLatin, S3StatusInvalidBucketNameCharacter);
}

} // namespace

namespace {

TEST(S3RequestTest, AListingThatCannotBeFollowedIsNotTaken) {
    const std::vector<std::pair<std::string, S3Status>> cases = {
        {"<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>", S3StatusXmlParseFailure},
        {"<ListBucketResult><Contents><Key></Key></Contents></ListBucketResult>", S3StatusXmlParseFailure},
        {"<ListBucketResult><Contents><Size>5</Size></Contents></ListBucketResult>", S3StatusXmlParseFailure},
        // A page cut after a folder goes on from the folder.
        {"<ListBucketResult><IsTruncated>true</IsTruncated><CommonPrefixes><Prefix>d/</Prefix></"
         "CommonPrefixes>"
         "</ListBucketResult>",
         S3StatusOK},
        {"<ListBucketResult></ListBucketResult>", S3StatusOK},
    };
    for (const auto& [body, expected] : cases) {
        OneShotListener listener(Reply("HTTP/1.1 200 OK", body));
        ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
        S3Outcome listing;
        S3_list_bucket(&kKeysBucket, nullptr, nullptr, nullptr, 0, nullptr, &S3Outcome::kBucket, &listing);
        S3_deinitialize();
        EXPECT_EQ(listing.status, expected) << body << ": " << S3_get_status_name(listing.status);
    }
}

TEST(S3RequestTest, APageCutWithoutAMarkerGoesOnAfterItsLastName) {
    // S3 names no NextMarker without a delimiter: the later of the last key and the last folder goes on.
    const std::string body = "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a.txt</Key>"
                             "<Size>1</Size></Contents><CommonPrefixes><Prefix>m/</Prefix></CommonPrefixes>"
                             "</ListBucketResult>";
    OneShotListener listener(Reply("HTTP/1.1 200 OK", body));
    ASSERT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, listener.LocalhostName().c_str()), S3StatusOK);
    S3Outcome listing;
    S3_list_bucket(&kKeysBucket, nullptr, nullptr, "/", 0, nullptr, &S3Outcome::kBucket, &listing);
    S3_deinitialize();
    ASSERT_EQ(listing.status, S3StatusOK) << S3_get_status_name(listing.status);
    EXPECT_TRUE(listing.truncated);
    EXPECT_EQ(listing.keys, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(listing.prefixes, std::vector<std::string>{"m/"});
    EXPECT_EQ(listing.nextMarker, "m/");
}

} // namespace
