// What a pane does when its archive job ends, by the job: a listing fills the rows and the path pop-up, a
// changed archive refreshes the panes that show folders, and the members a job took out are handed on:
// opened with the desktop's application, previewed in the preview panel, uploaded to the server the archive
// came from (a real pure-ftpd), or left in place and logged while the outside editor is not part of the
// program. The
// archive object is left by the test as a finished job leaves it: its outcome, a member list and a
// destination folder with the members in it.
#include "document/DocumentConstants.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/RecordingEditorLink.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NZIP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

FSSpec SpecOf(const QString& path) {
    FSSpec spec;
    EXPECT_TRUE(CPathToFSSpec(QFile::encodeName(path).constData(), nullptr, &spec)) << path.toStdString();
    return spec;
}

// The texts of the pop-up's items from the folder shown outwards.
QStringList PopupTitles(const QComboBox& combo) {
    QStringList titles;
    for (int i = 0; i < combo.count(); ++i)
        titles << combo.itemText(i);
    return titles;
}

class ArchiveJobEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = QFileInfo(temp.path()).canonicalFilePath();
        for (const char* folder : {"arch", "other", "out"})
            ASSERT_TRUE(QDir(root).mkpath(folder));
        archive = root + "/arch/x.zip";
        ASSERT_TRUE(Write(archive, "PK"));
        ASSERT_TRUE(Write(root + "/other/one.txt", "1"));
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        other.SetupBrowser(&otherView, nullptr, &t.document, true);
        t.document.AddBrowser(&other);
        other.SetType(kPaneLocal);
        t.pane->iOppositeBrowser = &other;
        other.iOppositeBrowser = t.pane.get();
        ASSERT_TRUE(t.document.RefreshBrowserAndCombo(t.pane.get(), &Spec(root + "/arch"), QString()));
        ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&other, &Spec(root + "/other"), QString()));
        zip = t.pane->iZip;
        ASSERT_NE(zip, nullptr);
        zip->SetFile(archive, &Spec(archive));
    }
    void TearDown() override { t.document.RemoveBrowser(&other); }

    const FSSpec& Spec(const QString& path) {
        specs.push_back(SpecOf(path));
        return specs.back();
    }
    // The archive object as a listing of folder leaves it.
    void Listed(int action, const char* folder, const QString& shownName,
                const std::vector<const char*>& names, const QString& select = QString()) {
        zip->iListing = std::make_unique<CFileInfoList>();
        zip->iListing->Add(new FileInfoClass("..", 0, kAttribFolder | kAttribArchiveEntry,
                                             static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        for (const char* name : names) {
            const bool folderEntry = QByteArray(name).endsWith('/');
            const QByteArray bare = folderEntry ? QByteArray(name).chopped(1) : QByteArray(name);
            zip->iListing->Add(new FileInfoClass(bare.constData(), 3,
                                                 (folderEntry ? kAttribFolder : 0) | kAttribArchiveEntry,
                                                 static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        }
        zip->iFolder = folder != nullptr ? XString(folder) : XString();
        zip->iCFolder = shownName;
        zip->iSelect = select;
        Finish(action);
    }
    void Finish(int action) {
        zip->SetLastAction(action);
        t.pane->LockForLocalZip();
        t.document.ZipProcessFinished(t.pane.get());
    }
    // A member list as a job that took members out leaves it, the members in the destination folder.
    void TookOut(const std::vector<const char*>& lines, const std::vector<const char*>& arrived) {
        FILE* list = t.pane->OpenZipTempFile();
        ASSERT_NE(list, nullptr);
        for (const char* line : lines)
            ASSERT_FALSE(NFileBrowser::AddToZipFile(line, "", list).isEmpty());
        std::fclose(list);
        for (const char* name : arrived)
            ASSERT_TRUE(Write(root + "/out/" + name, name));
        zip->iDestFolder = root + "/out";
    }

    QTemporaryDir temp;
    QString root, archive;
    DocumentTestPane t;
    QTreeView view, otherView;
    NFileBrowser other;
    NZIP* zip = nullptr;
    std::vector<FSSpec> specs = std::vector<FSSpec>();
};

TEST_F(ArchiveJobEnd, ListingsFillTheRowsAndThePathPopup) {
    const QStringList folderChain = PopupTitles(t.path);
    ASSERT_EQ(folderChain.value(0), "arch");

    // Opened at a place the history named: the pop-up is made afresh, down to the folder inside.
    Listed(kZipActionListSelected, "a/", "a", {"b/", "c.txt"}, "c.txt");
    EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"b", "c.txt"}));
    EXPECT_EQ(PopupTitles(t.path), QStringList({"a", "x.zip"}) + folderChain);
    EXPECT_EQ(t.pane->CurrentPathString(), root + "/arch/x.zip/a/");
    ASSERT_NE(t.pane->SelectedRow(), nullptr);
    EXPECT_EQ(t.pane->SelectedRow()->iName, "c.txt");
    EXPECT_NE(t.pane->ContainsZipListing(), nullptr);
    EXPECT_FALSE(t.pane->IsLocked());
    EXPECT_EQ(zip->LastAction(), kZipActionListSelected);

    // A folder entered: its entry is added on top.
    Listed(kZipActionList, "a/b/", "b", {"deep.txt"}, "..");
    EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"deep.txt"}));
    EXPECT_EQ(PopupTitles(t.path), QStringList({"b", "a", "x.zip"}) + folderChain);
    EXPECT_EQ(t.pane->CurrentPathString(), root + "/arch/x.zip/a/b/");

    // Listed again after a change: only the rows change, and the next job is a plain listing.
    Listed(kZipActionRelist, "a/b/", "b", {"deep.txt", "added.txt"}, "added.txt");
    EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"added.txt", "deep.txt"}));
    EXPECT_EQ(PopupTitles(t.path), QStringList({"b", "a", "x.zip"}) + folderChain);
    EXPECT_EQ(zip->LastAction(), kZipActionList);

    // A tool that could not start leaves no listing: the pane keeps what it showed, and is free again.
    zip->iListing = std::make_unique<CFileInfoList>();
    Finish(kZipActionList);
    EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"added.txt", "deep.txt"}));
    EXPECT_EQ(PopupTitles(t.path), QStringList({"b", "a", "x.zip"}) + folderChain);
    EXPECT_FALSE(t.pane->IsLocked());

    // Back in the archive's folder, the archive opened at its top level.
    ASSERT_TRUE(t.document.RefreshBrowserAndCombo(t.pane.get(), &Spec(root + "/arch"), QString()));
    EXPECT_EQ(t.pane->ContainsZipListing(), nullptr);
    EXPECT_NE(t.pane->GetRowNamed("x.zip"), nullptr);
    Listed(kZipActionList, nullptr, "x.zip", {"a/"});
    EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"a"}));
    EXPECT_EQ(PopupTitles(t.path), QStringList({"x.zip"}) + folderChain);
}

TEST_F(ArchiveJobEnd, AChangedArchiveRefreshesThePanesThatShowFolders) {
    Listed(kZipActionList, nullptr, "x.zip", {"a/"});
    for (const int action : {kZipActionUnpack, kZipActionCreate}) {
        SCOPED_TRACE(action);
        const QString name = QStringLiteral("new-%1.txt").arg(action);
        ASSERT_TRUE(Write(root + "/other/" + name, "n"));
        ASSERT_TRUE(Write(root + "/arch/" + name, "n"));
        Finish(action);
        EXPECT_NE(other.GetRowNamed(name), nullptr) << "the folder pane shows the new file";
        EXPECT_EQ(RowNames(*t.pane), (std::vector<std::string>{"a"})) << "the archive pane stays";
        EXPECT_NE(t.pane->ContainsZipListing(), nullptr);
        EXPECT_FALSE(t.pane->IsLocked());
    }
}

// The tool runs that failed during a job, whatever the job, come in one error sheet when it ends, each with
// its name and what the tool said; a job without failures, and the next job, show none.
TEST_F(ArchiveJobEnd, FailedToolRunsOfAJobAreListedInOneErrorSheetAtItsEnd) {
    QWidget* window = t.controller->Window();
    ASSERT_NE(window, nullptr);
    const auto shownError = [&] {
        QDialog* sheet = NSApplication::attachedSheet(window);
        QPlainTextEdit* text = sheet != nullptr ? sheet->findChild<QPlainTextEdit*>() : nullptr;
        return text != nullptr ? text->toPlainText() : QString();
    };
    for (const int action : {kZipActionRelist, kZipActionUnpack, kZipActionCreate}) {
        SCOPED_TRACE(action);
        Listed(kZipActionList, nullptr, "x.zip", {"a/"});
        ASSERT_EQ(NSApplication::attachedSheet(window), nullptr);
        zip->AddFailure("gone.txt", "zip warning: name not matched: gone.txt", 12);
        zip->AddFailure("x.tgz", QString(), 2);
        if (action == kZipActionRelist)
            Listed(action, nullptr, "x.zip", {"a/"});
        else
            Finish(action);
        const QString text = shownError();
        EXPECT_TRUE(text.contains("gone.txt: zip warning: name not matched: gone.txt")) << text.toStdString();
        EXPECT_TRUE(text.contains("x.tgz: The tool ended with status 2.")) << text.toStdString();
        EXPECT_TRUE(SheetText(window).contains("could not be processed")) << SheetText(window).toStdString();
        EXPECT_FALSE(t.pane->IsLocked());
        CloseSheets(window);
        Finish(action == kZipActionRelist ? kZipActionList : action);
        EXPECT_EQ(NSApplication::attachedSheet(window), nullptr) << "shown once";
    }
}

TEST_F(ArchiveJobEnd, MembersTakenOutAreOpenedWithTheDesktopPreviewedOrEdited) {
    // The desktop's opener hands each file here instead of to an application.
    QStringList opened;
    NQLPreview preview;
    t.document.iOpenLocalFile = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    };
    const QString out = root + "/out/";
    struct Case {
        int action;
        QStringList opened;
        QStringList edited; // opened with the outside editor, in place
        QString previewed;  // each member in turn opens the panel on itself: the last one stays
    };
    const Case cases[] = {
        {kZipActionUnpackOpen, {out + "e1.txt", out + "e2.txt"}, {}, {}},
        {kZipActionUnpackEdit, {}, {out + "e1.txt", out + "e2.txt"}, {}},
        {kZipActionUnpackView, {}, {}, out + "e2.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Members named with their folders, as the list names them; one never arrived.
        TookOut({"docs/e1.txt", "e2.txt", "gone.txt"}, {"e1.txt", "e2.txt"});
        opened.clear();
        preview.RemoveItems();
        RecordingEditorLink editor;
        Finish(c.action);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(preview.NumberOfPreviewItems() == 1 ? preview.PreviewItemAtIndex(0)->pPath : QString(),
                  c.previewed);
        EXPECT_EQ(NQLPreview::PanelIsShown(), !c.previewed.isEmpty());
        if (NPreviewPanel::SharedPreviewPanelExists())
            NPreviewPanel::SharedPreviewPanel()->close();
        EXPECT_EQ(editor.paths, c.edited);
        EXPECT_TRUE(QFileInfo::exists(out + "e1.txt"));
        EXPECT_TRUE(QFileInfo::exists(out + "e2.txt"));
        EXPECT_FALSE(t.pane->IsLocked());
    }
    // A list that cannot be read ends the job with the pane free and nothing handed on.
    QFile::remove(t.pane->iTmpZipFile);
    opened.clear();
    Finish(kZipActionUnpackOpen);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(t.pane->IsLocked());
    t.document.iOpenLocalFile = nullptr;
}

TEST_F(ArchiveJobEnd, MembersTakenOutForUploadArriveOnTheArchivesServer) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("start"));
    ASSERT_TRUE(server.MakeFolder("start/up"));
    CServerInfo record;
    RecordForServer(record, server, "/start");
    t.document.stepwise = false;
    t.document.recordOnly = false;
    // The opposite pane is connected to the archive's server.
    t.document.ConnectFtpClient(&other, &record, kConnectNew);
    const auto settled = [&](std::function<bool()> also) {
        return testenv::WaitUntil(
            [&] { return other.iAsyncCommand == kCmdIdle && !other.IsLocked() && also(); }, 15s);
    };
    ASSERT_TRUE(settled([&] { return other.GetRowNamed("up") != nullptr; }));

    TookOut({"docs/e1.txt", "e2.txt"}, {"e1.txt", "e2.txt"});
    zip->SetServer(&record, "/start/up");
    Finish(kZipActionUnpackUpload);
    const fs::path up = fs::path(server.Root()) / "start" / "up";
    const auto read = [](const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return fs::exists(up / "e1.txt") && fs::exists(up / "e2.txt"); }, 15s));
    EXPECT_TRUE(settled([] { return true; }));
    EXPECT_EQ(read(up / "e1.txt"), "e1.txt");
    EXPECT_EQ(read(up / "e2.txt"), "e2.txt");
    t.document.Stop(true, &other, true);
}

} // namespace
