// The desktop's default applications set and read back through the real xdg-mime, in XDG folders of the
// test's own, and the batch forms through the real kestrow-handlers program.
#include "app/DefaultHandlers.h"
#include "app/tests/TemporaryXdg.h"
#include "foundation/prefs/NAppHelp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A stream whose text a test reads back.
class Captured {
public:
    // open_memstream hands back a stream whose writes land in a buffer it grows itself, reporting
    // that buffer's address and length through data and size.
    Captured() : file(open_memstream(&data, &size)) {}
    // The stream is closed before the buffer is freed, because closing is what last updates data
    // and size, and after closing the buffer belongs to whoever called open_memstream.
    ~Captured() {
        std::fclose(file);
        std::free(data);
    }
    // Flushing first makes data and size cover everything written so far. The text builds up over
    // a Captured's life, so a second call also returns what the first one returned, as the
    // two-message check on the shared err near the end of the role test expects.
    std::string Text() {
        std::fflush(file);
        return std::string(data, size);
    }
    // Public so that a test can pass it into a HandlerOutput as the output or error stream.
    FILE* file;

private:
    char* data = nullptr;
    size_t size = 0;
};

// Each test gets its own TemporaryXdg, and every default is read back through the real xdg-mime,
// so the tests are skipped when xdg-mime cannot be found.
class DefaultHandlers : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
        ASSERT_TRUE(xdg.IsValid());
    }
    QString Path(const QString& relative) const { return xdg.Path(relative); }
    // ASSERT_TRUE inside a helper only leaves the helper on failure; the test goes on after
    // recording the failure.
    void WriteFile(const QString& relative, const QByteArray& text) {
        ASSERT_TRUE(xdg.WriteFile(relative, text));
    }
    void WriteEntry(const QString& id, const char* name, const char* mimeTypes) {
        ASSERT_TRUE(xdg.WriteEntry(id, name, mimeTypes));
    }
    QByteArray MimeApps() const { return xdg.MimeApps(); }
    static std::string XdgDefault(const QString& mimeType) { return TemporaryXdg::XdgDefault(mimeType); }
    // The exit code and both output streams of one kestrow-handlers run, decoded as UTF-8.
    struct Run {
        int status;
        QString out;
        QString err;
    };
    // Runs the kestrow-handlers program whose path the build supplies in KESTROW_HANDLERS, feeds
    // it input, and waits up to 30 s for it to end.
    static Run Handlers(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess program;
        program.start(QStringLiteral(KESTROW_HANDLERS), arguments);
        program.write(input);
        // Closing the write channel even when input is empty lets a run that reads standard input,
        // like the one given "kestrow sftp\n" later, see the end of input instead of waiting.
        program.closeWriteChannel();
        EXPECT_TRUE(program.waitForFinished(30000));
        return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
                QString::fromUtf8(program.readAllStandardError())};
    }

    TemporaryXdg xdg;
};

TEST_F(DefaultHandlers, SchemeDefaultRoundTripsThroughXdgMimeAndOffTakesOnlyOurEntryAway) {
    // On success QueryDefaultHandlers writes the default's desktop id here, as the later STREQ
    // against "kestrow.desktop" shows.
    char buffer[kHandlerIdBufferSize];
    Captured err;
    // With the third field false nothing is printed on success. The role test passes true there
    // and expects a "setting … as handler for …" line on the first stream.
    const HandlerOutput io{stdout, err.file, false};
    EXPECT_EQ(QueryDefaultHandlers("ftp", false, buffer, io), 1);
    EXPECT_EQ(err.Text(), "ftp: no default handler\n");
    EXPECT_FALSE(NAppHelp::IsCurrentAppFTPHelper());

    // The user's other choices and groups stay as they were.
    WriteFile("config/mimeapps.list", "[Added Associations]\ntext/plain=org.example.Viewer.desktop;\n\n"
                                      "[Default Applications]\ntext/html=org.example.Viewer.desktop\n");
    // The id "kestrow" becomes kestrow.desktop. Its line goes at the end of the existing [Default
    // Applications] group with no trailing semicolon, and the [Added Associations] group is left
    // untouched.
    ASSERT_EQ(SetDefaultHandler("kestrow", "ftp", nullptr, io), 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "kestrow.desktop");
    EXPECT_EQ(QueryDefaultHandlers("ftp", false, buffer, io), 0);
    EXPECT_STREQ(buffer, "kestrow.desktop");
    EXPECT_TRUE(NAppHelp::IsCurrentAppFTPHelper());
    EXPECT_EQ(MimeApps(), "[Added Associations]\ntext/plain=org.example.Viewer.desktop;\n\n"
                          "[Default Applications]\ntext/html=org.example.Viewer.desktop\n"
                          "x-scheme-handler/ftp=kestrow.desktop\n");

    // An empty id turns ours off. Here our entry was the only one for the key, so the whole line
    // goes and the file is as it was written.
    ASSERT_EQ(SetDefaultHandler("", "ftp", nullptr, io), 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "");
    EXPECT_FALSE(NAppHelp::IsCurrentAppFTPHelper());
    EXPECT_EQ(MimeApps(), "[Added Associations]\ntext/plain=org.example.Viewer.desktop;\n\n"
                          "[Default Applications]\ntext/html=org.example.Viewer.desktop\n");

    // Another application's default is not ours to take away; ours set over it gives it back when it goes.
    ASSERT_EQ(SetDefaultHandler("org.example.Viewer", "ftp", nullptr, io), 0);
    // Turning ours off when the default is another program's leaves that default alone.
    ASSERT_EQ(SetDefaultHandler("", "ftp", nullptr, io), 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "org.example.Viewer.desktop");
    ASSERT_EQ(SetDefaultHandler("kestrow", "ftp", nullptr, io), 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "kestrow.desktop");
    // Set over an existing choice, the value lists ours first and the earlier choice after it,
    // each ending in ';'. That remembered tail is what lets the next off bring the viewer back.
    EXPECT_TRUE(MimeApps().endsWith("\nx-scheme-handler/ftp=kestrow.desktop;org.example.Viewer.desktop;\n"));
    ASSERT_EQ(SetDefaultHandler("", "ftp", nullptr, io), 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "org.example.Viewer.desktop");
    EXPECT_TRUE(MimeApps().endsWith("\nx-scheme-handler/ftp=org.example.Viewer.desktop;\n"));
}

// Another program's lines go back byte for byte, whatever their encoding, and a file whose lines end in
// "\r\n" keeps them, so that the desktop still reads the choice made before ours once ours goes.
TEST_F(DefaultHandlers, TheUsersFileKeepsItsBytesAndLineEnds) {
    // The file uses "\r\n" line ends and holds a key and value with a non-ASCII byte. Both must
    // survive two sets and two offs unchanged.
    const QByteArray before = "[Default Applications]\r\ntext/x-caf\xe9=caf\xe9.desktop\r\n"
                              "x-scheme-handler/ftp=org.example.Viewer.desktop;\r\n";
    WriteFile("config/mimeapps.list", before);
    ASSERT_EQ(SetDefaultHandler("kestrow", "ftp", nullptr), 0);
    // sftp had no earlier choice, so its new line gets the file's "\r\n" ending and no trailing
    // ';'.
    ASSERT_EQ(SetDefaultHandler("kestrow", "sftp", nullptr), 0);
    EXPECT_EQ(MimeApps().toStdString(), "[Default Applications]\r\ntext/x-caf\xe9=caf\xe9.desktop\r\n"
                                        "x-scheme-handler/ftp=kestrow.desktop;org.example.Viewer.desktop;\r\n"
                                        "x-scheme-handler/sftp=kestrow.desktop\r\n");
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "kestrow.desktop");
    ASSERT_EQ(SetDefaultHandler("", "sftp", nullptr), 0);
    ASSERT_EQ(SetDefaultHandler("", "ftp", nullptr), 0);
    // After both offs the file matches what was written byte for byte.
    EXPECT_EQ(MimeApps().toStdString(), before.toStdString());
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "org.example.Viewer.desktop");
}

// Texts that would put lines of their own into the user's file, or a default no program reads, are refused
// and the file is left as it was.
TEST_F(DefaultHandlers, TextsThatAreNoSchemeTypeOrIdAreRefused) {
    struct Case {
        const char* id;
        const char* type;
        const char* role;
        const char* message;
    };
    const Case cases[] = {
        {"kestrow", "", nullptr, "failed to set kestrow as handler for :// (error 22)\n"},
        {"kestrow", "ftp=x\n[Added Associations]", nullptr,
         "failed to set kestrow as handler for ftp=x\n[Added Associations]:// (error 22)\n"},
        {"kestrow", "1ftp", nullptr, "failed to set kestrow as handler for 1ftp:// (error 22)\n"},
        {"kestrow", "/", "all", "failed to create preferred identifier for type /\n"},
        {"kestrow", "a/b/c", "viewer", "failed to create preferred identifier for type a/b/c\n"},
        {"kestrow", "text/html\nx-scheme-handler/http=evil.desktop", "all",
         "failed to create preferred identifier for type text/html\nx-scheme-handler/http=evil.desktop\n"},
        {"kestrow", "text/ html", "all", "failed to create preferred identifier for type text/ html\n"},
        {"evil\nx-scheme-handler/https=evil", "ftp", nullptr,
         "failed to set evil\nx-scheme-handler/https=evil as handler for ftp:// (error 22)\n"},
        {"a;b", "sftp", nullptr, "failed to set a;b as handler for sftp:// (error 22)\n"},
        {"vendor/app", "image/png", "editor",
         "failed to set vendor/app as handler for image/png (error 22)\n"},
        {"my app", "ftp", nullptr, "failed to set my app as handler for ftp:// (error 22)\n"},
    };
    // Every refused case must leave this text untouched, which is checked once after the loop.
    const QByteArray before = "[Default Applications]\ntext/html=org.example.Viewer.desktop\n";
    WriteFile("config/mimeapps.list", before);
    for (const Case& c : cases) {
        Captured err;
        const HandlerOutput io{stdout, err.file, false};
        // Each refusal returns 2. The type is streamed after a failure so the failing case can be
        // told apart.
        EXPECT_EQ(SetDefaultHandler(c.id, c.type, c.role, io), 2) << c.type;
        EXPECT_EQ(err.Text(), c.message);
    }
    EXPECT_EQ(MimeApps().toStdString(), before.toStdString());
}

// Role names match in any letter case. A type may be an extension with or without its dot, a MIME
// type in any case, or a dotted identifier such as public.jpeg. Each form is turned into the MIME
// type that xdg-mime then reports.
TEST_F(DefaultHandlers, RolesAndTheFormsOfATypeText) {
    struct Case {
        const char* role;
        const char* type;
        int result;
        const char* mimeOrMessage;
    };
    // For result 0 the last field is the MIME type whose default must become kestrow.desktop.
    // Otherwise it is the exact error text. Only the case with a 0xff byte returns 1; every other
    // failure here returns 2.
    const Case cases[] = {
        {"Viewer", ".html", 0, "text/html"},
        {"editor", "txt", 0, "text/plain"},
        {"ALL", "image/png", 0, "image/png"},
        {"Editor", "Text/HTML", 0, "text/html"},
        {"shell", "public.jpeg", 0, "image/jpeg"},
        {"none", "com.adobe.pdf", 0, "application/pdf"},
        {"viewer extra", ".html", 2, "role \"viewer extra\" unrecognized\n"},
        {"viewer", ".", 2, "duti_handler_set: invalid empty type\n"},
        {"viewer", "com.example.unknown", 2, "com.example.unknown does not conform to any UTI hierarchy\n"},
        {"viewer", ".nosuchextension", 2,
         "failed to create preferred identifier for type .nosuchextension\n"},
        {"viewer", "bad\xff/type", 1, "Failed to convert C string to CFStringRef\n"},
    };
    for (const Case& c : cases) {
        // Fresh streams for each case, since Captured text only grows.
        Captured out;
        Captured err;
        const HandlerOutput io{out.file, err.file, true};
        // The id already ends in ".desktop", and the default read back is still kestrow.desktop,
        // not a doubled suffix.
        EXPECT_EQ(SetDefaultHandler("kestrow.desktop", c.type, c.role, io), c.result) << c.type;
        if (c.result == 0) {
            EXPECT_EQ(XdgDefault(c.mimeOrMessage), "kestrow.desktop") << c.type;
            EXPECT_EQ(out.Text(),
                      std::string("setting kestrow.desktop as handler for ") + c.mimeOrMessage + "\n");
            EXPECT_EQ(err.Text(), "");
        } else {
            EXPECT_EQ(err.Text(), c.mimeOrMessage) << c.type;
        }
    }

    // The extension's default application: its name, its desktop file and its id.
    Captured out;
    Captured err;
    const HandlerOutput io{out.file, err.file, false};
    // Prints three lines: the application's name, the path of its desktop file in the test's data
    // folder, and its id.
    EXPECT_EQ(QueryExtensionDefault("index.html", io), 0);
    EXPECT_EQ(out.Text(),
              "Kestrow\n" + Path("data/applications/kestrow.desktop").toStdString() + "\nkestrow.desktop\n");
    // "file." has an empty extension, so "no extension provided" is reported. The unknown
    // extension fails with 2 as well.
    EXPECT_EQ(QueryExtensionDefault("file.", io), 2);
    EXPECT_EQ(QueryExtensionDefault("x.nosuchextension", io), 2);
    // Both errors land in the same err, one after the other.
    EXPECT_EQ(err.Text(),
              "no extension provided\nFailed to get default application for extension 'nosuchextension'\n");
}

TEST_F(DefaultHandlers, AllHandlersAreTheDesktopEntriesDeclaringTheSchemeOrType) {
    Captured out;
    Captured err;
    const HandlerOutput io{out.file, err.file, false};
    // With all set to true, every entry declaring the scheme is listed. When there is none it
    // returns 1 with "ftp: no handlers".
    EXPECT_EQ(QueryDefaultHandlers("ftp", true, nullptr, io), 1);
    EXPECT_EQ(err.Text(), "ftp: no handlers\n");
    // An entry in a subfolder is listed under an id that joins the folder and file name with '-',
    // as vendor-ftpclient.desktop.
    WriteEntry("vendor/ftpclient.desktop", "Client", "x-scheme-handler/ftp;");
    // A declared x-scheme-handler/FTP matches the query for ftp regardless of case.
    WriteEntry("org.example.Other.desktop", "Other", "text/plain;x-scheme-handler/FTP;");
    EXPECT_EQ(QueryDefaultHandlers("ftp", true, nullptr, io), 0);
    // public.html lists the viewer entry, appending its line to the same out.
    EXPECT_EQ(QueryDefaultHandlers("public.html", true, nullptr, io), 0);
    EXPECT_EQ(out.Text(),
              "org.example.Other.desktop\nvendor-ftpclient.desktop\norg.example.Viewer.desktop\n");
    // An empty type is refused with 2 and "Invalid UTI.".
    EXPECT_EQ(QueryDefaultHandlers("", false, nullptr, io), 2);
    EXPECT_EQ(err.Text(), "ftp: no handlers\nInvalid UTI.\n");
}

TEST(SettingsLine, SplitsIntoAtMostThreeFieldsTheLastKeepingTheRest) {
    using Fields = std::vector<std::string>;
    // Fields are split on runs of spaces and tabs, with the line end and trailing blanks dropped.
    // A third field keeps the spaces inside it ("viewer extra words"), and a blank line gives no
    // fields.
    const std::pair<const char*, Fields> cases[] = {
        {"kestrow ftp\n", {"kestrow", "ftp"}},
        {"  kestrow\t\t.html   viewer \n", {"kestrow", ".html", "viewer"}},
        {"kestrow .html viewer extra words\n", {"kestrow", ".html", "viewer extra words"}},
        {"kestrow\n", {"kestrow"}},
        {" \t\n", {}},
    };
    for (const auto& [line, fields] : cases)
        EXPECT_EQ(SplitSettingsLine(line), fields) << line;
}

// A line is at most 2047 bytes with its line end; a NUL byte inside one makes that line unreadable, not the
// file: the next line still applies.
TEST_F(DefaultHandlers, SettingsLinesAtTheLengthLimitAndWithNulBytes) {
    // Builds "kestrow ftp" padded with spaces so the whole line, its end included, is exactly
    // bytes long. For example, padded(2047, "\n") is 11 + 2035 + 1 bytes.
    const auto padded = [](qsizetype bytes, const char* end) {
        QByteArray line = "kestrow ftp";
        return line + QByteArray(bytes - line.size() - qsizetype(std::strlen(end)), ' ') + end;
    };
    struct Case {
        QByteArray text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {padded(2047, "\n"), 0, ""},
        {padded(2048, "\n"), 2, "line 1: line too long\n"},
        {padded(2046, ""), 0, ""},
        {QByteArray("kestrow\0 ftp\nkestrow ftp\n", 25), 1, "line 1: parsing failed\n"},
        {QByteArray("kestrow ftp\0\nkestrow ftp\r\n", 26), 1, "line 1: parsing failed\n"},
    };
    for (const Case& c : cases) {
        // The list is emptied for each case, so the ftp default read afterwards comes from this
        // case alone.
        WriteFile("config/mimeapps.list", "");
        WriteFile("settings.txt", c.text);
        Captured err;
        const HandlerOutput io{stdout, err.file, false};
        EXPECT_EQ(fsethandler(Path("settings.txt").toLocal8Bit().constData(), io), c.result) << c.text.size();
        EXPECT_EQ(err.Text(), c.message) << c.text.size();
        // Only result 2 leaves ftp unset. A result of 1 still had its good line applied.
        EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), c.result == 2 ? "" : "kestrow.desktop")
            << c.text.size();
    }
}

// Two runs at once (a script applying a list while the user ticks the menu item) keep each other's lines.
TEST_F(DefaultHandlers, TwoRunsAtOnceLoseNoDefault) {
    // Each file sets 60 distinct schemes (first0…first59 and second0…second59). If one run's
    // rewrite of the list dropped the other's lines, one of the counts below would fall short of
    // 60.
    QByteArray first;
    QByteArray second;
    for (int i = 0; i < 60; ++i) {
        first += "kestrow first" + QByteArray::number(i) + "\n";
        second += "org.example.Viewer second" + QByteArray::number(i) + "\n";
    }
    WriteFile("first.txt", first);
    WriteFile("second.txt", second);
    // Both processes are started before either is waited on, so their writes can overlap.
    QProcess runs[2];
    runs[0].start(QStringLiteral(KESTROW_HANDLERS), {Path("first.txt")});
    runs[1].start(QStringLiteral(KESTROW_HANDLERS), {Path("second.txt")});
    for (QProcess& run : runs) {
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    }
    const QByteArray list = MimeApps();
    // New schemes get no trailing ';', so each set line ends "=id\n" and is counted exactly once.
    EXPECT_EQ(list.count("=kestrow.desktop\n"), 60);
    EXPECT_EQ(list.count("=org.example.Viewer.desktop\n"), 60);
}

TEST_F(DefaultHandlers, ProgramAppliesSettingsTextPropertyListAndFolder) {
    // -q queries a default. With none set it exits 1.
    Run run = Handlers({QStringLiteral("-q"), QStringLiteral("ftp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ftp: no default handler\n");

    // A comment skipped; a fourth word makes the role unknown and the next line still applies.
    WriteFile(
        "settings.txt",
        "# handlers\nkestrow .html viewer extra\nkestrow ftp\nlonely\nkestrow public.plain-text editor");
    // The comment line is skipped. The four-word line fails on its role, and "lonely" has too few
    // fields; both failures make the run return 1, yet the good lines still apply. The last line
    // applies despite having no line end. Only the parse failure carries a line number.
    run = Handlers({Path("settings.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "role \"viewer extra\" unrecognized\nline 4: parsing failed\n");
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "kestrow.desktop");
    EXPECT_EQ(XdgDefault("text/plain"), "kestrow.desktop");
    // The desktop's own pick among the entries that declare it.
    EXPECT_EQ(XdgDefault("text/html"), "org.example.Viewer.desktop");

    // Entries are numbered from 0. The first lacks a bundle id, the second lacks a role, and the
    // third has neither a type nor a scheme. The fourth and fifth still apply.
    WriteFile("settings.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DUTISettings</key><array>
<dict><key>DUTIURLScheme</key><string>sftp</string></dict>
<dict><key>DUTIBundleIdentifier</key><string>kestrow</string><key>DUTIUniformTypeIdentifier</key><string>public.html</string></dict>
<dict><key>DUTIBundleIdentifier</key><string>kestrow</string></dict>
<dict><key>DUTIBundleIdentifier</key><string>org.example.Viewer</string><key>DUTIURLScheme</key><string>ftp</string></dict>
<dict><key>DUTIBundleIdentifier</key><string>kestrow</string><key>DUTIUniformTypeIdentifier</key><string>public.html</string><key>DUTIRole</key><string>viewer</string></dict>
</array></dict></plist>)");
    run = Handlers({Path("settings.plist")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Entry 0 missing bundle ID\nEntry 1 missing role\nEntry 2 invalid\n");
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "org.example.Viewer.desktop");
    EXPECT_EQ(XdgDefault("text/html"), "kestrow.desktop");
    // sftp appears only in the entry that failed, so it stays unset.
    EXPECT_EQ(XdgDefault("x-scheme-handler/sftp"), "");

    // A plist whose root is an array rather than a dict is rejected as a whole, and the error is
    // prefixed with the file's path.
    WriteFile("settings-bad.plist", "<plist version=\"1.0\"><array/></plist>");
    run = Handlers({Path("settings-bad.plist")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Path("settings-bad.plist") + ": Invalid plist\n");

    // Dot entries skipped, the files applied in name order, the last word on the ftp scheme is b's.
    WriteFile("folder/.hidden", "org.example.Hidden ftp\n");
    WriteFile("folder/b.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DUTISettings</key><array>
<dict><key>DUTIBundleIdentifier</key><string>kestrow</string><key>DUTIURLScheme</key><string>ftp</string></dict>
</array></dict></plist>)");
    // A folder is read in file-name order: ".hidden" is skipped, "a" is read before "b.plist", and
    // the subfolder c-folder adds no "Applying" line. With -v, each file and each scheme set is
    // reported.
    WriteFile("folder/a", "org.example.Viewer ftp\norg.example.Viewer sftp\n");
    ASSERT_TRUE(QDir().mkpath(Path("folder/c-folder")));
    run = Handlers({QStringLiteral("-v"), Path("folder")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "Applying settings from " + Path("folder/a") +
                           "\nsetting org.example.Viewer as handler for ftp:// URLs\n"
                           "setting org.example.Viewer as handler for sftp:// URLs\n"
                           "Applying settings from " +
                           Path("folder/b.plist") + "\nsetting kestrow as handler for ftp:// URLs\n");
    EXPECT_EQ(XdgDefault("x-scheme-handler/ftp"), "kestrow.desktop");
    EXPECT_EQ(XdgDefault("x-scheme-handler/sftp"), "org.example.Viewer.desktop");

    // Standard input, the query, and the failures that stop a run.
    run = Handlers({}, "kestrow sftp\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(XdgDefault("x-scheme-handler/sftp"), "kestrow.desktop");
    run = Handlers({QStringLiteral("-q"), QStringLiteral("sftp")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "kestrow.desktop\n");
    WriteFile("long.txt", "kestrow ftp\n" + QByteArray(3000, 'a') + "\nkestrow sftp\n");
    run = Handlers({Path("long.txt")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "line 2: line too long\n");
    // A path that cannot be opened returns 1. The error starts with fopen and the path; the
    // system's own message follows the colon.
    run = Handlers({Path("missing/")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith("fopen " + Path("missing/") + ": ")) << run.err.toStdString();
}

} // namespace
