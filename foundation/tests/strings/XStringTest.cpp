/*
 * Checks XString, a byte string that keeps a NULL state apart from the empty text, together with
 * the helpers around it. The tests cover construction, copying and assigning NULL, appending,
 * substrings, abbreviation, byte access, search, comparison, trimming, repeated replacement,
 * concatenation, bounded copying, wildcard matching, and path handling for Unix, DOS and VMS
 * styles. Show prints NULL as "<null>", so each expectation states which of the two it wants.
 * Several tests put steady_clock limits on running time to catch quadratic appending or
 * backtracking in matching. Many path helpers change their source argument, and the tests check
 * the source afterward.
 */
#include "foundation/strings/XString.h"
#include "foundation/FoundationConstants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

// A NULL text shows as "<null>" so expectations can tell it from "".
std::string Show(const XString& s) {
    return s.IsNull() ? std::string("<null>") : std::string(s.Text());
}

} // namespace

TEST(XStringTest, ConstructionCopyAndAssignmentKeepTheNullRules) {
    // Neither the null pointer nor the default constructor gives NULL; only assigning a null const
    // char* does, as shown below.
    EXPECT_EQ(Show(XString(nullptr)), "");
    EXPECT_EQ(Show(XString()), "");
    struct Case {
        const char* text;
        int start;
        int length;
        const char* expected;
    };
    // Rows are text, start, length. A start past the end gives "", a negative start counts from 0,
    // a negative length runs to the end, a length past the end is clipped, and a null text gives
    // "".
    const Case cases[] = {
        {"abcdefg", 2, 3, "cde"}, {"abc", 5, -1, ""}, {"abc", -1, -1, "abc"}, {"abc", 1, -1, "bc"},
        {"abc", 1, 10, "bc"},     {"abc", 0, 0, ""},  {nullptr, 2, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(XString(c.text, c.start, c.length)), c.expected) << c.start << "," << c.length;

    XString null;
    null = static_cast<const char*>(nullptr);
    EXPECT_TRUE(null.IsNull());
    const XString copy(null);
    EXPECT_TRUE(copy.IsNull()) << "the copy of a NULL text stays NULL";
    XString target("x");
    target = copy;
    EXPECT_TRUE(target.IsNull());
    XString self("same");
    const XString& alias = self;
    // Self-assignment through a reference must keep the text.
    self = alias;
    EXPECT_EQ(Show(self), "same");

    XString appended;
    appended = static_cast<const char*>(nullptr);
    appended += nullptr;
    EXPECT_TRUE(appended.IsNull()) << "appending NULL is ignored";
    appended += "a";
    // The argument points into the buffer being appended to, so the append must read it before it
    // grows.
    appended += appended.Text(); // appending the text to itself
    EXPECT_EQ(Show(appended), "aa");
}

TEST(XStringTest, AppendingManyPiecesStaysLinear) {
    XString s("");
    const auto t0 = std::chrono::steady_clock::now();
    // 200000 appends of 10 bytes make 2,000,000 bytes. The 3-second limit fails if each append
    // copies the whole text.
    for (int i = 0; i < 200000; ++i)
        s += "abcdefghij";
    EXPECT_EQ(s.Length(), 2000000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(XStringTest, SubstringsCharactersAndSearch) {
    const XString abc("abc");
    EXPECT_EQ(Show(abc.Left(2)), "ab");
    EXPECT_EQ(Show(abc.Left(10)), "abc");
    EXPECT_EQ(Show(abc.Right(10)), "abc");
    EXPECT_EQ(Show(abc.Right(1)), "c");
    EXPECT_EQ(Show(abc.Mid(1)), "bc");
    EXPECT_EQ(Show(abc.Mid(1, 1)), "b");

    const std::string fifty(50, 'x');
    const std::string fortyNine = std::string(24, 'a') + "b" + std::string(24, 'c');
    const std::string longText = std::string(25, 'a') + "MIDDLE" + std::string(25, 'z');
    // A 50-byte text becomes 25 bytes + " ... " + 25 bytes = 55, while 49 bytes stay whole. So the
    // first and last 25 bytes are kept, and the middle is dropped from 50 bytes on.
    EXPECT_EQ(XString(fifty.c_str()).Abbreviate().Length(), 55);
    EXPECT_EQ(Show(XString(fortyNine.c_str()).Abbreviate()), fortyNine);
    EXPECT_EQ(Show(XString(longText.c_str()).Abbreviate()),
              std::string(25, 'a') + " ... " + std::string(25, 'z'));
    XString null;
    null = static_cast<const char*>(nullptr);
    EXPECT_EQ(Show(null.Abbreviate()), "");

    XString name("name\xe9");
    // Out-of-range indexes and NULL give 0 instead of failing.
    EXPECT_EQ(name.CharAt(4), static_cast<char>(0xe9)) << "signed byte";
    EXPECT_EQ(name.CharAt(5), 0);
    EXPECT_EQ(name.CharAt(-1), 0);
    EXPECT_EQ(null.CharAt(0), 0);
    name.SetCharAt(0, 'N');
    // SetCharAt writes only inside the text.
    name.SetCharAt(9, 'X'); // outside: ignored
    EXPECT_EQ(Show(name), "Name\xe9");

    const XString path("/a/b/a");
    struct Find {
        const char* what;
        int first;
    };
    // Find gives the first index, or -1 when the text is missing or the argument is null;
    // ReverseFindChar gives the last index, 4 here.
    for (const Find& f : {Find{"a", 1}, Find{"/b", 2}, Find{"zz", -1}, Find{nullptr, -1}})
        EXPECT_EQ(path.Find(f.what), f.first) << (f.what ? f.what : "NULL");
    EXPECT_EQ(path.FindChar('/'), 0);
    EXPECT_EQ(path.ReverseFindChar('/'), 4);
    EXPECT_EQ(path.FindChar('q'), -1);
    EXPECT_EQ(null.ReverseFindChar('/'), -1);
}

TEST(XStringTest, ComparisonsFollowTheNullTable) {
    XString null;
    null = static_cast<const char*>(nullptr);
    const XString empty("");
    const XString a("a");
    struct Case {
        const char* name;
        const XString& text;
        const char* arg;
        bool eq, gt, lt;
    };
    // A null argument equals a NULL or empty text and sorts before any set text. A NULL text
    // against "" is both equal and less, so == and < are not exclusive in that row. Bytes compare
    // as unsigned, so the high byte sorts after "z".
    const Case cases[] = {
        {"NULL arg, NULL text", null, nullptr, true, false, false},
        {"NULL arg, empty text", empty, nullptr, true, false, false},
        {"NULL arg, set text", a, nullptr, false, true, false},
        {"NULL text, empty arg", null, "", true, false, true},
        {"NULL text, arg x", null, "x", false, false, true},
        {"equal", a, "a", true, false, false},
        {"sorts before", a, "b", false, false, true},
        {"sorts after", a, "A", false, true, false},
        {"high byte sorts after", XString("\xc3"), "z", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text == c.arg, c.eq);
        EXPECT_EQ(c.text != c.arg, !c.eq);
        EXPECT_EQ(c.text > c.arg, c.gt);
        EXPECT_EQ(c.text < c.arg, c.lt);
    }
}

TEST(XStringTest, TrimRemovesOnlyControlBytesAndBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only bytes up to the blank count as whitespace, so high bytes at either end, such as parts
    // of UTF-8 characters, are kept.
    const Case cases[] = {
        {" \tabc \r\n", "abc"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},              // a UTF-8 name keeps its last character
        {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"}, // and its first
        {" \x01\x1f ", ""},
        {"a b", "a b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        XString s(c.in);
        s.Trim();
        EXPECT_EQ(Show(s), c.out) << c.in;
    }
    XString null;
    null = static_cast<const char*>(nullptr);
    null.Trim();
    EXPECT_TRUE(null.IsNull());
}

TEST(XStringTest, ReplaceRestartsFromTheStartAndRefusesEndlessReplacements) {
    struct Case {
        const char* source;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    // After each replacement the search restarts from the start. For "abab" with "ab" to "ba", the
    // text goes "baab", then "baba", then "bbaa". A null or empty search leaves the text as it is.
    // A replacement that contains the search text is refused and the source comes back unchanged,
    // and a null replacement acts as "".
    const Case cases[] = {
        {"a//b///c", "//", "/", "a/b/c"}, {"x.y.z", ".", "", "xyz"},    {"aaa", "a", "b", "bbb"},
        {"abab", "ab", "ba", "bbaa"}, // each new front occurrence is found again
        {"aab", "ab", "ba", "baa"},       {"plain", "q", "r", "plain"}, {"a/b", nullptr, "x", "a/b"},
        {"a/b", "", "x", "a/b"},          {"a/b", "/", "//", "a/b"}, // holds the search text: refused
        {"a/b", "/", "x/y", "a/b"},       {"a/b", "/", nullptr, "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(XString::Replace(XString(c.source), c.search, c.replacement)), c.expected)
            << c.source << " " << (c.search ? c.search : "NULL") << " -> "
            << (c.replacement ? c.replacement : "NULL");

    // Against the plain restart-from-the-start loop, over every short text of two letters.
    auto plain = [](std::string t, const std::string& search, const std::string& repl) {
        for (std::size_t at; (at = t.find(search)) != std::string::npos;)
            t = t.substr(0, at) + repl + t.substr(at + search.size());
        return t;
    };
    const std::pair<const char*, const char*> rules[] = {{"ab", "ba"},  {"aa", "a"}, {"ab", "b"},
                                                         {"aba", "bb"}, {"ab", ""},  {"b", "aa"}};
    for (int length = 0; length <= 7; ++length) {
        for (int bits = 0; bits < (1 << length); ++bits) {
            std::string t;
            for (int i = 0; i < length; ++i)
                t += (bits >> i) & 1 ? 'b' : 'a';
            for (const auto& [search, repl] : rules)
                ASSERT_EQ(Show(XString::Replace(XString(t.c_str()), search, repl)), plain(t, search, repl))
                    << t << " " << search << " -> " << repl;
        }
    }

    const std::string many(200000, '/');
    // 200000 slashes collapse to a single "/".
    EXPECT_EQ(Show(XString::Replace(XString(many.c_str()), "//", "/")), "/");
}

TEST(XStringTest, ConcatenationTreatsNullAsEmpty) {
    XString null;
    null = static_cast<const char*>(nullptr);
    const XString ab("ab");
    // NULL counts as empty on either side, and two NULL inputs give "", not NULL.
    EXPECT_EQ(Show(XStringConcat(ab, XString("cd"))), "abcd");
    EXPECT_EQ(Show(XStringConcat(null, null)), "");
    EXPECT_EQ(Show(XStringConcat(ab, "x")), "abx");
    EXPECT_EQ(Show(XStringConcat(ab, static_cast<const char*>(nullptr))), "ab");
    EXPECT_EQ(Show(XStringConcat("x", ab)), "xab");
    EXPECT_EQ(Show(XStringConcat(static_cast<const char*>(nullptr), null)), "");
    EXPECT_EQ(Show(XStringConcat(ab, '/')), "ab/");
    EXPECT_EQ(Show(XStringConcat('/', ab)), "/ab");
    EXPECT_EQ(Show(XStringConcat(null, '/')), "/");
}

TEST(XStringTest, CopyCStringBoundedTruncatesAndTerminates) {
    char buf[4];
    struct Case {
        const char* src;
        std::size_t size;
        const char* expected;
    };
    // buf holds 4 bytes. Size 4 copies at most 3 bytes plus the terminator, and size 1 writes only
    // the terminator. Filling with 'Z' first exposes a missing terminator.
    for (const Case& c :
         {Case{"abcdef", 4, "abc"}, Case{"ab", 4, "ab"}, Case{nullptr, 4, ""}, Case{"abc", 1, ""}}) {
        std::memset(buf, 'Z', sizeof buf);
        CopyCStringBounded(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST(XStringTest, WildcardStarTakesOneOrMoreBytes) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // "*" needs at least one byte, so "*.txt" does not match ".txt", "a*" does not match "a", and
    // "*" does not match "". "?" needs exactly one byte. Matching is case-sensitive.
    const Case cases[] = {
        {"*.txt", "a.txt", true},   {"*.txt", ".txt", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},       {"a*", "a", false},       {"a*", "ab", true},
        {"a*", "abcd", true},       {"*", "", false},         {"", "", true},
        {"**", "a", false},         {"**", "ab", true},       {"*b*", "abc", true},
        {"*b*", "bc", false},       {"A*", "abc", false},     {"*.tar.gz", "x.tar.gz.tar.gz", true},
        {"a*b*c", "a.b.b.c", true}, {"a*b*c", "abc", false},  {"?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;

    // Many stars against a long name that does not match must not take exponential time.
    const std::string name(4000, 'a');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*a*b", name.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    // Either argument may be the pattern.
    EXPECT_TRUE(XString::WildcardMatchEither("*.txt", "a.txt"));
    EXPECT_TRUE(XString::WildcardMatchEither("a.txt", "*.txt"));
    EXPECT_FALSE(XString::WildcardMatchEither("a.txt", "*.doc"));
}

TEST(XStringTest, DetectPathStyleAndIsAbsolutePath) {
    struct Case {
        const char* text;
        int detected;
        int style;
        bool absolute;
    };
    // With the Guess style, IsAbsolutePath decides from the text. "[a" detects as Guess, "/x/y"
    // counts as absolute under Vms, and the empty text is not absolute.
    const Case cases[] = {
        {"/a/b", kPathStyleUnix, kPathStyleGuess, true},   {"a/b", kPathStyleUnix, kPathStyleUnix, false},
        {"C:\\dir", kPathStyleDos, kPathStyleGuess, true}, {"\\dir", kPathStyleDos, kPathStyleDos, true},
        {"dir\\x", kPathStyleDos, kPathStyleDos, false},   {"[a.b]c", kPathStyleVms, kPathStyleGuess, true},
        {"[.b]c", kPathStyleVms, kPathStyleVms, false},    {"[a", kPathStyleGuess, kPathStyleVms, false},
        {"/x/y", kPathStyleUnix, kPathStyleVms, true}, // a VMS server may show Unix paths
        {"name", kPathStyleGuess, kPathStyleGuess, false}, {"", kPathStyleGuess, kPathStyleUnix, false},
    };
    for (const Case& c : cases) {
        const XString s(c.text);
        EXPECT_EQ(s.DetectPathStyle(), c.detected) << c.text;
        EXPECT_EQ(s.IsAbsolutePath(c.style), c.absolute) << c.text << " style " << c.style;
    }
    XString null;
    null = static_cast<const char*>(nullptr);
    EXPECT_EQ(null.DetectPathStyle(), kPathStyleGuess);
    EXPECT_FALSE(null.IsAbsolutePath(kPathStyleUnix));
}

TEST(XStringTest, TrailingSeparatorsAndSlashes) {
    struct Case {
        const char* text;
        int style;
        const char* expected;
    };
    // At most one trailing separator is removed ("a//" gives "a/"), and roots such as "/" and
    // "C:\\" stay. Dos style leaves a trailing "/", Unix style leaves a trailing backslash, and
    // Vms leaves "[a]/" unchanged.
    const Case cases[] = {
        {"/", kPathStyleUnix, "/"},
        {"/a/", kPathStyleUnix, "/a"},
        {"/a/", kPathStyleUnixTrailing, "/a"},
        {"/a/", kPathStyleDos, "/a/"},
        {"a//", kPathStyleGuess, "a/"},
        {"C:\\dir\\", kPathStyleDos, "C:\\dir"},
        {"C:\\", kPathStyleDos, "C:\\"},
        {"C:\\dir\\", kPathStyleGuess, "C:\\dir"},
        {"C:\\dir\\", kPathStyleUnix, "C:\\dir\\"},
        {"[a]", kPathStyleVms, "[a]"},
        {"[a]/", kPathStyleVms, "[a]/"},
        {"", kPathStyleGuess, ""},
    };
    for (const Case& c : cases) {
        XString s(c.text);
        s.RemoveTrailingSlash(c.style);
        EXPECT_EQ(Show(s), c.expected) << c.text << " style " << c.style;
    }

    struct Slash {
        const char* text;
        const char* separator;
        const char* expected;
    };
    // AddSlash adds the separator unless the text already ends in "/" or a backslash. The empty
    // text stays empty and NULL stays NULL.
    const Slash slashes[] = {
        {"C:\\dir\\", "/", "C:\\dir\\"}, // the text's own separator ends it
        {"C:\\dir", "/", "C:\\dir/"},    {"/a", "/", "/a/"}, {"/a/", "/", "/a/"},
        {"name", "\\", "name\\"},        {"", "/", ""},
    };
    for (const Slash& c : slashes) {
        XString s(c.text);
        s.AddSlash(c.separator);
        EXPECT_EQ(Show(s), c.expected) << c.text;
    }
    XString null;
    null = static_cast<const char*>(nullptr);
    null.AddSlash("/");
    EXPECT_TRUE(null.IsNull());

    XString bracket("[a.b]");
    bracket.RemoveTrailingBracket();
    // Only the closing bracket is removed.
    EXPECT_EQ(Show(bracket), "[a.b");
    EXPECT_TRUE(XString("/a/").EndsWithSlash());
    EXPECT_FALSE(XString("/a").EndsWithSlash());
    EXPECT_FALSE(XString("").EndsWithSlash());
}

TEST(XStringTest, AppendPathComponentByStyle) {
    struct Case {
        const char* text;
        const char* name;
        int style;
        bool isFile;
        const char* expected;
    };
    // isFile matters only for VMS brackets: "[a]" + "b" gives "[a.b]" as a directory and "[a]b" as
    // a file. Text without brackets under Vms joins with "." ("DISK" gives "DISK.b") unless it is
    // Unix-shaped. An empty name changes nothing, but a null name on Unix still adds "/".
    const Case cases[] = {
        {"/a", "b", kPathStyleGuess, false, "/a/b"},
        {"/a/", "b", kPathStyleUnix, true, "/a/b"},
        {"", "b", kPathStyleUnix, false, "b"},
        {"C:\\x", "y", kPathStyleDos, false, "C:\\x\\y"},
        {"C:\\x", "y", kPathStyleGuess, false, "C:\\x\\y"},
        {"[a]", "b", kPathStyleVms, false, "[a.b]"},
        {"[a]", "b", kPathStyleVms, true, "[a]b"},
        {"[a]", "b", kPathStyleGuess, false, "[a.b]"},
        {"/x", "y", kPathStyleVms, false, "/x/y"},
        {"", "b", kPathStyleVms, false, "b"},
        {"DISK", "b", kPathStyleVms, false, "DISK.b"},
        {"[a]", "", kPathStyleVms, false, "[a]"},
        {"/a", nullptr, kPathStyleUnix, false, "/a/"},
    };
    for (const Case& c : cases) {
        XString s(c.text);
        s.AppendPathComponent(c.name, c.style, c.isFile);
        EXPECT_EQ(Show(s), c.expected)
            << c.text << " + " << (c.name ? c.name : "NULL") << " style " << c.style;
    }
    XString null;
    null = static_cast<const char*>(nullptr);
    // AppendVMSComponent leaves NULL as NULL.
    null.AppendVMSComponent("b", false);
    EXPECT_TRUE(null.IsNull());
}

TEST(XStringTest, LastComponentAndParentPathChangeTheirSource) {
    struct Case {
        const char* source;
        const char* last;
        const char* lastOrRoot;
        const char* parent;
        const char* sourceAfter; // the source after LastComponent
    };
    // LastComponent and ParentPath remove a trailing slash from their source, so "/a/b/" is left
    // as "/a/b". For "/", LastComponent gives "" but LastComponentOrRoot gives "/". A name with no
    // separator is its own parent.
    const Case cases[] = {
        {"/a/b/", "b", "b", "/a", "/a/b"},
        {"/a", "a", "a", "/", "/a"},
        {"/", "", "/", "/", "/"},
        {"", "", "", "", ""},
        {"name", "name", "name", "name", "name"},
        {"a/b", "b", "b", "a", "a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        XString s1(c.source);
        EXPECT_EQ(Show(XString::LastComponent(s1)), c.last);
        EXPECT_EQ(Show(s1), c.sourceAfter);
        XString s2(c.source);
        EXPECT_EQ(Show(XString::LastComponentOrRoot(s2)), c.lastOrRoot);
        XString s3(c.source);
        EXPECT_EQ(Show(XString::ParentPath(s3)), c.parent);
        EXPECT_EQ(Show(s3), c.sourceAfter);
    }
}

TEST(XStringTest, IsSubPathOfGivesKindAndRest) {
    struct Case {
        const char* path;
        const char* folder;
        int kind;
        const char* rest;
    };
    // "/a" against "/a" gives 1, and "/a/b" gives 2 with rest "b". Otherwise the result is 0, and
    // "/ab" against "/a" is 0 because the match must end at a separator. rest is reset to ""
    // whenever there is nothing below the folder, and a null rest pointer is accepted.
    const Case cases[] = {
        {"/a/b", "/a", 2, "b"}, {"/ab", "/a", 0, ""},       {"/a", "/a", 1, ""},   {"/x", "/", 2, "x"},
        {"/a", "/b", 0, ""},    {"/a/b/c", "/a", 2, "b/c"}, {"/a", "/a/b", 0, ""}, {"", "/", 0, ""},
        {"/a", "", 0, ""},      {"/a", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        XString rest("previous");
        EXPECT_EQ(XString(c.path).IsSubPathOf(c.folder, &rest), c.kind) << c.path << " under " << c.folder;
        EXPECT_EQ(Show(rest), c.rest) << c.path;
        EXPECT_EQ(XString(c.path).IsSubPathOf(c.folder, nullptr), c.kind);
    }
}

TEST(XStringTest, RemotePathLastComponentAndParent) {
    struct Case {
        const char* path;
        bool vmsIn;
        const char* last;
        bool vmsAfterLast; // only for VMS paths
        const char* parent;
        const char* pathAfter;
    };
    // The VMS flag is passed only for VMS rows. It stays true when the last part is a bracketed
    // directory and turns false for a file such as "[a.b]c". For Unix and DOS paths the parent
    // keeps its trailing separator ("/a/"), while the source loses its trailing slash.
    const Case cases[] = {
        {"/a/b/", false, "b", false, "/a/", "/a/b"},
        {"C:\\dir\\f", false, "f", false, "C:\\dir\\", "C:\\dir\\f"},
        {"name", false, "name", false, "name", "name"},
        {"/", false, "", false, "/", "/"},
        {"[a.b]", true, "b", true, "[a]", "[a.b]"},
        {"[a.b]c", true, "c", false, "[a.b]", "[a.b]c"},
        {"[a]", true, "[a]", true, "[a]", "[a]"},
        {"DISK", true, "DISK", true, "DISK", "DISK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        XString path(c.path);
        XString out;
        bool vms = c.vmsIn;
        RemotePathLastComponent(&out, &path, c.vmsIn ? &vms : nullptr);
        EXPECT_EQ(Show(out), c.last);
        if (c.vmsIn) {
            EXPECT_EQ(vms, c.vmsAfterLast);
        }
        XString path2(c.path);
        bool vms2 = c.vmsIn;
        RemotePathParent(&out, &path2, &vms2);
        EXPECT_EQ(Show(out), c.parent);
        EXPECT_EQ(Show(path2), c.pathAfter);
        // RemotePathParent reads the flag but does not change it.
        EXPECT_EQ(vms2, c.vmsIn) << "the parent leaves the flag alone";
    }
}
