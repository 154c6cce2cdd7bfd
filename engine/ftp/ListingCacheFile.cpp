// Records of the listing file that WebDAV and S3 listings are kept in.

#include "engine/ftp/ListingCacheFile.h"

#include "engine/ftp/CFtpClient.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kFieldMark = '`';
constexpr int kRecordFields = 5;

struct Escape {
    char plain;
    const char* coded;
};
// "%" comes first in decoding order only by its code; each coded form is matched as a whole.
constexpr Escape kEscapes[] = {{'`', "%60"}, {'%', "%25"}, {'\n', "%0A"}, {'\r', "%0D"}};

std::string EscapeField(const char* text) {
    std::string out;
    for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
        const Escape* found = nullptr;
        for (const Escape& e : kEscapes) {
            if (e.plain == *p)
                found = &e;
        }
        if (found != nullptr)
            out += found->coded;
        else
            out += *p;
    }
    return out;
}

// A "%" that starts none of the coded forms stays as it is, as files written before escaping hold it.
std::string UnescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const Escape* found = nullptr;
        if (text[i] == '%') {
            for (const Escape& e : kEscapes) {
                if (text.compare(i, 3, e.coded) == 0)
                    found = &e;
            }
        }
        if (found != nullptr) {
            out += found->plain;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The fields of "`a`b`...`": pieces between backquotes, empty ones kept by position. False when the line does
// not start with a backquote or holds fewer than five closed fields.
bool SplitRecord(const char* line, std::vector<std::string>* fields) {
    if (line[0] != kFieldMark)
        return false;
    const char* p = line + 1;
    while (static_cast<int>(fields->size()) < kRecordFields) {
        const char* end = std::strchr(p, kFieldMark);
        if (end == nullptr)
            return false;
        fields->emplace_back(p, end);
        p = end + 1;
    }
    return true;
}

bool IsNumber(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

bool WriteListingCacheRecord(CFtpClient* client, CFileInfoList* list, FILE* stream) {
    if (client == nullptr || list == nullptr || stream == nullptr)
        return false;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (list->GetNext(&entry, &pos)) {
        if (entry->name == "..")
            continue;
        uint64_t date = 0;
        std::memcpy(&date, &entry->time, sizeof date);
        const std::string name = EscapeField(entry->name.Text());
        const std::string user = EscapeField(entry->user.Text());
        const int length = std::snprintf(client->transferBuffer, sizeof client->transferBuffer,
                                         "`%s`%s`%" PRIu64 "`%" PRIu64 "`%u`\n", name.c_str(), user.c_str(),
                                         date, static_cast<uint64_t>(entry->size), entry->attrib);
        // A record the reader would refuse is not written either.
        if (length < 0 || length > kListingCacheLineMax)
            return false;
        if (std::fputs(client->transferBuffer, stream) == EOF)
            return false;
    }
    return true;
}

bool ReadListingCache(CFtpClient* client, CFileInfoList* list, FILE* stream) {
    if (client == nullptr || list == nullptr || stream == nullptr)
        return false;
    auto line = std::make_unique<char[]>(kListingCacheLineMax + 1);
    while (std::fgets(line.get(), kListingCacheLineMax + 1, stream) != nullptr) {
        const size_t length = std::strlen(line.get());
        // A line cut by the buffer would be read as two records, the second made of its tail.
        if (length == kListingCacheLineMax && line[length - 1] != '\n' && !std::feof(stream))
            return false;
        std::vector<std::string> fields;
        if (!SplitRecord(line.get(), &fields) || !IsNumber(fields[2]) || !IsNumber(fields[3]) ||
            !IsNumber(fields[4]))
            return false;
        const std::string name = UnescapeField(fields[0]);
        const std::string user = UnescapeField(fields[1]);
        const uint64_t dateValue = std::strtoull(fields[2].c_str(), nullptr, 10);
        UTCDateTime date;
        std::memcpy(&date, &dateValue, sizeof date);
        const UInt64 size = std::strtoull(fields[3].c_str(), nullptr, 10);
        const UInt32 attrib = static_cast<UInt32>(std::strtoul(fields[4].c_str(), nullptr, 10));
        CString display;
        client->MakeServerCString(&display, name.c_str());
        if (!list->Add(
                new FileInfoClass(name.c_str(), size, attrib, display.Get(), &date, user.c_str(), nullptr)))
            return false;
    }
    return std::ferror(stream) == 0;
}
