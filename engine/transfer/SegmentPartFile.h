#pragma once
// The part file of one segment connection: a sequence of records, each the range offset and the data length
// (both unsigned 64-bit, little-endian) followed by that many bytes of the remote file. A record's length is
// written when its retrieve ends and holds 0 until then; the combining steps write every record's data into
// the target at its offset.

#include "platform/cf/MacTypes.h"

#include <functional>
#include <string>

// What the combining answers when its stop test says stop.
inline constexpr OSErr kCombineStoppedErr = -27;
// Bytes of a record head: the offset, then the length.
inline constexpr int kSegmentRecordHeadBytes = 16;

// A new empty part file "kstr.XXXXXX" in the folder "Kestrow" of the user's temporary folder, open for
// reading and writing. False (nothing made) when the folder or the file cannot be made.
bool CreateSegmentPartFile(std::string* path, int* fd);

// Appends a record head at the end of the file: offset, then a length of 0. *lengthFieldPos becomes the
// position of the length field. On failure the error is in *error.
bool WriteSegmentRecordHead(int fd, UInt64 offset, UInt64* lengthFieldPos, OSErr* error);
// Appends data at the end of the file.
bool AppendSegmentData(int fd, const void* data, size_t count, OSErr* error);
// Rewrites the length field at lengthFieldPos; the file's mark stays at its end.
bool WriteSegmentRecordLength(int fd, UInt64 lengthFieldPos, UInt64 length, OSErr* error);

// Copies every record of the part into the target at its offsets (a target shorter than an offset grows
// first). stop is asked before every record and every block (true: kCombineStoppedErr); copied, when given,
// hears every block's length. A record whose length is still 0 (its run never ended) or whose head is cut
// short ends the part: what follows has no known extent. Read errors end the part with ioErr; write errors
// are returned as they come (dskFulErr and dirFulErr for a full disk).
OSErr CopySegmentPartRecords(int partFd, int targetFd, const std::function<bool()>& stop,
                             const std::function<void(UInt64)>& copied);
