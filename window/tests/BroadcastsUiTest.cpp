// What the application's delegate sends to every open main window: the refreshes after a change on disk or on
// a server, and a Find Files window going away. Real main windows; the remote case against a real pure-ftpd.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/DelegateWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Turns a path into the FSSpec that the document and delegate calls take, by way of an FSRef. A
// failing step is recorded as a non-fatal failure, and the spec is still returned, so the caller's
// own assertion on the refresh reports the bad result.
FSSpec SpecOf(const QString& path) {
    FSRef ref;
    FSSpec spec{};
    EXPECT_EQ(FSPathMakeRef(path.toUtf8().constData(), &ref, nullptr), noErr) << path.toStdString();
    EXPECT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    return spec;
}

// Creates or truncates the file and writes one byte; true only when both the open and the full
// write succeed.
bool Touch(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Two documents made through the delegate, so each broadcast has more than one window to reach;
// the tests mostly read the documents' left panes.
class Broadcasts : public DelegateWindows {
protected:
    void SetUp() override {
        DelegateWindows::SetUp();
        // An assertion failing here ends SetUp, so documents holds only the documents that got a
        // left browser.
        for (int i = 0; i < 2; ++i) {
            NDocument* document = main->NewDocument();
            ASSERT_NE(document, nullptr);
            ASSERT_NE(document->LeftBrowser(), nullptr);
            documents.push_back(document);
        }
    }
    NFileBrowser* Left(int i) const { return documents[i]->LeftBrowser(); }
    // Null until that pane has listed a file of that name, which is why the tests wait on it.
    NFileBrowserRow* Row(int i, const char* name) const {
        return Left(i)->GetRowNamed(QString::fromUtf8(name));
    }

    // Index i is the document whose left pane Left(i) and Row(i, ...) read.
    std::vector<NDocument*> documents;
};

TEST_F(Broadcasts, LocalRefreshesReachThePanesShowingTheFolderOrEveryLocalPane) {
    QTemporaryDir temp;
    const QString first = temp.filePath("first");
    const QString second = temp.filePath("second");
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    // Window 0's left pane shows first, and window 1's left pane shows second.
    const QString shown[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const FSSpec spec = SpecOf(shown[i]);
        ASSERT_TRUE(documents[i]->RefreshBrowserAndCombo(Left(i), &spec, QString()));
    }
    // The second window shows the first folder on its right side.
    NFileBrowser* right = documents[1]->WC()->iRTab->SelectedTab()->FBrowser();
    const FSSpec firstSpec = SpecOf(first);
    // The right pane must be a different pane from the left one, so that one window holds two
    // panes showing different folders.
    ASSERT_NE(right, Left(1));
    ASSERT_TRUE(documents[1]->RefreshBrowserAndCombo(right, &firstSpec, QString()));
    // Each pane has read its folder before anything changes there.
    ASSERT_TRUE(Touch(first + "/old.txt") && Touch(second + "/old.txt"));
    for (NFileBrowser* pane : {Left(0), Left(1), right}) {
        // Left(1) shows second, and the other two panes show first; the document index picks the
        // window owning the pane.
        const FSSpec spec = SpecOf(pane == Left(1) ? second : first);
        ASSERT_TRUE(documents[pane == Left(0) ? 0 : 1]->RefreshBrowserAndCombo(pane, &spec, QString()));
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return pane->GetRowNamed(QStringLiteral("old.txt")) != nullptr; }, 5s));
    }
    // The new files are written after every pane has read its folder, and nothing lists them again
    // until a broadcast does.
    ASSERT_TRUE(Touch(first + "/new.txt") && Touch(second + "/new.txt"));

    // Only the panes showing the folder that changed read it again, on either side.
    main->RefreshAllLocalBrowsersWithDir(SpecOf(first));
    // Left(0) and the right pane of window 1 both show first, so both must pick up new.txt.
    EXPECT_TRUE(testenv::WaitUntil([&] { return Row(0, "new.txt") != nullptr; }, 5s));
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return right->GetRowNamed(QStringLiteral("new.txt")) != nullptr; }, 5s));
    // Checked without a wait of its own, after the waits above have let events run; the pane
    // showing second must still lack new.txt.
    EXPECT_EQ(Row(1, "new.txt"), nullptr);

    // This broadcast reaches every local pane whatever its folder, so Left(1) now lists new.txt
    // too.
    main->RefreshAllLocalBrowsers();
    EXPECT_TRUE(testenv::WaitUntil([&] { return Row(1, "new.txt") != nullptr; }, 5s));
    // The refresh lists the pane's folder again without moving it elsewhere.
    EXPECT_EQ(Left(1)->iCurrentPathString, second);
}

TEST_F(Broadcasts, AServerChangeRelistsThatServersPanesInEveryWindow) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("start"));
    ASSERT_TRUE(server.PutFile("start/a.txt", "a"));
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
    record.user = server.User().c_str();
    record.pass = server.Password().c_str();
    record.name = CString("Test server");
    record.remote = CString("/start");
    // A pane counts as settled only when it is idle and unlocked and lists the named file, so a
    // listing still in progress is not taken as done.
    const auto settled = [&](int i, const char* name) {
        return testenv::WaitUntil(
            [&] {
                NFileBrowser* pane = Left(i);
                return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() && Row(i, name) != nullptr;
            },
            15s);
    };
    for (int i = 0; i < 2; ++i) {
        // Both documents connect their left panes with the same record, so one server change
        // concerns both windows.
        documents[i]->ConnectFtpClient(Left(i), &record, kConnectNew);
        ASSERT_TRUE(settled(i, "a.txt")) << i;
    }
    // fresh.txt appears on the server only after both panes have listed start, so only the
    // broadcast can show it.
    ASSERT_TRUE(server.PutFile("start/fresh.txt", "f"));
    main->RefreshAllRemoteBrowsersForServer(&record, XString("/start"));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(settled(i, "fresh.txt")) << i;
    // Each left pane's connection is stopped before the server object goes out of scope at the end
    // of the test.
    for (NDocument* document : documents)
        document->Stop(true, document->LeftBrowser(), true);
}

TEST_F(Broadcasts, AFindWindowGoingAwayIsForgottenByTheDocumentOwningIt) {
    // Two plain objects stand in the find-window slots; only their addresses are compared.
    QObject find[2];
    for (int i = 0; i < 2; ++i)
        documents[i]->SetFindFile(&find[i]);
    // Also when that document's window is hidden.
    documents[1]->WC()->Window()->hide();
    // The release must clear only the document that holds this object, even though that document's
    // window is hidden.
    main->FindFileReleasaed(&find[1]);
    EXPECT_EQ(documents[1]->FindFileWindow(), nullptr);
    EXPECT_EQ(documents[0]->FindFileWindow(), &find[0]);
    main->FindFileReleasaed(&find[0]);
    EXPECT_EQ(documents[0]->FindFileWindow(), nullptr);
}

} // namespace
