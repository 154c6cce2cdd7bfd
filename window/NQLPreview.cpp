/*
 * Holds the file paths the shared preview panel asks for, and tells that panel to reload when the
 * list changes. The first object made becomes the one Shared returns. On destruction it clears
 * that pointer and detaches itself from the panel if it is still the panel's source. Reloads go to
 * the panel handed in by setPPreviewPanel, else to the shared panel, and only when this object is
 * its data source.
 */
#include "window/NQLPreview.h"

#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NPreviewPanel.h"

namespace {
NQLPreview* gShared = nullptr;
} // namespace

NQLPreview::NQLPreview() {
    if (gShared == nullptr)
        gShared = this;
}

NQLPreview::~NQLPreview() {
    if (gShared == this)
        gShared = nullptr;
    // Without this, the panel would keep asking a destroyed object for its items.
    if (NPreviewPanel::SharedPreviewPanelExists() &&
        NPreviewPanel::SharedPreviewPanel()->DataSource() == this)
        NPreviewPanel::SharedPreviewPanel()->SetDataSource(nullptr);
}

NQLPreview* NQLPreview::Shared() {
    return gShared;
}

NPreviewPanel* NQLPreview::pPreviewPanel() const {
    return iPreviewPanel;
}

void NQLPreview::setPPreviewPanel(NPreviewPanel* panel) {
    iPreviewPanel = panel;
}

bool NQLPreview::PanelIsShown() {
    return NPreviewPanel::SharedPreviewPanelExists() && NPreviewPanel::SharedPreviewPanel()->isVisible();
}

const NQLItem* NQLPreview::PreviewItemAtIndex(int index) const {
    // Out-of-range indexes, negative or at or past the count, give nullptr instead of reading past
    // the list.
    if (index < 0 || index >= NumberOfPreviewItems())
        return nullptr;
    return &iItems[static_cast<std::size_t>(index)];
}

void NQLPreview::OpenPreviewforPath(const QString& path) {
    RemoveItems();
    AddItem(path);
    Preview();
}

void NQLPreview::PreviewNextforPath(const QString& path) {
    if (!PanelIsShown())
        return;
    RemoveItems();
    AddItem(path);
    ReloadPanel();
}

void NQLPreview::AddItem(const QString& path) {
    iItems.emplace_back(path);
}

void NQLPreview::RemoveItems() {
    iItems.clear();
}

void NQLPreview::Preview() {
    NPreviewPanel* panel = NPreviewPanel::SharedPreviewPanel();
    // With no main window to hand it over, the panel still shows this object's files.
    if (panel->DataSource() == nullptr)
        panel->SetDataSource(this);
    panel->SetCurrentPreviewItemIndex(0);
    panel->ReloadData();
    panel->MakeKeyAndOrderFront();
}

void NQLPreview::SelectionDidChanged(NFileBrowser* pane) {
    if (pane == nullptr || !PanelIsShown())
        return;
    RemoveItems();
    pane->StartSelEnumerator();
    FileInfoClass* entry = nullptr;
    // Rows whose entry or file spec is missing are skipped, so the panel's count can be smaller
    // than the selection.
    while (pane->GetNextFileSel(&entry))
        if (entry != nullptr && entry->spec != nullptr)
            AddItem(QString::fromStdString(FSSpecPath(*entry->spec)));
    ReloadPanel();
}

void NQLPreview::ReloadPanel() {
    NPreviewPanel* panel = iPreviewPanel;
    if (panel == nullptr && NPreviewPanel::SharedPreviewPanelExists())
        panel = NPreviewPanel::SharedPreviewPanel();
    if (panel != nullptr && panel->DataSource() == this)
        panel->ReloadData();
}
