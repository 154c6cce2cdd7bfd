/*
 * Turns RTF bytes into a stream of characters, breaks and style changes for an RtfSink. Reader
 * walks the bytes once and keeps a stack of Group states: '{' pushes a copy of the top and '}'
 * pops it. Control words and symbols go through Control, Symbol and Word, which either change the
 * innermost Group or emit text. Every character and break passes through Shown, the one place that
 * drops fallback characters and skipped groups and tells the sink of a style change. RtfPlainText
 * collects the output in a PlainText sink, and Windows1252Text maps bytes one by one through the
 * same table.
 */
#include "platform/text/RtfText.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Windows-1252 where it differs from Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80 to 0x9F are looked up by their offset from 0x80, so 0x85 takes entry 5; every other
// byte becomes the character with its own value, so 0xE9 gives U+00E9.
QChar Cp1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// Destinations whose contents are not the document's text.
bool SkippedDestination(const QByteArray& word) {
    // Control has already split off the numeric parameter, so only the letters are compared here,
    // by a linear scan.
    static const char* const kSkipped[] = {
        "fonttbl",   "colortbl",  "stylesheet",        "info",    "pict",      "object",       "themedata",
        "datastore", "listtable", "listoverridetable", "rsidtbl", "generator", "latentstyles", "xmlnstbl",
        "header",    "headerl",   "expandedcolortbl",  "headerr", "headerf",   "footer",       "footerl",
        "footerr",   "footerf",   "fldinst",           "filetbl", "revtbl",    "bkmkstart",    "bkmkend",
        "nonshppict"};
    for (const char* skipped : kSkipped)
        if (word == skipped)
            return true;
    return false;
}

// The state a '{' inherits from its enclosing group and a '}' throws away.
struct Group {
    bool skip = false;
    bool bold = false;
    bool italic = false;
    int fallback = 1; // characters after "\uN" that stand in for it
};

// Holds references to the bytes and the sink, so both must outlive Read; ReadRtf uses each Reader
// once.
class Reader {
public:
    Reader(const QByteArray& rtf, RtfSink& sink) : iData(rtf), iSink(sink) {}

    void Read() {
        // The bottom group is never popped, so iGroups.back() is always valid: shown, plain, with
        // one fallback character.
        iGroups.push_back(Group{});
        while (iPos < iData.size()) {
            const char c = iData[iPos++];
            switch (c) {
            case '{':
                // A new group starts as a copy of its parent, so a skipped group hides every group
                // nested in it and styles carry inward.
                iGroups.push_back(iGroups.back());
                iPendingSkip = 0;
                break;
            case '}':
                // An unmatched '}' is ignored rather than emptying the stack.
                if (iGroups.size() > 1)
                    iGroups.pop_back();
                iPendingSkip = 0;
                break;
            case '\\':
                Control();
                break;
            // Raw line ends are only formatting; breaks come from control words or from a
            // backslash before a line end.
            case '\r':
            case '\n':
                break;
            default:
                Emit(Cp1252(static_cast<unsigned char>(c)));
                break;
            }
        }
    }

private:
    // Whether what comes next is the document's: not one of the fallbacks of a "\u" just read, not in a
    // dropped group. The sink learns of a new style just before the text it applies to.
    bool Shown() {
        if (iPendingSkip > 0) {
            --iPendingSkip;
            return false;
        }
        const Group& group = iGroups.back();
        if (group.skip)
            return false;
        // Style is compared only when something is about to be shown, so a style change with no
        // text after it, or one inside a dropped group, never reaches the sink.
        if (group.bold != iBold || group.italic != iItalic) {
            iBold = group.bold;
            iItalic = group.italic;
            iSink.Style(iBold, iItalic);
        }
        return true;
    }

    void Emit(QChar c) {
        if (Shown())
            iSink.Char(c);
    }

    void EmitBreak(RtfBreak kind) {
        if (Shown())
            iSink.Break(kind);
    }

    void Control() {
        // A backslash at the very end of the data is dropped.
        if (iPos >= iData.size())
            return;
        const char c = iData[iPos];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++iPos;
            Symbol(c);
            return;
        }
        QByteArray word;
        while (iPos < iData.size() && std::isalpha(static_cast<unsigned char>(iData[iPos])))
            word += iData[iPos++];
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (iPos < iData.size() && iData[iPos] == '-') {
            negative = true;
            ++iPos;
        }
        while (iPos < iData.size() && std::isdigit(static_cast<unsigned char>(iData[iPos]))) {
            hasParam = true;
            // Digits past this point are consumed but no longer added, which keeps the value below
            // 1,000,000,000 and inside even a 32-bit long.
            if (param < 100000000)
                param = param * 10 + (iData[iPos] - '0');
            ++iPos;
        }
        // A '-' with no digits after it is consumed and leaves hasParam false.
        if (negative)
            param = -param;
        // One space ends a control word and belongs to it.
        if (iPos < iData.size() && iData[iPos] == ' ')
            ++iPos;
        Word(word, hasParam, param);
    }

    void Symbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            Emit(QChar::fromLatin1(c));
            return;
        case '\'': {
            // Two hex digits exactly, no sign; an escape cut off at the end takes what is left of it.
            const qsizetype end = std::min<qsizetype>(iPos + 2, iData.size());
            const bool ok = end - iPos == 2 && std::isxdigit(static_cast<unsigned char>(iData[iPos])) &&
                            std::isxdigit(static_cast<unsigned char>(iData[iPos + 1]));
            // For example, "\'e9" reads 0xE9, which Cp1252 gives as U+00E9; "\'zz" consumes both
            // bytes and shows nothing.
            const int value = ok ? iData.mid(iPos, 2).toInt(nullptr, 16) : 0;
            iPos = end;
            if (ok)
                Emit(Cp1252(static_cast<unsigned char>(value)));
            return;
        }
        case '*':
            // Marks the innermost group, the one the preceding '{' opened, so the whole
            // destination is dropped until its '}'.
            iGroups.back().skip = true;
            return;
        case '~':
            Emit(QChar(0x00A0));
            return;
        case '_':
            Emit(QChar(0x2011));
            return;
        case '\r':
        case '\n':
            // A backslash followed by a raw line end counts as "\par".
            EmitBreak(RtfBreak::Paragraph);
            return;
        default: // "\-" (optional hyphen), "\:" and the rest show nothing
            return;
        }
    }

    void Word(const QByteArray& word, bool hasParam, long param) {
        if (SkippedDestination(word)) {
            iGroups.back().skip = true;
            return;
        }
        // The length is clamped to what is left, so a length past the end stops the reader rather
        // than moving iPos beyond the data.
        if (word == "bin") {
            // Binary data of that many bytes follows; none of it is text.
            if (hasParam && param > 0)
                iPos += std::min<qsizetype>(param, iData.size() - iPos);
            return;
        }
        if (word == "uc") {
            iGroups.back().fallback = hasParam && param >= 0 ? static_cast<int>(param) : 1;
            return;
        }
        if (word == "b") {
            // "\b" and "\b1" turn bold on and "\b0" turns it off; "\i" works the same.
            iGroups.back().bold = !hasParam || param != 0;
            return;
        }
        if (word == "i") {
            iGroups.back().italic = !hasParam || param != 0;
            return;
        }
        if (word == "plain") {
            iGroups.back().bold = iGroups.back().italic = false;
            return;
        }
        // A value no UTF-16 unit has, signed or not, stands for nothing and has no fallback.
        if (word == "u" && hasParam && param >= -32768 && param <= 65535) {
            const long unit = param < 0 ? param + 65536 : param;
            iPendingSkip = 0;
            Emit(QChar(static_cast<char16_t>(unit & 0xFFFF)));
            iPendingSkip = iGroups.back().fallback;
            return;
        }
        // Any other control word, known or not, shows nothing; its parameter and trailing space
        // are already consumed.
        if (word == "par" || word == "sect" || word == "page" || word == "row")
            EmitBreak(RtfBreak::Paragraph);
        else if (word == "line")
            EmitBreak(RtfBreak::Line);
        else if (word == "tab" || word == "cell")
            EmitBreak(RtfBreak::Tab);
        else if (word == "emdash")
            Emit(QChar(0x2014));
        else if (word == "endash")
            Emit(QChar(0x2013));
        else if (word == "bullet")
            Emit(QChar(0x2022));
        else if (word == "lquote")
            Emit(QChar(0x2018));
        else if (word == "rquote")
            Emit(QChar(0x2019));
        else if (word == "ldblquote")
            Emit(QChar(0x201C));
        else if (word == "rdblquote")
            Emit(QChar(0x201D));
    }

    const QByteArray& iData;
    RtfSink& iSink;
    qsizetype iPos = 0;
    std::vector<Group> iGroups;
    int iPendingSkip = 0;
    bool iBold = false; // the style the sink was last told
    bool iItalic = false;
};

class PlainText : public RtfSink {
public:
    void Char(QChar c) override { text += c; }
    void Break(RtfBreak kind) override {
        // Paragraph and line ends both become "\n".
        text += kind == RtfBreak::Tab ? QLatin1Char('\t') : QLatin1Char('\n');
    }

    QString text;
};

} // namespace

void ReadRtf(const QByteArray& rtf, RtfSink& sink) {
    Reader(rtf, sink).Read();
}

QString RtfPlainText(const QByteArray& rtf) {
    PlainText sink;
    ReadRtf(rtf, sink);
    return sink.text;
}

QString Windows1252Text(const char* bytes, qsizetype length) {
    // One QChar per byte, so the result has exactly length characters; Uninitialized is enough
    // because the loop writes every position.
    QString text(length, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < length; ++i)
        out[i] = Cp1252(static_cast<unsigned char>(bytes[i]));
    return text;
}
