// Remote previews. A picture, sound or movie selected in a remote pane is fetched by the pane's own preview
// task half a second after the selection settles, so that moving through a list starts no download per
// row, into a folder made for that one copy; the copy then stays in the pane's offline cache. Only a copy
// that arrived whole is kept or shown: a failed or stopped fetch takes its folder with it.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileInfoClass.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace document;

namespace {

constexpr int kPreviewNothing = 0;
// The job percent of a progress word: bits 8-15, 255 when the worker has none.
constexpr uint32_t kNoPercent = 255;
// A download's binary transfer: a preview shows the file's own bytes.
constexpr UInt64 kBinaryTransfer = 2;

bool FetchedForPreview(const FileInfoClass* entry, const QString& name) {
    return (entry->attrib & (kAttribFolder | kAttribVolume)) == 0 &&
           (NDocument::IsGraphicsFile(name) || NDocument::IsSoundFile(name) || NDocument::IsMovieFile(name));
}

} // namespace

QString document::MakeOwnFolderCopy(const QByteArray& name, QString* folder) {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kestrow-preview-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    *folder = QFile::decodeName(pattern);
    const QByteArray path = pattern + '/' + name;
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        rmdir(pattern.constData());
        folder->clear();
        return {};
    }
    close(fd);
    return QFile::decodeName(path);
}

std::shared_ptr<NPreviewPool> NDocument::CM() {
    if (!iCM)
        if (NPreviewTaskLink* previews = NMain::Shared()->iPreviewTasks)
            iCM = previews->NewPool();
    return iCM;
}

const NDocument::RemotePreviewFetch* NDocument::RunningFetch(const NFileBrowser* pane) const {
    for (const auto& [task, fetch] : iPVFetches)
        if (pane != nullptr && task == pane->iFtpPV.get())
            return &fetch;
    return nullptr;
}

void NDocument::FillPreviewRemoteInfo(NFileBrowserRow* row, NFileBrowser* pane) {
    AbortPreviewLoader();
    if (row == nullptr || pane == nullptr || !RemotePreviewShown())
        return;
    FileInfoClass* entry = row->ItemID();
    if (entry == nullptr) {
        SetCurrentPreviewPane(pane);
        return;
    }
    const QString relative = row->RelativePath();
    // A row asked for again (its size came in, say) while its copy is on the way waits for that copy.
    const RemotePreviewFetch* running = RunningFetch(pane);
    if (running != nullptr && running->relativePath == relative && pane->iFtpPV->Running())
        return;
    // Another row: what was on its way for the pane is not wanted any more.
    if (iPVDelayPane != nullptr && iPVDelayPane != pane)
        iPVDelayPane->iPVLastObject.clear();
    iPVDelay.stop();
    pane->iPVLastObject.clear();
    if (running != nullptr && pane->iFtpPV)
        pane->iFtpPV->AbortCurrentCommand();

    if (FetchedForPreview(entry, row->iName) && !pane->IsLocked()) {
        ShowRemoteGeneralInfo(row, pane);
        QString copy = pane->FileExistsInOffline(relative);
        // The file changed on the server since its copy was fetched: the copy goes and the file is fetched
        // again.
        if (!copy.isEmpty() && pane->OfflineStamp(relative) != ListedStamp(entry)) {
            pane->RemoveFile(relative);
            QDir(QFileInfo(copy).path()).removeRecursively();
            copy.clear();
        }
        if (!copy.isEmpty()) {
            ShowFetchedCopy(copy);
        } else if (pane->iFtpPV) {
            pane->iPVLastObject = relative;
            iPVDelayPane = pane;
            // Wired on its first use: most documents never preview a remote file.
            if (!iPVDelay.isSingleShot()) {
                iPVDelay.setSingleShot(true);
                connect(&iPVDelay, &QTimer::timeout, this, [this] { DelayedPreview(iPVDelayPane); });
            }
            iPVDelay.start(kRemotePreviewDelayMs);
        }
    } else if (row->iName != QLatin1String("..")) {
        ShowRemoteGeneralInfo(row, pane);
    } else {
        ShowRemoteGeneralInfo(nullptr, pane);
    }
    SetCurrentPreviewPane(pane);
}

QString NDocument::ListedStamp(const FileInfoClass* entry) {
    if (entry == nullptr)
        return QString();
    return QStringLiteral("%1 %2.%3.%4")
        .arg(entry->size)
        .arg(entry->time.highSeconds)
        .arg(entry->time.lowSeconds)
        .arg(entry->time.fraction);
}

void NDocument::DelayedPreview(NFileBrowser* pane) {
    if (pane == nullptr || !pane->iFtpPV || pane->iPVLastObject.isEmpty())
        return;
    // The last fetch's client is still being let go: this one starts when that one has ended.
    if (pane->iFtpPV->Running()) {
        pane->iFtpPV->AbortCurrentCommand();
        return;
    }
    const QString relative = std::exchange(pane->iPVLastObject, QString());
    if (!RemotePreviewShown() || pane->IsLocked() || pane->iType != kPaneRemote)
        return;
    NFileBrowserRow* row = pane->GetRowNamed(relative);
    FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    // The copy is written under the name the server listed: a name that would address anything but a new
    // file in the copy's own folder is not fetched at all.
    const QByteArray name = entry != nullptr ? CStringText(entry->cname).toUtf8() : QByteArray();
    if (entry == nullptr || !RemoteRowIsSafe(row, pane) || !IsSafeLocalName(name.constData(), name.size()))
        return;
    QString folder;
    const QString file = MakeOwnFolderCopy(name, &folder);
    FSSpec target;
    if (file.isEmpty() || FSMakeFSSpec(PathParent(folder.toStdString()).c_str(),
                                       PathLastComponent(folder.toStdString()).c_str(), &target) != noErr) {
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        return;
    }
    CFileInfoList list;
    const XString remoteFolder = pane->RealFileName(pane->iRemotePath);
    auto* header =
        new FileInfoClass(remoteFolder.Text() != nullptr ? remoteFolder.Text() : "", kBinaryTransfer,
                          kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    header->SetFSSpec(&target);
    list.Add(header);
    auto* item = new FileInfoClass(*entry);
    item->name = pane->RealFileName(relative);
    // A link to a file is fetched as the file it leads to: the server follows the name it is asked for,
    // where the download would pass a link by.
    item->attrib &= ~kAttribAlias;
    list.Add(item);
    const std::unique_ptr<CServerInfo> record = QueueServerRecord(pane);
    pane->iFtpPV->SetServerInfo(record.get());
    pane->iFtpPV->SetInfo(file);
    if (!pane->iFtpPV->BeginAsyncCommand(kCmdConnectAndDownload, &list)) {
        QDir(folder).removeRecursively();
        return;
    }
    // A pane that went while its copy was on the way took its task along: its folder goes here.
    std::erase_if(iPVFetches, [](const auto& gone) {
        if (gone.second.pane)
            return false;
        QDir(gone.second.folder).removeRecursively();
        return true;
    });
    iPVFetches.push_back(
        {pane->iFtpPV.get(), {pane, folder, file, relative, ListedStamp(entry), entry->size > 0}});
    ShowRemoteFetchProgress(0);
    SetCurrentPreviewPane(pane);
}

void NDocument::FtpTask_Progress(const void* record, NPreviewTask*, long msgId) {
    if (record == nullptr || (msgId != kMsgJobProgress && msgId != kMsgJobProgressSpeed))
        return;
    uint32_t word = 0;
    std::memcpy(&word, record, sizeof word);
    const uint32_t percent = (word >> 8) & 0xFF;
    if (percent != kNoPercent && (word & 0xFFFF) != 0xFFFF)
        ShowRemoteFetchProgress(static_cast<int>(std::min<uint32_t>(percent, 100)));
}

void NDocument::FtpTask_CommandFinished(int result, NPreviewTask* sender) {
    const auto at = std::find_if(iPVFetches.begin(), iPVFetches.end(),
                                 [sender](const auto& fetch) { return fetch.first == sender; });
    if (at == iPVFetches.end())
        return;
    const RemotePreviewFetch fetch = at->second;
    iPVFetches.erase(at);
    ShowRemoteFetchProgress(-1);
    NFileBrowser* pane = fetch.pane.data();
    // An empty file where the server listed bytes is no copy: nothing arrived under its name.
    const QFileInfo copy(fetch.file);
    const bool whole = result == kFtpNoErr && copy.isFile() && (copy.size() > 0 || !fetch.listedBytes);
    if (whole && pane != nullptr) {
        // The download gives the copy the server's permissions; the copy stays this user's alone.
        chmod(QFile::encodeName(fetch.file).constData(), 0600);
        pane->SetFileIntoOffline(fetch.relativePath, fetch.file, fetch.listed);
        // Shown only while its row is still the one the pane shows in the drawer.
        const std::vector<NFileBrowserRow*> selected = pane->SelectedRows();
        if (RemotePreviewShown() && selected.size() == 1 &&
            selected.front()->RelativePath() == fetch.relativePath)
            ShowFetchedCopy(fetch.file);
    } else {
        // Whatever arrived of the file is no copy of it.
        if (pane != nullptr)
            pane->RemoveFile(fetch.relativePath);
        QDir(fetch.folder).removeRecursively();
        SetCurrentPreviewPane(nullptr);
    }
    // A row chosen while this fetch was being stopped.
    if (pane != nullptr && !pane->iPVLastObject.isEmpty() && !iPVDelay.isActive())
        DelayedPreview(pane);
}

void NDocument::StopRemotePreview(NFileBrowser* pane) {
    if (pane == nullptr || pane->iType != kPaneRemote)
        return;
    if (iPVDelayPane == pane)
        iPVDelay.stop();
    pane->iPVLastObject.clear();
    if (pane->iFtpPV)
        pane->iFtpPV->AbortCurrentCommand();
}

// ---- The drawer's parts ----

bool NDocument::RemotePreviewShown() const {
    return iPVDrawerIsOpen && iWC != nullptr;
}

void NDocument::ShowRemoteGeneralInfo(NFileBrowserRow* row, NFileBrowser*) {
    if (iWC == nullptr)
        return;
    const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    if (entry == nullptr) {
        iWC->SetPreView(kPreviewNothing);
        return;
    }
    FillPreviewGeneralInfo(row, QString(), QString::fromUtf8(entry->perm.Text() ? entry->perm.Text() : ""),
                           QString());
}

void NDocument::ShowRemoteFetchProgress(int percent) {
    if (iWC == nullptr)
        return;
    const bool shown = percent >= 0;
    if (iWC->iPVProgress != nullptr) {
        iWC->iPVProgress->setText(shown ? QString::asprintf("%d%%", percent) : QString());
        iWC->iPVProgress->setVisible(shown);
    }
    QWidget* fetch = iWC->PVFetchView();
    if (fetch == nullptr)
        return;
    fetch->setVisible(shown);
    if (auto* bar = fetch->findChild<QProgressBar*>())
        bar->setValue(shown ? percent : 0);
}

void NDocument::ShowFetchedCopy(const QString& path) {
    FillPreviewRemotePath(path);
}

void NDocument::SetCurrentPreviewPane(NFileBrowser* pane) {
    if (iWC != nullptr)
        iWC->iCurrentPVBrowser = pane;
}

void NDocument::AbortPreviewLoader() {
    if (iImageLoaderPV)
        iImageLoaderPV->Abort();
}
