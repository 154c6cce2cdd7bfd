// Until the application shell exists the program only tells which version it is.
#include "askpass/CoreDumps.h"

#include <cstdio>

int main() {
    // Login and firewall passwords live in this process's memory.
    DisableCoreDumps();
    std::printf("Kestrow %s\n", KESTROW_VERSION);
    return 0;
}
