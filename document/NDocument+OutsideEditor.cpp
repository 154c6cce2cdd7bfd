// The outside editor: what the user picked to edit, the records handed to the editor's manager, and the
// downloads of remote files into temporary copies for it. A local file opens in place; a remote one opens
// once its copy arrived, and what a copy fetched that way is for (editing, viewing, opening) is the pane's.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/MenuValidation.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NNewEntry.h"
#include "foundation/sheets/NQuestion.h"
#include "localtools/BBEditInfo.h"
#include "localtools/CTempEditFile.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NQLPreview.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace document;

namespace {

// The head entry of a download for the outside editor: no name, the transfer type in its size field.
FileInfoClass* EditHead(uint32_t attrib) {
    return new FileInfoClass("", static_cast<UInt64>(NDocument::TransferType()), attrib,
                             static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
}

// Whether the row's name as the server listed it is not what the pane shows put back into the server's
// encoding: a name that is no text there is shown with stand-ins, and those name no file. A link's listed
// name may still carry its target.
bool ListedNameDiffers(const NFileBrowserRow* row, const NFileBrowser* pane) {
    const FileInfoClass* entry = row->ItemID();
    return entry != nullptr && !(entry->attrib & kAttribAlias) && entry->name.Text() != nullptr &&
           *entry->name.Text() != 0 && !row->iName.contains(QLatin1Char('/')) &&
           std::strcmp(pane->RealFileName(row->iName).Text(), entry->name.Text()) != 0;
}

// The row's path from the pane's folder, its own name as the server listed it.
XString ListedRemotePath(const NFileBrowserRow* row, const NFileBrowser* pane) {
    const QString relative = row->RelativePath();
    if (!ListedNameDiffers(row, pane) || !relative.endsWith(row->iName))
        return pane->RealFileName(relative);
    const QString folder = relative.left(relative.size() - row->iName.size());
    const std::string path = std::string(pane->RealFileName(folder).Text()) + row->ItemID()->name.Text();
    return XString(path.c_str());
}

// A copy of the remote item that the download writes into a new local file: for editing, the temporary
// edit file the editor's manager takes over; for viewing or opening, a file in a folder of its own, since
// the pane's offline cache keeps it and, when it lets it go, takes its folder along. Null when the file
// cannot be made (its name is no single path component, say).
FileInfoClass* FetchItem(const FileInfoClass& entry, const XString& remoteName, bool forEditor,
                         FSSpec* made) {
    const std::string name = QFile::encodeName(DisplayName(&entry)).toStdString();
    if (forEditor) {
        if (!CTempEditFile::CreateTempEditFile(name, made))
            return nullptr;
    } else {
        QString folder;
        const QString file = CTempEditFile::IsOneComponent(name)
                                 ? MakeOwnFolderCopy(QByteArray::fromStdString(name), &folder)
                                 : QString();
        if (file.isEmpty())
            return nullptr;
        *made = FSSpec{kLocalVolumeRefNum, QFile::encodeName(folder).toStdString(), name};
    }
    auto* item = new FileInfoClass(entry);
    item->SetFSSpec(made);
    item->name = remoteName;
    // A link to a file is fetched as the file it leads to: the server follows the name it is asked for.
    item->attrib &= ~kAttribAlias;
    return item;
}

// Takes back a copy that will never be filled or opened, with the folder made for it.
void RemoveFetchCopy(const FSSpec& copy, bool forEditor) {
    unlink(FSSpecPath(copy).c_str());
    if (!forEditor)
        rmdir(copy.parent.c_str());
}

// The copies made for a download that did not start.
void RemoveFetchCopies(CFileInfoList& list, bool forEditor) {
    FileInfoClass* entry = nullptr;
    int position = 1;
    while (list.GetNext(&entry, &position))
        if (entry != nullptr && entry->spec != nullptr)
            RemoveFetchCopy(*entry->spec, forEditor);
}

// The item's own file, a link resolved to its target without asking; false for a link that leads nowhere.
bool ResolvedFile(const FileInfoClass& entry, FSSpec* spec) {
    *spec = *entry.spec;
    if (!(entry.attrib & kAttribAlias))
        return true;
    FSRef ref, target;
    bool isFolder = false, wasAliased = false;
    return FSpMakeFSRef(spec, &ref) == noErr &&
           FSResolveAliasFile(&ref, &target, &isFolder, &wasAliased) == noErr && !isFolder &&
           FSRefMakeFSSpec(&target, spec) == noErr;
}

} // namespace

QString NDocument::EditorFor(const QString& path) {
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr)
        return QString();
    return OpensInSecondEditor(path, prefs->CssExt()) ? prefs->Editor2() : prefs->Editor();
}

bool NDocument::EditLocalFile(const FSSpec& spec, const QString& editor) {
    const std::string path = FSSpecPath(spec);
    if (path.empty())
        return false;
    return OpenInEditor(std::make_unique<BBEditInfo>(&spec, nullptr, "", path.c_str(), 0), editor);
}

bool NDocument::OpenInEditor(std::unique_ptr<BBEditInfo> info, const QString& editor) {
    NOutsideEditorLink* link = SheetEndLinks::Shared().editor;
    if (link == nullptr || !info)
        return false;
    const bool remote = info->IsRemote();
    const QString path = QFile::decodeName(QByteArray::fromStdString(info->LocalPath()));
    if (link->Edit(std::move(info), editor))
        return true;
    // A file an editor has open already stays with it, and so does its copy.
    if (path.isEmpty() || link->IsEditing(path))
        return false;
    // Nothing has the file open: the copy fetched for it would never be sent back, nor ever removed.
    if (remote)
        QFile::remove(path);
    NQuestion::ShowSheetFromRes(QStringLiteral("MsgEditorNotStarted"), editor, kQuestionOK, 0, Window());
    return false;
}

void NDocument::EditWithBBEdit(bool newFile) {
    EditWithBBEdit(newFile, static_cast<NFileBrowser*>(nullptr));
}

void NDocument::EditWithBBEdit(bool newFile, NFileBrowser* pane) {
    if (pane == nullptr)
        pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    if (newFile) {
        auto* sheet = new NNewEntry();
        sheet->InitWithNib();
        sheet->SetPrompt(LoadLocalized(QStringLiteral("NewBBedit")));
        BeginPaneSheet(this, sheet, pane, Window(), &NDocument::NewBBedit);
        return;
    }
    const bool remote = pane->Type() == kPaneRemote;
    const bool archive = !remote && pane->ContainsZipListing() != nullptr;
    if ((remote || archive) && pane->IsLocked())
        return;
    NQLPreview* preview = NQLPreview::Shared();
    bool previewed = false;
    QStringList members;
    std::vector<const NFileBrowserRow*> fetches;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (pane->GetNextFileRowSel(&row)) {
        const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
        if (entry == nullptr || (entry->attrib & kAttribFolder) || row->iName == QLatin1String(".."))
            continue;
        if (remote) {
            const QString relative = row->RelativePath();
            // A copy kept from an earlier fetch is shown while the server still lists the file as it was.
            const QString kept = pane->FileExistsInOffline(relative);
            if (pane->iActionAfterBBE == kAfterFetchView && preview != nullptr && !kept.isEmpty() &&
                pane->OfflineStamp(relative) == ListedStamp(entry)) {
                if (!previewed)
                    preview->RemoveItems();
                preview->AddItem(kept);
                previewed = true;
                continue;
            }
            fetches.push_back(row);
        } else if (archive) {
            if (entry->attrib & kAttribArchiveEntry)
                members << QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        } else if (FSSpec file; entry->spec != nullptr && ResolvedFile(*entry, &file)) {
            EditLocalFile(file, EditorFor(QString::fromStdString(FSSpecPath(file))));
        }
    }
    if (remote) {
        FetchForEditor(pane, fetches);
        if (previewed)
            preview->ForcePreview();
    } else if (!members.isEmpty()) {
        EditZipMembers(members, pane);
    }
}

void NDocument::FetchForEditor(NFileBrowser* pane, const std::vector<const NFileBrowserRow*>& rows,
                               const QString& editor) {
    const bool forEditor = pane->iActionAfterBBE == kAfterFetchEdit;
    CFileInfoList list;
    QHash<QString, EditFetch> fetched;
    bool listed = list.Add(EditHead(kEditHeadRows));
    for (const NFileBrowserRow* row : rows) {
        if (!listed)
            break;
        const QString relative = row->RelativePath();
        FSSpec copy;
        FileInfoClass* item = RemoteRowIsSafe(row, pane)
                                  ? FetchItem(*row->ItemID(), ListedRemotePath(row, pane), forEditor, &copy)
                                  : nullptr;
        if (item == nullptr)
            continue;
        listed = list.Add(item);
        if (!listed) {
            delete item;
            RemoveFetchCopy(copy, forEditor);
            break;
        }
        fetched.insert(QString::fromStdString(FSSpecPath(copy)), {pane, relative, forEditor, editor});
    }
    if (listed && list.GetCount() > 1 && BeginAsyncCommand(kCmdDownloadForEditor, &list, pane)) {
        iEditFetches.insert(fetched);
        return;
    }
    RemoveFetchCopies(list, forEditor);
    // Whatever the fetch was for, the next one edits unless asked otherwise.
    pane->iActionAfterBBE = kAfterFetchEdit;
}

void NDocument::EditWithBBEdit(bool, const FileInfoClass* item, NFileBrowser* pane) {
    if (item == nullptr || (item->attrib & kAttribFolder) || pane == nullptr)
        return;
    if (FSSpec file; item->spec != nullptr) {
        if (ResolvedFile(*item, &file))
            EditLocalFile(file, EditorFor(QString::fromStdString(FSSpecPath(file))));
        return;
    }
    if (pane->IsLocked())
        return;
    CFileInfoList list;
    FSSpec copy;
    const bool forEditor = pane->iActionAfterBBE == kAfterFetchEdit;
    FileInfoClass* entry = FetchItem(*item, item->name, forEditor, &copy);
    if (entry == nullptr)
        return;
    if (!list.Add(EditHead(kEditHeadPathItem)) || !list.Add(entry)) {
        delete entry;
        RemoveFetchCopy(copy, forEditor);
        pane->iActionAfterBBE = kAfterFetchEdit;
        return;
    }
    if (BeginAsyncCommand(kCmdDownloadForEditor, &list, pane)) {
        iEditFetches.insert(
            QString::fromStdString(FSSpecPath(copy)),
            {pane, QString::fromUtf8(item->name.Text() ? item->name.Text() : ""), forEditor, QString()});
    } else {
        RemoveFetchCopies(list, forEditor);
        pane->iActionAfterBBE = kAfterFetchEdit;
    }
}

void NDocument::RemoveUnfetchedCopies(NFileBrowser* pane) {
    for (auto at = iEditFetches.begin(); at != iEditFetches.end();) {
        if (at->pane == pane || at->pane.isNull()) {
            RemoveFetchCopy(FSSpec{kLocalVolumeRefNum,
                                   QFile::encodeName(QFileInfo(at.key()).path()).toStdString(),
                                   QFile::encodeName(QFileInfo(at.key()).fileName()).toStdString()},
                            at->forEditor);
            at = iEditFetches.erase(at);
        } else {
            ++at;
        }
    }
}

void NDocument::EditInBBEdit(const FSSpec* spec, NFileBrowser* pane, const QString& remoteFolder,
                             const QString& editor, const std::string& remoteName) {
    if (spec == nullptr || pane == nullptr || !pane->iConnectInfo)
        return;
    const std::string path = FSSpecPath(*spec);
    if (path.empty())
        return;
    const QByteArray folder = (remoteFolder.isEmpty() ? pane->iRemotePath : remoteFolder).toUtf8();
    const std::string url =
        BBEditInfo::RemoteDisplayPath(*pane->iConnectInfo, folder.toStdString(), spec->name);
    pane->iSavedBBEditFile = *spec;
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    auto info = std::make_unique<BBEditInfo>(spec, pane->iConnectInfo.get(), folder.constData(), url.c_str(),
                                             static_cast<SInt16>(TransferType()));
    // The saves go back under the copy's name put into the server's encoding, unless that is not the name
    // the file was listed by (one that is no text there).
    if (!remoteName.empty() &&
        remoteName != pane->RealFileName(QFile::decodeName(QByteArray::fromStdString(spec->name))).Text())
        info->remoteName = remoteName;
    OpenInEditor(std::move(info), editor.isEmpty() ? EditorFor(file) : editor);
}

void NDocument::NewBBedit(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = dynamic_cast<NNewEntry*>(context->sheet.data());
    const QString name = sheet != nullptr ? sheet->NewEntry() : QString();
    DisposeSheetContext(context.get());
    if (returnCode != kAnswerGoOn || brws == nullptr)
        return;
    // The name stays in the pane's folder: one path component, neither "." nor "..".
    const std::string component = QFile::encodeName(name).toStdString();
    if (!CTempEditFile::IsOneComponent(component)) {
        CantCreateFile(name);
        return;
    }
    // New File opens the first editor, whatever the name: the menu item names that one.
    const NPrefs* prefs = NPrefs::Shared();
    const QString editor = prefs != nullptr ? prefs->Editor() : QString();
    FSSpec spec;
    if (brws->Type() == kPaneRemote) {
        // A name the pane lists is that item's: a file is edited as the server holds it, as a local pane
        // opens its file of that name, and never replaced by an empty one; a folder is no file to edit.
        const auto same = std::find_if(brws->iNodes.begin(), brws->iNodes.end(),
                                       [&](const auto& row) { return row->iName == name; });
        if (same != brws->iNodes.end()) {
            const FileInfoClass* entry = (*same)->ItemID();
            if (entry == nullptr || (entry->attrib & (kAttribFolder | kAttribEnterable)) || brws->IsLocked())
                CantCreateFile(name);
            else
                FetchForEditor(brws, {same->get()}, editor);
            return;
        }
        if (!CTempEditFile::CreateTempEditFile(component, &spec)) {
            CantCreateFile(name);
            return;
        }
        EditInBBEdit(&spec, brws, QString(), editor);
        return;
    }
    if (brws->Type() != kPaneLocal || !brws->iCurrentDirSpec ||
        brws->iCurrentDirSpec->vRefNum == kDisksViewRefNum)
        return;
    const std::string folder = FSSpecPath(*brws->iCurrentDirSpec);
    if (FSMakeFSSpec(folder.c_str(), component.c_str(), &spec) != noErr) {
        CantCreateFile(name);
        return;
    }
    // A file that bears the name already is opened as it is; a new one is made empty.
    const int fd = open(FSSpecPath(spec).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    else if (errno != EEXIST ||
             !QFileInfo(QFile::decodeName(QByteArray::fromStdString(FSSpecPath(spec)))).isFile()) {
        CantCreateFile(name);
        return;
    }
    EditLocalFile(spec, editor);
}
