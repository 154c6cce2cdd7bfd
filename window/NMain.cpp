/*
 * Keeps the delegate's shared instance and the count of running transfers, which refuses idle
 * sleep while any transfer runs. It holds the open documents twice: oldest first in iDocuments,
 * and front to back in iFrontToBack, where a new document goes to the front. It hands out numbers
 * to new main windows and finds a visible neighbour window by x position. OpenLocalFolder turns an
 * FSSpec into a path, then refreshes a local pane or opens a new tab in the document.
 */
#include "window/NMain.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "localtools/NExtEditor.h"
#include "platform/files/FileRefs.h"
#include "platform/power/IdleSleep.h"
#include "window/NExtEditorPanes.h"
#include "window/NFileBrowser.h"
#include "window/NQLPreview.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>

#include <cstdio>

bool NMain::DropletWindowFlag = false;
QString NMain::PendingLocationFile;
QString NMain::PendingServerFile;

NMain::NMain() = default;
NMain::~NMain() {
    // The shared editor link is cleared only while it still points at this delegate's panes, so it
    // is not left pointing at a destroyed object; the clean-up thread is joined before members go
    // away.
    if (iExtEditorPanes && SheetEndLinks::Shared().editor == iExtEditorPanes.get())
        SheetEndLinks::Shared().editor = nullptr;
    if (iCleanUp.joinable())
        iCleanUp.join();
}

void NMain::SetTransfer(bool running) {
    if (running) {
        // Only the move from 0 to 1 refuses sleep. For example, three starts and three ends refuse
        // it at the first start and allow it again at the third end.
        if (++iTransfers == 1)
            power::RefuseIdleSleep(true);
        return;
    }
    if (iTransfers == 0) {
        // One stray end must not leave idle sleep refused for the rest of the run.
        std::fprintf(stderr, "Kestrow: a transfer ended that was not running; ignored\n");
        return;
    }
    if (--iTransfers == 0)
        power::RefuseIdleSleep(false);
}

NMain* NMain::Shared() {
    // A function-local static, made on the first call and shared by every caller after it.
    static NMain shared;
    return &shared;
}

bool NMain::AmIAtFront() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void NMain::AddDocument(NDocument* document) {
    if (document != nullptr && !iDocuments.contains(document)) {
        iDocuments.append(document);
        iFrontToBack.prepend(document);
    }
}

void NMain::RemoveDocument(NDocument* document) {
    iDocuments.removeAll(document);
    iFrontToBack.removeAll(document);
}

int NMain::WhatsMyNumber() {
    // With iLastOpenedDocNumber 2, the calls answer 1, then 2, then 0 on every later call.
    if (iCurrentDocNumber < iLastOpenedDocNumber)
        return ++iCurrentDocNumber;
    return 0;
}

WndController* NMain::BrowserToTheRight(bool, WndController* controller) const {
    const int x0 = controller && controller->Window() ? controller->Window()->x() : 0;
    WndController* right = nullptr;
    WndController* wrap = nullptr;
    // The right candidate must lie between x0 and 10000; the wrap candidate must lie left of x0,
    // and the lowest x wins. With x0 = 300 and windows at 100 and 500, the answer is 500; with
    // windows only at 100 and 50, it is 50.
    double bestRight = 10000.0;
    double bestWrap = x0;
    for (NDocument* document : iDocuments) {
        WndController* other = document->WC();
        if (other == nullptr || other == controller || other->Window() == nullptr ||
            !other->Window()->isVisible())
            continue;
        const int x = other->Window()->x();
        if (x > x0 && x < bestRight) {
            right = other;
            bestRight = x;
        }
        if (x < x0 && x < bestWrap) {
            wrap = other;
            bestWrap = x;
        }
    }
    return right ? right : wrap;
}

// ---- Showing a local folder ----

NFileBrowser* NMain::OpenLocalFolder(const FSSpec* folder, NDocument* document, NFileBrowser* in) {
    NFileBrowser* pane = document == nullptr ? nullptr : in != nullptr ? in : document->SelectedBrowser();
    if (pane == nullptr || folder == nullptr)
        return nullptr;
    const std::string path = FSSpecPath(*folder);
    // An empty path is shown only by a local pane, with the spec passed on as given.
    if (path.empty()) {
        if (pane->Type() != kPaneLocal)
            return nullptr;
        return document->RefreshBrowserAndCombo(pane, folder, QStringLiteral("..")) ? pane : nullptr;
    }
    const QString itemPath = QString::fromStdString(path);
    const QFileInfo item(itemPath);
    if (!item.exists())
        return nullptr;
    QString shown = item.isDir() ? itemPath : item.absolutePath();
    FSSpec spec{};
    FSRef ref;
    const bool made = FSPathMakeRef(QFile::encodeName(shown).constData(), &ref, nullptr) == noErr &&
                      FSRefMakeFSSpec(&ref, &spec) == noErr;
    if (!made && !item.isDir()) {
        // The file's folder cannot be listed where the pane is: it gets a tab of its own.
        pane = document->CreateNewTab(QFileInfo(shown).fileName(), pane->iTabs, true, shown);
        return pane;
    }
    // Reached only for a folder whose ref or spec could not be made.
    if (!made)
        return nullptr;
    if (pane->Type() == kPaneLocal)
        return document->RefreshBrowserAndCombo(pane, &spec, QStringLiteral("..")) ? pane : nullptr;
    return document->CreateNewTab(QFileInfo(shown).fileName(), pane->iTabs, true, shown);
}
