// A pane that shows the inside of an archive: opening it, moving between its folders, and what follows when
// the pane's archive job ends (a listing shown, changed panes refreshed, extracted members handed on).
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <cstring>
#include <memory>

namespace {

// The last component of a member path as the list names it: a folder's line ends in "/".
QString MemberLastComponent(const QString& member) {
    QString path = member;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

// ---- Opening an archive and moving inside it ----

bool NDocument::ListZipFolder(NFileBrowser* pane, const std::optional<QString>& folder,
                              const QString& select) {
    if (pane == nullptr || pane->iZip == nullptr)
        return false;
    const QByteArray bytes = folder ? folder->toUtf8() : QByteArray();
    pane->iZip->GetListingForFolder(folder && !folder->isEmpty() ? bytes.constData() : nullptr, select);
    pane->LockForLocalZip();
    SetStopButton();
    return true;
}

void NDocument::GetZipListingFor(FileInfoClass* item, NFileBrowser* pane) {
    if (item == nullptr || pane == nullptr || pane->iZip == nullptr || pane->Type() != kPaneLocal ||
        pane->IsLocked())
        return;
    if (!(item->attrib & kAttribFolder)) {
        if (item->spec == nullptr)
            return;
        const QString archive = QString::fromStdString(FSSpecPath(*item->spec));
        pane->iZip->SetFile(archive, item->spec);
        ListZipFolder(pane, std::nullopt, QString());
        return;
    }
    const std::optional<QString> shown = iWC ? iWC->ZipPathOfEntry(pane->iPathSelector, 0) : std::nullopt;
    if (!shown)
        return;
    if (item->name.Text() != nullptr && strcmp(item->name.Text(), "..") == 0) {
        GoLocalFolderUp(pane);
        return;
    }
    const QString folder =
        *shown + QString::fromUtf8(item->name.Text() ? item->name.Text() : "") + QLatin1Char('/');
    ListZipFolder(pane, folder, QStringLiteral(".."));
}

// ---- The end of an archive job ----

void NDocument::ZipProcessFinished(NFileBrowser* pane) {
    if (pane == nullptr || pane->iZip == nullptr)
        return;
    NZIP* zip = pane->iZip;
    pane->UnlockForLocalZip();
    pane->SetTransferIcon(QString());
    SetStopButton();
    if (pane->iBrowserTab)
        pane->iBrowserTab->SetProgressValue(-1);
    pane->ClearTimeStrings();
    if (pane->iStatus)
        pane->iStatus->clear();
    ShowZipFailures(pane);
    const int action = zip->LastAction();
    switch (action) {
    case kZipActionList:
    case kZipActionListSelected:
    case kZipActionRelist:
        ShowZipListing(pane);
        return;
    case kZipActionUnpack:
        // The destination, wherever it is shown, is read again: a skipped member changed nothing there the
        // panes would notice, and the work folder came and went.
        RefreshZipDestination(zip->DestFolder());
        [[fallthrough]];
    case kZipActionCreate:
        for (NFileBrowser* each : {pane, BesidePane(pane, iWC)})
            if (each != nullptr && each->ContainsZipListing() == nullptr)
                RefreshBrowser(each, false);
        return;
    case kZipActionUnpackEdit:
    case kZipActionUnpackView:
    case kZipActionUnpackOpen:
    case kZipActionUnpackUpload:
        if (action == kZipActionUnpackUpload)
            ReleaseZipUploadTarget(pane);
        HandExtractedMembers(pane, action);
        return;
    default:
        return;
    }
}

void NDocument::RefreshZipDestination(const QString& folder) {
    FSSpec spec;
    if (folder.isEmpty() || !CPathToFSSpec(QFile::encodeName(folder).constData(), nullptr, &spec))
        return;
    if (NMain* main = NMain::Shared())
        main->RefreshAllLocalBrowsersWithDir(spec);
    else
        RefreshLocalBrowsersWithDir(spec);
}

void NDocument::ShowZipFailures(NFileBrowser* pane) {
    // Every run that failed on the way, in one sheet: the job itself went on past each of them.
    const QList<NZIP::Failure> failures = pane->iZip->TakeFailures();
    if (failures.isEmpty())
        return;
    QString text;
    for (const NZIP::Failure& failure : failures)
        text += failure.name + QStringLiteral(": ") + failure.message + QLatin1Char('\n');
    NQuestion::ShowErrorSheet(text, QString::fromLatin1(kArchiveJobErrorsTitleKey), Window());
}

void NDocument::ReleaseZipUploadTarget(NFileBrowser* pane) {
    // Copy to Other Pane held the server pane while the members were taken out; a pane that runs a command
    // of its own is freed by that command's end.
    NFileBrowser* target = ZipUploadTarget(pane);
    if (target != nullptr && target->IsLocked() && target->iAsyncCommand == kCmdIdle)
        target->Unlock();
}

void NDocument::ShowZipListing(NFileBrowser* pane) {
    NZIP* zip = pane->iZip;
    const CFileInfoList* listing = zip->Listing();
    if (zip->ListingFailed() || listing == nullptr || listing->IsEmpty()) {
        ZipListingFailed(pane);
        return;
    }
    pane->iListing = *listing;
    const QString select = zip->NameToSelect();
    // The folder shown names the tab, as a local folder's name does: the archive's at its top level.
    if (pane->iTabs) {
        const QString shown =
            zip->Folder().isEmpty() ? zip->Archive() : zip->Archive() + QLatin1Char('/') + zip->CFolder();
        pane->iTabs->SetTitleForTabWithBrowser(pane, shown);
    }
    if (zip->LastAction() == kZipActionRelist) {
        zip->SetLastAction(kZipActionList);
        ShowListingInSteps(pane, select);
        pane->SetPlacardInfo();
        return;
    }
    const QString folder = zip->Folder();
    const bool opened = zip->LastAction() == kZipActionListSelected;
    const FSSpec* archive = folder.isEmpty() || opened ? zip->ArchiveSpec() : nullptr;
    if (iWC) {
        if (opened)
            iWC->FillZipFolderInCombo(pane->iPathSelector, zip->Archive(), folder, archive);
        else
            iWC->AddZipFolderToCombo(pane->iPathSelector, zip->CFolder(), folder, archive);
    }
    ShowListingInSteps(pane, select);
    // The counts of the folder left would stay: a new listing may keep the selected row's place.
    pane->SetPlacardInfo();
    if (iWC)
        pane->SetCurrentPathString(iWC->GetZipPathFromCombo(pane->iPathSelector, zip->ArchiveName()));
    // Every folder shown is a place to go back to, however the pane got there; going back or forward
    // lists the place that is current already, which adds nothing.
    if (pane->BackFwd())
        pane->BackFwd()->AddPath(folder, zip->Archive());
}

void NDocument::ZipListingFailed(NFileBrowser* pane) {
    NZIP* zip = pane->iZip;
    if (zip->LastAction() == kZipActionRelist)
        zip->SetLastAction(kZipActionList);
    // A tool that was stopped or could not start has nothing to say: the pane keeps what it showed.
    if (zip->ListingError().isEmpty())
        return;
    NQuestion::ShowSheet(LoadLocalized(QString::fromLatin1(kArchiveUnreadableKey))
                             .arg(zip->ArchiveName(), zip->ListingError()),
                         kQuestionOK, 0, Window());
    // Opened from its folder, the archive leaves the pane there with its row selected. A pane inside an
    // archive that can no longer be read, whose path pop-up the move began to change, goes back to that
    // folder.
    if (!iWC || !iWC->ZipPathOfEntry(pane->iPathSelector, 0))
        return;
    const QByteArray holder = QFile::encodeName(QFileInfo(zip->Archive()).path());
    FSRef ref;
    FSSpec folder;
    if (FSPathMakeRef(holder.constData(), &ref, nullptr) == noErr && FSRefMakeFSSpec(&ref, &folder) == noErr)
        RefreshBrowserAndCombo(pane, &folder, zip->ArchiveName());
}

void NDocument::HandExtractedMembers(NFileBrowser* pane, int action) {
    NZIP* zip = pane->iZip;
    QFile list(pane->iTmpZipFile);
    if (pane->iTmpZipFile.isEmpty() || !list.open(QIODevice::ReadOnly))
        return;
    QStringList paths;
    const QString destination = zip->DestFolder();
    while (!list.atEnd()) {
        QByteArray line = list.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const QString name = MemberLastComponent(NZIP::ConvertName(line.constData()));
        if (name.isEmpty())
            continue;
        const QString path = destination + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path))
            continue;
        paths << path;
    }
    switch (action) {
    case kZipActionUnpackEdit:
        // Edited where they were taken out to, as local files.
        for (const QString& path : paths) {
            FSSpec spec;
            if (CPathToFSSpec(QFile::encodeName(path).constData(), nullptr, &spec))
                EditLocalFile(spec, EditorFor(path));
        }
        return;
    case kZipActionUnpackView:
        for (const QString& path : paths)
            ViewFilePath(path);
        return;
    case kZipActionUnpackOpen:
        OpenLocalFiles(paths);
        return;
    case kZipActionUnpackUpload:
        FinishZipUploading(pane, paths);
        return;
    default:
        return;
    }
}

NFileBrowser* NDocument::ZipUploadTarget(NFileBrowser* pane) const {
    const CServerInfo* server = pane->iZip->Server();
    // The pane the members were dropped on, also in another window: there and nowhere else.
    if (NFileBrowser* target = pane->iZip->UploadTarget())
        return IsBrowserConnected(target, server) ? target : nullptr;
    if (NFileBrowser* beside = BesidePane(pane, iWC); IsBrowserConnected(beside, server))
        return beside;
    if (pane->iTabs != nullptr)
        for (NFileBrowser* each : pane->iTabs->Browsers())
            if (IsBrowserConnected(each, server))
                return each;
    return nullptr;
}

void NDocument::FinishZipUploading(NFileBrowser* pane, const QStringList& paths) {
    if (pane == nullptr || pane->iZip == nullptr || paths.isEmpty())
        return;
    NFileBrowser* target = ZipUploadTarget(pane);
    // The server pane's own document uploads: its window shows the transfer and its questions.
    auto* owner = target != nullptr ? dynamic_cast<NDocument*>(target->Delegate()) : nullptr;
    if (owner == nullptr) {
        NotUploadedFromZip(pane);
        return;
    }
    // The upload folder is a full path on the server, and a drop row names a folder below the pane's own.
    const QByteArray folder = QByteArray(pane->iZip->UploadFolder() ? pane->iZip->UploadFolder() : "");
    QByteArray shown = QByteArray(target->RealFileName(target->iRemotePath).Text());
    while (shown.size() > 1 && shown.endsWith('/'))
        shown.chop(1);
    const QByteArray below = shown.endsWith('/') ? shown : shown + '/';
    std::unique_ptr<FileInfoClass> row;
    if (!folder.isEmpty() && folder != shown && folder != below) {
        if (!folder.startsWith(below)) {
            NotUploadedFromZip(pane);
            return;
        }
        row = std::make_unique<FileInfoClass>(folder.mid(below.size()).constData(), 0, kCopyHeadQueued,
                                              static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                              nullptr);
    }
    owner->CopyLocalFilesToRemoteFromArray(paths, row.get(), target, false);
}

void NDocument::NotUploadedFromZip(NFileBrowser* pane) {
    NQuestion::ShowSheet(
        LoadLocalized(QString::fromLatin1(kArchiveNotUploadedKey)).arg(pane->iZip->ArchiveName()),
        kQuestionOK, 0, Window());
}
