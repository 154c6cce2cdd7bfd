// The raw-command console with key events as the user types them: what it sends, its history, the focus,
// the read-only SFTP case, its saved text per pane and the note of a command the pane did not take.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/strings/XString.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NRawTextView.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <sys/stat.h>

namespace {

// Records each command the console hands over, with its text and pane, and returns `accept`, so a
// test can make the pane refuse.
class RecordingConsoleDocument : public NRawTextView::Document {
public:
    bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) override {
        const auto* line = static_cast<const XString*>(param);
        // A null parameter or null text is recorded as an empty line.
        sent.push_back({cmd, line && line->Text() ? line->Text() : "", brws});
        return accept;
    }
    void BecomeFirstResponder(NFileBrowser*) override {}
    void ResignFirstResponder(NFileBrowser*) override {}
    struct Sent {
        int cmd;
        std::string line;
        NFileBrowser* pane;
    };
    std::vector<Sent> sent;
    bool accept = true;
};

class NRawTextViewKeys : public ::testing::Test {
protected:
    void SetUp() override {
        console.resize(400, 200);
        console.show();
        // The console is tied to the recorder and a fresh pane and given focus, so simulated keys
        // reach it.
        console.SetDocument(&document, &pane);
        console.setFocus();
    }
    void Type(const QString& text) { QTest::keyClicks(&console, text); }
    void Key(Qt::Key key) { QTest::keyClick(&console, key); }
    QString CurrentLine() const { return console.textCursor().block().text(); }

    RecordingConsoleDocument document;
    NFileBrowser pane;
    NRawTextView console;
};

TEST_F(NRawTextViewKeys, ReturnSendsTheWholeLineAsAConsoleCommand) {
    Type("LIST pub");
    QTextCursor cursor = console.textCursor();
    // The cursor sits mid-line, yet Return must send the whole line and not split it.
    cursor.setPosition(3); // between "LIS" and "T pub"
    console.setTextCursor(cursor);
    Key(Qt::Key_Return);
    ASSERT_EQ(document.sent.size(), 1u);
    EXPECT_EQ(document.sent[0].cmd, kCmdRawCommandConsole);
    EXPECT_EQ(document.sent[0].line, "LIST pub");
    EXPECT_EQ(document.sent[0].pane, &pane);
    EXPECT_EQ(console.toPlainText(), "LIST pub\n");
    EXPECT_EQ(console.LastCmd(), "LIST pub");

    // An empty line with Return or Enter adds only a line break and sends nothing, giving three
    // line breaks in all.
    Key(Qt::Key_Return); // an empty line: only a line break
    Key(Qt::Key_Enter);
    EXPECT_EQ(document.sent.size(), 1u);
    EXPECT_EQ(console.toPlainText(), "LIST pub\n\n\n");
}

TEST_F(NRawTextViewKeys, TheHistoryKeepsTheLastFiveAndIsWalkedWithTheArrows) {
    for (int i = 1; i <= 6; ++i) {
        Type(QStringLiteral("NOOP %1").arg(i));
        Key(Qt::Key_Return);
    }
    EXPECT_EQ(document.sent.size(), 6u);
    // Six commands were sent but only the last five are kept, so "NOOP 1" has dropped out.
    EXPECT_EQ(console.History(), QStringList({"NOOP 2", "NOOP 3", "NOOP 4", "NOOP 5", "NOOP 6"}));
    Key(Qt::Key_Up);
    EXPECT_EQ(CurrentLine(), "NOOP 6");
    Key(Qt::Key_Up);
    EXPECT_EQ(CurrentLine(), "NOOP 5");
    Key(Qt::Key_Down);
    EXPECT_EQ(CurrentLine(), "NOOP 6");
    // Going down past the newest entry gives an empty line, and further Down presses keep it
    // empty.
    Key(Qt::Key_Down); // past the newest: an empty line
    EXPECT_EQ(CurrentLine(), "");
    Key(Qt::Key_Down);
    EXPECT_EQ(CurrentLine(), "");
    // Seven Up presses run past the five kept entries and stop at the oldest.
    for (int i = 0; i < 7; ++i)
        Key(Qt::Key_Up);
    EXPECT_EQ(CurrentLine(), "NOOP 2"); // the oldest kept
    Key(Qt::Key_Return);
    EXPECT_EQ(document.sent.back().line, "NOOP 2");
}

TEST_F(NRawTextViewKeys, ACommandThePaneRefusesIsSaidAndStaysInTheHistory) {
    document.accept = false;
    Type("STAT");
    Key(Qt::Key_Return);
    ASSERT_EQ(document.sent.size(), 1u);
    // The refusal note is the localized "RawCmdBusy" text on its own line, drawn in red.
    const QString note = LoadLocalized("RawCmdBusy");
    EXPECT_EQ(console.toPlainText(), "STAT\n" + note + "\n");
    QTextCursor at(console.document());
    at.setPosition(console.toPlainText().indexOf(note) + 1);
    EXPECT_EQ(at.charFormat().foreground().color(), QColor(Qt::red));
    Key(Qt::Key_Up);
    EXPECT_EQ(CurrentLine(), "STAT");
}

// The save folder is created with mode 0755, yet the file written when the drawer closes must have
// mode 0600.
TEST_F(NRawTextViewKeys, TheSavedTextIsTheUsersAloneInAWiderFolder) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/RAWCMDS";
    ASSERT_EQ(mkdir(QFile::encodeName(folder).constData(), 0755), 0);
    console.SetSaveFolder(folder);
    console.DrawerWillOpen();
    Type("PASS typed-by-hand");
    console.DrawerWillClose();
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(console.SavePath(&pane)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(NRawTextViewKeys, AnSftpPanesConsoleTakesNoTyping) {
    pane.SetType(kPaneRemote);
    pane.iConnectInfo->protocol = kServerProtocolSftp;
    // SetDocument is called again after the pane becomes a remote SFTP pane, so the console sees
    // the new type; typing then shows nothing and sends nothing.
    console.SetDocument(&document, &pane);
    Type("ls");
    Key(Qt::Key_Return);
    EXPECT_TRUE(console.toPlainText().isEmpty());
    EXPECT_TRUE(document.sent.empty());
}

TEST_F(NRawTextViewKeys, OutputIsColouredByItsReplyCode) {
    // Code -1 appends the text as it stands, with CRLF turned into one line break; other codes
    // prefix the number and a space, as in "215 UNIX Type: L8".
    console.AppendString("-rw-r--r-- 1 ftp ftp 12 readme\r\n", -1);
    console.AppendString("UNIX Type: L8", 215);
    console.AppendString("Unknown command", 500);
    EXPECT_EQ(console.toPlainText(), "-rw-r--r-- 1 ftp ftp 12 readme\n215 UNIX Type: L8\n500 Unknown command\n");
    struct Case {
        const char* text;
        QColor colour;
    };
    // The listing and the 215 reply are blue, the 500 reply red, and all three are bold.
    for (const Case& c : {Case{"readme", Qt::blue}, Case{"215", Qt::blue}, Case{"500", Qt::red}}) {
        QTextCursor at(console.document());
        at.setPosition(console.toPlainText().indexOf(c.text) + 1);
        EXPECT_EQ(at.charFormat().foreground().color(), c.colour) << c.text;
        EXPECT_TRUE(at.charFormat().font().bold()) << c.text;
    }
}

class ConsoleInWindow : public OpenMainWindow {
protected:
    // The pane of the selected tab on each side of the main window.
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
};

TEST_F(ConsoleInWindow, TabMovesTheFocusToTheOppositePanesList) {
    NRawTextView* console = wc->RawCmdView();
    ASSERT_NE(console, nullptr);
    wc->ConsoleDrawer()->show();
    RecordingConsoleDocument recorder;
    console->SetDocument(&recorder, Left());
    Left()->iOppositeBrowser = Right(); // the window's sides pair their panes with the tab strips
    console->activateWindow();
    console->setFocus();
    QTest::keyClicks(console, "NOOP");
    // Tab moves the focus to the opposite pane's outline and inserts no tab character, so the text
    // stays "NOOP".
    QTest::keyClick(console, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Right()->iBrowserTab->Outline());
    EXPECT_EQ(console->toPlainText(), "NOOP");
}

TEST_F(ConsoleInWindow, ClosingAndOpeningTheDrawerKeepsThePanesText) {
    NRawTextView* console = wc->RawCmdView();
    QDockWidget* drawer = wc->ConsoleDrawer();
    document.BecomeFirstResponder(Left());
    ASSERT_EQ(console->Browser(), Left());
    drawer->show();
    ASSERT_TRUE(console->IsDisplayed());
    console->AppendString("UNIX Type: L8", 215);
    // Hiding the drawer saves the text to a file named after the pane's browser id, inside a
    // folder with mode 0700, and empties the console.
    drawer->hide();
    EXPECT_FALSE(console->IsDisplayed());
    EXPECT_TRUE(console->toPlainText().isEmpty());
    const QString saved = console->SavePath(Left());
    EXPECT_TRUE(saved.endsWith(QStringLiteral("/RAWCMDS/Brws%1Raw").arg(Left()->BrowserId())));
    ASSERT_TRUE(QFileInfo::exists(saved));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(saved).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Showing the drawer again reads the saved text back, keeping the reply's blue colour.
    drawer->show();
    EXPECT_EQ(console->toPlainText(), "215 UNIX Type: L8\n");
    QTextCursor at(console->document());
    at.setPosition(1);
    EXPECT_EQ(at.charFormat().foreground().color(), QColor(Qt::blue));

    // The other pane has no saved text of its own yet; coming back shows this pane's again.
    document.BecomeFirstResponder(Right());
    EXPECT_EQ(console->Browser(), Right());
    // Clearing first means the right pane's saved text holds only its own line.
    console->clear();
    console->AppendString("right pane", 200);
    document.BecomeFirstResponder(Left());
    EXPECT_EQ(console->toPlainText(), "215 UNIX Type: L8\n");
    document.BecomeFirstResponder(Right());
    EXPECT_EQ(console->toPlainText(), "200 right pane\n");
}

TEST_F(ConsoleInWindow, ServerTextStaysTextThroughTheSavedConsole) {
    NRawTextView* console = wc->RawCmdView();
    QDockWidget* drawer = wc->ConsoleDrawer();
    document.BecomeFirstResponder(Left());
    drawer->show();
    // Server text that looks like markup must come back as plain characters after being saved and
    // read back on hide and show.
    const QString hostile = "<b>not bold</b> <img src=\"file:///x\"> &amp; <script>x</script>";
    console->AppendString(hostile.toUtf8().constData(), 550);
    const QString shown = "550 " + hostile + "\n";
    ASSERT_EQ(console->toPlainText(), shown);
    drawer->hide();
    drawer->show();
    EXPECT_EQ(console->toPlainText(), shown);
    QTextCursor at(console->document());
    at.setPosition(shown.indexOf("not bold") + 1);
    // The 550 reply is coloured red, like the 500 reply above.
    EXPECT_EQ(at.charFormat().foreground().color(), QColor(Qt::red));
}

} // namespace
