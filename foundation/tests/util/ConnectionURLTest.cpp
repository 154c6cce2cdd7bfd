#include "foundation/util/ConnectionURL.h"

#include <gtest/gtest.h>

namespace {
struct Parts {
    std::string host, user, password, path, port;
    bool sftp;
};

Parts Parse(const char* text, bool sftp, bool* result = nullptr) {
    Parts p{"?", "?", "?", "?", "?", sftp};
    const bool ok = ParseConnectionURLBytes(text, &p.host, &p.sftp, &p.user, &p.password, &p.path, &p.port);
    if (result)
        *result = ok;
    return p;
}
} // namespace

TEST(ConnectionURL, ParsesUrlParts) {
    struct Case {
        const char* text;
        bool sftpIn;
        Parts want;
    } cases[] = {
        {"ftp://joe:p%41ss@example.org:2121/pub/x",
         true,
         {"example.org", "joe", "p%41ss", "pub/x", "2121", false}},
        {"myhost", true, {"myhost", "", "", "", "", true}},
        {"myhost", false, {"myhost", "", "", "", "", false}},
        {"sftp://a%20b@h/p%20q?x#y", false, {"h", "a b", "", "p%20q", "", true}},
        {"ftp://h:021/", false, {"h", "", "", "", "21", false}},
        {"ftp://[::1]:2121/d", false, {"::1", "", "", "d", "2121", false}},
        // No host: the host keeps the given text.
        {"ftp:///only/path", false, {"ftp:///only/path", "", "", "only/path", "", false}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const Parts got = Parse(c.text, c.sftpIn, &ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(got.host, c.want.host) << c.text;
        EXPECT_EQ(got.user, c.want.user) << c.text;
        EXPECT_EQ(got.password, c.want.password) << c.text;
        EXPECT_EQ(got.path, c.want.path) << c.text;
        EXPECT_EQ(got.port, c.want.port) << c.text;
        EXPECT_EQ(got.sftp, c.want.sftp) << c.text;
    }
    EXPECT_FALSE(ParseConnectionURL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Texts that are no URL (a space, a stray "%", a port that is no number) go through the forgiving splitter,
// which strips the scheme actually present.
TEST(ConnectionURL, FallsBackToSplitterForNonUrls) {
    struct Case {
        const char* text;
        bool sftpIn;
        Parts want;
    } cases[] = {
        {"ftp://a%20b@h/p", false, {"h", "a b", "", "p", "", false}},
        {"my user:pw@host:abc/some path", true, {"host", "my user", "pw", "some path", "abc", true}},
        {"sftp://u@h:2%/x%41", false, {"h", "u", "", "xA", "2%", true}},
        {"ftp://100%@host", false, {"host", "100%", "", "", "", false}},
    };
    for (const Case& c : cases) {
        const Parts got = Parse(c.text, c.sftpIn);
        EXPECT_EQ(got.host, c.want.host) << c.text;
        EXPECT_EQ(got.user, c.want.user) << c.text;
        EXPECT_EQ(got.password, c.want.password) << c.text;
        EXPECT_EQ(got.path, c.want.path) << c.text;
        EXPECT_EQ(got.port, c.want.port) << c.text;
        EXPECT_EQ(got.sftp, c.want.sftp) << c.text;
    }
    std::string host, user, pass, path, port;
    bool sftp = true;
    ASSERT_TRUE(SplitUserHostPathBytes("ftp://a%20b@h/p", &host, &sftp, &user, &pass, &path, &port));
    EXPECT_EQ(user, "a b");
    EXPECT_EQ(host, "h");
    EXPECT_EQ(path, "p");
    EXPECT_FALSE(sftp);
}

// Parts of a URL arrive as UTF-8 escapes and are kept in MacRoman; the fallback keeps the bytes as given.
TEST(ConnectionURL, ByteStringPartsAreMacRoman) {
    XString host, user, password, path, port;
    bool sftp = false;
    ASSERT_TRUE(
        ParseConnectionURL("sftp://J%C3%B6rg:pw@h%C3%A9:22/d", &host, &sftp, &user, &password, &path, &port));
    EXPECT_TRUE(user == "J\x9Arg");
    EXPECT_TRUE(host == "h\x8E");
    EXPECT_TRUE(port == "22");
    EXPECT_TRUE(path == "d");
    EXPECT_TRUE(sftp);
    ASSERT_TRUE(ParseConnectionURL("J%C3%B6rg@h x", &host, &sftp, &user, &password, &path, &port));
    EXPECT_TRUE(user == "J\xC3\xB6rg");
    EXPECT_TRUE(host == "h x");
    ASSERT_TRUE(SplitUserHostPath("ftp://u:p@h:21/x", &host, &sftp, &user, &password, &path, &port));
    EXPECT_TRUE(host == "h" && user == "u" && password == "p" && port == "21" && path == "x");
    EXPECT_FALSE(sftp);
}

// What a stored address and a message keep of the user information an address may carry.
TEST(ConnectionURL, UserInformationLeftOut) {
    struct Case {
        const char* text;
        const char* noPassword;
        const char* password;
        const char* noUser;
    } cases[] = {
        {"ftp://bob:secret@host/pub", "ftp://bob@host/pub", "secret", "ftp://host/pub"},
        // No URL: the first "@" ends the user information, as the connection reads it.
        {"sftp://bob:s@cr:et@host:22", "sftp://bob@cr:et@host:22", "s", "sftp://cr:et@host:22"},
        {"http://bob@host/x@y", "http://bob@host/x@y", "", "http://host/x@y"},
        {"bob:p%41ss@host:21/pub", "bob@host:21/pub", "p%41ss", "host:21/pub"},
        {"ftp://host/pub?a=b:c@d", "ftp://host/pub?a=b:c@d", "", "ftp://host/pub?a=b:c@d"},
        {"host:21", "host:21", "", "host:21"},
        {"/home/bob/a:b@c.txt", "/home/bob/a:b@c.txt", "", "/home/bob/a:b@c.txt"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string password = "?";
        EXPECT_EQ(AddressWithoutPassword(c.text, &password), c.noPassword) << c.text;
        EXPECT_EQ(password, c.password) << c.text;
        EXPECT_EQ(AddressWithoutUserInfo(c.text), c.noUser) << c.text;
    }
}

// Whatever password the connection logs in with, the address as stored and as quoted no longer holds it: a
// password typed with a "/", "?" or "#" in it is still a password.
TEST(ConnectionURL, ThePasswordALoginUsesIsLeftOutOfTheAddress) {
    for (const char* typed : {"ftp://bob:se/cret@host/pub", "ftp://bob:a#b@host/pub",
                              "ftp://bob:a?b@host/pub", "sftp://bob:x/y@host:22/home"}) {
        std::string host, user, password, path, port;
        bool sftp = false;
        ASSERT_TRUE(ParseConnectionURLBytes(typed, &host, &sftp, &user, &password, &path, &port)) << typed;
        ASSERT_FALSE(password.empty()) << typed;
        EXPECT_EQ(AddressWithoutPassword(typed).find(password), std::string::npos)
            << typed << " kept as " << AddressWithoutPassword(typed) << " (logs in as " << user << " with "
            << password << " at " << host << ")";
        EXPECT_EQ(AddressWithoutUserInfo(typed).find(password), std::string::npos) << typed;
    }
}
