#include "platform/text/RtfText.h"

#include <gtest/gtest.h>

namespace {

TEST(RtfPlainText, KeepsTheDocumentsCharactersOnly) {
    struct Case {
        const char* name;
        const char* rtf;
        const char16_t* text;
    };
    const Case cases[] = {
        {"plain words", R"({\rtf1\ansi Hello world})", u"Hello world"},
        {"tables and info dropped",
         R"({\rtf1\ansi{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;})"
         R"({\stylesheet{\s1 Heading;}}{\info{\title Secret}{\author Someone}}\f0 Body})",
         u"Body"},
        {"picture dropped", R"({\rtf1 A{\pict\pngblip 89504e470d0a}B})", u"AB"},
        {"starred group dropped", R"({\rtf1 A{\*\generator Writer 1.0;}{\*\unknownthing x}B})", u"AB"},
        {"par and line end lines, tab", R"({\rtf1 one\par two\line three\tab four})",
         u"one\ntwo\nthree\tfour"},
        {"escaped symbols", R"({\rtf1 a\\b\{c\}d})", u"a\\b{c}d"},
        {"hex byte as Windows-1252", R"({\rtf1 caf\'e9 \'80 \'93q\'94})", u"café € \u201cq\u201d"},
        {"unicode with its fallback skipped", R"({\rtf1 x\u233?y\u-10179?\u-8704?z})", u"xéy\U0001F600z"},
        {"two fallback characters", R"({\rtf1\uc2 a\u8364 EUb})", u"a€b"},
        {"fallback count ends with its group", R"({\rtf1 {\uc2 \u233 e}\u233 e!})", u"éé!"},
        {"space after a control word belongs to it", R"({\rtf1\b bold\b0  plain})", u"bold plain"},
        {"line breaks in the source are not text", "{\\rtf1 a\r\nb\n}", u"ab"},
        {"binary data skipped", "{\\rtf1 a\\bin3 {}\\}", u"a"},
        {"unbalanced close braces", R"({\rtf1 a}}}b)", u"ab"},
        {"empty", "", u""},
    };
    // The expected strings are UTF-16 literals, so é, € and the emoji are compared as characters,
    // not as UTF-8 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(RtfPlainText(QByteArray(c.rtf)), QString::fromUtf16(c.text)) << c.name;
}

// Input made to hurt: none of it may crash, read past its end or take long; what text there is survives.
TEST(RtfPlainText, HostileInputEndsWithWhatTextThereIs) {
    // A million opening braces that are never closed; the word inside them still has to come out.
    const QByteArray deep = "{\\rtf1 " + QByteArray(1 << 20, '{') + "deep";
    EXPECT_EQ(RtfPlainText(deep), QStringLiteral("deep"));
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
    };
    const Case cases[] = {
        {"huge binary length", "{\\rtf1 a\\bin99999999999999999999 xyz", "a"},
        {"negative binary length", "{\\rtf1 a\\bin-5 b}", "ab"},
        {"huge unicode value", "{\\rtf1 a\\u99999999999999999999?b}", QString()},
        {"huge fallback count", "{\\rtf1 \\uc99999999999 a\\u233 bcd}", "a\u00e9"},
        {"hex escape cut at the end", "{\\rtf1 a\\'e", QString()},
        {"backslash at the end", "{\\rtf1 a\\", "a"},
        {"control word at the end", "{\\rtf1 a\\par", "a\n"},
        {"bad hex", "{\\rtf1 a\\'zzb}", "ab"},
    };
    // A null expected text marks a case whose tail is not fixed; only the text before the damage,
    // the leading a, is required.
    for (const Case& c : cases)
        if (!c.text.isNull())
            EXPECT_EQ(RtfPlainText(c.rtf), c.text) << c.name;
        else
            EXPECT_TRUE(RtfPlainText(c.rtf).startsWith('a')) << c.name;
}

} // namespace
