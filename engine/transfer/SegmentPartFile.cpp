/*
 * Writes and reads segment part files with POSIX calls. A part is made in a user-only temporary
 * folder; each record is appended as a head, then data at the current end, and its length is
 * patched last. Combining rewinds the part, walks its records in order and writes every block into
 * the target at the record's offset. All writes go through pwrite at explicit positions, and errno
 * values become OSErr through OSErrFromErrno.
 */
#include "engine/transfer/SegmentPartFile.h"

#include "engine/EngineConstants.h"
#include "platform/files/FilesTypes.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Least significant byte first: 0x0102 becomes 02 01 00 00 00 00 00 00, so a part reads the same
// on any host byte order.
void PutLittle64(unsigned char* out, UInt64 value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

UInt64 GetLittle64(const unsigned char* in) {
    UInt64 value = 0;
    // Walks from the last byte down, shifting the value left each step, the inverse of
    // PutLittle64.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

bool WriteAllAt(int fd, const void* data, size_t count, off_t position, OSErr* error) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        // pwrite may write fewer bytes than asked; data and position advance by what was written
        // until count reaches 0, and EINTR just retries.
        ssize_t n = pwrite(fd, bytes, count, position);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop forever, so it counts as failure; with no errno to convert
        // it is reported as ioErr.
        if (n <= 0) {
            if (error != nullptr)
                *error = n < 0 ? OSErrFromErrno(errno) : ioErr;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
        position += n;
    }
    return true;
}

// Reads up to count bytes; fewer only at the end of the file. -1 on a read error.
ssize_t ReadFull(int fd, void* data, size_t count) {
    char* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the short count tells the caller the data ran out mid-block.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool EndOf(int fd, off_t* end, OSErr* error) {
    *end = lseek(fd, 0, SEEK_END);
    if (*end < 0) {
        if (error != nullptr)
            *error = OSErrFromErrno(errno);
        return false;
    }
    return true;
}

} // namespace

bool CreateSegmentPartFile(std::string* path, int* fd) {
    std::string folder = UserTemporaryFolder();
    if (folder.empty())
        return false;
    folder += "/Kestrow";
    // 0700 keeps the folder to the user; a folder that already exists is used as it is.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string name = folder + "/kstr.XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemp replaces the six X's with a unique suffix and creates and opens the file
    // exclusively, so two parts never share a file.
    int made = mkstemp(buffer.data());
    if (made < 0)
        return false;
    *path = buffer.data();
    *fd = made;
    return true;
}

bool WriteSegmentRecordHead(int fd, UInt64 offset, UInt64* lengthFieldPos, OSErr* error) {
    off_t end = 0;
    if (!EndOf(fd, &end, error))
        return false;
    unsigned char head[kSegmentRecordHeadBytes] = {};
    PutLittle64(head, offset);
    *lengthFieldPos = static_cast<UInt64>(end) + 8;
    if (!WriteAllAt(fd, head, sizeof head, end, error))
        return false;
    // pwrite does not move the mark, so it is set to the new end here for reads or writes that
    // rely on it.
    return lseek(fd, 0, SEEK_END) >= 0;
}

bool AppendSegmentData(int fd, const void* data, size_t count, OSErr* error) {
    off_t end = 0;
    if (!EndOf(fd, &end, error))
        return false;
    // The end is looked up again on every append, so data always follows the last head or block.
    return WriteAllAt(fd, data, count, end, error);
}

bool WriteSegmentRecordLength(int fd, UInt64 lengthFieldPos, UInt64 length, OSErr* error) {
    unsigned char field[8];
    PutLittle64(field, length);
    if (!WriteAllAt(fd, field, sizeof field, static_cast<off_t>(lengthFieldPos), error))
        return false;
    off_t end = 0;
    // The lseek both confirms the file and puts the mark at its end, since the patch at
    // lengthFieldPos did not move it.
    return EndOf(fd, &end, error);
}

OSErr CopySegmentPartRecords(int partFd, int targetFd, const std::function<bool()>& stop,
                             const std::function<void(UInt64)>& copied) {
    // Rewinds first because the writing steps left the mark at the end.
    if (lseek(partFd, 0, SEEK_SET) < 0)
        return OSErrFromErrno(errno);
    std::vector<char> buffer(kTransferBlockBytes);
    for (;;) {
        if (stop && stop())
            return kCombineStoppedErr;
        unsigned char head[kSegmentRecordHeadBytes];
        ssize_t got = ReadFull(partFd, head, sizeof head);
        if (got < 0)
            return ioErr;
        // Fewer than 16 bytes means the part ends without a full head, which is the normal end of
        // a part.
        if (got < kSegmentRecordHeadBytes)
            return noErr;
        UInt64 offset = GetLittle64(head);
        UInt64 length = GetLittle64(head + 8);
        if (length == 0)
            return noErr;
        // Rejects values off_t cannot hold: offset plus length must stay at most INT64_MAX, e.g.
        // offset INT64_MAX with length 1 gives ioErr.
        if (offset > static_cast<UInt64>(INT64_MAX) || length > static_cast<UInt64>(INT64_MAX) - offset)
            return ioErr; // not a record we wrote
        while (length > 0) {
            if (stop && stop())
                return kCombineStoppedErr;
            // Copies in blocks of kTransferBlockBytes; only the record's last block may be
            // smaller, e.g. a remaining 10 bytes reads 10.
            size_t want = length < buffer.size() ? static_cast<size_t>(length) : buffer.size();
            ssize_t n = ReadFull(partFd, buffer.data(), want);
            if (n < 0)
                return ioErr;
            if (n == 0)
                return noErr; // the record was cut short: nothing more to copy
            OSErr error = noErr;
            // Writing past the target's end grows it first, so an offset beyond the end is fine.
            if (!WriteAllAt(targetFd, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(offset),
                            &error))
                return error;
            // Both counters move by the bytes actually copied, so the next block lands right after
            // this one and the record ends at length 0.
            offset += static_cast<UInt64>(n);
            length -= static_cast<UInt64>(n);
            // Called after each block's write succeeded, so a caller's total counts only bytes
            // already in the target.
            if (copied)
                copied(static_cast<UInt64>(n));
        }
    }
}
