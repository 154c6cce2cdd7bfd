#include "platform/cf/CFString.h"

#include "platform/cf/CFObject.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

struct CFStringObject : cf::Object {
    explicit CFStringObject(QString t) : text(std::move(t)) {}
    QString text;
};

namespace {

CFStringRef Make(QString text) {
    return new CFStringObject(std::move(text));
}

QString FromUtf16(const std::u16string& units) {
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(units.size()));
}

bool Encode(const QString& text, CFStringEncoding encoding, std::string& out) {
    return text::EncodeFromUtf16(encoding, reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size()), out);
}

Qt::CaseSensitivity Case(CFStringCompareFlags options) {
    return (options & kCFCompareCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// Bytes of a %s argument: UTF-8 when they are valid UTF-8, otherwise MacRoman (which accepts every byte).
QString TextOfCString(const char* bytes) {
    std::u16string units;
    const std::size_t length = std::strlen(bytes);
    if (text::DecodeToUtf16(kTextEncodingUTF8, bytes, length, units) ||
        text::DecodeToUtf16(kTextEncodingMacRoman, bytes, length, units))
        return FromUtf16(units);
    return QString::fromLatin1(bytes);
}

QString DescriptionOf(CFTypeRef value) {
    if (value == nullptr)
        return QStringLiteral("(null)");
    if (auto* s = dynamic_cast<const CFStringObject*>(cf::AsObject(value)))
        return s->text;
    return QStringLiteral("<CF value %1>").arg(reinterpret_cast<quintptr>(value), 0, 16);
}

// Formats one printf conversion (spec holds "%...c" with any '*' already replaced by numbers).
template <typename T> QString FormatOne(const std::string& spec, T value) {
    char small[128];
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
    return c != 0 && c < 128 && std::strchr(set, static_cast<char>(c)) != nullptr;
}

bool FormatInto(const QString& format, va_list args, QString& out) {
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
        if (i >= f.size())
            return false;
        const char16_t conv = f[i++];
        if (length == "q")
            length = "ll";
        switch (conv) {
        case u'%':
            out += QLatin1Char('%');
            break;
        case u'@':
            out += DescriptionOf(va_arg(args, CFTypeRef));
            break;
        case u's': {
            const char* s = va_arg(args, const char*);
            out += s ? TextOfCString(s) : QStringLiteral("(null)");
            break;
        }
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
            spec += static_cast<char>(conv);
            out += FormatOne(spec, va_arg(args, double));
            break;
        case u'p':
            spec += 'p';
            out += FormatOne(spec, va_arg(args, void*));
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

CFStringRef CFStringMakeConstantString(const char* ascii) {
    static std::mutex mutex;
    static std::map<std::string, CFStringObject*>* table = new std::map<std::string, CFStringObject*>;
    std::lock_guard<std::mutex> lock(mutex);
    CFStringObject*& entry = (*table)[ascii];
    if (entry == nullptr) {
        entry = new CFStringObject(QString::fromUtf8(ascii));
        entry->immortal = true;
    }
    return entry;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    if (text == nullptr)
        return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean) {
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    std::u16string units;
    if (!text::DecodeToUtf16(encoding, reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length),
                             units))
        return nullptr;
    return Make(FromUtf16(units));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count) {
    if (count < 0 || (chars == nullptr && count > 0))
        return nullptr;
    return Make(QString(reinterpret_cast<const QChar*>(chars), count));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text) {
    if (text == nullptr)
        return nullptr;
    if (text->immortal)
        return text;
    return Make(text->text);
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef text, CFRange range) {
    if (text == nullptr || range.location < 0 || range.length < 0 ||
        range.location + range.length > text->text.size())
        return nullptr;
    return Make(text->text.mid(range.location, range.length));
}

CFIndex CFStringGetLength(CFStringRef text) {
    return text ? text->text.size() : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index) {
    if (text == nullptr || index < 0 || index >= text->text.size())
        return 0;
    return text->text.at(index).unicode();
}

void CFStringGetCharacters(CFStringRef text, CFRange range, UniChar* buffer) {
    if (text == nullptr || range.location < 0 || range.length <= 0 ||
        range.location + range.length > text->text.size())
        return;
    std::memcpy(buffer, text->text.utf16() + range.location, static_cast<std::size_t>(range.length) * 2);
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding) {
    if (text == nullptr || buffer == nullptr || size <= 0)
        return false;
    std::string bytes;
    if (!Encode(text->text, encoding, bytes) || static_cast<CFIndex>(bytes.size()) + 1 > size)
        return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return length * 3;
    case kCFStringEncodingUnicode:
        return length * 2;
    default:
        return length;
    }
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    const int r = QString::compare(CFStringGetQString(a), CFStringGetQString(b), Case(options));
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

CFRange CFStringFind(CFStringRef text, CFStringRef find, CFStringCompareFlags options) {
    const CFRange none{kCFNotFound, 0};
    if (text == nullptr || find == nullptr || find->text.isEmpty())
        return none;
    const QString& t = text->text;
    const QString& f = find->text;
    qsizetype at = -1;
    if (options & kCFCompareAnchored) {
        const qsizetype start = (options & kCFCompareBackwards) ? t.size() - f.size() : 0;
        if (start >= 0 && QStringView(t).mid(start, f.size()).compare(f, Case(options)) == 0)
            at = start;
    } else {
        at = (options & kCFCompareBackwards) ? t.lastIndexOf(f, -1, Case(options))
                                             : t.indexOf(f, 0, Case(options));
    }
    return at < 0 ? none : CFRange{at, f.size()};
}

Boolean CFStringHasPrefix(CFStringRef text, CFStringRef prefix) {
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
    va_copy(args, arguments);
    const bool ok = FormatInto(format->text, args, out);
    va_end(args);
    return ok ? Make(std::move(out)) : nullptr;
}

QString CFStringGetQString(CFStringRef text) {
    return text ? text->text : QString();
}

CFStringRef CFStringCreateWithQString(const QString& text) {
    return Make(text.isNull() ? QString("") : text);
}
