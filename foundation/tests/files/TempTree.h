/*
 * Gives each test its own empty folder and builds small trees in it through paths relative to that
 * folder; SetUp must run first, since every helper joins onto root.
 */
#pragma once
// A fresh folder per test inside the test program's temporary home, with helpers to build small trees.

#include "testenv/support/TestHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared by every test in the process, so two tests with the same name still get different
        // folders.
        static int serial = 0;
        root = testenv::TemporaryHome() + "/tree-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(++serial);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    }
    std::string P(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }
    void Dir(const std::string& rel) const { ASSERT_EQ(mkdir(P(rel).c_str(), 0755), 0) << rel; }
    void File(const std::string& rel, size_t size) const {
        std::ofstream(P(rel), std::ios::binary) << std::string(size, 'x');
    }
    void Link(const std::string& target, const std::string& rel) const {
        ASSERT_EQ(symlink(target.c_str(), P(rel).c_str()), 0) << rel;
    }
    // Uses lstat, so a dangling link still counts as existing.
    bool Exists(const std::string& rel) const {
        struct stat st {};
        return lstat(P(rel).c_str(), &st) == 0;
    }
    std::string root;
};
