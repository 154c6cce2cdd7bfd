// Remote previews against a real pure-ftpd: a picture is fetched by the pane's preview task once the
// selection has settled, one fetch for a run of selections, the offline copy for a second look, names that
// could write outside the copy's folder refused, and no copy kept of a fetch that failed or was cut off.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "queue/task/NPreviewFtpTask.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QBuffer>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

std::string Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class PreviewDocument : public RecordingDocument {
public:
    void FtpTask_CommandFinished(int result, NPreviewTask* sender) override {
        finished.push_back(result);
        RecordingDocument::FtpTask_CommandFinished(result, sender);
    }
    std::vector<int> finished;
};

// The preview folders in the temporary folder.
std::string PreviewFolders() {
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("kestrow-preview-*")}, QDir::Dirs)
        .join(' ')
        .toStdString();
}

class RemotePreviewPureFtpd : public ::testing::Test {
protected:
    void SetUp() override { NMain::Shared()->iPreviewTasks = NPreviewFtpTask::Link(); }
    void TearDown() override {
        t.reset();
        window.reset();
        NMain::Shared()->iPreviewTasks = nullptr;
    }
    // The server with its files, and the pane connected to its folder "pub".
    void Open(int bandwidth = 0) {
        server.SetSessionBandwidth(bandwidth);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("pub"));
        ASSERT_TRUE(server.PutFile("pub/pic.png", Png(64, 48)));
        ASSERT_TRUE(server.PutFile("pub/notes.txt", "notes"));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(server.PutFile("pub/p" + std::to_string(i) + ".png", Png(8 + i, 8)));
        ASSERT_TRUE(server.PutFile("pub/big.png", testenv::Pattern(3 * 1000 * 1000, 3)));
        ASSERT_TRUE(server.MakeLink("pic.png", "pub/link-to-pic.png"));
        RecordForServer(record, server, "/pub");
        t = std::make_unique<DocumentTestPaneOf<PreviewDocument>>();
        t->document.stepwise = false;
        t->document.recordOnly = false;
        t->pane->SetupBrowser(&view, nullptr, &t->document, true);
        // A whole window's controller: the drawer's pages are its.
        window = std::make_unique<WndController>(&t->document);
        t->document.iPVDrawerIsOpen = true;
        t->document.ConnectFtpClient(t->pane.get(), &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return t->pane->iAsyncCommand == kCmdIdle && !t->pane->IsLocked() && Row("pic.png"); },
            15s));
        before = PreviewFolders();
    }
    NFileBrowserRow* Row(const char* name) const { return t->pane->GetRowNamed(QString::fromUtf8(name)); }
    // The user's selection of the row while the drawer is open.
    void Select(const char* name) {
        t->pane->SelectItem(QString::fromUtf8(name));
        t->document.FillPreviewRemoteInfo(Row(name), t->pane.get());
    }
    QString Offline(const char* name) const { return t->pane->FileExistsInOffline(QString::fromUtf8(name)); }
    bool WaitFinished(size_t count) {
        return testenv::WaitUntil([&] { return doc().finished.size() >= count; }, 30s);
    }
    PreviewDocument& doc() { return t->document; }
    // Waits until the selection's delay is over and the fetch it asked for (if any) has begun.
    bool DelayOver() {
        return testenv::WaitUntil([&] { return !doc().iPVDelay.isActive(); }, 5s);
    }

    PureFtpdServer server;
    CServerInfo record;
    QTreeView view;
    std::unique_ptr<DocumentTestPaneOf<PreviewDocument>> t;
    std::unique_ptr<WndController> window;
    std::string before;
};

} // namespace

TEST_F(RemotePreviewPureFtpd, APictureIsFetchedOnceTheSelectionSettlesAndThenComesFromTheOfflineCopy) {
    ASSERT_NO_FATAL_FAILURE(Open());
    QElapsedTimer since;
    since.start();
    Select("pic.png");
    // Nothing starts at once: the fetch waits for the selection to settle.
    EXPECT_TRUE(doc().iPVFetches.empty());
    EXPECT_EQ(t->pane->iPVLastObject, "pic.png");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !doc().iPVFetches.empty(); }));
    // A timer may fire a twentieth of its time early.
    EXPECT_GE(since.elapsed(), NDocument::kRemotePreviewDelayMs * 19 / 20);
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(doc().finished[0], kFtpNoErr);

    // The copy sits alone in a folder of its own that only this user may enter, and holds the file whole.
    const QString copy = Offline("pic.png");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(QFileInfo(copy).fileName(), "pic.png");
    struct stat folder {
    }, file{};
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(copy).path()).constData(), &folder), 0);
    ASSERT_EQ(stat(QFile::encodeName(copy).constData(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 0077, 0u);
    EXPECT_EQ(testenv::ReadAll(copy.toStdString()), testenv::ReadAll(server.Root() + "/pub/pic.png"));
    EXPECT_EQ(QDir(QFileInfo(copy).path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
    // The drawer shows the copy as a picture.
    EXPECT_EQ(window->iCurrentPVview, 1);
    EXPECT_EQ(window->PVImageSize(), QSize(64, 48));
    EXPECT_EQ(window->iPVPath, copy);

    // Another row, then the picture again: the copy is shown, nothing is fetched or waited for.
    Select("notes.txt");
    EXPECT_FALSE(doc().iPVDelay.isActive());
    Select("pic.png");
    EXPECT_FALSE(doc().iPVDelay.isActive());
    EXPECT_TRUE(t->pane->iPVLastObject.isEmpty());
    EXPECT_TRUE(doc().iPVFetches.empty());
    EXPECT_EQ(doc().finished.size(), 1u);

    // A pane that goes takes its copies with it.
    const QString copyFolder = QFileInfo(copy).path();
    t.reset();
    window.reset();
    EXPECT_FALSE(QFileInfo::exists(copyFolder));
    EXPECT_EQ(PreviewFolders(), before);
}

TEST_F(RemotePreviewPureFtpd, MovingAcrossTenRowsWithinTheDelayStartsOneFetchForTheLast) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const char* names[] = {"p0.png", "p1.png", "p2.png", "p3.png", "p4.png",
                           "p5.png", "p6.png", "p7.png", "p8.png", "p9.png"};
    QElapsedTimer since;
    since.start();
    for (const char* name : names)
        Select(name);
    ASSERT_LT(since.elapsed(), NDocument::kRemotePreviewDelayMs);
    EXPECT_TRUE(doc().iPVFetches.empty());
    ASSERT_TRUE(WaitFinished(1));
    ASSERT_TRUE(DelayOver());
    EXPECT_EQ(doc().finished, std::vector<int>{kFtpNoErr});
    EXPECT_FALSE(Offline("p9.png").isEmpty());
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(Offline(names[i]).isEmpty()) << names[i];
}

TEST_F(RemotePreviewPureFtpd, ANameThatCouldWriteOutsideTheCopysFolderIsNeverFetched) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const char* names[] = {"../x.png", "a/b.png", "../../tmp/x.png"};
    NFileBrowserRow* row = Row("pic.png");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // What a listing holding that name would have made of the row.
        row->ItemID()->name = name;
        row->ItemID()->cname = CString(name);
        row->iName = QString::fromUtf8(name);
        Select(name);
        ASSERT_TRUE(DelayOver());
        EXPECT_TRUE(doc().iPVFetches.empty());
        EXPECT_TRUE(t->pane->iPVLastObject.isEmpty());
        EXPECT_EQ(PreviewFolders(), before);
        EXPECT_FALSE(QFileInfo::exists(QDir::tempPath() + "/x.png"));
    }
    EXPECT_TRUE(doc().finished.empty());
}

TEST_F(RemotePreviewPureFtpd, AFetchThatFailsOrIsCutOffKeepsNoCopy) {
    ASSERT_NO_FATAL_FAILURE(Open(300));
    // Gone from the server between its listing and its fetch.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(server.Root() + "/pub/pic.png")));
    Select("pic.png");
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_NE(doc().finished[0], kFtpNoErr);
    EXPECT_TRUE(Offline("pic.png").isEmpty());
    EXPECT_EQ(PreviewFolders(), before);

    // Cut off mid-file by the next selection: the next picture is fetched, the first leaves nothing behind.
    // Its percentage shows while it arrives.
    Select("big.png");
    QLabel* percent = window->iPVProgress;
    ASSERT_NE(percent, nullptr);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const QRegularExpressionMatch shown = QRegularExpression("^([0-9]+)%$").match(percent->text());
            return percent->isVisibleTo(window->PVFetchView()) && shown.hasMatch() &&
                   shown.captured(1).toInt() > 0;
        },
        15s))
        << percent->text().toStdString();
    ASSERT_LT(percent->text().chopped(1).toInt(), 80);
    // The bar says as much as the text.
    auto* bar = window->PVFetchView()->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), percent->text().chopped(1).toInt());
    testenv::Shot(window->iPVDrawer, "drawer-fetch.png");
    const QString cutFolder = doc().iPVFetches.front().second.folder;
    Select("p3.png");
    ASSERT_TRUE(WaitFinished(3));
    EXPECT_EQ(doc().finished[1], kFtpAbortErr);
    EXPECT_EQ(doc().finished[2], kFtpNoErr);
    EXPECT_TRUE(Offline("big.png").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(cutFolder));
    EXPECT_FALSE(Offline("p3.png").isEmpty());
    EXPECT_FALSE(percent->isVisibleTo(window->PVFetchView()));
}

TEST_F(RemotePreviewPureFtpd, LeavingTheListOrItsServerStopsTheWaitingAndTheRunningFetch) {
    ASSERT_NO_FATAL_FAILURE(Open(300));
    NFileBrowser& pane = *t->pane;
    struct Case {
        const char* what;
        bool running; // the fetch has begun, else it still waits for the selection to settle
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"the list loses the focus while the fetch waits", false, [&] { pane.ResignFirstResponder(); }},
        {"the list loses the focus while the file arrives", true, [&] { pane.ResignFirstResponder(); }},
        {"the pane leaves its server while the file arrives", true, [&] { pane.SetType(kPaneLocal); }},
    };
    size_t fetches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select("big.png");
        if (c.running)
            ASSERT_TRUE(testenv::WaitUntil([&] { return !doc().iPVFetches.empty(); }));
        c.leave();
        EXPECT_FALSE(doc().iPVDelay.isActive());
        EXPECT_TRUE(pane.iPVLastObject.isEmpty());
        if (c.running) {
            ASSERT_TRUE(WaitFinished(++fetches));
            EXPECT_EQ(doc().finished.back(), kFtpAbortErr);
        }
        EXPECT_TRUE(doc().iPVFetches.empty());
        EXPECT_EQ(PreviewFolders(), before);
    }
    EXPECT_EQ(doc().finished.size(), fetches);
}

TEST_F(RemotePreviewPureFtpd, ALinkToAPictureShowsThePictureItLeadsTo) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NE(Row("link-to-pic.png"), nullptr);
    Select("link-to-pic.png");
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(doc().finished[0], kFtpNoErr);
    const QString copy = Offline("link-to-pic.png");
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(testenv::ReadAll(copy.toStdString()), testenv::ReadAll(server.Root() + "/pub/pic.png"));
    EXPECT_EQ(window->iCurrentPVview, 1);
    EXPECT_EQ(window->PVImageSize(), QSize(64, 48));
}

TEST_F(RemotePreviewPureFtpd, AFileChangedOnTheServerShowsAsItIsNowOnceTheListingShowsTheChange) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Select("pic.png");
    ASSERT_TRUE(WaitFinished(1));
    ASSERT_EQ(window->PVImageSize(), QSize(64, 48));
    // Another picture under the same name, of another size, and the listing read again.
    const std::string replaced = Png(20, 10);
    ASSERT_TRUE(server.PutFile("pub/pic.png", replaced));
    Select("notes.txt");
    t->document.RefreshBrowser(t->pane.get(), true);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return t->pane->iAsyncCommand == kCmdIdle && Row("pic.png") != nullptr &&
                   Row("pic.png")->ItemID()->size == replaced.size();
        },
        15s));
    Select("pic.png");
    ASSERT_TRUE(DelayOver());
    ASSERT_TRUE(testenv::WaitUntil([&] { return doc().iPVFetches.empty(); }, 15s));
    EXPECT_EQ(window->PVImageSize(), QSize(20, 10));
    const QString copy = Offline("pic.png");
    if (!copy.isEmpty())
        EXPECT_EQ(testenv::ReadAll(copy.toStdString()), replaced);
}

TEST_F(RemotePreviewPureFtpd, AWindowClosedDuringAFetchLeavesNoCopyOrFolderBehind) {
    ASSERT_NO_FATAL_FAILURE(Open(300));
    // A copy fetched whole before, in the pane's offline cache.
    Select("pic.png");
    ASSERT_TRUE(WaitFinished(1));
    const QString kept = QFileInfo(Offline("pic.png")).path();
    ASSERT_FALSE(kept.isEmpty());
    Select("big.png");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !doc().iPVFetches.empty(); }));
    const QString folder = doc().iPVFetches.front().second.folder;
    QLabel* percent = window->iPVProgress;
    ASSERT_NE(percent, nullptr);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return percent->text() != "0%" && percent->text().endsWith('%'); }, 15s))
        << percent->text().toStdString();
    window.reset();
    t.reset();
    EXPECT_TRUE(testenv::WaitUntil([&] { return !QFileInfo::exists(folder); }, 15s)) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_EQ(PreviewFolders(), before);
}
