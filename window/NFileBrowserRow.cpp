/*
 * Builds and keeps the tree of rows a file pane shows: each row owns its child rows and the
 * listing they came from, except the root, which borrows the pane's top-level rows and listing.
 * Children() loads a folder the first time it is asked: with pane type 2 it lists the folder at
 * once through NDocument, and otherwise it asks the pane with ListingRequest and gets filled later
 * through UpdateChildren. After every change to the child array, UpdateShownChildren rebuilds the
 * plain view and, while the pane's filter holds text, the filtered one, and LoadedChildren hands
 * out whichever applies. TakeChildren gives the loaded rows away and leaves the row unloaded.
 */
#include "window/NFileBrowserRow.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "window/NBrowser.h"

#include <QFileInfo>

namespace {
// Attribute bit tested with the folder bit, so that such an entry with a size of 0 shows "-" as
// its size.
constexpr uint32_t kAttribServer = 0x2000;
// Compared with the pane's ServerProtocol when the pane's type is 1; such sizes go through
// ConvertSizeToTime.
constexpr int kProtocolYouTube = 12;
} // namespace

NFileBrowserRow::NFileBrowserRow(NBrowser* pane) : iFBrowser(pane) {}

NFileBrowserRow::~NFileBrowserRow() = default;

std::unique_ptr<NFileBrowserRow> NFileBrowserRow::TopParent(NBrowser* pane, CFileInfoList* paneListing) {
    auto row = std::make_unique<NFileBrowserRow>(pane);
    row->iChildren = &pane->iNodes;
    row->iListing = paneListing;
    row->iRoot = true;
    row->iExpandable = true;
    return row;
}

std::unique_ptr<NFileBrowserRow> NFileBrowserRow::CopyForPaste(const NFileBrowserRow& source) {
    auto row = std::make_unique<NFileBrowserRow>(source.iFBrowser);
    row->iName = source.RelativePath();
    row->iSize = source.iSize;
    row->iDate = source.iDate;
    row->iAttr = source.iAttr;
    row->iKind = source.iKind;
    row->iItemID = source.iItemID;
    return row;
}

void NFileBrowserRow::SetItemID(FileInfoClass* entry) {
    iItemID = entry;
    const uint32_t attrib = entry ? entry->attrib : 0;
    // A null entry counts as attrib 0, so the row cannot expand; a folder that carries the
    // archive-entry bit cannot expand either.
    iExpandable = (attrib & (kAttribFolder | kAttribVolume)) != 0 && (attrib & kAttribArchiveEntry) == 0;
}

QString NFileBrowserRow::RelativePath() const {
    QString own = iName;
    // A volume row uses its mount path in place of its name when FSSpecPath gives a non-empty one.
    if (iItemID != nullptr && (iItemID->attrib & kAttribVolume) && iItemID->spec != nullptr) {
        const std::string path = FSSpecPath(*iItemID->spec);
        if (!path.empty())
            own = QString::fromStdString(path);
    }
    if (pParent == nullptr)
        return own;
    const QString parent = pParent->RelativePath();
    // An empty parent path adds no "/": "a" under the root gives "a", and "b" under it gives
    // "a/b"; a parent ending in "/" gets no second slash.
    if (parent.isEmpty())
        return own;
    return parent.endsWith('/') ? parent + own : parent + '/' + own;
}

void NFileBrowserRow::SetSizeDatePermFromFileInfo(const FileInfoClass* entry) {
    if (entry == nullptr)
        return;
    // Empty permission text leaves the previous iAttr as it was.
    if (entry->perm.Text() != nullptr && !entry->perm.IsEmpty())
        iAttr = QString::fromLatin1(entry->perm.Text());
    iDate = iFBrowser->ConvertDateTime(entry->time);
    const uint32_t a = entry->attrib;
    const bool folderOrServer = (a & (kAttribFolder | kAttribServer)) != 0;
    const bool linkToFolder = (a & kAttribFolder) && (a & kAttribAlias);
    // A folder alias always shows "-", whatever its size.
    if ((folderOrServer && entry->size == 0) || linkToFolder)
        iSize = QStringLiteral("-");
    else if (iFBrowser->Type() == 1 && iFBrowser->ServerProtocol() == kProtocolYouTube)
        iSize = NBrowser::ConvertSizeToTime(entry->size);
    else
        iSize = NBrowser::ConvertSize(entry->size);
}

void NFileBrowserRow::UpdateChildren(CFileInfoList* listing) {
    // MergeRow works on the child array and the listing, so both must exist first; with no listing
    // the children are only sorted again.
    if (iChildren == nullptr)
        iChildren = &iOwnChildren;
    if (iListing == nullptr) {
        iOwnListing = std::make_unique<CFileInfoList>();
        iListing = iOwnListing.get();
    }
    if (listing != nullptr)
        iFBrowser->MergeRow(this, listing);
    else
        iFBrowser->SortArray(iChildren);
    UpdateShownChildren();
}

void NFileBrowserRow::LoadLocalChildren() {
    iOwnListing = std::make_unique<CFileInfoList>();
    iListing = iOwnListing.get();
    // The child array is set before the listing is tried, so a failed listing leaves an empty
    // array and the row is not listed again until TakeChildren.
    iChildren = &iOwnChildren;
    FSRef ref;
    bool haveRef = false;
    if (iItemID != nullptr && iItemID->ref != nullptr) {
        ref = *iItemID->ref;
        haveRef = true;
    } else if (iItemID != nullptr && iItemID->spec != nullptr) {
        haveRef = FSpMakeFSRef(iItemID->spec, &ref) == noErr;
    }
    if (!haveRef || !NDocument::GetListing(iListing, &ref))
        return;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; iListing->GetNext(&entry, &pos);)
        iFBrowser->AddRow(entry, iChildren, this);
    // Folder sizes are updated once every row has been added, and the sort comes last.
    iFBrowser->UpdateFolderSize(this);
    iFBrowser->UpdateParentFoldersSize(this);
    iFBrowser->SortArray(iChildren);
}

const std::vector<NFileBrowserRow*>* NFileBrowserRow::Children() {
    if (iChildren == nullptr) {
        // Until the pane fills the children this returns nullptr, because iChildren is still
        // unset.
        if (iFBrowser->Type() != 2) {
            iFBrowser->ListingRequest(this);
            return LoadedChildren();
        }
        LoadLocalChildren();
    }
    UpdateShownChildren();
    return LoadedChildren();
}

NFileBrowserRow::LoadedRows NFileBrowserRow::TakeChildren() {
    LoadedRows taken;
    // The root's child array is the pane's own, so it is never handed over.
    if (iRoot)
        return taken;
    taken.rows = std::move(iOwnChildren);
    iOwnChildren.clear();
    taken.listing = std::move(iOwnListing);
    iChildren = nullptr;
    iListing = nullptr;
    iAllChildren.clear();
    // With no filtered list and no child array, LoadedChildren now answers nullptr.
    iFilteredChildren.reset();
    iExpanded = false;
    return taken;
}

void NFileBrowserRow::UpdateShownChildren() {
    iAllChildren.clear();
    if (iChildren == nullptr)
        return;
    for (const auto& child : *iChildren)
        iAllChildren.push_back(child.get());
    const QString filter = iFBrowser->FilterText();
    if (filter.isEmpty()) {
        iFilteredChildren.reset();
        return;
    }
    std::vector<NFileBrowserRow*> passing;
    for (NFileBrowserRow* child : iAllChildren)
        if (child->iName.contains(filter, Qt::CaseInsensitive) || child->NumberOfFilteredChildren() > 0)
            passing.push_back(child);
    iFilteredChildren = std::move(passing);
}

const std::vector<NFileBrowserRow*>* NFileBrowserRow::LoadedChildren() const {
    if (iFilteredChildren)
        return &*iFilteredChildren;
    return iChildren ? &iAllChildren : nullptr;
}

int NFileBrowserRow::NumberOfFilteredChildren() {
    // A collapsed row counts 0, so filtering neither loads nor searches folders that are not open.
    if (!iExpanded)
        return 0;
    const auto* children = Children();
    return children ? static_cast<int>(children->size()) : 0;
}

NFileBrowserRow* NFileBrowserRow::ChildAtIndex(int index) {
    const auto* children = LoadedChildren();
    if (children == nullptr || index < 0 || index >= static_cast<int>(children->size()))
        return nullptr;
    return (*children)[static_cast<size_t>(index)];
}

int PathNameCompare(const QString& a, const QString& b) {
    // Case-sensitive: "/a/z.txt" against "/b/a.txt" compares "z.txt" with "a.txt" and comes out
    // positive.
    return QFileInfo(a).fileName().compare(QFileInfo(b).fileName());
}
