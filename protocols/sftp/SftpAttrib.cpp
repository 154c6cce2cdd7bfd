/*
 * Converts SFTP file attributes between their wire form, struct stat and a folder's long-listing
 * line. Decoding and encoding walk the flag groups in one fixed order: size, uid and gid,
 * permissions, times, and on decode the extended pairs. A field is on the wire only when its flag
 * is set, so both sides must keep that order. The listing line takes its mode text from
 * SftpModeText and its user and group names from a per-listing cache. SftpListingShowsYear chooses
 * between a time and a year in the date.
 */
#include "protocols/sftp/SftpAttrib.h"

#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <pwd.h>

SftpAttrib SftpAttribFromStat(const struct stat& st) {
    SftpAttrib attrib;
    attrib.flags = kSftpAttrFromStat;
    attrib.size = static_cast<uint64_t>(st.st_size);
    attrib.uid = st.st_uid;
    attrib.gid = st.st_gid;
    attrib.perm = st.st_mode;
    // The times are cut to 32 bits, the width the wire carries.
    attrib.atime = static_cast<uint32_t>(st.st_atime);
    attrib.mtime = static_cast<uint32_t>(st.st_mtime);
    return attrib;
}

struct stat SftpAttribToStat(const SftpAttrib& attrib) {
    // A field whose flag is absent stays zero: with only the size flag set, st_mode is 0 and
    // carries no file type.
    struct stat st {};
    if (attrib.flags & kSftpAttrSize)
        st.st_size = static_cast<off_t>(attrib.size);
    if (attrib.flags & kSftpAttrUidGid) {
        st.st_uid = attrib.uid;
        st.st_gid = attrib.gid;
    }
    if (attrib.flags & kSftpAttrPermissions)
        st.st_mode = attrib.perm;
    if (attrib.flags & kSftpAttrTimes) {
        st.st_atime = attrib.atime;
        st.st_mtime = attrib.mtime;
    }
    return st;
}

// *out is written even when false is returned. A field that a short buffer could not supply reads
// as 0, because the Get helpers return 0 when bytes run out.
bool SftpDecodeAttrib(SftpBuffer& buffer, SftpAttrib* out) {
    SftpAttrib attrib;
    attrib.flags = buffer.GetU32();
    if (attrib.flags & kSftpAttrSize)
        attrib.size = buffer.GetU64();
    if (attrib.flags & kSftpAttrUidGid) {
        attrib.uid = buffer.GetU32();
        attrib.gid = buffer.GetU32();
    }
    if (attrib.flags & kSftpAttrPermissions)
        attrib.perm = buffer.GetU32();
    if (attrib.flags & kSftpAttrTimes) {
        attrib.atime = buffer.GetU32();
        attrib.mtime = buffer.GetU32();
    }
    if (attrib.flags & kSftpAttrExtended) {
        const uint32_t count = buffer.GetU32();
        std::string type, data;
        // The count comes from the packet, so the loop ends at the first failed string read rather
        // than trusting it; for peer data, broken also ends it.
        for (uint32_t i = 0; i < count && !buffer.broken; ++i) {
            if (!buffer.GetString(&type) || !buffer.GetString(&data))
                break;
            // Only the pair's name is logged; both strings are dropped.
            SftpLogDebug3("Got file attribute \"%s\"", type.c_str());
        }
    }
    *out = attrib;
    return !buffer.broken && !buffer.outOfMemory;
}

void SftpEncodeAttrib(SftpBuffer& buffer, const SftpAttrib& attrib) {
    // Extended pairs are never sent: the flag goes out without it.
    buffer.PutU32(attrib.flags & ~kSftpAttrExtended);
    // The fields must follow the same order SftpDecodeAttrib reads them in.
    if (attrib.flags & kSftpAttrSize)
        buffer.PutU64(attrib.size);
    if (attrib.flags & kSftpAttrUidGid) {
        buffer.PutU32(attrib.uid);
        buffer.PutU32(attrib.gid);
    }
    if (attrib.flags & kSftpAttrPermissions)
        buffer.PutU32(attrib.perm);
    if (attrib.flags & kSftpAttrTimes) {
        buffer.PutU32(attrib.atime);
        buffer.PutU32(attrib.mtime);
    }
}

void SftpModeText(mode_t mode, char out[12]) {
    // Any file type not listed becomes '?'.
    switch (mode & S_IFMT) {
    case S_IFDIR:
        out[0] = 'd';
        break;
    case S_IFCHR:
        out[0] = 'c';
        break;
    case S_IFBLK:
        out[0] = 'b';
        break;
    case S_IFREG:
        out[0] = '-';
        break;
    case S_IFLNK:
        out[0] = 'l';
        break;
    case S_IFSOCK:
        out[0] = 's';
        break;
    case S_IFIFO:
        out[0] = 'p';
        break;
    default:
        out[0] = '?';
        break;
    }
    // Each triple: read, write, then execute merged with its special bit.
    struct Triple {
        mode_t read, write, exec, special;
        char setExec, setNoExec;
    };
    // A special bit changes the execute letter. For 0104755, setuid with owner execute gives 's',
    // so the text is "-rwsr-xr-x ". Without execute the letter would be 'S'.
    static const Triple kTriples[] = {{S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
                                      {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
                                      {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'}};
    // The type letter, nine mode letters, a blank and the NUL make twelve bytes, the whole of out.
    char* at = out + 1;
    for (const Triple& t : kTriples) {
        *at++ = (mode & t.read) ? 'r' : '-';
        *at++ = (mode & t.write) ? 'w' : '-';
        if (mode & t.special)
            *at++ = (mode & t.exec) ? t.setExec : t.setNoExec;
        else
            *at++ = (mode & t.exec) ? 'x' : '-';
    }
    *at++ = ' ';
    *at = '\0';
}

namespace {
std::string IdText(uint32_t id, bool numeric, bool isUser) {
    // The decimal id is returned when numeric is asked for, when the lookup fails (a too-small
    // scratch included), or when no entry exists. Ten digits and a NUL fit in number.
    if (!numeric) {
        // Reentrant lookups: several sessions list at the same time.
        char scratch[4096];
        if (isUser) {
            passwd entry{}, *found = nullptr;
            if (getpwuid_r(id, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
                return found->pw_name;
        } else {
            group entry{}, *found = nullptr;
            if (getgrgid_r(id, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
                return found->gr_name;
        }
    }
    char number[12];
    std::snprintf(number, sizeof number, "%u", id);
    return number;
}

// A lookup in the user or group database reads the whole database: a listing asks once per id.
const std::string& CachedIdText(std::unordered_map<uint32_t, std::string>& cache, uint32_t id, bool numeric,
                                bool isUser) {
    auto found = cache.find(id);
    // A failed lookup's number is cached as well, so a missing id is asked for once per cache.
    if (found == cache.end())
        found = cache.emplace(id, IdText(id, numeric, isUser)).first;
    return found->second;
}
} // namespace

std::string SftpLongListingLine(const char* name, const struct stat& st, bool numeric, time_t now,
                                SftpIdNames* names) {
    char mode[12];
    SftpModeText(st.st_mode, mode);
    SftpIdNames once;
    // Without a caller's cache, once lives for this line only, so every call looks its ids up
    // again.
    SftpIdNames& cache = names != nullptr ? *names : once;
    // Both references stay valid while the line is built, because an unordered_map insert does not
    // move existing elements.
    const std::string& user = CachedIdText(cache.users, st.st_uid, numeric, true);
    const std::string& group = CachedIdText(cache.groups, st.st_gid, numeric, false);
    // date stays empty when localtime_r fails or strftime's output plus NUL exceeds 13 bytes. "Mar
    // 5  2021" and "Mar  5 14:07" take 12 characters each.
    char date[16] = "";
    tm local{};
    const time_t modified = st.st_mtime;
    if (localtime_r(&modified, &local) != nullptr) {
        const char* format = SftpListingShowsYear(modified, now) ? "%b %e  %Y" : "%b %e %H:%M";
        if (std::strftime(date, 13, format, &local) == 0)
            date[0] = '\0';
    }
    char line[kSftpMaxListingLine];
    // The mode text already ends in a blank, so four spaces precede the link count: "-rw-r--r--
    // 0 root     wheel ...". User and group are padded to at least eight columns, and snprintf
    // truncates at kSftpMaxListingLine.
    std::snprintf(line, sizeof line, "%s %3u %-*s %-*s %8llu %s %s", mode, 0u,
                  static_cast<int>(std::max<size_t>(8, user.size())), user.c_str(),
                  static_cast<int>(std::max<size_t>(8, group.size())), group.c_str(),
                  static_cast<unsigned long long>(st.st_size), date, name);
    return line;
}

bool SftpListingShowsYear(time_t modified, time_t now) {
    // A modification time in the future gives a negative difference, so the time of day is shown
    // rather than the year.
    return now - modified > kSftpRecentSeconds;
}

std::string SftpLongListingLine(const char* name, const struct stat& st, bool numeric) {
    // Uses the current time and no shared cache.
    return SftpLongListingLine(name, st, numeric, std::time(nullptr));
}
