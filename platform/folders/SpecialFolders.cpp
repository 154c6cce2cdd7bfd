/*
 * Resolves the user's home, the XDG base folders and the user-dirs.dirs folders as absolute paths
 * without trailing slashes, and makes the folders and the lock file the program needs. The home
 * comes from $HOME or the password database and underlies every fallback. XDG variables count only
 * when absolute, and the named user folders are parsed by UserDirFromText. UserTemporaryFolder and
 * OpenOwnLockFile accept only items of this user's own that others cannot reach.
 */
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An XDG base-directory variable counts only when it holds an absolute path; relative values are to be
// ignored by every reader of the convention.
std::string XdgVariable(const char* name, const char* fallbackBelowHome) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/')
        return StripTrailingSlashes(value);
    return StripTrailingSlashes(UserHomeFolder() + "/" + fallbackBelowHome);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string UserDir(const char* key, const char* fallback) {
    const std::string home = UserHomeFolder();
    const std::string text = ReadFile(XdgVariable("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string dir = UserDirFromText(text, key, home);
    // An empty answer (absent, malformed or the home itself) falls back to a folder below the
    // home.
    return dir.empty() ? StripTrailingSlashes(home + "/" + fallback) : dir;
}

} // namespace

bool MakeUserFolder(const std::string& path, unsigned mode, std::string* reason) {
    struct stat st {};
    int error = 0;
    if (stat(path.c_str(), &st) == 0) {
        error = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    } else {
        const size_t slash = path.find_last_of('/');
        // The parent is made first, with 0777 so only the umask limits it; slash > 0 keeps "/x"
        // from recursing on an empty path.
        if (slash != std::string::npos && slash > 0 && !MakeUserFolder(path.substr(0, slash), 0777, reason))
            return false;
        // EEXIST is accepted when another process made the name meanwhile; the second stat then
        // checks that it is a folder.
        if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            error = errno;
        else if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            error = ENOTDIR;
    }
    if (error != 0 && reason != nullptr)
        *reason = std::strerror(error);
    return error == 0;
}

int OpenOwnLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW turns a link at the name into ELOOP. That item, like any other one refused
        // below, is unlinked, so the second attempt creates a fresh file.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0 && errno != ELOOP)
            return -1;
        struct stat st;
        // A second link would let the file be reached by another name. Group or other bits are
        // cleared with fchmod rather than rejecting the file.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
            st.st_uid == geteuid() && ((st.st_mode & 077) == 0 || fchmod(fd, 0600) == 0))
            return fd;
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "The lock %s is not this user's own: replaced\n", path.c_str());
        if (unlink(path.c_str()) != 0)
            return -1;
    }
    return -1;
}

std::string UserHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return StripTrailingSlashes(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r needs caller storage for the entry's strings; a failure or a missing entry ends
    // at "/".
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return StripTrailingSlashes(found->pw_dir);
    return "/";
}

std::string UserCachesFolder() {
    return XdgVariable("XDG_CACHE_HOME", ".cache");
}

std::string UserApplicationSupportFolder() {
    return XdgVariable("XDG_DATA_HOME", ".local/share");
}

std::string UserConfigFolder() {
    return XdgVariable("XDG_CONFIG_HOME", ".config");
}

std::string UserDownloadsFolder() {
    return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
}

std::string UserDesktopFolder() {
    return UserDir("XDG_DESKTOP_DIR", "Desktop");
}

std::string UserDocumentsFolder() {
    return UserDir("XDG_DOCUMENTS_DIR", "Documents");
}

std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home) {
    std::istringstream lines(text);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The key must be followed directly by "=", so "XDG_DOWNLOAD_DIRX=" or "KEY =" does not
        // match.
        if (line.compare(start, key.size(), key) != 0 || line.size() <= start + key.size() ||
            line[start + key.size()] != '=')
            continue;
        std::string value = line.substr(start + key.size() + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // The format allows only "$HOME/..." or an absolute path, with backslash escapes of '"', '\' and '$'.
        std::string path;
        // A backslash is dropped and the character after it is kept as is; a lone backslash at the
        // end stays.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            path += value[i];
        }
        // Only a whole "$HOME" component expands: with home "/home/u", "$HOME/Dl" becomes
        // "/home/u/Dl", while "$HOMEDl" stays relative and is skipped below.
        if (path.compare(0, 5, "$HOME") == 0 && (path.size() == 5 || path[5] == '/'))
            path = home + path.substr(5);
        if (path.empty() || path[0] != '/')
            continue;
        found = StripTrailingSlashes(path); // the last assignment of a key holds
    }
    // Comparing after stripping makes "$HOME/" count as the home too.
    if (found == StripTrailingSlashes(home))
        return {};
    return found;
}

std::string UserTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] == '/') ? StripTrailingSlashes(tmp) : "/tmp";
    const uid_t uid = getuid();
    const std::string folder = base + "/kestrow-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // A shared /tmp lets anyone create this name first: use it only when it is a real folder we own that no
    // one else can enter.
    struct stat st {};
    // lstat, not stat, so a link planted at the name is refused rather than followed to a folder
    // someone else chose.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return {};
    // A folder of ours left open to group or others is closed to 0700 before use.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}
