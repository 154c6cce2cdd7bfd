// WndController: the preview panel's control, which follows the active main window.
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/WndController.h"

// Takes no account of which panel asks and always returns true.
bool WndController::AcceptsPreviewPanelControl(NPreviewPanel*) const {
    return true;
}

// Makes the shared preview the panel's data source and reloads the panel. Without a shared preview
// or a panel, nothing is wired.
void WndController::BeginPreviewPanelControl(NPreviewPanel* panel) {
    NQLPreview* preview = NQLPreview::Shared();
    if (preview == nullptr || panel == nullptr)
        return;
    preview->setPPreviewPanel(panel);
    panel->SetDataSource(preview);
    panel->ReloadData();
}

// Clears the preview's panel whichever panel is passed.
void WndController::EndPreviewPanelControl(NPreviewPanel*) {
    if (NQLPreview* preview = NQLPreview::Shared())
        preview->setPPreviewPanel(nullptr);
}
