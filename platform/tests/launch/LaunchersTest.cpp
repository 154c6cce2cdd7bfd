// Which items the desktop's opener would run: programs are regular files with an execute bit; a launcher is
// known by its name, whatever the item behind it, or by a regular file's content.
#include "platform/launch/Launchers.h"
#include "testenv/support/TestHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Launchers, ProgramsAreRegularFilesAndLaunchersGoByTheirNames) {
    const std::string root = testenv::TemporaryHome() + "/launchers";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::ofstream(root + "/entry") << "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";
    std::ofstream(root + "/notes.txt") << "plain";
    ASSERT_EQ(mkdir((root + "/folder.desktop").c_str(), 0777), 0);
    // A pipe is never read (looking at its content would wait for a writer), but its launcher name counts.
    ASSERT_EQ(mkfifo((root + "/pipe.desktop").c_str(), 0777), 0);
    struct Case {
        std::string path;
        bool program;
    } const cases[] = {
        {root + "/entry", true},        {root + "/notes.txt", false}, {root + "/folder.desktop", false},
        {root + "/pipe.desktop", true}, {root + "/missing", false},   {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsProgramOrLauncher(c.path), c.program) << c.path;
}

} // namespace
