// A pane's local move and a download of the application's transfer manager writing one local file, in the
// real main window with a throttled pure-ftpd: whichever began first finishes the file before the other
// writes it or asks about it, the waiting one says that it waits, and the question then shows the file whole.
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/NMTM.h"
#include "queue/NMTMRow.h"
#include "queue/QueueConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

class LocalWritesEndToEnd : public TransferPaneWindowTest {
protected:
    void SetUp() override {
        TransferPaneWindowTest::SetUp();
        manager->Show(false);
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
        server.SetSessionBandwidth(1024);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.PutFile("same.bin", served.toStdString()));
        ASSERT_TRUE(QDir().mkpath(to));
        ASSERT_TRUE(QDir().mkpath(from));
        ASSERT_TRUE(Write(from + "/same.bin", moved));
    }
    void TearDown() override {
        CloseSheets(manager->Window());
        TransferPaneWindowTest::TearDown();
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }

    // The Shift-drag of the local file onto the right pane, which shows the target folder.
    void MoveOntoRight() {
        document.iKeyboardModifiers = [] { return Qt::KeyboardModifiers(Qt::ShiftModifier); };
        QMimeData drag;
        drag.setUrls({QUrl::fromLocalFile(from + "/same.bin")});
        ASSERT_TRUE(document.CopyLocalFilesToLocal(&drag, nullptr, Right(), true));
    }
    // The server's file queued into the target folder, as a copy to the queue hands it over.
    void QueueDownload() {
        CFileInfoList batch;
        auto* header =
            new FileInfoClass("/", 2, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
        header->user = "/";
        const FSSpec spec{kLocalVolumeRefNum, QFileInfo(to).path().toStdString(),
                          QFileInfo(to).fileName().toStdString()};
        header->SetFSSpec(&spec);
        batch.Add(header);
        batch.Add(new FileInfoClass("same.bin", static_cast<UInt64>(served.size()), 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", "", "-rw-r--r--"));
        CServerInfo record;
        RecordForServer(record, server, "/");
        ASSERT_TRUE(manager->AddTasks(queue::kRowDownload, &batch, &record, "/", to));
    }
    NMTMRow* Row() const { return manager->Count() > 0 ? manager->RowAt(0) : nullptr; }
    bool RowEnded() const { return Row() != nullptr && queue::IsFinished(Row()->State()); }
    bool MoveEnded() const { return !Right()->iLocalCopyInProgress; }
    static QDialog* SheetOf(QWidget* window) { return NSApplication::attachedSheet(window); }

    const QString to = Local("to"), from = Local("from");
    const QByteArray served = Random(3 << 20, 1), moved = Random(100000, 2);
};

// The download writes the file when the move comes: the move waits, saying so on its pane, and asks only once
// the download has ended, about the file whole.
TEST_F(LocalWritesEndToEnd, APanesMoveWaitsForTheQueuedDownloadOfItsName) {
    ShowFolder(Right(), to);
    ASSERT_NO_FATAL_FAILURE(QueueDownload());
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(to + "/same.bin").size() > 0; }, 20s))
        << server.Log();
    ASSERT_FALSE(RowEnded());
    ASSERT_NO_FATAL_FAILURE(MoveOntoRight());

    bool askedEarly = false, saidWhy = false;
    QByteArray seen;
    const QString waiting = NAppHelp::LocalizedText("CopyWaitTarget").replace("%@", "same.bin");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            saidWhy = saidWhy || (Right()->iStatus && Right()->iStatus->text() == waiting);
            if (QDialog* sheet = SheetOf(wc->Window())) {
                askedEarly = askedEarly || !RowEnded();
                seen = Read(to + "/same.bin");
                NSApplication::endSheet(sheet, kAnswerGoOn); // replace it
            }
            return RowEnded() && MoveEnded();
        },
        60s));
    EXPECT_FALSE(askedEarly);
    EXPECT_TRUE(saidWhy);
    EXPECT_TRUE(seen == served) << "asked about " << seen.size() << " bytes";
    EXPECT_EQ(Row()->State(), queue::kRowDone);
    EXPECT_TRUE(Read(to + "/same.bin") == moved);
    EXPECT_FALSE(QFileInfo::exists(from + "/same.bin"));
}

// The move holds the file (asking about the one there) when the download is queued: the row waits, saying
// so, and asks once the move has ended, about the moved file whole.
TEST_F(LocalWritesEndToEnd, AQueuedDownloadWaitsForThePanesMoveOfItsName) {
    ASSERT_TRUE(Write(to + "/same.bin", "old"));
    ShowFolder(Right(), to);
    ASSERT_NO_FATAL_FAILURE(MoveOntoRight());
    ASSERT_TRUE(testenv::WaitUntil([&] { return SheetOf(wc->Window()) != nullptr; }, 10s));
    ASSERT_NO_FATAL_FAILURE(QueueDownload());
    ASSERT_TRUE(testenv::WaitUntil([&] { return !manager->StartsDue(); }, 5s));
    EXPECT_EQ(Row()->State(), queue::kRowWaiting);
    EXPECT_TRUE(Row()->pSize.startsWith(NAppHelp::LocalizedText("TMSWaitTarget")))
        << Row()->pSize.toStdString();
    EXPECT_TRUE(Read(to + "/same.bin") == "old");
    NSApplication::endSheet(SheetOf(wc->Window()), kAnswerGoOn); // the move replaces the old file

    QByteArray seen;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (QDialog* sheet = SheetOf(manager->Window())) {
                seen = Read(to + "/same.bin");
                NSApplication::endSheet(sheet, kAnswerGoOn); // the download replaces the moved file
            }
            return RowEnded() && MoveEnded();
        },
        60s));
    EXPECT_TRUE(seen == moved) << "asked about " << seen.size() << " bytes";
    EXPECT_EQ(Row()->State(), queue::kRowDone);
    EXPECT_TRUE(Read(to + "/same.bin") == served);
    EXPECT_FALSE(QFileInfo::exists(from + "/same.bin"));
}

// Two rows of one drag, the shown folder's `same.bin` and the same name inside an opened folder, are written
// to one local file: the second must wait for the first, whatever path the remote rows had.
TEST_F(LocalWritesEndToEnd, ARowOfAnOpenedFolderWaitsForTheDownloadOfItsLocalName) {
    const QByteArray inner = Random(3 << 20, 3);
    ASSERT_TRUE(server.PutFile("d/same.bin", inner.toStdString()));
    manager->SetLimit(2);
    ShowFolder(Right(), to);
    Connect(Left(), server, "/", "same.bin");
    Left()->ExpandRow(Left()->GetRowNamed("d"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed("d/same.bin") != nullptr; }, 15s));
    Select(Left(), {"same.bin", "d/same.bin"});
    document.UpDownCopy(Left());
    ASSERT_TRUE(testenv::WaitUntil([&] { return manager->Count() == 2; }, 10s));

    int bothWriting = 0;
    QByteArray seen("<no question>");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            int writing = 0;
            for (int i = 0; i < 2; ++i)
                writing += manager->RowAt(i)->State() == queue::kRowTransferring ? 1 : 0;
            bothWriting = std::max(bothWriting, writing);
            if (QDialog* sheet = SheetOf(manager->Window())) {
                seen = Read(to + "/same.bin");
                NSApplication::endSheet(sheet, kAnswerGoOn); // replace it
            }
            return queue::IsFinished(manager->RowAt(0)->State()) &&
                   queue::IsFinished(manager->RowAt(1)->State());
        },
        90s));
    EXPECT_EQ(bothWriting, 1) << "both rows wrote " << to.toStdString() << "/same.bin at once";
    EXPECT_TRUE(seen == served || seen == inner) << "asked about " << seen.size() << " bytes";
    const QByteArray ending = Read(to + "/same.bin");
    EXPECT_TRUE(ending == served || ending == inner) << "left " << ending.size() << " bytes, neither file";
}

} // namespace
