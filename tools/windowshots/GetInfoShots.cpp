// Draws the information panel offscreen and writes PNG files for a person to look at: a file, a folder after
// its count, a volume, a link to a folder, and three items of a pane with their merged permissions.
//   kestrow_infoshots [output folder]   (default: the current folder)
// The program runs with its own temporary home, so no settings of the user are touched.
#include "document/NDocument.h"
#include "foundation/files/FileManager.h"
#include "tools/windowshots/ShotsHome.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NGetInfo.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QToolBar>

#include <sys/stat.h>

namespace {

Shots gShots;

// A file of about that size, of numbered text lines.
void Write(const QString& path, qint64 size, mode_t mode) {
    QByteArray text;
    for (int line = 1; text.size() < size; ++line)
        text += "Line " + QByteArray::number(line) + " of the quarterly figures, as planned.\n";
    text.truncate(size);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    file.close();
    chmod(path.toLocal8Bit().constData(), mode);
}

NGetInfo* Panel(const QString& path) {
    std::unique_ptr<FileInfoClass> entry = NGetInfo::EntryForPath(path);
    if (!entry)
        return nullptr;
    auto* info = new NGetInfo;
    QPoint at(0, 0);
    return info->InitWithFile(entry.get(), true, &at) ? info : nullptr;
}

// Waits for a count the panel started, at most two seconds.
void WaitForCount(NGetInfo* info) {
    for (int i = 0; i < 40 && info->iLocalCalcTimer != nullptr; ++i)
        Settle(50);
}

void Shoot(NGetInfo* info, const char* name) {
    if (info == nullptr) {
        std::fprintf(stderr, "%s: no panel\n", name);
        ++gShots.failures;
        return;
    }
    gShots.Shoot(info->Window(), name);
}

void Close(NGetInfo* info) {
    if (info != nullptr)
        info->CloseGetInfo();
    Settle(50);
}

void TriggerTab(NGetInfo* info, const char* identifier) {
    for (QAction* action : info->iToolbar->actions())
        if (action->objectName() == QLatin1String(identifier))
            action->trigger();
}

} // namespace

int main(int argc, char** argv) {
    ShotsHome home;
    if (!home.IsValid())
        return 1;
    QApplication app(argc, argv);
    gShots.folder = ShotsHome::Start(argc, argv);
    {
        const QString items = home.Path() + QStringLiteral("/Items");
        QDir().mkpath(items + QStringLiteral("/Project/sources"));
        Write(items + QStringLiteral("/Report.txt"), 48213, 0644);
        Write(items + QStringLiteral("/build.sh"), 2210, 0755);
        Write(items + QStringLiteral("/Project/sources/main.c"), 12000, 0644);
        Write(items + QStringLiteral("/Project/notes.txt"), 3000, 0644);
        QFile::link(items + QStringLiteral("/Project"), items + QStringLiteral("/Project link"));

        NGetInfo* file = Panel(items + QStringLiteral("/Report.txt"));
        Shoot(file, "getinfo-file");
        if (file != nullptr) {
            TriggerTab(file, "GIOwn");
            Shoot(file, "getinfo-file-ownership");
            TriggerTab(file, "GIPer");
            Shoot(file, "getinfo-file-permissions");
            TriggerTab(file, "GIIco");
            Shoot(file, "getinfo-file-preview");
        }
        Close(file);

        NGetInfo* folder = Panel(items + QStringLiteral("/Project"));
        if (folder != nullptr)
            WaitForCount(folder);
        Shoot(folder, "getinfo-folder");
        Close(folder);

        // A small memory volume: its count ends at once.
        NGetInfo* volume = Panel(QStringLiteral("/dev/shm"));
        if (volume != nullptr)
            WaitForCount(volume);
        Shoot(volume, "getinfo-volume");
        Close(volume);

        NGetInfo* link = Panel(items + QStringLiteral("/Project link"));
        Shoot(link, "getinfo-link");
        Close(link);

        NDocument document;
        document.MakeWindowControllers();
        WndController* wc = document.WC();
        wc->Window()->resize(1000, 600);
        wc->Window()->show();
        NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
        document.RefreshBrowserAndCombo(pane, items);
        for (int i = 0; i < 100 && pane->GetRowNamed(QStringLiteral("build.sh")) == nullptr; ++i)
            Settle(20);
        for (const char* name : {"Report.txt", "build.sh", "Project"})
            pane->SelectRowIndex(pane->GetRowIndexNamed(QString::fromLatin1(name)), true);
        document.GetInfoForPane(pane);
        NGetInfo* several = NGetInfo::OpenPanels().empty() ? nullptr : NGetInfo::OpenPanels().back();
        if (several != nullptr)
            WaitForCount(several);
        Shoot(several, "getinfo-three-items");
        if (several != nullptr) {
            TriggerTab(several, "GIPer");
            Shoot(several, "getinfo-three-items-permissions");
        }
        Close(several);
    }
    FoundationTerminate();
    return gShots.ExitCode();
}
