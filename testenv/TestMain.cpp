// main() of the test programs that need at most Qt Core: the main thread runs a QCoreApplication so engine
// code that posts to the main loop can be tested as it runs in the application.
#include "testenv/support/TestHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testenv::UseTemporaryHome();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
