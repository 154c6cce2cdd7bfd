#pragma once
// One line of a file pane: its entry, display texts, icon and children. A folder row loads its children
// when first asked: a local one lists its folder at once, a remote one asks its pane for a listing.

#include "foundation/files/CFileInfoList.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class NBrowser;
class NFileBrowserRow;

using NBrowserRows = std::vector<std::unique_ptr<NFileBrowserRow>>;

class NFileBrowserRow {
public:
    explicit NFileBrowserRow(NBrowser* pane);
    // The pane's root row: its children are the pane's top-level rows and its listing the pane's.
    static std::unique_ptr<NFileBrowserRow> TopParent(NBrowser* pane, CFileInfoList* paneListing);
    // A copy kept for a later paste: named by the source's relative path, sharing its texts and entry.
    static std::unique_ptr<NFileBrowserRow> CopyForPaste(const NFileBrowserRow& source);
    ~NFileBrowserRow();
    NFileBrowserRow(const NFileBrowserRow&) = delete;
    NFileBrowserRow& operator=(const NFileBrowserRow&) = delete;

    // Stores the entry; a folder or a volume may be expanded unless it lies inside an archive.
    void SetItemID(FileInfoClass* entry);
    FileInfoClass* ItemID() const { return iItemID; }
    // The names from the top-level row down, joined by "/"; a volume row stands for its mount path. "" for
    // the root row.
    QString RelativePath() const;
    void SetSizeDatePermFromFileInfo(const FileInfoClass* entry);
    // Builds the children and the listing when missing and has the pane merge the listing into them.
    void UpdateChildren(CFileInfoList* listing);
    // The children the pane shows: the filtered ones while its filter holds text. Loads them on first use
    // (see the header comment); nullptr while a remote row waits for its listing or a local one cannot list.
    const std::vector<NFileBrowserRow*>* Children();
    // The rows shown below this one without loading anything (nullptr when none were loaded).
    const std::vector<NFileBrowserRow*>* LoadedChildren() const;
    int NumberOfFilteredChildren();
    NFileBrowserRow* ChildAtIndex(int index);
    bool ChildrenLoaded() const { return iChildren != nullptr; }
    NBrowserRows* ChildArray() const { return iChildren; }
    CFileInfoList* Listing() const { return iListing; }
    // Recomputes the shown children (the filtered ones, or all) after the child array changed.
    void UpdateShownChildren();
    // The loaded children and their listing, handed over so they outlive the view's hold on them; the row
    // is left collapsed with nothing loaded, so its next expansion lists it afresh. Not for the root row.
    struct LoadedRows {
        NBrowserRows rows;
        std::unique_ptr<CFileInfoList> listing;
    };
    LoadedRows TakeChildren();

    NFileBrowserRow* pParent = nullptr;
    bool iExpandable = false;
    bool iExpanded = false;
    bool iRoot = false;
    NBrowser* iFBrowser = nullptr;
    QIcon iIcon;
    QString iName;
    QString iSize;
    QString iDate;
    QString iKind;
    QString iAttr;
    // A burn list's counts of the row's items: "<files> <folders>" once known.
    QString iCounts;

private:
    void LoadLocalChildren();

    FileInfoClass* iItemID = nullptr;  // owned by the list it came from
    NBrowserRows* iChildren = nullptr; // iOwnChildren, or the pane's top-level rows for the root
    NBrowserRows iOwnChildren;
    CFileInfoList* iListing = nullptr; // iOwnListing, or the pane's listing for the root
    std::unique_ptr<CFileInfoList> iOwnListing;
    std::optional<std::vector<NFileBrowserRow*>> iFilteredChildren;
    std::vector<NFileBrowserRow*> iAllChildren; // plain view of iChildren
};

// Compares two paths by their last components only (application lists sort by file name).
int PathNameCompare(const QString& a, const QString& b);

// An owned copy of a path.
class NRealPath {
public:
    explicit NRealPath(const char* path) : iPath(path ? std::optional<std::string>(path) : std::nullopt) {}
    const char* Path() const { return iPath ? iPath->c_str() : nullptr; }

private:
    std::optional<std::string> iPath;
};
