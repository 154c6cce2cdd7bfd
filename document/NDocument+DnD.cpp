// The roads by which items travel between panes: the copy button's choice of road, the entries of drops
// and pastes, local copies, and the feedback once a job is queued. The remote roads live in
// NDocument+DnDRemote.cpp, the archive roads in NDocument+DnDZip.cpp.

#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/NMacFS.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace document;

namespace {

// The local paths a drag or paste carries.
QStringList PathsOf(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << LocalPathText(LocalFileBytes(url));
    return paths;
}

// A paste of items that were cut; a drag (or a copy) is never one.
bool PastedCut(const QMimeData* data, bool drag) {
    return !drag && data->data(QString::fromLatin1(kPromiseDragType)) == kPromiseDragCut;
}

void SetStatus(NFileBrowser* pane, const QString& text, const char* colour) {
    if (!pane->iStatus)
        return;
    pane->iStatus->setText(text);
    pane->iStatus->setStyleSheet(colour ? QStringLiteral("color: %1;").arg(QLatin1String(colour))
                                        : QString());
}

// Other programs hand a folder over with a trailing slash; the item is the folder itself.
std::string LocalItemPath(const QString& path) {
    std::string local = LocalPathBytes(path);
    while (local.size() > 1 && local.back() == '/')
        local.pop_back();
    return local;
}

// A selection of many thousand items is walked while the window waits: one lstat per plain file or folder
// gives what UpdateFromDisk would, without its second look-up. Links (and anything odd) are left to it.
// Items of one folder are looked at from that folder's descriptor, so the kernel walks its path once.
bool PlainItemFromDisk(FileInfoClass* item, int folder) {
    // UpdateFromDisk refuses longer paths; so must this, or the list would differ.
    constexpr size_t kLongestPath = 2047;
    const FSSpec& spec = *item->spec;
    const size_t length = spec.parent.size() + (spec.parent.back() == '/' ? 0 : 1) + spec.name.size();
    struct stat st;
    if (folder < 0 || length > kLongestPath ||
        fstatat(folder, spec.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return false;
    FSCatalogInfo info;
    FSCatalogInfoFromStat(st, &info);
    item->attrib = S_ISDIR(st.st_mode) ? static_cast<UInt32>(kAttribFolder) : 0u;
    item->size = SizeFromCatalogInfo(kSizeModeDataLogical, &info);
    return true;
}

struct LocalItem {
    FileInfoClass* item;
    int folder; // descriptor of the item's folder, or -1
    bool plain; // described by one look from the folder
};

// Each look is a system call of a few microseconds, but on a busy machine a thousand of them hold the click
// for tens of milliseconds: a selection of more than a few hundred items is shared among a few threads; each
// item is touched by one thread only.
void LookAtPlainItems(std::vector<LocalItem>* items) {
    constexpr size_t kItemsPerThread = 256;
    constexpr size_t kMostThreads = 4;
    const auto look = [items](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            (*items)[i].plain = PlainItemFromDisk((*items)[i].item, (*items)[i].folder);
    };
    const size_t count = items->size();
    const size_t threads = std::clamp<size_t>(
        std::min<size_t>(count / kItemsPerThread, std::thread::hardware_concurrency()), 1, kMostThreads);
    std::vector<std::thread> helpers;
    const size_t share = (count + threads - 1) / threads;
    size_t from = share;
    try {
        for (; from < count; from += share)
            helpers.emplace_back(look, from, std::min(count, from + share));
    } catch (const std::system_error&) {
        // No thread to spare: the rest is done here.
        look(from, count);
    }
    look(0, std::min(count, share));
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

// ---- The copy button ----

void NDocument::UpDownCopy(NFileBrowser* sender) {
    NFileBrowser* source = sender ? sender : SelectedBrowser();
    if (source == nullptr)
        return;
    NFileBrowser* target = BesidePane(source, iWC);
    // The other side's pane under the address book is not on screen: nothing goes into its folder unseen.
    if (target != nullptr && PaneIsCovered(target))
        return;
    const bool sourceLocal = source->Type() == kPaneLocal;
    const bool targetLocal = target != nullptr && target->Type() == kPaneLocal;
    const bool targetZip = targetLocal && target->ContainsZipListing() != nullptr;

    std::vector<NFileBrowserRow*> rows;
    source->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (source->GetNextFileRowSel(&row))
        if (row != nullptr && row->iName != QLatin1String(".."))
            rows.push_back(row);

    if (sourceLocal && source->ContainsZipListing() != nullptr) {
        CopyZipFilesToLocalRemoteFromArray(ZipMemberNames(rows), source);
        return;
    }
    if (target == nullptr || rows.empty())
        return;
    // The button follows the rules of a drop onto the target's list, and says what a drop shows by refusing.
    const auto allowed = [&](int kind) {
        return TransferAllowed(target->TransferRule(kind, source, QString(), nullptr, false, false));
    };
    if (sourceLocal) {
        QStringList paths;
        for (NFileBrowserRow* each : rows)
            if (const FileInfoClass* entry = each->ItemID(); entry && entry->spec)
                paths << LocalPathText(FSSpecPath(*entry->spec));
        if (targetZip)
            CopyLocalFilesToZip(paths, nullptr, target);
        else if (!allowed(targetLocal ? kDragFilesLocal : kDragFilesRemote))
            return;
        else if (targetLocal)
            CopyLocalFilesToLocalFromArray(paths, nullptr, target, kMoveNever);
        else
            CopyLocalFilesToRemoteFromArray(paths, nullptr, target, false);
        return;
    }
    if (source->Type() != kPaneRemote)
        return;
    if (targetLocal && !targetZip) {
        // A remote selection copied onto a plain local pane lands in the folder that pane shows.
        if (target->iCurrentDirSpec && allowed(kDragPromiseLocal))
            CopyRemoteFilesToLocal(QList<NFileBrowserRow*>(rows.begin(), rows.end()), source,
                                   LocalFileUrl(FSSpecPath(*target->iCurrentDirSpec)));
        return;
    }
    source->iPromisedNodes.clear();
    for (NFileBrowserRow* each : rows)
        source->iPromisedNodes.push_back(NFileBrowserRow::CopyForPaste(*each));
    NFileBrowser::PromiseDragSourcePane = source;
    if (targetZip)
        CopyRemoteFilesToZip1(source, nullptr, target);
    else if (allowed(kDragPromiseRemote))
        CopyRemoteFilesToRemote(source, nullptr, target);
    source->iPromisedNodes.clear();
    NFileBrowser::PromiseDragSourcePane = nullptr;
}

// ---- Drops and pastes ----

bool NDocument::CopyLocalFilesToRemote(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane,
                                       bool drag) {
    if (data == nullptr || !data->hasUrls())
        return false;
    return CopyLocalFilesToRemoteFromArray(PathsOf(data), row, pane, PastedCut(data, drag));
}

bool NDocument::CopyLocalFilesToLocal(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane,
                                      int moveRule) {
    if (data == nullptr || !data->hasUrls())
        return false;
    return CopyLocalFilesToLocalFromArray(PathsOf(data), row, pane, moveRule);
}

bool NDocument::TransferAllowed(const TransferAnswer& answer) {
    if (answer.operation != kDropNone)
        return true;
    if (answer.refusal != nullptr)
        NQuestion::ShowSheetFromRes(QString::fromLatin1(answer.refusal), answer.about, kQuestionOK, 0,
                                    Window());
    return false;
}

// ---- Local to local ----

bool NDocument::CopyLocalFilesToLocalFromArray(const QStringList& paths, FileInfoClass* row,
                                               NFileBrowser* pane, int moveRule) {
    if (pane == nullptr || paths.isEmpty() || !pane->iLocalCopier || pane->iLocalCopyInProgress)
        return false;
    FSSpec destination{};
    if (row != nullptr && row->spec != nullptr)
        destination = *row->spec;
    else if (pane->iCurrentDirSpec)
        destination = *pane->iCurrentDirSpec;
    if (destination.vRefNum == 0)
        return false;
    // Whatever goes into the Trash goes with its restore record, as the desktop's Trash expects.
    if (FSSpecIsTrashFolder(&destination)) {
        std::vector<std::string> local;
        for (const QString& path : paths)
            local.push_back(LocalPathBytes(path));
        MoveLocalPathsToTrash(local);
        RefreshLocalBrowsers();
        return true;
    }
    bool move = moveRule == kMoveAlways;
    if (moveRule == kMoveWithModifier) {
        const Qt::KeyboardModifiers keys =
            iKeyboardModifiers ? iKeyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
        move = (KeyModFromQt(keys) & kKeyModOption) != 0;
    }
    CFileInfoList items;
    AddLocalItems(&items, paths);
    TellOfVanishedItems(paths, items.GetCount());
    if (items.IsEmpty())
        return false;
    // Nothing can copy past a folder the user may not write: say so, and touch nothing.
    const QString folder = QString::fromStdString(FSSpecPath(destination));
    CFStringRef folderText = CFStringCreateWithQString(folder);
    const bool readOnly = NMacFS::FolderIsReadOnly(folderText);
    CFRelease(folderText);
    if (readOnly || access(FSSpecPath(destination).c_str(), W_OK) != 0) {
        NQuestion::ShowSheetFromRes(QString::fromLatin1(kReadOnlyDestinationKey), folder, kQuestionOK, 0,
                                    Window());
        return false;
    }
    if (!StartLocalCopierRun(pane->iLocalCopier.get(), &items, &destination, move))
        return false;
    SetProgressForCopy(false, pane);
    SetStatusKey(pane, move ? kStatLocalMove : kStatLocalCopy);
    pane->SetTransferIcon(QString::fromLatin1(kLocalCopyImage));
    pane->LockForLocal();
    SetStopButton();
    return true;
}

void NDocument::AddLocalItems(CFileInfoList* list, const QStringList& paths) {
    // A selection comes from one folder: its normal form and descriptor are made once, not per item.
    std::string rawParent;
    FSSpec spec;
    bool haveParent = false, parentOk = false;
    std::vector<int> folders;
    std::vector<LocalItem> items;
    items.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths) {
        const std::string local = LocalItemPath(path);
        const size_t slash = local.rfind('/');
        std::string_view name =
            slash == std::string::npos ? std::string_view(local) : std::string_view(local).substr(slash + 1);
        name = name.substr(0, name.find('\0')); // the name as the file system can take it
        if (name.empty() || name == "." || name == "..")
            continue;
        const std::string_view parent = slash == std::string::npos ? std::string_view()
                                        : slash == 0               ? std::string_view("/")
                                                                   : std::string_view(local).substr(0, slash);
        if (!haveParent || parent != rawParent) {
            haveParent = true;
            rawParent = parent;
            parentOk = FSMakeFSSpec(rawParent.c_str(), std::string(name).c_str(), &spec) == noErr;
            // Without a descriptor every item of this folder takes the long road; a selection from many
            // folders (a search's) must not use up the descriptors the program's other work needs.
            constexpr size_t kMostFolders = 64;
            folders.push_back(parentOk && folders.size() < kMostFolders
                                  ? open(spec.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                  : -1);
        }
        if (!parentOk)
            continue;
        spec.name = name;
        items.push_back({new FileInfoClass(&spec, spec.name.c_str(), 0, 0,
                                           static_cast<const UTCDateTime*>(nullptr), nullptr, 0),
                         folders.back(), false});
    }
    LookAtPlainItems(&items);
    for (const int folder : folders)
        if (folder >= 0)
            close(folder);
    for (LocalItem& each : items)
        if (!(each.plain || each.item->UpdateFromDisk(nullptr, kSizeModeDataLogical)) ||
            !list->Add(each.item))
            delete each.item;
}

void NDocument::TellOfVanishedItems(const QStringList& paths, int listed) {
    if (listed >= paths.size())
        return;
    // Only items that are gone are named: empty paths and "." or ".." name nothing to copy.
    constexpr qsizetype kMostNamed = 10;
    QStringList gone;
    qsizetype more = 0;
    for (const QString& path : paths) {
        const std::string local = LocalItemPath(path);
        struct stat st;
        if (local.empty() || lstat(local.c_str(), &st) == 0)
            continue;
        if (gone.size() < kMostNamed)
            gone << ShownLocalPath(local);
        else
            ++more;
    }
    if (gone.isEmpty())
        return;
    if (more > 0)
        gone << QStringLiteral("… (+%1)").arg(more);
    NQuestion::ShowSheetFromRes(QString::fromLatin1(kItemsGoneKey), gone.join(QLatin1Char('\n')), kQuestionOK,
                                0, Window());
}

// ---- Feedback once a job is queued ----

void NDocument::NotifyOfAddedItem(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    const QString queued = LoadLocalized(QString::fromLatin1(kStatQueued));
    SetStatus(pane, queued, "yellow");
    // The pane owns the timers: a pane that goes takes its blink with it.
    QTimer::singleShot(kQueuedBlinkOffMs, pane, [pane] { SetStatus(pane, QString(), "yellow"); });
    QTimer::singleShot(kQueuedBlinkOnMs, pane, [pane, queued] { SetStatus(pane, queued, "yellow"); });
    QTimer::singleShot(kQueuedBlinkEndMs, pane, [pane] {
        SetStatus(pane, LoadLocalized(QString::fromLatin1(kStatConnected)), nullptr);
    });
    UserDefaults& defaults = UserDefaults::Standard();
    if (defaults.BoolForKey(QStringLiteral("openTQ")) && NMain::Shared() && NMain::Shared()->iMTM)
        NMain::Shared()->iMTM->ShowWindow();
    if (defaults.BoolForKey(QStringLiteral("tqNotify")))
        sound::PlayEvent("Tink");
}

// ---- Handing a job over ----

bool NDocument::AddTransferTasks(int kind, CFileInfoList* list, const CServerInfo* server,
                                 const QString& remotePath, const QString& localPath, NFileBrowser* pane) {
    if (iTransferQueue == nullptr) {
        // Until the transfer queue takes jobs, the pane's own client runs them as a droplet window does; the
        // pane's status and progress then tell of the job, so no blink says it was queued.
        return BeginAsyncCommand(kind == kQueueUpload ? kCmdUpload : kCmdDownload, list, pane);
    }
    if (!iTransferQueue->AddTasks(kind, list, server, remotePath, localPath))
        return false;
    NotifyOfAddedItem(pane);
    return true;
}
