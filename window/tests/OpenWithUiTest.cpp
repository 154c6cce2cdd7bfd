// The Open With menu against desktop entries in temporary XDG folders, and the launch of an entry with a
// file name no shell may split or expand.
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "platform/launch/OpenWith.h"

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(const QString& path, const QByteArray& text, bool executable = false) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Points the four XDG lookup variables at a fresh temporary tree while the object lives, and puts
// them back when it goes. Desktop entries and mimeapps.list files are then read only from what
// each test writes.
class XdgFolders {
public:
    // Read by the constructor and the destructor in the same order, so saved[i] always belongs to
    // kNames[i].
    static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS",
                                             "XDG_CONFIG_DIRS"};
    // The old values are saved before any are overwritten. data/applications holds the user's
    // entries, config holds the user's mimeapps.list and sysdata/applications holds the system's
    // entries. XDG_CONFIG_DIRS names a "none" folder that is never made.
    XdgFolders() {
        for (int i = 0; i < 4; ++i)
            saved[i] = qgetenv(kNames[i]);
        QDir(tmp.path()).mkpath("data/applications");
        QDir(tmp.path()).mkpath("config");
        QDir(tmp.path()).mkpath("sysdata/applications");
        qputenv("XDG_DATA_HOME", tmp.filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", tmp.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", tmp.filePath("sysdata").toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", tmp.filePath("none").toLocal8Bit());
        // File types still come from the system's type database.
        QFile::link("/usr/share/mime", tmp.filePath("sysdata/mime"));
    }
    // A variable that was unset before (qgetenv gave a null array) is unset again rather than left
    // set to an empty value; any other gets its saved bytes back.
    ~XdgFolders() {
        for (int i = 0; i < 4; ++i)
            saved[i].isNull() ? qunsetenv(kNames[i]) : qputenv(kNames[i], saved[i]);
    }
    // As a member it is destroyed after the destructor body has restored the variables, and it
    // takes the whole tree with it.
    QTemporaryDir tmp;
    QByteArray saved[4];
};

// The default mime "text/plain;" makes the entry a candidate for .txt files. Passing "" gives an
// entry with no types of its own, which only a mimeapps.list association can offer.
QByteArray Entry(const char* name, const QString& exec, const char* mime = "text/plain;") {
    return "[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=" + exec.toUtf8() +
           "\nMimeType=" + mime + "\n";
}

// Zeta is the default through mimeapps.list, so it leads, followed by a separator and then every
// candidate sorted by name: Alpha Editor, Zeta Viewer. The system's zeta.desktop is hidden by the
// user's entry of the same id, and hidden.desktop by the removed association, which leaves four
// actions.
TEST(OpenWith, DefaultFirstThenTheApplicationsByNameAndLaunchPassesTheNameWhole) {
    XdgFolders xdg;
    const QString marker = xdg.tmp.filePath("marker");
    const QString script = xdg.tmp.filePath("record.sh");
    // $0 is the script's own path, so the script writes "<argument count>|<first argument>" to
    // record.sh.out for the test to read back.
    Write(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out\"\n", true);
    const QString apps = xdg.tmp.filePath("data/applications/");
    // The script path is quoted so that it stays a single argument whatever the temporary folder's
    // path holds.
    Write(apps + "zeta.desktop", Entry("Zeta Viewer", "\"" + script + "\" %f"));
    Write(apps + "alpha.desktop", Entry("Alpha Editor", "\"" + script + "\" --flag %U"));
    // A system entry of the same id as the user's: the user's wins.
    Write(xdg.tmp.filePath("sysdata/applications/zeta.desktop"), Entry("System Zeta", "false %f"));
    Write(xdg.tmp.filePath("sysdata/applications/hidden.desktop"), Entry("Removed One", "false %f"));
    // The Removed Associations group drops hidden.desktop for text/plain even though its own
    // MimeType lists that type.
    Write(xdg.tmp.filePath("config/mimeapps.list"),
          "[Default Applications]\ntext/plain=zeta.desktop\n[Removed "
          "Associations]\ntext/plain=hidden.desktop\n");

    // The apostrophe, the double quotes and "$x" would be split or expanded by a shell. The
    // expected "1|" + file proves the name arrived as one unchanged argument.
    const QString file = xdg.tmp.filePath("it's \"$x\".txt");
    Write(file, "hello");

    NFileBrowser pane;
    QMenu menu;
    pane.FillOpenWithMenu(&menu, file);
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Zeta Viewer");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Alpha Editor");
    EXPECT_EQ(actions[3]->text(), "Zeta Viewer");

    // The last action is Zeta Viewer in the sorted list. Its Exec ends in %f, so the script gets
    // exactly the one file argument.
    actions[3]->trigger();
    const QString out = script + ".out";
    // The launch does not wait for the program. The file is checked for a non-empty size because
    // the shell's redirection creates it empty before printf writes.
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFile::exists(out) && QFile(out).size() > 0; }));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(result.readAll()), "1|" + file);

    DesktopApp alpha;
    ASSERT_TRUE(OpenWith::ReadEntry(apps + "alpha.desktop", "alpha.desktop", &alpha));
    EXPECT_EQ(OpenWith::ExecArguments(alpha, "/a b/c"), (QStringList{script, "--flag", "file:///a%20b/c"}));
    alpha.exec = "prog \"unterminated %f";
    // An empty list means nothing is launched.
    EXPECT_TRUE(OpenWith::ExecArguments(alpha, "/x").isEmpty());
    // %c becomes the entry's Name, %% becomes a single %, and a backslash before a quote inside
    // quotes leaves a literal quote, giving four arguments.
    alpha.exec = "prog --name=%c 100%% \"a\\\"b\"";
    EXPECT_EQ(OpenWith::ExecArguments(alpha, "/x"),
              (QStringList{"prog", "--name=Alpha Editor", "100%", "a\"b"}));

    // A program named by a field code, or none at all, is no command line.
    for (const char* exec : {"%f", "\"%u\" --x", "\"\" %f", "x%f %f"}) {
        // The cases are a bare field code as the program, a quoted field code as the program, an
        // empty quoted program, and a field code glued to the program's name.
        alpha.exec = exec;
        EXPECT_TRUE(OpenWith::ExecArguments(alpha, "/tmp/evil").isEmpty()) << exec;
    }

    // No file, or a .desktop file: the default item alone.
    pane.FillOpenWithMenu(&menu, apps + "alpha.desktop");
    // The same menu is filled again, so a count of one also shows that the four earlier actions
    // were cleared.
    EXPECT_EQ(menu.actions().size(), 1);
}

// An absolute TryExec must name an existing executable, and a bare name must be found on PATH. The
// four cases cover each form in both outcomes, with tool.sh made executable above.
TEST(OpenWith, AnEntryWhoseTryExecIsNotInstalledIsNotOffered) {
    XdgFolders xdg;
    const QString apps = xdg.tmp.filePath("data/applications/");
    const QString tool = xdg.tmp.filePath("tool.sh");
    Write(tool, "#!/bin/sh\n", true);
    const struct {
        const char* id;
        QByteArray tryExec;
        bool offered;
    } cases[] = {
        {"absent.desktop", xdg.tmp.filePath("no-such-tool").toUtf8(), false},
        {"notonpath.desktop", "kestrow-no-such-program-here", false},
        {"present.desktop", tool.toUtf8(), true},
        {"onpath.desktop", "sh", true},
    };
    for (const auto& c : cases)
        Write(apps + c.id, Entry(c.id, "sh %f") + "TryExec=" + c.tryExec + "\n");
    const QString file = xdg.tmp.filePath("a.txt");
    Write(file, "x");
    QStringList offered;
    for (const DesktopApp& app : OpenWith::ApplicationsFor(file, nullptr))
        offered << app.id;
    for (const auto& c : cases)
        EXPECT_EQ(offered.contains(c.id), c.offered) << c.id;
}

// mine.desktop lists no types, so text/plain reaches it only through the user's Added
// Associations. The list in the system's applications folder removes both ids, and only
// theirs.desktop disappears.
TEST(OpenWith, ASystemListsRemovalDoesNotUndoWhatTheUsersListAdded) {
    XdgFolders xdg;
    const QString userApps = xdg.tmp.filePath("data/applications/");
    const QString systemApps = xdg.tmp.filePath("sysdata/applications/");
    Write(userApps + "mine.desktop", Entry("Mine", "sh %f", ""));
    Write(systemApps + "theirs.desktop", Entry("Theirs", "sh %f"));
    Write(xdg.tmp.filePath("config/mimeapps.list"), "[Added Associations]\ntext/plain=mine.desktop;\n");
    Write(systemApps + "mimeapps.list", "[Removed Associations]\ntext/plain=mine.desktop;theirs.desktop;\n");
    const QString file = xdg.tmp.filePath("a.txt");
    Write(file, "x");
    QStringList offered;
    for (const DesktopApp& app : OpenWith::ApplicationsFor(file, nullptr))
        offered << app.id;
    EXPECT_EQ(offered, QStringList{"mine.desktop"});
}

// The name holds semicolons, which sh -c would run as further commands. A field code inside a
// quoted argument that holds anything besides the code launches nothing. "%f" quoted alone, or
// joined to unquoted text, passes the name as one argument, and %c and %% stay allowed inside
// quotes.
TEST(OpenWith, AFileCodeInsideQuotedTextLaunchesNothingSoNoNameIsReadAsCode) {
    DesktopApp app;
    app.name = "Viewer";
    const QString file = "/tmp/a;touch pwned;.txt";
    const struct {
        const char* exec;
        QStringList args; // empty: nothing is launched
    } cases[] = {
        {"sh -c \"cat %f\"", {}},
        {"sh -c \"cat %u\" x", {}},
        {"prog \"--in=%F\"", {}},
        {"prog \"%f\"", {"prog", file}},
        {"prog --in=%f", {"prog", "--in=" + file}},
        {"sh -c \"echo %c 100%%\" %f", {"sh", "-c", "echo Viewer 100%", file}},
    };
    for (const auto& c : cases) {
        app.exec = c.exec;
        EXPECT_EQ(OpenWith::ExecArguments(app, file), c.args) << c.exec;
    }
}

// The user's mimeapps.list is replaced by a named pipe. Reading it would block until a writer
// appears, so the lookup runs on its own thread and is given ten seconds.
TEST(OpenWith, AListThatIsNoPlainFileIsSkippedInsteadOfWaitedOn) {
    XdgFolders xdg;
    const QString apps = xdg.tmp.filePath("data/applications/");
    Write(apps + "viewer.desktop", Entry("Viewer", "sh %f"));
    // A pipe reads until someone writes to it: read, it would hold the menu up for ever.
    const QByteArray list = xdg.tmp.filePath("config/mimeapps.list").toLocal8Bit();
    ASSERT_EQ(mkfifo(list.constData(), 0644), 0);
    const QString file = xdg.tmp.filePath("a.txt");
    Write(file, "x");
    // std::launch::async forces a separate thread, so the test thread can time it. The future's
    // destructor would still wait for that thread, which is why the reader is released below.
    auto offered = std::async(std::launch::async, [&] {
        QStringList ids;
        for (const DesktopApp& app : OpenWith::ApplicationsFor(file, nullptr))
            ids << app.id;
        return ids;
    });
    const bool answered = offered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) // let the reader go, so the test ends
        close(open(list.constData(), O_WRONLY | O_NONBLOCK));
    EXPECT_TRUE(answered);
    // The list was skipped, so viewer.desktop is offered through its own MimeType alone.
    EXPECT_EQ(offered.get(), QStringList{"viewer.desktop"});
}

// In Qt a single & in an action's text marks a mnemonic letter. mnemonic() coming back empty shows
// the menu writes the name's & as &&, so no Alt shortcut is made from "Sound & Vision". The
// expected order is the default first, then the names sorted.
TEST(OpenWith, AnApplicationsNameIsShownAsItIsWithNoShortcutTakenFromIt) {
    XdgFolders xdg;
    const QString apps = xdg.tmp.filePath("data/applications/");
    Write(apps + "sound.desktop", Entry("Sound & Vision", "sh %f"));
    Write(apps + "plain.desktop", Entry("Plain", "sh %f"));
    Write(xdg.tmp.filePath("config/mimeapps.list"), "[Default Applications]\ntext/plain=sound.desktop\n");
    const QString file = xdg.tmp.filePath("a.txt");
    Write(file, "x");
    NFileBrowser pane;
    QMenu menu;
    pane.FillOpenWithMenu(&menu, file);
    QStringList shown;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            continue;
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty()) << action->text().toStdString();
        // Undoing the doubling compares each action with the name as written in the entry.
        shown << QString(action->text()).replace("&&", "&");
    }
    EXPECT_EQ(shown, (QStringList{"Sound & Vision", "Plain", "Sound & Vision"}));
}

} // namespace
