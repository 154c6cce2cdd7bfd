#include "platform/folders/MountPoints.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string DecodeOctalEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool StartsWithFolder(const std::string& path, std::string_view folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The kernel's and the init system's own mounts: never a place for user files.
bool IsSystemMountPoint(const std::string& path) {
    if (StartsWithFolder(path, "/run/media"))
        return false; // where desktop sessions mount removable disks
    for (std::string_view folder : {"/proc", "/sys", "/dev", "/run", "/snap"})
        if (StartsWithFolder(path, folder))
            return true;
    return false;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool IsPseudoFileSystem(const std::string& fsType) {
    static constexpr std::array<std::string_view, 25> kPseudo = {
        "proc",   "sysfs",   "devtmpfs",        "devpts",     "cgroup",     "cgroup2", "securityfs",
        "pstore", "debugfs", "tracefs",         "configfs",   "fusectl",    "mqueue",  "hugetlbfs",
        "bpf",    "autofs",  "binfmt_misc",     "efivarfs",   "rpc_pipefs", "nsfs",    "selinuxfs",
        "ramfs",  "nfsd",    "fuse.gvfsd-fuse", "fuse.portal"};
    return std::find(kPseudo.begin(), kPseudo.end(), fsType) != kPseudo.end();
}

bool IsRemoteFileSystem(const std::string& fsType) {
    static constexpr std::array<std::string_view, 10> kRemote = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "afs", "ncpfs", "ceph"};
    return std::find(kRemote.begin(), kRemote.end(), fsType) != kRemote.end();
}

std::vector<MountPoint> ParseMountInfo(const std::string& text) {
    std::vector<MountPoint> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        MountPoint m;
        m.path = DecodeOctalEscapes(f[4]);
        m.fsType = *(dash + 1);
        m.source = DecodeOctalEscapes(*(dash + 2));
        unsigned major = 0, minor = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u", &major, &minor) == 2)
            m.device = makedev(major, minor);
        const std::string options = "," + f[5] + ",";
        m.readOnly = options.find(",ro,") != std::string::npos;
        m.remote = IsRemoteFileSystem(m.fsType);
        if (m.path.empty() || m.path[0] != '/' || IsPseudoFileSystem(m.fsType) || IsSystemMountPoint(m.path))
            continue;
        // A later mount on the same point hides the earlier one.
        mounts.erase(std::remove_if(mounts.begin(), mounts.end(),
                                    [&](const MountPoint& o) { return o.path == m.path; }),
                     mounts.end());
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<MountPoint> ListMountPoints() {
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<MountPoint> mounts = ParseMountInfo(text.str());
    // Single files bound over others (containers do this for /etc/hosts) are no disks. Remote mounts are not
    // stat'ed: a dead server would hang the caller.
    std::erase_if(mounts, [](const MountPoint& m) {
        struct stat st {};
        return !m.remote && (stat(m.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode));
    });
    return mounts;
}

bool MountPointIsRemovable(const MountPoint& mount) {
    if (mount.remote || major(mount.device) == 0)
        return false;
    const std::string node =
        "/sys/dev/block/" + std::to_string(major(mount.device)) + ":" + std::to_string(minor(mount.device));
    // A partition has no "removable" of its own; its disk is the folder above it.
    for (const char* rel : {"/removable", "/../removable"}) {
        const std::string value = ReadFirstLine(node + rel);
        if (!value.empty())
            return value == "1";
    }
    return false;
}
