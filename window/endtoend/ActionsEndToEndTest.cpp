// The document's menu actions in the real main window, triggered as its menus trigger them (an item naming
// the action and carrying its tag): the left side on a pure-ftpd server, the right side on a local folder.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TakingTransferManager.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// Each test starts with the left pane on the FTP server's "/start" folder, holding a.txt and the
// folder sub, and the right pane on a temporary folder holding up.txt.
class ActionsEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        // The parent is listed first, so "start" exists by the time "start/sub" is made in it.
        for (const char* folder : {"start", "start/sub"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("start/a.txt", "alpha"));
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(Write(temp.filePath("up.txt"), "up"));
        // The window comes up only once the server and the temporary folder are ready, since the
        // panes are pointed at them right after.
        PaneWindowTest::SetUp();
        ShowFolder(Right(), temp.path());
        Connect(Left(), server, "/start", "a.txt");
        // The document's actions act on the browser set here; tests switch it to the right pane to
        // run the same action locally.
        document.SetLeftBrowser(Left());
    }
    void TearDown() override {
        CloseSheets(wc->Window());
        // Some tests point the queue at a local object; resetting it keeps the document from
        // holding it after the test ends.
        document.iTransferQueue = nullptr;
    }
    // Builds a stand-alone item the way a menu item carries an action: the selector in a property
    // and the tag as the object's tag.
    void Perform(const char* selector, int tag) {
        QAction item;
        item.setProperty(kMenuActionProperty, QString::fromLatin1(selector));
        SetObjectTag(&item, tag);
        document.PerformAction(&item);
    }
    // Types the text into the one-line sheet the action opened and presses OK.
    void Answer(const QString& text) {
        // An ASSERT here returns from this helper only, so callers follow it with a check of the
        // outcome.
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>("iNewEntryField")->setText(text);
        static_cast<SheetPanel*>(sheet)->EnabledButtonWithTag(kAnswerGoOn)->click();
    }
    bool SettledIn(const char* path) {
        // Both conditions are needed: the path can already match while the listing is still
        // loading.
        return testenv::WaitUntil([&] { return Idle(Left()) && Left()->iRemotePath == path; }, 15s);
    }

    PureFtpdServer server;
    QTemporaryDir temp;
};

TEST_F(ActionsEndToEnd, GoToATypedFolderRootBackForwardHomeAndARawCommand) {
    Perform("GoToFolder:", 8);
    Answer("/start/sub");
    ASSERT_TRUE(SettledIn("/start/sub")) << server.Log();
    Perform("GoToFolder:", 2);
    ASSERT_TRUE(SettledIn("/")) << server.Log();
    EXPECT_NE(Left()->GetRowNamed("start"), nullptr);
    // History steps retrace the visits: back from the root leads to "/start/sub", forward again to
    // "/".
    Perform("GoToFolder:", 100);
    ASSERT_TRUE(SettledIn("/start/sub")) << server.Log();
    Perform("GoToFolder:", 101);
    ASSERT_TRUE(SettledIn("/")) << server.Log();
    Perform("GoToFolder:", 8);
    Answer("/start");
    ASSERT_TRUE(SettledIn("/start")) << server.Log();
    Perform("GoToFolder:", 3);
    // The home folder is read from the pane, because it is whatever folder the server put the
    // login in.
    ASSERT_TRUE(SettledIn(Left()->iRemoteHome.toUtf8().constData())) << server.Log();

    Perform("RawCommand:", 0);
    Answer("MKD /start/made");
    // The raw command's effect is checked on the server's disk, not in the pane's listing.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && std::filesystem::is_directory(server.Root() + "/start/made"); }, 15s))
        << server.Log();
}

TEST_F(ActionsEndToEnd, ShowFileListingShowsTheServersRawListingAndALocalFolders) {
    Perform("ShowFileListing:", 0);
    ASSERT_TRUE(Left()->iTextViewer.IsOpen());
    EXPECT_TRUE(Left()->iTextViewer.Edit()->toPlainText().contains("a.txt"));
    EXPECT_EQ(Left()->iTextViewer.Title(), "/start");
    Left()->iTextViewer.Window()->close();

    // The same action, now directed at the local pane, lists the temporary folder.
    document.SetLeftBrowser(Right());
    Perform("ShowFileListing:", 0);
    ASSERT_TRUE(Right()->iTextViewer.IsOpen());
    EXPECT_TRUE(Right()->iTextViewer.Edit()->toPlainText().contains("up.txt"));
    Right()->iTextViewer.Window()->close();
}

TEST_F(ActionsEndToEnd, AddToQueueHandsADownloadAndAnUploadToTheQueue) {
    testenv::TakingTransferManager queue;
    document.iTransferQueue = &queue;
    Select(Left(), {"a.txt"});
    Perform("AddToTM:", 0);
    document.SetLeftBrowser(Right());
    Select(Right(), {"up.txt"});
    Perform("AddToTM:", 0);
    QStringList jobs;
    for (const auto& job : queue.jobs)
        jobs << QStringLiteral("%1 %2 %3").arg(job.kind).arg(job.remotePath, job.localPath);
    // Jobs appear in the order they were added, each pairing "/start" with the temporary folder.
    EXPECT_EQ(jobs, (QStringList{QStringLiteral("0 /start ") + temp.path(),
                                 QStringLiteral("1 /start ") + temp.path()}));
}

TEST_F(ActionsEndToEnd, DuplicateBrowserOfARemotePaneOpensTheSameFolderInANewWindow) {
    Select(Left(), {"sub"});
    QPointer<NDocument> made;
    // The factory records the new document in a QPointer, which turns null when the document is
    // deleted with its window.
    document.iNewDocument = [&] {
        auto* next = new NDocument();
        next->MakeWindowControllers();
        next->WC()->iDeleteDocumentOnClose = true;
        made = next;
        return next;
    };
    NDocument* next = document.DuplicateBrowser(nullptr);
    ASSERT_NE(next, nullptr);
    NFileBrowser* copy = next->SelectedBrowser();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(copy) && copy->Type() == kPaneRemote && copy->GetRowNamed("a.txt") != nullptr; },
        15s))
        << server.Log();
    EXPECT_EQ(copy->iRemotePath, "/start");
    // The copy's connection is stopped and awaited before its window closes.
    next->Stop(true, copy, true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(copy); }, 10s));
    next->WC()->Window()->close();
    // The window takes its document along once the event loop turns; one that stays is let go here.
    testenv::WaitUntil([&] { return made.isNull(); }, 2s);
    // If the window already took the document along, the pointer is null and this delete does
    // nothing.
    delete made.data();
}

} // namespace
