#pragma once
// Splitting an "ftp://" or "sftp://" address into host, user, password, path and port for the URL handler,
// the droplet commands, the protocol clients and the quick-connect code. Every out value may be NULL.

#include "foundation/strings/XString.h"

#include <string>

// Resets every given out value (host to the text itself, the others to ""), then parses the text as a URL
// ("sftp://" or "ftp://" is put in front of a text without either, as *isSftp already says) and fills in the
// parts it has, host, user, password and path in MacRoman; a text that is no URL goes through
// SplitUserHostPath. False only for a NULL text.
bool ParseConnectionURL(const char* text, XString* host, bool* isSftp, XString* user, XString* password,
                        XString* path, XString* port);

// The forgiving splitter for texts that are no URL: "[user[:password]@]host[:port][/path]" after an optional
// "ftp://" or "sftp://" (which sets *isSftp; without a scheme *isSftp stays). Host, user and path are
// percent-decoded.
bool SplitUserHostPath(const char* text, XString* host, bool* isSftp, XString* user, XString* password,
                       XString* path, XString* port);

// The same over byte strings; a URL's parts stay in UTF-8. *fromUrl, when given, says whether the text was
// taken as a URL: only then is the path still percent-encoded (the forgiving splitter decodes it).
bool ParseConnectionURLBytes(const char* text, std::string* host, bool* isSftp, std::string* user,
                             std::string* password, std::string* path, std::string* port,
                             bool* fromUrl = nullptr);
bool SplitUserHostPathBytes(const char* text, std::string* host, bool* isSftp, std::string* user,
                            std::string* password, std::string* path, std::string* port);

// An address ("scheme://[user[:password]@]host..." or "[user[:password]@]host...") without the password of
// its user information: what a store keeps of an address typed with one. Anything else comes back unchanged.
// *password, when given, becomes the password as written ("" for none).
std::string AddressWithoutPassword(const std::string& text, std::string* password = nullptr);
// The same without the whole user information: what a message or a log line quotes of an address.
std::string AddressWithoutUserInfo(const std::string& text);
