// A local pane browsed through its document on temporary folders: down and up, refreshes that keep what the
// user had open, names typed in place, standard folders, the end of a local copy, synchronised browsing.
#include "document/DocumentHelpers.h"
#include "document/SheetContext.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "testenv/support/WaitUntil.h"
#include "window/LocalWorkers.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

FSSpec SpecOf(const QString& path) {
    FSRef ref;
    FSSpec spec;
    EXPECT_EQ(FSPathMakeRef(path.toUtf8().constData(), &ref, nullptr), noErr) << path.toStdString();
    EXPECT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    return spec;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class BrowseLocal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.path();
        ASSERT_TRUE(QDir(root).mkpath("box/deep"));
        ASSERT_TRUE(Write(root + "/box/inner.txt", "inner"));
        ASSERT_TRUE(Write(root + "/a.txt", "a"));
        ASSERT_TRUE(Write(root + "/b.txt", "b"));
        ASSERT_TRUE(Write(root + "/pack.zip", "PK"));
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        view.resize(600, 400);
        t.document.iOpenLocalFile = [this](const QUrl& url) {
            opened.push_back(url.toLocalFile());
            return true;
        };
        Show(root);
    }
    void TearDown() override { CloseSheets(); }

    void Show(const QString& folder) {
        const FSSpec spec = SpecOf(folder);
        ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &spec, QString()));
    }
    // The shown folder's date, as a change in the same step of the file system's clock leaves it.
    bool SetFolderDate(const timespec& date) const {
        const timespec times[2] = {date, date};
        return utimensat(AT_FDCWD, root.toUtf8().constData(), times, 0) == 0;
    }
    NFileBrowserRow* Row(const char* path) const { return pane.GetRowNamed(QString::fromUtf8(path)); }
    QString Selected() const { return pane.SelectedRow() ? pane.SelectedRow()->RelativePath() : QString(); }
    QString Sheet() const { return SheetText(t.controller->Window()); }
    void CloseSheets(int code = 1) { ::CloseSheets(t.controller->Window(), code); }
    static QString Text(const char* key) { return DocumentTestPane::Text(key); }
    // The opened files, in order, separated by blanks.
    std::string Opened() const { return QStringList(opened.begin(), opened.end()).join(' ').toStdString(); }

    QTemporaryDir temp;
    QString root;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    QTreeView view;
    std::vector<QString> opened;
};

TEST_F(BrowseLocal, DownIntoAFolderAndUpAgainSelectsItAndFollowsThePathPopup) {
    const int entries = t.path.count();
    t.document.DoubleClick(&pane, Row("box")->ItemID(), 0);
    EXPECT_EQ(pane.iCurrentPathString, root + "/box");
    EXPECT_NE(Row("inner.txt"), nullptr);
    EXPECT_EQ(t.path.count(), entries + 1);
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), root + "/box");

    t.document.GoFolderUp(kControlLeftUp);
    EXPECT_EQ(pane.iCurrentPathString, root);
    EXPECT_EQ(Selected(), "box");
    EXPECT_EQ(t.path.count(), entries);
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), root);

    // A parent chosen in the pop-up: the folder that leads back is selected and the entries below it go.
    t.document.DoubleClick(&pane, Row("box")->ItemID(), 0);
    t.document.DoubleClick(&pane, Row("deep")->ItemID(), 0);
    ASSERT_EQ(pane.iCurrentPathString, root + "/box/deep");
    t.document.ChangeLocalDirByCombo(&t.path, &pane, 2);
    EXPECT_EQ(pane.iCurrentPathString, root);
    EXPECT_EQ(Selected(), "box");
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), root);
    EXPECT_EQ(t.path.count(), entries);
}

TEST_F(BrowseLocal, AShownFolderThatWentOrBecameAFileLeavesThePaneUsableAndUpStillWorks) {
    for (const bool becameFile : {false, true}) {
        SCOPED_TRACE(becameFile);
        ASSERT_TRUE(QDir(root).mkpath("box/deep"));
        Show(root);
        t.document.DoubleClick(&pane, Row("box")->ItemID(), 0);
        ASSERT_EQ(pane.iCurrentPathString, root + "/box");
        ASSERT_TRUE(QDir(root + "/box").removeRecursively());
        if (becameFile)
            ASSERT_TRUE(Write(root + "/box", "file"));
        t.document.RefreshBrowser(&pane, true);
        EXPECT_FALSE(pane.IsLocked());
        EXPECT_EQ(pane.iCurrentPathString, root + "/box");

        t.document.GoFolderUp(kControlLeftUp);
        EXPECT_EQ(pane.iCurrentPathString, root);
        EXPECT_EQ(Row("box") != nullptr, becameFile);
        if (becameFile)
            EXPECT_EQ(Read(root + "/box"), "file");
        EXPECT_EQ(Read(root + "/a.txt"), "a");
        QFile::remove(root + "/box");
    }
}

// The file system's clock moves in steps: a change right after a reading can leave the folder's date as it
// was, and is shown at the next refresh all the same.
TEST_F(BrowseLocal, AChangeThatKeepsTheDateOfAFolderJustReadIsShownAtTheNextRefresh) {
    struct stat listed {};
    ASSERT_EQ(stat(root.toUtf8().constData(), &listed), 0);
    ASSERT_TRUE(Write(root + "/late.txt", "late"));
    ASSERT_TRUE(SetFolderDate(listed.st_mtim));
    Show(root);
    EXPECT_NE(Row("late.txt"), nullptr);
}

TEST_F(BrowseLocal, ARefreshWithoutChangeOnlyRetitlesAndAForcedOneKeepsSelectionExpansionAndScroll) {
    ASSERT_TRUE(SetFolderDate({1'600'000'000, 0}));
    Show(root);
    const NFileBrowserRow* before = Row("a.txt");
    t.tabs.SetTitleForTabWithBrowser(&pane, "elsewhere");
    const FSSpec spec = SpecOf(root);
    ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString()));
    EXPECT_EQ(Row("a.txt"), before); // not read again
    EXPECT_EQ(t.tabs.TitleForBrowser(&pane), root);

    // A file grows without touching its folder's date: only a forced refresh reads it.
    pane.ExpandRow(Row("box"));
    ASSERT_NE(Row("box/inner.txt"), nullptr);
    pane.SelectItem("b.txt");
    ASSERT_TRUE(Write(root + "/a.txt", QByteArray(700, 'a')));
    ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString()));
    EXPECT_EQ(Row("a.txt")->ItemID()->size, 1u);
    t.document.RefreshBrowser(&pane, true);
    EXPECT_FALSE(pane.iNeedRefresh);
    EXPECT_EQ(Row("a.txt")->ItemID()->size, 700u);
    EXPECT_EQ(Selected(), "b.txt");
    ASSERT_NE(Row("box/inner.txt"), nullptr);
    EXPECT_TRUE(Row("box")->iExpanded);
}

TEST_F(BrowseLocal, FilesOpenWithTheirApplicationLinksResolvedAndArchivesOpenInThePane) {
    ASSERT_EQ(symlink((root + "/a.txt").toUtf8().constData(), (root + "/to-a").toUtf8().constData()), 0);
    ASSERT_EQ(symlink((root + "/gone").toUtf8().constData(), (root + "/dangling").toUtf8().constData()), 0);
    Show(root);
    t.document.DoubleClick(&pane, Row("b.txt")->ItemID(), 0);
    t.document.DoubleClick(&pane, Row("to-a")->ItemID(), 0);
    t.document.DoubleClick(&pane, Row("dangling")->ItemID(), 0);
    EXPECT_EQ(opened, (std::vector<QString>{root + "/b.txt", root + "/a.txt"}));
    EXPECT_EQ(Row("dangling")->ItemID()->attrib, kAttribUnresolvedAlias);
    EXPECT_EQ(pane.iCurrentPathString, root);

    // An archive opens in the pane: its listing is asked for, nothing is handed to the desktop. This one
    // is no archive the tool can read: the tool's word is shown and the pane stays.
    t.document.DoubleClick(&pane, Row("pack.zip")->ItemID(), 0);
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(pane.iLocalZipInProgress);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !pane.IsLocked(); }, 15s));
    EXPECT_TRUE(Sheet().contains("pack.zip")) << Sheet().toStdString();
    EXPECT_NE(Row("a.txt"), nullptr);
    CloseSheets();
    // With the option key the archive is a file like any other.
    t.document.DoubleClick(&pane, Row("pack.zip")->ItemID(), kKeyModOption);
    EXPECT_EQ(opened.back(), root + "/pack.zip");
}

// The desktop's opener runs a program, and a launcher runs what it names: a double click on one asks first
// and opens only on Open; a plain file, a folder opened with the option key, opens at once.
TEST_F(BrowseLocal, ProgramsAndLaunchersAskBeforeTheyOpen) {
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        mode_t mode;
        bool asks;
    } const cases[] = {
        {"plain.txt", "text", 0644, false},        {"run.desktop", entry, 0755, true},
        {"still.desktop", entry, 0644, true},      {"LOUD.DESKTOP", entry, 0600, true},
        {"tool", "#!/bin/sh\n", 0744, true},       {"others-may", "#!/bin/sh\n", 0601, true},
        {"entry-without-name", entry, 0644, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Write(root + "/" + c.name, c.bytes));
        ASSERT_EQ(chmod((root + "/" + c.name).toUtf8().constData(), c.mode), 0);
    }
    ASSERT_EQ(
        symlink((root + "/run.desktop").toUtf8().constData(), (root + "/via-link").toUtf8().constData()), 0);
    Show(root);
    view.show();
    const auto doubleClick = [&](const char* name) {
        const int index = pane.GetRowIndexNamed(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        DoubleClickRowAt(&view, index);
    };
    const auto check = [&](const char* name, const QString& path, bool asks) {
        SCOPED_TRACE(name);
        opened.clear();
        doubleClick(name);
        if (!asks) {
            EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
            EXPECT_EQ(Opened(), path.toStdString());
            return;
        }
        EXPECT_EQ(Opened(), "");
        EXPECT_TRUE(Sheet().contains(
            NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName(QFileInfo(path).fileName()))))
            << Sheet().toStdString();
        CloseSheets(2);
        EXPECT_EQ(Opened(), "");
        doubleClick(name);
        CloseSheets(1);
        EXPECT_EQ(Opened(), path.toStdString());
    };
    for (const Case& c : cases)
        check(c.name, root + "/" + c.name, c.asks);
    check("via-link", root + "/run.desktop", true);
    // A folder's execute bit is no program's: opened with the option key, it goes to its application.
    opened.clear();
    t.document.DoubleClick(&pane, Row("box")->ItemID(), kKeyModOption);
    EXPECT_TRUE(Sheet().isEmpty());
    EXPECT_EQ(Opened(), (root + "/box").toStdString());
}

// Open on several files: the plain ones open at once, each program is asked about in turn, and a refused one
// does not keep the next from its question.
TEST_F(BrowseLocal, OpenAsksAboutEachProgramOfTheSelectionInTurn) {
    for (const char* name : {"one.sh", "two.sh"}) {
        ASSERT_TRUE(Write(root + "/" + name, "#!/bin/sh\n"));
        ASSERT_EQ(chmod((root + "/" + name).toUtf8().constData(), 0755), 0);
    }
    Show(root);
    pane.SelectRows({Row("a.txt"), Row("one.sh"), Row("two.sh")});
    t.document.OpenFile();
    EXPECT_EQ(Opened(), (root + "/a.txt").toStdString());
    const auto answer = [&](int code) {
        if (QDialog* sheet = NSApplication::attachedSheet(t.controller->Window()))
            NSApplication::endSheet(sheet, code);
    };
    EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName("one.sh"))))
        << Sheet().toStdString();
    answer(2);
    EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName("two.sh"))))
        << Sheet().toStdString();
    answer(1);
    EXPECT_TRUE(Sheet().isEmpty());
    EXPECT_EQ(Opened(), (root + "/a.txt " + root + "/two.sh").toStdString());
}

// The question before a program runs is the one where a name must not pass for another: a right-to-left
// override makes "photo\u202Egpj.exe" read as "photoexe.jpg", a line feed writes a second question into the
// first. The name shows as it is, isolated, its controls visible.
TEST_F(BrowseLocal, TheProgramQuestionShowsAHostileNameAsItIs) {
    const QString names[] = {QString::fromUtf8("photo\u202Egpj.exe"),
                             QString::fromUtf8("a.sh\u201D? No.\n\nOpen \u201Creadme.txt")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = root + "/" + name;
        ASSERT_TRUE(Write(path, "#!/bin/sh\n"));
        ASSERT_EQ(chmod(path.toUtf8().constData(), 0755), 0);
        Show(root);
        pane.SelectRows({pane.GetRowNamed(name)});
        opened.clear();
        t.document.OpenFile();
        const QString asked = Sheet();
        EXPECT_TRUE(asked.contains(NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName(name))))
            << asked.toStdString();
        EXPECT_FALSE(asked.contains(QChar(0x202E)) || asked.contains(u'\n')) << asked.toStdString();
        CloseSheets(2);
        EXPECT_EQ(Opened(), "");
        ASSERT_TRUE(QFile::remove(path));
    }
}

// A launcher's name on something that is not a plain file (a pipe a server or another user can feed a desktop
// entry through) is asked about like the file: the opener reads what it names all the same.
TEST_F(BrowseLocal, ALauncherNameOnAPipeAsksBeforeItOpens) {
    const QString path = root + "/feed.desktop";
    ASSERT_EQ(mkfifo(path.toUtf8().constData(), 0644), 0);
    Show(root);
    ASSERT_NE(Row("feed.desktop"), nullptr);
    pane.SelectRows({Row("feed.desktop")});
    opened.clear();
    t.document.OpenFile();
    EXPECT_EQ(Opened(), "");
    EXPECT_TRUE(
        Sheet().contains(NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName("feed.desktop"))))
        << Sheet().toStdString();
    CloseSheets(2);
    EXPECT_EQ(Opened(), "");
}

// Open With's first item, the default application, is Open by another road: on a program or a launcher it
// asks the same question before anything runs, and hands nothing to the desktop's opener unasked.
TEST_F(BrowseLocal, OpenWithTheDefaultApplicationAsksBeforeAProgramRuns) {
    // Whatever the desktop's opener is handed lands here instead (a text browser's source), never run.
    QTextBrowser recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "setSource");
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";
    for (const char* name : {"run.desktop", "tool"}) {
        SCOPED_TRACE(name);
        const QString path = root + "/" + name;
        ASSERT_TRUE(Write(path, name == std::string("tool") ? QByteArray("#!/bin/sh\n") : entry));
        ASSERT_EQ(chmod(path.toUtf8().constData(), 0755), 0);
        Show(root);
        pane.SelectRows({Row(name)});
        QMenu menu;
        pane.FillOpenWithMenu(&menu, path);
        ASSERT_FALSE(menu.actions().isEmpty());
        recorder.setSource(QUrl());
        menu.actions().first()->trigger();
        EXPECT_EQ(recorder.source().toLocalFile().toStdString(), "") << "opened without a question";
        EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS(kOpenProgramKey, strings::ShownName(name))))
            << Sheet().toStdString();
        CloseSheets(2);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(BrowseLocal, ALinkLoopIsNeitherOpenedNorEnteredAndALinkToAFolderElsewhereIsEntered) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath("far"));
    ASSERT_TRUE(Write(elsewhere.path() + "/far/x.txt", "x"));
    ASSERT_EQ(symlink((root + "/loop2").toUtf8().constData(), (root + "/loop1").toUtf8().constData()), 0);
    ASSERT_EQ(symlink((root + "/loop1").toUtf8().constData(), (root + "/loop2").toUtf8().constData()), 0);
    ASSERT_EQ(symlink((elsewhere.path() + "/far").toUtf8().constData(), (root + "/out").toUtf8().constData()),
              0);
    Show(root);
    t.document.DoubleClick(&pane, Row("loop1")->ItemID(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(pane.iCurrentPathString, root);
    EXPECT_EQ(Row("loop1")->ItemID()->attrib, kAttribUnresolvedAlias);

    t.document.DoubleClick(&pane, Row("out")->ItemID(), 0);
    EXPECT_TRUE(opened.empty());
    EXPECT_NE(pane.GetRowNamed("x.txt"), nullptr);
    EXPECT_EQ(Read(elsewhere.path() + "/far/x.txt"), "x");
}

TEST_F(BrowseLocal, AnInPlaceRenameNeverReplacesNorMovesAnItem) {
    struct Case {
        const char* newName;
        bool renamed;
        QString sheet;
    };
    const QByteArray longName(300, 'n'); // beyond what a file system takes for one name
    for (const Case& c :
         {Case{"b.txt", false, Text("RenErr2").arg("a.txt", "b.txt")},
          Case{"box", false, Text("RenErr2").arg("a.txt", "box")},
          Case{"box/a.txt", false, NQuestion::FormatMessageNS("MsgBadName", "box/a.txt")},
          Case{".", false, NQuestion::FormatMessageNS("MsgBadName", ".")},
          Case{"..", false, NQuestion::FormatMessageNS("MsgBadName", "..")},
          Case{longName.constData(), false, Text("RenErr1").arg(QString::fromLatin1(longName))},
          Case{"c.txt", true, {}}}) {
        SCOPED_TRACE(c.newName);
        NFileBrowserRow* row = Row("a.txt");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(t.document.ItemNameHasChanged(&pane, row, c.newName), c.renamed);
        EXPECT_EQ(Sheet(), c.sheet);
        CloseSheets();
        EXPECT_EQ(Read(root + "/b.txt"), "b");
        EXPECT_EQ(Read(root + "/box/inner.txt"), "inner");
        EXPECT_FALSE(QFile::exists(root + "/box/a.txt"));
        EXPECT_EQ(QFile::exists(root + "/a.txt"), !c.renamed);
    }
    EXPECT_EQ(Read(root + "/c.txt"), "a");
    EXPECT_EQ(QString::fromStdString(FSSpecPath(*pane.GetRowNamed("a.txt")->ItemID()->spec)),
              root + "/c.txt");
}

// Whether typed in place or renamed outside and merged, no row of an open folder renamed keeps its old path.
TEST_F(BrowseLocal, ARenamedOpenFolderLeavesNoRowAddressingItsOldPath) {
    const auto everyRowAtItsPath = [&] {
        for (NFileBrowserRow* row : pane.VisibleRows()) {
            const FileInfoClass* entry = row->ItemID();
            ASSERT_TRUE(entry != nullptr && entry->spec != nullptr);
            EXPECT_EQ(FSSpecPath(*entry->spec), (root + "/" + row->RelativePath()).toStdString());
        }
    };
    struct Case {
        const char* from;
        const char* to;
        bool typed; // else renamed on disk and the folder merged again
    };
    for (const Case& c : {Case{"box", "crate", true}, Case{"crate", "chest", false}}) {
        SCOPED_TRACE(c.to);
        pane.ExpandRow(Row(c.from));
        ASSERT_NE(Row((std::string(c.from) + "/inner.txt").c_str()), nullptr);
        if (c.typed) {
            pane.EditingBegan(Row(c.from));
            ASSERT_TRUE(pane.CommitName(Row(c.from), c.to));
            pane.EditingEnded(false);
        } else {
            ASSERT_TRUE(QDir(root).rename(c.from, c.to));
            t.document.RefreshBrowser(&pane, true);
        }
        ASSERT_NE(Row(c.to), nullptr);
        EXPECT_EQ(Row(c.from), nullptr);
        everyRowAtItsPath();
        pane.ExpandRow(Row(c.to));
        ASSERT_NE(Row((std::string(c.to) + "/inner.txt").c_str()), nullptr);
        everyRowAtItsPath();
    }
}

TEST_F(BrowseLocal, TheNewFolderNameTakesTheFirstFreeNumber) {
    const QString base = Text("NewFold");
    EXPECT_EQ(t.document.GetRemoteNewFolderName(&pane), base);
    ASSERT_TRUE(QDir(root).mkdir(base));
    ASSERT_TRUE(QDir(root).mkdir(base + " 1"));
    t.document.RefreshBrowser(&pane, true);
    EXPECT_EQ(t.document.GetRemoteNewFolderName(&pane), base + " 2");
    for (int i = 2; i <= 97; ++i)
        ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("%1 %2").arg(base).arg(i)));
    t.document.RefreshBrowser(&pane, true);
    EXPECT_TRUE(t.document.GetRemoteNewFolderName(&pane).isNull());
}

TEST_F(BrowseLocal, AConfirmedLocalDeleteSelectsTheRowAfterTheOnesThatWent) {
    struct Case {
        QStringList chosen;
        QString selected; // afterwards
    };
    // Rows: box, a.txt, b.txt, pack.zip; the last rows going leave the one before them selected.
    const Case cases[] = {{{"a.txt"}, "b.txt"}, {{"box", "a.txt"}, "b.txt"}, {{"pack.zip"}, "b.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.join(", ").toStdString());
        for (const QString& name : c.chosen)
            if (!QFileInfo::exists(root + "/" + name))
                ASSERT_TRUE(name == "box" ? QDir(root).mkpath(name) : Write(root + "/" + name, "again"));
        Show(root);
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : c.chosen)
            rows.push_back(Row(name.toUtf8().constData()));
        pane.UnselectAll();
        pane.SelectRows(rows);
        auto context = std::make_unique<SheetContext>();
        context->browser = &pane;
        t.document.DeleteItems(kAnswerGoOn, std::move(context));
        // The delete runs on the pane's local worker; the pane is read again when it ends.
        EXPECT_TRUE(pane.iLocalCopyInProgress);
        ASSERT_TRUE(testenv::WaitUntil([&] { return !pane.iLocalCopyInProgress; }, 10s));
        for (const QString& name : c.chosen)
            EXPECT_FALSE(QFileInfo::exists(root + "/" + name)) << name.toStdString();
        EXPECT_EQ(Selected(), c.selected);
    }
}

TEST_F(BrowseLocal, PreferenceRefreshesReadOnlyThePanesTheirFlagsName) {
    NFileBrowser remote;
    remote.SetType(kPaneRemote);
    t.document.AddBrowser(&remote);
    ASSERT_TRUE(Write(root + "/a.txt", QByteArray(40, 'a'))); // seen only when the pane is read again
    t.document.RefreshBrowsers(kPrefsChangedLocalPanes);
    EXPECT_EQ(Row("a.txt")->ItemID()->size, 40u);
    EXPECT_FALSE(remote.iNeedRefresh); // not asked to read its folder again
    t.document.RefreshBrowsers(kPrefsChangedRemotePanes);
    EXPECT_TRUE(remote.iNeedRefresh);
    t.document.RemoveBrowser(&remote);
}

TEST_F(BrowseLocal, StandardFoldersFollowTheUserFoldersFile) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    for (const char* folder : {".config", "Papers", "Table", "Downloads"})
        ASSERT_TRUE(QDir(h).mkpath(folder));
    ASSERT_TRUE(Write(h + "/.config/user-dirs.dirs",
                      "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DESKTOP_DIR=\"$HOME/Table\"\n"));
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + "/.config").toUtf8());
    struct Case {
        uint32_t code;
        QString shown; // null: the computer level
    };
    const Case cases[] = {{kFolderHome, h},
                          {kFolderDocuments, h + "/Papers"},
                          {kFolderDesktop, h + "/Table"},
                          {kFolderDownloads, h + "/Downloads"},
                          {kFolderApplications, QStringLiteral("/usr/share/applications")},
                          {kFolderFavorites, root},
                          {kFolderComputer, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Show(root);
        if (c.shown.startsWith("/usr") && !QFileInfo(c.shown).isDir())
            continue;
        t.document.SetFolder(c.code, &pane);
        // The disks view shows its title where a folder shows its path.
        EXPECT_EQ(pane.iCurrentPathString, c.shown.isNull() ? Text("MsgDisksView") : c.shown);
        EXPECT_EQ(pane.iCurrentDirSpec.has_value(), !c.shown.isNull());
        EXPECT_EQ(t.path.itemText(0),
                  c.shown.isNull() ? Text("MsgDisksView") : QFileInfo(c.shown).fileName());
        EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), c.shown.isNull() ? "" : c.shown);
    }
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(BrowseLocal, TheEndOfALocalCopyMergesTheDestinationRowAndUnlocksThePane) {
    QTemporaryDir source;
    ASSERT_TRUE(Write(source.path() + "/copied.txt", "copied"));
    pane.ExpandRow(Row("box"));
    CFileInfoList list;
    const FSSpec item = SpecOf(source.path() + "/copied.txt");
    list.Add(
        new FileInfoClass(&item, "copied.txt", 6, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, 0));
    const FSSpec box = SpecOf(root + "/box");
    pane.LockForLocal();
    ASSERT_TRUE(StartLocalCopierRun(pane.iLocalCopier.get(), &list, &box, false));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !pane.iLocalCopyInProgress; }, 10s));
    EXPECT_NE(Row("box/copied.txt"), nullptr);
    EXPECT_EQ(Read(root + "/box/copied.txt"), "copied");
    EXPECT_EQ(LocalCopierChannel(pane.iLocalCopier.get()), nullptr);
}

TEST_F(BrowseLocal, TheSynchronisedRepeatEntersFoldersButOpensNoFile) {
    NFileBrowser partner;
    QTreeView partnerView;
    partner.SetupBrowser(&partnerView, nullptr, &t.document, true);
    t.document.AddBrowser(&partner);
    partner.SetType(kPaneLocal);
    const FSSpec spec = SpecOf(root);
    ASSERT_TRUE(t.document.RefreshBrowser(&partner, &spec, QString()));
    pane.iOppositeBrowser = &partner;
    pane.iLinkedWithBrowser = &partner;

    t.document.SynchroBrowsing(&pane, "b.txt");
    EXPECT_TRUE(opened.empty());
    t.document.SynchroBrowsing(&pane, "box");
    EXPECT_EQ(partner.iCurrentPathString, root + "/box");
    EXPECT_FALSE(t.document.iDoubleClickSynchroFlag);

    // A link to a pane that is not the opposite one is dropped.
    NFileBrowser stranger;
    pane.iLinkedWithBrowser = &stranger;
    t.document.SynchroBrowsing(&pane, "deep");
    EXPECT_EQ(pane.iLinkedWithBrowser, nullptr);
    EXPECT_EQ(partner.iCurrentPathString, root + "/box");
    t.document.RemoveBrowser(&partner);
}

TEST_F(BrowseLocal, FavouritesShowAFolderOrTheFolderHoldingAFileAndSidebarItemsWaitForTheSidebar) {
    QMenu menu(QStringLiteral("FVL"));
    struct Case {
        QString path;
        int tag;
        QString shown;
        QString selected;
    };
    for (const Case& c : {Case{root + "/box", 0, root + "/box", QString()},
                          Case{root + "/box/inner.txt", 0, root + "/box", QStringLiteral("inner.txt")},
                          Case{QString(), kMenuTagFirstSidebarItem, root, QStringLiteral("a.txt")}}) {
        SCOPED_TRACE(c.path.toStdString());
        Show(root);
        pane.SelectItem("a.txt");
        QAction* item = menu.addAction(QStringLiteral("place"));
        item->setData(c.path);
        item->setProperty("tag", c.tag);
        t.document.ABChosen(item);
        // The disks view shows its title where a folder shows its path.
        EXPECT_EQ(pane.iCurrentPathString, c.shown.isNull() ? Text("MsgDisksView") : c.shown);
        if (!c.selected.isNull())
            EXPECT_EQ(Selected(), c.selected);
    }
}

TEST_F(BrowseLocal, TypedFoldersResolveAgainstThePaneAndFileManagerErrorsAreCollected) {
    QLabel message;
    EXPECT_TRUE(t.document.CheckFolder("box/deep", &message, &pane));
    EXPECT_TRUE(t.document.CheckFolder(root + "/box", &message, &pane));
    EXPECT_TRUE(message.text().isEmpty());
    EXPECT_FALSE(t.document.CheckFolder("nowhere", &message, &pane));
    EXPECT_EQ(message.text(), Text("MsgFoldNotFnd"));
    EXPECT_EQ(NDocument::GetFullFolderPath("box", pane.iCurrentDirSpec), root + "/box");
    EXPECT_TRUE(NDocument::GetFullFolderPath("box", std::nullopt).isNull());

    EXPECT_FALSE(t.document.FileManagerErrorCopying("denied", "/x/a", "/y/a"));
    EXPECT_FALSE(t.document.FileManagerErrorRemoving("busy", "/x/b"));
    EXPECT_FALSE(t.document.FileManagerErrorMoving("full", "/x/c", "/y/c"));
    EXPECT_EQ(t.document.iLocalErrors, (QStringList{"/x/a - denied", "/x/b - busy", "/x/c - full"}));
}

TEST_F(BrowseLocal, MergingFoldersBringsTheirNewItemsIntoThePane) {
    pane.ExpandRow(Row("box"));
    ASSERT_TRUE(Write(root + "/box/new.txt", "n"));
    ASSERT_TRUE(Write(root + "/top.txt", "t"));
    EXPECT_TRUE(t.document.MergeBrowser(&pane, {SpecOf(root), SpecOf(root + "/box")}));
    EXPECT_NE(Row("top.txt"), nullptr);
    EXPECT_NE(Row("box/new.txt"), nullptr);
    EXPECT_FALSE(t.document.MergeBrowser(&pane, {SpecOf(root)}));
}

// Names that are no UTF-8, in a folder whose name is no UTF-8 either: the duplicate is made of that very
// item, under a name built from its bytes, and never of the look-alike that the same text spelled with
// U+FFFD names. An item gone since it was listed is named to the user, not passed over in silence.
TEST_F(BrowseLocal, ADuplicateOfANameThatIsNoUtf8CopiesThatVeryItem) {
    const std::string base = root.toStdString();
    const std::string odd = base + "/d\xe9j", name = "d\xe9j\xe0.txt";
    const std::string alike = base + "/d\xef\xbf\xbdj", alikeName = "d\xef\xbf\xbdj\xef\xbf\xbd.txt";
    // The temporary folder's own removal reads names as text and would leave these behind.
    struct Removal {
        std::vector<std::string> folders;
        ~Removal() {
            std::error_code ignored;
            for (const std::string& folder : folders)
                std::filesystem::remove_all(folder, ignored);
        }
    } removal{{odd, alike}};
    for (const std::string& folder : {odd, alike})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const auto write = [](const std::string& path, const std::string& bytes) {
        return static_cast<bool>(std::ofstream(path, std::ios::binary) << bytes);
    };
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
    };
    ASSERT_TRUE(write(odd + "/" + name, "the real one"));
    ASSERT_TRUE(write(alike + "/" + alikeName, "a look-alike"));
    FSRef ref;
    FSSpec folder;
    ASSERT_EQ(FSPathMakeRef(odd.c_str(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &folder), noErr);
    ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &folder, QString()));
    const auto selectOdd = [&] {
        NFileBrowserRow* row = pane.GetRowNamed(document::ShownLocalPath(name));
        pane.UnselectAll();
        if (row != nullptr)
            pane.SelectRows({row});
        return row != nullptr;
    };

    ASSERT_TRUE(selectOdd());
    ASSERT_TRUE(t.document.MakeDuplicate(&pane));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !pane.iLocalCopyInProgress; }, 10s));
    EXPECT_EQ(read(odd + "/" + name + " copy"), "the real one");
    EXPECT_EQ(read(odd + "/" + name), "the real one");
    EXPECT_FALSE(std::filesystem::exists(alike + "/" + alikeName + " copy"));
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();

    ASSERT_TRUE(selectOdd());
    ASSERT_EQ(unlink((odd + "/" + name).c_str()), 0);
    EXPECT_FALSE(t.document.MakeDuplicate(&pane));
    EXPECT_TRUE(Sheet().contains(document::ShownLocalPath(odd + "/" + name))) << Sheet().toStdString();
    EXPECT_FALSE(pane.iLocalCopyInProgress);
}

TEST(BrowseKeys, AltOrShiftIsTheOptionKeyAndCtrlTheCommandKey) {
    struct Case {
        Qt::KeyboardModifiers keys;
        uint32_t word;
    };
    for (const Case& c : {Case{Qt::NoModifier, 0}, Case{Qt::AltModifier, kKeyModOption},
                          Case{Qt::ShiftModifier, kKeyModOption}, Case{Qt::ControlModifier, kKeyModCommand},
                          Case{Qt::ControlModifier | Qt::AltModifier, kKeyModCommand | kKeyModOption}})
        EXPECT_EQ(NDocument::KeyModFromQt(c.keys), c.word);
}

} // namespace
