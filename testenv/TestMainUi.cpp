// main() of the window tests: a QApplication on the offscreen platform unless the caller chose another.
#include "testenv/support/TestHome.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testenv::UseTemporaryHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The media back end the program chooses.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
