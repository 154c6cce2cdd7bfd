// The outside-editor manager with real editor processes (small scripts the tests write): the temporary edit
// files, saves by writing and by renaming over, the editor's end, hand-overs, and when a copy goes.
#include "localtools/NExtEditor.h"
#include "engine/serverinfo/CServerInfo.h"
#include "localtools/CTempEditFile.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

QString Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void Put(const QString& path, const QByteArray& text, QFileDevice::Permissions mode = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    if (mode)
        file.setPermissions(mode);
}

QString PathOf(const FSSpec& spec) {
    return QFile::decodeName(QByteArray::fromStdString(FSSpecPath(spec)));
}

TEST(CTempEditFile, ANameTakenGoesIntoTheFirstFreeNumberedFolderAndHostileNamesAreRefused) {
    QTemporaryDir tmp;
    const std::string folder = QFile::encodeName(tmp.path()).toStdString();
    const QStringList expected = {tmp.filePath("notes.txt"), tmp.filePath("KestrowTmp0/notes.txt"),
                                  tmp.filePath("KestrowTmp1/notes.txt")};
    for (const QString& where : expected) {
        FSSpec spec;
        ASSERT_TRUE(CTempEditFile::CreateTempEditFileIn(folder, "notes.txt", &spec)) << where.toStdString();
        EXPECT_EQ(PathOf(spec), where);
        EXPECT_TRUE(QFileInfo(where).isFile());
        EXPECT_EQ(QFileInfo(where).size(), 0);
    }
    // A numbered folder is counted from 0 at each call: a name free in the first one goes there.
    FSSpec other;
    ASSERT_TRUE(CTempEditFile::CreateTempEditFileIn(folder, "other.txt", &other));
    EXPECT_EQ(PathOf(other), tmp.filePath("other.txt"));
    ASSERT_TRUE(CTempEditFile::CreateTempEditFileIn(folder, "other.txt", &other));
    EXPECT_EQ(PathOf(other), tmp.filePath("KestrowTmp2/other.txt"));

    const QStringList before = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                    std::string("a/b"), std::string("a\0b", 3)}) {
        FSSpec spec;
        EXPECT_FALSE(CTempEditFile::CreateTempEditFileIn(folder, name, &spec)) << name;
        EXPECT_FALSE(CTempEditFile::CreateTempEditFile(name, &spec)) << name;
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // The program's own: the user's private temporary folder.
    FSSpec spec;
    ASSERT_TRUE(CTempEditFile::CreateTempEditFile("kestrow-edit-test.txt", &spec));
    EXPECT_EQ(spec.parent.rfind(UserTemporaryFolder(), 0), 0u) << spec.parent;
    EXPECT_TRUE(QFile::remove(PathOf(spec)));
}

// An editor: a shell script saving the file given, step by step as the test lets it go on (a step waits
// for a file of the control folder), then ending.
struct ScriptedEditor {
    QTemporaryDir control;
    QString script;
    explicit ScriptedEditor(const QByteArray& body) {
        script = control.filePath("editor.sh");
        Put(script,
            "#!/bin/sh\nf=\"$1\"\nwait_for() { while [ ! -e '" + QFile::encodeName(control.path()) +
                "'/\"$1\" ]; do sleep 0.02; done; }\n" + body,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void Go(const char* step) { Put(control.filePath(step), ""); }
};

struct Manager : QObject {
    NExtEditor editor;
    std::vector<QString> saves; // the file's text at each save told
    QStringList ended;
    QStringList kept;
    Manager() {
        editor.SetSaveDelay(150ms);
        editor.InitWithTarget(this, [this](NExtEditorData* edited) {
            saves.push_back(
                Contents(QFile::decodeName(QByteArray::fromStdString(edited->EditorInfo()->LocalPath()))));
        });
        editor.iApplicationTerminated = [this](const QString& path) { ended << path; };
        editor.iCopyKept = [this](const QString& path) { kept << path; };
    }
    bool EditorsRunning() const { return !editor.findChildren<QProcess*>().isEmpty(); }
};

std::unique_ptr<BBEditInfo> RemoteRecord(const QString& copy, const CServerInfo& server) {
    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(QFile::encodeName(QFileInfo(copy).absolutePath()).constData(),
                           QFile::encodeName(QFileInfo(copy).fileName()).constData(), &spec),
              noErr);
    return std::make_unique<BBEditInfo>(&spec, &server, "/srv/www", "ftp://u@h/srv/www/x", 1);
}

std::unique_ptr<BBEditInfo> LocalRecord(const QString& file) {
    FSSpec spec;
    EXPECT_EQ(FSMakeFSSpec(QFile::encodeName(QFileInfo(file).absolutePath()).constData(),
                           QFile::encodeName(QFileInfo(file).fileName()).constData(), &spec),
              noErr);
    return std::make_unique<BBEditInfo>(&spec, nullptr, "", QFile::encodeName(file).constData(), 0);
}

TEST(NExtEditor, AnEditorSavingByWritingAndByRenamingOverIsHeardTwiceThenItsEndIsTold) {
    QTemporaryDir tmp;
    const QString copy = tmp.filePath("page.html");
    Put(copy, "server text");
    ScriptedEditor script("printf 'first save' > \"$f\"\n"
                          "wait_for second\n"
                          "printf 'second save' > \"$f.swp\" && mv \"$f.swp\" \"$f\"\n"
                          "wait_for quit\n");
    Manager m;
    m.editor.iHandOverSpan = 0ms;
    CServerInfo server;
    ASSERT_TRUE(m.editor.Edit(RemoteRecord(copy, server), script.script));
    EXPECT_TRUE(m.editor.IsWatching(copy));
    ASSERT_TRUE(testenv::WaitUntil([&] { return m.saves.size() == 1; }, 5s));
    EXPECT_EQ(m.saves[0], "first save");
    script.Go("second");
    ASSERT_TRUE(testenv::WaitUntil([&] { return m.saves.size() == 2; }, 5s));
    EXPECT_EQ(m.saves[1], "second save");
    EXPECT_TRUE(m.ended.isEmpty());
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !m.ended.isEmpty(); }, 5s));
    EXPECT_EQ(m.ended, QStringList{script.script});
    EXPECT_EQ(m.saves.size(), 2u);

    // What the delegate does a while later: no upload was queued, so nothing of the copy is lost.
    m.editor.ApplicationHasFinished(script.script);
    EXPECT_FALSE(m.editor.IsWatching(copy));
    EXPECT_FALSE(m.editor.IsEditing(copy));
    EXPECT_FALSE(QFile::exists(copy));
}

TEST(NExtEditor, AnEditorEndingAtOnceHandedTheFileOverAndItStaysFollowed) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("notes.txt");
    Put(file, "text");
    // A desktop entry whose program hands over and ends.
    ScriptedEditor script("exit 0\n");
    const QString entry = script.control.filePath("handing.desktop");
    Put(entry, "[Desktop Entry]\nType=Application\nName=Handing\nExec=" + QFile::encodeName(script.script) +
                   " %f\n");
    Manager m;
    ASSERT_TRUE(m.editor.Edit(LocalRecord(file), entry));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !m.EditorsRunning(); }, 5s));
    EXPECT_TRUE(m.ended.isEmpty());
    EXPECT_TRUE(m.editor.IsWatching(file));
    // The instance it went to saves: still heard.
    Put(file, "saved elsewhere");
    ASSERT_TRUE(testenv::WaitUntil([&] { return m.saves.size() == 1; }, 5s));
    EXPECT_EQ(m.saves[0], "saved elsewhere");

    // The same file again keeps its record; the user's own file outlives the editor's end.
    EXPECT_FALSE(m.editor.Edit(LocalRecord(file), entry));
    m.editor.ApplicationHasFinished(entry);
    EXPECT_FALSE(m.editor.IsEditing(file));
    EXPECT_EQ(Contents(file), "saved elsewhere");
    // No editor, no file, an editor that cannot start: nothing is followed.
    EXPECT_FALSE(m.editor.Edit(LocalRecord(file), QString()));
    EXPECT_FALSE(m.editor.Edit(nullptr, entry));
    EXPECT_FALSE(m.editor.Edit(LocalRecord(file), tmp.filePath("no-such-editor")));
    EXPECT_FALSE(m.editor.IsEditing(file));
}

TEST(NExtEditor, ARemoteCopyGoesOnlyAfterTheUploadOfItsLastSaveSucceeded) {
    struct Case {
        const char* name;
        std::vector<bool> uploadsBeforeQuit; // how each ended before the editor quit
        int pendingAtQuit;                   // uploads still waiting when it quit
        // How those ended after the quit, in the order they ended: which (1 the first of them queued), ok.
        std::vector<std::pair<int, bool>> uploadsAfterQuit;
        bool copyLeft;
    };
    const std::vector<Case> cases = {
        {"nothing saved", {}, 0, {}, false},
        {"uploaded before the quit", {true}, 0, {}, false},
        {"last upload failed", {true, false}, 0, {}, true},
        {"upload running at the quit, then done", {}, 1, {{1, true}}, false},
        {"upload running at the quit, then failed", {}, 1, {{1, false}}, true},
        {"two waiting, the last failed", {}, 2, {{1, true}, {2, false}}, true},
        // The last save's upload, stopped while the one before it still ran: that one did not carry it.
        {"the last stopped while the one before was still to end well", {}, 2, {{2, false}, {1, true}}, true},
        // The last save's upload read the file after that save: the server holds what the copy holds.
        {"the last done, the one before failed after it", {}, 2, {{2, true}, {1, false}}, false},
        {"an earlier one failed, the last done", {false}, 1, {{1, true}}, false},
    };
    const QString editor = "/bin/true";
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        const QString copy = tmp.filePath("copy.txt");
        Put(copy, "edited");
        Manager m;
        CServerInfo server;
        ASSERT_TRUE(m.editor.Edit(RemoteRecord(copy, server), editor)) << c.name;
        NEditorRecord record;
        const void* edited = nullptr;
        // The delegate knows the edit by the object the save handed it: take it from a save.
        Put(copy, "edited again");
        m.editor.InitWithTarget(&m, [&](NExtEditorData* data) { edited = data; });
        ASSERT_TRUE(testenv::WaitUntil([&] { return edited != nullptr; }, 5s)) << c.name;
        ASSERT_TRUE(m.editor.EditorInfo(edited, &record));
        EXPECT_EQ(record.localPath, copy);
        EXPECT_EQ(record.remotePath, "/srv/www");
        EXPECT_NE(record.server, nullptr);
        for (bool ok : c.uploadsBeforeQuit)
            m.editor.UploadEnded(edited, m.editor.UploadQueued(edited), ok);
        std::vector<int> pending;
        for (int i = 0; i < c.pendingAtQuit; ++i)
            pending.push_back(m.editor.UploadQueued(edited));
        m.editor.ApplicationHasFinished(editor);
        EXPECT_FALSE(m.editor.IsWatching(copy)) << c.name;
        EXPECT_EQ(QFile::exists(copy), c.pendingAtQuit > 0 || c.copyLeft) << c.name;
        for (const auto& [which, ok] : c.uploadsAfterQuit)
            m.editor.UploadEnded(edited, pending.at(which - 1), ok);
        EXPECT_EQ(QFile::exists(copy), c.copyLeft) << c.name;
        EXPECT_EQ(m.kept, c.copyLeft ? QStringList{copy} : QStringList{}) << c.name;
        // Once finished, the edit is known no more.
        EXPECT_FALSE(m.editor.EditorInfo(edited, &record)) << c.name;
    }
}

TEST(NExtEditor, TheEditorPreferenceGivesTheArgumentsAsTheUserWroteThem) {
    QTemporaryDir tmp;
    const QString spaced = tmp.filePath("My Editor");
    Put(spaced, "#!/bin/sh\n", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    struct Case {
        QString editor;
        QStringList args;
    };
    const std::vector<Case> cases = {
        {spaced, {spaced, "/d/f x.txt"}},
        {"gedit --wait", {"gedit", "--wait", "/d/f x.txt"}},
        {"\"/opt/an editor/ed\" -w", {"/opt/an editor/ed", "-w", "/d/f x.txt"}},
        {"", {}},
        {"missing.desktop", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NExtEditor::EditorArguments(c.editor, "/d/f x.txt"), c.args) << c.editor.toStdString();
}

} // namespace
