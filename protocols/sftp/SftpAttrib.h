#pragma once
// File attributes as they travel in SFTP packets, their conversions to and from struct stat, and the
// long-listing line the client writes for each folder entry.

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

class SftpBuffer;

struct SftpAttrib {
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t perm = 0; // the full mode, file type included
    uint32_t atime = 0;
    uint32_t mtime = 0;

    void Clear() { *this = SftpAttrib{}; }
};

// An entry of a folder listing.
struct SftpDirEntry {
    std::string filename;
    std::string longname; // as the server sent it
    SftpAttrib attrib;
};

// All four groups of the file's status (flags 15).
SftpAttrib SftpAttribFromStat(const struct stat& st);
// A zeroed status with what the flags carry; the link count stays 0.
struct stat SftpAttribToStat(const SftpAttrib& attrib);

// Reads the wire form; extended pairs are read and dropped. False when the buffer broke a limit or ran short
// (the buffer has logged it).
bool SftpDecodeAttrib(SftpBuffer& buffer, SftpAttrib* out);
void SftpEncodeAttrib(SftpBuffer& buffer, const SftpAttrib& attrib);

// strmode(3)'s eleven characters: the type letter, three rwx triples (with s, S, t, T) and a blank.
void SftpModeText(mode_t mode, char out[12]);

// "%s %3u %-*s %-*s %8llu %s %s": mode text, link count, user, group, size, date and name, at most 1,023
// characters. With numeric the ids are numbers, else names from the user and group databases. Files more
// than about six months older than now show the year instead of the time.
// The user and group names of the ids a listing met, so that each id is looked up once per listing.
struct SftpIdNames {
    std::unordered_map<uint32_t, std::string> users;
    std::unordered_map<uint32_t, std::string> groups;
};
std::string SftpLongListingLine(const char* name, const struct stat& st, bool numeric, time_t now,
                                SftpIdNames* names = nullptr);
// Whether the line of a file modified then shows the year instead of the time.
bool SftpListingShowsYear(time_t modified, time_t now);
std::string SftpLongListingLine(const char* name, const struct stat& st, bool numeric);
