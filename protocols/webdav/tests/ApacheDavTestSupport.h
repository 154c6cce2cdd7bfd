#pragma once
// What the WebDAV tests against the Apache fixture share: one server for a whole suite (its authority
// trusted), a temporary local folder for each test, and file and access-log helpers.
#include "engine/ftp/TlsContext.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/TestFiles.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace davtest {

using testenv::ReadAll;

inline int CountLines(const std::string& log, const std::string& part) {
    int count = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

class ApacheDavSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<testenv::ApacheDavServer>();
        ASSERT_TRUE(server->Start()) << server->Error();
        ASSERT_TRUE(AddTlsTrustedAuthority(server->AuthorityPath().c_str()));
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        std::string base = (std::filesystem::temp_directory_path() / "kestrow-davtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        local = base;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(local, ec); // the test's own temporary folder
    }

    static inline std::unique_ptr<testenv::ApacheDavServer> server;
    std::string local;
};

} // namespace davtest
