#pragma once
// One file entry: a local item or a line of a server listing, as every file list of the program holds it.

#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/files/FilesTypes.h"

#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// An entry's display name: a held string like CString's, or characters of ASCII kept as bytes and made into
// the string the first time it is asked for. A listing of many thousand entries then makes no string per
// entry while it is parsed; most are made when their rows are shown. The bytes are a copy beside the entry,
// never its name, which code changes while the display name stays.
class FileDisplayName {
public:
    FileDisplayName() = default;
    FileDisplayName(const FileDisplayName& other); // other's string, made if it was not yet
    ~FileDisplayName();

    FileDisplayName& operator=(const FileDisplayName& other);
    FileDisplayName& operator=(const CString& text);
    FileDisplayName& operator=(CString&& text);
    FileDisplayName& operator=(CFStringRef text); // NULL empties
    FileDisplayName& operator=(const char* text); // as CString's: ASCII only, other bytes empty it

    // The string, borrowed; NULL when empty. Two threads may ask at once: one string is kept.
    CFStringRef Get() const;
    bool IsEmpty() const;
    operator CString() const { return CString(Get()); }
    bool operator==(const FileDisplayName& other) const { return CFEqualStrings(Get(), other.Get()); }
    bool operator==(const CString& other) const { return other.Equals(Get()); }
    bool operator==(CFStringRef other) const { return CFEqualStrings(Get(), other); }

    // The display name is these length bytes, each below 0x80; they must stay unchanged while this value
    // holds them (until it is assigned or destroyed).
    void SetAsciiLater(const char* bytes, std::size_t length);

private:
    static bool CFEqualStrings(CFStringRef a, CFStringRef b);
    void Hold(CFStringRef taken); // takes over one reference

    mutable std::atomic<CFStringRef> made{nullptr};
    const char* later = nullptr; // the bytes of a string not made yet
    std::uint32_t laterLength = 0;
};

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
    // The same for a name shown as it is: cname is made from asciiName's bytes when first asked for, and
    // they must outlive the entry (the list that makes the entry keeps them beside it).
    struct AsciiName {
        const char* bytes;
        std::size_t length;
    };
    FileInfoClass(const char* name, UInt64 size, UInt32 attrib, const int* dateParts, const char* user,
                  const char* group, const char* perm, AsciiName asciiName);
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
    FileDisplayName cname;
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
