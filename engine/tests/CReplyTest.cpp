#include "engine/ftp/CReply.h"
#include "engine/EngineConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CReply, ParsesSingleLines) {
    struct Case {
        const char* line;
        int code, replyClass;
        bool multiLine;
        const char* text;
    };
    const Case cases[] = {
        {"230 User logged in, proceed.\r\n", 230, 2, false, "User logged in, proceed."},
        {"220-Welcome to the server\r\n", 220, 2, true, "Welcome to the server\r\n"},
        {"220-\r\n", 220, 2, true, "\r\n"},
        {"27 Entering Passive Mode (127,0,0,1,4,1)\r\n", 27, 2, false,
         "Entering Passive Mode (127,0,0,1,4,1)"},
        {"421\r\n", 421, 4, false, ""},
        {"226 Transfer complete.\n", 226, 2, false, "Transfer complete."},
        {"550\tNo such file\r\n", 550, 5, false, "No such file"},
        {"150 \r\n", 150, 1, false, ""},
        {"2301 long code\r\n", 2301, 23, false, "long code"},
    };
    for (const auto& c : cases) {
        CReply r(c.line, true);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.replyClass, c.replyClass) << c.line;
        EXPECT_EQ(r.multiLine, c.multiLine) << c.line;
        EXPECT_FALSE(r.empty) << c.line;
        EXPECT_STREQ(r.GetText(), c.text) << c.line;
    }
}

TEST(CReply, ContinuationAndEmptyLinesKeepTheCode) {
    CReply r("211-Features:\r\n", true);
    r.Parse(" MDTM\r\n");
    EXPECT_EQ(r.code, 211);
    EXPECT_EQ(r.replyClass, 2);
    EXPECT_FALSE(r.multiLine);
    EXPECT_FALSE(r.empty);
    EXPECT_STREQ(r.GetText(), " MDTM\r\n");

    // A line without a code is never mistaken for the opening of a multi-line reply.
    r.Parse("abc-def\r\n");
    EXPECT_FALSE(r.multiLine);
    EXPECT_EQ(r.code, 211);

    for (const char* blank : {"\r\n", "", "\n\n"}) {
        CReply b("500 Bad\r\n", true);
        b.Parse(blank);
        EXPECT_TRUE(b.empty);
        EXPECT_EQ(b.code, 500);
        EXPECT_STREQ(b.GetText(), "Bad");
    }
}

TEST(CReply, TextIsCutAtTheBuffer) {
    std::string line = "250 " + std::string(9000, 'x') + "\r\n";
    CReply r(line.c_str(), true);
    EXPECT_EQ(r.code, 250);
    EXPECT_EQ(std::strlen(r.GetText()), static_cast<size_t>(kReplyTextMax));

    CReply noBuffer(line.c_str(), false);
    EXPECT_EQ(noBuffer.code, 250);
    EXPECT_EQ(noBuffer.GetText(), nullptr);
}

TEST(CReply, AddLineCutsAtCarriageReturnAndCaps) {
    struct Case {
        const char* current;
        const char* line;
        bool prepend;
        const char* expected;
    };
    const Case cases[] = {
        {"first\r\n", "second\r\n", false, "first\nsecond\n"},
        {"first\r\n", "second\r\n", true, "second\nfirst\n"},
        {"a\rjunk\r\n", "b\rmore", false, "a\nb\n"},
        {"no line end", " tail", false, "no line end tail"},
    };
    for (const auto& c : cases) {
        CReply r(false);
        r = CReply(true);
        r.Parse((std::string("200-") + c.current).c_str());
        r.AddLine(c.line, c.prepend);
        EXPECT_STREQ(r.GetText(), c.expected) << c.current << " + " << c.line;
    }

    // A text of 8191 characters takes nothing more; a shorter one grows to 8191 at most.
    CReply full(true);
    full.Parse(("200-" + std::string(kReplyAddLineMax, 'f')).c_str());
    full.AddLine("more\r\n", false);
    EXPECT_EQ(std::strlen(full.GetText()), static_cast<size_t>(kReplyAddLineMax));
    EXPECT_EQ(full.GetText()[kReplyAddLineMax - 1], 'f');

    CReply almost(true);
    almost.Parse(("200-" + std::string(kReplyAddLineMax - 2, 'a')).c_str());
    almost.AddLine("bbbb", false);
    EXPECT_EQ(std::string(almost.GetText()), std::string(kReplyAddLineMax - 2, 'a') + "bb");
}

TEST(CReply, CopiesAndClears) {
    CReply a("331-Password\r\n", true);
    CReply b(a);
    EXPECT_EQ(b.code, 331);
    EXPECT_TRUE(b.multiLine);
    EXPECT_STREQ(b.GetText(), "Password\r\n");
    EXPECT_NE(b.GetText(), a.GetText());

    CReply withoutBuffer(false);
    b = withoutBuffer;
    EXPECT_EQ(b.GetText(), nullptr);
    EXPECT_EQ(b.code, 0);

    a = "530 Login incorrect.\r\n";
    EXPECT_EQ(a.code, 530);
    a.Clear();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.replyClass, 0);
    EXPECT_FALSE(a.multiLine);
    EXPECT_STREQ(a.GetText(), "");
}

} // namespace
