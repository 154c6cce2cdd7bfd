/*
 * Places the stores under the user's Caches folder and makes their folders and files with
 * owner-only modes before SQLite touches them. MakeStoreFolder builds the folder chain one level
 * at a time, and CreateUniqueStoreFile reserves a fresh name for each client. OpenStoreFile
 * creates or checks the file with a plain open and then has SQLite open it without creation.
 */
#include "engine/stores/StoreFiles.h"

#include "engine/EngineConstants.h"
#include "engine/stores/StoreSql.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kStoreFolderMode = 0700;
constexpr mode_t kStoreFileMode = 0600;

// A folder that exists afterwards; one we make gets mode 0700.
bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), kStoreFolderMode) == 0)
        return true;
    struct stat st {};
    // An existing path counts only when it is a folder, so a regular file named like the folder
    // fails.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

XString GetStoreFolder() {
    const std::string caches = UserCachesFolder();
    if (caches.empty())
        return XString("");
    return XString((caches + "/" + kProductFolderName + "/" + kStoreFolderName).c_str());
}

std::string MakeStoreFolder() {
    const std::string caches = UserCachesFolder();
    if (caches.empty()) {
        LogStoreFailure("cannot find the Caches folder for", "", "no home folder");
        return {};
    }
    const std::string product = caches + "/" + kProductFolderName;
    const std::string folder = product + "/" + kStoreFolderName;
    // mkdir makes one level at a time, so the parents are made first, in this order.
    for (const std::string& path : {caches, product, folder}) {
        if (!MakeFolder(path)) {
            LogStoreFailure("cannot make the store folder", path, std::strerror(errno));
            return {};
        }
    }
    // The store folder is ours alone, also when an earlier version made it with a wider mode.
    struct stat st {};
    // A mode of 0755 has 055 in its group and other bits, so it is set to 0700; a folder owned by
    // another user is left as it is.
    if (stat(folder.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        chmod(folder.c_str(), kStoreFolderMode);
    return folder;
}

std::string CreateUniqueStoreFile(const std::string& folder, const char* prefix) {
    if (folder.empty())
        return {};
    std::string path = folder + "/" + prefix + "XXXXXX";
    // mkostemp replaces the six X's in path in place, so path names the new file afterwards.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        LogStoreFailure("cannot create a store file in", folder, std::strerror(errno));
        return {};
    }
    fchmod(fd, kStoreFileMode);
    // The descriptor is closed because SQLite later opens the file by its path.
    close(fd);
    return path;
}

bool OpenStoreFile(const std::string& path, bool create, sqlite3** db) {
    *db = nullptr;
    if (path.empty()) {
        LogStoreFailure("cannot open store", path, "no path");
        return false;
    }
    const int fd =
        open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), kStoreFileMode);
    if (fd < 0) {
        LogStoreFailure("cannot open store", path, std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        fchmod(fd, kStoreFileMode);
    close(fd);
    sqlite3* handle = nullptr;
    // SQLite is not asked to create; an empty file made above is valid for it.
    const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        LogStoreFailure("cannot open store", path, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        // A failed open can still yield a handle, which is closed here.
        sqlite3_close(handle);
        return false;
    }
    *db = handle;
    return true;
}

std::string StoreFilePath(const char* name) {
    const XString folder = GetStoreFolder();
    if (folder.IsEmpty())
        return {};
    return std::string(folder.Text()) + "/" + name;
}
