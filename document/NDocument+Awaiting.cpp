// Members the pane's browsing builds; the window calls them already.
#include "document/NDocument.h"

#include <QMenu>

void NDocument::RefreshBrowsers(int, bool) {}
void NDocument::RefreshWindow() {}
void NDocument::GoFolderUp(int) {}
void NDocument::Refresh() {}
void NDocument::StopFtp(NFileBrowser*) {}
void NDocument::ChangeDirByCombo(int) {}
void NDocument::SetFilter(int, const QString&) {}
void NDocument::CloseTab() {}
QMenu* NDocument::GetMenuFor(int) {
    return nullptr;
}
