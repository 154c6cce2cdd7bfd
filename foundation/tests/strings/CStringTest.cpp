/*
 * Tests the CString holder around CFStringRef and the XString byte text. Cases include building
 * from byte strings in the MacRoman encoding or ASCII, copies that share one string, searching,
 * Format with missing arguments, and local and remote path editing. They also cover HFSUniStr255
 * names, localized texts, the status strings FoundationInitialize fills, and XString conversion to
 * and from CFData and CFString. Utf8 turns a holder into UTF-8 so each result can be compared as a
 * std::string.
 */
#include "foundation/strings/CString.h"
#include "foundation/FoundationInitialize.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A null holder gives "" here, so an empty result does not tell null from empty.
std::string Utf8(const CString& s) {
    return CFStringGetQString(s.Get()).toStdString();
}

CString Utf8Holder(const char* utf8) {
    // Releasing made right after relies on CString keeping its own reference.
    CFStringRef made = CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
    CString s(made);
    CFRelease(made);
    return s;
}

TEST(CString, EmptyHoldersAndByteTexts) {
    // A null byte pointer gives a holder with no string at all.
    CString none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.Get(), nullptr);
    CString blank("");
    EXPECT_TRUE(blank.IsEmpty());
    EXPECT_TRUE(none == CString());
    EXPECT_FALSE(none == blank) << "an empty holder and \"\" differ";

    CString roman("caf\x8e"); // MacRoman e-acute
    EXPECT_EQ(Utf8(roman), "caf\xc3\xa9");
    CString ascii;
    // The byte 0x8e is outside ASCII, so the assignment leaves the holder empty.
    ascii = "caf\x8e";
    EXPECT_TRUE(ascii.IsEmpty()) << "assignment takes ASCII only";
    ascii = "cafe";
    EXPECT_EQ(Utf8(ascii), "cafe");
    // Converting back yields the original MacRoman bytes.
    EXPECT_EQ(roman.ToXString().Text(), std::string("caf\x8e"));
    // An empty holder gives an empty text, not a null one.
    EXPECT_STREQ(CString().ToXString().Text(), "");
}

TEST(CString, MacRomanBytesRoundTripThroughTheHolder) {
    std::string all;
    // Byte 0 is left out, since it would end the C string.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    CString s(all.c_str());
    // One character for each byte: 255.
    EXPECT_EQ(s.GetLength(), 255);
    EXPECT_EQ(std::string(s.ToXString().Text()), all);
}

TEST(CString, CopiesAssignmentsAndConcatenation) {
    CString a("one");
    CString b(a);
    // Strings never change once made: a copy shares its string, and what is added to one copy is not
    // seen by the other.
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_TRUE(a == b);
    // Assigning a holder to itself must not release its string.
    b = b; // no-op on itself
    EXPECT_EQ(Utf8(b), "one");
    b = a.Get();
    b += CFSTR("-two");
    // Adding an empty holder or a null reference leaves the text as it was.
    b += CString();
    b += static_cast<CFStringRef>(nullptr);
    EXPECT_EQ(Utf8(b), "one-two");
    EXPECT_EQ(Utf8(a), "one");
    CString empty;
    // Adding to an empty holder takes the other's text.
    empty += a;
    EXPECT_EQ(Utf8(empty), "one");
    EXPECT_EQ(Utf8(CStringConcat(a, CFSTR("+"))), "one+");
    EXPECT_EQ(Utf8(CStringConcat(static_cast<CFStringRef>(nullptr), a)), "one");
    // Joining two empty holders gives a null string, not "".
    EXPECT_EQ(CStringConcat(CString(), CString()).Get(), nullptr);
}

TEST(CString, QueriesAndSearch) {
    CString s("a.b.c");
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_EQ(s.CharAt(1), '.');
    // An index past the end gives 0 rather than failing.
    EXPECT_EQ(s.CharAt(5), 0);
    EXPECT_EQ(s.Find(CFSTR(".")), 1);
    EXPECT_EQ(s.ReverseFind(CFSTR(".")), 3);
    EXPECT_EQ(s.Find(CFSTR("x")), -1);
    // An empty holder finds nothing.
    EXPECT_EQ(CString().Find(CFSTR("a")), -1);
    UniChar chars[5];
    // The buffer must hold GetLength() characters: 5 here.
    EXPECT_TRUE(s.GetCharacters(chars));
    EXPECT_EQ(chars[4], 'c');
    // With no characters to copy, the call returns false.
    EXPECT_FALSE(CString("").GetCharacters(chars));
    s.RemoveSuffix(CFSTR(".c"));
    // A suffix that is not there leaves the text as it is.
    s.RemoveSuffix(CFSTR(".x"));
    EXPECT_EQ(Utf8(s), "a.b");
}

TEST(CString, FormatFillsArgumentsAndShowsNullAsQuestionMark) {
    CString f("File %@");
    EXPECT_TRUE(f.Format(static_cast<CFTypeRef>(nullptr)));
    EXPECT_EQ(Utf8(f), "File ?");
    CString two("%@ to %@");
    EXPECT_TRUE(two.Format(CFSTR("a"), CFSTR("b")));
    EXPECT_EQ(Utf8(two), "a to b");
    CString three("%@/%@/%@");
    // Only the null argument becomes "?"; the others fill in as usual.
    EXPECT_TRUE(three.Format(CFSTR("x"), nullptr, CFSTR("z")));
    EXPECT_EQ(Utf8(three), "x/?/z");
    CString bytes("Name: %s");
    EXPECT_TRUE(bytes.Format(static_cast<const char*>(nullptr)));
    EXPECT_EQ(Utf8(bytes), "Name: ?");
    CString empty;
    // A holder with no format string cannot format.
    EXPECT_FALSE(empty.Format(CFSTR("a")));
    CString broken("100%");
    // A lone % at the end fails and keeps the text unchanged.
    EXPECT_FALSE(broken.Format(CFSTR("a")));
    EXPECT_EQ(Utf8(broken), "100%");
}

TEST(CString, StripLinkTarget) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"lib -> /usr/lib", "lib"}, {"a->b", "a"}, {"a>b", "a>b"},
        {"name", "name"},           {">x", ""},    {"ab >> c", "ab"},
    };
    // For instance "a>b" shows that a '>' inside a name is kept, while ">x" leaves nothing.
    for (const Case& c : cases) {
        CString s(c.in);
        s.StripLinkTarget();
        EXPECT_EQ(Utf8(s), c.out) << c.in;
    }
}

TEST(CString, SeparatorOperations) {
    struct Case {
        const char* in;
        int style;
        const char* removed;
    } trailing[] = {
        {"C:\\", 2, "C:\\"}, {"C:\\dir\\", 2, "C:\\dir"}, {"/", 1, "/"},     {"/a/", 1, "/a"},
        {"/a/", 4, "/a"},    {"/a/", 2, "/a/"},           {"x\\", 0, "x\\"}, {"ab\\\\", 0, "ab\\"},
    };
    for (const Case& c : trailing) {
        CString s(c.in);
        s.RemoveTrailingSlash(c.style);
        EXPECT_EQ(Utf8(s), c.removed) << c.in << " style " << c.style;
    }

    struct Slash {
        const char* in;
        const char* out;
    } slashes[] = {{"/a", "/a/"}, {"/a/", "/a/"}, {"C:\\d", "C:\\d\\"}, {"a\\b/c", "a\\b/c/"}, {"", ""}};
    for (const Slash& c : slashes) {
        CString s(c.in);
        s.AddSlash();
        EXPECT_EQ(Utf8(s), c.out) << c.in;
    }

    CString vms("[a]");
    vms.AppendVMSDirComponent(CFSTR("b"));
    EXPECT_EQ(Utf8(vms), "[a.b]");
    CString unix("/a");
    unix.AppendVMSDirComponent(CFSTR("b"));
    EXPECT_EQ(Utf8(unix), "/a/b");
    CString empty;
    empty.AppendVMSDirComponent(CFSTR("b"));
    // An empty holder stays empty.
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CString, LocalPathComponents) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* plusX;
    } cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "/tmp", "/tmp/scratch.tiff/x"},
        {"/tmp/lock/", "lock", "/tmp", "/tmp/lock/x"},
        {"/tmp", "tmp", "/", "/tmp/x"},
        {"/", "/", "/", "/x"},
        {"scratch", "scratch", "", "scratch/x"},
        {"", "", "", "x"},
        {"a//b", "b", "a", "a/b/x"},
    };
    for (const Case& c : cases) {
        CString p(c.path);
        // "/" is its own last component and parent, and "a//b" behaves as "a/b".
        EXPECT_EQ(Utf8(p.LastPathComponent()), c.last) << c.path;
        EXPECT_EQ(Utf8(p.DeletingLastPathComponent()), c.parent) << c.path;
        EXPECT_EQ(Utf8(p.AppendingPathComponent(CFSTR("x"))), c.plusX) << c.path;
        EXPECT_EQ(Utf8(p), c.path) << "the source stays";
        p.AppendPathComponent(CFSTR("x"));
        EXPECT_EQ(Utf8(p), c.plusX);
    }
}

TEST(CString, LastRemotePathComponentFollowsThePathStyle) {
    struct Case {
        const char* path;
        int style;
        const char* last;
    } cases[] = {
        {"/pub/file.txt", 1, "file.txt"}, {"C:\\dir\\", 2, "dir"}, {"C:\\", 2, "C:\\"}, {"[A.B.C]", 3, "C"},
        {"[A]F.TXT", 3, "F.TXT"},         {"/pub", 3, "pub"}};
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(CString(c.path).LastRemotePathComponent(c.style)), c.last) << c.path;
}

TEST(CString, UnicodeNamesKeepAtMost255Characters) {
    CString longName = Utf8Holder(std::string(300, 'n').c_str());
    HFSUniStr255 name;
    CFStringToHFSUniStr255(longName.Get(), &name);
    // 300 characters are cut to the 255 that fit.
    EXPECT_EQ(name.length, 255);
    // A null string gives length 0.
    CFStringToHFSUniStr255(nullptr, &name);
    EXPECT_EQ(name.length, 0);

    CFStringToHFSUniStr255(Utf8Holder("d\xc3\xa9j\xc3\xa0").Get(), &name);
    // Both the constructor and the assignment give back the same accented text.
    CString back(name);
    EXPECT_EQ(Utf8(back), "d\xc3\xa9j\xc3\xa0");
    CString assigned;
    assigned = name;
    EXPECT_TRUE(assigned == back);
}

TEST(CString, LocalizedTextsAndTheStatusStrings) {
    CString s;
    EXPECT_TRUE(s.LoadLocalized(CFSTR("StatMACBI")));
    EXPECT_EQ(Utf8(s), "MacBinary: ");
    // A missing key still succeeds and yields the key itself.
    EXPECT_TRUE(s.LoadLocalized(CFSTR("NoSuchKey")));
    EXPECT_EQ(Utf8(s), "NoSuchKey");

    FoundationInitialize();
    // A second call is harmless; the status strings keep their texts.
    FoundationInitialize();
    EXPECT_EQ(Utf8(gStatASCII), "Text: ");
    EXPECT_EQ(Utf8(gStatBINAR), "Binary: ");
    EXPECT_EQ(Utf8(gStatMACBI), "MacBinary: ");
    EXPECT_EQ(Utf8(gStatCOMBI), "Combining: ");
}

TEST(XString, CreateCFDataHoldsTheTextWithoutItsTerminator) {
    struct Case {
        XString text;
        std::string bytes;
    } cases[] = {{XString("a\xe9z"), "a\xe9z"},
                 {XString(""), ""},
                 {[] {
                      XString null;
                      // Assigning a null pointer makes a null text.
                      null = static_cast<const char*>(nullptr);
                      return null;
                  }(),
                  ""}};
    for (const Case& c : cases) {
        // Each case, including the null text, gives data that is not null.
        CFDataRef data = c.text.CreateCFData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                              static_cast<std::size_t>(CFDataGetLength(data))),
                  c.bytes);
        CFRelease(data);
    }
}

TEST(XString, TakesDataBytesAndMacRomanStrings) {
    struct DataCase {
        std::string bytes;
        const char* text;
    } dataCases[] = {{"a\xe9z", "a\xe9z"}, {std::string("ab\0cd", 5), "ab"}, {"", ""}};
    for (const DataCase& c : dataCases) {
        CFDataRef data =
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(c.bytes.data()), CFIndex(c.bytes.size()));
        const XString text(data);
        CFRelease(data);
        EXPECT_FALSE(text.IsNull());
        EXPECT_STREQ(text.Text(), c.text);
    }
    // Null data gives an empty text.
    EXPECT_STREQ(XString(static_cast<CFDataRef>(nullptr)).Text(), "");

    struct StringCase {
        const char* utf8; // nullptr: a NULL string
        const char* bytes;
    } stringCases[] = {
        {"caf\xc3\xa9", "caf\x8e"},
        {"5 \xe2\x82\xac", "5 \xdb"},
        {"\xe4\xb8\xad", ""}, // MacRoman has no such character
        {"", ""},
        {nullptr, ""},
    };
    for (const StringCase& c : stringCases) {
        CFStringRef s = c.utf8 ? CFStringCreateWithCString(nullptr, c.utf8, kCFStringEncodingUTF8) : nullptr;
        XString text("old");
        // Replaces "old"; a null string also yields an empty, non-null text.
        text = s;
        if (s)
            CFRelease(s);
        EXPECT_FALSE(text.IsNull()) << (c.utf8 ? c.utf8 : "NULL");
        EXPECT_STREQ(text.Text(), c.bytes) << (c.utf8 ? c.utf8 : "NULL");
    }

    XString null("x");
    null = nullptr;
    EXPECT_TRUE(null.IsNull()) << "a NULL byte text still gives a NULL text";
}

} // namespace
