#pragma once
// The value types and the error vocabulary of the local file stand-in. A reference (FSRef) is an absolute
// path plus the device and inode it named when it was made; a specification (FSSpec) is a parent folder and
// a name, which may not exist yet. The error numbers are the ones the engine has always spoken (OSErr), so
// callers compare with the named constants below and never with errno.

#include "platform/cf/MacTypes.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

typedef uint32_t OSType; // a four-character code, first character in the high byte

// Error values of the file functions (noErr, paramErr and memFullErr come with the basic types).
constexpr OSErr dirFulErr = -33;     // no more room in the folder (too many links)
constexpr OSErr dskFulErr = -34;     // the disk is full
constexpr OSErr nsvErr = -35;        // no such volume
constexpr OSErr ioErr = -36;         // input/output error
constexpr OSErr bdNamErr = -37;      // a name the file system refuses
constexpr OSErr fnOpnErr = -38;      // the fork is not open
constexpr OSErr eofErr = -39;        // end of file
constexpr OSErr posErr = -40;        // a position before the start of the file
constexpr OSErr mFulErr = -41;       // out of memory
constexpr OSErr tmfoErr = -42;       // too many files open
constexpr OSErr fnfErr = -43;        // no such file or folder
constexpr OSErr wPrErr = -44;        // the volume is write-protected
constexpr OSErr fLckdErr = -45;      // the file is locked
constexpr OSErr fBsyErr = -47;       // the item is busy (also: a folder that is not empty)
constexpr OSErr dupFNErr = -48;      // an item of that name exists already
constexpr OSErr permErr = -54;       // permission denied at open
constexpr OSErr wrPermErr = -61;     // write permission denied
constexpr OSErr dirNFErr = -120;     // a folder of the path does not exist
constexpr OSErr notAFileErr = -1302; // a folder where a file was expected
constexpr OSErr diffVolErr = -1303;  // the move would cross volumes
constexpr OSErr errFSNotAFolder = -1407;
constexpr OSErr errFSNameTooLong = -1410;
constexpr OSErr errFSNoMoreItems = -1417;
constexpr OSErr errFSQuotaExceeded = -1425;
constexpr OSErr afpAccessDenied = -5000; // the user may not do this

// The one table from errno to the values above.
OSErr OSErrFromErrno(int error);

// Seconds since 1904-01-01 00:00 UTC, split as the file catalog keeps them: 48 bits of whole seconds and a
// 16-bit binary fraction. Packed to its 8 bytes, the width every stored form of an entry has.
#pragma pack(push, 2)
struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
};
#pragma pack(pop)
static_assert(sizeof(UTCDateTime) == 8);

// The volume number of the all-disks view ("Disks"), the pseudo folder above every mount point, and the one
// every real item carries (volumes are told apart by device, not by this number).
enum : SInt16 { kDisksViewRefNum = 0, kLocalVolumeRefNum = -1 };

// A reference to an existing item.
struct FSRef {
    std::string path; // absolute, without "." or ".." components and without a trailing "/" (except "/")
    dev_t device = 0;
    ino_t inode = 0;
};

// An item that may or may not exist: its parent folder and its name.
struct FSSpec {
    SInt16 vRefNum = kLocalVolumeRefNum;
    std::string parent; // absolute path of the folder holding the item; "" for the all-disks view
    std::string name;   // one path component
};

// Catalog node flags.
enum : UInt16 { kFSNodeIsDirectoryMask = 0x0010 };

// Catalog request bits of the sizes; the stand-in always fills every field, callers keep asking by mode.
enum : UInt32 { kFSCatInfoDataSizes = 0x4000, kFSCatInfoRsrcSizes = 0x8000 };

// What the catalog knows of an item (lstat: a symbolic link describes itself).
struct FSCatalogInfo {
    UInt16 nodeFlags = 0; // kFSNodeIsDirectoryMask for a folder
    UInt16 mode = 0;      // st_mode (type and permission bits)
    uid_t owner = 0;
    gid_t group = 0;
    UInt64 dataLogicalSize = 0;  // st_size for a regular file, 0 for a folder
    UInt64 dataPhysicalSize = 0; // allocated bytes (st_blocks x 512)
    UInt64 rsrcLogicalSize = 0;  // resource forks do not exist here: always 0
    UInt64 rsrcPhysicalSize = 0;
    UTCDateTime contentModDate{};
    UTCDateTime accessDate{};
    UTCDateTime attributeModDate{};
    dev_t device = 0;
    ino_t inode = 0;
    bool isSymbolicLink = false;
};
