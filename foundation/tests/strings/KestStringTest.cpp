/*
 * Checks the QString path helpers from KestString against table-driven cases: guessing a path's
 * style from its text, adding a closing separator, appending a component, splitting a path into
 * last component and parent, deciding whether a path is absolute, and building a QString from a
 * byte buffer. Each test loops over a local Case array and passes its char* text through Q, so
 * every input reaches the helpers as a QString decoded from UTF-8. Failure messages print the path
 * and style, so a failing row can be found in its table.
 */
#include "foundation/strings/KestString.h"
#include "foundation/FoundationConstants.h"

#include <gtest/gtest.h>

namespace {

// Keeps the tables as plain char* rows while the helpers under test take QString.
QString Q(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

TEST(KestStringTest, GuessPathType) {
    struct Case {
        const char* path;
        int style;
    };
    // A drive with a backslash gives Dos and brackets give Vms, even in "]x[", but "[x" with no
    // closing bracket stays Guess. Any forward slash gives Unix even after a backslash, as
    // "a\\b/c" shows. A bare name and the empty text stay Guess.
    const Case cases[] = {
        {"C:\\", kPathStyleDos}, {"DKA0:[USER]", kPathStyleVms}, {"name", kPathStyleGuess},
        {"a/b", kPathStyleUnix}, {"/", kPathStyleUnix},          {"a\\b/c", kPathStyleUnix},
        {"]x[", kPathStyleVms},  {"[x", kPathStyleGuess},        {"", kPathStyleGuess},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuessPathType(Q(c.path)), c.style) << c.path;
}

TEST(KestStringTest, AddingFinishedSlash) {
    struct Case {
        const char* path;
        int style; // -1: the guessing form without a style
        const char* expected;
    };
    // The empty text stays empty, bracketed VMS directories never get a slash, and a bare name
    // with no style gets "/". Unix-shaped text under Vms style, such as "/pub", still gets "/".
    const Case cases[] = {
        {"", -1, ""},
        {"/a", -1, "/a/"},
        {"/a/", -1, "/a/"},
        {"C:\\dir", -1, "C:\\dir\\"},
        {"[A.B]", -1, "[A.B]"},
        {"name", -1, "name/"},
        {"/a", kPathStyleUnix, "/a/"},
        {"C:\\dir\\", kPathStyleDos, "C:\\dir\\"},
        {"dir", kPathStyleDos, "dir\\"},
        {"[A]", kPathStyleVms, "[A]"},
        {"/pub", kPathStyleVms, "/pub/"},
        {"C:\\x", kPathStyleGuess, "C:\\x\\"},
    };
    for (const Case& c : cases) {
        // A negative style picks the one-argument overload, so one table covers both forms.
        const QString got = c.style < 0 ? StringByAddingFinishedSlash(Q(c.path))
                                        : StringByAddingFinishedSlash(Q(c.path), c.style);
        EXPECT_EQ(got, Q(c.expected)) << c.path << " style " << c.style;
    }
}

TEST(KestStringTest, AppendingComponents) {
    struct Case {
        const char* path;
        const char* name;
        int style;
        const char* expected;
    };
    // "/" + "b" gives "/b" and "" + "b" gives "b", so no doubled or leading separator appears. VMS
    // directories take the name inside the brackets ("[A.B]" + "C" gives "[A.B.C]"), while text
    // without brackets under Vms style joins with "/" ("DISK" + "x" gives "DISK/x").
    const Case cases[] = {
        {"/a", "b", kPathStyleUnix, "/a/b"},       {"/a/", "b", kPathStyleGuess, "/a/b"},
        {"/", "b", kPathStyleUnix, "/b"},          {"", "b", kPathStyleUnix, "b"},
        {"C:\\x", "y", kPathStyleDos, "C:\\x\\y"}, {"C:\\", "y", kPathStyleGuess, "C:\\y"},
        {"[A.B]", "C", kPathStyleVms, "[A.B.C]"},  {"DKA0:[USER]", "SUB", kPathStyleGuess, "DKA0:[USER.SUB]"},
        {"/pub", "x", kPathStyleVms, "/pub/x"},    {"DISK", "x", kPathStyleVms, "DISK/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringByAppendingRemotePathComponent(Q(c.path), Q(c.name), c.style), Q(c.expected))
            << c.path << " + " << c.name << " style " << c.style;

    struct VmsCase {
        const char* path;
        const char* name;
        bool file;
        const char* expected;
    };
    // The bool overload marks the name as a file or a directory: a file goes after the closing
    // bracket and a directory inside it. Unix-shaped text joins with "/" either way.
    const VmsCase vmsCases[] = {
        {"[A.B]", "F.TXT", true, "[A.B]F.TXT"},
        {"[A.B]", "C", false, "[A.B.C]"},
        {"/pub", "F.TXT", true, "/pub/F.TXT"},
        {"/pub", "sub", false, "/pub/sub"},
    };
    for (const VmsCase& c : vmsCases)
        EXPECT_EQ(StringByAppendingRemotePathComponent(Q(c.path), Q(c.name), c.file), Q(c.expected))
            << c.path;
}

TEST(KestStringTest, LastAndSuperComponents) {
    struct Case {
        const char* path;
        int style;
        const char* last;
        const char* super;
    };
    // Roots such as "C:\\", "/" and "[USER]" are their own last and super component. A trailing
    // separator is skipped, so "/a/b/" gives "b" and "/a". "/a/b/b" checks that the split is made
    // at the last separator. The one-letter "a" has super "a" but "ab" has super "", and a VMS
    // version such as ";1" stays in the last component.
    const Case cases[] = {
        {"C:\\", kPathStyleDos, "C:\\", "C:\\"},
        {"C:\\dir\\", kPathStyleDos, "dir", "C:\\"},
        {"C:\\dir", kPathStyleDos, "dir", "C:\\"},
        {"C:\\a\\b", kPathStyleGuess, "b", "C:\\a"},
        {"/a", kPathStyleUnix, "a", "/"},
        {"/", kPathStyleUnix, "/", "/"},
        {"/a/b/", kPathStyleUnix, "b", "/a"},
        {"/a/b/b", kPathStyleGuess, "b", "/a/b"},
        {"a", kPathStyleUnix, "a", "a"},
        {"ab", kPathStyleUnix, "ab", ""},
        {"[A.B.C]", kPathStyleVms, "C", "[A.B]"},
        {"[A]F.TXT", kPathStyleVms, "F.TXT", "[A]"},
        {"DISK:[A.B]F.TXT;1", kPathStyleGuess, "F.TXT;1", "DISK:[A.B]"},
        {"[USER]", kPathStyleVms, "[USER]", "[USER]"},
        {"/pub/x", kPathStyleVms, "x", "/pub"},
        {"/pub", kPathStyleVms, "pub", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastRemotePathComponent(Q(c.path), c.style), Q(c.last)) << c.path << " style " << c.style;
        EXPECT_EQ(SuperRemotePathComponent(Q(c.path), c.style), Q(c.super)) << c.path << " style " << c.style;
    }
}

TEST(KestStringTest, IsAbsolutePath) {
    struct Case {
        const char* path;
        int style;
        bool absolute;
    };
    // "[.SUB]" is relative and "DISK:A]" lacks its opening bracket, so neither is absolute. "C:"
    // alone is not absolute under Dos, but a leading backslash is. The empty text is not absolute
    // here.
    const Case cases[] = {
        {"[.SUB]", kPathStyleVms, false},   {"[USER]", kPathStyleVms, true},
        {"DISK:[A]", kPathStyleVms, true},  {"DISK:A]", kPathStyleVms, false},
        {"[A]F.TXT", kPathStyleVms, false}, {"/pub", kPathStyleVms, true},
        {"C:\\dir", kPathStyleDos, true},   {"C:", kPathStyleDos, false},
        {"\\", kPathStyleDos, true},        {"\\dir", kPathStyleDos, true},
        {"dir\\x", kPathStyleDos, false},   {"/a", kPathStyleUnix, true},
        {"a/b", kPathStyleGuess, false},    {"/a", kPathStyleGuess, true},
        {"name", kPathStyleGuess, false},   {"", kPathStyleUnix, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAbsolutePath(Q(c.path), c.style), c.absolute) << c.path << " style " << c.style;
}

// The length counts bytes: 5 ends just after the first multibyte character.
TEST(KestStringTest, StringWithCString) {
    const char bytes[] = "caf\xc3\xa9 and more";
    EXPECT_EQ(StringWithCString(bytes, 5), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(StringWithCString(bytes, 0), QString());
    // QString() compares equal to the empty text, so only isNull can tell that length 0 gives
    // empty rather than null.
    EXPECT_FALSE(StringWithCString(bytes, 0).isNull()) << "length 0 gives the empty text";
    EXPECT_FALSE(StringWithCString(nullptr, 3).isNull());
    const char withNul[] = {'a', 0, 'b'};
    // Decoding stops at the first zero byte even when the length runs past it.
    EXPECT_EQ(StringWithCString(withNul, 3), QStringLiteral("a"));
    EXPECT_TRUE(StringWithCString("caf\xc3", 4).isNull()) << "cut inside a character: not UTF-8";
    // Bytes that are not valid UTF-8 give a null QString, which sets failure apart from the empty
    // result.
    EXPECT_TRUE(StringWithCString("\xff\xfe", 2).isNull());
}
