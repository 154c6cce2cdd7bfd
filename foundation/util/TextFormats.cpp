/*
 * Builds the user-visible texts of transfers as Core Foundation strings or Qt values: localised
 * strings, XOR-decoded text, grouped byte counts and locale dates. MakeOverwriteInfoArray packs an
 * overwrite question's six items as QStrings, formatting and releasing each created string as it
 * goes. ReadOverwriteInfoArray unpacks items 1 to 5 and the action letter on the other side. The
 * two functions share kActionLetters, whose order follows kOverwriteActionD to kOverwriteActionR.
 */
#include "foundation/util/TextFormats.h"

#include "foundation/files/FileManager.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr unsigned char kXorKey = 0x27;
constexpr int kShortDateStyle = 0;
constexpr int kMediumTimeStyle = 1;
constexpr int kOverwriteItems = 6;
constexpr const char kActionLetters[] = "DULR"; // actions 1 to 4; any other is "A"

// The conversion is byte-exact with no byte-order-mark handling. The result is the caller's to
// release, and it is null when the bytes are not valid in that encoding.
CFStringRef CreateString(const std::string& text, CFStringEncoding encoding) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), encoding, false);
}

// A null string, e.g. from a failed creation, shows as "?".
QString TextOf(CFStringRef s) {
    return s ? CFStringGetQString(s) : QStringLiteral("?");
}
} // namespace

// A null key or a failed load leaves *out empty rather than unchanged.
void LocalizedXString(XString* out, CFStringRef key) {
    if (out == nullptr)
        return;
    CString text;
    if (key == nullptr || !text.LoadLocalized(key)) {
        *out = "";
        return;
    }
    *out = text.ToXString();
}

// Unlike XorBytes, this XORs every byte with no 512-byte limit. A null text gives an empty string.
void XorTextToCFString(const char* text, CFStringRef* out) {
    if (out == nullptr)
        return;
    std::string bytes = text ? text : "";
    for (char& c : bytes)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kXorKey);
    *out = CreateString(bytes, kCFStringEncodingMacRoman);
}

// For 1234567 there are 7 digits, and a separator goes before i=1 and i=4, where 6 and 3 digits
// remain, giving 1,234,567 with the preferences' separator; 999 gets no separator. The byte unit
// letter follows a space. If the MacRoman conversion fails, the plain "? B" is returned instead.
CFStringRef FormatByteCount(UInt64 bytes) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%" PRIu64, bytes);
    const size_t n = std::strlen(digits);
    const char separator = static_cast<char>(PrefsThSep());
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            text.push_back(separator);
        text.push_back(digits[i]);
    }
    text.push_back(' ');
    text.push_back(GetByteUnitChar());
    CFStringRef s = CreateString(text, kCFStringEncodingMacRoman);
    return s ? s : CFStringCreateWithCString(nullptr, "? B", kCFStringEncodingUTF8);
}

CFStringRef FormatDateTimeText(const UTCDateTime* date) {
    CString day, time;
    // The zero date is no date at all (an item known by its name only): it would show as the first day of
    // 1904 and differ from every real date.
    const bool none = date == nullptr || (date->highSeconds == 0 && date->lowSeconds == 0 && date->fraction == 0);
    if (none || !FormatUTCDate(*date, &day, kShortDateStyle) ||
        !FormatUTCTime(*date, &time, kMediumTimeStyle))
        return CFStringCreateWithCString(nullptr, "?", kCFStringEncodingUTF8);
    return CFStringCreateWithQString(CFStringGetQString(day.Get()) + QLatin1Char(' ') +
                                     CFStringGetQString(time.Get()));
}

// Item 0 is the name (empty for null), items 1 and 2 the incoming and existing sizes, items 3 and
// 4 their dates, and item 5 the action letter. take keeps "?" for a failed format and releases
// each string it receives. Action 3 gives kActionLetters[2], "L"; 0 or 5 give "A".
QVariantList MakeOverwriteInfoArray(CFStringRef name, UInt64 incomingSize, UInt64 existingSize,
                                    const UTCDateTime* incomingDate, const UTCDateTime* existingDate,
                                    int action) {
    QVariantList items;
    const auto take = [&items](CFStringRef s) {
        items.append(TextOf(s));
        if (s)
            CFRelease(s);
    };
    items.append(name ? CFStringGetQString(name) : QString());
    take(FormatByteCount(incomingSize));
    take(FormatByteCount(existingSize));
    take(FormatDateTimeText(incomingDate));
    take(FormatDateTimeText(existingDate));
    const QChar letter = (action >= kOverwriteActionD && action <= kOverwriteActionR)
                             ? QLatin1Char(kActionLetters[action - kOverwriteActionD])
                             : QLatin1Char('A');
    items.append(QString(letter));
    return items;
}

bool ReadOverwriteInfoArray(const QVariantList* array, CString* fields[5], int* action) {
    if (array == nullptr || array->size() < kOverwriteItems)
        return false;
    // Holders are filled independently: a null holder array or a null holder is skipped, and item
    // i+1 goes to fields[i].
    for (int i = 0; i < 5; ++i) {
        if (fields == nullptr || fields[i] == nullptr)
            continue;
        const QVariant item = array->at(i + 1);
        // A non-string item reads as "?".
        const QString text = item.typeId() == QMetaType::QString ? item.toString() : QStringLiteral("?");
        CFStringRef s = CFStringCreateWithQString(text);
        *fields[i] = s;
        if (s)
            CFRelease(s);
    }
    if (action) {
        const QString letter = array->at(kOverwriteItems - 1).toString();
        // A letter that is not exactly one character, or whose Latin-1 value is 0, gives no match;
        // the *found check rules out strchr matching kActionLetters' terminator. "U" sits at index
        // 1 and gives kOverwriteActionU, and anything else gives kOverwriteActionA.
        const char* found = letter.size() == 1 ? std::strchr(kActionLetters, letter[0].toLatin1()) : nullptr;
        *action = (found && *found) ? kOverwriteActionD + static_cast<int>(found - kActionLetters)
                                    : kOverwriteActionA;
    }
    return true;
}

// With a null spec only the folder's existence is checked. An unset download folder, or a path
// that does not resolve, gives false.
bool GetICDownloadFolder(FSSpec* spec) {
    const std::string folder = UserDownloadsFolder();
    FSRef ref;
    if (folder.empty() || FSPathMakeRef(folder.c_str(), &ref, nullptr) != noErr)
        return false;
    return spec == nullptr || FSRefMakeFSSpec(&ref, spec) == noErr;
}
