/*
 * Implements XString, a byte text in a std::string with a separate null flag, together with path
 * helpers for UNIX, DOS and VMS remote paths, a wildcard matcher and concatenation. Byte setters
 * go through SetBytes, which cuts the text at the first NUL and clears the flag; assigning NULL or
 * moving out sets the flag again. Path functions given the guess style pick one with
 * DetectPathStyle. Several static helpers trim a trailing slash from their argument in place
 * before reading it.
 */
#include "foundation/strings/XString.h"

#include "foundation/FoundationConstants.h"

#include <cstring>
#include <strings.h>
#include <utility>

namespace {

std::size_t SafeLength(const char* s) {
    return s == nullptr ? 0 : std::strlen(s);
}

} // namespace

// Start is clamped between 0 and the text's length. A length of -1 takes the rest, any other
// negative takes nothing, and a larger one stops at the end: ("hello", 3, 10) gives "lo". A NULL
// source assigns nothing.
XString::XString(const char* source, int start, int length) {
    const std::size_t total = SafeLength(source);
    std::size_t from = start < 0 ? 0 : static_cast<std::size_t>(start);
    if (from > total)
        from = total;
    const std::size_t rest = total - from;
    std::size_t count;
    if (length == -1)
        count = rest;
    else if (length < 0)
        count = 0;
    else
        count = std::min(static_cast<std::size_t>(length), rest);
    if (source != nullptr)
        text.assign(source + from, count);
}

XString::XString(const XString& other) = default;

XString::XString(XString&& other) noexcept : text(std::move(other.text)), isNull(other.isNull) {
    other.text.clear();
    other.isNull = true;
}

void XString::SetBytes(const char* bytes, std::size_t n) {
    // A NUL inside the bytes ends the text, as it would for any C reader of it.
    const void* nul = std::memchr(bytes, 0, n);
    text.assign(bytes, nul != nullptr ? static_cast<const char*>(nul) - bytes : n);
    isNull = false;
}

XString& XString::operator=(const char* source) {
    // NULL makes the holder null, while "" makes it a non-null empty text.
    if (source == nullptr) {
        text.clear();
        isNull = true;
    } else {
        SetBytes(source, std::strlen(source));
    }
    return *this;
}

XString& XString::operator=(const XString& other) {
    if (this != &other) {
        text = other.text;
        isNull = other.isNull;
    }
    return *this;
}

XString& XString::operator=(XString&& other) noexcept {
    if (this != &other) {
        text = std::move(other.text);
        isNull = other.isNull;
        other.text.clear();
        other.isNull = true;
    }
    return *this;
}

void XString::Wipe() {
    // Filling up to the capacity reaches bytes of a longer text this one once held.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
    isNull = false;
}

XString& XString::operator+=(const char* more) {
    // NULL changes nothing, not even the null flag; any other text, "" included, makes the holder
    // non-null.
    if (more == nullptr)
        return *this;
    text.append(more);
    isNull = false;
    return *this;
}

XString XString::Left(int n) const {
    return XString(text.c_str(), 0, n);
}

XString XString::Right(int n) const {
    // A count above the length starts at 0 and gives the whole text. For "hello", a count of 2
    // starts at 3 and gives "lo"; a negative count starts past the end and gives "".
    int start = Length() - n;
    if (start < 0)
        start = 0;
    return XString(text.c_str(), start, -1);
}

XString XString::Mid(int start, int length) const {
    return XString(text.c_str(), start, length);
}

XString XString::Abbreviate() const {
    // Texts of up to 49 bytes come back whole; longer ones keep 25 bytes at each end around " ...
    // ", so a 100-byte text gives 55 bytes.
    if (text.size() <= 49)
        return XString(text.c_str());
    XString result(text.substr(0, 25).c_str());
    result += " ... ";
    result += text.c_str() + text.size() - 25;
    return result;
}

char XString::CharAt(int index) const {
    if (index < 0 || index >= Length())
        return 0;
    return text[static_cast<std::size_t>(index)];
}

void XString::SetCharAt(int index, char ch) {
    if (index < 0 || index >= Length())
        return;
    // Writing 0 cuts the text there instead of storing a NUL inside it.
    if (ch == 0)
        text.resize(static_cast<std::size_t>(index)); // the text now ends here
    else
        text[static_cast<std::size_t>(index)] = ch;
}

int XString::Find(const char* what) const {
    if (what == nullptr)
        return -1;
    const std::size_t at = text.find(what);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int XString::FindChar(char ch) const {
    // The text holds no NUL byte, so a search for 0 reports -1 at once.
    const std::size_t at = ch == 0 ? std::string::npos : text.find(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int XString::ReverseFindChar(char ch) const {
    const std::size_t at = ch == 0 ? std::string::npos : text.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

bool XString::operator==(const char* other) const {
    if (other == nullptr)
        return text.empty();
    if (isNull)
        return *other == 0;
    return std::strcmp(text.c_str(), other) == 0;
}

bool XString::operator>(const char* other) const {
    if (other == nullptr)
        return !text.empty();
    if (isNull)
        return false;
    return std::strcmp(text.c_str(), other) > 0;
}

// Against NULL this is always false. A null holder is less than every non-NULL text, even "",
// which it also equals.
bool XString::operator<(const char* other) const {
    if (other == nullptr)
        return false;
    if (isNull)
        return true;
    return std::strcmp(text.c_str(), other) < 0;
}

void XString::Trim() {
    if (isNull || text.empty())
        return;
    // Only control bytes and the blank: bytes of 0x80 and above belong to UTF-8 names and stay.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    // Example: "\t name \r\n" becomes "name", and a text of blanks only becomes "".
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        ++first;
    std::size_t end = text.size();
    while (end > first && blank(text[end - 1]))
        --end;
    text = text.substr(first, end - first);
}

XString XString::Replace(const XString& source, const char* search, const char* replacement) {
    XString result(source);
    if (search == nullptr || *search == 0 || result.isNull)
        return result;
    const std::string repl = replacement == nullptr ? std::string() : std::string(replacement);
    // A replacement that holds the search text is refused and the copy is returned unchanged,
    // because the repeated search would find it again forever.
    if (repl.find(search) != std::string::npos)
        return result;
    const std::size_t searchLength = std::strlen(search);
    // Replacing the first occurrence and looking again from the start is the same as moving the text byte by
    // byte into the result and, whenever the result ends in the search text, putting the replacement back in
    // front of the bytes still to come: the result never holds an occurrence, so the first one found is the
    // leftmost. Each byte is moved a bounded number of times instead of the whole text being rebuilt per
    // occurrence.
    std::string done;
    done.reserve(result.text.size());
    std::string pending(result.text.rbegin(), result.text.rend()); // next byte at the back
    // Example: "aabb" with "ab" replaced by "a". First "aab" matches and becomes "a" with "a"
    // pushed back; then "aab" matches again and becomes "a". The result is "aa", the same as
    // replacing the first occurrence until none is left.
    while (!pending.empty()) {
        done.push_back(pending.back());
        pending.pop_back();
        if (done.size() >= searchLength &&
            done.compare(done.size() - searchLength, searchLength, search) == 0) {
            done.resize(done.size() - searchLength);
            pending.append(repl.rbegin(), repl.rend());
        }
    }
    result.text = std::move(done);
    return result;
}

bool XString::WildcardMatchEither(const char* a, const char* b) {
    return WildcardMatch(b, a) || WildcardMatch(a, b);
}

// The checks run in order, so "/" wins over "\" in mixed text, and VMS needs a "]" somewhere after
// the first "[".
int XString::DetectPathStyle() const {
    if (text.find('/') != std::string::npos)
        return kPathStyleUnix;
    if (text.find('\\') != std::string::npos)
        return kPathStyleDos;
    const std::size_t open = text.find('[');
    if (open != std::string::npos && text.find(']', open + 1) != std::string::npos)
        return kPathStyleVms;
    return kPathStyleGuess;
}

void XString::RemoveTrailingSlash(int style) {
    // Only one separator goes: "/a/b/" gives "/a/b", and "/" stays. The guess style tries "/" and
    // then "\"; VMS removes nothing.
    if (text.empty())
        return;
    const char last = text.back();
    if ((style == kPathStyleGuess || style == kPathStyleUnix || style == kPathStyleUnixTrailing) &&
        text.size() >= 2 && last == '/') {
        text.pop_back();
        return;
    }
    // 'C:\' is a root and keeps its separator.
    if ((style == kPathStyleGuess || style == kPathStyleDos) && text.size() >= 4 && last == '\\')
        text.pop_back();
}

void XString::RemoveTrailingBracket() {
    if (!text.empty() && text.back() == ']')
        text.pop_back();
}

bool XString::EndsWithSlash() const {
    return !text.empty() && text.back() == '/';
}

void XString::AddSlash(const char* separator) {
    // The text's own separator decides whether one is needed: "/" if the text holds any slash,
    // else "\" if it holds any backslash, else the argument's first byte. The argument is appended
    // only when the text does not already end in that separator. A null or empty text, or an empty
    // separator, changes nothing.
    if (isNull || text.empty() || separator == nullptr || *separator == 0)
        return;
    char own = *separator;
    if (text.find('/') != std::string::npos)
        own = '/';
    else if (text.find('\\') != std::string::npos)
        own = '\\';
    if (text.back() != own)
        text.append(separator);
}

void XString::AppendPathComponent(const char* name, int style, bool isFile) {
    // VMS texts take the VMS join unless they start with "/"; a guessed style that turns out to be
    // VMS takes it too.
    if (style == kPathStyleVms) {
        if (text.empty() || text[0] != '/') {
            AppendVMSComponent(name, isFile);
            return;
        }
        style = kPathStyleUnix;
    }
    if (style == kPathStyleGuess) {
        style = DetectPathStyle();
        if (style == kPathStyleVms) {
            AppendVMSComponent(name, isFile);
            return;
        }
    }
    if (!text.empty())
        AddSlash(style == kPathStyleDos ? "\\" : "/");
    if (name != nullptr)
        *this += name;
}

void XString::AppendVMSComponent(const char* name, bool isFile) {
    if (name == nullptr || *name == 0 || isNull)
        return;
    // Cases: "" + "A" gives "A"; "A" + "B" gives "A.B"; "[A.B]" + file "F.TXT" gives "[A.B]F.TXT";
    // "[A.B]" + folder "C" gives "[A.B.C]". A NULL or empty name, or a null holder, changes
    // nothing.
    if (text.empty()) {
        text = name;
    } else if (text.back() != ']') {
        text += '.';
        text += name;
    } else if (isFile) {
        text += name;
    } else {
        text.pop_back();
        text += '.';
        text += name;
        text += ']';
    }
}

XString XString::LastComponent(XString& source) {
    // The source itself loses its trailing slash, so "/a/b/" becomes "/a/b" and gives "b"; a text
    // without "/" comes back whole. For "/" this gives "", which LastComponentOrRoot avoids.
    source.RemoveTrailingSlash(kPathStyleGuess);
    const std::size_t slash = source.text.rfind('/');
    if (slash == std::string::npos)
        return source;
    return XString(source.text.c_str() + slash + 1);
}

XString XString::LastComponentOrRoot(XString& source) {
    if (source.text.size() <= 1)
        return source;
    return LastComponent(source);
}

XString XString::ParentPath(XString& source) {
    // Texts of up to one byte come back unchanged. "/a/b/" gives "/a", "/a" gives "/", and a text
    // without "/" comes back whole but trimmed.
    if (source.text.size() <= 1)
        return source;
    source.RemoveTrailingSlash(kPathStyleGuess);
    const std::size_t slash = source.text.rfind('/');
    if (slash == std::string::npos)
        return source;
    if (slash == 0)
        return XString("/");
    return XString(source.text.c_str(), 0, static_cast<int>(slash));
}

// Returns 1 when the text is the folder, 2 when it lies inside the folder with rest set to the
// part after the separator, and 0 otherwise with rest left "". For example, "/a/b/c" in "/a" gives
// 2 and "b/c", "/ab" in "/a" gives 0, and "/x" in "/" gives 2 and "x".
int XString::IsSubPathOf(const char* folder, XString* rest) const {
    if (rest != nullptr)
        *rest = "";
    const std::size_t folderLength = SafeLength(folder);
    if (text.empty() || folderLength == 0)
        return 0;
    if (text.size() == folderLength)
        return text == folder ? 1 : 0;
    if (text.size() < folderLength || text.compare(0, folderLength, folder) != 0)
        return 0;
    if (text[folderLength] == '/') {
        if (rest != nullptr)
            *rest = text.c_str() + folderLength + 1;
        return 2;
    }
    if (folderLength == 1 && folder[0] == '/') {
        if (rest != nullptr)
            *rest = text.c_str() + 1;
        return 2;
    }
    return 0;
}

bool XString::IsAbsolutePath(int style) const {
    if (text.empty())
        return false;
    if (style == kPathStyleVms && text[0] == '/')
        style = kPathStyleUnix;
    if (style == kPathStyleGuess)
        style = DetectPathStyle();
    if (style == kPathStyleDos)
        return text[0] == '\\' || text.compare(1, 2, ":\\") == 0;
    // For VMS, the text needs a "[" not followed by "." and a "]" after it, so "DISK:[A]F.TXT" is
    // absolute and "[.SUB]" is not.
    if (style == kPathStyleVms) {
        const std::size_t open = text.find('[');
        if (open == std::string::npos || (open + 1 < text.size() && text[open + 1] == '.'))
            return false;
        return text.find(']', open + 1) != std::string::npos;
    }
    return text[0] == '/';
}

XString XStringConcat(const XString& a, const XString& b) {
    XString r(a.Text());
    r += b.Text();
    return r;
}

XString XStringConcat(const XString& a, const char* b) {
    XString r(a.Text());
    r += b;
    return r;
}

XString XStringConcat(const char* a, const XString& b) {
    XString r(a);
    r += b.Text();
    return r;
}

// The char forms wrap the byte in a one-byte C string, so a 0 byte adds nothing.
XString XStringConcat(const XString& a, char b) {
    const char one[2] = {b, 0};
    return XStringConcat(a, one);
}

XString XStringConcat(char a, const XString& b) {
    const char one[2] = {a, 0};
    return XStringConcat(one, b);
}

bool WildcardMatch(const char* pattern, const char* text) {
    if (pattern == nullptr)
        pattern = "";
    if (text == nullptr)
        text = "";
    // "*" takes one byte and then any number more: matched as "?" followed by a zero-or-more star, with the
    // usual backtracking to the last star so long names cannot make the match exponential.
    const char* p = pattern;
    const char* t = text;
    const char* starP = nullptr; // pattern position after the last star
    const char* starT = nullptr; // text position that star's extra bytes reach to
    // The loop ends when the text runs out, so the rest of the pattern must then be empty: "a*"
    // fails on "a" because the star still needs its byte, but matches "ab".
    while (*t != 0) {
        if (*p == '*') {
            ++p;
            ++t; // the one byte the star must take
            starP = p;
            starT = t;
        } else if (*p == '?' || (*p != 0 && *p == *t)) {
            ++p;
            ++t;
        } else if (starP != nullptr) {
            p = starP;
            t = ++starT;
        } else {
            return false;
        }
    }
    return *p == 0;
}

void CopyCStringBounded(char* dst, const char* src, std::size_t size) {
    if (dst == nullptr || size == 0)
        return;
    // For a non-NULL dst and a nonzero size, at most size - 1 bytes are copied and a NUL follows
    // them: size 4 with "hello" gives "hel". A NULL src gives "".
    std::size_t n = SafeLength(src);
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = 0;
}

void RemotePathLastComponent(XString* out, XString* path, bool* vms) {
    if (out == nullptr || path == nullptr)
        return;
    const std::string t = path->Text() == nullptr ? std::string() : std::string(path->Text());
    // Here *vms is both input and output. In VMS mode, text after "]" is a file name and clears
    // *vms; "[A.B]" gives the folder "B" and leaves *vms true; a text with no such "." comes back
    // whole.
    if (vms != nullptr && *vms) {
        const std::size_t close = t.rfind(']');
        if (close != std::string::npos && close + 1 < t.size()) {
            *out = t.c_str() + close + 1;
            *vms = false;
            return;
        }
        if (close != std::string::npos) {
            const std::size_t dot = close == 0 ? std::string::npos : t.rfind('.', close - 1);
            if (dot != std::string::npos) {
                *out = XString(t.c_str(), static_cast<int>(dot + 1), static_cast<int>(close - dot - 1));
                return;
            }
        }
        *out = XString(t.c_str());
        *vms = true;
        return;
    }
    // Otherwise *path itself loses its trailing slash, and the name is what follows the last "/"
    // or, if there is none, the last "\".
    path->RemoveTrailingSlash(kPathStyleGuess);
    const std::string p = path->Text() == nullptr ? std::string() : std::string(path->Text());
    std::size_t sep = p.rfind('/');
    if (sep == std::string::npos)
        sep = p.rfind('\\');
    *out = XString(sep == std::string::npos ? p.c_str() : p.c_str() + sep + 1);
}

void RemotePathParent(XString* out, XString* path, bool* vms) {
    if (out == nullptr || path == nullptr)
        return;
    // The non-VMS parent keeps its final separator: "/a/b/" gives "/a/", and a text without a
    // separator comes back whole.
    if (vms == nullptr || !*vms) {
        path->RemoveTrailingSlash(kPathStyleGuess);
        const std::string p = path->Text() == nullptr ? std::string() : std::string(path->Text());
        std::size_t sep = p.rfind('/');
        if (sep == std::string::npos)
            sep = p.rfind('\\');
        *out = XString(p.c_str(), 0, sep == std::string::npos ? -1 : static_cast<int>(sep + 1));
        return;
    }
    const std::string t = path->Text() == nullptr ? std::string() : std::string(path->Text());
    if (t.size() <= 1) {
        *out = XString(t.c_str());
        return;
    }
    // The VMS case works on a copy, so neither *path nor *vms changes. A trailing "." on the head
    // before the last component is closed as "]": "[A.B]" gives "[A]", and "[A]F.TXT" gives "[A]".
    XString copy(t.c_str());
    XString last;
    bool flag = true;
    RemotePathLastComponent(&last, &copy, &flag);
    const std::size_t at = last.IsEmpty() ? std::string::npos : t.rfind(last.Text());
    std::string parent = (at == std::string::npos || at == 0) ? t : t.substr(0, at);
    if (!parent.empty() && parent.back() == '.')
        parent.back() = ']';
    *out = XString(parent.c_str());
}
