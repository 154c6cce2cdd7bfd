// Draws the main window offscreen with its trace view and console and writes PNG files for a person to look
// at: a line of every trace kind, the trace window, and the console after two typed commands.
#include "document/NDocument.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NRawTextView.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Output folder, set in main before the first shot.
QString gFolder;
// Counted by Shoot. Any count above zero makes main return 1.
int gFailures = 0;

// Grabs the whole window, not a sheet. Ten event-loop passes come first, so the docks and the
// appended text are laid out.
void Shoot(QWidget* window, const char* name) {
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    const QString path = QDir(gFolder).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    if (window->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
        ++gFailures;
    }
}

// One line of each kind, as a session traces them.
void TraceEveryKind(NTrace* trace) {
    // Each line opens with one byte that picks its kind, written as its own literal. Joined,
    // "\x05C" would read as the single escape \x5C, because C is a hex digit. Every line ends in
    // \r\n.
    trace->AppendText("\x05" "Connecting to 127.0.0.1:21\r\n");
    trace->AppendText("\x03" "220 Welcome to the test server\r\n");
    trace->AppendText("\x04" "USER demo\r\n");
    trace->AppendText("\x03" "331 User demo OK. Password required\r\n");
    trace->AppendText("\x04" "PASS ********\r\n");
    trace->AppendText("\x03" "230 OK. Current directory is /\r\n");
    trace->AppendText("\x01" "Plain note of the client\r\n");
    trace->AppendText("\x06" "Finding files... completed\r\n");
    trace->AppendText("\x04" "RETR missing.txt\r\n");
    trace->AppendText("\x07" "550 Can't open missing.txt: No such file or directory\r\n");
    trace->AppendText("\x08" "Stopped by the user.\r\n");
    trace->AppendText("\x63" "Grey line of kind 99\r\n");
}

} // namespace

int main(int argc, char** argv) {
    // The temporary home and its XDG folders are set before QApplication and before anything reads
    // settings, so all files land in a folder removed when `home` is destroyed.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The last argument 1 replaces the caller's value, unlike QT_QPA_PLATFORM below.
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(gFolder);
    {
        // The inner block destroys the document and its windows while QApplication still exists.
        NDocument document;
        document.MakeWindowControllers();
        WndController* wc = document.WC();
        QMainWindow* window = wc->Window();
        window->resize(1000, 700);
        window->show();
        NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
        document.BecomeFirstResponder(pane);
        wc->TraceDrawer()->show();
        // Gives the trace drawer a height of 320 pixels.
        window->resizeDocks({wc->TraceDrawer()}, {320}, Qt::Vertical);
        TraceEveryKind(pane->iTrace.get());
        Shoot(window, "trace-view");

        pane->iTrace->SetTitle(QStringLiteral("Test server"));
        // Opens the pane's trace in a window of its own. It is shot on its own and closed before
        // the console shots.
        pane->iTrace->Open();
        pane->iTrace->Show();
        Shoot(pane->iTrace->Window(), "trace-window");
        pane->iTrace->Window()->close();

        // The replies as the document hands them to the console when the commands finish.
        wc->TraceDrawer()->hide();
        wc->ConsoleDrawer()->show();
        window->resizeDocks({wc->ConsoleDrawer()}, {320}, Qt::Vertical);
        NRawTextView* console = wc->RawCmdView();
        // The typed command goes in as plain text. AppendString with -1 then ends the line, and
        // the reply follows with its number.
        console->insertPlainText(QStringLiteral("SYST"));
        console->AppendString("\n", -1);
        console->AppendString("UNIX Type: L8", 215);
        console->insertPlainText(QStringLiteral("XYZZY"));
        console->AppendString("\n", -1);
        console->AppendString("Unknown command", 500);
        Shoot(window, "console");
        window->hide();
    }
    // Returns 1 if any shot failed.
    return gFailures == 0 ? 0 : 1;
}
