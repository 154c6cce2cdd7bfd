/*
 * Keeps one server connection's settings and converts them to and from two stored forms through a
 * single table of 28 items. The dictionary writer and reader and the packed-record writer and
 * reader all walk that table, so they use the same keys in the same order. Each row names its kind
 * and reaches its field through a member pointer or a pair of get/set functions; numbers are
 * widened to 64 bits and cut to the row's stored width. Every constructor sets the defaults first
 * and then reads a source over them, so whatever a source lacks keeps its default.
 */
#include "engine/serverinfo/CServerInfo.h"

#include "engine/EngineConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/util/PasswordScramble.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace {

// How an item is stored; all four converters switch over these kinds with no default case, so a
// new kind needs a case in each of them or it is silently passed over.
enum class ItemKind {
    Text,    // CString: QString in the dictionary, UTF-16LE in the packed form
    Bytes,   // XString: its bytes without a terminator
    Account, // XString stored scrambled
    Local,   // FSSpec stored as the folder's path text
    Fixed,   // a little-endian number of `width` bytes
    Favorid, // eight zero bytes, never read
};

// One row of the table: `text` is used only for Text rows, `bytes` only for Bytes rows, and
// `get`/`set` only for Fixed rows; the converters handle Account and Local rows through `acc` and
// `local` directly.
struct Item {
    const char* key;
    ItemKind kind;
    int width = 0;
    CString CServerInfo::*text = nullptr;
    XString CServerInfo::*bytes = nullptr;
    UInt64 (*get)(const CServerInfo&) = nullptr;
    void (*set)(CServerInfo&, UInt64) = nullptr;
};

// A Fixed row for a numeric field: `get` widens the field to 64 bits and `set` casts the read
// value back to `type`, so only `stored` bytes are written or read; a negative value keeps its low
// bytes, e.g. keepsec -1 is stored as FF FF.
#define KESTROW_FIXED(field, type, stored)                                                                   \
    Item {                                                                                                   \
#field, ItemKind::Fixed, stored, nullptr, nullptr,                                                   \
            [](const CServerInfo&                                                                            \
                   s) { return static_cast<UInt64>(s.field); },                                              \
                                                             [](CServerInfo & s,                             \
                                                                UInt64                                       \
                                                                    v) { s.field = static_cast<type>(v); }   \
    }
// A one-byte Fixed row for a bool: written as 1 or 0, read back as true for any nonzero byte, e.g.
// 02 reads as true.
#define KESTROW_FLAG(field)                                                                                  \
    Item {                                                                                                   \
#field, ItemKind::Fixed, 1, nullptr, nullptr,                                                        \
            [](const CServerInfo&                                                                            \
                   s) { return static_cast<UInt64>(s.field ? 1 : 0); }, [](CServerInfo & s,                  \
                                                                           UInt64 v) { s.field = v != 0; }   \
    }

// The 28 items in the order of both stored forms. `fire` is stored with its low byte only.
const std::vector<Item>& Items() {
    // Built once, on the first call. The packed form finds items only by position, so moving or
    // inserting a row changes how every later item is read. With width 1 for `fire`, a code 0x05FF
    // is stored as the byte FF and read back as 0x00FF.
    static const std::vector<Item> items = {
        {"name", ItemKind::Text, 0, &CServerInfo::name},
        {"addr", ItemKind::Bytes, 0, nullptr, &CServerInfo::addr},
        {"user", ItemKind::Bytes, 0, nullptr, &CServerInfo::user},
        {"pass", ItemKind::Bytes, 0, nullptr, &CServerInfo::pass},
        {"acc", ItemKind::Account, 0, nullptr, &CServerInfo::acc},
        {"remote", ItemKind::Text, 0, &CServerInfo::remote},
        {"local", ItemKind::Local},
        KESTROW_FLAG(passive),
        KESTROW_FIXED(fire, UInt16, 1),
        KESTROW_FLAG(remember),
        KESTROW_FIXED(unicode, UInt32, 4),
        KESTROW_FLAG(percent),
        KESTROW_FLAG(alive),
        KESTROW_FIXED(keepsec, SInt16, 2),
        KESTROW_FLAG(listla),
        {"proxy", ItemKind::Bytes, 0, nullptr, &CServerInfo::proxy},
        {"favorid", ItemKind::Favorid, 8},
        {"getfile", ItemKind::Text, 0, &CServerInfo::getfile},
        {"icon", ItemKind::Text, 0, &CServerInfo::icon},
        KESTROW_FIXED(index, SInt32, 4),
        KESTROW_FLAG(localset),
        KESTROW_FIXED(protocol, SInt16, 2),
        KESTROW_FLAG(setperm),
        KESTROW_FIXED(permval, UInt16, 2),
        {"shortname", ItemKind::Text, 0, &CServerInfo::shortname},
        KESTROW_FLAG(protc),
        {"HttpUrl", ItemKind::Bytes, 0, nullptr, &CServerInfo::HttpUrl},
        KESTROW_FIXED(OSType, SInt16, 2),
    };
    return items;
}
#undef KESTROW_FIXED
#undef KESTROW_FLAG

// Exactly `width` bytes, lowest first: 0x1234 with width 2 gives 34 12, and with width 4 it gives
// 34 12 00 00; bytes above the width are dropped.
std::string LittleEndian(UInt64 value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// At most `width` bytes; a shorter value fills the low bytes.
UInt64 FromLittleEndian(const char* bytes, size_t length, int width) {
    UInt64 value = 0;
    // Reads the shorter of the data and the width, so extra bytes are ignored and a short item
    // still gives a value: 34 12 with width 4 gives 0x1234.
    const size_t n = length < static_cast<size_t>(width) ? length : static_cast<size_t>(width);
    for (size_t i = 0; i < n; ++i)
        value |= static_cast<UInt64>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

// The account is the only item scrambled on the way out; a null text is scrambled as an empty one.
std::string ScrambledAccount(const XString& acc) {
    std::string text = acc.Text() ? acc.Text() : "";
    ScramblePasswordBytes(&text);
    return text;
}

XString UnscrambledAccount(const std::string& stored) {
    std::string text = stored;
    UnscramblePasswordBytes(&text);
    return XString(text.c_str());
}

// A null XString and an empty one both give "", so neither stored form can tell them apart.
std::string BytesOf(const XString& text) {
    return text.Text() ? std::string(text.Text()) : std::string();
}

// The local folder's path; "" when the record names none or the folder is gone.
QString LocalFolderPath(const FSSpec& local) {
    // The no-folder volume marks a record without a local folder; a spec that cannot be turned
    // back into a path also gives the empty text.
    if (local.vRefNum == kDisksViewRefNum)
        return QString("");
    CString path;
    if (!FSSpecToPath(&local, &path))
        return QString("");
    return CFStringGetQString(path.Get());
}

void SetLocalFromPath(FSSpec* local, const QString& path) {
    // Empty text and a path that does not resolve both leave `local` as it was; `localset` is
    // never changed here.
    if (path.isEmpty())
        return;
    CFStringRef text = CFStringCreateWithQString(path);
    FSSpec spec;
    if (PathToFSSpec(text, &spec))
        *local = spec;
    CFRelease(text);
}

CString CStringFromQString(const QString& text) {
    CFStringRef made = CFStringCreateWithQString(text);
    CString held(made);
    CFRelease(made);
    return held;
}

// Each packed item is a four-byte little-endian length followed by the bytes: "ab" becomes 02 00
// 00 00 61 62.
void AppendItem(std::string* record, const std::string& bytes) {
    record->append(LittleEndian(bytes.size(), 4));
    record->append(bytes);
}

// Two bytes per UTF-16 unit, low byte first: "A" gives 41 00, and a character outside the basic
// plane gives its two surrogate units, four bytes. The copy is skipped for an empty text, whose
// vector has no storage.
std::string Utf16Bytes(const CString& text) {
    const CFIndex n = text.GetLength();
    std::vector<UniChar> units(static_cast<size_t>(n));
    if (n > 0)
        text.GetCharacters(units.data());
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    for (UniChar u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

CString CStringFromUtf16(const char* bytes, size_t length) {
    // An odd trailing byte is dropped: 5 bytes make 2 units.
    std::vector<UniChar> units(length / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<UniChar>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    CFStringRef made =
        CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size()));
    CString held(made);
    CFRelease(made);
    return held;
}

} // namespace

// Type 3 with high 7 gives 0x0703.
UInt16 MakeFirewallCode(UInt8 type, UInt8 high) {
    return static_cast<UInt16>((high << 8) | type);
}

CServerInfo::CServerInfo() {
    SetDefaults();
}

// Assign leaves favorid out, so a copy keeps its own initial 0 instead of taking the other's
// value.
CServerInfo::CServerInfo(const CServerInfo& other) {
    SetDefaults();
    Assign(other);
}

CServerInfo::CServerInfo(const QVariant& dictionary) {
    SetDefaults();
    // A QVariant of any other type, including an invalid one, leaves every field at its default.
    if (dictionary.typeId() == QMetaType::QVariantMap)
        ReadDictionary(dictionary.toMap());
}

CServerInfo::CServerInfo(const UInt8* record, size_t length) {
    SetDefaults();
    // A null record gives the defaults, and so does a zero length, because ReadRecord stops before
    // its first item.
    if (record != nullptr)
        ReadRecord(record, length);
}

CServerInfo& CServerInfo::operator=(const CServerInfo& other) {
    if (this != &other)
        Assign(other);
    return *this;
}

CServerInfo::~CServerInfo() {
    // Drops the address-book reference that this record holds.
    SetABObject(nullptr);
}

// Sets only the fields that need more than their in-class values. `local` is cleared and then
// given the no-folder volume, which LocalFolderPath reads as "none"; name and shortname keep their
// empty holders.
void CServerInfo::SetDefaults() {
    remote = "";
    getfile = "";
    icon = "";
    local = FSSpec{};
    local.vRefNum = kDisksViewRefNum;
    unicode = kServerEncodingUtf8;
    keepsec = kServerKeepAliveSeconds;
    permval = kServerPermValueDefault;
    OSType = kServerOSTypeDefault;
}

void CServerInfo::Assign(const CServerInfo& other) {
    // favorid is saved first and put back last, so it is the only item not copied; the reference
    // goes through SetABObject so that this record holds its own retain.
    SetABObject(other.abObject);
    const SInt64 keptFavorid = favorid;
    name = other.name;
    addr = other.addr;
    user = other.user;
    pass = other.pass;
    acc = other.acc;
    remote = other.remote;
    local = other.local;
    passive = other.passive;
    fire = other.fire;
    remember = other.remember;
    unicode = other.unicode;
    percent = other.percent;
    alive = other.alive;
    keepsec = other.keepsec;
    listla = other.listla;
    proxy = other.proxy;
    getfile = other.getfile;
    icon = other.icon;
    index = other.index;
    localset = other.localset;
    protocol = other.protocol;
    setperm = other.setperm;
    permval = other.permval;
    shortname = other.shortname;
    protc = other.protc;
    HttpUrl = other.HttpUrl;
    OSType = other.OSType;
    favorid = keptFavorid;
}

void CServerInfo::SetABObject(CFTypeRef object) {
    // The new object is retained before the old one is released, so passing the object already
    // held never frees it; the early return only skips that pair of calls.
    if (object == abObject)
        return;
    if (object != nullptr)
        CFRetain(object);
    if (abObject != nullptr)
        CFRelease(abObject);
    abObject = object;
}

// Every item gets a key except a text with an empty holder. Bytes, Account, Fixed and Favorid
// values become QByteArray, and texts and the local path become QString; the path is "" when no
// folder is set, so its key is always present.
QVariantMap CServerInfo::CreateDictionary() const {
    QVariantMap dict;
    for (const Item& item : Items()) {
        const QString key = QString::fromLatin1(item.key);
        switch (item.kind) {
        case ItemKind::Text: {
            const CString& text = this->*item.text;
            if (text.Get() != nullptr)
                dict.insert(key, CFStringGetQString(text.Get()));
            break;
        }
        case ItemKind::Bytes:
            dict.insert(key, QByteArray::fromStdString(BytesOf(this->*item.bytes)));
            break;
        case ItemKind::Account:
            dict.insert(key, QByteArray::fromStdString(ScrambledAccount(acc)));
            break;
        case ItemKind::Local:
            dict.insert(key, LocalFolderPath(local));
            break;
        case ItemKind::Fixed:
            // For example, permval 0x01ED with width 2 is stored as ED 01.
            dict.insert(key, QByteArray::fromStdString(LittleEndian(item.get(*this), item.width)));
            break;
        case ItemKind::Favorid:
            dict.insert(key, QByteArray(item.width, '\0'));
            break;
        }
    }
    return dict;
}

// Missing keys and values of the wrong type are skipped and keep their defaults, so a text sent as
// QByteArray or bytes sent as QString are ignored, not converted.
void CServerInfo::ReadDictionary(const QVariantMap& dict) {
    for (const Item& item : Items()) {
        const auto found = dict.constFind(QString::fromLatin1(item.key));
        if (found == dict.constEnd())
            continue;
        const QVariant& value = found.value();
        const bool isText = value.typeId() == QMetaType::QString;
        const bool isData = value.typeId() == QMetaType::QByteArray;
        switch (item.kind) {
        case ItemKind::Text:
            if (isText)
                this->*item.text = CStringFromQString(value.toString());
            break;
        case ItemKind::Local:
            if (isText)
                SetLocalFromPath(&local, value.toString());
            break;
        case ItemKind::Bytes:
            if (isData)
                this->*item.bytes = XString(value.toByteArray().toStdString().c_str());
            break;
        case ItemKind::Account:
            if (isData)
                acc = UnscrambledAccount(value.toByteArray().toStdString());
            break;
        case ItemKind::Fixed:
            // An empty QByteArray is skipped, so a blank value does not zero the field's default.
            if (isData && !value.toByteArray().isEmpty()) {
                const QByteArray bytes = value.toByteArray();
                item.set(*this,
                         FromLittleEndian(bytes.constData(), static_cast<size_t>(bytes.size()), item.width));
            }
            break;
        case ItemKind::Favorid:
            break;
        }
    }
}

// Appends to whatever *record already holds and returns false only for a null pointer; a null
// XString is written as a zero length.
bool CServerInfo::WriteLegacyRecord(std::string* record) const {
    if (record == nullptr)
        return false;
    for (const Item& item : Items()) {
        switch (item.kind) {
        case ItemKind::Text:
            AppendItem(record, Utf16Bytes(this->*item.text));
            break;
        case ItemKind::Bytes:
            AppendItem(record, BytesOf(this->*item.bytes));
            break;
        case ItemKind::Account:
            AppendItem(record, ScrambledAccount(acc));
            break;
        case ItemKind::Local: {
            // The local folder is written as its path text in UTF-16, which is an empty item when
            // no folder is set.
            CString path = CStringFromQString(LocalFolderPath(local));
            AppendItem(record, Utf16Bytes(path));
            break;
        }
        case ItemKind::Fixed:
            AppendItem(record, LittleEndian(item.get(*this), item.width));
            break;
        case ItemKind::Favorid:
            AppendItem(record, std::string(static_cast<size_t>(item.width), '\0'));
            break;
        }
    }
    return true;
}

void CServerInfo::ReadRecord(const UInt8* record, size_t length) {
    const char* bytes = reinterpret_cast<const char*>(record);
    size_t pos = 0;
    for (const Item& item : Items()) {
        // Older records end after `shortname`; a record cut anywhere else ends the reading the same way,
        // and what was not read keeps its default.
        if (pos + 4 > length)
            break;
        const size_t itemLength = static_cast<size_t>(FromLittleEndian(bytes + pos, 4, 4));
        pos += 4;
        // Compared with what remains instead of pos + itemLength, so a huge stored length cannot
        // wrap around. With 6 bytes in all, a prefix of 5 leaves 2 bytes and stops the read, and
        // this item keeps its default.
        if (itemLength > length - pos)
            break;
        const char* data = bytes + pos;
        // pos moves past the item before it is decoded, so every item is skipped by its stored
        // length whatever its kind.
        pos += itemLength;
        switch (item.kind) {
        case ItemKind::Text:
            this->*item.text = CStringFromUtf16(data, itemLength);
            break;
        case ItemKind::Local:
            SetLocalFromPath(&local, CFStringGetQString(CStringFromUtf16(data, itemLength).Get()));
            break;
        case ItemKind::Bytes:
            this->*item.bytes = XString(std::string(data, itemLength).c_str());
            break;
        case ItemKind::Account:
            acc = UnscrambledAccount(std::string(data, itemLength));
            break;
        case ItemKind::Fixed:
            // An empty fixed item keeps the default; a longer one is cut to the width.
            if (itemLength > 0)
                item.set(*this, FromLittleEndian(data, itemLength, item.width));
            break;
        case ItemKind::Favorid:
            // The favorid bytes are passed over, so favorid stays 0.
            break;
        }
    }
}

// Splits at the first "@" and then at the first ":" after it, so the password may hold more
// colons: "gate@bob:p:q" gives "gate", "bob" and "p:q".
bool CServerInfo::GetProxyParts(XString* host, XString* user, XString* password) const {
    const std::string text = BytesOf(proxy);
    const size_t at = text.find('@');
    if (at == std::string::npos)
        return false;
    if (host != nullptr)
        *host = XString(text.substr(0, at).c_str());
    const size_t colon = text.find(':', at + 1);
    if (colon == std::string::npos)
        return false;
    if (user != nullptr)
        *user = XString(text.substr(at + 1, colon - at - 1).c_str());
    if (password != nullptr)
        *password = XString(text.substr(colon + 1).c_str());
    return true;
}

void CServerInfo::SetProxyParts(const char* host, const char* user, const char* password) {
    // Null or empty parts still produce "@:", which GetProxyParts reads back as three empty parts
    // and returns true.
    std::string text = host ? host : "";
    text += '@';
    text += user ? user : "";
    text += ':';
    text += password ? password : "";
    proxy = XString(text.c_str());
}

UInt8 CServerInfo::GetFirewallType(UInt8* high) const {
    // *high is written only for automatic detection; for any other type the caller's value is left
    // as it was.
    const UInt8 type = static_cast<UInt8>(fire & 0xFF);
    if (type == kFirewallAutoDetect && high != nullptr)
        *high = static_cast<UInt8>(fire >> 8);
    return type;
}

void CServerInfo::SetFirewallType(UInt8 type, UInt8 high) {
    fire = MakeFirewallCode(type, high);
}

// Unlike SetFirewallType, which builds the code from two bytes, the code is taken whole with its
// high byte.
void CServerInfo::SetFirewallCode(UInt16 code) {
    fire = code;
}
