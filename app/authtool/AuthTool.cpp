// The privileged tool of Get Info: gives one item to another owner or group. Kestrow runs it as root (through
// pkexec, or directly when it runs as root itself) with exactly three arguments:
//   1|2  the path  the decimal user id (1) or group id (2)
// and it does that and nothing else: any other argument list is refused. The item itself is changed, never
// what a symbolic link points to, so no link can lead the change to another file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kRefused = 2;

// Decimal digits only, below the all-ones id that means "leave unchanged" to the system call.
bool ParseId(const char* text, unsigned long* id) {
    if (text == nullptr || *text == '\0' || std::strlen(text) > 10)
        return false;
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + unsigned(*p - '0');
    }
    if (value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return false;
    *id = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long id = 0;
    const bool owner = argc == 4 && std::strcmp(argv[1], "1") == 0;
    const bool group = argc == 4 && std::strcmp(argv[1], "2") == 0;
    if ((!owner && !group) || argv[2][0] != '/' || !ParseId(argv[3], &id)) {
        std::fprintf(stderr, "usage: %s 1|2 /absolute/path id\n", argc > 0 ? argv[0] : "authtool");
        return kRefused;
    }
    const uid_t user = owner ? static_cast<uid_t>(id) : static_cast<uid_t>(-1);
    const gid_t grp = group ? static_cast<gid_t>(id) : static_cast<gid_t>(-1);
    if (fchownat(AT_FDCWD, argv[2], user, grp, AT_SYMLINK_NOFOLLOW) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
        return kFailed;
    }
    return kDone;
}
