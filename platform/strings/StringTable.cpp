/*
 * Finds and parses the program's strings file once, then answers lookups by key. SharedTable tries
 * the installed location beside the executable, then the source tree, and parses the first file
 * that opens; path and entries then stay fixed for the program's life. ParseStringTable decodes
 * the bytes as UTF-8 and runs Parser, a hand-written scanner, over them. LoadLocalized falls back
 * to the key itself when the table lacks it.
 */
#include "platform/strings/StringTable.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace strings {

namespace {

struct Table {
    QString path;
    QHash<QString, QString> entries;
};

QString ExecutableFolder() {
    char buffer[4096];
    // readlink does not terminate its result, so one byte is held back for the '\0'. On failure
    // the folder is empty and only the source-tree path is tried.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(buffer)).absolutePath();
}

const Table& SharedTable() {
    static Table table;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single load. Afterwards table is only
    // read, which is why callers can use it without a lock.
    std::call_once(once, [] {
        QStringList candidates;
        const QString exeFolder = ExecutableFolder();
        if (!exeFolder.isEmpty())
            candidates << exeFolder + "/../share/kestrow/strings/Localizable.strings";
        candidates << QStringLiteral(KESTROW_SOURCE_DIR "/resources/strings/Localizable.strings");
        for (const QString& candidate : candidates) {
            QFile file(candidate);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            table.path = QFileInfo(candidate).canonicalFilePath();
            int line = 0;
            // A malformed file still counts as found: the entries before the fault are kept, and
            // the return below ends the search without trying the next candidate.
            if (!ParseStringTable(file.readAll(), table.entries, &line))
                std::fprintf(stderr, "Kestrow: %s: malformed entry at line %d\n", qPrintable(table.path),
                             line);
            return;
        }
        // Path and entries stay empty, so StringTablePath answers "" and every lookup answers its
        // key.
        std::fprintf(stderr, "Kestrow: no string table found; showing keys\n");
    });
    return table;
}

class Parser {
public:
    explicit Parser(const QString& text) : s(text) {}

    // Each round reads one "key" = "value"; entry with blanks and comments allowed between the
    // tokens. Running out of text right after the blanks is the only successful end.
    bool Parse(QHash<QString, QString>& table, QStringList* repeatedKeys) {
        QSet<QString> seen;
        for (;;) {
            SkipBlanksAndComments();
            if (failed)
                return false;
            if (at >= s.size())
                return true;
            QString key, value;
            if (!Quoted(key))
                return false;
            SkipBlanksAndComments();
            if (!Expect('='))
                return false;
            SkipBlanksAndComments();
            if (!Quoted(value))
                return false;
            SkipBlanksAndComments();
            if (!Expect(';'))
                return false;
            // seen covers only this content, so a key the caller's table already held before this
            // parse is not reported as repeated.
            if (repeatedKeys != nullptr && seen.contains(key))
                *repeatedKeys << key;
            seen.insert(key);
            // insert replaces the earlier value, so the last text given for a key wins.
            table.insert(key, value);
        }
    }

    int Line() const { return line; }

private:
    void SkipBlanksAndComments() {
        while (at < s.size()) {
            const QChar c = s[at];
            if (c == '\n') {
                ++line;
                ++at;
            } else if (c.isSpace()) {
                ++at;
            } else if (s.mid(at, 2) == QLatin1String("//")) {
                while (at < s.size() && s[at] != '\n')
                    ++at;
            } else if (s.mid(at, 2) == QLatin1String("/*")) {
                const qsizetype end = s.indexOf(QLatin1String("*/"), at + 2);
                if (end < 0) {
                    failed = true;
                    return;
                }
                // Counts the newlines inside the comment so that Line still names the right line
                // after it.
                line += s.mid(at, end - at).count('\n');
                at = end + 2;
            } else {
                return;
            }
        }
    }

    bool Expect(char c) {
        if (at < s.size() && s[at] == QLatin1Char(c)) {
            ++at;
            return true;
        }
        return false;
    }

    bool Quoted(QString& out) {
        if (!Expect('"'))
            return false;
        while (at < s.size()) {
            const QChar c = s[at++];
            if (c == '"')
                return true;
            // The raw newline is consumed without counting it, so the error line reported is the
            // one where the entry began.
            if (c == '\n')
                return false; // one entry per line: an unclosed quote is a fault, not a longer text
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character of the content has no escape to read.
            if (at >= s.size())
                return false;
            const QChar e = s[at++];
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == '"' || e == '\\')
                out += e;
            else
                return false;
        }
        return false;
    }

    const QString s;
    qsizetype at = 0;
    // Lines count from 1, and only SkipBlanksAndComments advances the count.
    int line = 1;
    bool failed = false;
};

} // namespace

QString StringTablePath() {
    return SharedTable().path;
}

bool ParseStringTable(const QByteArray& content, QHash<QString, QString>& table, int* errorLine,
                      QStringList* repeatedKeys) {
    // QString::fromUtf8 replaces invalid byte sequences with U+FFFD rather than failing, so bad
    // encoding never makes the parse fail.
    Parser parser(QString::fromUtf8(content));
    const bool ok = parser.Parse(table, repeatedKeys);
    // errorLine is written only on failure and may be null.
    if (!ok && errorLine)
        *errorLine = parser.Line();
    return ok;
}

} // namespace strings

QString LoadLocalized(const QString& key) {
    const auto& entries = strings::SharedTable().entries;
    auto it = entries.constFind(key);
    return it == entries.constEnd() ? key : it.value();
}
