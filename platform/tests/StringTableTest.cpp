/*
 * Checks the parser for .strings tables (quoted key, equals sign, quoted text, semicolon, with
 * C-style comments and backslash escapes) and then the project's own tables. Each project table
 * has to parse without a repeated key, and a lookup of a missing key has to give the key back. The
 * last test walks the source tree: a regular expression finds calls to the lookup functions,
 * CallArguments cuts out each call's argument text, and every key-shaped literal there or in a
 * layout file must be in the main table.
 */
#include "platform/strings/StringTable.h"
#include "platform/cf/CFBundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(StringTable, ParsesEntriesCommentsAndEscapes) {
    const QByteArray content = "/* header\n   comment */\n"
                               "\"plain\" = \"Plain text\";\n"
                               "// a line comment\n"
                               "\"escaped\"=\"say \\\"hi\\\"\\n\\\\ done\";  /* trailing */\n"
                               "\"caf\xc3\xa9\" = \"\xc3\xa9t\xc3\xa9\";\n";
    QHash<QString, QString> table;
    ASSERT_TRUE(strings::ParseStringTable(content, table));
    // Three entries: the block, line and trailing comments add none.
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(table.value("plain"), "Plain text");
    EXPECT_EQ(table.value("escaped"), "say \"hi\"\n\\ done");
    EXPECT_EQ(table.value(QString::fromUtf8("caf\xc3\xa9")), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
}

TEST(StringTable, ReportsTheLineOfAMalformedEntryAndKeepsTheOnesBefore) {
    struct Case {
        QByteArray content;
        int line;
    } cases[] = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n", 3},     // missing ";"
        {"\"a\" = \"1\";\n\"b\" = \"open\n\";", 2}, // a quote left open at the end of the line
        {"\"a\" = \"1\";\n/* never closed", 2},
        {"\"a\" = \"1\";\n\"b\" = \"bad \\q\";", 2},
    };
    for (const Case& c : cases) {
        QHash<QString, QString> table;
        int line = 0;
        EXPECT_FALSE(strings::ParseStringTable(c.content, table, &line)) << c.content.constData();
        EXPECT_EQ(line, c.line) << c.content.constData();
        // Entries parsed before the fault stay in the table.
        EXPECT_EQ(table.value("a"), "1");
    }
}

TEST(StringTable, NamesEachRepeatOfAKeyAndKeepsItsLastText) {
    const QByteArray content = "\"a\" = \"1\";\n\"b\" = \"2\";\n\"a\" = \"3\";\n\"a\" = \"4\";\n";
    QHash<QString, QString> table;
    QStringList repeated;
    ASSERT_TRUE(strings::ParseStringTable(content, table, nullptr, &repeated));
    // A key is listed once for each time it comes again after its first, so "a", given three
    // times, appears twice.
    EXPECT_EQ(repeated, (QStringList{"a", "a"}));
    EXPECT_EQ(table.value("a"), "4");
}

// A key given twice shows one of its texts and hides the other, whichever caller meant it.
TEST(StringTable, NoStringsFileOfTheProjectGivesAKeyTwice) {
    ASSERT_FALSE(strings::StringTablePath().isEmpty());
    // The other .strings files are found in the main table's folder.
    const QDir folder = QFileInfo(strings::StringTablePath()).dir();
    const QStringList files = folder.entryList({"*.strings"}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QHash<QString, QString> table;
        QStringList repeated;
        EXPECT_TRUE(strings::ParseStringTable(file.readAll(), table, nullptr, &repeated))
            << name.toStdString();
        EXPECT_TRUE(repeated.isEmpty()) << name.toStdString() << ": " << repeated.join(", ").toStdString();
    }
}

TEST(StringTable, TheProjectTableLoadsAndAMissingKeyGivesTheKey) {
    ASSERT_FALSE(strings::StringTablePath().isEmpty());
    QFile file(strings::StringTablePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, QString> table;
    int line = 0;
    EXPECT_TRUE(strings::ParseStringTable(file.readAll(), table, &line)) << "line " << line;
    // LoadLocalized and the bundle lookup below do not use the table filled above; both give the
    // key back when it is missing.
    EXPECT_EQ(LoadLocalized("StatBINAR"), "Binary: ");
    EXPECT_EQ(LoadLocalized("NoSuchKey"), "NoSuchKey");

    CFStringRef found =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("StatASCII"), nullptr, nullptr);
    CFStringRef missing =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("NoSuchKey"), nullptr, nullptr);
    EXPECT_EQ(CFStringGetQString(found), "Text: ");
    EXPECT_EQ(CFStringGetQString(missing), "NoSuchKey");
    // The Copy functions hand back strings the caller owns, so each is released here.
    CFRelease(found);
    CFRelease(missing);
}

// The text of a call's arguments, from just after its "(" to its matching ")"; literals are stepped over
// whole.
QString CallArguments(const QString& source, qsizetype open) {
    // depth starts at 1 for the "(" that open points just past. Worked: for f(a,"x)") with open 2,
    // the ) inside the quotes is stepped over with its literal, the last ) brings depth to 0, at
    // ends at 9, and mid(2, 6) gives a,"x)".
    int depth = 1;
    qsizetype at = open;
    while (at < source.size() && depth > 0) {
        const QChar c = source[at];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal.
            for (++at; at < source.size() && source[at] != '"'; ++at)
                if (source[at] == '\\')
                    ++at;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        }
        ++at;
    }
    // at has moved one past the closing bracket, hence the − 1 that leaves it out.
    return source.mid(open, at - open - 1);
}

// A question, alert, menu item or sheet that is handed a key the table lacks shows the key itself
// ("TMRealyQuit"). Every literal key the program passes to the functions that look keys up, and every key a
// window layout names, must have its text.
TEST(StringTable, EveryKeyTheProgramShowsHasAText) {
    QFile file(strings::StringTablePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, QString> table;
    ASSERT_TRUE(strings::ParseStringTable(file.readAll(), table, nullptr));

    // m.capturedEnd() is just after the "(", which is what CallArguments expects as open;
    // captured(1) is the function name used in the report.
    static const QRegularExpression call(
        QStringLiteral(R"(\b(LoadLocalized|LocalizedText|FillMessage|keyed|ShowSheetFromRes|ShowCheckSheet|)"
                       R"(SetButtonsTextTemp|SetButtonOKTemp|FormatMessage|FormatMessageNS|FormatMessageCF|)"
                       R"(Localized|ShowErrorSheet)\s*\()"));
    // captured(1) is the literal's content without its quotes, with escapes left as written.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    // Only identifier-like literals count as keys; a sentence passed straight through is left
    // alone.
    static const QRegularExpression keyShape(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9_.]*$)"));
    static const QRegularExpression layoutKey(QStringLiteral(
        R"re(<property name="(?:textKey|titleKey|toolTipKey)"[^>]*>\s*<string>([^<]*)</string>)re"));
    // Where the program's own code is; tests and tools name keys that must be missing.
    static const QSet<QString> skipped = {"tests", "endtoend", "journey", "build",
                                          "tools", "testenv",  "bench"};

    QStringList missing;
    int keysSeen = 0;
    const QDir top(QStringLiteral(KESTROW_SOURCE_DIR));
    QDirIterator it(top.path(), {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = top.relativeFilePath(path);
        const QStringList parts = relative.split('/');
        // parts.end() − 1 leaves out the file name, so only folder names are tested: the skipped
        // set, anything starting with build, and hidden folders.
        if (std::any_of(parts.begin(), parts.end() - 1, [](const QString& part) {
                return skipped.contains(part) || part.startsWith(QLatin1String("build")) ||
                       part.startsWith('.');
            }))
            continue;
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << relative.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        const auto check = [&](const QString& key, const QString& where) {
            if (!keyShape.match(key).hasMatch())
                return; // a whole sentence handed over as it is, not a key
            ++keysSeen;
            if (!table.contains(key))
                missing << key + " (" + where + ")";
        };
        // Layout files are only searched for key properties, never for calls.
        if (path.endsWith(QLatin1String(".ui"))) {
            for (const auto& m : layoutKey.globalMatch(text))
                check(m.captured(1), relative);
            continue;
        }
        for (const auto& m : call.globalMatch(text)) {
            const QString arguments = CallArguments(text, m.capturedEnd());
            for (const auto& l : literal.globalMatch(arguments))
                check(l.captured(1), relative + " " + m.captured(1));
        }
    }
    // The floor on keys seen makes sure the patterns still match something; otherwise an empty
    // missing list would prove nothing.
    EXPECT_GT(keysSeen, 200);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
}

} // namespace
