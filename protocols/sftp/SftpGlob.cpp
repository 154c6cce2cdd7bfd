#include "protocols/sftp/SftpGlob.h"

#include "protocols/sftp/SftpAttrib.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace {

// glibc's folder callbacks take no context argument: the expansion in progress on this thread is found here.
thread_local SftpConnection* tlsGlobConnection = nullptr;

struct GlobFolder {
    std::vector<SftpDirEntry> entries;
    size_t next = 0;
    // A dirent with room for a name of up to 1,023 bytes (glob reads d_name up to its NUL).
    alignas(dirent) unsigned char record[offsetof(dirent, d_name) + kSftpMaxGlobName] = {};
};

void* OpenFolder(const char* path) {
    SftpConnection* conn = tlsGlobConnection;
    if (conn == nullptr)
        return nullptr;
    auto folder = std::make_unique<GlobFolder>();
    if (SftpReadWholeFolder(*conn, path, false, &folder->entries) != 0) {
        errno = ENOENT;
        return nullptr;
    }
    return folder.release();
}

dirent* ReadFolder(void* handle) {
    auto* folder = static_cast<GlobFolder*>(handle);
    // A name too long for the record is passed over: cut short, it would match as another item's name.
    while (folder->next < folder->entries.size() &&
           folder->entries[folder->next].filename.size() >= size_t(kSftpMaxGlobName))
        ++folder->next;
    if (folder->next >= folder->entries.size())
        return nullptr;
    const std::string& name = folder->entries[folder->next++].filename;
    auto* entry = reinterpret_cast<dirent*>(folder->record);
    entry->d_ino = 1; // glibc passes over entries with inode 0
    entry->d_type = DT_UNKNOWN;
    std::memcpy(entry->d_name, name.c_str(), name.size() + 1);
    return entry;
}

void CloseFolder(void* handle) {
    delete static_cast<GlobFolder*>(handle);
}

int StatWith(bool (*request)(SftpConnection&, const std::string&, bool, SftpAttrib*), const char* path,
             struct stat* out) {
    SftpConnection* conn = tlsGlobConnection;
    SftpAttrib attrib;
    if (conn == nullptr || !request(*conn, path, true, &attrib)) {
        errno = ENOENT;
        return -1;
    }
    *out = SftpAttribToStat(attrib);
    return 0;
}

int Stat(const char* path, struct stat* out) {
    return StatWith(SftpStat, path, out);
}
int Lstat(const char* path, struct stat* out) {
    return StatWith(SftpLstat, path, out);
}

// Sets the thread's expansion for the scope's life; the one before comes back after.
class GlobScope {
public:
    explicit GlobScope(SftpConnection* conn) : previous(tlsGlobConnection) { tlsGlobConnection = conn; }
    ~GlobScope() { tlsGlobConnection = previous; }

private:
    SftpConnection* previous;
};

std::string Unquoted(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            ++i;
        out += pattern[i];
    }
    return out;
}

} // namespace

int SftpRemoteGlob(SftpConnection& conn, const std::string& pattern, int flags,
                   int (*errorFunction)(const char* path, int error), std::vector<std::string>* out) {
    out->clear();
    if (pattern.size() >= size_t(kSftpMaxGlobPattern)) {
        SftpLogError("Pattern too long (%zu bytes)", pattern.size());
        return GLOB_NOSPACE;
    }
    GlobScope scope(&conn);
    glob_t result{};
    result.gl_opendir = OpenFolder;
    result.gl_readdir = ReadFolder;
    result.gl_closedir = CloseFolder;
    result.gl_stat = Stat;
    result.gl_lstat = Lstat;
    // glibc's no-check result keeps the pattern's backslashes, so a quoted name that matched nothing would
    // name another item; the pattern comes back with its quoting removed instead.
    const bool noCheck = flags & GLOB_NOCHECK;
    int code = glob(pattern.c_str(), (flags & ~GLOB_NOCHECK) | GLOB_ALTDIRFUNC | GLOB_NOSORT, errorFunction,
                    &result);
    if (code == 0) {
        for (size_t i = 0; i < result.gl_pathc; ++i)
            out->emplace_back(result.gl_pathv[i]);
    }
    globfree(&result);
    if (code == GLOB_NOMATCH && noCheck && !conn.broken) {
        out->push_back(flags & GLOB_NOESCAPE ? pattern : Unquoted(pattern));
        code = 0;
    }
    // Byte order: the locale plays no part in which item comes first.
    std::sort(out->begin(), out->end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    return conn.broken ? GLOB_ABORTED : code;
}
