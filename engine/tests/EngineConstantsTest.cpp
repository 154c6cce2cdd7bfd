#include "engine/EngineConstants.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

TEST(EngineConstants, StateCodeKeysFollowTheCodes) {
    struct Case {
        int code;
        const char* key;
    };
    const Case cases[] = {
        {kFtpNoErr, "FtpNoErr"},         {kFtpClosedErr, "FtpClosedErr"},
        {kFtpReplyErr, "FtpReplyErr"},   {kFtpUserErr, "FtpUserErr"},
        {kFtpSetSize42, "FtpSetSize"},   {kFtpCmdTooLong, "FtpCmdTooLong"},
        {kMsgDirSubDir, "MsgDirSubDir"}, {kFtpRESTNotSupp, "FtpRESTNotSupp"},
        {kFtpAbortErr54, "FtpAbortErr"}, {kFtpAborArr, "FtpAborArr"},
        {kFtpCertUntrusted, "FtpCertUntrusted"}, {62, "FtpUnknownErr"}, {-1, "FtpUnknownErr"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(StateCodeKey(c.code), c.key) << "code " << c.code;
}

// Every state code's key must have an English text, or the user would see the bare key.
TEST(EngineConstants, EveryStateKeyHasAText) {
    std::ifstream in(std::string(KESTROW_SOURCE_DIR) + "/resources/strings/Localizable.strings");
    ASSERT_TRUE(in.good());
    std::set<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line[0] == '"')
            keys.insert(line.substr(1, line.find('"', 1) - 1));
    }
    for (int code = 0; code < kStateCodeCount; ++code)
        EXPECT_TRUE(keys.count(kStateCodeKeys[code])) << kStateCodeKeys[code];
}

} // namespace
