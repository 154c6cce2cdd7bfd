// Questions of a pane's worker against a real pure-ftpd, answered on the window's sheets as a user answers
// them: the overwrite sheet of an upload, a missing password or user, a file the server refuses to send.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NQuestionOW.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;
namespace fs = std::filesystem;

// Builds a deterministic byte string whose bytes depend on the index and the seed, so a copy that
// is truncated, shifted or written from another file shows up in the hash. The i / 977 term moves
// the pattern up by one every 977 bytes, so it does not repeat exactly every 256 bytes: for seed
// 4, byte 0 is 4, byte 1 is 35, and byte 977 is (30287 + 4 + 1) & 0xFF = 84.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed + i / 977) & 0xFF);
    return bytes;
}

// Reads the whole file in binary. A file that cannot be opened gives an empty string rather than
// an error, which the tests compare like any other content.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Compares as hex digests, so a failing EXPECT_EQ on a 100,000-byte file prints two short lines
// instead of the whole contents.
QByteArray Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
}

// Each test starts its own pure-ftpd with start/a.txt, a record that opens in /start, and a pane
// whose commands run their whole chain in a view. The overwrite warning is on and the apply-to-all
// box starts off.
class ClientQuestionsPureFtpd : public ::testing::Test {
protected:
    // The record is filled only after the server runs and holds the start folder. stepwise and
    // recordOnly are set false so that commands really run against the server.
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("start"));
        ASSERT_TRUE(server.PutFile("start/a.txt", "alpha"));
        RecordForServer(record, server, "/start");
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        view.resize(600, 400);
        // warnExisting is what brings the overwrite sheet on an upload onto an existing file; the
        // test that turns it off expects no sheet. SetQOWCheck(false) leaves the apply-to-all box
        // unchecked when a sheet opens.
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
        prefs.SetQOWCheck(false);
    }
    // Sheets are ended with answer 2 before the wait, so a worker blocked on a question can still
    // reach idle. Otherwise the pane and server would be torn down under a running command.
    // warnExisting is removed from the standard defaults so it does not leak into other tests.
    void TearDown() override {
        CloseSheets(Window(), 2);
        if (t.pane->iAsyncCommand != kCmdIdle)
            testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdIdle; }, 15s);
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }
    // Settled means the worker is idle and the pane unlocked, plus whatever the caller adds,
    // within 15 s.
    bool Settle(std::function<bool()> also = [] { return true; }) {
        return testenv::WaitUntil(
            [&] { return t.pane->iAsyncCommand == kCmdIdle && !t.pane->IsLocked() && also(); }, 15s);
    }
    // Waiting for the a.txt row means the /start listing arrived, not just the login.
    void Connect() {
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(Settle([&] { return t.pane->GetRowNamed("a.txt") != nullptr; })) << server.Log();
    }
    QWidget* Window() { return t.controller->Window(); }
    QDialog* Sheet() { return NSApplication::attachedSheet(Window()); }
    bool WaitForSheet() {
        return testenv::WaitUntil([&] { return Sheet() != nullptr; }, 15s);
    }
    // Reads the server's file straight from its root folder on disk, without going through FTP, so
    // the check does not depend on the client being tested.
    std::string OnServer(const std::string& name) { return Read(fs::path(server.Root()) / "start" / name); }
    // Writes the bytes into the test's temporary local folder and returns the full path for
    // Upload.
    std::string Local(const std::string& name, const std::string& bytes) {
        const std::string path = local.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The upload command of the pane: into its current folder, binary, the local files given.
    bool Upload(const std::vector<std::string>& paths) {
        // The first entry is the list's header: no name, and 2 for a binary transfer, as the
        // download tests set it. The list is kept in the fixture rather than a local, so it
        // outlives this call while the command runs.
        uploadList = std::make_unique<CFileInfoList>();
        uploadList->Add(
            new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        for (const std::string& path : paths) {
            FSSpec spec;
            // Each local file is entered by its folder and name, with its size taken from disk.
            FSMakeFSSpec(PathParent(path).c_str(), PathLastComponent(path).c_str(), &spec);
            uploadList->Add(new FileInfoClass(&spec, spec.name.c_str(), fs::file_size(path), 0,
                                              static_cast<const UTCDateTime*>(nullptr), "", 0));
        }
        return t.document.BeginAsyncCommand(kCmdUpload, uploadList.get(), t.pane.get());
    }
    // Settles and counts the sheets that came up meanwhile.
    bool SettleCountingSheets(int* sheets) {
        // seen holds the sheet last answered, so one sheet is counted once even if it is still
        // attached on the next poll. The count adds to *sheets rather than resetting it, and each
        // sheet is ended with answer 2 so the run can go on to idle.
        QDialog* seen = nullptr;
        return testenv::WaitUntil(
            [&] {
                if (QDialog* now = Sheet(); now != nullptr && now != seen) {
                    seen = now;
                    ++*sheets;
                    NSApplication::endSheet(now, 2);
                }
                return t.pane->iAsyncCommand == kCmdIdle;
            },
            15s);
    }

    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
    QTemporaryDir prefsFolder;
    UserDefaults defaults{prefsFolder.filePath("prefs.plist")};
    NPrefs prefs{defaults};
    QTemporaryDir local;
    std::unique_ptr<CFileInfoList> uploadList;
};

TEST_F(ClientQuestionsPureFtpd, UploadOntoAnExistingFileLeavesTheServerAsTheSheetWasAnswered) {
    const std::string content = Pattern(100000, 4);
    const std::string fresh = "fresh contents";
    struct Case {
        const char* what;
        std::string local;      // what is uploaded
        std::string onServer;   // what the server holds before
        const char* button;     // pressed on the overwrite sheet
        const char* newName;    // typed first, or null
        bool resumeOffered;     // the server's copy is shorter
        std::string expected;   // the conflicting file afterwards
        const char* secondName; // a second file the answer made, or null
    };
    // In the resume case the server holds the first 30,000 of 100,000 bytes, and resuming sends
    // the rest so the whole pattern results. In the new-name case Replace with a name typed writes
    // the upload under renamed.txt and leaves the conflicting file old.
    const std::vector<Case> cases = {
        {"replace", fresh, "old", "iReplaceBt", nullptr, true, fresh, nullptr},
        {"skip", fresh, "old", "iSkipBt", nullptr, true, "old", nullptr},
        {"resume of the first 30,000 bytes", content, content.substr(0, 30000), "iResumeBt", nullptr, true,
         content, nullptr},
        {"new name", fresh, "old", "iReplaceBt", "renamed.txt", true, "old", "renamed.txt"},
        // The server's copy is larger: resuming is not offered, and replacing sends the whole file.
        {"replace of a larger server file", "short", content, "iReplaceBt", nullptr, false, "short", nullptr},
    };
    Connect();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file (c0.bin, c1.bin, …), so what an earlier answer left on the
        // server cannot satisfy a later check.
        const std::string name = "c" + std::to_string(n++) + ".bin";
        ASSERT_TRUE(server.PutFile("start/" + name, c.onServer));
        ASSERT_TRUE(Upload({Local(name, c.local)}));
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        // Only the overwrite sheet has an iMessage1 label; any other sheet, such as an error,
        // fails here with its text.
        auto* sheet = Sheet()->findChild<QLabel*>("iMessage1") ? Sheet() : nullptr;
        ASSERT_NE(sheet, nullptr) << "not the overwrite sheet: " << SheetText(Window()).toStdString();
        EXPECT_TRUE(sheet->findChild<QLabel*>("iMessage")->text().contains(QString::fromStdString(name)));
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage1")->text(), "Local");
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage2")->text(), "Remote");
        const QString localSize = sheet->findChild<QLabel*>("iSize1")->text();
        const QString remoteSize = sheet->findChild<QLabel*>("iSize2")->text();
        EXPECT_FALSE(localSize.isEmpty());
        EXPECT_FALSE(remoteSize.isEmpty());
        // The sizes differ in every case: 14 against 3, 14 against 3, 100,000 against 30,000, 14
        // against 3, and 5 against 100,000 bytes.
        EXPECT_NE(localSize, remoteSize);
        EXPECT_FALSE(sheet->findChild<QLabel*>("iDate1")->text().isEmpty());
        EXPECT_FALSE(sheet->findChild<QLabel*>("iDate2")->text().isEmpty());
        EXPECT_NE(localSize, QStringLiteral("?"));
        EXPECT_NE(remoteSize, QStringLiteral("?"));
        auto* resume = sheet->findChild<QPushButton*>("iResumeBt");
        // Resume is enabled only when the server's copy is shorter than the local one.
        EXPECT_EQ(resume->isEnabled(), c.resumeOffered);
        if (c.newName)
            sheet->findChild<QLineEdit*>("iNewName")->setText(QString::fromLatin1(c.newName));
        sheet->findChild<QPushButton*>(c.button)->click();
        ASSERT_TRUE(Settle()) << server.Log();
        EXPECT_EQ(Sheet(), nullptr) << SheetText(Window()).toStdString();
        EXPECT_EQ(Sha256(OnServer(name)), Sha256(c.expected));
        if (c.secondName)
            EXPECT_EQ(OnServer(c.secondName), c.local);
    }
}

TEST_F(ClientQuestionsPureFtpd, ANewNameThatExistsTooIsAskedAgainAndTheFreeNameUsed) {
    ASSERT_TRUE(server.PutFile("start/x.txt", "x on server"));
    ASSERT_TRUE(server.PutFile("start/taken.txt", "taken"));
    Connect();
    ASSERT_TRUE(Upload({Local("x.txt", "x from here")}));
    for (const char* typed : {"taken.txt", "free.txt"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        QDialog* sheet = Sheet();
        auto* field = sheet->findChild<QLineEdit*>("iNewName");
        ASSERT_NE(field, nullptr);
        field->setText(QString::fromLatin1(typed));
        sheet->findChild<QPushButton*>("iReplaceBt")->click();
        // After the taken name a second, different sheet must appear before the next round.
        // Otherwise the next round could find the first sheet still attached and type into it.
        if (std::string(typed) == "taken.txt")
            ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr && Sheet() != sheet; }, 15s));
    }
    ASSERT_TRUE(Settle()) << server.Log();
    EXPECT_EQ(OnServer("x.txt"), "x on server");
    EXPECT_EQ(OnServer("taken.txt"), "taken");
    EXPECT_EQ(OnServer("free.txt"), "x from here");
}

// One sheet with the box checked must answer all three conflicts of the upload.
TEST_F(ClientQuestionsPureFtpd, ApplyToAllAnswersEveryConflictOfTheRunWithOneSheet) {
    struct Case {
        const char* what;
        const char* button;
        bool replaced;
    };
    // Stop with the box on ends the run: nothing of it is replaced.
    for (const Case& c : {Case{"replace all", "iReplaceBt", true}, Case{"skip all", "iSkipBt", false},
                          Case{"stop all", "iCancelBt", false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
            ASSERT_TRUE(server.PutFile(std::string("start/") + name, "old"));
            paths.push_back(Local(name, std::string("new ") + name));
        }
        // Only the first case connects; later ones reuse the connection left by the previous run.
        if (t.pane->Type() != kPaneRemote)
            Connect();
        ASSERT_TRUE(Upload(paths));
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        QDialog* sheet = Sheet();
        sheet->findChild<QCheckBox*>("iCheck")->setChecked(true);
        sheet->findChild<QPushButton*>(c.button)->click();
        int moreSheets = 0;
        ASSERT_TRUE(SettleCountingSheets(&moreSheets)) << server.Log();
        // No sheets after the first: the checked box answered the second and third conflicts too.
        EXPECT_EQ(moreSheets, 0);
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            EXPECT_EQ(OnServer(name), c.replaced ? std::string("new ") + name : "old") << name;
        // Puts the box back off so the next case's sheet opens unchecked.
        prefs.SetQOWCheck(false);
    }
}

// With warnExisting off, the conflict is never asked and the local file simply replaces the
// server's.
TEST_F(ClientQuestionsPureFtpd, WithoutWarnExistingAnUploadReplacesWithoutASheet) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), false);
    ASSERT_TRUE(server.PutFile("start/w.txt", "old"));
    Connect();
    ASSERT_TRUE(Upload({Local("w.txt", "replaced quietly")}));
    int sheets = 0;
    ASSERT_TRUE(SettleCountingSheets(&sheets)) << server.Log();
    EXPECT_EQ(sheets, 0);
    EXPECT_EQ(OnServer("w.txt"), "replaced quietly");
}

// A name typed in place that the folder already shows: without the warning the item there is replaced at
// once, with it the sheet asks and Stop renames nothing. The pane then lists what the server holds.
TEST_F(ClientQuestionsPureFtpd, ARenameOntoAListedNameReplacesAsTheWarningSettingSays) {
    struct Case {
        const char* what;
        bool warn;
        const char* press; // on the question, or none expected
        bool replaced;
    } cases[] = {{"not warned", false, nullptr, true},
                 {"warned, replace", true, "iYesBt", true},
                 {"warned, stop", true, "iCancelBt", false}};
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), c.warn);
        // Both files are put back each round because the previous case may have renamed a.txt onto
        // b.txt.
        ASSERT_TRUE(server.PutFile("start/a.txt", "alpha"));
        ASSERT_TRUE(server.PutFile("start/b.txt", "in the way"));
        // The refresh lets the pane list b.txt, so the rename really targets a name the folder
        // shows.
        t.document.RefreshBrowser(t.pane.get());
        ASSERT_TRUE(Settle([&] { return t.pane->GetRowNamed("b.txt") != nullptr; })) << server.Log();
        NFileBrowserRow* row = t.pane->GetRowNamed("a.txt");
        ASSERT_NE(row, nullptr);
        t.document.ItemNameHasChanged(t.pane.get(), row, QStringLiteral("b.txt"));
        int sheets = 0;
        // The question is counted before its button is pressed, so the later count only goes
        // beyond 1 if an error sheet follows.
        if (c.press) {
            ASSERT_TRUE(WaitForSheet()) << server.Log();
            sheets = 1;
            QPushButton* button = Sheet()->findChild<QPushButton*>(c.press);
            ASSERT_NE(button, nullptr) << SheetText(Window()).toStdString();
            button->click();
        }
        ASSERT_TRUE(SettleCountingSheets(&sheets)) << server.Log();
        EXPECT_EQ(sheets, c.press ? 1 : 0) << "no error sheet follows";
        EXPECT_EQ(OnServer("b.txt"), c.replaced ? "alpha" : "in the way");
        EXPECT_EQ(fs::exists(fs::path(server.Root()) / "start" / "a.txt"), !c.replaced);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(t.pane->GetRowNamed("a.txt") != nullptr, !c.replaced);
        // b.txt must show exactly once, neither missing nor doubled by the rename.
        int named = 0;
        for (NFileBrowserRow* shown : t.pane->VisibleRows())
            named += shown->iName == QStringLiteral("b.txt") ? 1 : 0;
        EXPECT_EQ(named, 1);
    }
}

TEST_F(ClientQuestionsPureFtpd, AMissingPasswordOrUserIsAskedOnTheLoginSheetAndTypingThemLogsIn) {
    // The protocol client asks for a missing user before it sends anything (question 19); a missing
    // password is sent empty, and the server's refusal brings the same sheet.
    struct Case {
        const char* what;
        bool withUser;
    };
    // The record is changed in place, so each case connects anew with its own missing field.
    for (const Case& c : {Case{"no password", true}, Case{"no user", false}}) {
        SCOPED_TRACE(c.what);
        record.user = c.withUser ? server.User().c_str() : "";
        record.pass = "";
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(WaitForSheet()) << server.Log();
        QDialog* sheet = Sheet();
        auto* user = sheet->findChild<QLineEdit*>("iUser");
        auto* password = sheet->findChild<QLineEdit*>("iPassword");
        ASSERT_NE(password, nullptr) << SheetText(Window()).toStdString();
        // The login sheet is prefilled with the record's user and leaves the password empty.
        EXPECT_EQ(user->text().toStdString(), c.withUser ? server.User() : "");
        EXPECT_TRUE(password->text().isEmpty());
        user->setText(QString::fromStdString(server.User()));
        password->setText(QString::fromStdString(server.Password()));
        sheet->findChild<QPushButton*>("iOkBt")->click();
        ASSERT_TRUE(Settle([&] { return t.pane->GetRowNamed("a.txt") != nullptr; })) << server.Log();
        EXPECT_EQ(t.pane->Type(), kPaneRemote);
        EXPECT_EQ(Sheet(), nullptr);
    }
}

TEST_F(ClientQuestionsPureFtpd, AFileTheServerRefusesToSendShowsTheServersWords) {
    ASSERT_TRUE(server.PutFile("start/secret.txt", "hidden"));
    // With all permissions removed, pure-ftpd cannot open the file and refuses to send it.
    fs::permissions(fs::path(server.Root()) / "start" / "secret.txt", fs::perms::none);
    Connect();
    QTemporaryDir target;
    // The header names the local destination folder; the second entry is the file by its server
    // name and its six-byte size.
    FSSpec folder{kLocalVolumeRefNum, PathParent(target.path().toStdString()),
                  PathLastComponent(target.path().toStdString())};
    CFileInfoList list;
    auto* header = new FileInfoClass();
    header->SetFSSpec(&folder);
    header->attrib = kAttribFolder;
    header->size = 2; // binary
    list.Add(header);
    list.Add(new FileInfoClass("secret.txt", 6, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                               "-rw-r--r--"));
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdDownload, &list, t.pane.get()));
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    const QString text = SheetText(Window());
    EXPECT_TRUE(text.contains(QStringLiteral("The server answered: Can't open secret.txt")))
        << text.toStdString();
    // Go on is the answer, so the run ends instead of waiting on the sheet.
    NSApplication::endSheet(Sheet(), kAnswerGoOn);
    ASSERT_TRUE(Settle()) << server.Log();
    // The refused file may be absent or left empty, but it must never hold any of the data.
    EXPECT_FALSE(fs::exists(fs::path(target.path().toStdString()) / "secret.txt") &&
                 fs::file_size(fs::path(target.path().toStdString()) / "secret.txt") > 0);
}

TEST_F(ClientQuestionsPureFtpd, AFullLocalDiskIsAskedAndStopKeepsTheFolderAsItWas) {
    // Mounting needs root, so without it the test is skipped rather than failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // A private mount namespace, made recursive-private, keeps the tmpfs mount out of the rest of
    // the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    QTemporaryDir target;
    const fs::path folder = target.path().toStdString();
    // A 256 KiB tmpfs holds the 13-byte first.txt but not the 1 MiB big.bin, so only the second
    // download runs out of space.
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    std::ofstream(folder / "keep.txt") << "already here";
    ASSERT_TRUE(server.PutFile("start/first.txt", "arrives whole"));
    ASSERT_TRUE(server.PutFile("start/big.bin", Pattern(1024 * 1024, 7)));
    Connect();

    FSSpec spec{kLocalVolumeRefNum, PathParent(folder.string()), PathLastComponent(folder.string())};
    CFileInfoList list;
    auto* header = new FileInfoClass();
    header->SetFSSpec(&spec);
    header->attrib = kAttribFolder;
    header->size = 2; // binary
    list.Add(header);
    list.Add(new FileInfoClass("first.txt", 13, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                               "-rw-r--r--"));
    list.Add(new FileInfoClass("big.bin", 1024 * 1024, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                               "-rw-r--r--"));
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdDownload, &list, t.pane.get()));
    ASSERT_TRUE(WaitForSheet()) << server.Log();
    const QString text = SheetText(Window());
    EXPECT_TRUE(text.contains(QStringLiteral("big.bin"))) << text.toStdString();
    const QString full = DocumentTestPane::Text("MsgDiskFull");
    // Only the part of the message before its first % is compared, since the rest is filled in
    // with the file's details.
    EXPECT_TRUE(text.startsWith(full.left(full.indexOf(QStringLiteral("%"))))) << text.toStdString();
    // Stop is the answer, and the user is asked once: any further sheet is a repeat (answered Stop too, so
    // the run still ends).
    NSApplication::endSheet(Sheet(), kAnswerStop);
    // Up to five repeated sheets are recorded and each is answered Stop, so the run still reaches
    // idle even if the question repeats.
    QStringList askedAgain;
    const bool settled = testenv::WaitUntil(
        [&] {
            if (Sheet() != nullptr && askedAgain.size() < 5) {
                askedAgain << SheetText(Window());
                NSApplication::endSheet(Sheet(), kAnswerStop);
            }
            return t.pane->iAsyncCommand == kCmdIdle;
        },
        15s);
    EXPECT_TRUE(settled) << server.Log();
    EXPECT_TRUE(askedAgain.isEmpty()) << askedAgain.join("\n").toStdString();
    EXPECT_EQ(Read(folder / "keep.txt"), "already here");
    EXPECT_EQ(Read(folder / "first.txt"), "arrives whole");
    // Stop leaves no partial big.bin behind, while the file that arrived earlier and the one
    // already there stay as they were.
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
    // Unmounts the tmpfs before QTemporaryDir removes the folder.
    umount(folder.c_str());
}

} // namespace
