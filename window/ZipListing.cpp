// Reading the archive tools' member listings into the pane's file list.

#include "window/ZipListing.h"

#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/ListingParsers.h"
#include "foundation/FoundationConstants.h"
#include "foundation/strings/XDateTime.h"
#include "platform/cf/CFString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDateParts = 6;
// Two-digit years from this one on are of the 1900s; the ones below it of the 2000s.
constexpr int kTwoDigitYearPivot = 80;

constexpr char kEscapeLetters[] = "abfnrtv";
constexpr char kEscapedBytes[] = "\a\b\f\n\r\t\v";

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// The next blank-separated token; the cursor stands one byte behind it (NULL at the line's end).
char* NextToken(char** cursor) {
    return NextNonEmptyToken(cursor, " \t");
}

// A decimal number of digits only; false for anything else, "" included.
bool ReadNumber(const char* text, int* value) {
    if (text == nullptr || *text == 0 || std::strlen(text) > 9 || !OnlyDigits(text))
        return false;
    *value = std::atoi(text);
    return true;
}

bool ReadSize(const char* text, uint64_t* size) {
    if (text == nullptr || *text == 0 || std::strlen(text) > 19 || !OnlyDigits(text))
        return false;
    *size = std::strtoull(text, nullptr, 10);
    return true;
}

// Splits text at sep into at most count pieces (in place); the number of pieces.
int SplitAt(char* text, char sep, char** pieces, int count) {
    int n = 0;
    while (text != nullptr && n < count) {
        pieces[n++] = text;
        char* next = std::strchr(text, sep);
        if (next == nullptr)
            break;
        *next = 0;
        text = next + 1;
    }
    return n;
}

// "HH:MM" or "HH:MM:SS" into date[3..5].
bool ReadTime(char* text, int* date) {
    char* parts[3] = {};
    const int n = SplitAt(text, ':', parts, 3);
    if (n < 2 || !ReadNumber(parts[0], &date[3]) || !ReadNumber(parts[1], &date[4]))
        return false;
    date[5] = 0;
    if (n == 3 && !ReadNumber(parts[2], &date[5]))
        return false;
    return date[3] < 24 && date[4] < 60 && date[5] < 61;
}

int FullYear(int year) {
    if (year >= 100)
        return year;
    return year >= kTwoDigitYearPivot ? 1900 + year : 2000 + year;
}

bool PlausibleDate(const int* date) {
    return date[1] >= 1 && date[1] <= 12 && date[2] >= 1 && date[2] <= 31;
}

// A date printed with a time where its year stands is of the last twelve months: this year, unless that
// lies ahead of now.
void PlaceInLastYear(int64_t now, int* date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    XDateTime(now).GetLocalParts(&year, &month, &day, &hour, &minute, nullptr);
    const int stamp[4] = {date[1], date[2], date[3], date[4]};
    const int today[4] = {month, day, hour, minute};
    date[0] = std::lexicographical_compare(today, today + 4, stamp, stamp + 4) ? year - 1 : year;
}

// The member's path as printed: the rest of the line. A link's target, which tar prints behind the name,
// is not part of it.
char* MemberPath(char* rest, const char* perm) {
    if (rest == nullptr || *rest == 0)
        return nullptr;
    const char* marker = perm[0] == 'l' ? " -> " : perm[0] == 'h' ? " link to " : nullptr;
    if (marker != nullptr) {
        char* cut = std::strstr(rest, marker);
        if (cut != nullptr && cut != rest)
            *cut = 0;
    }
    return rest;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int ZipType(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return kZipOther;
    const QString extension = name.mid(dot + 1);
    const QString before = name.left(dot);
    if (extension == QLatin1String("tar"))
        return kZipTar;
    if (extension == QLatin1String("tgz") ||
        (extension == QLatin1String("gz") && before.endsWith(QLatin1String(".tar"))))
        return kZipTarGz;
    if (extension == QLatin1String("zip"))
        return kZipZip;
    if (extension == QLatin1String("tbz") ||
        (extension == QLatin1String("bz") && before.endsWith(QLatin1String(".tar"))))
        return kZipTarBz;
    return kZipOther;
}

QStringList ZipExtensionsArray() {
    return {QStringLiteral("tar"), QStringLiteral("zip"), QStringLiteral("tgz"),
            QStringLiteral("gz"),  QStringLiteral("tbz"), QStringLiteral("bz")};
}

QByteArray DecodeZipName(const char* printed) {
    QByteArray bytes;
    if (printed == nullptr)
        return bytes;
    const std::size_t length = std::strlen(printed);
    bytes.reserve(static_cast<qsizetype>(length));
    for (std::size_t i = 0; i < length; ++i) {
        if (printed[i] != '\\' || i + 1 >= length) {
            bytes.append(printed[i]);
        } else if (printed[i + 1] == '\\') {
            bytes.append('\\');
            ++i;
        } else if (IsOctal(printed[i + 1])) {
            int value = 0;
            std::size_t j = i + 1;
            for (; j < length && j < i + 4 && IsOctal(printed[j]); ++j)
                value = value * 8 + (printed[j] - '0');
            // A name holds no NUL byte; "\000" would cut it short.
            if (value > 0 && value < 256)
                bytes.append(static_cast<char>(value));
            i = j - 1;
        } else if (const char* letter = std::strchr(kEscapeLetters, printed[i + 1]);
                   letter != nullptr && *letter != 0) {
            // tar prints control characters as C escapes ("\n" for a line feed).
            bytes.append(kEscapedBytes[letter - kEscapeLetters]);
            ++i;
        } else {
            bytes.append(printed[i]);
        }
    }
    return bytes;
}

QString ConvertName(const char* printed) {
    return QString::fromUtf8(DecodeZipName(printed));
}

int MonthStringToNumber(const char* text) {
    return MonthFromName(text);
}

bool OnlyDigits(const char* text) {
    return text != nullptr && IsAllDigits(text);
}

QStringList ZipListingCommand(int kind, const QString& archive, const QByteArray& folder) {
    QByteArray inner = folder;
    if (!inner.isEmpty() && !inner.endsWith('/'))
        inner.append('/');
    QStringList command;
    if (kind == kZipZip) {
        command << QStringLiteral("zipinfo") << QStringLiteral("-s") << archive;
        if (!inner.isEmpty()) {
            // zipinfo reads member arguments as patterns: the folder's own pattern characters are quoted
            // so that only the trailing "*" matches freely.
            QByteArray pattern;
            for (const char c : inner) {
                if (c == '*' || c == '?' || c == '[' || c == '\\')
                    pattern.append('\\');
                pattern.append(c);
            }
            command << QString::fromLocal8Bit(pattern + '*');
        }
        return command;
    }
    command << QStringLiteral("tar");
    if (kind == kZipTarBz)
        command << QStringLiteral("--bzip2");
    command << (kind == kZipTarGz ? QStringLiteral("-tzvf") : QStringLiteral("-tvf")) << archive;
    // tar takes the member's own bytes, which its listing may have printed with escapes; after "--", so that
    // a folder named like an option is read as a name.
    if (!inner.isEmpty())
        command << QStringLiteral("--") << QString::fromLocal8Bit(DecodeZipName(inner.constData()));
    return command;
}

bool ReadDate(int kind, char** cursor, int64_t now, int date[6]) {
    std::fill(date, date + kDateParts, 0);
    if (kind == kZipZip) {
        // The text/binary and compression columns, then "yy-Mon-dd HH:MM".
        if (NextToken(cursor) == nullptr || NextToken(cursor) == nullptr)
            return false;
        char* day = NextToken(cursor);
        char* time = NextToken(cursor);
        if (day == nullptr || time == nullptr)
            return false;
        char* parts[3] = {};
        if (SplitAt(day, '-', parts, 3) != 3 || !ReadNumber(parts[0], &date[0]) ||
            !ReadNumber(parts[2], &date[2]))
            return false;
        date[1] = MonthStringToNumber(parts[1]);
        date[0] = FullYear(date[0]);
        return PlausibleDate(date) && ReadTime(time, date);
    }
    char* first = NextToken(cursor);
    if (first == nullptr)
        return false;
    char* pieces[3] = {};
    int count = SplitAt(first, '-', pieces, 3);
    if (MonthStringToNumber(pieces[0]) != 0) {
        // "Mon dd yyyy" or "Mon dd HH:MM", the pieces also joined by "-".
        while (count < 3) {
            char* next = NextToken(cursor);
            if (next == nullptr)
                return false;
            count += SplitAt(next, '-', pieces + count, 3 - count);
        }
        date[1] = MonthStringToNumber(pieces[0]);
        if (!ReadNumber(pieces[1], &date[2]))
            return false;
        if (std::strchr(pieces[2], ':') != nullptr) {
            if (!ReadTime(pieces[2], date))
                return false;
            date[5] = 0;
            PlaceInLastYear(now, date);
        } else if (!ReadNumber(pieces[2], &date[0])) {
            return false;
        }
        return PlausibleDate(date);
    }
    // GNU tar: "YYYY-MM-DD HH:MM[:SS]".
    char* time = NextToken(cursor);
    if (count != 3 || time == nullptr || !ReadNumber(pieces[0], &date[0]) ||
        !ReadNumber(pieces[1], &date[1]) || !ReadNumber(pieces[2], &date[2]))
        return false;
    date[0] = FullYear(date[0]);
    return PlausibleDate(date) && ReadTime(time, date);
}

void CFolderCounter::Add(const std::string& folder, uint64_t size) {
    files[folder] += size;
    totalsMade = false;
}

uint64_t CFolderCounter::Sum(const std::string& folder) {
    if (!totalsMade) {
        // Each folder's bytes go to it and to every folder above it, once for the whole listing, so that
        // a folder with many sub-folders costs no walk over all records per sub-folder.
        totals.clear();
        for (const auto& [path, bytes] : files) {
            std::string at = path;
            for (;;) {
                totals[at] += bytes;
                if (at.empty())
                    break;
                at = ParentOf(at);
            }
        }
        totalsMade = true;
    }
    const auto found = totals.find(folder);
    return found == totals.end() ? 0 : found->second;
}

void CFolderCounter::Clear() {
    files.clear();
    totals.clear();
    totalsMade = false;
}

CZipListingParser::CZipListingParser(int kind, const char* folder, CFileInfoList* list,
                                     CFolderCounter* counter, int64_t now)
    : kind(kind), folder(folder != nullptr ? folder : ""), list(list), now(now), counter(counter) {
    if (!this->folder.empty() && this->folder.back() != '/')
        this->folder += '/';
}

void CZipListingParser::AddParentEntry(const FSSpec* archiveSpec) {
    const bool top = folder.empty();
    auto* parent = new FileInfoClass(archiveSpec != nullptr && top ? archiveSpec : nullptr, "..", 0,
                                     top ? kAttribFolder : kAttribFolder | kAttribArchiveEntry, nullptr);
    list->Add(parent);
}

FileInfoClass* CZipListingParser::AddEntry(const char* name, uint64_t size, uint32_t attrib, const int* date,
                                           const char* user, const char* group, const char* perm) {
    if (name[0] == '.')
        attrib |= kAttribHidden;
    // zipinfo prints a backslash as it is: only tar's names carry escapes.
    const QByteArray display = kind == kZipZip ? QByteArray(name) : DecodeZipName(name);
    CFStringRef cname = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(display.constData()),
                                                display.size(), kCFStringEncodingUTF8, false);
    if (cname == nullptr)
        cname = CFStringCreateWithQString(QString::fromUtf8(display));
    auto* entry = new FileInfoClass(name, size, attrib | kAttribArchiveEntry, date, user, group, perm, cname);
    CFRelease(cname);
    if (!list->Add(entry)) {
        delete entry;
        lastError = kParseNoMemory;
        return nullptr;
    }
    return entry;
}

bool CZipListingParser::DecodeLine(char* line) {
    lastError = kParseNotUnderstood;
    char* cursor = line;
    char* perm = NextToken(&cursor);
    char* second = NextToken(&cursor);
    if (perm == nullptr || second == nullptr)
        return false;
    uint32_t attrib = perm[0] == 'l' ? kAttribAlias : perm[0] == 'd' ? kAttribFolder : 0;
    const char* user = "";
    const char* group = "";
    if (kind == kZipZip) {
        if (NextToken(&cursor) == nullptr) // the system the member was made on
            return false;
    } else if (OnlyDigits(second)) {
        // A link count, then user and group columns.
        char* owner = NextToken(&cursor);
        char* ownerGroup = NextToken(&cursor);
        if (owner == nullptr || ownerGroup == nullptr)
            return false;
        user = owner;
        group = ownerGroup;
    } else {
        // "user/group".
        user = second;
        char* slash = std::strchr(second, '/');
        if (slash != nullptr) {
            *slash = 0;
            group = slash + 1;
        }
    }
    uint64_t size = 0;
    if (!ReadSize(NextToken(&cursor), &size))
        return false;
    int date[kDateParts] = {};
    if (!ReadDate(kind, &cursor, now, date))
        return false;
    char* path = MemberPath(cursor, perm);
    if (path == nullptr)
        return false;
    lastError = kParseOk;
    std::size_t length = std::strlen(path);
    if (path[length - 1] == '/')
        attrib = (attrib & ~kAttribAlias) | kAttribFolder;
    if ((attrib & kAttribFolder) == 0)
        counter->Add(ParentOf(path), size);

    char* rest = path;
    if (!folder.empty()) {
        if (std::strcmp(path, folder.c_str()) == 0) {
            list->SetParentEntryTime(date);
            return true;
        }
        if (std::strncmp(path, folder.c_str(), folder.size()) != 0)
            return true;
        rest = path + folder.size();
        length -= folder.size();
    }
    // A leading "/" (an absolute member path) belongs to the name.
    char* slash = std::strchr(rest + (rest[0] == '/' ? 1 : 0), '/');
    if (slash != nullptr && slash[1] != 0) {
        // A member further down: its folder at this level is listed once, stored in the archive or not.
        const std::string name(rest, static_cast<std::size_t>(slash - rest));
        if (folders.find(name) == folders.end()) {
            FileInfoClass* entry = AddEntry(name.c_str(), 0, kAttribFolder, date, user, group, nullptr);
            if (entry == nullptr)
                return false;
            folders.emplace(name, entry);
        }
        return true;
    }
    if (slash != nullptr)
        *slash = 0;
    if (rest[0] == 0)
        return true;
    if ((attrib & kAttribFolder) != 0) {
        // The folder may have been listed already for a member below it: its own line gives the details.
        const auto known = folders.find(rest);
        if (known != folders.end()) {
            known->second->SetTimeFromParts(date);
            known->second->perm = perm;
            return true;
        }
    }
    FileInfoClass* entry = AddEntry(rest, size, attrib, date, user, group, perm);
    if (entry == nullptr)
        return false;
    if ((attrib & kAttribFolder) != 0)
        folders.emplace(rest, entry);
    return true;
}

int CZipListingParser::ParseListingFrom(char* buffer, int length, int capacity) {
    char* line = buffer;
    char* end = buffer + length;
    while (line < end) {
        char* newline = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (newline == nullptr)
            break;
        *newline = 0;
        if (!skippingLongLine)
            DecodeLine(line);
        skippingLongLine = false;
        line = newline + 1;
    }
    int carried = static_cast<int>(end - line);
    if (carried >= capacity - 1) {
        // No room is left to finish the line: it is dropped up to its line feed.
        skippingLongLine = true;
        carried = 0;
    }
    if (carried > 0 && line != buffer)
        std::memmove(buffer, line, static_cast<std::size_t>(carried));
    return carried;
}

void CZipListingParser::Finish(char* buffer, int carried) {
    if (carried > 0 && !skippingLongLine) {
        buffer[carried] = 0;
        DecodeLine(buffer);
    }
    skippingLongLine = false;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; list->GetNext(&entry, &pos);) {
        if ((entry->attrib & kAttribFolder) == 0 || entry->name == "..")
            continue;
        entry->size = counter->Sum(folder + entry->name.Text());
    }
    counter->Clear();
    folders.clear();
}
