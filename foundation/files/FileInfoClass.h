#pragma once
// One file entry: a local item or a line of a server listing, as every file list of the program holds it.

#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/files/FilesTypes.h"

#include <QVariant>
#include <QVariantMap>
#include <cstddef>
#include <vector>

class FileInfoClass {
public:
    FileInfoClass(); // name "", user and group " ", perm "", everything else empty or 0
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, const UTCDateTime* time, const char* user,
                  const char* group, const char* perm);
    // The local lister's form: user and group " ".
    FileInfoClass(const FSSpec* spec, const char* name, UInt64 size, UInt32 attrib, const UTCDateTime* time,
                  const char* perm, UInt64 inode);
    // The listing parsers' form: the time as six ints (year, month, day, hour, minute, second).
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, const int* dateParts, const char* user,
                  const char* group, const char* perm, CFStringRef displayName = nullptr);
    // The same, taking over a display name already made; an empty one leaves cname as Set makes it.
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, const int* dateParts, const char* user,
                  const char* group, const char* perm, CString&& displayName);
    FileInfoClass(const FSSpec* spec, const char* name, UInt64 size, UInt32 attrib, const int* dateParts);
    // A given display name replaces cname.
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, CFStringRef displayName, const int* dateParts,
                  const char* user, const char* group);
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, CFStringRef displayName,
                  const UTCDateTime* time, const char* user, const char* group);
    FileInfoClass(const FileInfoClass& other);
    // The flat record of Flatten; every field is bounded by its width and by the record's end.
    FileInfoClass(const UInt8* flat, size_t length);
    // The dictionary form of CreateDictionary; anything but a dictionary leaves the entry empty, and keys
    // of another type than expected are passed over.
    explicit FileInfoClass(const QVariant& dictionary);
    virtual ~FileInfoClass();

    FileInfoClass& operator=(const FileInfoClass& other);

    // The shared initialiser of the constructors: NULL name gives "" (and leaves cname empty), NULL time
    // 0, NULL user and group " ", NULL perm ""; cname is the given display name, or without one the name
    // taken as ASCII (empty for other bytes).
    void Set(const FSSpec* spec, const char* name, UInt64 size, UInt32 attrib, const UTCDateTime* time,
             const char* user, const char* group, const char* perm, CFStringRef displayName = nullptr);
    void SetWithDateParts(const FSSpec* spec, const char* name, UInt64 size, UInt32 attrib,
                          const int* dateParts, const char* user, const char* group, const char* perm,
                          CFStringRef displayName = nullptr);

    void SetFSSpec(const FSSpec* spec); // an owned copy; NULL leaves none
    void SetFSRef(const FSRef* ref);
    void SetCFObject(CFTypeRef object); // retained; NULL leaves none
    void SetTimeFromParts(const int* dateParts);

    // Reads attributes and size again from the item of spec (the time stays); name receives the last
    // component of its path. False without spec or when the item cannot be read.
    bool UpdateFromDisk(XString* name, int sizeMode);

    // The flat record: ten fields, each a 32-bit length in machine order and its bytes: path (UTF-16),
    // reference (device, inode, path), name, cname (UTF-16), attrib, size, time, user, group, perm.
    std::vector<UInt8> Flatten() const;

    // The dictionary form: "path" (text, "" without spec), "name" (bytes), "cname" (text, absent when empty),
    // "attrib", "size", "time" (their bytes in machine order), "user", "group", "perm" (bytes).
    QVariantMap CreateDictionary() const;

    FSSpec* spec = nullptr;
    FSRef* ref = nullptr;
    XString name;
    CString cname;
    UInt32 attrib = 0;
    UInt64 size = 0;
    UTCDateTime time{};
    XString user;
    XString group;
    XString perm;
    UInt64 inode = 0;
    CFTypeRef object = nullptr;

private:
    void Clear();
    // Everything Set sets but cname.
    void SetFields(const FSSpec* spec, const char* name, UInt64 size, UInt32 attrib, const UTCDateTime* time,
                   const char* user, const char* group, const char* perm);
};
