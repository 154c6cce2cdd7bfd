#include "platform/strings/StringTable.h"
#include "platform/cf/CFBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        EXPECT_EQ(table.value("a"), "1");
    }
}

TEST(StringTable, NamesEachRepeatOfAKeyAndKeepsItsLastText) {
    const QByteArray content = "\"a\" = \"1\";\n\"b\" = \"2\";\n\"a\" = \"3\";\n\"a\" = \"4\";\n";
    QHash<QString, QString> table;
    QStringList repeated;
    ASSERT_TRUE(strings::ParseStringTable(content, table, nullptr, &repeated));
    EXPECT_EQ(repeated, (QStringList{"a", "a"}));
    EXPECT_EQ(table.value("a"), "4");
}

// A key given twice shows one of its texts and hides the other, whichever caller meant it.
TEST(StringTable, NoStringsFileOfTheProjectGivesAKeyTwice) {
    ASSERT_FALSE(strings::StringTablePath().isEmpty());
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
    EXPECT_EQ(LoadLocalized("StatBINAR"), "Binary: ");
    EXPECT_EQ(LoadLocalized("NoSuchKey"), "NoSuchKey");

    CFStringRef found =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("StatASCII"), nullptr, nullptr);
    CFStringRef missing =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("NoSuchKey"), nullptr, nullptr);
    EXPECT_EQ(CFStringGetQString(found), "Text: ");
    EXPECT_EQ(CFStringGetQString(missing), "NoSuchKey");
    CFRelease(found);
    CFRelease(missing);
}

} // namespace
