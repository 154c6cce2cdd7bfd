// Draws the main window offscreen and writes PNG files for a person to look at: the window as it opens,
// with its right side opened on a folder, with a remote left pane, with three tabs on the left, and its trace
// view, trace window and console, the type-ahead placard, a drag image of the right side's rows, the status
// strip, and the striped progress bars (empty, half, full, and one divided into four download segments).
//   kestrow_windowshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings of the user are read or written.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/files/FileManager.h"
#include "platform/strings/StringTable.h"
#include "tools/windowshots/ShotsHome.h"
#include "window/LBProgressBar.h"
#include "window/N2StateButton.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NBurn.h"
#include "window/NFTPProgressbarManager.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NRawTextView.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

namespace {

Shots gShots;

void MakeFiles(const QString& folder, std::initializer_list<const char*> folders,
               std::initializer_list<const char*> files) {
    for (const char* name : folders)
        QDir(folder).mkpath(QString::fromLatin1(name));
    for (const char* name : files) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(4096, 'x'));
    }
}

void ShowFolder(NFileBrowser* pane, const QString& folder) {
    FSSpec spec{};
    if (CPathToFSSpec(folder.toUtf8().constData(), nullptr, &spec) &&
        NDocument::FillFileListFromDir(pane, &spec))
        NDocument::AddFileListToBrowser(pane, &pane->iListing, QStringLiteral(".."));
}

// One line of each kind, as a session traces them.
void TraceEveryKind(NTrace* trace) {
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

// The trace view with a line of every kind, the trace window, and the console after two typed commands
// with the replies the document hands it when they finish.
void ShootTraceAndConsole(NDocument& document) {
    WndController* wc = document.WC();
    QMainWindow* window = wc->Window();
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
    document.BecomeFirstResponder(pane);
    wc->TraceDrawer()->show();
    window->resizeDocks({wc->TraceDrawer()}, {320}, Qt::Vertical);
    TraceEveryKind(pane->iTrace.get());
    gShots.Shoot(window, "trace-view");

    pane->iTrace->SetTitle(QStringLiteral("Example Server"));
    pane->iTrace->Open();
    pane->iTrace->Show();
    gShots.Shoot(pane->iTrace->Window(), "trace-window");
    pane->iTrace->Window()->close();

    wc->TraceDrawer()->hide();
    wc->ConsoleDrawer()->show();
    window->resizeDocks({wc->ConsoleDrawer()}, {320}, Qt::Vertical);
    NRawTextView* console = wc->RawCmdView();
    console->insertPlainText(QStringLiteral("SYST"));
    console->AppendString("\n", -1);
    console->AppendString("UNIX Type: L8", 215);
    console->insertPlainText(QStringLiteral("XYZZY"));
    console->AppendString("\n", -1);
    console->AppendString("Unknown command", 500);
    gShots.Shoot(window, "console");
    wc->ConsoleDrawer()->hide();
}

// Striped bars at 0, 50 and 100 %, and a bar divided into four download segments at different points.
void ShootProgressBars() {
    QWidget panel;
    auto* content = new QWidget(&panel);
    (new QVBoxLayout(&panel))->addWidget(content);
    auto* grid = new QGridLayout(content);
    grid->setColumnMinimumWidth(1, 260);
    int row = 0;
    for (const int percent : {0, 50, 100}) {
        grid->addWidget(new QLabel(QStringLiteral("%1 %").arg(percent)), row, 0);
        auto* bar = new LBProgressBar;
        bar->setFixedHeight(14);
        bar->setDoubleValue(percent);
        grid->addWidget(bar, row++, 1);
    }
    grid->addWidget(new QLabel(QStringLiteral("4 segments")), row, 0);
    // The segments' bars go over the indicator, in its parent: a plain holder outside the grid's layout.
    auto* holder = new QWidget;
    holder->setFixedHeight(14);
    grid->addWidget(holder, row, 1);
    panel.resize(360, 120);
    panel.show();
    QApplication::processEvents();
    auto* indicator = new LBProgressBar(holder);
    indicator->setGeometry(0, 0, holder->width(), 14);
    CFtpClient main;
    NFTPProgressbarManager bars;
    bars.SetupProgressbarManagerForMTM(&main, indicator);
    const float quarter = static_cast<float>(holder->width()) / 4;
    constexpr UInt64 kRange = 1000;
    for (int i = 0; i < 4; ++i) {
        auto* segment = new CFtpSegmentClient(nullptr, kRange * static_cast<UInt64>(i), kRange);
        segment->barStart = quarter * static_cast<float>(i);
        segment->barWidth = quarter;
        segment->barMarker = 1;
        bars.segments.clients[i] = segment;
    }
    bars.ModifyProgressbar();
    const double done[] = {1000, 620, 310, 80};
    for (int i = 0; i < 4; ++i)
        bars.UpdateProgress(i + 1, done[i]);
    gShots.Shoot(content, "progress-bars");
    bars.SetupProgressbarManagerForMTM(&main, nullptr);
}

// The burn window over a few items on the CD scale, then with a large file on the DVD scale.
void ShootBurnWindow(const QString& home) {
    const auto sparse = [](const QString& path, qint64 size) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.resize(size);
    };
    const QString burnDir = home + QStringLiteral("/To burn");
    QDir().mkpath(burnDir + QStringLiteral("/Holiday photos"));
    for (int i = 1; i <= 3; ++i)
        sparse(burnDir + QStringLiteral("/Holiday photos/IMG_00%1.jpg").arg(i), 4200000 + i * 100000);
    sparse(burnDir + QStringLiteral("/holiday film.mkv"), 412LL * 1024 * 1024);
    sparse(burnDir + QStringLiteral("/notes.txt"), 2300);
    sparse(burnDir + QStringLiteral("/backup 2026.tar"), 3400LL * 1024 * 1024);
    NBurn* burn = NBurn::Display();
    if (burn == nullptr) {
        ++gShots.failures;
        return;
    }
    burn->Window()->resize(680, 400);
    const auto waitForCounts = [burn] {
        QElapsedTimer waited;
        waited.start();
        while ((burn->List()->IsLocked() || burn->List()->iCounterTimer != nullptr) && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    NBurn::AddFiles({burnDir + QStringLiteral("/Holiday photos"), burnDir + QStringLiteral("/holiday film.mkv"),
                     burnDir + QStringLiteral("/notes.txt")});
    waitForCounts();
    gShots.Shoot(burn->Window(), "burn-window-cd");
    NBurn::AddFiles({burnDir + QStringLiteral("/backup 2026.tar")});
    waitForCounts();
    gShots.Shoot(burn->Window(), "burn-window-dvd");
    burn->Window()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char** argv) {
    ShotsHome home;
    if (!home.IsValid())
        return 1;
    QApplication app(argc, argv);
    gShots.folder = ShotsHome::Start(argc, argv);
    MakeFiles(home.Path(), {"Invoices", "Photos 2026", "Projects"},
              {"annual report.pdf", "budget.ods", "notes.txt", "site-backup.tar.gz"});
    const QString work = home.Path() + QStringLiteral("/Projects");
    MakeFiles(work, {"kestrow", "website"}, {"design review.odp", "README.md", "roadmap 2027.txt"});
    {
        NPrefs prefs;
        NDocument document;
        document.MakeWindowControllers();
        WndController* controller = document.WC();
        QMainWindow* window = controller->Window();
        window->show();
        gShots.Shoot(window, "window-opened");
        // The status strip with its address-book drawer open.
        controller->iStatus->iToggle2->click();
        gShots.Shoot(controller->iStatus, "status-strip");
        controller->iStatus->iToggle2->click();

        controller->RestoreSplit(0);
        NFileBrowser* right = controller->iRTab->SelectedTab()->FBrowser();
        ShowFolder(right, work);
        controller->SetLocalComboSpec(controller->iRTab->SelectedTab()->iCombo, work);
        controller->iRightView->Select(true);
        gShots.Shoot(window, "window-right-side");

        // Letters typed into the right side's list select a row and show in the placard.
        NTypeHeadOutline* list = controller->iRTab->SelectedTab()->Outline();
        list->setFocus();
        for (const char* letter : {"r", "o"}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromLatin1(letter));
            QApplication::sendEvent(list, &press);
        }
        gShots.Shoot(window, "typeahead-placard");
        list->ClearAccumulatingTypeahead();
        list->selectAll();
        const QPixmap dragImage = list->DragImageForRows(list->selectionModel()->selectedRows(0), nullptr);
        const QString dragPath = QDir(gShots.folder).filePath(QStringLiteral("drag-image.png"));
        if (dragImage.save(dragPath))
            std::printf("%s\n", qPrintable(dragPath));
        else
            ++gShots.failures;
        list->clearSelection();

        NFileBrowser* left = controller->iLTab->SelectedTab()->FBrowser();
        left->SetType(kPaneRemote);
        left->iConnectInfo = std::make_unique<CServerInfo>();
        left->iConnectInfo->name = CString("Example Server");
        ShowFolder(left, home.Path());
        controller->SetRemoteComboPath(controller->iLTab->SelectedTab()->iCombo, QStringLiteral("/srv/www"),
                                       0);
        controller->iLTab->SetTitleForTabWithBrowser(left, QStringLiteral("example.org"));
        controller->iLTab->SelectedTab()->SetProgressValue(40);
        controller->iLeftView->Select(true);
        controller->SetWindowTitle();
        gShots.Shoot(window, "window-remote-left");
        std::printf("title: %s\n", qPrintable(controller->Title()));

        // Three coloured tabs on the left: the remote one, a busy local one with progress, a selected one.
        NTabs* tabs = controller->iLTab;
        tabs->AddTab(QString(), true, home.Path() + QStringLiteral("/Invoices"));
        NBrowserView* busy = tabs->SelectedTab();
        tabs->AddTab(QString(), true, work);
        busy->SetBusy(true);
        busy->SetProgressValue(65);
        busy->Refresh();
        controller->RestoreSplit(760);
        gShots.Shoot(window, "window-tabs");
        gShots.Shoot(tabs->Strip(), "tab-strip");
        ShootTraceAndConsole(document);
        window->close();
    }
    ShootProgressBars();
    ShootBurnWindow(home.Path());
    FoundationTerminate();
    return gShots.ExitCode();
}
