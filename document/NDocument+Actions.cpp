// The document's menu and toolbar actions: the table menu items are run through, the actions whose work
// belongs to a neighbour that is not there yet, and the file-kind tests.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBurn.h"
#include "window/NDiff.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFindFile.h"
#include "window/NGetInfo.h"
#include "window/NMain.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

#include <initializer_list>

namespace {

// Loads the localized text for the key; ShowTM and QuickConnect use it to name the feature in the
// not-available message.
QString ActionName(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// The list of the pane: its Edit-menu commands act on the rows it shows.
NTypeHeadOutline* OutlineOf(NFileBrowser* pane) {
    // The cast gives null when there is no pane or its view is not an NTypeHeadOutline, and the
    // cut, copy and paste entries then do nothing.
    return pane ? qobject_cast<NTypeHeadOutline*>(pane->Browser()) : nullptr;
}

// Matches the text after the last dot, ignoring case, so "Notes.PDF" matches "pdf" and
// "data.tar.gz" is judged by "gz" alone.
bool ExtensionIn(const QString& path, std::initializer_list<const char*> extensions) {
    const QString suffix = QFileInfo(path).suffix();
    // A name with no dot, or ending in one, has an empty suffix and matches nothing.
    if (suffix.isEmpty())
        return false;
    for (const char* extension : extensions)
        if (suffix.compare(QLatin1String(extension), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Reads the file's four-character type code from the file system's metadata; 0 means the path
// could not be resolved or the type could not be read, and callers take 0 as no type.
OSType FinderType(const QString& path) {
    FSRef ref;
    OSType type = 0, creator = 0;
    if (FSPathMakeRef(path.toUtf8().constData(), &ref, nullptr) != noErr ||
        FSGetTypeCreator(&ref, &type, &creator) != noErr)
        return 0;
    return type;
}

using Action = void (*)(NDocument*, QObject*);

// Shorthand for the table's entries that act on the selected pane.
NFileBrowser* Selected(NDocument* document) {
    return document->SelectedBrowser();
}

// Built once, on the first call, and shared by PerformAction and PerformsAction, so adding an
// entry here both runs the selector and reports it as handled. Entries that ignore the sender call
// methods that take nothing, the selected pane or an empty path.
const QHash<QString, Action>& ActionTable() {
    static const QHash<QString, Action> table = {
        {QStringLiteral("GoToFolder:"), [](NDocument* d, QObject* s) { d->GoToFolder(s); }},
        {QStringLiteral("GetInfo:"), [](NDocument* d, QObject* s) { d->GetInfo(s); }},
        {QStringLiteral("ViewFile:"), [](NDocument* d, QObject* s) { d->ViewFile(s); }},
        {QStringLiteral("ViewFilePath:"), [](NDocument* d, QObject*) { d->ViewFilePath(QString()); }},
        {QStringLiteral("PreviewNextforPath:"),
         [](NDocument* d, QObject*) { d->PreviewNextforPath(QString()); }},
        {QStringLiteral("OpenFile:"), [](NDocument* d, QObject* s) { d->OpenFile(s); }},
        {QStringLiteral("BBEdit:"), [](NDocument* d, QObject* s) { d->BBEdit(s); }},
        {QStringLiteral("DownloadFileOrFolder:"),
         [](NDocument* d, QObject* s) { d->DownloadFileOrFolder(s); }},
        {QStringLiteral("AddToTM:"), [](NDocument* d, QObject* s) { d->AddToTM(s); }},
        {QStringLiteral("ShowTM:"), [](NDocument* d, QObject* s) { d->ShowTM(s); }},
        {QStringLiteral("FindFile:"), [](NDocument* d, QObject* s) { d->FindFile(s); }},
        {QStringLiteral("RawCommand:"), [](NDocument* d, QObject* s) { d->RawCommand(s); }},
        {QStringLiteral("SetDefUploadPerm:"), [](NDocument* d, QObject* s) { d->SetDefUploadPerm(s); }},
        {QStringLiteral("DefaultFolder:"), [](NDocument* d, QObject* s) { d->DefaultFolder(s); }},
        {QStringLiteral("Synchronize:"), [](NDocument* d, QObject* s) { d->Synchronize(s); }},
        {QStringLiteral("TogglePreview:"), [](NDocument* d, QObject* s) { d->TogglePreview(s); }},
        {QStringLiteral("ShowTrace:"), [](NDocument* d, QObject* s) { d->ShowTrace(s); }},
        {QString::fromLatin1(kTogglePathBarAction), [](NDocument* d, QObject*) { d->TogglePathBar(); }},
        {QStringLiteral("ShowFileListing:"), [](NDocument* d, QObject* s) { d->ShowFileListing(s); }},
        {QStringLiteral("FitColumns:"), [](NDocument* d, QObject* s) { d->FitColumns(s); }},
        {QStringLiteral("CopyPath:"), [](NDocument* d, QObject* s) { d->CopyPath(s); }},
        {QStringLiteral("SendMailWithLink:"), [](NDocument* d, QObject* s) { d->SendMailWithLink(s); }},
        {QStringLiteral("Pack:"), [](NDocument* d, QObject* s) { d->Pack(s); }},
        {QStringLiteral("Unpack:"), [](NDocument* d, QObject* s) { d->Unpack(s); }},
        {QStringLiteral("ZipActions:"), [](NDocument* d, QObject* s) { d->ZipActions(s); }},
        {QStringLiteral("DisconnectFtp:"), [](NDocument* d, QObject* s) { d->DisconnectFtp(s); }},
        {QStringLiteral("StopFtp:"), [](NDocument* d, QObject* s) { d->StopFtp(s); }},
        {QStringLiteral("StartCtCServer:"), [](NDocument* d, QObject*) { d->StartCtCServer(); }},
        {QStringLiteral("StopCtCServer:"), [](NDocument* d, QObject*) { d->StopCtCServer(); }},
        {QStringLiteral("NewTab:"), [](NDocument* d, QObject* s) { d->NewTab(s); }},
        {QStringLiteral("CloseTab:"), [](NDocument* d, QObject*) { d->CloseTab(); }},
        {QStringLiteral("ChangeTab:"), [](NDocument* d, QObject* s) { d->ChangeTab(s); }},
        {QStringLiteral("DuplicateBrowser:"), [](NDocument* d, QObject* s) { d->DuplicateBrowser(s); }},
        {QStringLiteral("MakeVF:"), [](NDocument* d, QObject* s) { d->MakeVF(s); }},
        {QStringLiteral("CompareFiles:"), [](NDocument* d, QObject* s) { d->CompareFiles(s); }},
        {QStringLiteral("QuickConnect:"), [](NDocument* d, QObject* s) { d->QuickConnect(s); }},
        {QStringLiteral("SelectItems:"), [](NDocument* d, QObject* s) { d->SelectItems(s); }},
        {QStringLiteral("BurnFiles:"), [](NDocument* d, QObject* s) { d->BurnFiles(s); }},
        {QStringLiteral("EraseCD:"), [](NDocument* d, QObject* s) { d->EraseCD(s); }},
        {QStringLiteral("ShowWF:"), [](NDocument* d, QObject* s) { d->ShowWF(s); }},
        {QStringLiteral("AddWF:"), [](NDocument* d, QObject* s) { d->AddWF(s); }},
        {QStringLiteral("CornerViewClicked:"), [](NDocument* d, QObject* s) { d->CornerViewClicked(s); }},
        {QStringLiteral("Proxy:"), [](NDocument* d, QObject* s) { d->Proxy(s); }},
        {QStringLiteral("NewFolder:"), [](NDocument* d, QObject*) { d->NewFolder(); }},
        {QStringLiteral("DeleteItem:"), [](NDocument* d, QObject*) { d->DeleteItem(); }},
        {QStringLiteral("RenameItem:"), [](NDocument* d, QObject*) { d->RenameItem(); }},
        {QStringLiteral("MakeDuplicate:"), [](NDocument* d, QObject*) { d->MakeDuplicate(); }},
        {QStringLiteral("MakeAlias:"), [](NDocument* d, QObject*) { d->MakeAlias(); }},
        {QStringLiteral("CalcDirSize:"), [](NDocument* d, QObject*) { d->CalcDirSize(); }},
        {QStringLiteral("SetPermissions:"), [](NDocument* d, QObject*) { d->SetPermissions(Selected(d)); }},
        {QStringLiteral("Refresh:"), [](NDocument* d, QObject*) { d->Refresh(); }},
        {QStringLiteral("UpDownCopy:"), [](NDocument* d, QObject*) { d->UpDownCopy(nullptr); }},
        {QStringLiteral("cut:"),
         [](NDocument* d, QObject*) {
             // Cut, copy and paste act on the rows of the selected pane's list.
             if (NTypeHeadOutline* list = OutlineOf(Selected(d)))
                 list->Cut();
         }},
        {QStringLiteral("copy:"),
         [](NDocument* d, QObject*) {
             if (NTypeHeadOutline* list = OutlineOf(Selected(d)))
                 list->Copy();
         }},
        {QStringLiteral("paste:"),
         [](NDocument* d, QObject*) {
             if (NTypeHeadOutline* list = OutlineOf(Selected(d)))
                 list->Paste();
         }},
    };
    return table;
}

} // namespace

// The selector is read from the item's kMenuActionProperty; an item without it, or with a selector
// not in the table, runs nothing.
void NDocument::PerformAction(QObject* item) {
    if (item == nullptr)
        return;
    const auto found = ActionTable().constFind(item->property(kMenuActionProperty).toString());
    if (found != ActionTable().constEnd())
        (*found)(this, item);
}

// Answers from the same table PerformAction runs, so the two always agree on which selectors the
// document takes.
bool NDocument::PerformsAction(const QString& selector) {
    return ActionTable().contains(selector);
}

void NDocument::GetInfo(QObject*) {
    GetInfoForPane(SelectedBrowser());
}

// Nothing opens without a pane, a selection, or a local or remote pane type. Two or more rows get
// one panel for the pane's whole selection; a single row goes through GetInfoForRow.
void NDocument::GetInfoForPane(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    const std::vector<NFileBrowserRow*> rows = pane->SelectedRows();
    if (rows.empty() || (pane->Type() != kPaneLocal && pane->Type() != kPaneRemote))
        return;
    if (rows.size() >= 2) {
        QPoint position(0, 0);
        (new NGetInfo)->InitWithBrowser(pane, &position);
        return;
    }
    GetInfoForRow(pane, rows.front());
}

void NDocument::GetInfoForRow(NFileBrowser* pane, NFileBrowserRow* row) {
    QPoint position(0, 0);
    // The ".." row and a row without an item have no info to show.
    const FileInfoClass* entry = row->ItemID();
    if (entry == nullptr || row->iName == QLatin1String(".."))
        return;
    // A remote panel that fails to initialise is deleted at once, so nothing is left open. Local
    // rows split by kind: an archive entry is shown from its listing entry, any other needs a file
    // spec, and one without a spec gets no panel.
    if (pane->Type() == kPaneRemote) {
        auto* panel = new NGetInfo;
        if (!panel->InitWithFileInfo(row, pane, &position))
            delete panel;
    } else if (pane->Type() != kPaneLocal)
        return;
    else if (entry->attrib & kAttribArchiveEntry)
        (new NGetInfo)->InitWithFileInfo(entry, &position);
    else if (entry->spec != nullptr)
        (new NGetInfo)->InitWithFile(entry, true, &position);
}

// ---- Actions whose work belongs to a neighbour still to come ----

void NDocument::ViewFile(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    // A remote file is viewed once a copy of it is fetched, or at once from the copy kept of it.
    if (pane->Type() == kPaneRemote) {
        // The after-fetch action is set before EditWithBBEdit, so that the fetch that would edit
        // the file ends in a view instead; OpenFile does the same with kAfterFetchOpen.
        pane->iActionAfterBBE = kAfterFetchView;
        EditWithBBEdit(false, pane);
        return;
    }
    // Without the shared preview nothing is shown.
    NQLPreview* preview = NQLPreview::Shared();
    if (preview == nullptr)
        return;
    // Earlier items are cleared so the preview holds only this selection.
    preview->RemoveItems();
    QStringList members;
    // The enumerator is started before GetNextFileRowSel walks the selection; rows that are null,
    // ".." or without an item are skipped.
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (pane->GetNextFileRowSel(&row)) {
        const FileInfoClass* entry = row ? row->ItemID() : nullptr;
        if (entry == nullptr || row->iName == QLatin1String(".."))
            continue;
        // Archive folders are skipped and archive files kept by name for extraction; a plain entry
        // is added by its path, and an entry with neither is left out.
        if (entry->attrib & kAttribArchiveEntry) {
            if (!(entry->attrib & kAttribFolder))
                members << QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        } else if (entry->spec != nullptr) {
            preview->AddItem(QString::fromStdString(FSSpecPath(*entry->spec)));
        }
    }
    // Members are previewed once they are taken out of the archive.
    if (!members.isEmpty())
        ViewZipMembers(members, pane);
    // The preview is forced even when only archive members were found, in which case it holds no
    // items from this loop.
    preview->ForcePreview();
}

// The pane argument is ignored; what is previewed is the selection of the selected pane.
void NDocument::ViewFile(NFileBrowser*) {
    // The panel stays above its window and follows the selection while shown: the user sees it showing the
    // selection, and Space puts it away as Space in the panel does.
    if (NQLPreview::PanelIsShown()) {
        NPreviewPanel::SharedPreviewPanel()->close();
        return;
    }
    // The cast picks the QObject overload; a bare nullptr would match both overloads and not
    // compile.
    ViewFile(static_cast<QObject*>(nullptr));
}

// An empty path or a missing preview does nothing; the action table's entry passes an empty path.
void NDocument::ViewFilePath(const QString& path) {
    if (NQLPreview* preview = NQLPreview::Shared(); preview != nullptr && !path.isEmpty())
        preview->OpenPreviewforPath(path);
}

void NDocument::PreviewNextforPath(const QString& path) {
    // Same guards as ViewFilePath: an empty path, as the table's entry passes, does nothing.
    if (NQLPreview* preview = NQLPreview::Shared(); preview != nullptr && !path.isEmpty())
        preview->PreviewNextforPath(path);
}

// Local items open with the desktop's default application.
void NDocument::OpenFile(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    // Remote files are fetched first, as in ViewFile, with the fetch set to end in opening them.
    if (pane->Type() == kPaneRemote) {
        pane->iActionAfterBBE = kAfterFetchOpen;
        EditWithBBEdit(false, pane);
        return;
    }
    if (pane->Type() != kPaneLocal)
        return;
    // Whether the pane shows an archive is read once; only then are archive file entries collected
    // as member names, while other rows with a spec are opened by their paths.
    const bool archive = pane->ContainsZipListing() != nullptr;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    QStringList paths;
    QStringList members;
    while (pane->GetNextFileRowSel(&row)) {
        const FileInfoClass* entry = row ? row->ItemID() : nullptr;
        if (entry == nullptr || row->iName == QLatin1String(".."))
            continue;
        if (archive && (entry->attrib & kAttribArchiveEntry) && !(entry->attrib & kAttribFolder))
            members << QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        else if (entry->spec != nullptr)
            paths << QString::fromStdString(FSSpecPath(*entry->spec));
    }
    // Members are opened once they are taken out of the archive.
    if (!members.isEmpty())
        OpenZipMembers(members, pane);
    // Called even with an empty list, as when only archive members or ".." were selected.
    OpenLocalFiles(paths);
}

void NDocument::BBEdit(QObject* sender) {
    // Example: the toolbar calls with no sender and edits the selection; a menu item tagged 5
    // makes a new file; one tagged 3 does nothing. The sender check comes first on the tag-5
    // branch, so a null sender never makes a new file whatever ObjectTag returns for it.
    const int tag = ObjectTag(sender);
    // Tag 5 makes a new file; the toolbar's plain call and tag 4 edit the selection; other items are not the
    // editor's.
    if (sender != nullptr && tag == 5)
        EditWithBBEdit(true);
    else if (sender == nullptr || tag == 4)
        EditWithBBEdit(false);
}

void NDocument::ShowTM(QObject*) {
    // Without a transfer queue the user is told the queue is not available yet, rather than
    // nothing happening.
    if (iTransferQueue != nullptr)
        iTransferQueue->ShowWindow();
    else
        ShowNotAvailableYet(ActionName("ActionQueue"));
}

void NDocument::FindFile(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || (pane->Type() != kPaneLocal && pane->Type() != kPaneRemote))
        return;
    // Only one finder window is kept, in iFindFile. Example: a local finder is open and Find runs
    // from another local pane, so that window comes forward; a remote finder of pane A with Find
    // run from pane B is closed and a new one made for B.
    const bool local = pane->Type() == kPaneLocal;
    // An open window of the same kind (for a remote pane: of that pane) is brought forward; another goes.
    if (auto* open = qobject_cast<NFindFile*>(iFindFile)) {
        if (open->IsLocalFinder() == local && (local || open->SourcePane() == pane)) {
            open->Show();
            return;
        }
        // The pointer is cleared before Close, so the document no longer holds the window being
        // closed.
        iFindFile = nullptr;
        open->Close();
    }
    auto* find = new NFindFile;
    // A local finder starts at the pane's folder spec, or with none when the pane has no folder; a
    // remote one at the pane's remote path. A finder that fails to initialise is deleted and
    // iFindFile stays null.
    const bool made = local ? find->InitWithSpec(pane->iCurrentDirSpec ? &*pane->iCurrentDirSpec : nullptr)
                            : find->InitWithPath(pane->iRemotePath, pane);
    if (!made) {
        delete find;
        return;
    }
    iFindFile = find;
    find->Show();
}

void NDocument::TogglePreview(QObject* sender) {
    // Tag 1 toggles the transcript drawer instead of the preview.
    if (ObjectTag(sender) == 1) {
        if (QDockWidget* drawer = iWC ? iWC->TraceDrawer() : nullptr)
            drawer->setVisible(!drawer->isVisible());
        return;
    }
    QDockWidget* drawer = iWC != nullptr ? iWC->iPVDrawer.data() : nullptr;
    if (drawer == nullptr)
        return;
    const bool wasOpen = !drawer->isHidden();
    // iPVDrawerIsOpen holds the state being switched to while the contents are filled, and is read
    // back from the drawer after the change.
    iPVDrawerIsOpen = !wasOpen;
    if (!wasOpen) {
        NFileBrowser* pane = SelectedBrowser();
        const std::vector<NFileBrowserRow*> rows =
            pane != nullptr ? pane->SelectedRows() : std::vector<NFileBrowserRow*>();
        // Exactly one selected row fills the preview with that row's remote or local info; none or
        // several clear it with SetPreView(0). Closing clears it only when CheckWebPreView answers
        // true.
        if (rows.size() == 1 && pane->Type() == kPaneRemote)
            FillPreviewRemoteInfo(rows.front(), pane);
        else if (rows.size() == 1)
            FillPreviewLocalInfo(rows.front(), pane);
        else
            iWC->SetPreView(0);
    } else if (iWC->CheckWebPreView()) {
        iWC->SetPreView(0);
    }
    drawer->setVisible(!wasOpen);
    iPVDrawerIsOpen = !drawer->isHidden();
    // Contents are resized only when the drawer ends up shown.
    if (iPVDrawerIsOpen)
        iWC->DrawerWillResizeContents();
}

void NDocument::TogglePathBar() {
    NPrefs* prefs = NPrefs::Shared();
    // Without shared prefs the toggle does nothing.
    if (prefs == nullptr)
        return;
    prefs->SetShowFullPath(!prefs->ShowFullPath());
    // The setting is the program's: every main window follows it.
    QList<NDocument*> documents = NMain::Shared() ? NMain::Shared()->Documents() : QList<NDocument*>();
    // This document is added when the main object does not list it, or there is no main object, so
    // the window that asked is always refreshed.
    if (!documents.contains(this))
        documents << this;
    for (NDocument* document : documents)
        document->RefreshWindow();
}

void NDocument::CompareFiles(QObject*) {
    // No selection, or more than two items, opens the window with its sides to be chosen there.
    QString left;
    QString right;
    bool folder = false;
    NFileBrowser* pane = SelectedBrowser();
    // CompareFunctionFor decides the two sides from the selection; when it accepts them the window
    // opens with them directly.
    if (CompareFunctionFor(pane, &left, &right, &folder)) {
        NDiff::OpenForFileLeft(left, right);
        return;
    }
    // A file beside a folder: the window shows both with Compare off and asks for two of a kind, rather than
    // the command doing nothing.
    if (pane == nullptr || pane->Type() != kPaneLocal || pane->ContainsZipListing() != nullptr)
        return;
    QStringList sides;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    // At most two paths are gathered, in selection order, from rows with a file spec. Example: a
    // file and a folder give both paths; a single row gives it on the left and an empty right
    // side, since value() returns an empty string past the end.
    while (pane->GetNextFileRowSel(&row) && sides.size() < 2)
        if (row != nullptr && row->ItemID() != nullptr && row->ItemID()->spec != nullptr)
            sides << QString::fromStdString(FSSpecPath(*row->ItemID()->spec));
    NDiff::OpenForFileLeft(sides.value(0), sides.value(1));
}

void NDocument::QuickConnect(QObject*) {
    NMain* main = NMain::Shared();
    // Without the main object or its quick-connect handler the user is told the feature is not
    // available yet.
    if (main != nullptr && main->iQuickConnect != nullptr)
        main->iQuickConnect->QuickConnect(this, QString());
    else
        ShowNotAvailableYet(ActionName("ActionQuickConnect"));
}

void NDocument::BurnFiles(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || pane->Type() != kPaneLocal)
        return;
    // The main object's BurnCD runs before the files are collected and handed to NBurn; with no
    // main object the files are still added.
    if (NMain* main = NMain::Shared())
        main->BurnCD();
    QStringList paths;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    // ".." and rows without a file spec are left out.
    while (pane->GetNextFileRowSel(&row))
        if (row != nullptr && row->iName != QLatin1String("..") && row->ItemID() != nullptr &&
            row->ItemID()->spec != nullptr)
            paths << QString::fromStdString(FSSpecPath(*row->ItemID()->spec));
    NBurn::AddFiles(paths);
}

void NDocument::EraseCD(QObject*) {
    // Works from the document's window alone; no pane or selection is read.
    DiscRecorder::Erase(Window());
}

// ---- File kinds ----

bool NDocument::IsGraphicsFile(const QString& path) {
    // The suffix is lower-cased to match QImageReader's lower-case format names; example:
    // "photo.PNG" becomes "png" and matches when a reader for that format is present.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toUtf8();
    if (!suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix))
        return true;
    // A file whose extension is no image format may still be one by its type code; 0 means no code
    // could be read.
    const OSType type = FinderType(path);
    if (type == 0)
        return false;
    // Four-character codes, padded with a space where the name is shorter.
    for (const char* code :
         {"TIFF", "TPIC", ".SGI", "qtif", "8BPS", "PNTG", "PNGf", "PICT", "JPEG", "jp2 ", "BMPf"})
        if (type == OSTypeFromText(code))
            return true;
    return false;
}

bool NDocument::IsRTFFile(const QString& path) {
    return ExtensionIn(path, {"doc", "rtfd", "rtf"});
}

bool NDocument::IsSoundFile(const QString& path) {
    return ExtensionIn(path, {"aiff", "au", "mid", "wav", "mp3", "snd"});
}

bool NDocument::IsMovieFile(const QString& path) {
    return ExtensionIn(path, {"mp4", "m4v", "mpeg", "mpg", "avi", "mov"});
}

bool NDocument::IsPDFFile(const QString& path) {
    // A file counts as PDF by its extension or, failing that, by its type code, so a file named
    // without ".pdf" still counts when its code says so.
    return ExtensionIn(path, {"pdf"}) || FinderType(path) == OSTypeFromText("PDF ");
}
