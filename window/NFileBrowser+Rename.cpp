// Names typed in place and rows opened by double click or Return.
#include "document/DocumentConstants.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {
constexpr uint32_t kAttribNewEntry = 128;
constexpr std::chrono::milliseconds kRowChangedDelay{100};
} // namespace

bool NFileBrowser::CommitName(NFileBrowserRow* row, const QString& name) {
    FileInfoClass* entry = row ? row->ItemID() : nullptr;
    if (!iEditingAccepted || entry == nullptr || name.isEmpty())
        return false;
    const bool isNew = (entry->attrib & kAttribNewEntry) != 0;
    if (!isNew && name == row->iName)
        return false;
    if (iDelegate == nullptr || !iDelegate->ItemNameHasChanged(this, row, name))
        return false;
    row->iName = name;
    if (iType != kPaneLocal)
        entry->name = RealFileName(name);
    CFStringRef display = CFStringCreateWithQString(name);
    entry->cname = display;
    CFRelease(display);
    // A local entry holds its whole path: the loaded children of a renamed folder would still name the old
    // one. They go (after the view let go of them), and the folder lists itself anew when opened again.
    if (iType == kPaneLocal && row->ChildrenLoaded()) {
        const NFileBrowserRow::LoadedRows stale = row->TakeChildren();
        ReloadData();
    }
    if (iType == kPaneLocal)
        DelayedPerform::Perform(
            this, QStringLiteral("RowHasChanged"), [this, row] { RowHasChanged(row); }, kRowChangedDelay);
    return true;
}

void NFileBrowser::EditingAborted(NFileBrowserRow* row) {
    const FileInfoClass* entry = row ? row->ItemID() : nullptr;
    if (entry == nullptr || !(entry->attrib & kAttribNewEntry) || iDelegate == nullptr ||
        !iDelegate->NewItemCreationAborted(this, row))
        return;
    const auto it =
        std::find_if(iNodes.begin(), iNodes.end(), [row](const auto& r) { return r.get() == row; });
    if (it == iNodes.end())
        return;
    QPoint scroll;
    const QSet<QString> selected = SaveSelection(&scroll);
    auto gone = std::move(*it); // alive until the view let go of it
    iNodes.erase(it);
    ReloadData();
    RestoreSelection(selected, scroll);
}

void NFileBrowser::EditingBegan(NFileBrowserRow* row) {
    iEditingAccepted = true;
    iEditing = true;
    iEditedPath = row ? row->RelativePath() : QString();
}

void NFileBrowser::EditingEnded(bool aborted) {
    if (aborted) {
        iEditingAccepted = false;
        EditingAborted(GetRowNamed(iEditedPath));
    }
    iEditing = false;
    iEditedPath.clear();
    // After the view has let the editor go and the name is in.
    if (!iMergesAfterEdit.isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (!iEditing && !iFolderFill)
                MergeHeldBackFolders();
        });
}

void NFileBrowser::RowHasChanged(NFileBrowserRow* row) {
    const auto rows = VisibleRows();
    if (std::find(rows.begin(), rows.end(), row) == rows.end())
        return;
    if (row->pParent != nullptr)
        SortArray(row->pParent->ChildArray());
    ReSortWithoutStoringSel();
    UnselectAll();
    SelectRows({row});
    ScrollToRowIndex(GetRowIndexNamed(row->RelativePath()));
}

void NFileBrowser::ReturnPressed() {
    if (iLocked)
        return;
    if (!iIsEditable || !UserDefaults::Standard().BoolForKey(QStringLiteral("retSelect"))) {
        DoubleClick();
        return;
    }
    const auto selected = SelectedRowIndexes();
    if (selected.size() != 1)
        return;
    iLastSelected = selected.front();
    if (auto* outline = qobject_cast<NTypeHeadOutline*>(Browser()))
        outline->ClearAccumulatingTypeahead();
    EditTimer(); // at once: the row is selected alone and was the last one clicked
}

bool NFileBrowser::SupportTypeAhead() const {
    return iType == kPaneRemote || iType == kPaneLocal;
}

void NFileBrowser::DoubleClick() {
    if (iLocked)
        return;
    NFileBrowserRow* row = SelectedRow();
    if (row == nullptr || row->ItemID() == nullptr)
        return;
    StopEditTimer();
    if (iType != kPaneLocal && row->pParent != nullptr)
        row->ItemID()->name = RealFileName(row->RelativePath());
    if (iDelegate != nullptr)
        iDelegate->DoubleClickItem(this, row->ItemID(), QGuiApplication::queryKeyboardModifiers());
}
