/*
 * Strings are CFStringObject values that each hold one QString, which is never changed after the
 * object is built. Creating from bytes first tries a direct decoder for ASCII, Latin-1, MacRoman
 * and UTF-8, and only then falls back to text::DecodeToUtf16. Getting C strings mirrors that
 * through Encode and text::EncodeFromUtf16. Formatting walks the format one conversion at a time:
 * numbers go through snprintf, and %@, %s, %c and %C are written here. The only shared state is
 * the mutex-guarded table of constant strings.
 */
#include "platform/cf/CFString.h"

#include "platform/cf/CFObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// The text is set once in the constructor and never written again, which is why CFStringCreateCopy
// can hand back the same object.
struct CFStringObject : cf::Object {
    explicit CFStringObject(QString t) : text(std::move(t)) {}
    QString text;
};

namespace {

// The new object starts with one reference (cf::Object's count begins at 1), and that reference
// belongs to the caller.
CFStringRef Make(QString text) {
    return new CFStringObject(std::move(text));
}

// This is a plain reinterpretation: QChar and char16_t are both one 16-bit unit, so the units are
// copied one to one.
QString FromUtf16(const std::u16string& units) {
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

// Every file name of a listing or a transfer passes through here, and opening an iconv descriptor costs more
// than decoding a short name: the common encodings are decoded here directly, with iconv's exact answers
// (malformed, overlong or surrogate UTF-8 is refused; a byte order mark and U+FFFE are kept as characters).
bool AsciiCompatible(CFStringEncoding encoding) {
    // MacRoman counts here because its bytes below 0x80 are ASCII. DecodeDirectly still sends its
    // upper half to iconv.
    return encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingUTF8 ||
           encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingMacRoman;
}

bool DecodeUtf8(const unsigned char* in, std::size_t length, QString& out) {
    // No input byte gives more than one UTF-16 unit (a 4-byte sequence gives 2 units), so length
    // units always fit; the surplus is trimmed at the end. On false, out holds partial text.
    out.resize(static_cast<qsizetype>(length));
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            *to++ = lead;
            ++i;
            continue;
        }
        std::size_t more;
        char32_t code, least;
        // Lead bytes C0 and C1 could only start overlong forms, and F5 to FF would exceed
        // U+10FFFF, so both are refused, as are stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The sequence needs more bytes after the lead. For example, a trailing "E2 82" has length
        // - i = 2 and more = 2, so it is refused as truncated.
        if (length - i <= more)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char next = in[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // least refuses overlong forms (E0 80 80 decodes to 0, which is below 0x800). Encoded
        // surrogates are refused too.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // Example: U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and the low 10
        // bits 0x200 give DE00.
        if (code >= 0x10000) {
            *to++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            *to++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *to++ = static_cast<char16_t>(code);
        }
        i += more + 1;
    }
    out.resize(to - reinterpret_cast<const char16_t*>(out.constData()));
    return true;
}

// False when iconv has to decide.
bool DecodeDirectly(const unsigned char* bytes, std::size_t length, CFStringEncoding encoding, QString& out) {
    if (!AsciiCompatible(encoding))
        return false;
    if (encoding == kCFStringEncodingUTF8)
        return DecodeUtf8(bytes, length, out);
    // Pure 7-bit input reads the same in all three encodings, so fromLatin1 is exact. Latin-1 maps
    // every byte to the same code point, so it is exact for high bytes as well.
    const bool wide = std::any_of(bytes, bytes + length, [](unsigned char b) { return b >= 0x80; });
    if (wide && encoding != kCFStringEncodingISOLatin1)
        return false;
    out = QString::fromLatin1(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
    return true;
}

bool EncodeUtf8(const char16_t* chars, std::size_t count, std::string& out) {
    out.clear();
    // One unit needs at most 3 bytes; a surrogate pair is 2 units for 4 bytes, so count * 3 covers
    // every case.
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t code = chars[i];
        if (code >= 0xD800 && code <= 0xDFFF) {
            // A low surrogate first, a high surrogate at the end, or a high surrogate not followed
            // by a low one cannot be encoded.
            if (code >= 0xDC00 || i + 1 == count || chars[i + 1] < 0xDC00 || chars[i + 1] > 0xDFFF)
                return false;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (chars[++i] - 0xDC00);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return true;
}

bool Encode(const QString& text, CFStringEncoding encoding, std::string& out) {
    const auto* chars = reinterpret_cast<const char16_t*>(text.utf16());
    const auto count = static_cast<std::size_t>(text.size());
    if (encoding == kCFStringEncodingUTF8)
        return EncodeUtf8(chars, count, out);
    if (AsciiCompatible(encoding)) {
        // Latin-1 takes units below 0x100; ASCII and MacRoman take only the 7-bit range directly.
        const char16_t limit = encoding == kCFStringEncodingISOLatin1 ? 0x100 : 0x80;
        // ASCII always enters the loop, so a unit of 0x80 or more fails here instead of reaching
        // iconv. MacRoman or Latin-1 text with wider units falls through to iconv.
        if (encoding == kCFStringEncodingASCII ||
            std::all_of(chars, chars + count, [&](char16_t c) { return c < limit; })) {
            out.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                if (chars[i] >= limit)
                    return out.clear(), false;
                out[i] = static_cast<char>(chars[i]);
            }
            return true;
        }
    }
    return text::EncodeFromUtf16(encoding, chars, count, out);
}

// Only the case-insensitive bit matters here; the other flags are read by the callers.
Qt::CaseSensitivity Case(CFStringCompareFlags options) {
    return (options & kCFCompareCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// Bytes of a %s argument: UTF-8 when they are valid UTF-8, otherwise MacRoman (which accepts every byte).
QString TextOfCString(const char* bytes) {
    // units is used only on the MacRoman path. fromLatin1 is the last resort when that decoder
    // fails.
    std::u16string units;
    const std::size_t length = std::strlen(bytes);
    QString direct;
    if (DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), length, direct))
        return direct;
    if (text::DecodeToUtf16(kTextEncodingMacRoman, bytes, length, units))
        return FromUtf16(units);
    return QString::fromLatin1(bytes);
}

QString DescriptionOf(CFTypeRef value) {
    if (value == nullptr)
        return QStringLiteral("(null)");
    // dynamic_cast works because cf::Object has a virtual destructor. A value that is not a string
    // is shown by its address in hex.
    if (auto* s = dynamic_cast<const CFStringObject*>(cf::AsObject(value)))
        return s->text;
    return QStringLiteral("<CF value %1>").arg(reinterpret_cast<quintptr>(value), 0, 16);
}

// Formats one printf conversion (spec holds "%...c" with any '*' already replaced by numbers).
template <typename T> QString FormatOne(const std::string& spec, T value) {
    char small[128];
    // n is the full length without the terminator, even when it is cut short. Example: "%0200d"
    // returns 200, so a second pass formats into 201 bytes.
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return QString::fromUtf8(small, n);
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    return QString::fromUtf8(big.data(), n);
}

bool IsOneOf(char16_t c, const char* set) {
    // 0 is excluded because strchr would match the set's terminator. Units of 128 or more are
    // excluded because narrowing them could alias a set character (U+012D would become '-').
    return c != 0 && c < 128 && std::strchr(set, static_cast<char>(c)) != nullptr;
}

bool FormatInto(const QString& format, va_list args, QString& out) {
    // Each % builds a narrow spec from flags, width, precision, length and conversion. A '*'
    // consumes an int argument and writes it in as digits, so snprintf never reads variable
    // widths. Example: "%*d" with 5 and 42 gives spec "%5d" and the text "   42".
    const std::u16string f = format.toStdU16String();
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] != u'%') {
            out += QChar(f[i++]);
            continue;
        }
        std::string spec = "%";
        ++i;
        auto takeNumberOrStar = [&]() {
            if (i < f.size() && f[i] == u'*') {
                spec += std::to_string(va_arg(args, int));
                ++i;
                return;
            }
            while (i < f.size() && f[i] >= u'0' && f[i] <= u'9')
                spec += static_cast<char>(f[i++]);
        };
        while (i < f.size() && IsOneOf(f[i], "-+ #0'"))
            spec += static_cast<char>(f[i++]);
        takeNumberOrStar();
        if (i < f.size() && f[i] == u'.') {
            spec += '.';
            ++i;
            takeNumberOrStar();
        }
        std::string length;
        while (i < f.size() && IsOneOf(f[i], "hlqLzjt"))
            length += static_cast<char>(f[i++]);
        // A format that ends inside a conversion makes the whole result NULL.
        if (i >= f.size())
            return false;
        const char16_t conv = f[i++];
        // snprintf has no q modifier, so it is rewritten as the ll it stands for.
        if (length == "q")
            length = "ll";
        switch (conv) {
        case u'%':
            out += QLatin1Char('%');
            break;
        // %@ and %s ignore any flags or width that were parsed.
        case u'@':
            out += DescriptionOf(va_arg(args, CFTypeRef));
            break;
        case u's': {
            const char* s = va_arg(args, const char*);
            out += s ? TextOfCString(s) : QStringLiteral("(null)");
            break;
        }
        // %c keeps the low byte of its int as a Latin-1 code point; %C takes one UTF-16 unit.
        case u'c':
            out += QChar(static_cast<char16_t>(static_cast<unsigned char>(va_arg(args, int))));
            break;
        case u'C':
            out += QChar(static_cast<char16_t>(va_arg(args, unsigned int)));
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            spec += length;
            spec += static_cast<char>(conv);
            // The length chooses the type read from va_list. h and hh arguments arrive promoted to
            // int, and snprintf applies the narrowing itself.
            if (length == "ll" || length == "j")
                out += FormatOne(spec, va_arg(args, long long));
            else if (length == "l" || length == "z" || length == "t")
                out += FormatOne(spec, va_arg(args, long));
            else
                out += FormatOne(spec, va_arg(args, int));
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            // float arguments arrive promoted to double, so every floating conversion reads a
            // double.
            spec += static_cast<char>(conv);
            out += FormatOne(spec, va_arg(args, double));
            break;
        case u'p':
            spec += 'p';
            out += FormatOne(spec, va_arg(args, void*));
            break;
        // An unknown conversion also makes the result NULL.
        default:
            return false;
        }
    }
    return true;
}

} // namespace

CFStringRef CFStringMakeConstantString(const char* ascii) {
    static std::mutex mutex;
    // The table is allocated and never freed, so constants stay valid through static destruction.
    // Entries are keyed by their bytes, so equal texts share one pointer.
    static std::map<std::string, CFStringObject*>* table = new std::map<std::string, CFStringObject*>;
    std::lock_guard<std::mutex> lock(mutex);
    CFStringObject*& entry = (*table)[ascii];
    if (entry == nullptr) {
        entry = new CFStringObject(QString::fromUtf8(ascii));
        // immortal makes CFRetain and CFRelease leave this entry alone, so its count never frees
        // it.
        entry->immortal = true;
    }
    return entry;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr)
        return nullptr;
    // The terminator is not passed, so only the text before the first 0 byte is decoded.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean) {
    // A NULL pointer with length 0 is accepted and gives an empty string.
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    QString direct;
    if (DecodeDirectly(bytes, static_cast<std::size_t>(length), encoding, direct))
        return Make(std::move(direct));
    // For these two encodings the direct decoder fails only on bytes they cannot hold, so iconv is
    // not asked.
    if (encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingASCII)
        return nullptr; // malformed: iconv would refuse it too
    std::u16string units;
    if (!text::DecodeToUtf16(encoding, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length),
                             units))
        return nullptr;
    return Make(FromUtf16(units));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count) {
    if (count < 0 || (chars == nullptr && count > 0))
        return nullptr;
    // The units are copied as they are; unpaired surrogates are kept.
    return Make(QString(reinterpret_cast<const QChar*>(chars), count));
}

// A string never changes once made, so its copy is the same string retained: a long listing copies every
// name into its entry, and a new object per copy was a large part of parsing it.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text) {
    if (text == nullptr)
        return nullptr;
    CFRetain(text);
    return text;
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef text, CFRange range) {
    // The whole range must lie inside the text. A zero length gives a new empty string.
    if (text == nullptr || range.location < 0 || range.length < 0 ||
        range.location + range.length > text->text.size())
        return nullptr;
    return Make(text->text.mid(range.location, range.length));
}

CFIndex CFStringGetLength(CFStringRef text) {
    return text ? text->text.size() : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index) {
    // Out of range gives 0, which cannot be told apart from a real U+0000 unit.
    if (text == nullptr || index < 0 || index >= text->text.size())
        return 0;
    return text->text.at(index).unicode();
}

void CFStringGetCharacters(CFStringRef text, CFRange range, UniChar* buffer) {
    // A zero or bad range writes nothing. Otherwise buffer must hold range.length units, copied at
    // 2 bytes each.
    if (text == nullptr || range.location < 0 || range.length <= 0 ||
        range.location + range.length > text->text.size())
        return;
    std::memcpy(buffer, text->text.utf16() + range.location, static_cast<std::size_t>(range.length) * 2);
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding) {
    if (text == nullptr || buffer == nullptr || size <= 0)
        return false;
    std::string bytes;
    // The terminator needs a byte too. Example: "é" is 2 bytes in UTF-8, so size must be at least
    // 3.
    if (!Encode(text->text, encoding, bytes) || static_cast<CFIndex>(bytes.size()) + 1 > size)
        return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // 3 bytes per unit is enough: a surrogate pair is 2 units but only 4 bytes. Every other
        // encoding except Unicode is counted at one byte per unit.
        return length * 3;
    case kCFStringEncodingUnicode:
        return length * 2;
    default:
        return length;
    }
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    // NULL strings compare as empty, because a null QString equals an empty one.
    const int r = QString::compare(CFStringGetQString(a), CFStringGetQString(b), Case(options));
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFRange CFStringFind(CFStringRef text, CFStringRef find, CFStringCompareFlags options) {
    const CFRange none{kCFNotFound, 0};
    // An empty search string is never found.
    if (text == nullptr || find == nullptr || find->text.isEmpty())
        return none;
    const QString& t = text->text;
    const QString& f = find->text;
    qsizetype at = -1;
    if (options & kCFCompareAnchored) {
        // Example of an anchored backwards search: text "report.txt" (10 units) and ".txt" (4
        // units) give start 6. A search string longer than the text gives a negative start and no
        // match.
        const qsizetype start = (options & kCFCompareBackwards) ? t.size() - f.size() : 0;
        if (start >= 0 && QStringView(t).mid(start, f.size()).compare(f, Case(options)) == 0)
            at = start;
    } else {
        // lastIndexOf with -1 starts at the last unit, so the rightmost match is returned.
        at = (options & kCFCompareBackwards) ? t.lastIndexOf(f, -1, Case(options))
                                             : t.indexOf(f, 0, Case(options));
    }
    return at < 0 ? none : CFRange{at, f.size()};
}

Boolean CFStringHasPrefix(CFStringRef text, CFStringRef prefix) {
    // Prefix and suffix tests are always case-sensitive; a NULL on either side gives false.
    return text && prefix && text->text.startsWith(prefix->text);
}

Boolean CFStringHasSuffix(CFStringRef text, CFStringRef suffix) {
    return text && suffix && text->text.endsWith(suffix->text);
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, const void* formatOptions, CFStringRef format,
                                     ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return result;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, const void*, CFStringRef format,
                                                 va_list arguments) {
    if (format == nullptr)
        return nullptr;
    QString out;
    va_list args;
    // The copy is what gets consumed, so the caller's va_list is not advanced by this call.
    va_copy(args, arguments);
    const bool ok = FormatInto(format->text, args, out);
    va_end(args);
    return ok ? Make(std::move(out)) : nullptr;
}

QString CFStringGetQString(CFStringRef text) {
    // QString is implicitly shared, so returning it by value does not copy the characters.
    return text ? text->text : QString();
}

CFStringRef CFStringCreateWithQString(const QString& text) {
    // A null QString becomes an empty one, so a string built here never holds null text.
    return Make(text.isNull() ? QString("") : text);
}
