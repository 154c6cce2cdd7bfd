// Until the application shell exists the program only tells which version it is.
#include <cstdio>

int main() {
    std::printf("Kestrow %s\n", KESTROW_VERSION);
    return 0;
}
