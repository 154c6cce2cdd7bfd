#include "foundation/util/ConnectionURL.h"

#include "foundation/files/TextConversion.h"
#include "foundation/strings/CString.h"
#include "platform/cf/CFString.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view kFtpScheme = "ftp://";
constexpr std::string_view kSftpScheme = "sftp://";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte (the foundation's URL decoding: "%00" and broken escapes stay as they are).
std::string PercentDecode(std::string_view s) {
    XString decoded;
    URLDecodeCString(std::string(s).c_str(), &decoded);
    return decoded.Text() ? std::string(decoded.Text()) : std::string();
}

// Where the user information lies in a text: the user runs from begin to colon (or to at when there is no
// password), the password from after colon to at, the "@" that ends it.
struct UserInfoSpan {
    size_t begin = 0, colon = std::string_view::npos, at = 0;
};

// The parts of an address in RFC 3986 generic syntax; absent parts are std::nullopt.
struct UrlParts {
    std::optional<std::string> host, user, password, port;
    std::string path;                     // the path without its leading "/", escapes kept
    std::optional<UserInfoSpan> userInfo; // offsets in the text split
};

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(unsigned char c) {
    return std::strchr("!$&'()*+,;=", c) != nullptr && c != 0;
}

// Every character is one a URI may hold, and every "%" starts a valid escape.
bool IsUriText(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0)
                return false;
            i += 2;
            continue;
        }
        if (!IsUnreserved(c) && !IsSubDelim(c) && std::strchr(":/?#[]@", c) == nullptr)
            return false;
    }
    return true;
}

// A URL with a scheme and an authority ("scheme://authority/path?query#fragment"), or nothing when the text
// is not one.
std::optional<UrlParts> SplitUrl(std::string_view text) {
    if (!IsUriText(text))
        return std::nullopt;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || text.substr(colon, 3) != "://")
        return std::nullopt;
    std::string_view rest = text.substr(colon + 3);
    const size_t authEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authEnd);
    std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

    UrlParts parts;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        if (info.find('@') != std::string_view::npos)
            return std::nullopt;
        const size_t c = info.find(':');
        parts.user = PercentDecode(info.substr(0, c));
        if (c != std::string_view::npos)
            parts.password = std::string(info.substr(c + 1));
        const size_t begin = colon + 3;
        parts.userInfo = UserInfoSpan{begin, c == std::string_view::npos ? c : begin + c, begin + at};
        authority = authority.substr(at + 1);
    }
    std::string_view hostText = authority;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        hostText = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            if (after.size() > 1)
                parts.port = std::string(after.substr(1));
        }
    } else {
        const size_t c = authority.find(':');
        if (c != std::string_view::npos) {
            hostText = authority.substr(0, c);
            if (c + 1 < authority.size())
                parts.port = std::string(authority.substr(c + 1));
        }
        if (hostText.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
    }
    if (parts.port &&
        (parts.port->size() > 9 || parts.port->find_first_not_of("0123456789") != std::string::npos))
        return std::nullopt;
    if (!hostText.empty())
        parts.host = PercentDecode(hostText);

    const size_t pathEnd = tail.find_first_of("?#");
    std::string_view path = tail.substr(0, pathEnd);
    if (!path.empty() && path[0] == '/')
        path.remove_prefix(1);
    parts.path = std::string(path);
    return parts;
}

// The user information of an address taken as "[scheme://]user:password@host:port/path", where the first "@"
// ends it; nothing when there is no "@".
// The scheme given is begin long.
std::optional<UserInfoSpan> PlainUserInfo(std::string_view s, size_t begin) {
    const size_t at = s.find('@', begin);
    if (at == std::string_view::npos)
        return std::nullopt;
    const size_t c = s.substr(begin, at - begin).find(':');
    return UserInfoSpan{begin, c == std::string_view::npos ? c : begin + c, at};
}

std::optional<UserInfoSpan> PlainUserInfo(std::string_view s) {
    if (s.substr(0, kSftpScheme.size()) == kSftpScheme)
        return PlainUserInfo(s, kSftpScheme.size());
    return PlainUserInfo(s, s.substr(0, kFtpScheme.size()) == kFtpScheme ? kFtpScheme.size() : 0);
}

// The text a connection address is split as: an address without a scheme is taken as one of the protocol
// asked for. Sets *prefix to the length of what was put in front.
std::string WithScheme(std::string_view given, const bool* isSftp, size_t* prefix) {
    *prefix = 0;
    if (given.substr(0, kFtpScheme.size()) == kFtpScheme ||
        given.substr(0, kSftpScheme.size()) == kSftpScheme)
        return std::string(given);
    const std::string_view scheme = isSftp && *isSftp ? kSftpScheme : kFtpScheme;
    *prefix = scheme.size();
    return std::string(scheme) + std::string(given);
}

void Reset(const char* text, std::string* host, std::string* user, std::string* password, std::string* path,
           std::string* port) {
    if (host)
        *host = text;
    for (std::string* s : {user, password, path, port})
        if (s)
            s->clear();
}

bool ParseConnection(const char* text, std::string* host, bool* isSftp, std::string* user,
                     std::string* password, std::string* path, std::string* port, bool* fromUrl) {
    if (text == nullptr)
        return false;
    Reset(text, host, user, password, path, port);
    const std::string_view given(text);
    if (isSftp && given.substr(0, kFtpScheme.size()) == kFtpScheme)
        *isSftp = false;
    else if (isSftp && given.substr(0, kSftpScheme.size()) == kSftpScheme)
        *isSftp = true;
    size_t prefix = 0;
    const std::optional<UrlParts> parts = SplitUrl(WithScheme(given, isSftp, &prefix));
    if (!parts) {
        if (fromUrl)
            *fromUrl = false;
        return SplitUserHostPathBytes(text, host, isSftp, user, password, path, port);
    }
    if (fromUrl)
        *fromUrl = true;
    if (host && parts->host)
        *host = *parts->host;
    if (user && parts->user)
        *user = *parts->user;
    if (path)
        *path = parts->path;
    if (password && parts->password)
        *password = *parts->password;
    if (port && parts->port)
        *port = std::to_string(std::stol(*parts->port));
    return true;
}

} // namespace

bool ParseConnectionURLBytes(const char* text, std::string* host, bool* isSftp, std::string* user,
                             std::string* password, std::string* path, std::string* port, bool* fromUrl) {
    return ParseConnection(text, host, isSftp, user, password, path, port, fromUrl);
}

bool SplitUserHostPathBytes(const char* text, std::string* host, bool* isSftp, std::string* user,
                            std::string* password, std::string* path, std::string* port) {
    if (text == nullptr)
        return false;
    std::string_view s(text);
    // Only the scheme actually there is stripped and decides the protocol: the text may come with "ftp://",
    // with "sftp://", or without a scheme, and then the caller's choice stands.
    std::optional<bool> sftp;
    if (s.substr(0, kSftpScheme.size()) == kSftpScheme) {
        s.remove_prefix(kSftpScheme.size());
        sftp = true;
    } else if (s.substr(0, kFtpScheme.size()) == kFtpScheme) {
        s.remove_prefix(kFtpScheme.size());
        sftp = false;
    }
    std::string_view userPart, passPart, hostPart = s;
    if (const std::optional<UserInfoSpan> info = PlainUserInfo(text)) {
        const std::string_view all(text);
        hostPart = all.substr(info->at + 1);
        const size_t userEnd = info->colon == std::string_view::npos ? info->at : info->colon;
        userPart = all.substr(info->begin, userEnd - info->begin);
        if (info->colon != std::string_view::npos)
            passPart = all.substr(info->colon + 1, info->at - info->colon - 1);
    }
    std::string_view hostText = hostPart, portText, pathText;
    const size_t c = hostPart.find(':');
    if (c != std::string_view::npos) {
        hostText = hostPart.substr(0, c);
        std::string_view rest = hostPart.substr(c + 1);
        const size_t slash = rest.find('/');
        portText = rest.substr(0, slash);
        if (slash != std::string_view::npos)
            pathText = rest.substr(slash + 1);
    } else {
        const size_t slash = hostPart.find('/');
        hostText = hostPart.substr(0, slash);
        if (slash != std::string_view::npos)
            pathText = hostPart.substr(slash + 1);
    }
    if (host)
        *host = PercentDecode(hostText);
    if (user)
        *user = PercentDecode(userPart);
    if (password)
        *password = std::string(passPart);
    if (path)
        *path = PercentDecode(pathText);
    if (port)
        *port = std::string(portText);
    if (isSftp && sftp)
        *isSftp = *sftp;
    return true;
}

namespace {

// Where the user information of an address lies, found as a connection parses the address, so that whatever
// it logs in with is what is left out. An address of another scheme is split the same way, with its own
// scheme.
std::optional<UserInfoSpan> FindUserInfo(std::string_view text) {
    const size_t sep = text.find("://");
    const bool otherScheme =
        sep != std::string_view::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 &&
        text.substr(0, sep).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == std::string_view::npos;
    size_t prefix = 0;
    const std::string full = otherScheme ? std::string(text) : WithScheme(text, nullptr, &prefix);
    const std::optional<UrlParts> parts = SplitUrl(full);
    if (!parts)
        return otherScheme ? PlainUserInfo(text, sep + 3) : PlainUserInfo(text);
    if (!parts->userInfo)
        return std::nullopt;
    UserInfoSpan span = *parts->userInfo;
    span.begin -= prefix;
    span.at -= prefix;
    if (span.colon != std::string_view::npos)
        span.colon -= prefix;
    return span;
}

} // namespace

std::string AddressWithoutPassword(const std::string& text, std::string* password) {
    if (password != nullptr)
        password->clear();
    const std::optional<UserInfoSpan> info = FindUserInfo(text);
    if (!info || info->colon == std::string_view::npos)
        return text;
    if (password != nullptr)
        *password = text.substr(info->colon + 1, info->at - info->colon - 1);
    return text.substr(0, info->colon) + text.substr(info->at);
}

std::string AddressWithoutUserInfo(const std::string& text) {
    const std::optional<UserInfoSpan> info = FindUserInfo(text);
    if (!info)
        return text;
    return text.substr(0, info->begin) + text.substr(info->at + 1);
}

namespace {
void Assign(XString* out, const std::string& bytes) {
    if (out)
        *out = XString(bytes.c_str());
}

// A decoded URL part is UTF-8; the engine keeps such texts in MacRoman.
void AssignMacRoman(XString* out, const std::string& utf8) {
    if (out == nullptr)
        return;
    CFStringRef s = CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) {
        *out = XString(utf8.c_str());
        return;
    }
    *out = CString(s).ToXString();
    CFRelease(s);
}
} // namespace

bool ParseConnectionURL(const char* text, XString* host, bool* isSftp, XString* user, XString* password,
                        XString* path, XString* port) {
    std::string h, u, pw, pa, po;
    bool fromUrl = false;
    if (!ParseConnection(text, &h, isSftp, &u, &pw, &pa, &po, &fromUrl))
        return false;
    if (fromUrl) {
        AssignMacRoman(host, h);
        AssignMacRoman(user, u);
        AssignMacRoman(password, pw);
        AssignMacRoman(path, pa);
    } else {
        Assign(host, h);
        Assign(user, u);
        Assign(password, pw);
        Assign(path, pa);
    }
    Assign(port, po);
    return true;
}

bool SplitUserHostPath(const char* text, XString* host, bool* isSftp, XString* user, XString* password,
                       XString* path, XString* port) {
    std::string h, u, pw, pa, po;
    if (!SplitUserHostPathBytes(text, &h, isSftp, &u, &pw, &pa, &po))
        return false;
    Assign(host, h);
    Assign(user, u);
    Assign(password, pw);
    Assign(path, pa);
    Assign(port, po);
    return true;
}
