#pragma once
// The owned byte string of all engine code: server paths, names, reply texts and file-system paths. It may
// hold no text at all (NULL), which most operations treat as "" and a few tell apart; texts are bytes in no
// assumed encoding and end at their first NUL byte.

#include "platform/cf/CFData.h"
#include "platform/cf/CFString.h"

#include <cstddef>
#include <string>

class XString {
public:
    // start -1 means 0 and is clamped to the end of the text; length -1 means the rest. A NULL text gives "".
    XString(const char* text = nullptr, int start = -1, int length = -1);
    XString(std::nullptr_t) : XString(static_cast<const char*>(nullptr)) {}
    // The data's bytes; a NUL among them ends the text. NULL data gives "".
    explicit XString(CFDataRef data);
    XString(const XString& other); // a NULL text stays NULL
    XString(XString&& other) noexcept;
    ~XString() = default;

    XString& operator=(const char* text); // NULL gives a NULL text
    XString& operator=(std::nullptr_t) { return *this = static_cast<const char*>(nullptr); }
    // The string in MacRoman. NULL, or a string with a character MacRoman lacks, gives "".
    XString& operator=(CFStringRef text);
    XString& operator=(const XString& other);
    XString& operator=(XString&& other) noexcept;
    XString& operator+=(const char* text); // NULL is ignored
    // Overwrites every byte the text held (its spare capacity too) before it becomes "": a secret must not
    // linger in freed memory, where a plain assignment would leave it.
    void Wipe();

    // The text, or nullptr for a NULL text.
    const char* Text() const { return isNull ? nullptr : text.c_str(); }
    bool IsNull() const { return isNull; }
    bool IsEmpty() const { return text.empty(); }
    int Length() const { return static_cast<int>(text.size()); }

    XString Left(int n) const;
    XString Right(int n) const;
    XString Mid(int start, int length = -1) const;
    XString Abbreviate() const; // over 49 bytes: first 25, " ... ", last 25
    char CharAt(int index) const;
    void SetCharAt(int index, char ch);

    int Find(const char* what) const;
    int FindChar(char ch) const;
    int ReverseFindChar(char ch) const;

    bool operator==(const char* other) const;
    bool operator!=(const char* other) const { return !(*this == other); }
    bool operator>(const char* other) const;
    bool operator<(const char* other) const;

    // Removes the bytes 0x00-0x20 at both ends.
    void Trim();
    // Replaces occurrences of search, each time looking again from the start, so "//" by "/" collapses every
    // run of slashes. A replacement that holds the search text (or an empty search) would never end: the copy
    // comes back unchanged.
    static XString Replace(const XString& source, const char* search, const char* replacement);
    static bool WildcardMatchEither(const char* a, const char* b);

    // Path operations; style is one of the path styles (EPathStyle).
    int DetectPathStyle() const;
    void RemoveTrailingSlash(int style);
    void RemoveTrailingBracket();
    bool EndsWithSlash() const;
    void AddSlash(const char* separator);
    void AppendPathComponent(const char* name, int style, bool isFile);
    void AppendVMSComponent(const char* name, bool isFile);
    // These three first remove a trailing separator from the source itself.
    static XString LastComponent(XString& source);
    static XString LastComponentOrRoot(XString& source);
    static XString ParentPath(XString& source);
    // 0: not inside (or either empty), 1: the same path, 2: inside, with rest the part below the folder.
    int IsSubPathOf(const char* folder, XString* rest) const;
    bool IsAbsolutePath(int style) const;

    // A new data value with the text, without its terminator (empty for a NULL text); the caller releases it.
    CFDataRef CreateCFData() const;

private:
    void SetBytes(const char* bytes, std::size_t n);

    std::string text; // never holds a NUL byte
    bool isNull = false;
};

XString XStringConcat(const XString& a, const XString& b);
XString XStringConcat(const XString& a, const char* b);
XString XStringConcat(const char* a, const XString& b);
XString XStringConcat(const XString& a, char b);
XString XStringConcat(char a, const XString& b);

// "?" matches one byte, "*" one or more bytes (never none), anything else itself; case-sensitive.
bool WildcardMatch(const char* pattern, const char* text);

// Copies at most size - 1 bytes and terminates; NULL gives "".
void CopyCStringBounded(char* dst, const char* src, std::size_t size);

// The last component and the parent of a remote path. With *vms set the path is a VMS one ('[dir.sub]name');
// the last component tells through *vms whether it is a folder (set) or a file (cleared).
void RemotePathLastComponent(XString* out, XString* path, bool* vms);
void RemotePathParent(XString* out, XString* path, bool* vms);
