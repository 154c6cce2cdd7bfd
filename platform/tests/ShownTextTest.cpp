// Outside text on its way into a message: formats filled once, names that show what they hold.
#include "platform/strings/ShownText.h"

#include <gtest/gtest.h>

namespace {

using strings::FillFormat;
using strings::ShownName;

TEST(FillFormat, FillsThePlaceHoldersOfTheFormatOnlyInOnePass) {
    struct Case {
        const char* format;
        QStringList args;
        const char* filled;
    };
    const Case cases[] = {
        {"%1 The server answered: %2%3",
         {"", "550 No such file %3 here %@ %@", " Go on?"},
         " The server answered: 550 No such file %3 here %@ %@ Go on?"},
        {"“%@” and “%@”", {"%@", "b"}, "“%@” and “b”"},
        {"%2 before %1", {"one", "two"}, "two before one"},
        {"%s of %@", {"1", "2"}, "1 of 2"},
        {"100%% of %@", {"it"}, "100% of it"},
        // A place holder without its argument stays, and so does a lone percent sign at the end.
        {"%@ %@ %3 %", {"only"}, "only %@ %3 %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.filled)) << c.format;
}

TEST(ShownName, ControlAndReorderingCharactersShowAndTheNameStandsApart) {
    struct Case {
        const char16_t* name;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"plain.txt", u"\u2068plain.txt\u2069"},
        {u"a\nb\tc\x7f", u"\u2068a\u240Ab\u2409c\u2421\u2069"},
        {u"photo\u202Egpj.exe", u"\u2068photo<U+202E>gpj.exe\u2069"},
        {u"x\u2066y\u200Fz\u0085", u"\u2068x<U+2066>y<U+200F>z<U+0085>\u2069"},
        {u"\u2028", u"\u2068<U+2028>\u2069"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownName(QString::fromUtf16(c.name)), QString::fromUtf16(c.shown));
}

} // namespace
