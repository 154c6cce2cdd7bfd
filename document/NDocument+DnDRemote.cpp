// The remote roads between panes: uploads, downloads, server-to-server copies and copies or moves inside
// one server. Names and paths sent to a server are its own byte strings, built whole however long.

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/strings/KestString.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/WndController.h"

#include <QDir>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace document;

namespace {

int PathStyle(const NFileBrowser* pane) {
    return pane != nullptr && pane->iFtp ? pane->iFtp->pathStyle : kPathStyleUnix;
}

const char* Separator(const NFileBrowser* pane) {
    return PathStyle(pane) == kPathStyleDos ? "\\" : "/";
}

QString ParentOf(const QString& relativePath) {
    const qsizetype cut = relativePath.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : relativePath.left(cut);
}

FileInfoClass* NewHeader(const XString& name, UInt64 size, UInt32 attrib, const QString& cname) {
    auto* header = new FileInfoClass(name.Text() ? name.Text() : "", size, attrib,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    header->cname = CString(cname.toUtf8().constData());
    return header;
}

// A copy of each row's entry named by its server-encoded relative path; folders of a VMS-like server end
// in ".DIR". Answers whether a folder or a link was among them.
bool AddRemoteItems(CFileInfoList* list, const QList<NFileBrowserRow*>& rows, const NFileBrowser* pane) {
    bool folders = false;
    for (NFileBrowserRow* row : rows) {
        if (row == nullptr || row->ItemID() == nullptr || !RemoteRowIsSafe(row, pane))
            continue;
        auto* item = new FileInfoClass(*row->ItemID());
        item->name = pane->RealFileName(row->RelativePath());
        if ((item->attrib & kAttribFolder) && PathStyle(pane) == kPathStyleVms)
            item->name += ".DIR";
        folders = folders || (item->attrib & (kAttribFolder | kAttribAlias)) != 0;
        if (!list->Add(item))
            delete item;
    }
    return folders;
}

// What a road changes on the panes before its job is handed over, put back when the job is refused: a
// command still running on a busy pane refreshes (or not) as it was told when it started.
class KeptUnlessStarted {
public:
    KeptUnlessStarted(QPointer<NFileBrowser>& promiseSource, std::initializer_list<NFileBrowser*> panes)
        : promiseSource(promiseSource), oldSource(promiseSource) {
        for (NFileBrowser* pane : panes)
            if (pane != nullptr)
                flags.emplace_back(pane, pane->iNeedRefresh);
    }
    ~KeptUnlessStarted() {
        if (started)
            return;
        promiseSource = oldSource;
        for (const auto& [pane, flag] : flags)
            pane->iNeedRefresh = flag;
    }
    bool Started(bool answer) {
        started = answer;
        return answer;
    }

private:
    QPointer<NFileBrowser>& promiseSource;
    QPointer<NFileBrowser> oldSource;
    std::vector<std::pair<NFileBrowser*, bool>> flags;
    bool started = false;
};

// A listing is the server's word: a name that is "." or "..", or holds a separator or a line break (which
// would end a command line early) could name a place outside the folder the item goes to, on this
// computer or on another server. Such a row, or a row below such a folder, travels on no road.
bool ListedNameIsSafe(const XString& name, const NFileBrowser* pane) {
    const std::string_view text(name.Text() ? name.Text() : "", static_cast<size_t>(name.Length()));
    if (text.empty() || text == "." || text == "..")
        return false;
    if (text.find_first_of("/\r\n") != std::string_view::npos)
        return false;
    return PathStyle(pane) != kPathStyleDos || text.find('\\') == std::string_view::npos;
}

} // namespace

bool document::RemoteRowIsSafe(const NFileBrowserRow* row, const NFileBrowser* pane) {
    for (; row != nullptr; row = row->pParent)
        if (row->ItemID() != nullptr && !ListedNameIsSafe(row->ItemID()->name, pane))
            return false;
    return true;
}

// ---- The server record a queued job carries ----

std::unique_ptr<CServerInfo> NDocument::QueueServerRecord(const NFileBrowser* pane) {
    if (pane == nullptr || !pane->iConnectInfo)
        return nullptr;
    auto record = std::make_unique<CServerInfo>(*pane->iConnectInfo);
    if (!pane->iFtp)
        return record;
    // A user and password typed on the login sheet (or for ssh's prompt) live only in the pane's client,
    // and neither the pane's record nor the client's copy of it holds them: the queue logs in with what the
    // pane logged in with (behind a firewall too: the client composes what its firewall takes only as it
    // sends it).
    const bool sftp = record->protocol == kServerProtocolSftp;
    const CFtpClient& client = *pane->iFtp;
    if (!client.user.IsEmpty() && !client.password.IsEmpty()) {
        record->user = client.user;
        record->pass = client.password;
    }
    if (sftp)
        record->acc = client.account;
    return record;
}

// ---- Upload ----

bool NDocument::CopyLocalFilesToRemoteFromArray(const QStringList& paths, FileInfoClass* row,
                                                NFileBrowser* pane, bool cut) {
    if (pane == nullptr || paths.isEmpty() || pane->Type() != kPaneRemote)
        return false;
    KeptUnlessStarted kept(iSrcPromiseBrowser, {pane});
    const bool droplet = iWC != nullptr && iWC->iDroplet;
    XString destination("");
    if (row != nullptr && !row->name.IsEmpty()) {
        destination = row->name;
        destination += Separator(pane);
    }
    UInt32 attrib = 0;
    QString cname;
    if (paths.size() == 1 && !droplet) {
        const std::string path = LocalPathBytes(QDir::cleanPath(paths.first()));
        struct stat st;
        if (path.empty() || lstat(path.c_str(), &st) != 0) {
            TellOfVanishedItems(paths, 0);
            return false;
        }
        const std::string name = PathLastComponent(path);
        cname = LocalPathText(name);
        // A name that is no UTF-8 has no other spelling to convert to: the server gets its bytes.
        if (QString::fromStdString(name).contains(QChar::ReplacementCharacter))
            destination += name.c_str();
        else
            destination += pane->RealFileName(cname).Text();
    } else {
        attrib = kCopyHeadSeveral | (row != nullptr && (row->attrib & kCopyHeadQueued) ? kCopyHeadQueued : 0);
        cname = row != nullptr ? CStringText(row->cname) : QString();
    }
    if (droplet)
        attrib |= kCopyHeadQueued;
    if (cut)
        attrib |= kCopyHeadMove;

    CFileInfoList list;
    if (!list.Add(NewHeader(destination, droplet ? 1 : TransferType(), attrib, cname)))
        return false;
    AddLocalItems(&list, paths);
    TellOfVanishedItems(paths, list.GetCount() - 1);
    if (list.GetCount() < 2)
        return false;
    if (row == nullptr)
        pane->iNeedRefresh = true;
    if (droplet)
        return kept.Started(BeginAsyncCommand(kCmdUpload, &list, pane));

    const QString dropName =
        row != nullptr ? QString::fromUtf8(row->name.Text() ? row->name.Text() : "") : QString();
    QString remotePath = dropName;
    XString remoteBytes = row != nullptr ? row->name : XString("");
    if (!pane->iRemotePath.isEmpty()) {
        remoteBytes = pane->RealFileName(pane->iRemotePath);
        if (!dropName.isEmpty()) {
            remotePath = StringByAppendingRemotePathComponent(pane->iRemotePath, dropName, PathStyle(pane));
            remoteBytes.AppendPathComponent(row->name.Text(), PathStyle(pane), false);
        } else {
            remotePath = pane->iRemotePath;
        }
    }
    FileInfoClass* header = nullptr;
    int position = 0;
    list.GetNext(&header, &position);
    header->name = remoteBytes;
    header->attrib |= kCopyHeadQueued;
    const std::unique_ptr<CServerInfo> record = QueueServerRecord(pane);
    const QString localFolder = LocalPathText(PathParent(LocalPathBytes(QDir::cleanPath(paths.last()))));
    return kept.Started(AddTransferTasks(kQueueUpload, &list, record.get(), remotePath, localFolder, pane));
}

// ---- Download ----

bool NDocument::CopyRemoteFilesToLocal(const QList<NFileBrowserRow*>& rows, NFileBrowser* pane,
                                       const QUrl& destination, const QString& srcDir, bool cut) {
    if (pane == nullptr || pane->Type() != kPaneRemote || rows.isEmpty() || !destination.isLocalFile())
        return false;
    const std::string folder = LocalFileBytes(destination);
    FSSpec spec;
    if (folder.empty() ||
        FSMakeFSSpec(PathParent(folder).c_str(), PathLastComponent(folder).c_str(), &spec) != noErr)
        return false;
    if (rows.first() == nullptr || rows.first()->ItemID() == nullptr)
        return false;
    // Items dropped into the Trash are deleted on the server, which asks first.
    if (FSSpecIsTrashFolder(&spec)) {
        const std::vector<NFileBrowserRow*> dropped(rows.begin(), rows.end());
        DeleteDraggedItems(&dropped, pane);
        return true;
    }
    UInt32 attrib = rows.size() > 1 ? kCopyHeadSeveral : 0;
    if (!srcDir.isNull())
        attrib |= kCopyHeadSourceFolder;
    KeptUnlessStarted kept(iSrcPromiseBrowser, {pane});
    pane->iNeedRefresh = false;
    if (cut) {
        attrib |= kCopyHeadMove;
        if (srcDir.isNull() || srcDir == pane->iRemotePath)
            pane->iNeedRefresh = true;
    }
    const QString remoteFolder = srcDir.isNull() ? pane->iRemotePath : srcDir;
    CFileInfoList list;
    FileInfoClass* header =
        NewHeader(pane->RealFileName(remoteFolder), TransferType(), attrib | kCopyHeadQueued,
                  rows.size() == 1 ? rows.first()->iName : QString());
    header->SetFSSpec(&spec);
    if (!srcDir.isNull())
        header->user = pane->RealFileName(srcDir);
    if (!list.Add(header))
        return false;
    AddRemoteItems(&list, rows, pane);
    if (list.GetCount() < 2)
        return false;
    const std::unique_ptr<CServerInfo> record = QueueServerRecord(pane);
    return kept.Started(
        AddTransferTasks(kQueueDownload, &list, record.get(), remoteFolder, LocalPathText(folder), pane));
}

// ---- Between remote panes ----

bool NDocument::CopyRemoteFilesToRemote(NFileBrowser* source, NFileBrowserRow* row, NFileBrowser* target,
                                        const QString& srcDir, bool cut) {
    if (source == nullptr || target == nullptr)
        return false;
    QList<NFileBrowserRow*> promised;
    for (const auto& node : source->iPromisedNodes)
        promised << node.get();
    if (source != target)
        return CopyRemoteFilesToRemoteFromArray(promised, source, row, target, srcDir, cut);

    // Inside one server: the server itself copies or moves the items.
    UInt32 attrib = 0;
    XString destination;
    if (!srcDir.isNull()) {
        destination = target->RealFileName(srcDir);
        attrib = kCopyHeadSourceFolder;
    } else if (row != nullptr) {
        destination = target->RealFileName(row->RelativePath());
    } else {
        return false;
    }
    if (PathStyle(target) == kPathStyleVms)
        destination += ".DIR";
    CFileInfoList list;
    const QString dropName = row != nullptr && row->ItemID() ? CStringText(row->ItemID()->cname) : QString();
    if (!list.Add(NewHeader(destination, 0, attrib, dropName)))
        return false;
    AddRemoteItems(&list, promised, target);
    if (list.GetCount() < 2)
        return false;
    const bool s3 = target->iConnectInfo && target->iConnectInfo->protocol == kServerProtocolAmazonS3;
    KeptUnlessStarted kept(iSrcPromiseBrowser, {target});
    target->iNeedRefresh = !s3;
    if (!kept.Started(BeginAsyncCommand(kCmdMove, &list, target)))
        return false;
    // Each folder the items left is listed again once, then the one they went to.
    const QString marker = QString::fromLatin1(kListingMarkerAgain);
    QSet<QString> listed;
    for (NFileBrowserRow* node : promised) {
        const QString parent = ParentOf(node->RelativePath());
        if (!listed.contains(parent)) {
            listed.insert(parent);
            target->ListingRequest(marker + parent);
        }
    }
    target->ListingRequest(marker + (row != nullptr ? row->RelativePath() : QString()));
    return true;
}

bool NDocument::CopyRemoteFilesToRemoteFromArray(const QList<NFileBrowserRow*>& rows, NFileBrowser* source,
                                                 NFileBrowserRow* row, NFileBrowser* target,
                                                 const QString& srcDir, bool cut) {
    if (source == nullptr || target == nullptr || rows.isEmpty())
        return false;
    XString path("");
    if (row != nullptr) {
        path = target->RealFileName(row->RelativePath());
        path += Separator(target);
    }
    if (rows.size() == 1) {
        if (rows.first() == nullptr || rows.first()->ItemID() == nullptr ||
            !RemoteRowIsSafe(rows.first(), source))
            return false;
        // A kept row is named by its path below the source's folder; the target takes its last name only.
        path += source->RealFileName(rows.first()->iName.section(QLatin1Char('/'), -1)).Text();
    }
    UInt32 attrib = (srcDir.isNull() ? 0 : kCopyHeadSourceFolder) | (rows.size() > 1 ? kCopyHeadSeveral : 0);
    KeptUnlessStarted kept(iSrcPromiseBrowser, {source, target});
    source->iNeedRefresh = false;
    if (cut) {
        attrib |= kCopyHeadMove;
        if (srcDir.isNull() || srcDir == source->iRemotePath)
            source->iNeedRefresh = true;
    }
    CFileInfoList list;
    FileInfoClass* header =
        NewHeader(path, TransferType(), attrib,
                  row != nullptr && row->ItemID() ? CStringText(row->ItemID()->cname) : QString());
    if (!srcDir.isNull())
        header->user = target->RealFileName(srcDir);
    if (!list.Add(header))
        return false;
    target->iNeedRefresh = true;
    if (AddRemoteItems(&list, rows, source))
        source->iNeedRefresh = true;
    if (list.GetCount() < 2)
        return false;
    iSrcPromiseBrowser = source;
    if (!kept.Started(BeginAsyncCommand(kCmdServerCopyStart, &list, target)))
        return false;
    // The target's folder that received the items is listed again in place.
    target->ListingRequest(QString::fromLatin1(kListingMarkerAgain) +
                           (row != nullptr ? row->RelativePath() : QString()));
    return true;
}
