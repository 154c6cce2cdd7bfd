// A PROPFIND answer (a "multistatus" XML document) into a file list: one entry per response, the listed
// folder's own response as "..", names from the href's last segment (or a displayname), sizes, dates and
// the folder bit. Element tests are suffix tests on the qualified name, so any namespace prefix is read.
#include "foundation/FoundationConstants.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "protocols/webdav/WebDav.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <strings.h>

namespace {

constexpr const char* kPlaceholderName = "name";

// The element tests read "ends with" on the qualified name (prefix ":" local name). No suffix tested holds a
// colon, so the local name alone answers the same, without building the qualified one.
bool EndsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

bool NameEndsWith(const xmlNode* node, const char* suffix) {
    return node != nullptr && EndsWith(reinterpret_cast<const char*>(node->name), suffix);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The path part of an href, which may be a full URL.
std::string HrefPath(const std::string& href) {
    const size_t scheme = href.find("://");
    if (scheme == std::string::npos)
        return href;
    const size_t slash = href.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : href.substr(slash);
}

// What one response says about its item.
struct ResponseFields {
    bool hasHref = false;
    std::string hrefPath;    // decoded
    std::string hrefSegment; // the last segment, decoded once
    bool hasDisplayName = false;
    std::string displayName;
    bool folder = false;
    uint64_t size = 0;
    bool hasDate = false;
    int64_t date = 0;
};

// A decimal byte count (blanks around it allowed); 0, unknown, for anything else or what a signed 64-bit
// size cannot hold, since every later size test and file offset is signed.
uint64_t ByteCount(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    uint64_t value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9'; ++digit) {
        if (value > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(*digit - '0')) / 10)
            return 0;
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
    }
    if (digit == text)
        return 0;
    while (*digit == ' ' || *digit == '\t' || *digit == '\r' || *digit == '\n')
        ++digit;
    return *digit == 0 ? value : 0;
}

void Walk(const xmlNode* node, ResponseFields* fields) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            if (child->children != nullptr)
                Walk(child, fields);
            else if (NameEndsWith(node, "resourcetype") && NameEndsWith(child, "collection"))
                fields->folder = true;
            continue;
        }
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE)
            continue;
        const char* text = child->content != nullptr ? reinterpret_cast<const char*>(child->content) : "";
        if (NameEndsWith(node, "href") && !fields->hasHref) {
            fields->hasHref = true;
            const std::string path = HrefPath(text);
            fields->hrefPath = WebDav::DecodeUrlText(path);
            // The segment is cut before decoding: an escaped "/" inside a name stays inside it.
            const std::string trimmed = WithoutTrailingSlashes(path);
            const size_t slash = trimmed.rfind('/');
            fields->hrefSegment =
                WebDav::DecodeUrlText(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
        } else if (NameEndsWith(node, "displayname") && !fields->hasDisplayName) {
            fields->hasDisplayName = true;
            fields->displayName = text;
        } else if (NameEndsWith(node, "getlastmodified")) {
            fields->hasDate = WebDav::ParseHttpDate(text, &fields->date);
        } else if (NameEndsWith(node, "getcontentlength")) {
            fields->size = ByteCount(text);
        }
    }
}

// The text directly inside an element.
std::string NodeText(const xmlNode* node) {
    std::string text;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
    }
    return text;
}

// The code of a status line ("HTTP/1.1 404 Not Found"); 0 when it holds none.
long StatusCode(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
}

bool IsFailure(long code) {
    return code >= 400;
}

// The failure a response reports for its item: its own status, or the status of its property sets when
// every one of them failed. 0 when the item is there.
long ResponseFailure(const xmlNode* response) {
    long propstatFailure = 0;
    bool anyPropstat = false, anyPropstatFine = false;
    for (const xmlNode* child = response->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (NameEndsWith(child, "status") && IsFailure(StatusCode(NodeText(child))))
            return StatusCode(NodeText(child));
        if (!NameEndsWith(child, "propstat"))
            continue;
        anyPropstat = true;
        long code = 0;
        for (const xmlNode* part = child->children; part != nullptr; part = part->next) {
            if (part->type == XML_ELEMENT_NODE && NameEndsWith(part, "status"))
                code = StatusCode(NodeText(part));
        }
        if (IsFailure(code))
            propstatFailure = code;
        else
            anyPropstatFine = true;
    }
    return anyPropstat && !anyPropstatFine ? propstatFailure : 0;
}

bool IsUnsafeName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\0') != std::string::npos;
}

// Month numbers 1-12 by containment in the full names; 0 when none holds the token.
int MonthNumber(const std::string& token) {
    static const char* const kMonths[] = {"january",   "february", "march",    "april",
                                          "may",       "june",     "july",     "august",
                                          "september", "october",  "november", "december"};
    if (token.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        if (strcasestr(kMonths[i], token.c_str()) != nullptr)
            return i + 1;
    }
    return 0;
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The name as the server's encoding gives it; null when the bytes are not in that encoding.
CFStringRef NameString(const std::string& bytes, CFStringEncoding encoding) {
    if (encoding != kCFStringEncodingUTF8)
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size()), encoding, false);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return decoder.hasError() ? nullptr : CFStringCreateWithQString(text);
}

} // namespace

bool WebDav::ParseHttpDate(const std::string& text, int64_t* unixSeconds) {
    std::string dayText, monthText, yearText, timeText;
    const size_t comma = text.find(',');
    if (comma != std::string::npos) {
        const std::vector<std::string> words = SplitWords(text.substr(comma + 1));
        if (words.empty())
            return false;
        const size_t dash = words[0].find('-');
        if (dash != std::string::npos) {
            // "Sunday, 06-Nov-94 08:49:37 GMT"
            const size_t lastDash = words[0].rfind('-');
            if (lastDash == dash || words.size() < 2)
                return false;
            dayText = words[0].substr(0, dash);
            monthText = words[0].substr(dash + 1, lastDash - dash - 1);
            yearText = words[0].substr(lastDash + 1);
            timeText = words[1];
        } else {
            // "Sun, 06 Nov 1994 08:49:37 GMT"
            if (words.size() < 4)
                return false;
            dayText = words[0];
            monthText = words[1];
            yearText = words[2];
            timeText = words[3];
        }
    } else {
        // "Sun Nov  6 08:49:37 1994"
        const std::vector<std::string> words = SplitWords(text);
        if (words.size() < 5)
            return false;
        monthText = words[1];
        dayText = words[2];
        timeText = words[3];
        yearText = words[4];
    }
    char* end = nullptr;
    const long day = std::strtol(dayText.c_str(), &end, 10);
    if (dayText.empty() || *end != 0 || day < 1 || day > 31)
        return false;
    const int month = MonthNumber(monthText);
    long year = std::strtol(yearText.c_str(), &end, 10);
    if (month == 0 || yearText.empty() || *end != 0)
        return false;
    if (yearText.size() <= 2)
        year += year < 70 ? 2000 : 1900; // two-digit years of the old form
    int hour = 0, minute = 0, second = 0;
    char extra = 0;
    if (std::sscanf(timeText.c_str(), "%d:%d:%d%c", &hour, &minute, &second, &extra) != 3 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    struct tm parts {};
    parts.tm_year = static_cast<int>(year - 1900);
    parts.tm_mon = month - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // HTTP dates are always in GMT.
    *unixSeconds = static_cast<int64_t>(timegm(&parts));
    return true;
}

bool WebDav::ParseMultistatus(const std::string& body, CFileInfoList* target) {
    if (target == nullptr)
        target = &listing;
    listedPath = WithoutTrailingSlashes(BasePathPrefix() + (currentPath.empty() ? "/" : currentPath));
    // Read as a stream, one response's subtree at a time: a folder of many thousand items never stands
    // in memory as one tree. No network access, no external entities, blank text between elements dropped.
    xmlTextReader* reader =
        xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                           XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    std::vector<std::unique_ptr<FileInfoClass>> entries;
    bool ok = reader != nullptr;
    bool sawMultistatus = false; // any other document (a web page, an error) is no listing
    while (ok) {
        const int read = xmlTextReaderRead(reader);
        if (read <= 0) {
            ok = read == 0;
            break;
        }
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(reader) == 0 &&
            EndsWith(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader)), "multistatus")) {
            sawMultistatus = true;
            ok = ReadResponses(reader, &entries);
        }
    }
    if (reader != nullptr)
        xmlFreeTextReader(reader);
    foundOwnEntry = false;
    listedPath.clear();
    if (!ok || !sawMultistatus) {
        reply = "The server's listing could not be read.";
        state = kFtpReplyErr;
        return false;
    }
    target->DeleteAll();
    for (auto& entry : entries)
        target->Add(entry.release());
    state = kFtpNoErr;
    return true;
}

bool WebDav::ReadResponses(_xmlTextReader* reader, std::vector<std::unique_ptr<FileInfoClass>>* entries) {
    entries->clear();
    if (xmlTextReaderIsEmptyElement(reader))
        return true;
    std::unique_ptr<FileInfoClass> ownEntry;
    int read = xmlTextReaderRead(reader);
    while (read == 1 && xmlTextReaderDepth(reader) > 0) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) {
            read = xmlTextReaderRead(reader);
            continue;
        }
        xmlNode* response = xmlTextReaderExpand(reader);
        if (response == nullptr)
            return false;
        auto entry = std::make_unique<FileInfoClass>();
        if (ReadResponseNode(response, entry.get())) {
            // The folder's own entry leads the list wherever it stood in the document.
            if (entry->name == ".." && !ownEntry)
                ownEntry = std::move(entry);
            else
                entries->push_back(std::move(entry));
        }
        read = xmlTextReaderNext(reader);
    }
    if (read < 0)
        return false;
    if (ownEntry)
        entries->insert(entries->begin(), std::move(ownEntry));
    return true;
}

bool WebDav::ReadResponseNode(_xmlNode* response, FileInfoClass* entry) {
    ResponseFields fields;
    Walk(response, &fields);

    const std::string listed =
        !listedPath.empty()
            ? listedPath
            : WithoutTrailingSlashes(BasePathPrefix() + (currentPath.empty() ? "/" : currentPath));
    if (const long failure = ResponseFailure(response)) {
        const std::string named = fields.hasHref ? fields.hrefSegment : fields.displayName;
        Trace(("The server lists \"" + named.substr(0, 200) + "\" with the status " +
               std::to_string(failure) + ": it is no item and was left out.\r")
                  .c_str(),
              kTraceError);
        return false;
    }
    bool own = false;
    std::string name;
    if (fields.hasHref) {
        own = !foundOwnEntry && WithoutTrailingSlashes(fields.hrefPath) == listed;
        name = fields.hrefSegment;
    } else if (fields.hasDisplayName) {
        name = fields.displayName;
        // Without an href only the name can tell the folder's own response.
        own = !foundOwnEntry && !folderName.empty() && name == folderName;
    } else {
        name = kPlaceholderName;
    }
    if (own) {
        foundOwnEntry = true;
        if (strcasecmp(currentPath.c_str(), "/") == 0 || currentPath.empty())
            return false;
        name = "..";
        fields.folder = true;
    } else if (IsUnsafeName(name)) {
        Trace(
            ("A listed item with the unusable name \"" + name.substr(0, 200) + "\" was left out.\r").c_str(),
            kTraceError);
        return false;
    }

    CFStringRef shown = NameString(name, ServerTextEncoding());
    if (shown == nullptr) {
        Trace(("A listed item whose name is not in the server's text encoding was left out.\r"), kTraceError);
        return false;
    }
    const UTCDateTime time = UTCDateTimeFromUnixSeconds(fields.date);
    if (name.size() > 1023)
        name.resize(1023);
    entry->Set(nullptr, name.c_str(), fields.size, fields.folder ? kAttribFolder : 0,
               fields.hasDate ? &time : nullptr, nullptr, nullptr, nullptr);
    entry->cname = shown;
    CFRelease(shown);
    return true;
}
