/*
 * Builds, copies and serialises file entries. FileDisplayName holds an entry's shown name either
 * as a held string or as borrowed ASCII bytes that Get turns into a string on first use, with an
 * atomic swap so concurrent callers keep one string. FileInfoClass owns copies of its spec and ref
 * and a retained object, and its constructors go through Set or SetFields, which replace those
 * three before filling the fields. Flatten writes a length-prefixed record that the flat
 * constructor reads back through FlatReader, stopping at the first field the record cannot hold
 * and keeping the fields read before it.
 */
#include "foundation/files/FileInfoClass.h"

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"

#include <climits>
#include <cstring>
#include <utility>

namespace {

// The longest reference the flat record carries: device, inode and a path.
constexpr size_t kMaxFlatRefBytes = 16 + PATH_MAX;
// UpdateFromDisk gives up on a longer path before touching the file system.
constexpr size_t kMaxUpdatePathBytes = 2047;

// Each field is its 32-bit length in machine order followed by its bytes; a zero length writes
// only the four length bytes, so bytes may then be null.
void PutField(std::vector<UInt8>* out, const void* bytes, size_t length) {
    const UInt32 n = static_cast<UInt32>(length);
    const UInt8* p = reinterpret_cast<const UInt8*>(&n);
    out->insert(out->end(), p, p + sizeof n);
    if (length > 0)
        out->insert(out->end(), static_cast<const UInt8*>(bytes), static_cast<const UInt8*>(bytes) + length);
}

// A NULL string writes an empty field, which the flat constructor reads as no path or no cname.
void PutString16(std::vector<UInt8>* out, CFStringRef s) {
    std::vector<UniChar> chars(s != nullptr ? static_cast<size_t>(CFStringGetLength(s)) : 0);
    if (!chars.empty())
        CFStringGetCharacters(s, CFRangeMake(0, static_cast<CFIndex>(chars.size())), chars.data());
    PutField(out, chars.data(), chars.size() * sizeof(UniChar));
}

// A NULL text is written as an empty field, the same as an empty one.
void PutText(std::vector<UInt8>* out, const XString& text) {
    const char* t = text.Text();
    PutField(out, t, t != nullptr ? std::strlen(t) : 0);
}

// Reads the fields of a flat record one by one, never past its end.
class FlatReader {
public:
    // A NULL data pointer is treated as an empty record, so the first Next fails.
    FlatReader(const UInt8* data, size_t length) : data_(data), length_(data != nullptr ? length : 0) {}
    // The next field's bytes; false when the record ends before the field does.
    bool Next(const UInt8** bytes, size_t* length) {
        UInt32 n = 0;
        // Subtracting keeps the check from wrapping: offset_ never exceeds length_, so the
        // difference is the unread count; e.g. length 10 at offset 8 leaves 2, too few for a
        // length.
        if (length_ - offset_ < sizeof n)
            return false;
        std::memcpy(&n, data_ + offset_, sizeof n);
        offset_ += sizeof n;
        // A length above what remains ends reading, e.g. n = 7 with 6 bytes left; the callers stop
        // at the first false, so the advanced offset_ is never used again.
        if (n > length_ - offset_)
            return false;
        *bytes = data_ + offset_;
        *length = n;
        offset_ += n;
        return true;
    }

private:
    const UInt8* data_;
    size_t length_;
    size_t offset_ = 0;
};

// An odd trailing byte is dropped: 5 bytes give 2 UTF-16 units. memcpy is used because the
// record's bytes need not be aligned for UniChar.
CFStringRef CreateString16(const UInt8* bytes, size_t length) {
    std::vector<UniChar> chars(length / sizeof(UniChar));
    if (!chars.empty())
        std::memcpy(chars.data(), bytes, chars.size() * sizeof(UniChar));
    return CFStringCreateWithCharacters(nullptr, chars.data(), static_cast<CFIndex>(chars.size()));
}

// Copying into a std::string adds the terminator XString needs; an embedded zero byte ends the
// text there.
XString TextOf(const UInt8* bytes, size_t length) {
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    return XString(text.c_str());
}

} // namespace

// The members start empty, so the assignment releases nothing; it goes through other.Get(), which
// makes other's string first if it was still bytes.
FileDisplayName::FileDisplayName(const FileDisplayName& other) {
    *this = other;
}

// Releases the held string; borrowed bytes are never freed, as this value never owned them.
FileDisplayName::~FileDisplayName() {
    Hold(nullptr);
}

// Takes over one reference: drops any pending bytes, swaps taken in atomically and releases the
// string held before.
void FileDisplayName::Hold(CFStringRef taken) {
    later = nullptr;
    laterLength = 0;
    if (CFStringRef old = made.exchange(taken, std::memory_order_acq_rel))
        CFRelease(old);
}

// The copy gets its own string through CFStringCreateCopy; pending bytes of other are made into a
// string first, so the copy never borrows them.
FileDisplayName& FileDisplayName::operator=(const FileDisplayName& other) {
    if (this != &other)
        *this = other.Get();
    return *this;
}

FileDisplayName& FileDisplayName::operator=(const CString& text) {
    return *this = text.Get();
}

FileDisplayName& FileDisplayName::operator=(CString&& text) {
    // The holder gives up its reference to this value rather than be copied and released.
    CString held = std::move(text);
    *this = held.Get();
    return *this;
}

// Assigning the string already held does nothing, so it is not released before being copied; NULL
// always empties, and also drops pending bytes.
FileDisplayName& FileDisplayName::operator=(CFStringRef text) {
    if (text == nullptr || text != made.load(std::memory_order_acquire))
        Hold(text != nullptr ? CFStringCreateCopy(nullptr, text) : nullptr);
    return *this;
}

// CFStringCreateWithCString returns NULL for bytes that are not ASCII, which leaves the name
// empty.
FileDisplayName& FileDisplayName::operator=(const char* text) {
    Hold(text != nullptr ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII) : nullptr);
    return *this;
}

// Releasing the held string first means the next Get makes a fresh one from these bytes.
void FileDisplayName::SetAsciiLater(const char* bytes, std::size_t length) {
    Hold(nullptr);
    later = bytes;
    laterLength = static_cast<std::uint32_t>(length);
}

// A held string wins; otherwise the bytes are made into one and published with compare_exchange.
// later is not cleared, but once made is set it is never read again.
CFStringRef FileDisplayName::Get() const {
    CFStringRef text = made.load(std::memory_order_acquire);
    if (text != nullptr || later == nullptr)
        return text;
    CFStringRef fresh =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(later),
                                static_cast<CFIndex>(laterLength), kCFStringEncodingASCII, false);
    if (made.compare_exchange_strong(text, fresh, std::memory_order_acq_rel))
        return fresh;
    // Another thread made it first: its string is the one kept.
    if (fresh != nullptr)
        CFRelease(fresh);
    return text;
}

// While the bytes are still pending, their length answers without making a string: zero bytes
// means empty.
bool FileDisplayName::IsEmpty() const {
    if (later != nullptr && made.load(std::memory_order_acquire) == nullptr)
        return laterLength == 0;
    CFStringRef text = Get();
    return text == nullptr || CFStringGetLength(text) == 0;
}

// Two NULLs are equal and one NULL never equals a string; otherwise CFStringCompare with no
// options, so case counts.
bool FileDisplayName::CFEqualStrings(CFStringRef a, CFStringRef b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

FileInfoClass::FileInfoClass() : name(""), user(" "), group(" "), perm("") {}

FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, const UTCDateTime* t, const char* u,
                             const char* g, const char* p) {
    Set(nullptr, n, s, a, t, u, g, p);
}

// Set resets inode to 0, so the given one is stored after it.
FileInfoClass::FileInfoClass(const FSSpec* sp, const char* n, UInt64 s, UInt32 a, const UTCDateTime* t,
                             const char* p, UInt64 node) {
    Set(sp, n, s, a, t, nullptr, nullptr, p);
    inode = node;
}

FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, const int* parts, const char* u,
                             const char* g, const char* p, CFStringRef display) {
    SetWithDateParts(nullptr, n, s, a, parts, u, g, p, display);
}

// The made display name is moved in rather than copied; an empty one falls back to Set, which
// takes the name as ASCII.
FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, const int* parts, const char* u,
                             const char* g, const char* p, CString&& display) {
    if (display.IsEmpty()) {
        SetWithDateParts(nullptr, n, s, a, parts, u, g, p);
        return;
    }
    const UTCDateTime t = DateFieldsToUTCDateTime(parts);
    SetFields(nullptr, n, s, a, parts != nullptr ? &t : nullptr, u, g, p);
    cname = std::move(display);
}

// Calling SetFields directly skips Set's ASCII fallback; cname then waits as borrowed bytes until
// first asked for.
FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, const int* parts, const char* u,
                             const char* g, const char* p, AsciiName asciiName) {
    const UTCDateTime t = DateFieldsToUTCDateTime(parts);
    SetFields(nullptr, n, s, a, parts != nullptr ? &t : nullptr, u, g, p);
    cname.SetAsciiLater(asciiName.bytes, asciiName.length);
}

FileInfoClass::FileInfoClass(const FSSpec* sp, const char* n, UInt64 s, UInt32 a, const int* parts) {
    SetWithDateParts(sp, n, s, a, parts, nullptr, nullptr, nullptr);
}

FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, CFStringRef display, const int* parts,
                             const char* u, const char* g) {
    SetWithDateParts(nullptr, n, s, a, parts, u, g, nullptr, display);
}

FileInfoClass::FileInfoClass(const char* n, UInt64 s, UInt32 a, CFStringRef display, const UTCDateTime* t,
                             const char* u, const char* g) {
    Set(nullptr, n, s, a, t, u, g, nullptr, display);
}

// The members start empty (null spec, ref and object), so the setters in operator= free nothing.
FileInfoClass::FileInfoClass(const FileInfoClass& other) {
    *this = other;
}

// Fields are read in Flatten's order; a record that ends early returns with the fields read so
// far, and the rest keep the defaults of the initialiser list.
FileInfoClass::FileInfoClass(const UInt8* flat, size_t length) : name(""), user(" "), group(" "), perm("") {
    FlatReader reader(flat, length);
    const UInt8* bytes = nullptr;
    size_t n = 0;
    // 1: the path, as UTF-16.
    if (!reader.Next(&bytes, &n))
        return;
    // An empty path field leaves spec null, and so does a path PathToFSSpec cannot resolve now.
    if (n > 0) {
        CFStringRef path = CreateString16(bytes, n);
        FSSpec found;
        if (path != nullptr && PathToFSSpec(path, &found))
            SetFSSpec(&found);
        if (path != nullptr)
            CFRelease(path);
    }
    // 2: the reference; kept only when its path still names the very item it named.
    if (!reader.Next(&bytes, &n))
        return;
    // Fewer than 16 bytes cannot hold device and inode, and a longer field than any flat reference
    // is ignored; a path with an embedded zero is refused, as c_str would cut it short.
    if (n >= 16 && n <= kMaxFlatRefBytes) {
        FSRef stored;
        UInt64 device = 0, node = 0;
        std::memcpy(&device, bytes, 8);
        std::memcpy(&node, bytes + 8, 8);
        stored.device = static_cast<dev_t>(device);
        stored.inode = static_cast<ino_t>(node);
        const std::string path(reinterpret_cast<const char*>(bytes + 16), n - 16);
        FSRef now;
        if (!path.empty() && path.find('\0') == std::string::npos &&
            FSPathMakeRef(path.c_str(), &now, nullptr) == noErr && FSCompareFSRefs(&now, &stored) == noErr)
            SetFSRef(&now);
    }
    // 3: name; 4: cname (UTF-16).
    if (!reader.Next(&bytes, &n))
        return;
    // name comes from the record's raw bytes, not from cname.
    name = TextOf(bytes, n);
    if (!reader.Next(&bytes, &n))
        return;
    if (n > 0) {
        CFStringRef display = CreateString16(bytes, n);
        cname = display;
        if (display != nullptr)
            CFRelease(display);
    }
    // 5-7: the numbers, each at most its own width.
    for (void* field : {static_cast<void*>(&attrib), static_cast<void*>(&size), static_cast<void*>(&time)}) {
        if (!reader.Next(&bytes, &n))
            return;
        // The width depends on which field is being filled; e.g. 4 bytes into the 8-byte size fill
        // only its first four bytes, and the rest keep their 0.
        const size_t width = field == &attrib ? sizeof attrib : field == &size ? sizeof size : sizeof time;
        std::memcpy(field, bytes, std::min(n, width));
    }
    // 8-10: owner, group, permissions.
    for (XString* text : {&user, &group, &perm}) {
        if (!reader.Next(&bytes, &n))
            return;
        *text = TextOf(bytes, n);
    }
}

// Frees the owned spec and ref copies and releases the retained object.
FileInfoClass::~FileInfoClass() {
    Clear();
}

void FileInfoClass::Clear() {
    delete spec;
    spec = nullptr;
    delete ref;
    ref = nullptr;
    if (object != nullptr)
        CFRelease(object);
    object = nullptr;
}

// The setters take fresh copies of spec and ref and retain object again, so both entries own
// theirs separately; cname's assignment makes other's pending string first.
FileInfoClass& FileInfoClass::operator=(const FileInfoClass& other) {
    if (this == &other)
        return *this;
    SetFSSpec(other.spec);
    SetFSRef(other.ref);
    SetCFObject(other.object);
    name = other.name;
    cname = other.cname;
    attrib = other.attrib;
    size = other.size;
    time = other.time;
    user = other.user;
    group = other.group;
    perm = other.perm;
    inode = other.inode;
    return *this;
}

// cname is cleared first, so a NULL name without a display name leaves it empty rather than
// keeping an old one.
void FileInfoClass::Set(const FSSpec* sp, const char* n, UInt64 s, UInt32 a, const UTCDateTime* t,
                        const char* u, const char* g, const char* p, CFStringRef display) {
    SetFields(sp, n, s, a, t, u, g, p);
    cname = CString();
    if (display != nullptr)
        cname = display;
    else if (n != nullptr)
        cname = n; // ASCII only: other bytes leave it empty
}

// Replaces spec with a copy of sp (or none), drops any ref and object, and puts inode back to 0.
void FileInfoClass::SetFields(const FSSpec* sp, const char* n, UInt64 s, UInt32 a, const UTCDateTime* t,
                              const char* u, const char* g, const char* p) {
    SetFSSpec(sp);
    SetFSRef(nullptr);
    SetCFObject(nullptr);
    name = n != nullptr ? n : "";
    size = s;
    attrib = a;
    time = t != nullptr ? *t : UTCDateTime{};
    user = u != nullptr ? u : " ";
    group = g != nullptr ? g : " ";
    perm = p != nullptr ? p : "";
    inode = 0;
}

// The converted time is used only when parts were given; NULL parts give a zero time through Set.
void FileInfoClass::SetWithDateParts(const FSSpec* sp, const char* n, UInt64 s, UInt32 a, const int* parts,
                                     const char* u, const char* g, const char* p, CFStringRef display) {
    const UTCDateTime t = DateFieldsToUTCDateTime(parts);
    Set(sp, n, s, a, parts != nullptr ? &t : nullptr, u, g, p, display);
}

// The copy is made before the old one is deleted, so passing the entry's own spec works.
void FileInfoClass::SetFSSpec(const FSSpec* s) {
    FSSpec* copy = s != nullptr ? new FSSpec(*s) : nullptr;
    delete spec;
    spec = copy;
}

// Copying before deleting lets the entry's own ref be passed.
void FileInfoClass::SetFSRef(const FSRef* r) {
    FSRef* copy = r != nullptr ? new FSRef(*r) : nullptr;
    delete ref;
    ref = copy;
}

// Retaining before releasing keeps the object alive when the one passed is the one already held.
void FileInfoClass::SetCFObject(CFTypeRef o) {
    if (o != nullptr)
        CFRetain(o);
    if (object != nullptr)
        CFRelease(object);
    object = o;
}

void FileInfoClass::SetTimeFromParts(const int* parts) {
    time = DateFieldsToUTCDateTime(parts);
}

// An empty or too long path fails before newName is set; newName is set even when the item then
// cannot be reached.
bool FileInfoClass::UpdateFromDisk(XString* newName, int sizeMode) {
    if (spec == nullptr)
        return false;
    const std::string path = FSSpecPath(*spec);
    if (path.empty() || path.size() > kMaxUpdatePathBytes)
        return false;
    if (newName != nullptr) {
        XString source(path.c_str());
        *newName = XString::LastComponent(source);
    }
    FSRef item;
    if (FSPathMakeRef(path.c_str(), &item, nullptr) != noErr)
        return false;
    return FSRefGetAttribSizeDate(&item, &attrib, &size, sizeMode, nullptr, nullptr);
}

// An entry without spec, or whose path cannot be built, writes an empty path field; one without
// ref or with an empty ref path writes an empty reference field, which the flat constructor passes
// over as it needs 16 bytes.
std::vector<UInt8> FileInfoClass::Flatten() const {
    std::vector<UInt8> out;
    CFStringRef path = nullptr;
    if (spec != nullptr) {
        const std::string p = FSSpecPath(*spec);
        if (!p.empty())
            path = CreateCFStringFromFileName(p);
    }
    PutString16(&out, path);
    if (path != nullptr)
        CFRelease(path);
    if (ref != nullptr && !ref->path.empty()) {
        // Device in bytes 0-7 and inode in 8-15, both widened to 64 bits in machine order, then
        // the path without terminator; e.g. path "/a" gives 18 bytes.
        std::vector<UInt8> bytes(16 + ref->path.size());
        const UInt64 device = static_cast<UInt64>(ref->device), node = static_cast<UInt64>(ref->inode);
        std::memcpy(bytes.data(), &device, 8);
        std::memcpy(bytes.data() + 8, &node, 8);
        std::memcpy(bytes.data() + 16, ref->path.data(), ref->path.size());
        PutField(&out, bytes.data(), bytes.size());
    } else {
        PutField(&out, nullptr, 0);
    }
    PutText(&out, name);
    // An empty cname writes an empty field, which reads back as no cname.
    PutString16(&out, cname.IsEmpty() ? nullptr : cname.Get());
    PutField(&out, &attrib, sizeof attrib);
    PutField(&out, &size, sizeof size);
    PutField(&out, &time, sizeof time);
    PutText(&out, user);
    PutText(&out, group);
    PutText(&out, perm);
    return out;
}
