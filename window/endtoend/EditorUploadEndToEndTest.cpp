// Files open in an outside editor, with the application's own editor manager, transfer queue and delegate
// against a real pure-ftpd: an editor (a script the test writes and lets go on step by step) saves a remote
// file's temporary copy by writing it and by renaming a new file over it, each save is uploaded through the
// queue, and the copy goes only after the upload of the last save did well; it is kept, and the user told
// where, when that upload failed. A local file queues nothing and is never deleted; an editor that hands
// the file over and ends at once leaves it followed.
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "localtools/BBEditInfo.h"
#include "localtools/CTempEditFile.h"
#include "localtools/NExtEditor.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "queue/NMTMRow.h"
#include "queue/QueueConstants.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/NTrace.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// An editor: a shell script that saves the file it is given at the steps the test lets it reach (each
// waits for a file of the control folder), then ends.
struct ScriptedEditor {
    QTemporaryDir control;
    QString script;
    explicit ScriptedEditor(const QByteArray& body) {
        script = control.filePath("editor.sh");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nf=\"$1\"\nwait_for() { while [ ! -e '" + QFile::encodeName(control.path()) +
                   "'/\"$1\" ]; do sleep 0.02; done; }\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void Go(const char* step) { QFile(control.filePath(step)).open(QIODevice::WriteOnly); }
};

// Saves by writing, then by writing a new file and renaming it over the copy, then ends.
constexpr const char* kTwoSaves =
    "wait_for first\n"
    "printf 'first save' > \"$f\"\n"
    "wait_for second\n"
    "head -c 300000 /dev/zero | tr '\\0' 'x' > \"$f.new\" && mv \"$f.new\" \"$f\"\n"
    "wait_for quit\n";

class EditorUploadEndToEnd : public TransferPaneWindowTest {
protected:
    void SetUp() override {
        TransferPaneWindowTest::SetUp();
        // The last save's upload takes a few seconds: the editor can quit while it runs.
        server.SetSessionBandwidth(100);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("www"));
        ASSERT_TRUE(server.PutFile("www/page.txt", "server text"));
        RecordForServer(record, server, "/www");
        main = NMain::Shared();
        main->MakeExtEditor();
        editor = main->ExtEditor();
        ASSERT_NE(editor, nullptr);
        main->iExtEditor = editor;
        editor->SetSaveDelay(200ms);
        main->iEditorFinishedDelay = 300ms;
        handOver = editor->iHandOverSpan;
    }
    void TearDown() override {
        editor->iHandOverSpan = handOver;
        CloseSheets(manager->Window());
        TransferPaneWindowTest::TearDown();
    }

    // The temporary copy of the server's file, as the download for editing leaves it, opened with the
    // editor as the document opens it.
    QString EditRemote(const ScriptedEditor& script) {
        FSSpec spec;
        EXPECT_TRUE(CTempEditFile::CreateTempEditFile("page.txt", &spec));
        const QString copy = QFile::decodeName(QByteArray::fromStdString(FSSpecPath(spec)));
        EXPECT_TRUE(Write(copy, "server text"));
        const std::string url = BBEditInfo::RemoteDisplayPath(record, "/www", "page.txt");
        EXPECT_TRUE(editor->Edit(std::make_unique<BBEditInfo>(&spec, &record, "/www", url.c_str(),
                                                              static_cast<SInt16>(NDocument::TransferType())),
                                 script.script));
        return copy;
    }
    QByteArray OnServer() const { return FileBytes(QString::fromStdString(server.Root() + "/www/page.txt")); }
    // The queue's rows, oldest first, as their states.
    std::vector<int> Rows() const {
        std::vector<int> states;
        for (int i = manager->Count() - 1; i >= 0; --i)
            states.push_back(manager->RowAt(i)->State());
        return states;
    }

    // The rows with their transcripts, for a failure's message.
    std::string Described() const {
        std::string text = "rows: " + std::to_string(manager->Count());
        for (int i = manager->Count() - 1; i >= 0; --i) {
            NMTMRow* row = manager->RowAt(i);
            text += "\n" + std::to_string(row->State()) + " " + row->iReason.toStdString() + "\n" +
                    (row->HasTrace() ? row->Trace()->Lines().join("\n").toStdString() : std::string());
        }
        return text + "\n" + server.Log();
    }

    CServerInfo record;
    NMain* main = nullptr;
    NExtEditor* editor = nullptr;
    std::chrono::milliseconds handOver{};
};

TEST_F(EditorUploadEndToEnd, BothSavesAreUploadedAndTheCopyGoesOnlyAfterTheLastUploadEnded) {
    editor->iHandOverSpan = 0ms; // the script's end is a quit, however soon
    ScriptedEditor script(kTwoSaves);
    const QString copy = EditRemote(script);
    script.Go("first");
    ASSERT_TRUE(testenv::WaitUntil([&] { return OnServer() == "first save"; }, 15s)) << Described();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Rows() == std::vector<int>{queue::kRowDone}; }, 5s));

    script.Go("second");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Rows().size() == 2 && Rows()[1] == queue::kRowTransferring; }, 15s));
    // The editor quits while the last save is on its way: its copy stays until that upload has ended.
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
    EXPECT_FALSE(editor->IsWatching(copy));
    EXPECT_EQ(Rows()[1], queue::kRowTransferring) << "the upload ended before the editor: nothing was shown";
    EXPECT_TRUE(QFileInfo::exists(copy));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Rows()[1] == queue::kRowDone; }, 30s));
    EXPECT_EQ(OnServer(), QByteArray(300000, 'x'));
    EXPECT_TRUE(testenv::WaitUntil([&] { return !QFileInfo::exists(copy); }, 5s));
    EXPECT_EQ(manager->Count(), 2);
    EXPECT_EQ(NSApplication::attachedSheet(manager->Window()), nullptr);
}

TEST_F(EditorUploadEndToEnd, ACopyWhoseLastSaveReachedNoServerIsKeptAndTheUserToldWhere) {
    editor->iHandOverSpan = 0ms;
    ScriptedEditor script(kTwoSaves);
    const QString copy = EditRemote(script);
    script.Go("first");
    ASSERT_TRUE(testenv::WaitUntil([&] { return OnServer() == "first save"; }, 15s)) << Described();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Rows() == std::vector<int>{queue::kRowDone}; }, 5s));

    // The server goes, the session the queue kept logged in with it.
    for (pid_t session : server.Sessions())
        kill(session, SIGKILL);
    server.Stop();
    script.Go("second");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Rows().size() == 2 && Rows()[1] == queue::kRowFailed; }, 30s));
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
    EXPECT_EQ(FileBytes(copy), QByteArray(300000, 'x'));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(manager->Window()) != nullptr; }, 5s));
    testenv::Shot(NSApplication::attachedSheet(manager->Window()), "edited-copy-kept.png");
    const QString told = SheetText(manager->Window());
    EXPECT_TRUE(told.contains(copy)) << told.toStdString();
    EXPECT_TRUE(told.contains(NAppHelp::LocalizedText("MsgEditCopyKept").section("%@", 0, 0)))
        << told.toStdString();
    QFile::remove(copy);
}

TEST_F(EditorUploadEndToEnd, ALocalFileEditedQueuesNothingAndOutlivesItsEditor) {
    editor->iHandOverSpan = 0ms;
    const QString file = Local("notes.txt");
    ASSERT_TRUE(Write(file, "mine"));
    ScriptedEditor script(kTwoSaves);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(QFile::encodeName(temp.path()).constData(), "notes.txt", &spec), noErr);
    ASSERT_TRUE(
        editor->Edit(std::make_unique<BBEditInfo>(&spec, nullptr, "", QFile::encodeName(file).constData(), 0),
                     script.script));
    script.Go("first");
    ASSERT_TRUE(testenv::WaitUntil([&] { return FileBytes(file) == "first save"; }, 5s));
    script.Go("second");
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(file); }, 10s));
    EXPECT_EQ(FileBytes(file), QByteArray(300000, 'x'));
    EXPECT_EQ(manager->Count(), 0);
    EXPECT_EQ(manager->PendingCount(), 0);
}

TEST_F(EditorUploadEndToEnd, AnEditorHandingTheFileOverLeavesItFollowedUploadedAndKept) {
    ScriptedEditor script("exit 0\n");
    const QString copy = EditRemote(script);
    ASSERT_TRUE(testenv::WaitUntil([&] { return editor->findChildren<QProcess*>().isEmpty(); }, 5s));
    // Longer than the delegate waits after an editor's end: this one did not quit.
    EXPECT_FALSE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 1s));
    EXPECT_TRUE(editor->IsWatching(copy));
    // The instance it went to saves.
    ASSERT_TRUE(Write(copy, "saved by the running instance"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return OnServer() == "saved by the running instance"; }, 15s))
        << Described();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Rows() == std::vector<int>{queue::kRowDone}; }, 5s));
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(editor->IsEditing(copy));
    // Ended as the next test's edits must not meet it.
    editor->ApplicationHasFinished(script.script);
}

// What the editor leaves at the copy's path after a save is sent only when it is the copy itself: a link
// leading out of it, or a folder put in its place, must send nothing of what lies outside, nor end as done.
TEST_F(EditorUploadEndToEnd, ACopyReplacedByALinkOrAFolderSendsNothingFromOutsideIt) {
    editor->iHandOverSpan = 0ms;
    const QString secret = Local("secret.txt");
    ASSERT_TRUE(Write(secret, "not for the server"));
    const struct {
        const char* name;
        QByteArray save;
    } cases[] = {
        {"a link to a file outside", "rm -f \"$f\" && ln -s '" + QFile::encodeName(secret) + "' \"$f\"\n"},
        {"a folder in its place", "rm -f \"$f\" && mkdir \"$f\" && printf inner > \"$f/inner\"\n"},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        ASSERT_TRUE(server.PutFile("www/page.txt", "server text"));
        ScriptedEditor script("wait_for first\n" + hostile.save + "wait_for quit\n");
        const QString copy = EditRemote(script);
        const int before = manager->Count();
        script.Go("first");
        // Whatever was queued for the save has ended (nothing queued ends the wait without a row).
        testenv::WaitUntil(
            [&] {
                return manager->Count() > before && manager->PendingCount() == 0 &&
                       queue::IsFinished(manager->RowAt(0)->State());
            },
            5s);
        EXPECT_EQ(OnServer(), "server text") << Described();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(server.Root() + "/www/page.txt/inner")));
        for (int i = 0; i < manager->Count() - before; ++i)
            EXPECT_NE(manager->RowAt(i)->State(), queue::kRowDone) << "a row sent something and ended done";
        EXPECT_EQ(FileBytes(secret), "not for the server");
        script.Go("quit");
        ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
        CloseSheets(manager->Window());
        QFile::remove(copy);
        QDir(copy).removeRecursively();
    }
}

// Two saves in a row, the second while the first's upload still runs: the server ends with the last save,
// whichever upload ends last.
TEST_F(EditorUploadEndToEnd, ASaveWhileTheLastUploadRunsLeavesTheServerWithTheLastSave) {
    editor->iHandOverSpan = 0ms;
    ScriptedEditor script("wait_for first\n"
                          "head -c 300000 /dev/zero | tr '\\0' 'a' > \"$f.new\" && mv \"$f.new\" \"$f\"\n"
                          "wait_for second\n"
                          "printf 'final' > \"$f.new\" && mv \"$f.new\" \"$f\"\n"
                          "wait_for quit\n");
    const QString copy = EditRemote(script);
    script.Go("first");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Rows().size() == 1 && Rows()[0] == queue::kRowTransferring; }, 15s))
        << Described();
    script.Go("second");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const std::vector<int> rows = Rows();
            return rows.size() == 2 && queue::IsFinished(rows[0]) && queue::IsFinished(rows[1]);
        },
        30s))
        << Described();
    EXPECT_EQ(OnServer(), "final") << "the server holds " << OnServer().size() << " bytes";
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !QFileInfo::exists(copy); }, 5s));
}

// The server goes while the last save is on its way: the cut upload is not taken for done, and the copy
// is kept and the user told where once the editor quits.
TEST_F(EditorUploadEndToEnd, AnUploadCutMidFileIsNotDoneAndItsCopyIsKept) {
    editor->iHandOverSpan = 0ms;
    ScriptedEditor script("wait_for first\n"
                          "head -c 600000 /dev/zero | tr '\\0' 'b' > \"$f.new\" && mv \"$f.new\" \"$f\"\n"
                          "wait_for quit\n");
    const QString copy = EditRemote(script);
    const QString onServer = QString::fromStdString(server.Root() + "/www/page.txt");
    script.Go("first");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Rows().size() == 1 && Rows()[0] == queue::kRowTransferring &&
                   QFileInfo(onServer).size() > 50000;
        },
        15s))
        << Described();
    for (pid_t session : server.Sessions())
        kill(session, SIGKILL);
    server.Stop();
    ASSERT_TRUE(testenv::WaitUntil([&] { return queue::IsFinished(Rows()[0]); }, 60s)) << Described();
    EXPECT_NE(Rows()[0], queue::kRowDone) << "a cut upload ended done";
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
    EXPECT_EQ(FileBytes(copy), QByteArray(600000, 'b'));
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(manager->Window()) != nullptr; }, 5s));
    QFile::remove(copy);
}

// The copy is a plain file when its save is queued and becomes a link before the upload reads it (the
// upload waits for its connection meanwhile): what goes to the server is still only the copy's own bytes.
TEST_F(EditorUploadEndToEnd, ACopyTurnedIntoALinkAfterItsSaveWasQueuedSendsNothingFromOutsideIt) {
    editor->iHandOverSpan = 0ms;
    const QString secret = Local("secret.txt");
    ASSERT_TRUE(Write(secret, "not for the server"));
    ScriptedEditor script("wait_for first\nprintf 'my edit' > \"$f\"\nwait_for swap\n"
                          "rm -f \"$f\" && ln -s '" +
                          QFile::encodeName(secret) + "' \"$f\"\nwait_for quit\n");
    const QString copy = EditRemote(script);
    // The server answers no new connection until let go: the queued upload waits to connect.
    std::vector<pid_t> servers;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray stat = FileBytes("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == getpid() && stat.contains("(pure-ftpd)"))
            servers.push_back(entry.toInt());
    }
    ASSERT_FALSE(servers.empty());
    for (pid_t pid : servers)
        kill(pid, SIGSTOP);
    script.Go("first");
    const bool queued = testenv::WaitUntil([&] { return Rows().size() == 1; }, 10s);
    script.Go("swap");
    const bool swapped = testenv::WaitUntil([&] { return QFileInfo(copy).isSymLink(); }, 5s);
    for (pid_t pid : servers)
        kill(pid, SIGCONT);
    ASSERT_TRUE(queued && swapped) << Described();
    ASSERT_TRUE(testenv::WaitUntil([&] { return queue::IsFinished(Rows().back()); }, 30s)) << Described();
    EXPECT_NE(OnServer(), "not for the server") << "the file the link leads to was uploaded";
    script.Go("quit");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !editor->IsEditing(copy); }, 5s));
    QFile::remove(copy);
}

} // namespace
