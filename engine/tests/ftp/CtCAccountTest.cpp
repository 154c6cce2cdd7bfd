#include "engine/ftp/CtCAccount.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(CtCAccount, LengthDigitsThenBase64WithoutLineEnds) {
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", "00Kestrow"},
        {"mac", "3bWFj"}, // a one-digit length stays one digit
        {"Studio-Mac-Mini", "15U3R1ZGlvLU1hYy1NaW5p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CtCAccountFor(c.name), c.expected) << c.name;

    // 100 bytes: the first two digits of the length and the whole name; no fixed buffer to overflow.
    const std::string value = CtCAccountFor(std::string(100, 'a'));
    EXPECT_EQ(value.substr(0, 2), "10");
    EXPECT_EQ(value.size(), 2u + 136u) << "no line break after 64 characters";
}

TEST(CtCAccount, MachineNameFromPrettyHostnameElseTheHostName) {
    char folder[] = "/tmp/kestrow-machineinfo-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/machine-info";
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    struct Case {
        const char* content; // nullptr: no file
        std::string expected;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Jo's \\\"Studio\\\" Mac\"\nCHASSIS=desktop\n", "Jo's \"Studio\" Mac"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Büro'\n", "Büro"},
        {"PRETTY_HOSTNAME=\n", host},
        {nullptr, host},
    };
    for (const auto& c : cases) {
        unlink(path.c_str());
        if (c.content != nullptr)
            std::ofstream(path) << c.content;
        EXPECT_EQ(MachineName(path.c_str()), c.expected) << (c.content ? c.content : "(no file)");
    }
    unlink(path.c_str());
    rmdir(folder);

    XString value;
    MakeCtCAccount(&value);
    EXPECT_STREQ(value.Text(), CtCAccountFor(MachineName()).c_str());
}

} // namespace
