#include "app/upgrade/RtfText.h"

#include "platform/text/RtfText.h"

#include <QList>

#include <cctype>
#include <utility>

namespace upgrade {

namespace {

struct GroupState {
    bool bold = false;
    bool italic = false;
    bool skip = false;
    int unicodeSkip = 1;
};

class HtmlWriter {
public:
    void Text(QChar c, const GroupState& state) {
        if (state.skip)
            return;
        Style(state);
        switch (c.unicode()) {
        case '<': paragraph += QLatin1String("&lt;"); break;
        case '>': paragraph += QLatin1String("&gt;"); break;
        case '&': paragraph += QLatin1String("&amp;"); break;
        default: paragraph += c;
        }
    }
    void Raw(const char* html, const GroupState& state) {
        if (state.skip)
            return;
        Style(state);
        paragraph += QLatin1String(html);
    }
    void EndParagraph() {
        Close();
        html += QLatin1String("<p>") + paragraph + QLatin1String("</p>");
        paragraph.clear();
    }
    QString Finish() {
        Close();
        if (!paragraph.isEmpty())
            EndParagraph();
        return html;
    }

private:
    void Style(const GroupState& state) {
        if (state.bold != bold || state.italic != italic) {
            Close();
            if (state.bold)
                paragraph += QLatin1String("<b>");
            if (state.italic)
                paragraph += QLatin1String("<i>");
            bold = state.bold;
            italic = state.italic;
        }
    }
    void Close() {
        if (italic)
            paragraph += QLatin1String("</i>");
        if (bold)
            paragraph += QLatin1String("</b>");
        bold = italic = false;
    }

    QString html, paragraph;
    bool bold = false, italic = false;
};

// Control words that stand for one character of the text: lists and typographic quotes use them.
QChar SpecialCharacter(const QByteArray& word) {
    static const std::pair<const char*, char16_t> kCharacters[] = {
        {"bullet", u'\u2022'}, {"endash", u'\u2013'},    {"emdash", u'\u2014'},    {"lquote", u'\u2018'},
        {"rquote", u'\u2019'}, {"ldblquote", u'\u201c'}, {"rdblquote", u'\u201d'},
    };
    for (const auto& [name, character] : kCharacters)
        if (word == name)
            return QChar(character);
    return {};
}

// RTF's 8-bit bytes, plain or as "\'hh", are Windows-1252: its quotes and dashes are not control characters.
QChar Byte(char c) {
    return Windows1252Text(&c, 1).at(0);
}

bool IsDestination(const QByteArray& word) {
    static const char* const kSkipped[] = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header",
                                           "footer", "listtable", "listoverridetable", "expandedcolortbl",
                                           "generator", "themedata", "latentstyles"};
    for (const char* name : kSkipped)
        if (word == name)
            return true;
    return false;
}

} // namespace

QString RtfToHtml(const QByteArray& rtf) {
    HtmlWriter out;
    QList<GroupState> stack{GroupState{}};
    int pendingSkip = 0;
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n;) {
        GroupState& state = stack.last();
        const char c = rtf.at(i);
        if (c == '{') {
            stack.append(stack.last());
            ++i;
            // "{\*\destination ...}": a group this reader does not know.
            if (i + 1 < n && rtf.at(i) == '\\' && rtf.at(i + 1) == '*')
                stack.last().skip = true;
            continue;
        }
        if (c == '}') {
            if (stack.size() > 1)
                stack.removeLast();
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            if (pendingSkip > 0)
                --pendingSkip;
            else
                out.Text(Byte(c), state);
            ++i;
            continue;
        }
        ++i;
        if (i >= n)
            break;
        const char next = rtf.at(i);
        if (next == '\\' || next == '{' || next == '}') {
            out.Text(QChar::fromLatin1(next), state);
            ++i;
            continue;
        }
        if (next == '\'') {
            // Two hex digits exactly: an escape cut off at the end or with a sign gives no character.
            const QByteArray hex = rtf.mid(i + 1, 2);
            bool ok = hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex.at(0))) &&
                      std::isxdigit(static_cast<unsigned char>(hex.at(1)));
            const int code = ok ? hex.toInt(&ok, 16) : 0;
            i += 3;
            if (pendingSkip > 0)
                --pendingSkip;
            else if (ok)
                out.Text(Byte(char(code)), state);
            continue;
        }
        if (next == '~') {
            out.Raw("&nbsp;", state);
            ++i;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            // Other control symbols (\*, \-, \_ ...) carry no text this view shows.
            ++i;
            continue;
        }
        qsizetype start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(rtf.at(i))))
            ++i;
        const QByteArray word = rtf.mid(start, i - start);
        bool hasNumber = false;
        int number = 0;
        start = i;
        if (i < n && (rtf.at(i) == '-' || std::isdigit(static_cast<unsigned char>(rtf.at(i))))) {
            ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(rtf.at(i))))
                ++i;
            number = rtf.mid(start, i - start).toInt(&hasNumber);
        }
        if (i < n && rtf.at(i) == ' ')
            ++i;
        if (IsDestination(word)) {
            state.skip = true;
        } else if (word == "par") {
            if (!state.skip)
                out.EndParagraph();
        } else if (word == "line") {
            out.Raw("<br>", state);
        } else if (word == "tab") {
            out.Raw("&#9;", state);
        } else if (word == "b") {
            state.bold = !hasNumber || number != 0;
        } else if (word == "i") {
            state.italic = !hasNumber || number != 0;
        } else if (word == "plain") {
            state.bold = state.italic = false;
        } else if (word == "uc" && hasNumber) {
            state.unicodeSkip = qMax(0, number);
        } else if (const QChar special = SpecialCharacter(word); !special.isNull()) {
            out.Text(special, state);
        } else if (word == "u" && hasNumber) {
            const char16_t unit = static_cast<char16_t>(number < 0 ? number + 65536 : number);
            out.Text(QChar(unit), state);
            pendingSkip = state.unicodeSkip;
        }
    }
    return out.Finish();
}

} // namespace upgrade
