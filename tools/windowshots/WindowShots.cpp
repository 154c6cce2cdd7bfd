// Draws the main window offscreen and writes PNG files for a person to look at: the window as it opens,
// with its right side opened on a folder, with a remote left pane, with three tabs on the left, and its trace
// view, trace window and console, the type-ahead placard, a drag image of the right side's rows, the status
// strip, the striped progress bars (empty, half, full, and one divided into four download segments), two
// main windows locked side by side, the dark panels with their scroll bars, and the frameless image window.
//   kestrow_windowshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings of the user are read or written.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/files/FileManager.h"
#include "platform/strings/StringTable.h"
#include "tools/windowshots/ShotsHome.h"
#include "platform/appkit/ObjectTag.h"
#include "window/HMBlkContViewPopup.h"
#include "window/HMBlkScroller.h"
#include "window/LBProgressBar.h"
#include "window/N2StateButton.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NBurn.h"
#include "window/NFTPProgressbarManager.h"
#include "window/NFileBrowser.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NRawTextView.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/NTranspWnd.h"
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
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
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

// Two main windows as the first launch lays them out, side by side and locked, the left one active; drawn
// into one picture with the gap between them, and the left one's status strip with its lock button.
void ShootLockedWindows() {
    NDocument left;
    NDocument right;
    left.MakeWindowControllers();
    right.MakeWindowControllers();
    auto* one = dynamic_cast<NLockedWindow*>(left.WC()->Window());
    auto* two = dynamic_cast<NLockedWindow*>(right.WC()->Window());
    if (one == nullptr || two == nullptr) {
        ++gShots.failures;
        return;
    }
    for (NLockedWindow* window : {one, two}) {
        window->resize(640, 420);
        window->show();
    }
    one->setIWindowNumber(1);
    two->setIWindowNumber(2);
    one->CheckForFirstLaunch(2);
    two->CheckForFirstLaunch(2);
    one->activateWindow();
    Settle(200);
    const QPixmap a = one->grab();
    const QPixmap b = two->grab();
    const int gap = two->x() - one->x() - one->frameGeometry().width();
    QPixmap both(a.width() + gap + b.width(), std::max(a.height(), b.height()));
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, a);
    painter.drawPixmap(a.width() + gap, 0, b);
    painter.end();
    const QString path = QDir(gShots.folder).filePath(QStringLiteral("locked-windows.png"));
    if (both.save(path))
        std::printf("%s (locked %d %d, gap %d)\n", qPrintable(path), one->IsLocked(), two->IsLocked(), gap);
    else
        ++gShots.failures;
    gShots.Shoot(left.WC()->iStatus, "lock-button-strip");
    one->close();
    two->close();
}

// A list of white lines in a scroll area with the image scroll bars.
QScrollArea* DarkList(QWidget* parent, int lines) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBar(new HMBlkScroller(Qt::Vertical));
    area->setHorizontalScrollBar(new HMBlkScroller(Qt::Horizontal));
    area->viewport()->setAutoFillBackground(false);
    auto* text = new QLabel;
    QPalette white = text->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(white);
    QStringList rows;
    for (int i = 1; i <= lines; ++i)
        rows << QStringLiteral("%1  upload-%2.tar.gz   finished, 12.%3 MB at 4.1 MB/s")
                    .arg(i)
                    .arg(i * 7)
                    .arg(i);
    text->setText(rows.join(QLatin1Char('\n')));
    area->setWidget(text);
    text->setAutoFillBackground(false);
    return area;
}

// The three dark looks, each in a window of its own with its title, the panel with a list scrolled by the
// image scroll bars, and the scroll bars on their own, one with its down arrow held.
void ShootDarkPanels() {
    struct Look {
        HMBlkContViewPopup* view;
        const char* title;
        const char* name;
        QMargins inner;
    };
    const Look looks[] = {
        {new HMBlkContViewPopup, "Downloads drawer", "dark-drawer", QMargins(12, 28, 12, 12)},
        {new HMBlkContentView, "Transfer details", "dark-window", QMargins(14, 28, 14, 14)},
        {new HMBlkContentPanelView, "Recent transfers", "dark-panel", QMargins(10, 26, 10, 10)},
    };
    for (const Look& look : looks) {
        // The window the view fills: without a layout of its own, so the application's menus stay off it.
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.setWindowTitle(QString::fromLatin1(look.title));
        window.resize(360, 200);
        look.view->setParent(&window);
        look.view->setGeometry(window.rect());
        auto* inner = new QVBoxLayout(look.view);
        inner->setContentsMargins(look.inner);
        inner->addWidget(DarkList(look.view, 14));
        window.show();
        gShots.Shoot(&window, look.name);
    }
    // Without a layout of its own, so the application's menus stay off it.
    QWidget holder;
    QPalette dark = holder.palette();
    dark.setColor(QPalette::Window, QColor(32, 32, 36));
    holder.setPalette(dark);
    holder.setAutoFillBackground(true);
    holder.resize(260, 230);
    auto* inside = new QWidget(&holder);
    inside->setGeometry(holder.rect());
    auto* grid = new QGridLayout(inside);
    auto* vertical = new HMBlkScroller(Qt::Vertical);
    vertical->setRange(0, 100);
    vertical->setPageStep(30);
    vertical->setValue(40);
    vertical->setFixedHeight(180);
    auto* pressed = new HMBlkScroller(Qt::Vertical);
    pressed->setRange(0, 100);
    pressed->setPageStep(60);
    pressed->setFixedHeight(180);
    auto* horizontal = new HMBlkScroller(Qt::Horizontal);
    horizontal->setRange(0, 100);
    horizontal->setPageStep(20);
    horizontal->setValue(70);
    horizontal->setFixedWidth(220);
    grid->addWidget(vertical, 0, 0);
    grid->addWidget(pressed, 0, 1);
    grid->addWidget(horizontal, 1, 0, 1, 3);
    holder.show();
    Settle(50);
    // The down arrow held: the bar shows it pressed while the button is down.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 172), pressed->mapToGlobal(QPointF(7, 172)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pressed, &press);
    gShots.Shoot(&holder, "dark-scroller");
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(7, 172), pressed->mapToGlobal(QPointF(7, 172)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pressed, &release);
}

// The frameless window with its one image and its close button (tag 99).
void ShootTransparentWindow() {
    NTranspWnd window;
    auto* view = new NTranspView(&window);
    QPixmap image(300, 180);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
    painter.setBrush(QColor(28, 28, 34, 215));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 299, 179), 16, 16);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 40, 300, 50), Qt::AlignCenter, QStringLiteral("Kestrow"));
    font.setPointSize(10);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(0, 95, 300, 30), Qt::AlignCenter, QStringLiteral("Drag me by my body"));
    painter.end();
    view->SetImage(image);
    view->resize(image.size());
    auto* close = new QToolButton(view);
    QPixmap cross(16, 16);
    cross.fill(Qt::transparent);
    QPainter mark(&cross);
    mark.setRenderHint(QPainter::Antialiasing);
    mark.setPen(QPen(Qt::white, 2));
    mark.drawLine(4, 4, 12, 12);
    mark.drawLine(12, 4, 4, 12);
    mark.end();
    close->setIcon(cross);
    close->setAutoRaise(true);
    close->setGeometry(10, 10, 22, 22);
    SetObjectTag(close, NTranspWnd::kCloseTag);
    window.AwakeFromNib();
    window.resize(image.size());
    window.show();
    gShots.Shoot(&window, "transparent-window");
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
    ShootLockedWindows();
    ShootDarkPanels();
    ShootTransparentWindow();
    FoundationTerminate();
    return gShots.ExitCode();
}
