// Asks, as the show-password button does, whether this process's user may see a stored password, and prints
// the answer; exit 0 when authorized, 1 when not. With --wait it first reads a line from its input, so that a
// test can register an authentication agent for it before it asks:
//   kestrow_test_authorized [--wait]
#include "app/NSApplication+KestAuth.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
        std::printf("waiting\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
    }
    const bool authorized = KestAuth::IsUserAuthorized();
    std::printf("%s\n", authorized ? "authorized" : "not authorized");
    return authorized ? 0 : 1;
}
