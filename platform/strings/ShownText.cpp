#include "platform/strings/ShownText.h"

#include <algorithm>

namespace strings {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;
// The Control Pictures block draws C0 controls at this offset, DEL at its own place.
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
constexpr char16_t kDelete = 0x7F;

// Matches the marks, embeddings, overrides and isolates the header calls reordering. U+2068 and
// U+2069 are among them, so a name holding its own isolate shows "<U+2069>" rather than closing
// the wrapper early.
bool ReordersText(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString FillFormat(const QString& format, const QStringList& args) {
    QString out;
    out.reserve(format.size() + 16);
    // Only "%@" and "%s" advance this; numbered holders do not. For example, "%@ %1 %@" with args
    // [a, b] gives "a a b".
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A '%' as the very last character has nothing to name and is copied as it is.
        if (c != u'%' || i + 1 == format.size()) {
            out.append(c);
            continue;
        }
        const QChar n = format[i + 1];
        qsizetype arg = -1;
        if (n == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        if (n == u'@' || n == u's')
            arg = next++;
        else if (n >= u'1' && n <= u'9')
            arg = n.unicode() - u'1';
        // Example: "%3" with two args gives arg 2, which is out of range. The '%' is copied, and
        // the next round copies '3' as plain text, so "%3" stays.
        if (arg < 0 || arg >= args.size()) {
            out.append(c);
            continue;
        }
        out.append(args[arg]);
        // Skips the holder's letter. The appended argument is never scanned again, so a "%1"
        // inside it stays literal.
        ++i;
    }
    return out;
}

namespace {

// Below 0x20 and DEL get a Control Pictures glyph; other controls, line and paragraph separators
// and reordering characters get a "<U+XXXX>" code.
bool NeedsStandIn(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || u == kDelete || c.category() == QChar::Other_Control || ReordersText(u) ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

} // namespace

QString ShownCharacters(const QString& text) {
    // The list asks for every row's name on each paint: a name without such characters is handed back as it
    // is, shared rather than copied.
    if (std::none_of(text.begin(), text.end(), NeedsStandIn))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!NeedsStandIn(c))
            out.append(c);
        else if (u < 0x20)
            out.append(QChar(char16_t(kControlPictures + u)));
        else if (u == kDelete)
            out.append(QChar(kDeletePicture));
        else
            out.append(
                QStringLiteral("<U+%1>").arg(QString::number(u, 16).toUpper().rightJustified(4, u'0')));
    }
    return out;
}

QString ShownName(const QString& name) {
    // An empty name gets no isolate pair, so callers can still test it for emptiness.
    if (name.isEmpty())
        return name;
    return QChar(kFirstStrongIsolate) + ShownCharacters(name) + QChar(kPopDirectionalIsolate);
}

} // namespace strings
