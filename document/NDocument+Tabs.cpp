// Tabs of the window's two strips, as the document opens and closes them.
#include "document/NDocument.h"

#include "window/NFileBrowser.h"
#include "window/NTabs.h"

void NDocument::CloseTab() {
    NFileBrowser* pane = SelectedBrowser();
    if (pane != nullptr && pane->iTabs != nullptr)
        pane->iTabs->RemoveTab();
}

NFileBrowser* NDocument::CreateNewTab(const QString& title, NTabs* tabs, bool local, const QString& path) {
    return tabs != nullptr ? tabs->AddTab(title, local, path) : nullptr;
}
