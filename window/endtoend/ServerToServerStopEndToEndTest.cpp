// Stopping a copy or move between two pure-ftpd servers shown side by side in the real main window: the stop
// button pressed on either pane ends the transfer on both, nothing the target did not take whole is deleted
// at the source, and the target server keeps no partial file.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTrace.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

class ServerToServerStopEndToEnd : public TransferPaneWindowTest {
protected:
    // The source server sends at 1 MB/s: a stop comes while the big file is on its way.
    void StartServers() {
        server.SetSessionBandwidth(1024);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(target.Start()) << target.Error();
        ASSERT_TRUE(server.MakeFolder("src"));
        ASSERT_TRUE(target.MakeFolder("dst"));
        ASSERT_TRUE(target.PutFile("dst/already.txt", "here"));
    }
    QString From(const QString& name) const { return QString::fromStdString(server.Root()) + "/src/" + name; }
    QString To(const QString& name) const { return QString::fromStdString(target.Root()) + "/dst/" + name; }
    // The stop button of the window, pressed with the pane's side in use.
    void PressStop(NFileBrowser* pane) {
        wc->MakeActiveSideOf(pane);
        ASSERT_EQ(document.SelectedBrowser(), pane);
        ASSERT_TRUE(wc->iStopDiscBtn->isEnabled());
        QTest::mouseClick(wc->iStopDiscBtn, Qt::LeftButton);
    }
    // The lines of the pane's transcript that tell of a stop by the user.
    static int StopsTold(const NFileBrowser* pane) {
        return static_cast<int>(pane->iTrace->Lines().count(DocumentTestPane::Text("UserStop")));
    }
    std::string Logs() const { return server.Log() + target.Log(); }
    static std::string Read(const QString& path) { return testenv::ReadAll(path.toStdString()); }

    PureFtpdServer target;
};

TEST_F(ServerToServerStopEndToEnd, AStopOnEitherPaneEndsBothAndKeepsWhatDidNotArrive) {
    const QByteArray big = Random(12 * 1024 * 1024, 11);
    const std::string small = "small and whole";
    const struct Case {
        const char* name;
        bool move;
        bool stopSource;
        QStringList chosen; // in the pane's order; the big file last
    } cases[] = {
        {"move, stopped on the target", true, false, {"big.bin"}},
        {"move, stopped on the source", true, true, {"big.bin"}},
        {"copy of several, stopped on the target", false, false, {"a.txt", "b.txt", "big.bin"}},
        {"move of several, stopped on the source", true, true, {"a.txt", "b.txt", "big.bin"}},
    };
    StartServers();
    for (const char* name : {"a.txt", "b.txt"})
        ASSERT_TRUE(server.PutFile(std::string("src/") + name, small));
    ASSERT_TRUE(server.PutFile("src/big.bin", big.toStdString()));
    Connect(Left(), server, "/src", "big.bin");
    Connect(Right(), target, "/dst", "already.txt");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(Left(), c.chosen);
        NTypeHeadOutline* from = Left()->iBrowserTab->Outline();
        if (c.move)
            from->Cut();
        else
            from->Copy();
        Right()->iBrowserTab->Outline()->Paste();
        ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(To("big.bin")).size() >= 256 * 1024; }, 20s))
            << Logs();
        ASSERT_EQ(Right()->iAsyncCommand, kCmdServerCopyStart);
        ASSERT_EQ(Left()->iAsyncCommand, kCmdServerCopy);

        const int toldBefore[] = {StopsTold(Left()), StopsTold(Right())};
        QElapsedTimer stopped;
        stopped.start();
        PressStop(c.stopSource ? Left() : Right());
        for (NFileBrowser* pane : {Left(), Right()})
            EXPECT_EQ(pane->iStatus->text(), DocumentTestPane::Text("StatABOR"));
        const bool ended = testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 60s);
        EXPECT_LT(stopped.elapsed(), 5000) << "ms until both panes were free again";
        ASSERT_TRUE(ended) << Logs();
        EXPECT_EQ(StopsTold(Left()), toldBefore[0] + 1) << "the source's transcript tells of the stop";
        EXPECT_EQ(StopsTold(Right()), toldBefore[1] + 1) << "the target's transcript tells of the stop";
        for (NFileBrowser* pane : {Left(), Right()})
            EXPECT_EQ(pane->Type(), kPaneRemote);
        EXPECT_EQ(Read(From("big.bin")), big.toStdString())
            << "the source of a file that did not arrive stays whole";
        EXPECT_FALSE(QFile::exists(To("big.bin"))) << "no partial file on the target";
        for (const QString& name : c.chosen.mid(0, c.chosen.size() - 1)) {
            EXPECT_EQ(Read(To(name)), small) << name.toStdString() << " arrived before the stop";
            EXPECT_EQ(Read(From(name)), small) << name.toStdString() << " stays at the source";
            QFile::remove(To(name));
        }
        EXPECT_EQ(SheetText(wc->Window()), QString()) << "a stop is no failure to report";
        CloseSheets(wc->Window());
    }
}

} // namespace
