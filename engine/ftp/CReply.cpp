#include "engine/ftp/CReply.h"

#include "engine/EngineConstants.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The value of the digits the text starts with (at most `limit` of them); 0 when it starts with none.
int LeadingNumber(const char* s, size_t limit) {
    int value = 0;
    for (size_t i = 0; i < limit && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10 + (s[i] - '0');
    return value;
}

// The next token at or after `pos`, skipping leading separators; the token ends at the next separator.
// Returns false when only separators remain. `end` is the position of the separator that ended the token.
bool NextToken(const char* line, size_t length, size_t pos, const char* separators, size_t& begin,
               size_t& end) {
    while (pos < length && std::strchr(separators, line[pos]) != nullptr)
        ++pos;
    if (pos >= length)
        return false;
    begin = pos;
    while (pos < length && std::strchr(separators, line[pos]) == nullptr)
        ++pos;
    end = pos;
    return true;
}

// The text up to its first CR; the CR becomes a LF that ends it.
std::string CutAtCarriageReturn(const char* s) {
    std::string out(s);
    const size_t cr = out.find('\r');
    if (cr != std::string::npos)
        out.replace(cr, std::string::npos, "\n");
    return out;
}

} // namespace

CReply::CReply(bool withBuffer) {
    if (withBuffer) {
        text = std::make_unique<char[]>(kReplyBufferBytes);
        text[0] = 0;
    }
}

CReply::CReply(const char* line, bool withBuffer) : CReply(withBuffer) {
    Parse(line);
}

CReply::CReply(const CReply& other) : CReply(false) {
    *this = other;
}

CReply& CReply::operator=(const CReply& other) {
    if (this == &other)
        return *this;
    code = other.code;
    replyClass = other.replyClass;
    multiLine = other.multiLine;
    empty = other.empty;
    if (other.text) {
        if (!text)
            text = std::make_unique<char[]>(kReplyBufferBytes);
        SetText(other.text.get(), std::strlen(other.text.get()));
    } else {
        text.reset();
    }
    return *this;
}

CReply& CReply::operator=(const char* line) {
    Parse(line);
    return *this;
}

void CReply::Clear() {
    code = 0;
    replyClass = 0;
    multiLine = false;
    empty = false;
    if (text)
        text[0] = 0;
}

void CReply::SetText(const char* bytes, size_t length) {
    if (!text)
        return;
    length = std::min<size_t>(length, kReplyTextMax);
    std::memmove(text.get(), bytes, length);
    text[length] = 0;
}

void CReply::Parse(const char* line) {
    if (line == nullptr)
        line = "";
    const size_t length = std::strlen(line);
    const int lead = LeadingNumber(line, 3);

    multiLine = false;
    size_t begin = 0, end = 0;
    if (!NextToken(line, length, 0, lead != 0 ? " \t\r\n" : "\r\n", begin, end)) {
        empty = true;
        return;
    }
    empty = false;

    if (lead == 0) {
        // A continuation line without a code: the code of the reply stays, the line is the text.
        SetText(line, length);
        return;
    }

    const size_t tokenLength = end - begin;
    if (tokenLength >= 4 && line[begin + 3] == '-') {
        multiLine = true;
        code = LeadingNumber(line + begin, 3);
    } else {
        code = LeadingNumber(line + begin, std::min<size_t>(tokenLength, 9)); // bounded: no overflow
    }
    replyClass = code > 99 ? code / 100 : code / 10;

    if (!text)
        return;
    if (multiLine) {
        // The rest of the line as read, line end included.
        SetText(line + std::min<size_t>(4, length), length - std::min<size_t>(4, length));
    } else if (end < length && NextToken(line, length, end + 1, "\r\n", begin, end)) {
        SetText(line + begin, end - begin);
    } else {
        SetText("", 0);
    }
}

void CReply::AddLine(const char* line, bool prepend) {
    if (!text || line == nullptr)
        return;
    if (std::strlen(text.get()) >= static_cast<size_t>(kReplyAddLineMax))
        return;
    const std::string current = CutAtCarriageReturn(text.get());
    const std::string added = CutAtCarriageReturn(line);
    const std::string joined = prepend ? added + current : current + added;
    SetText(joined.data(), std::min<size_t>(joined.size(), kReplyAddLineMax));
}
