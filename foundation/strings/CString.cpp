/*
 * Wraps one owned CFStringRef, which may be null. Every constructor and assignment either copies
 * the incoming string or adopts it, and Hold releases the old reference before taking the new one,
 * so exactly one reference is held at a time. Path and slash helpers convert to QString, work
 * there and build a new CString through FromQString. The Format family uses the held text as the
 * format and replaces it with the result, putting "?" in place of null arguments.
 */
#include "foundation/strings/CString.h"

#include "foundation/strings/KestString.h"
#include "platform/cf/CFBundle.h"

#include <utility>

namespace {

CFStringRef Copy(CFStringRef text) {
    return text ? CFStringCreateCopy(nullptr, text) : nullptr;
}

CFStringRef FromName(const HFSUniStr255& name) {
    // HFSUniStr255 holds at most 255 characters, so a larger stored length is cut there.
    return CFStringCreateWithCharacters(nullptr, name.unicode, name.length > 255 ? 255 : name.length);
}

CString FromQString(const QString& text) {
    CString result;
    CFStringRef made = CFStringCreateWithQString(text);
    // The assignment takes its own copy, so the freshly made reference is released right after.
    result = made;
    CFRelease(made);
    return result;
}

// Path arithmetic with the rules of the desktop's own path strings: runs of "/" count as one and a
// trailing "/" is ignored, except for the root itself.
QString StripTrailingSlashes(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    return path.left(end);
}

QString LastComponent(const QString& path) {
    const QString p = StripTrailingSlashes(path);
    if (p == QLatin1String("/"))
        return p;
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString DeletingLastComponent(const QString& path) {
    const QString p = StripTrailingSlashes(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (p == QLatin1String("/"))
        return p;
    if (slash < 0)
        return QString("");
    // Example: "a//b" cuts to "a/", and stripping again gives "a".
    return slash == 0 ? QString("/") : StripTrailingSlashes(p.left(slash));
}

// Example: "/a/" and "b" join as "/a//b" and collapse to "/a/b"; an empty path gives just the
// name, and an empty name leaves "/a".
QString AppendingComponent(const QString& path, const QString& name) {
    QString joined = path.isEmpty() ? name : path + QLatin1Char('/') + name;
    QString out;
    for (QChar c : joined)
        if (!(c == QLatin1Char('/') && out.endsWith(QLatin1Char('/'))))
            out += c;
    return StripTrailingSlashes(out);
}

} // namespace

CString::CString(const char* text)
    : str(text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman) : nullptr) {}

CString::CString(CFStringRef text) : str(Copy(text)) {}

CString::CString(const HFSUniStr255& name) : str(FromName(name)) {}

CString::CString(const CString& other) : str(Copy(other.str)) {}

CString::CString(CString&& other) noexcept : str(std::exchange(other.str, nullptr)) {}

CString::~CString() {
    if (str)
        CFRelease(str);
}

// Takes the reference without copying or retaining it; the caller gives up its own release.
CString CString::Adopt(CFStringRef taken) {
    CString holder;
    holder.str = taken;
    return holder;
}

// Every setter goes through here, so the old reference is released exactly once.
void CString::Hold(CFStringRef taken) {
    if (str)
        CFRelease(str);
    str = taken;
}

CString& CString::operator=(const CString& other) {
    if (this != &other)
        Hold(Copy(other.str));
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    if (this != &other)
        Hold(std::exchange(other.str, nullptr));
    return *this;
}

CString& CString::operator=(CFStringRef text) {
    // Assigning the held reference to itself is a no-op.
    if (text != str)
        Hold(Copy(text));
    return *this;
}

CString& CString::operator=(const HFSUniStr255& name) {
    Hold(FromName(name));
    return *this;
}

CString& CString::operator=(const char* text) {
    Hold(text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII) : nullptr);
    return *this;
}

XString CString::ToXString() const {
    if (IsEmpty())
        return XString("");
    // Twice the UTF-16 length plus a terminator; a character that cannot be converted to MacRoman
    // makes the result empty.
    std::string buffer(static_cast<std::size_t>(GetLength()) * 2 + 1, '\0');
    if (!CFStringGetCString(str, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingMacRoman))
        return XString("");
    return XString(buffer.c_str());
}

CString& CString::operator+=(CFStringRef text) {
    if (text == nullptr)
        return *this;
    // A null holder takes a copy of the text, so "" plus "x" and null plus "x" both give "x".
    if (str == nullptr)
        Hold(Copy(text));
    else
        Hold(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%@"), str, text));
    return *this;
}

CString& CString::operator+=(const CString& text) {
    return *this += text.str;
}

bool CString::Equals(CFStringRef other) const {
    // Two nulls are equal, a null and a string never; strings compare exactly, with case.
    if (str == nullptr || other == nullptr)
        return str == other;
    return CFStringCompare(str, other, 0) == kCFCompareEqualTo;
}

bool CString::IsEmpty() const {
    return str == nullptr || CFStringGetLength(str) == 0;
}

CFIndex CString::GetLength() const {
    return str ? CFStringGetLength(str) : 0;
}

UniChar CString::CharAt(CFIndex index) const {
    return str ? CFStringGetCharacterAtIndex(str, index) : 0;
}

// The buffer must hold GetLength() characters; for an empty or null string it is left untouched
// and false comes back.
bool CString::GetCharacters(UniChar* buffer) const {
    if (IsEmpty())
        return false;
    CFStringGetCharacters(str, CFRangeMake(0, GetLength()), buffer);
    return true;
}

CFIndex CString::Find(CFStringRef what) const {
    return str ? CFStringFind(str, what, 0).location : kCFNotFound;
}

CFIndex CString::ReverseFind(CFStringRef what) const {
    return str ? CFStringFind(str, what, kCFCompareBackwards).location : kCFNotFound;
}

bool CString::LoadLocalized(CFStringRef key) {
    // The key is its own default, so a key with no entry holds the key itself.
    Hold(CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr));
    return str != nullptr;
}

// On a failed format the old text stays and false comes back.
bool CString::FormatWith(CFStringRef result) {
    if (result == nullptr)
        return false;
    Hold(result);
    return true;
}

bool CString::Format(const char* text) {
    if (str == nullptr)
        return false;
    return FormatWith(CFStringCreateWithFormat(nullptr, nullptr, str, text ? text : "?"));
}

bool CString::Format(CFTypeRef a) {
    if (str == nullptr)
        return false;
    CFStringRef q = CFSTR("?");
    return FormatWith(CFStringCreateWithFormat(nullptr, nullptr, str, a ? a : q));
}

// Example: held "%@ of %@" with a null first argument and "b" gives "? of b".
bool CString::Format(CFTypeRef a, CFTypeRef b) {
    if (str == nullptr)
        return false;
    CFStringRef q = CFSTR("?");
    return FormatWith(CFStringCreateWithFormat(nullptr, nullptr, str, a ? a : q, b ? b : q));
}

bool CString::Format(CFTypeRef a, CFTypeRef b, CFTypeRef c) {
    if (str == nullptr)
        return false;
    CFStringRef q = CFSTR("?");
    return FormatWith(CFStringCreateWithFormat(nullptr, nullptr, str, a ? a : q, b ? b : q, c ? c : q));
}

void CString::RemoveSuffix(CFStringRef suffix) {
    if (str == nullptr || suffix == nullptr || !CFStringHasSuffix(str, suffix))
        return;
    // Example: "name.txt" without ".txt" gives "name".
    Hold(CFStringCreateWithSubstring(nullptr, str, CFRangeMake(0, GetLength() - CFStringGetLength(suffix))));
}

// Example: "link -> target" finds '>' at 6, backs over "-" and " " to 4, and keeps "link". Without
// a '>' the text stays.
void CString::StripLinkTarget() {
    const QString text = CFStringGetQString(str);
    const qsizetype arrow = text.indexOf(QLatin1Char('>'));
    if (arrow < 0 || arrow == 1)
        return;
    qsizetype cut = arrow;
    while (cut > 0 && (text[cut - 1] == QLatin1Char(' ') || text[cut - 1] == QLatin1Char('-') ||
                       text[cut - 1] == QLatin1Char('>')))
        --cut;
    *this = FromQString(text.left(cut));
}

void CString::AddSlash() {
    if (IsEmpty())
        return;
    const QString text = CFStringGetQString(str);
    // A backslash is used only for text with backslashes and no slash: "C:\dir" becomes "C:\dir\",
    // "/a" becomes "/a/".
    const QChar separator = (text.contains(QLatin1Char('\\')) && !text.contains(QLatin1Char('/')))
                                ? QLatin1Char('\\')
                                : QLatin1Char('/');
    if (!text.endsWith(separator))
        *this = FromQString(text + separator);
}

void CString::RemoveTrailingSlash(int style) {
    const QString text = CFStringGetQString(str);
    // A lone "/" is kept by the size check, and for backslashes anything shorter than four
    // characters is kept.
    if ((style == 0 || style == 1 || style == 4) && text.size() >= 2 && text.endsWith(QLatin1Char('/')))
        *this = FromQString(text.chopped(1));
    else if ((style == 0 || style == 2) && text.size() >= 4 && text.endsWith(QLatin1Char('\\')))
        *this = FromQString(text.chopped(1));
}

void CString::AppendVMSDirComponent(CFStringRef name) {
    if (IsEmpty() || name == nullptr)
        return;
    const QString text = CFStringGetQString(str);
    // Example: "[a.b]" with "c" becomes "[a.b.c]"; without a closing bracket the name is joined
    // after a slash.
    if (text.endsWith(QLatin1Char(']'))) {
        *this = FromQString(text.chopped(1) + QLatin1Char('.') + CFStringGetQString(name) + QLatin1Char(']'));
        return;
    }
    AddSlash();
    *this += name;
}

CString CString::LastPathComponent() const {
    return FromQString(LastComponent(CFStringGetQString(str)));
}

CString CString::DeletingLastPathComponent() const {
    return FromQString(DeletingLastComponent(CFStringGetQString(str)));
}

void CString::AppendPathComponent(CFStringRef name) {
    *this = AppendingPathComponent(name);
}

CString CString::AppendingPathComponent(CFStringRef name) const {
    return FromQString(AppendingComponent(CFStringGetQString(str), CFStringGetQString(name)));
}

// Delegates to the free function of the same name with the same style value.
CString CString::LastRemotePathComponent(int style) const {
    return FromQString(::LastRemotePathComponent(CFStringGetQString(str), style));
}

CString CStringConcat(const CString& a, const CString& b) {
    return CStringConcat(a.Get(), b);
}

// A null first part copies the second, since += on a null holder copies.
CString CStringConcat(CFStringRef a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString CStringConcat(const CString& a, CFStringRef b) {
    CString result(a);
    result += b;
    return result;
}

void CFStringToHFSUniStr255(CFStringRef text, HFSUniStr255* name) {
    if (name == nullptr)
        return;
    // A null text stores length 0 and leaves the characters untouched; longer texts are cut at
    // 255.
    const CFIndex length = text ? CFStringGetLength(text) : 0;
    name->length = static_cast<UInt16>(length > 255 ? 255 : length);
    if (name->length > 0)
        CFStringGetCharacters(text, CFRangeMake(0, name->length), name->unicode);
}
