// The ends of the document's sheets that change files: rename or move from the menu, and delete.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/NNewEntry.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/WndController.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>

using namespace document;

namespace {

QString RowDisplayName(const NFileBrowserRow* row) {
    return row->iName;
}

QString ParentPath(const QString& relativePath) {
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

// The rows the user chose: the dragged ones when given (as rows, or as the relative paths a sheet keeps
// because rows do not outlive a new listing; a path no longer shown is left out), else the selection.
std::vector<NFileBrowserRow*> ChosenRows(NFileBrowser* brws, const SheetContext& context) {
    if (context.object2)
        return *static_cast<const std::vector<NFileBrowserRow*>*>(context.object2.get());
    std::vector<NFileBrowserRow*> rows;
    const std::vector<NFileBrowserRow*> visible = brws->VisibleRows();
    if (context.object1) {
        QHash<QString, NFileBrowserRow*> shown;
        shown.reserve(static_cast<qsizetype>(visible.size()));
        for (NFileBrowserRow* row : visible)
            shown.insert(row->RelativePath(), row);
        for (const QString& path : *static_cast<const QStringList*>(context.object1.get()))
            if (NFileBrowserRow* row = shown.value(path); row != nullptr)
                rows.push_back(row);
        return rows;
    }
    for (int index : brws->SelectedRowIndexes())
        if (index >= 0 && index < static_cast<int>(visible.size()))
            rows.push_back(visible[static_cast<size_t>(index)]);
    return rows;
}

} // namespace

void NDocument::RemoveRedundancePaths(std::vector<NFileBrowserRow*>* rows) {
    std::unordered_set<std::string> paths;
    paths.reserve(rows->size());
    std::vector<std::string> relative;
    relative.reserve(rows->size());
    for (const NFileBrowserRow* row : *rows) {
        relative.push_back(row->RelativePath().toStdString());
        paths.insert(relative.back());
    }
    std::vector<NFileBrowserRow*> kept;
    kept.reserve(rows->size());
    for (size_t i = 0; i < rows->size(); ++i)
        if (!InsideListedFolder(relative[i], paths))
            kept.push_back((*rows)[i]);
    rows->swap(kept);
}

void NDocument::DeleteItems(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    if (returnCode != kAnswerGoOn || brws == nullptr) {
        iLocalErrors.clear();
        DisposeSheetContext(context.get());
        return;
    }
    std::vector<NFileBrowserRow*> rows = ChosenRows(brws, *context);
    if (rows.empty()) {
        iLocalErrors.clear();
        DisposeSheetContext(context.get());
        return;
    }
    if (brws->Type() == kPaneRemote) {
        RemoveRedundancePaths(&rows);
        CFileInfoList items;
        for (NFileBrowserRow* row : rows) {
            if (row->ItemID() == nullptr || row->iName == QLatin1String(".."))
                continue;
            auto* item = new FileInfoClass(*row->ItemID());
            item->name = brws->RealFileName(row->RelativePath());
            items.Add(item);
        }
        // A choice of only ".." rows names nothing to delete; and a delete that did not start changed
        // nothing worth listing again.
        const bool neededRefresh = brws->iNeedRefresh;
        brws->iNeedRefresh = true;
        if (items.GetCount() == 0 || !BeginAsyncCommand(kCmdDelete, &items, brws)) {
            brws->iNeedRefresh = neededRefresh;
            rows.clear();
        }
        // Thousands of rows of one folder need its listing once, not once each.
        QSet<QString> asked;
        for (NFileBrowserRow* row : rows) {
            const QString parent = ParentPath(row->RelativePath());
            if (!asked.contains(parent)) {
                asked.insert(parent);
                brws->ListingRequest(QString::fromLatin1(kListingMarkerAgain) + parent);
            }
        }
    } else if (brws->Type() == kPaneLocal && context->flag) {
        // Members of the archive the pane shows; a pane that left the archive meanwhile deletes nothing.
        if (brws->ContainsZipListing() != nullptr)
            DeleteZipMembers(rows, brws);
    } else if (brws->Type() == kPaneLocal) {
        FileInfoClass* after = context->object2 ? nullptr : brws->GetFileSelAfterRemoving();
        const QString select = after ? EntryRowName(after) : QString();
        RemoveRedundancePaths(&rows);
        // The rows may go before the worker ends (a listing, or rows made for this call alone): the items
        // travel as copies.
        CFileInfoList items;
        for (NFileBrowserRow* row : rows) {
            const FileInfoClass* item = row->ItemID();
            if (item == nullptr || item->spec == nullptr || row->iName == QLatin1String(".."))
                continue;
            const std::string path = FSSpecPath(*item->spec);
            if (!path.empty() && path != "/")
                items.Add(new FileInfoClass(*item));
        }
        RemoveLocalItems(brws, items, select);
    }
    iLocalErrors.clear();
    DisposeSheetContext(context.get());
}

void NDocument::RenameFile(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = dynamic_cast<NNewEntry*>(context->sheet.data());
    auto* row = static_cast<NFileBrowserRow*>(context->object3);
    const QString* oldName = static_cast<const QString*>(context->object1.get());
    const QString newName = sheet ? sheet->NewEntry() : QString();
    // The row must still be one of the pane's: a listing that arrived meanwhile may have replaced it.
    bool rowAlive = false;
    if (brws != nullptr && row != nullptr)
        for (NFileBrowserRow* shown : brws->VisibleRows())
            rowAlive = rowAlive || shown == row;
    if (returnCode != kAnswerGoOn || !rowAlive || newName.isEmpty() || oldName == nullptr) {
        DisposeSheetContext(context.get());
        return;
    }
    if (brws->Type() == kPaneRemote) {
        if (newName != *oldName) {
            // The row may lie in an opened folder: its name alone would name an item of the pane's folder.
            CFileInfoList items(brws->iListing);
            XString from, to;
            RemoteRenamePaths(brws, row, newName, &from, &to);
            items.AddHead(new FileInfoClass(to.Text(), 0, 0, static_cast<const UTCDateTime*>(nullptr),
                                            nullptr, nullptr, nullptr));
            items.AddHead(new FileInfoClass(from.Text(), 0, static_cast<UInt32>(context->attrib),
                                            static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                            nullptr));
            // A name elsewhere, or one the folder shows (that item is replaced), needs a new listing.
            if (newName.contains(QLatin1Char('/')) || newName.contains(QLatin1Char('\\')) ||
                brws->iListing.LookupName(to.Text()) != nullptr)
                brws->iNeedRefresh = true;
            if (BeginAsyncCommand(kCmdRename, &items, brws) && row->ItemID() != nullptr) {
                row->ItemID()->name = brws->RealFileName(newName);
                row->ItemID()->cname = CString(newName.toUtf8().constData());
                row->iName = newName;
            }
        }
    } else if (brws->Type() == kPaneLocal && row->ItemID() != nullptr && row->ItemID()->spec != nullptr) {
        const std::string from = FSSpecPath(*row->ItemID()->spec);
        const std::string name = newName.toStdString();
        if (PathLastComponent(from) != name) {
            const std::string target = name.front() == '/' ? name : PathJoin(PathParent(from), name);
            // Never over an existing item; a target on another file system is moved by the local copier,
            // which keeps the item's name, so only a move that keeps it can go there. The look at the
            // target only spares the copier's run: an item appearing there later is left alone by the
            // run itself.
            bool moved = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
            struct stat existing;
            if (!moved && errno == EXDEV && lstat(target.c_str(), &existing) != 0 &&
                PathLastComponent(target) == PathLastComponent(from) && brws->iLocalCopier &&
                !brws->iLocalCopyInProgress) {
                FSSpec folder;
                CFileInfoList items;
                items.Add(new FileInfoClass(*row->ItemID()));
                FSRef ref;
                moved = FSPathMakeRef(PathParent(target).c_str(), &ref, nullptr) == noErr &&
                        FSRefMakeFSSpec(&ref, &folder) == noErr &&
                        StartLocalCopierRun(brws->iLocalCopier.get(), &items, &folder, true, true);
                if (moved)
                    brws->LockForLocal();
            }
            if (!moved)
                NQuestion::ShowSheet(
                    LoadLocalized(QStringLiteral("RenErr")).arg(RowDisplayName(row), newName), kQuestionOK, 0,
                    Window());
            if (brws->iCurrentDirSpec)
                RefreshBrowserAndCombo(brws, &*brws->iCurrentDirSpec,
                                       QString::fromStdString(PathLastComponent(moved ? target : from)));
        }
    }
    DisposeSheetContext(context.get());
}

bool NDocument::OpenRenameSheet(NFileBrowser* pane) {
    if (pane == nullptr || Window() == nullptr || pane->SelectedRowIndexes().size() != 1)
        return false;
    NFileBrowserRow* row = pane->SelectedRow();
    if (row == nullptr || row->ItemID() == nullptr || row->iName == QLatin1String(".."))
        return false;
    auto* sheet = new NNewEntry();
    sheet->InitWithNib();
    sheet->SetPrompt(LoadLocalized(QStringLiteral("RenamePrompt")));
    sheet->SetNewEntry(row->iName);
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = sheet;
    (*context)->attrib = static_cast<int>(row->ItemID()->attrib);
    (*context)->object1 = std::make_shared<QString>(row->iName);
    (*context)->object3 = row;
    NSApplication::beginSheet(sheet->Window(), Window(),
                              [document = QPointer<NDocument>(this), context](int code) {
                                  if (document && *context)
                                      document->RenameFile(code, std::move(*context));
                              });
    return true;
}
