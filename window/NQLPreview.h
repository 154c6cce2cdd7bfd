#pragma once
// The files the preview panel shows: one path the window wants to preview, or the selected files of a local
// pane, kept up to date while the panel is shown. One object serves the whole program (made at launch);
// the active main window's controller hands it the panel while that window controls the panel.

#include <QFileInfo>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <vector>

class NFileBrowser;
class NPreviewPanel;

// One file of the panel.
class NQLItem {
public:
    explicit NQLItem(const QString& path) : pPath(path) {}
    QUrl PreviewItemURL() const { return QUrl::fromLocalFile(pPath); }
    QString PreviewItemTitle() const { return QFileInfo(pPath).fileName(); }

    QString pPath;
};

class NQLPreview {
public:
    // The object made first is the program's shared one until it goes.
    NQLPreview();
    ~NQLPreview();
    NQLPreview(const NQLPreview&) = delete;
    NQLPreview& operator=(const NQLPreview&) = delete;
    static NQLPreview* Shared();

    // The one path, shown in the panel.
    void OpenPreviewforPath(const QString& path);
    // The one path, only while the panel is shown.
    void PreviewNextforPath(const QString& path);
    void AddItem(const QString& path);
    void RemoveItems();
    // Brings the panel to the front, active, from its first item.
    void Preview();
    void ForcePreview() { Preview(); }
    // While the panel is shown: the pane's selected files (rows without a local file are left out).
    void SelectionDidChanged(NFileBrowser* pane);

    // What the panel asks.
    int NumberOfPreviewItems() const { return static_cast<int>(iItems.size()); }
    const NQLItem* PreviewItemAtIndex(int index) const;

    // The panel while a main window controls it; none otherwise.
    NPreviewPanel* pPreviewPanel() const;
    void setPPreviewPanel(NPreviewPanel* panel);

    static bool PanelIsShown();

private:
    void ReloadPanel();

    std::vector<NQLItem> iItems;
    QPointer<NPreviewPanel> iPreviewPanel;
};
