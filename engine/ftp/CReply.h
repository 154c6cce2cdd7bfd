#pragma once

#include <memory>

// One reply of an FTP server: its code, its class and its text. Parses reply lines, including the lines of a
// multi-line reply ("220-..." opens it, "220 ..." ends it).
class CReply {
public:
    explicit CReply(bool withBuffer = true);
    CReply(const char* line, bool withBuffer);
    CReply(const CReply& other);
    CReply& operator=(const CReply& other);
    CReply& operator=(const char* line);
    ~CReply() = default;

    // The text, or nullptr for a reply made without a buffer.
    const char* GetText() const { return text.get(); }

    void Clear();
    void Parse(const char* line);
    // Accumulates the lines of a multi-line reply; each part is cut at its first CR, which becomes a LF.
    void AddLine(const char* line, bool prepend);

    int code = 0;           // 0 when none
    int replyClass = 0;     // code / 100, or code / 10 below 100
    bool multiLine = false; // the line parsed last opened a multi-line reply
    bool empty = false;     // the line parsed last held no token

private:
    void SetText(const char* bytes, size_t length);

    std::unique_ptr<char[]> text; // kReplyBufferBytes when present, always 0-terminated
};
