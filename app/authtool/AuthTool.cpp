// The privileged tool of Get Info: gives one item to another owner or group. Kestrow runs it as root (through
// pkexec, or directly when it runs as root itself) with exactly three arguments:
//   1|2  the path  the decimal user id (1) or group id (2)
// and it does that and nothing else: any other argument list is refused. The item itself is changed, never
// what a symbolic link points to, and its folders are reached without passing through a link (Kestrow gives
// their real path): no link, even one put in a folder's place while the administrator types the password,
// can lead the change to another file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// The folder, opened one name at a time from the root without following a symbolic link; -1 with errno set
// when a name is missing, no folder, or a link.
int OpenFolder(const std::string& folder) {
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0; fd >= 0 && start < folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string name = folder.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        const int next = openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        errno = error;
        fd = next;
    }
    return fd;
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
    // A path ending in "/" names its folder itself.
    const std::string path = argv[2];
    const std::string name = path.substr(path.rfind('/') + 1);
    const int folder = OpenFolder(path.substr(0, path.size() - name.size()));
    if (folder < 0 ||
        fchownat(folder, name.c_str(), user, grp, name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
        return kFailed;
    }
    return kDone;
}
