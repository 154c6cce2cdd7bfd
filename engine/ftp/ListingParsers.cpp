#include "engine/ftp/ListingParsers.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileNames.h"
#include "foundation/files/TextConversion.h"
#include "foundation/strings/XDateTime.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

namespace {

constexpr const char* kBlanks = " \t";
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Parsed numbers are held in this range so date arithmetic can never overflow, whatever a line holds.
constexpr long kNumberLimit = 999999;

constexpr unsigned FoldedMonthKey(const char* t) {
    return static_cast<unsigned>(static_cast<unsigned char>(t[0]) | 0x20) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(t[1]) | 0x20) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(t[2]) | 0x20);
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// atoi without its undefined overflow: leading blanks, an optional sign, digits; held in the number range.
int ToInt(const char* text) {
    if (text == nullptr)
        return 0;
    errno = 0;
    // Plain digits, as nearly every column is, read without strtol; anything else takes its reading.
    long digits = 0;
    int n = 0;
    for (; n < 9 && IsAsciiDigit(text[n]); ++n)
        digits = digits * 10 + (text[n] - '0');
    if (n > 0 && !IsAsciiDigit(text[n]))
        return static_cast<int>(digits > kNumberLimit ? kNumberLimit : digits);
    long value = std::strtol(text, nullptr, 10);
    if (value > kNumberLimit)
        value = kNumberLimit;
    if (value < -kNumberLimit)
        value = -kNumberLimit;
    return static_cast<int>(value);
}

int ClampToInt(UInt64 value) {
    return value > static_cast<UInt64>(kNumberLimit) ? static_cast<int>(kNumberLimit)
                                                     : static_cast<int>(value);
}

// A size token: with a leading "-" the unsigned 32-bit reading (Windows servers print negative sizes for
// files over 2 GB), otherwise the unsigned 64-bit one.
UInt64 ReadSize(const char* text) {
    if (text == nullptr)
        return 0;
    if (text[0] == '-')
        return static_cast<UInt32>(std::strtoul(text, nullptr, 10));
    // Up to 19 digits cannot overflow, so they are read here; longer or other texts take strtoull's reading.
    UInt64 digits = 0;
    int n = 0;
    for (; n < 19 && IsAsciiDigit(text[n]); ++n)
        digits = digits * 10 + static_cast<UInt64>(text[n] - '0');
    if (n > 0 && !IsAsciiDigit(text[n]))
        return digits;
    return std::strtoull(text, nullptr, 10);
}

// The rest of a line after its last token, cut at its line feed; NULL when the token ended the line.
char* RestOfLine(char* cursor) {
    if (cursor == nullptr)
        return nullptr;
    if (char* lf = std::strchr(cursor, '\n'))
        *lf = 0;
    return cursor;
}

bool Fail(ListingParseState& client, int error) {
    client.parseError = error;
    return false;
}

bool Skipped(ListingParseState& client) {
    client.parseError = kParseOk;
    return true;
}

void CopyDate(const int* from, int* to) {
    std::memcpy(to, from, 6 * sizeof(int));
}

bool IsAscii(const char* text) {
    for (; *text != 0; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

bool DisplayKeepsAscii(const ListingParseState& client) {
    if (client.makeDisplayName)
        return client.displayKeepsAscii;
    return client.converter == nullptr || client.converter == gConverterTextToUnicode;
}

// Makes the entry and appends it; the display name is the name in the server's encoding, without the
// arrow and target of a link (they stay in the entry's name until the link is resolved).
bool AddEntry(ListingParseState& client, CFileInfoList* list, const char* name, UInt64 size, UInt32 flags,
              const int* date, const char* user, const char* group, const char* perm) {
    if ((flags & kAttribAlias) == 0 && IsAscii(name) && DisplayKeepsAscii(client)) {
        if (!IsOwnItemAsciiName(name)) {
            ++client.refusedNames;
            return Skipped(client);
        }
        if (list == nullptr ||
            list->AddInPlaceAsciiName(name, size, flags, date, user, group, perm) == nullptr)
            return Fail(client, kParseNoMemory);
        client.parseError = kParseOk;
        return true;
    }
    CString display;
    if (client.makeDisplayName)
        client.makeDisplayName(name, &display);
    else
        CStringToCFString(name, &display, client.converter, false);
    if ((flags & kAttribAlias) != 0)
        display.StripLinkTarget();
    // "x/y" would stand for item "y" of folder "x", and "." or ".." for this folder or its parent.
    const QString shown = display.IsEmpty() ? QString::fromUtf8(name) : CFStringGetQString(display.Get());
    if (!IsOwnItemName(shown)) {
        ++client.refusedNames;
        return Skipped(client);
    }
    if (list == nullptr ||
        list->AddInPlace(name, size, flags, date, user, group, perm, std::move(display)) == nullptr)
        return Fail(client, kParseNoMemory);
    if ((flags & kAttribAlias) != 0)
        ++client.links;
    client.parseError = kParseOk;
    return true;
}

// What the two UNIX forms share once a line is split.
// `timeToken` is the token the year came from: only a time stands for "within the last year", so only
// such a date can be moved back; a written-out year is the server's own statement.
bool FinishUnixEntry(ListingParseState& client, CFileInfoList* list, const char* name, UInt64 size,
                     UInt32 flags, int* date, const char* timeToken, const char* user, const char* group,
                     const char* perm, bool markHidden) {
    if (std::strchr(timeToken, ':') != nullptr)
        FixFutureYear(client, date);
    if (std::strcmp(name, "..") == 0)
        CopyDate(date, client.folderDate);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return Skipped(client);
    if ((flags & kAttribFolder) != 0 || size == UINT64_MAX)
        size = 0;
    if (name[0] == '.') {
        if (!client.showDotFiles)
            return Skipped(client);
        if (markHidden)
            flags |= kAttribHidden;
    }
    return AddEntry(client, list, name, size, flags, date, user, group, perm);
}

// The flags of a permission token; false when the line is to be skipped.
bool PermissionFlags(const ListingParseState& client, const char* perm, bool skipSpecial, UInt32* flags) {
    *flags = 0;
    switch (perm[0]) {
    case 'd':
        *flags = kAttribFolder;
        return true;
    case 'l':
        *flags = kAttribAlias;
        return client.showLinks;
    case 's':
        return !skipSpecial;
    default:
        return true;
    }
}

// "NAME.DIR;1" names a folder: true, and the name is cut at that ".".
bool VmsFolderName(std::string* name) {
    const size_t dot = name->rfind('.');
    if (dot == std::string::npos || name->compare(dot + 1, 4, "DIR;") != 0)
        return false;
    name->resize(dot);
    return true;
}

char* SkipBlanks(char* text, int most) {
    for (int i = 0; i < most && (*text == ' ' || *text == '\t'); ++i)
        ++text;
    return text;
}

} // namespace

void ListingParseState::BeginListing(int format) {
    listFormat = format;
    parseError = kParseOk;
    vmsPendingName.clear();
    folderDate[0] = -1;
    refusedNames = 0;
    links = 0;
}

int64_t ListingParseState::Now() const {
    if (clock)
        return clock();
    XDateTime now;
    return now.SetNow();
}

void ListingParseState::LocalDate(int64_t seconds, int* year, int* month, int* day) {
    int slot = seconds == cachedSeconds[0] ? 0 : seconds == cachedSeconds[1] ? 1 : -1;
    if (slot < 0) {
        slot = cacheNext;
        cacheNext = 1 - cacheNext;
        XDateTime at(seconds);
        int* parts = cachedParts[slot];
        at.GetLocalParts(&parts[0], &parts[1], &parts[2], nullptr, nullptr, nullptr);
        cachedSeconds[slot] = seconds;
    }
    *year = cachedParts[slot][0];
    *month = cachedParts[slot][1];
    *day = cachedParts[slot][2];
}

int MonthFromName(const char* text) {
    if (text == nullptr || text[0] == 0 || text[1] == 0 || text[2] == 0 || text[3] != 0)
        return 0;
    // Asked for every line: three letters folded to lower case and compared as one number with the
    // names' numbers, which are worked out once.
    static constexpr auto kKeys = [] {
        std::array<unsigned, 12> keys{};
        for (size_t m = 0; m < keys.size(); ++m)
            keys[m] = FoldedMonthKey(kMonthNames[m]);
        return keys;
    }();
    if (!IsAsciiLetter(text[0]) || !IsAsciiLetter(text[1]) || !IsAsciiLetter(text[2]))
        return 0;
    const unsigned key = FoldedMonthKey(text);
    for (size_t m = 0; m < kKeys.size(); ++m)
        if (kKeys[m] == key)
            return static_cast<int>(m) + 1;
    return 0;
}

bool IsMonthName(const char* text) {
    return MonthFromName(text) != 0;
}

bool IsAllDigits(const char* text) {
    if (text == nullptr)
        return true;
    for (; *text != 0; ++text)
        if (!IsAsciiDigit(*text))
            return false;
    return true;
}

std::string VmsProtectionToMode(const char* text) {
    std::string mode = "----------";
    if (text == nullptr)
        return mode;
    const char* p = text;
    if (*p == '(')
        ++p;
    for (int group = 0; *p != 0 && *p != ')' && group < 3; ++p) {
        const size_t base = 1 + 3 * static_cast<size_t>(group);
        switch (*p) {
        case ',':
            ++group;
            break;
        case 'R':
            mode[base] = 'r';
            break;
        case 'W':
            mode[base + 1] = 'w';
            break;
        case 'E':
            mode[base + 2] = 'x';
            break;
        default:
            break;
        }
    }
    return mode;
}

namespace {

template <typename Separates> char* TokenAt(char** cursor, char* endedBy, Separates separates) {
    char* p = *cursor;
    while (*p != 0 && separates(*p))
        ++p;
    if (*p == 0) {
        *cursor = nullptr;
        return nullptr;
    }
    char* token = p;
    while (*p != 0 && !separates(*p))
        ++p;
    if (*p == 0) {
        *cursor = nullptr;
    } else {
        if (endedBy != nullptr)
            *endedBy = *p;
        *p = 0;
        *cursor = p + 1;
    }
    return token;
}

} // namespace

char* NextNonEmptyToken(char** cursor, const char* separators, char* endedBy) {
    if (endedBy != nullptr)
        *endedBy = 0;
    if (cursor == nullptr || *cursor == nullptr)
        return nullptr;
    // Called for every column of every line: blanks, by far the most asked for, are told without a table,
    // and other separators by a set of their bytes rather than a search of the separators per character.
    if (separators == kBlanks)
        return TokenAt(cursor, endedBy, [](char c) { return c == ' ' || c == '\t'; });
    uint64_t set[4] = {};
    for (const char* s = separators; *s != 0; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        set[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return TokenAt(cursor, endedBy, [&set](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return (set[c >> 6] >> (c & 63) & 1) != 0;
    });
}

void ParseTimeOrYear(ListingParseState& client, const char* text, int* date) {
    const char* colon = std::strchr(text, ':');
    if (colon != nullptr) {
        int year = 0, month = 0, day = 0;
        client.LocalDate(client.Now(), &year, &month, &day);
        date[0] = year < 2000 ? year - 1900 : year - 2000;
        int hour = 0;
        for (const char* p = text; p < colon && p < text + 2 && IsAsciiDigit(*p); ++p)
            hour = hour * 10 + (*p - '0');
        date[3] = hour;
        date[4] = ToInt(colon + 1);
    } else {
        date[0] = std::strlen(text) >= 2 ? ToInt(text + 2) : 0;
        date[3] = 0;
        date[4] = 0;
    }
    date[5] = 0;
}

void FixFutureYear(ListingParseState& client, int* date) {
    int year = 0, month = 0, day = 0;
    client.LocalDate(client.Now() + kFutureYearSlackSeconds, &year, &month, &day);
    const int tomorrowYear = year - 1900;
    const int dateYear = date[0] < 51 ? 100 + date[0] : date[0];
    if (dateYear == tomorrowYear && (date[1] > month || (date[1] == month && date[2] > day)))
        date[0] -= 1;
}

bool ParseUnixListingLine(ListingParseState& client, char* line, CFileInfoList* list) {
    char* cursor = line;
    char* perm = NextNonEmptyToken(&cursor, kBlanks);
    if (perm == nullptr)
        return Fail(client, kParseNotUnderstood);
    UInt32 flags = 0;
    if (!PermissionFlags(client, perm, true, &flags))
        return Skipped(client);
    if (NextNonEmptyToken(&cursor, kBlanks) == nullptr) // link count
        return Fail(client, kParseNotUnderstood);
    char* owner = NextNonEmptyToken(&cursor, kBlanks);
    char* g = NextNonEmptyToken(&cursor, kBlanks);
    if (owner == nullptr || g == nullptr)
        return Fail(client, kParseNotUnderstood);

    // Owner, group, size, month and day come in several orders and some servers leave the group out; the
    // month name is the anchor that tells them apart.
    UInt64 n = ReadSize(g);
    const bool groupIsDigits = IsAllDigits(g);
    // A numeric group (servers without a group database print the number) is a group until the month
    // shows that the token was the size of a line without a group column.
    const char* group = g;
    char* p = g;
    if (!groupIsDigits) {
        if ((p = NextNonEmptyToken(&cursor, kBlanks)) == nullptr)
            return Fail(client, kParseNotUnderstood);
    }
    int month = MonthFromName(p);
    if (month == 0) {
        n = ReadSize(p);
        if (!groupIsDigits && !IsAllDigits(p)) {
            char* more = NextNonEmptyToken(&cursor, kBlanks);
            if (more == nullptr)
                return Fail(client, kParseNotUnderstood);
            n = ReadSize(more);
        }
        if ((p = NextNonEmptyToken(&cursor, kBlanks)) == nullptr)
            return Fail(client, kParseNotUnderstood);
        month = MonthFromName(p);
    }
    UInt64 m = n;
    bool separateM = false;
    if (month == 0) { // a day written before the month
        m = ReadSize(p);
        separateM = true;
        if ((p = NextNonEmptyToken(&cursor, kBlanks)) == nullptr)
            return Fail(client, kParseNotUnderstood);
        month = MonthFromName(p);
    } else if (groupIsDigits) {
        group = "";
    }

    int date[6] = {0, month, 0, 0, 0, 0};
    char* d = NextNonEmptyToken(&cursor, kBlanks);
    char* t = d != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    if (t == nullptr)
        return Fail(client, kParseNotUnderstood);
    date[2] = ToInt(d);
    ParseTimeOrYear(client, t, date);

    char* name = RestOfLine(cursor);
    const char* timeToken = t;
    UInt64 size = m;
    if (name == nullptr) { // size day month time name, and the name has no blank
        // Only that shape has a day before the month and a time or year after it; anything else ended
        // without a name.
        const bool timeOrYear = std::strchr(d, ':') != nullptr || (std::strlen(d) == 4 && IsAllDigits(d));
        if (!separateM || !timeOrYear)
            return Fail(client, kParseNotUnderstood);
        if (groupIsDigits)
            group = ""; // the numeric token was the size
        date[2] = ClampToInt(m);
        size = separateM ? n : 0;
        ParseTimeOrYear(client, d, date);
        timeToken = d;
        name = t;
    }
    // A year stands in a column as wide as a time, so one blank after a 4-digit year is padding.
    const size_t width = std::strlen(timeToken);
    name = SkipBlanks(name, width <= 4 ? 1 : width == 5 ? 0 : 99);
    const char* entryName = client.exactName != nullptr ? client.exactName : name;
    if (*entryName == 0)
        return Fail(client, kParseNotUnderstood);
    return FinishUnixEntry(client, list, entryName, size, flags, date, timeToken, owner, group, perm, true);
}

bool ParseUnixNoLinkCountLine(ListingParseState& client, char* line, CFileInfoList* list) {
    char* cursor = line;
    char* perm = NextNonEmptyToken(&cursor, kBlanks);
    if (perm == nullptr)
        return Fail(client, kParseNotUnderstood);
    UInt32 flags = 0;
    if (!PermissionFlags(client, perm, false, &flags))
        return Skipped(client);
    char* second = NextNonEmptyToken(&cursor, kBlanks);
    if (second == nullptr)
        return Fail(client, kParseNotUnderstood);
    long links = 0;
    if (!IsAsciiLetter(second[0])) {
        links = ToInt(second);
        if (NextNonEmptyToken(&cursor, kBlanks) == nullptr)
            return Fail(client, kParseNotUnderstood);
    }
    char* sizeToken = NextNonEmptyToken(&cursor, kBlanks);
    char* month = sizeToken != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    char* day = month != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    char* t = day != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    char* name = t != nullptr ? RestOfLine(cursor) : nullptr;
    if (name == nullptr || *name == 0)
        return Fail(client, kParseNotUnderstood);
    int date[6] = {0, MonthFromName(month), ToInt(day), 0, 0, 0};
    ParseTimeOrYear(client, t, date);
    return FinishUnixEntry(client, list, name, ReadSize(sizeToken), flags, date, t,
                           links > 0 ? "  " : nullptr, nullptr, perm, false);
}

bool ParseDosListingLine(ListingParseState& client, char* line, CFileInfoList* list) {
    // 01-31-14  09:05PM       <DIR>          Photos
    char* cursor = line;
    char* month = strsep(&cursor, "-");
    char* day = strsep(&cursor, "-");
    char* year = NextNonEmptyToken(&cursor, kBlanks);
    char* hour = year != nullptr ? strsep(&cursor, ":") : nullptr;
    char* minute = cursor != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    char* sizeToken = minute != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    if (month == nullptr || day == nullptr || sizeToken == nullptr || cursor == nullptr)
        return Fail(client, kParseNotUnderstood);
    char* name = RestOfLine(cursor);
    while (*name == ' ' || *name == '\t')
        ++name;
    if (*name == 0)
        return Fail(client, kParseNotUnderstood);

    int date[6] = {0, ToInt(month), ToInt(day), ToInt(hour), 0, 0};
    const int y = ToInt(year);
    date[0] = y < 71 ? y + 100 : y;
    char minuteDigits[3] = {minute[0], minute[0] != 0 ? minute[1] : '\0', 0};
    date[4] = ToInt(minuteDigits);
    const char* suffix = std::strlen(minute) >= 2 ? minute + 2 : "";
    // 12-hour clock: 12 AM is midnight, 12 PM is noon.
    if (strcasecmp(suffix, "PM") == 0 && date[3] < 12)
        date[3] += 12;
    else if (strcasecmp(suffix, "AM") == 0 && date[3] == 12)
        date[3] = 0;

    UInt32 flags = 0;
    UInt64 size = 0;
    if (std::strcmp(sizeToken, "<DIR>") == 0)
        flags = kAttribFolder;
    else
        size = ReadSize(sizeToken);

    if (std::strcmp(name, "..") == 0)
        CopyDate(date, client.folderDate);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return Skipped(client);
    return AddEntry(client, list, name, size, flags, date, nullptr, nullptr, nullptr);
}

bool ParseVmsListingLine(ListingParseState& client, char* line, CFileInfoList* list) {
    // README.TXT;1   4/8   20-JAN-2014 10:11:12  [SYS,ME]  (RWED,RWED,RE,)
    char* cursor = line;
    if (client.parseError == kParseVmsNameOnly) {
        // The data of the waiting name was due, but this line starts with a name of its own: the waiting
        // name is kept as an entry without data, and this line is read as a new one.
        const char* first = line + std::strspn(line, " \t\r\n");
        if (*first != 0 && !IsAsciiDigit(*first)) {
            // A line of another known form shows that the waiting word was no VMS name: the line is read
            // in its own form instead of being split into a made-up entry.
            client.parseError = kParseOk;
            const int form = DetectListingFormat(client, line);
            if (form != kListFormatVms && form != kListFormatDetect) {
                client.listFormat = form;
                return ParseListingLine(client, line, list);
            }
            std::string waiting = client.vmsPendingName;
            const UInt32 flags = VmsFolderName(&waiting) ? static_cast<UInt32>(kAttribFolder) : 0u;
            if (!AddEntry(client, list, waiting.c_str(), 0, flags, nullptr, nullptr, nullptr, nullptr))
                return false;
        }
    }
    if (client.parseError != kParseVmsNameOnly) {
        char* first = NextNonEmptyToken(&cursor, " \t\r\n");
        if (first == nullptr || std::strchr(first, '[') != nullptr) // a heading such as "Directory [X]"
            return Fail(client, kParseNotUnderstood);
        client.vmsPendingName = first;
    }
    std::string name = client.vmsPendingName;

    char endedBy = 0;
    char* blocks = NextNonEmptyToken(&cursor, " \t/", &endedBy);
    if (blocks == nullptr)
        return Fail(client, kParseVmsNameOnly); // the data follows on the next line
    if (!IsAsciiDigit(blocks[0]))
        return Fail(client, kParseNotUnderstood);
    const UInt64 count = std::strtoull(blocks, nullptr, 10);
    UInt64 size = count > UINT64_MAX / kVmsBlockBytes ? UINT64_MAX : count * kVmsBlockBytes;
    if (endedBy == '/')
        NextNonEmptyToken(&cursor, kBlanks); // the allocated blocks

    char* day = NextNonEmptyToken(&cursor, " \t-");
    char* month = day != nullptr ? NextNonEmptyToken(&cursor, " \t-") : nullptr;
    char* year = month != nullptr ? NextNonEmptyToken(&cursor, kBlanks) : nullptr;
    char* hour = year != nullptr ? NextNonEmptyToken(&cursor, " \t:") : nullptr;
    char* minute = hour != nullptr ? NextNonEmptyToken(&cursor, " \t:") : nullptr;
    if (minute == nullptr)
        return Fail(client, kParseNotUnderstood);
    int date[6] = {ToInt(year), MonthFromName(month), ToInt(day), ToInt(hour), ToInt(minute), 0};
    if (cursor != nullptr && IsAsciiDigit(*cursor))
        date[5] = ToInt(NextNonEmptyToken(&cursor, kBlanks));
    const char* owner = NextNonEmptyToken(&cursor, kBlanks);

    UInt32 flags = 0;
    if (VmsFolderName(&name)) {
        flags = kAttribFolder;
        size = 0;
    }
    const std::string mode = VmsProtectionToMode(NextNonEmptyToken(&cursor, " \t\n"));
    return AddEntry(client, list, name.c_str(), size, flags, date, owner != nullptr ? owner : "", nullptr,
                    mode.c_str());
}

bool ParseBareNameLine(ListingParseState& client, char* line, CFileInfoList* list) {
    if (line == nullptr)
        return Fail(client, kParseNotUnderstood);
    line[std::strcspn(line, "\r\n")] = 0;
    UInt32 flags = 0;
    const size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '/') {
        line[length - 1] = 0;
        flags = kAttribFolder;
    }
    if (*line == 0) // an empty line, or "/" alone
        return Skipped(client);
    return AddEntry(client, list, line, 0, flags, nullptr, nullptr, nullptr, nullptr);
}

int DetectListingFormat(const ListingParseState& client, const char* line) {
    if (client.parseError == kParseVmsNameOnly)
        return kListFormatVms;
    const char* p = line;
    while (*p == ' ')
        ++p;
    if (*p == 0)
        return kListFormatVms;
    const size_t firstLength = std::strcspn(p, " ");
    if (std::memchr(p, ';', firstLength) != nullptr)
        return kListFormatVms;
    const char c = *p;
    if (IsAsciiDigit(c))
        return kListFormatDos;
    if ((c >= 'A' && c <= 'Z') || c == '$' || c == '.')
        return kListFormatVms;
    if (c != '-' && !(c >= 'a' && c <= 'z'))
        return kListFormatDetect;

    // UNIX-like: with or without a link count between the permissions and the owner?
    const char* start[4] = {};
    const char* end[4] = {};
    const char* q = line;
    int found = 0;
    while (found < 4) {
        q += std::strspn(q, kBlanks);
        if (*q == 0)
            break;
        start[found] = q;
        q += std::strcspn(q, kBlanks);
        end[found] = q;
        ++found;
    }
    if (found >= 2 && IsAsciiLetter(*start[1]))
        return kListFormatUnixNoLinkCount;
    if (found < 3)
        return kListFormatDetect;
    if (IsAsciiLetter(*start[2]))
        return kListFormatUnix;
    if (found < 4)
        return kListFormatDetect;
    if (IsAsciiLetter(*start[3]))
        return kListFormatUnix;
    if (client.systemText.find("UNIX") != std::string::npos)
        return kListFormatUnix;
    if (client.systemText.find("MACOS") != std::string::npos)
        return kListFormatUnixNoLinkCount;
    return end[1] - start[0] < kUnixNoLinkCountSpan ? kListFormatUnix : kListFormatUnixNoLinkCount;
}

bool ParseListingLine(ListingParseState& client, char* line, CFileInfoList* list) {
    if (line == nullptr)
        return Fail(client, kParseNotUnderstood);
    if (client.listFormat == kListFormatDetect)
        client.listFormat = DetectListingFormat(client, line);
    switch (client.listFormat) {
    case kListFormatUnix:
        return ParseUnixListingLine(client, line, list);
    case kListFormatDos:
        return ParseDosListingLine(client, line, list);
    case kListFormatVms:
        return ParseVmsListingLine(client, line, list);
    case kListFormatUnixNoLinkCount:
        return ParseUnixNoLinkCountLine(client, line, list);
    case kListFormatBareNames:
        return ParseBareNameLine(client, line, list);
    default:
        return Fail(client, kParseNotUnderstood);
    }
}

bool ParseListingLineInTurn(ListingParseState& client, int* format, char* line, CFileInfoList* list) {
    client.listFormat = *format;
    if (ParseListingLine(client, line, list)) {
        *format = client.listFormat;
        return true;
    }
    const int error = client.parseError;
    if (error != kParseNotUnderstood && error != kParseVmsNameOnly)
        return false;
    *format = kListFormatDetect;
    if (error == kParseNotUnderstood)
        client.parseError = kParseOk;
    return true;
}

bool EncodingKeepsAscii(CFStringEncoding encoding) {
    return encoding != kCFStringEncodingUnicode;
}

int DetectPathStyleFrom(int pathStyle, int listFormat, const char* systemText, const char* path) {
    const bool drivePath = path != nullptr && std::strlen(path) >= 3 && path[1] == ':' && path[2] == '\\';
    if (drivePath)
        pathStyle = kPathStyleDos;
    else if (pathStyle == kPathStyleDos && listFormat != kListFormatDos)
        pathStyle = kPathStyleUnix;
    if (pathStyle == kPathStyleGuess && systemText != nullptr && std::strstr(systemText, "VMS") != nullptr)
        pathStyle = kPathStyleVms;
    return pathStyle;
}
