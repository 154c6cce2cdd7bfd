// PROPFIND answers of several servers into file lists, HTTP dates and hostile names.
#include "foundation/FoundationConstants.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "protocols/webdav/WebDav.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Gives every test a client with a fixed base address and no arguments; each test sets currentPath
// and folderName itself, because the parser compares hrefs with those fields.
class TestDav : public WebDav {
public:
    TestDav() : WebDav("http://127.0.0.1:1") {}
};

// One listed entry, reduced to what the assertions compare: the shown name, whether the folder
// attribute bit is set, and the byte size.
struct Item {
    std::string name;
    bool folder;
    uint64_t size;
};

// Walks the list with GetNext from position 0, so the vector keeps the order ParseMultistatus gave
// the entries, with the ".." entry first wherever one is made.
std::vector<Item> Items(CFileInfoList& list) {
    std::vector<Item> out;
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (list.GetNext(&e, &pos))
        out.push_back(
            {CFStringGetQString(e->cname.Get()).toStdString(), (e->attrib & kAttribFolder) != 0, e->size});
    return out;
}

// Builds one DAV response element with a single propstat whose status is 200. An empty prefix
// gives unprefixed element names, so the same helper serves default-namespace and prefixed
// documents. For example, prefix "D" and href "/a" give
// "<D:response><D:href>/a</D:href><D:propstat>…".
std::string Response(const std::string& prefix, const std::string& href, const std::string& props) {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    return "<" + p + "response><" + p + "href>" + href + "</" + p + "href><" + p + "propstat><" + p +
           "prop>" + props + "</" + p + "prop><" + p + "status>HTTP/1.1 200 OK</" + p + "status></" + p +
           "propstat></" + p + "response>";
}

// Wraps the responses in a multistatus root that binds DAV: either as the default namespace (empty
// prefix) or to the prefix. extraNs is pasted into the root tag as it stands, so it must start
// with a blank.
std::string Multistatus(const std::string& prefix, const std::string& responses,
                        const std::string& extraNs = "") {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    const std::string ns = prefix.empty() ? "xmlns=\"DAV:\"" : "xmlns:" + prefix + "=\"DAV:\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + p + "multistatus " + ns + extraNs + ">\n" +
           responses + "</" + p + "multistatus>\n";
}

// The resourcetype holding a collection element, which the parser turns into a folder entry.
std::string Folder(const std::string& p) {
    const std::string q = p.empty() ? "" : p + ":";
    return "<" + q + "resourcetype><" + q + "collection/></" + q + "resourcetype>";
}

// An empty resourcetype plus a content length makes a plain file. The size is text so that
// malformed lengths can be written, and getlastmodified is added only when a date is given.
std::string File(const std::string& p, const std::string& size, const std::string& date = "") {
    const std::string q = p.empty() ? "" : p + ":";
    std::string s =
        "<" + q + "resourcetype/><" + q + "getcontentlength>" + size + "</" + q + "getcontentlength>";
    if (!date.empty())
        s += "<" + q + "getlastmodified>" + date + "</" + q + "getlastmodified>";
    return s;
}

// The same three items in three namespace styles must give the same list. The first puts
// properties under a second prefix that is also bound to DAV:. The third uses absolute hrefs with
// scheme, host and port, which must still be matched against the path-only currentPath.
TEST(Multistatus, PrefixesOfSeveralServersGiveTheSameList) {
    // Apache writes "D:" and puts dates under a second prefix; others use a default namespace or "d:".
    const std::string apache =
        Multistatus("D",
                    Response("D", "/docs/", Folder("D")) +
                        Response("D", "/docs/My%20File.txt",
                                 "<lp1:resourcetype/><lp1:getcontentlength>12</lp1:getcontentlength>") +
                        Response("D", "/docs/sub/", "<lp1:resourcetype><D:collection/></lp1:resourcetype>"),
                    " xmlns:lp1=\"DAV:\"");
    const std::string plain = Multistatus("", Response("", "/docs/", Folder("")) +
                                                  Response("", "/docs/My%20File.txt", File("", "12")) +
                                                  Response("", "/docs/sub/", Folder("")));
    const std::string lower =
        Multistatus("d", Response("d", "http://host:8080/docs/", Folder("d")) +
                             Response("d", "http://host:8080/docs/My%20File.txt", File("d", "12")) +
                             Response("d", "http://host:8080/docs/sub/", Folder("d")));
    // A fresh client for each body, so nothing one parse leaves in the client's fields can change
    // the next.
    for (const std::string* body : {&apache, &plain, &lower}) {
        TestDav dav;
        dav.currentPath = "/docs/";
        dav.folderName = "docs";
        CFileInfoList list;
        ASSERT_TRUE(dav.ParseMultistatus(*body, &list)) << *body;
        const auto items = Items(list);
        ASSERT_EQ(items.size(), 3u) << *body;
        // The folder's own response becomes the ".." entry, marked as a folder, instead of an item
        // named "docs".
        EXPECT_EQ(items[0].name, "..");
        EXPECT_TRUE(items[0].folder);
        // The href's "%20" is decoded once, because names are held decoded.
        EXPECT_EQ(items[1].name, "My File.txt");
        EXPECT_FALSE(items[1].folder);
        EXPECT_EQ(items[1].size, 12u);
        EXPECT_EQ(items[2].name, "sub");
        EXPECT_TRUE(items[2].folder);
    }
}

// Each case writes its expected entries as the name, then "/" for a folder, then ":" and the size;
// the parent therefore reads "../:0".
TEST(Multistatus, FolderOwnResponseIsFoundByItsHref) {
    struct Case {
        const char* what;
        std::string currentPath;
        std::string body;
        std::vector<std::string> items;
    };
    // The own response is found by comparing its href with currentPath, not by its position or its
    // last segment. At "/" it yields no ".." at all, and a member "docs" ahead of it stays a file.
    // An href without its trailing slash still matches. Names that decode to a slash or to "..",
    // are dropped, while "%2525" is decoded only once, to "%25". A response without any href is
    // dropped even when its displayname is set.
    const std::vector<Case> cases = {
        {"root listing has no ..",
         "/",
         Multistatus("D", Response("D", "/", Folder("D")) + Response("D", "/a.txt", File("D", "1"))),
         {"a.txt:1"}},
        {"a member named like the folder, before the folder's own response, keeps its name",
         "/docs/",
         Multistatus("D", Response("D", "/docs/docs", File("D", "5")) + Response("D", "/docs/", Folder("D"))),
         {"../:0", "docs:5"}},
        {"an href without its trailing slash is the folder too",
         "/docs/",
         Multistatus("D", Response("D", "/docs", Folder("D")) + Response("D", "/docs/x", File("D", "1"))),
         {"../:0", "x:1"}},
        {"escaped slashes and dot names are dropped",
         "/docs/",
         Multistatus("D", Response("D", "/docs/", Folder("D")) +
                              Response("D", "/docs/..%2F..%2Fx", File("D", "1")) +
                              Response("D", "/docs/%2e%2e", File("D", "1")) +
                              Response("D", "/docs/ok%2525", File("D", "1"))),
         {"../:0", "ok%25:1"}},
        {"without an href a hostile displayname is dropped",
         "/docs/",
         Multistatus("D", "<D:response><D:propstat><D:prop><D:displayname>../evil</D:displayname>"
                          "</D:prop></D:propstat></D:response>" +
                              Response("D", "/docs/y", File("D", "1"))),
         {"y:1"}},
    };
    for (const auto& c : cases) {
        TestDav dav;
        dav.currentPath = c.currentPath;
        // folderName is "/" only for the root case; every other case lists "/docs/".
        dav.folderName = c.currentPath == "/" ? "/" : "docs";
        CFileInfoList list;
        ASSERT_TRUE(dav.ParseMultistatus(c.body, &list)) << c.what;
        // name, "/" for a folder, ":" size
        std::vector<std::string> items;
        for (const auto& item : Items(list))
            items.push_back(item.name + (item.folder ? "/" : "") + ":" + std::to_string(item.size));
        EXPECT_EQ(items, c.items) << c.what;
    }
}

TEST(Multistatus, SizesDatesAndUnreadableBodies) {
    TestDav dav;
    dav.currentPath = "/";
    CFileInfoList list;
    // The size 3221225472 is above 2^32, so it checks that the length is kept in 64 bits. The date
    // is the RFC 1123 form, which the assertion expects as Unix second 784111777.
    const std::string body =
        Multistatus("D", Response("D", "/big.iso", File("D", "3221225472", "Sun, 06 Nov 1994 08:49:37 GMT")));
    ASSERT_TRUE(dav.ParseMultistatus(body, &list));
    ASSERT_EQ(list.GetCount(), 1);
    FileInfoClass* e = nullptr;
    int pos = 0;
    list.GetNext(&e, &pos);
    EXPECT_EQ(e->size, 3221225472ull);
    // The stored time, turned back into Unix seconds, equals the date read as UTC.
    EXPECT_EQ(UnixSecondsFromUTCDateTime(e->time), 784111777);

    // Malformed XML: state 16 and the list of before.
    dav.state = 0;
    // The document stops after an open response element. The parse must fail and keep the one-item
    // list from the parse above.
    EXPECT_FALSE(dav.ParseMultistatus("<D:multistatus xmlns:D=\"DAV:\"><D:response>", &list));
    EXPECT_EQ(dav.state, kFtpReplyErr);
    EXPECT_EQ(list.GetCount(), 1);

    // An external entity is never fetched or expanded.
    const std::string entity =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/&x;</D:href></D:response>"
        "</D:multistatus>";
    // The parse's outcome is not asserted; only the names that may have been added to the list are
    // checked.
    dav.ParseMultistatus(entity, &list);
    for (const auto& item : Items(list))
        EXPECT_EQ(item.name.find(' '), std::string::npos) << item.name;
}

// getcontentlength counts only as a decimal byte count that fits in a signed 64-bit value. The
// largest such value is kept as it is. A negative number, one more than that largest value, a far
// longer number, and digits followed by letters all give size 0, and the entry is still listed.
TEST(Multistatus, ASizeThatIsNoByteCountIsUnknown) {
    struct Case {
        const char* text;
        uint64_t size;
    } const cases[] = {
        {"9223372036854775807", 9223372036854775807ull},
        {"-1", 0},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
        {"12abc", 0},
    };
    for (const auto& c : cases) {
        TestDav dav;
        dav.currentPath = "/";
        CFileInfoList list;
        ASSERT_TRUE(dav.ParseMultistatus(Multistatus("D", Response("D", "/f", File("D", c.text))), &list));
        const auto items = Items(list);
        ASSERT_EQ(items.size(), 1u) << c.text;
        EXPECT_EQ(items[0].size, c.size) << c.text;
    }
}

// Two costly documents. In the first, nine entity levels each refer ten times to the level below,
// so expanding l9 would produce 10^9 copies of "lol". The second nests 100000 elements that are
// never closed. Whatever the parse returns, it must end within two seconds and no name may reach
// 100 characters.
TEST(Multistatus, HostileDocumentsEndQuicklyWithoutExpansion) {
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    laughs += "]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop><D:displayname>&l9;"
              "</D:displayname></D:prop></D:propstat></D:response></D:multistatus>";
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<D:x>";
    // The nested elements sit inside a response, after its href, so the parser meets them while
    // reading that one response.
    deep = Multistatus("D", "<D:response><D:href>/d</D:href>" + deep + "</D:response>");
    for (const std::string* body : {&laughs, &deep}) {
        TestDav dav;
        dav.currentPath = "/";
        CFileInfoList list;
        const auto start = std::chrono::steady_clock::now();
        dav.ParseMultistatus(*body, &list);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        for (const auto& item : Items(list))
            EXPECT_LT(item.name.size(), 100u);
    }
}

// Three bodies that are no multistatus: an empty text, an HTML page, and a DAV error element. Each
// must fail with state 16 (kFtpReplyErr) and leave untouched the one-item list made by a valid
// parse just before.
TEST(Multistatus, ADocumentThatIsNoMultistatusIsNoListing) {
    for (const char* body : {"", "<html><body>It works!</body></html>", "<D:error xmlns:D=\"DAV:\"/>"}) {
        TestDav dav;
        dav.currentPath = "/";
        CFileInfoList list;
        ASSERT_TRUE(dav.ParseMultistatus(Multistatus("D", Response("D", "/kept", File("D", "1"))), &list));
        EXPECT_FALSE(dav.ParseMultistatus(body, &list)) << body;
        EXPECT_EQ(dav.state, kFtpReplyErr) << body;
        EXPECT_EQ(list.GetCount(), 1) << body;
    }
    TestDav dav;
    dav.currentPath = "/";
    CFileInfoList list;
    // A multistatus root with no response in it is still a valid answer: an empty folder.
    EXPECT_TRUE(dav.ParseMultistatus("<D:multistatus xmlns:D=\"DAV:\"/>", &list)); // an empty folder
}

// TZ is set to a zone that differs from UTC, so a parser reading local time would give other
// seconds. The three forms of one instant must all give 784111777. The two-digit year "94" must
// read as 1994, and the leap day of 2028 must be accepted.
TEST(Multistatus, HttpDatesOfAllThreeFormsAreUtc) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    struct Case {
        const char* text;
        int64_t seconds;
    } const cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
    };
    for (const auto& c : cases) {
        int64_t seconds = 0;
        EXPECT_TRUE(WebDav::ParseHttpDate(c.text, &seconds)) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    int64_t unused = 0;
    // An empty text, a plain word, a misspelt month and a malformed time must all fail.
    for (const char* bad : {"", "yesterday", "Sun, 06 Nox 1994 08:49:37 GMT", "Sun, 06 Nov 1994 8h GMT"})
        EXPECT_FALSE(WebDav::ParseHttpDate(bad, &unused)) << bad;
    // TZ is removed and tzset called again, so later tests run in the process's default zone.
    unsetenv("TZ");
    tzset();
}

// 100000 file responses plus the folder's own response must give 100001 entries, ".." included,
// within a bound that only catches work growing faster than the count.
TEST(Multistatus, HundredThousandResponsesParseInTimeLinearInTheirNumber) {
    std::string responses = Response("D", "/big/", Folder("D"));
    // About 300 bytes are reserved per response, so the appends do not keep reallocating while the
    // body is built.
    responses.reserve(100000 * 300);
    char one[400];
    for (int i = 0; i < 100000; ++i) {
        // Each formatted response is under 400 bytes, so snprintf's return value n is its full
        // length and the append below copies all of it.
        const int n =
            std::snprintf(one, sizeof one,
                          "<D:response><D:href>/big/file-%d.bin</D:href><D:propstat><D:prop><D:resourcetype/>"
                          "<D:getcontentlength>%d</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 "
                          "08:49:37 GMT</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                          "</D:propstat></D:response>",
                          i, i);
        responses.append(one, static_cast<size_t>(n));
    }
    const std::string body = Multistatus("D", responses);
    TestDav dav;
    dav.currentPath = "/big/";
    dav.folderName = "big";
    CFileInfoList list;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(dav.ParseMultistatus(body, &list));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(list.GetCount(), 100001);
    // A second in an optimised build on an idle machine. The bound only guards against work that grows
    // faster than the list (quadratic work would take hours), so it leaves room for sanitizers and a
    // loaded test machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(seconds, 60.0);
#else
    EXPECT_LT(seconds, 10.0);
#endif
    // The measured time is printed so that it shows in the test output.
    std::printf("parse_seconds=%.3f\n", seconds);
}

// Each case is checked in both directions. Encoding escapes the blank, "#", "?", "%" (so "%25"
// becomes "%2525") and UTF-8 bytes, while unreserved characters and the path-safe sub-delimiters
// pass through unchanged. Decoding the result gives back the original path.
TEST(WebDavUrls, EveryPathIsEscapedOnceSegmentBySegment) {
    struct Case {
        const char* path;
        const char* encoded;
    } const cases[] = {
        {"/dav/a b.txt", "/dav/a%20b.txt"}, {"/dav/a#b", "/dav/a%23b"},
        {"/dav/a?b", "/dav/a%3Fb"},         {"/dav/100%25", "/dav/100%2525"},
        {"/dav/\xC3\xBC", "/dav/%C3%BC"},   {"/dav/a+b&c=d;(1)~_-.!$'*,:@", "/dav/a+b&c=d;(1)~_-.!$'*,:@"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebDav::EncodeUrlText(c.path), c.encoded);
        EXPECT_EQ(WebDav::DecodeUrlText(c.encoded), c.path);
    }
}

// 1xx and 2xx statuses succeed with state 0. 404 and 423 fail with state 16 and a text naming the
// case, and 302 and 500 fail with state 16 and a general text. 507 gives state 30. errorText is
// set before each call, and every failure reply must contain it.
TEST(WebDavStatus, CodesMapToStatesAndLines) {
    TestDav dav;
    struct Case {
        long status;
        bool ok;
        int state;
        const char* line;
    } const cases[] = {
        {100, true, 0, ""},
        {207, true, 0, ""},
        {404, false, 16, "Item Not Found"},
        {423, false, 16, "Locked"},
        {302, false, 16, "Unknown responce"},
        {500, false, 16, "Unknown responce"},
        {507, false, 30, "HTTP/1.1 x"},
    };
    for (const auto& c : cases) {
        dav.errorText = "HTTP/1.1 x";
        EXPECT_EQ(dav.StatusToState(c.status), c.ok) << c.status;
        EXPECT_EQ(dav.state, c.state) << c.status;
        if (!c.ok) {
            // GetText may return null when no reply text is set, so it is guarded.
            const std::string text = dav.reply.GetText() != nullptr ? dav.reply.GetText() : "";
            EXPECT_NE(text.find("HTTP/1.1 x"), std::string::npos) << text;
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
}

} // namespace
