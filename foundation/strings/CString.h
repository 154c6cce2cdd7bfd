#pragma once
// The engine's holder of one string value: owns one reference and releases it when it goes. Byte texts are
// read as MacRoman, except operator=(const char*), which takes ASCII only. An empty holder holds nothing;
// a held string of length 0 is empty too, but not equal to an empty holder.

#include "foundation/strings/XString.h"
#include "platform/cf/CFString.h"
#include "platform/cf/MacTypes.h"

class CString {
public:
    CString() = default;
    CString(const char* text); // MacRoman; NULL gives the empty holder
    CString(CFStringRef text); // holds a copy; NULL gives the empty holder
    CString(const HFSUniStr255& name);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(CFStringRef text);
    CString& operator=(const HFSUniStr255& name);
    // ASCII only: NULL, or a text with a byte of 0x80 or more, leaves the holder empty.
    CString& operator=(const char* text);

    // A holder of a string whose one reference the caller owned (a Create or Copy function's result):
    // nothing is retained or released. NULL gives the empty holder.
    static CString Adopt(CFStringRef taken);

    // The held string, borrowed; NULL for the empty holder.
    CFStringRef Get() const { return str; }

    // The text in MacRoman; "" for the empty holder or a text MacRoman cannot hold.
    XString ToXString() const;

    CString& operator+=(CFStringRef text); // NULL is ignored
    CString& operator+=(const CString& text);

    // Literal, case-sensitive. Two empty holders are equal; an empty holder and "" are not.
    bool Equals(CFStringRef other) const;
    bool operator==(CFStringRef other) const { return Equals(other); }
    bool operator!=(CFStringRef other) const { return !Equals(other); }
    bool operator==(const CString& other) const { return Equals(other.str); }
    bool operator!=(const CString& other) const { return !Equals(other.str); }

    bool IsEmpty() const;
    CFIndex GetLength() const;
    UniChar CharAt(CFIndex index) const; // 0 out of range
    // Copies all GetLength() characters; false when empty.
    bool GetCharacters(UniChar* buffer) const;
    CFIndex Find(CFStringRef what) const;        // -1 when absent or empty
    CFIndex ReverseFind(CFStringRef what) const; // -1 when absent or empty

    // Holds the localized text for key, or the key itself when the string table lacks it.
    bool LoadLocalized(CFStringRef key);

    // The held string is the format; a NULL argument is shown as "?". False, text unchanged, when the
    // holder is empty or the format does not fit its arguments.
    bool Format(const char* text);
    bool Format(CFTypeRef a);
    bool Format(CFTypeRef a, CFTypeRef b);
    bool Format(CFTypeRef a, CFTypeRef b, CFTypeRef c);

    void RemoveSuffix(CFStringRef suffix);
    // "name -> target" becomes "name": the text is cut at its first ">" with the blanks, "-" and ">" before.
    void StripLinkTarget();

    // Path operations; style is one of the path styles (EPathStyle).
    void AddSlash();
    void RemoveTrailingSlash(int style);
    void AppendVMSDirComponent(CFStringRef name);
    // Local path arithmetic: "/a/b/" has last component "b" and parent "/a"; "/" + "x" is "/x".
    CString LastPathComponent() const;
    CString DeletingLastPathComponent() const;
    void AppendPathComponent(CFStringRef name);
    CString AppendingPathComponent(CFStringRef name) const;
    // The last component of a remote path in the given path style ("C:\\dir\\" gives "dir", "[A.B]" "B").
    CString LastRemotePathComponent(int style) const;

private:
    void Hold(CFStringRef taken); // takes over one reference, releasing the old string
    bool FormatWith(CFStringRef result);

    CFStringRef str = nullptr;
};

CString CStringConcat(const CString& a, const CString& b);
CString CStringConcat(CFStringRef a, const CString& b);
CString CStringConcat(const CString& a, CFStringRef b);

// At most the first 255 characters and their count; NULL gives count 0.
void CFStringToHFSUniStr255(CFStringRef text, HFSUniStr255* name);
