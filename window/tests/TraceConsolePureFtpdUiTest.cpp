// The trace view, the console and the trace window of the real main window while a pane talks to a real
// pure-ftpd: commands typed in the console and their replies, the colours of the trace, and the rebinding of
// both to the pane that becomes the active one.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NRawTextView.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/tests/OpenMainWindow.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace {

using namespace std::chrono_literals;

// The format of the first character of the first line that starts with `text`. Only line starts count: the
// trace's own notes carry the server's port, and a port such as 42301 holds "230".
QTextCharFormat FormatAt(QTextDocument* document, const QString& text) {
    const QString plain = document->toPlainText();
    const int newline = plain.indexOf("\n" + text);
    const int at = plain.startsWith(text) ? 0 : newline < 0 ? -1 : newline + 1;
    EXPECT_GE(at, 0) << text.toStdString() << " in:\n" << document->toPlainText().toStdString();
    QTextCursor cursor(document);
    cursor.setPosition(std::max(at, 0) + 1);
    return cursor.charFormat();
}

class TraceConsolePureFtpd : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        OpenMainWindow::SetUp();
        left = wc->iLTab->SelectedTab()->FBrowser();
        right = wc->iRTab->SelectedTab()->FBrowser();
        record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        record.user = server.User().c_str();
        record.pass = server.Password().c_str();
        record.name = CString("Test server");
        document.ConnectFtpClient(left, &record, kConnectNew);
        // Connected, logged in and the start folder listed.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return left->iAsyncCommand == kCmdIdle && left->iTrace->Lines().join("\n").contains("226"); },
            10s))
            << left->iTrace->Lines().join("\n").toStdString();
    }
    // Types the line into the console and waits for its reply there.
    void Send(const QString& line, const QString& reply) {
        NRawTextView* console = wc->RawCmdView();
        QTest::keyClicks(console, line);
        QTest::keyClick(console, Qt::Key_Return);
        EXPECT_TRUE(testenv::WaitUntil([&] { return console->toPlainText().contains(reply); }, 10s))
            << console->toPlainText().toStdString();
    }

    testenv::PureFtpdServer server;
    CServerInfo record;
    NFileBrowser* left = nullptr;
    NFileBrowser* right = nullptr;
};

TEST_F(TraceConsolePureFtpd, ConsoleCommandsShowTheServersRepliesInTheirColours) {
    wc->ConsoleDrawer()->show();
    NRawTextView* console = wc->RawCmdView();
    ASSERT_EQ(console->Browser(), left);
    Send("SYST", "215 ");
    Send("XYZZY", "500 ");
    const QTextCharFormat ok = FormatAt(console->document(), "215 ");
    EXPECT_EQ(ok.foreground().color(), QColor(Qt::blue));
    EXPECT_TRUE(ok.font().bold());
    const QTextCharFormat refused = FormatAt(console->document(), "500 ");
    EXPECT_EQ(refused.foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(refused.font().bold());
    EXPECT_TRUE(console->toPlainText().startsWith("SYST\n215 UNIX Type: L8\nXYZZY\n500 "))
        << console->toPlainText().toStdString();
    // The console's commands are in the pane's trace too.
    EXPECT_TRUE(wc->iTextView1->toPlainText().contains("XYZZY"));
}

TEST_F(TraceConsolePureFtpd, TheTraceViewShowsTheSessionAndFollowsTheActivePane) {
    QPlainTextEdit* view = wc->iTextView1;
    const QString session = view->toPlainText();
    ASSERT_TRUE(session.contains("USER " + QString::fromStdString(server.User()))) << session.toStdString();
    EXPECT_TRUE(session.contains("PASS ********"));
    EXPECT_FALSE(session.contains(QString::fromStdString(server.Password())));
    const QTextCharFormat command = FormatAt(view->document(), "USER ");
    EXPECT_EQ(command.foreground().color(), QColor(Qt::black));
    EXPECT_TRUE(command.font().bold());
    const QTextCharFormat reply = FormatAt(view->document(), "230");
    EXPECT_EQ(reply.foreground().color(), QColor(Qt::blue));
    EXPECT_FALSE(reply.font().bold());

    // The other pane becomes the active one: the view and the console are its own, then the first pane's
    // again, rebuilt from its file.
    wc->ConsoleDrawer()->show();
    wc->RawCmdView()->AppendString("left console", 200);
    document.BecomeFirstResponder(right);
    EXPECT_FALSE(view->toPlainText().contains("USER "));
    EXPECT_EQ(wc->RawCmdView()->Browser(), right);
    EXPECT_EQ(right->iTrace->RawCmdField(), wc->RawCmdView());
    EXPECT_EQ(left->iTrace->RawCmdField(), nullptr);
    wc->RawCmdView()->AppendString("right console", 200);
    document.BecomeFirstResponder(left);
    EXPECT_EQ(view->toPlainText(), session);
    EXPECT_EQ(left->iTrace->RawCmdField(), wc->RawCmdView());
    EXPECT_TRUE(wc->RawCmdView()->toPlainText().contains("200 left console"));
    EXPECT_FALSE(wc->RawCmdView()->toPlainText().contains("right console"));
}

TEST_F(TraceConsolePureFtpd, TheTraceWindowOfARemotePaneIsTitledWithTheServersName) {
    left->iTrace->Open();
    left->iTrace->Show();
    ASSERT_TRUE(left->iTrace->IsOpen());
    EXPECT_EQ(left->iTrace->Window()->windowTitle(), "Test server");
    EXPECT_TRUE(left->iTrace->Edit()->toPlainText().startsWith(NTrace::Banner()));
    EXPECT_TRUE(left->iTrace->Edit()->toPlainText().contains("USER "));
    left->iTrace->Window()->close();
}

} // namespace
