#include "platform/folders/Trash.h"

#include "platform/folders/SpecialFolders.h"

#include <QByteArray>
#include <QDateTime>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards against an endless walk when every name seems taken (a full or hostile Trash).
constexpr int kMaxNameTries = 10000;

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The home Trash and its data folder may be links to folders kept elsewhere, and are still the user's own;
// a mount's shared top folder is not followed through a link another user could have put there.
bool MakeFolder(const std::string& path, bool followLinks) {
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && (followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 &&
           S_ISDIR(st.st_mode);
}

// Makes every missing folder of the path (mode 0700).
bool MakeFolders(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (path != "/" && !MakeFolders(ParentOf(path)))
        return false;
    return MakeFolder(path, true);
}

// The top folder of the mount holding the path: the last ancestor on the same device.
std::string MountTop(const std::string& path, dev_t device) {
    std::string top = path;
    while (top != "/") {
        const std::string parent = ParentOf(top);
        struct stat st {};
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// The record is named after the item with ".trashinfo" appended, and both must fit a file name.
constexpr size_t kMaxTrashedName = NAME_MAX - (sizeof ".trashinfo" - 1);
// Longer "extensions" are most likely part of the name and are cut like the rest of it.
constexpr size_t kMaxKeptExtension = 32;

// Cuts the text to at most the given bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

// "name 2.txt", "name 3.txt" ...: the extension stays, so the desktop still knows the item's kind. A name
// too long for its record is shortened; the record keeps the whole original path for the restore.
std::string CandidateName(const std::string& name, int attempt) {
    const std::string number = attempt == 1 ? std::string() : " " + std::to_string(attempt);
    const size_t dot = name.find_last_of('.');
    bool hasExtension = dot != std::string::npos && dot > 0;
    if (name.size() + number.size() > kMaxTrashedName && hasExtension &&
        name.size() - dot > kMaxKeptExtension)
        hasExtension = false;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return CutUtf8(stem, kMaxTrashedName - number.size() - extension.size()) + number + extension;
}

int WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        done += wrote;
    }
    return 0;
}

} // namespace

std::string UserTrashFolder() {
    return UserApplicationSupportFolder() + "/Trash";
}

int MoveToTrash(const std::string& path, std::string* trashedName, const std::string& originalPath) {
    if (path.empty() || path.front() != '/' || path == "/")
        return EINVAL;
    const std::string& origin = originalPath.empty() ? path : originalPath;
    if (origin.front() != '/' || ParentOf(origin) != ParentOf(path))
        return EINVAL;
    struct stat item {};
    if (lstat(path.c_str(), &item) != 0)
        return errno;
    const std::string name = LastComponent(origin);
    if (name.empty() || name == "." || name == "..")
        return EINVAL;

    // The home Trash takes what lives on its own file system; anything else stays on its mount, where a
    // rename can take it without copying.
    std::string trash = UserTrashFolder();
    std::string recordedPath = origin;
    bool homeTrash = true;
    struct stat home {};
    const std::string dataHome = ParentOf(trash);
    if (!MakeFolders(dataHome) || stat(dataHome.c_str(), &home) != 0 || home.st_dev != item.st_dev) {
        const std::string top = MountTop(ParentOf(path), item.st_dev);
        trash = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(getuid());
        homeTrash = false;
        // Paths in a mount's own Trash are relative to the mount, so they stay right wherever it is mounted.
        recordedPath = top == "/" ? origin.substr(1) : origin.substr(top.size() + 1);
    }
    if (!MakeFolder(trash, homeTrash) || !MakeFolder(trash + "/files", homeTrash) ||
        !MakeFolder(trash + "/info", homeTrash))
        return errno ? errno : EACCES;

    const QByteArray info =
        "[Trash Info]\nPath=" + QByteArray::fromStdString(recordedPath).toPercentEncoding("/") +
        "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
        const std::string candidate = CandidateName(name, attempt);
        const std::string infoPath = trash + "/info/" + candidate + ".trashinfo";
        const std::string target = trash + "/files/" + candidate;
        // The info file is made exclusively first: it is the lock on the name that other programs honour.
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        int error = WriteAll(fd, info);
        if (close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 &&
            renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            if (trashedName != nullptr)
                *trashedName = candidate;
            return 0;
        }
        if (error == 0)
            error = errno;
        unlink(infoPath.c_str());
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}
