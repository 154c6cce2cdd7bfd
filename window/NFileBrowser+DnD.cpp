// The pane's side of drags, drops, copies and pastes: what its rows put on a pasteboard, which drops it
// takes and with which operation, and how a drop or a paste is handed to the document's copy roads. Remote
// rows travel as promises inside the program: the source pane keeps copies of them, and the pane they are
// dropped on asks it to send them once the destination is known.

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/NMacFS.h"
#include "foundation/util/ConnectionURL.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NZIP.h"

#include <QClipboard>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString Mime(const char* mime) {
    return QString::fromLatin1(mime);
}

// The promise types outlive the run that wrote them on the clipboard and reach other instances through drags:
// rows promised by another process or an earlier run must never be taken for those a pane here still offers.
const QByteArray& PromiseToken() {
    static const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return token;
}

// Archive entries carry the token too: without it, entry lines of another process would be answered with
// whatever drag of ours happens to be open.
bool ForeignPromise(const QMimeData* data) {
    const QString type = QString::fromLatin1(kPromiseDraggingType);
    return data != nullptr &&
           (data->hasFormat(type) || data->hasFormat(QString::fromLatin1(kPromiseZipType))) &&
           data->data(type) != PromiseToken();
}

// The server a remote pane shows: copied rows name files on the server they were copied from, and the pane
// that copied them may have gone to another since.
QByteArray ServerKey(const NFileBrowser* pane) {
    if (pane == nullptr || pane->Type() != kPaneRemote || !pane->iConnectInfo)
        return {};
    const auto bytes = [](const XString& text) {
        return text.Text() != nullptr ? QByteArray(text.Text(), int(text.Length())) : QByteArray();
    };
    return QByteArray::number(int(pane->iConnectInfo->protocol)) + '\n' + bytes(pane->iConnectInfo->addr) +
           '\n' + bytes(pane->iConnectInfo->user);
}

QByteArray CopySourceServer;

bool CopiedRowsStillOffered() {
    const NFileBrowser* source = NFileBrowser::CopyPasteSourcePane;
    return source != nullptr && !CopySourceServer.isEmpty() && ServerKey(source) == CopySourceServer;
}

bool IsParentRow(const NFileBrowserRow* row) {
    return row == nullptr || row->iName == QLatin1String("..");
}

bool IsFolderRow(const NFileBrowserRow* row) {
    return row != nullptr && row->ItemID() != nullptr &&
           (row->ItemID()->attrib & (kAttribFolder | kAttribVolume)) != 0;
}

int Protocol(const NFileBrowser* pane) {
    return pane != nullptr && pane->iConnectInfo ? int(pane->iConnectInfo->protocol)
                                                 : int(kServerProtocolFtp);
}

// Shift shows and performs a move; Alt counts too where the window manager passes it on. Ctrl forces a copy.
bool MoveKeys(Qt::KeyboardModifiers keys) {
    return (keys & (Qt::ShiftModifier | Qt::AltModifier)) != 0 && (keys & Qt::ControlModifier) == 0;
}

// Copies of the rows other than "..", each with its own copy of its entry: the rows shown may be merged away
// while a drag runs or before a paste.
void CopyRows(const std::vector<NFileBrowserRow*>& rows, std::vector<std::unique_ptr<NFileBrowserRow>>* nodes,
              std::vector<std::unique_ptr<FileInfoClass>>* entries) {
    for (NFileBrowserRow* row : rows) {
        if (IsParentRow(row))
            continue;
        std::unique_ptr<NFileBrowserRow> copy = NFileBrowserRow::CopyForPaste(*row);
        copy->SetItemID(nullptr);
        if (row->ItemID() != nullptr) {
            entries->push_back(std::make_unique<FileInfoClass>(*row->ItemID()));
            copy->SetItemID(entries->back().get());
        }
        nodes->push_back(std::move(copy));
    }
}

// FTP with or without TLS reaches one server on one port.
int ProtocolFamily(int protocol) {
    return protocol == kServerProtocolFtpTls ? int(kServerProtocolFtp) : protocol;
}

// Who a record logs in as where: the host (without case) and port of its address, typed plain or as a URL,
// and the user, the record's own or else the URL's. No user at all matches any; on FTP it is the anonymous
// login, whichever way it is spelt.
struct ServerIdentity {
    int family = 0;
    std::string host;
    int port = 0;
    std::optional<std::string> user;
};

ServerIdentity IdentityOf(const CServerInfo& record) {
    ServerIdentity identity;
    identity.family = ProtocolFamily(record.protocol);
    const std::string text =
        QString::fromUtf8(record.addr.Text() != nullptr ? record.addr.Text() : "").trimmed().toStdString();
    const size_t scheme = text.find("://");
    const bool otherScheme = scheme != std::string::npos && text.compare(0, 6, "ftp://") != 0 &&
                             text.compare(0, 7, "sftp://") != 0;
    // A bare IPv6 address has no port to split off.
    const bool bareIpv6 = scheme == std::string::npos && text.find('[') == std::string::npos &&
                          std::count(text.begin(), text.end(), ':') > 1;
    std::string host = text, user, port;
    if (!otherScheme && !bareIpv6) {
        bool sftp = record.protocol == kServerProtocolSftp;
        ParseConnectionURLBytes(text.c_str(), &host, &sftp, &user, nullptr, nullptr, &port);
    }
    identity.host = QString::fromStdString(host).toLower().toStdString();
    bool number = false;
    identity.port = QString::fromStdString(port).toInt(&number);
    if (!number)
        identity.port = 0;
    if (identity.port == 0 && identity.family == kServerProtocolFtp)
        identity.port = kFtpDefaultPort;
    if (record.user.Text() != nullptr && record.user.Length() > 0)
        identity.user = std::string(record.user.Text(), static_cast<size_t>(record.user.Length()));
    else if (!user.empty())
        identity.user = user;
    else if (record.user.Text() != nullptr)
        identity.user = std::string();
    if (identity.family == kServerProtocolFtp &&
        (!identity.user || identity.user->empty() ||
         QString::fromStdString(*identity.user).compare(QLatin1String("anonymous"), Qt::CaseInsensitive) ==
             0))
        identity.user = "anonymous";
    return identity;
}

// The addresses host names resolve to. A drag asks on every move, and a name server may be slow: each name
// is looked up at most once a minute (the window's thread is the only one asking).
class HostAddresses {
public:
    // Empty when the name does not resolve.
    const std::set<std::string>& Of(const std::string& host) {
        using Clock = std::chrono::steady_clock;
        static std::map<std::string, std::pair<Clock::time_point, std::set<std::string>>> resolved;
        const Clock::time_point now = Clock::now();
        auto found = resolved.find(host);
        if (found != resolved.end() && now - found->second.first < std::chrono::minutes(1))
            return found->second.second;
        auto& [when, addresses] = resolved[host];
        when = now;
        addresses.clear();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
            return addresses;
        for (const addrinfo* each = list; each != nullptr; each = each->ai_next) {
            if (each->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(each->ai_addr);
                addresses.insert(std::string("4") + std::string(reinterpret_cast<const char*>(&in->sin_addr),
                                                                sizeof in->sin_addr));
            } else if (each->ai_family == AF_INET6) {
                const auto* in = reinterpret_cast<const sockaddr_in6*>(each->ai_addr);
                addresses.insert(std::string("6") + std::string(reinterpret_cast<const char*>(&in->sin6_addr),
                                                                sizeof in->sin6_addr));
            }
        }
        ::freeaddrinfo(list);
        return addresses;
    }
};

// One host under two names ("localhost" and "127.0.0.1") is one host; names that do not resolve are
// compared as written.
bool SameHost(const std::string& mine, const std::string& theirs, HostAddresses* addresses) {
    if (mine == theirs)
        return true;
    const std::set<std::string>& a = addresses->Of(mine);
    const std::set<std::string>& b = addresses->Of(theirs);
    return std::any_of(a.begin(), a.end(), [&](const std::string& address) { return b.count(address) != 0; });
}

// Two panes reach one server as one user: the same host and port, protocol and user name. A user missing
// from the source matches any, one missing here only a missing one.
bool SameServer(const NFileBrowser* pane, const NFileBrowser* source, HostAddresses* addresses) {
    if (pane == source)
        return true;
    if (!pane->iConnectInfo || !source->iConnectInfo)
        return false;
    const ServerIdentity mine = IdentityOf(*pane->iConnectInfo);
    const ServerIdentity theirs = IdentityOf(*source->iConnectInfo);
    if (mine.family != theirs.family || mine.port != theirs.port)
        return false;
    if (theirs.user && mine.user != theirs.user)
        return false;
    return SameHost(mine.host, theirs.host, addresses);
}

// One spelling of a pane's remote path: "dav", "/dav/" and "//dav" name one folder.
QString PathKey(QString path, const NFileBrowser* pane) {
    if (pane->iFtp && pane->iFtp->pathStyle == kPathStyleDos)
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

bool SamePlace(const NFileBrowser* pane, const NFileBrowser* source, HostAddresses* addresses) {
    return source == pane || (SameServer(pane, source, addresses) &&
                              PathKey(pane->iRemotePath, pane) == PathKey(source->iRemotePath, source));
}

// The first of the source's promised rows (listed below sourceFolder) that would land on itself in the
// pane's folder or row: in the folder it is in, or inside itself. Written there, it would be read and
// truncated at once.
const NFileBrowserRow* RowOntoItself(const NFileBrowser* pane, const NFileBrowser* source,
                                     const QString& sourceFolder, const NFileBrowserRow* row,
                                     HostAddresses* addresses) {
    if (!SameServer(pane, source, addresses))
        return nullptr;
    const QString from = sourceFolder.isEmpty() ? source->iRemotePath : sourceFolder;
    const QString into = PathKey(
        pane->iRemotePath + QLatin1Char('/') + (row != nullptr ? row->RelativePath() : QString()), pane);
    for (const auto& node : source->iPromisedNodes) {
        const QString item = PathKey(from + QLatin1Char('/') + node->iName, source);
        const QString folder = item.left(std::max<qsizetype>(1, item.lastIndexOf(QLatin1Char('/'))));
        if (into == folder || into == item || into.startsWith(item + QLatin1Char('/')))
            return node.get();
    }
    return nullptr;
}

QString LocalFolderOf(const NFileBrowserRow* row, const NFileBrowser* pane) {
    if (row != nullptr)
        return row->ItemID() != nullptr && row->ItemID()->spec != nullptr
                   ? QString::fromStdString(FSSpecPath(*row->ItemID()->spec))
                   : QString();
    return pane->iCurrentDirSpec ? QString::fromStdString(FSSpecPath(*pane->iCurrentDirSpec)) : QString();
}

bool IsTrashFolder(const QString& folder) {
    const std::string path = QFile::encodeName(folder).toStdString();
    FSSpec spec{};
    return FSMakeFSSpec(PathParent(path).c_str(), PathLastComponent(path).c_str(), &spec) == noErr &&
           FSSpecIsTrashFolder(&spec);
}

bool FolderIsWritable(const QString& folder) {
    CFStringRef text = CFStringCreateWithQString(folder);
    const bool readOnly = NMacFS::FolderIsReadOnly(text);
    CFRelease(text);
    return !readOnly && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// Drags over a pane's list go to the pane: it answers each position with its operation and takes the drop.
class DropFilter : public QObject {
public:
    DropFilter(NFileBrowser* pane, QTreeView* view) : QObject(view->viewport()), iPane(pane), iView(view) {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* move = static_cast<QDragMoveEvent*>(event);
            iPane->SetDragging(true);
            Answer(move, Validate(move));
            return true;
        }
        case QEvent::DragLeave:
            iPane->SetDragging(false);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            iPane->SetDragging(false);
            const int operation = Validate(drop);
            if (operation == kDropNone) {
                drop->ignore();
                return true;
            }
            NFileBrowserRow* row = nullptr;
            const int childIndex = Target(drop->position().toPoint(), &row);
            Answer(drop, operation);
            if (!iPane->acceptDrop(drop->mimeData(), row, childIndex, true, drop->modifiers()))
                drop->setDropAction(Qt::IgnoreAction);
            return true;
        }
        default:
            return false;
        }
    }

private:
    // The row under the position and the child index: -1 on a row, the row's place between rows (near its
    // top or bottom edge), -1 with no row below the last one.
    int Target(QPoint position, NFileBrowserRow** row) const {
        const QModelIndex index = iView->indexAt(position);
        *row = index.isValid() ? static_cast<NFileBrowserRow*>(index.internalPointer()) : nullptr;
        if (!index.isValid())
            return -1;
        const QRect rect = iView->visualRect(index);
        const int margin = qBound(2, rect.height() / 5, 12);
        if (position.y() - rect.top() < margin || rect.bottom() - position.y() < margin)
            return index.row();
        return -1;
    }
    int Validate(const QDropEvent* event) const {
        NFileBrowserRow* row = nullptr;
        const int childIndex = Target(event->position().toPoint(), &row);
        return iPane->validateDrop(event->mimeData(), &row, childIndex, event->modifiers());
    }
    static void Answer(QDropEvent* event, int operation) {
        if (operation == kDropNone) {
            event->ignore();
            return;
        }
        event->setDropAction(operation == kDropMove ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
    }

    NFileBrowser* iPane;
    QTreeView* iView;
};

} // namespace

void NFileBrowser::AcceptDrops() {
    QTreeView* view = Browser();
    if (view == nullptr || iDropFilter)
        return;
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    iDropFilter = new DropFilter(this, view);
    view->viewport()->installEventFilter(iDropFilter);
}

// ---- Writing rows ----

bool NFileBrowser::writeItems(const std::vector<NFileBrowserRow*>& rows, QMimeData* data, bool cut) {
    const int protocol = Protocol(this);
    const bool remote = iType == kPaneRemote || iType == kPaneRemoteFound;
    if (iType == kPaneBurnList || (remote && protocol == kServerProtocolYouTube) ||
        (iType == kPaneRemoteFound &&
         (protocol == kServerProtocolWebDav || protocol == kServerProtocolIDisk)) ||
        rows.empty() || IsLocked())
        return false;
    const bool pasteMode = data == nullptr;
    std::unique_ptr<QMimeData> clipboardData;
    if (pasteMode) {
        clipboardData = std::make_unique<QMimeData>();
        data = clipboardData.get();
    }
    iCut = false;
    const QByteArray pasteText = cut ? kPromiseDragCut : kPromiseDragCopy;
    // Other programs take the items' links: as text, and a single item's as its URL.
    const auto addLinks = [this, data](bool withUrl) {
        if (iDelegate == nullptr)
            return;
        QUrl url;
        const QString links = iDelegate->GetLinksOfSelectedItemsAsHTTP(false, &url, false, this);
        if (links.isEmpty())
            return;
        if (withUrl && url.isValid() && !url.isEmpty())
            data->setUrls({url});
        data->setText(links);
    };

    if (remote) {
        std::vector<std::unique_ptr<NFileBrowserRow>> nodes;
        std::vector<std::unique_ptr<FileInfoClass>> entries;
        CopyRows(rows, &nodes, &entries);
        if (nodes.empty())
            return false;
        if (pasteMode) {
            RemoveRowsPromisedNodesForCopyPaste();
            iPromisedNodesForCopyPaste = std::move(nodes);
            iPromisedEntriesForCopyPaste = std::move(entries);
        } else {
            iPromisedNodes = std::move(nodes);
            iPromisedEntries = std::move(entries);
        }
        addLinks(true);
        data->setData(Mime(kPromiseDraggingType), PromiseToken());
        if (pasteMode) {
            data->setData(Mime(kPromiseDragType), pasteText);
            CopySourcePath = iRemotePath;
            CopySourceServer = ServerKey(this);
            CopyPasteSourcePane = this;
            QGuiApplication::clipboard()->setMimeData(clipboardData.release());
        } else {
            PromiseDragSourcePane = this;
        }
        return true;
    }

    QList<QUrl> urls;
    QList<QByteArray> lines;
    FILE* list = nullptr;
    const bool archive = ContainsZipListing() != nullptr;
    for (NFileBrowserRow* row : rows) {
        if (IsParentRow(row) || row->ItemID() == nullptr)
            continue;
        const FileInfoClass* entry = row->ItemID();
        if (entry->spec != nullptr) {
            urls << document::LocalFileUrl(FSSpecPath(*entry->spec));
        } else if (archive) {
            if (list == nullptr && (list = OpenZipTempFile()) == nullptr)
                return false;
            QByteArray name(entry->name.Text() ? entry->name.Text() : "");
            if (entry->attrib & kAttribFolder)
                name += '/';
            const QByteArray line = AddToZipFile(name, QFile::encodeName(iZip->Folder()), list);
            if (!line.isNull())
                lines << line;
        }
    }
    if (list != nullptr) {
        std::fclose(list);
        if (lines.isEmpty()) {
            RemoveZipTempFile();
            return false;
        }
        data->setData(Mime(kPromiseZipType), lines.join('\n'));
        data->setData(Mime(kPromiseDraggingType), PromiseToken());
        std::vector<NFileBrowserRow*> offered;
        for (NFileBrowserRow* row : rows)
            if (!IsParentRow(row) && row->ItemID() != nullptr && row->ItemID()->spec == nullptr)
                offered.push_back(row);
        iPromisedNodes.clear();
        iPromisedEntries.clear();
        CopyRows(offered, &iPromisedNodes, &iPromisedEntries);
        PromiseDragSourcePane = this;
        if (pasteMode)
            QGuiApplication::clipboard()->setMimeData(clipboardData.release());
        return true;
    }
    if (urls.isEmpty())
        return false;
    data->setUrls(urls);
    addLinks(false);
    if (pasteMode) {
        data->setData(Mime(kPromiseDragType), pasteText);
        QGuiApplication::clipboard()->setMimeData(clipboardData.release());
    } else {
        data->setData(Mime(kLocalDragType), QByteArray());
    }
    return true;
}

// ---- Validating a drop ----

int NFileBrowser::DragKind(const QMimeData* data) const {
    if (data == nullptr)
        return kDragOther;
    const bool local = iType == kPaneLocal;
    if (data->hasFormat(Mime(kPromiseZipType)))
        return local ? kDragZipLocal : kDragZipRemote;
    if (data->hasFormat(Mime(kPromiseDraggingType)))
        return local ? kDragPromiseLocal : kDragPromiseRemote;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (!url.isLocalFile())
                return kDragOther;
        return local ? kDragFilesLocal : kDragFilesRemote;
    }
    if (data->hasFormat(Mime(kABDragInfoType)))
        return kDragAddressBook;
    return kDragOther;
}

int NFileBrowser::validateDrop(const QMimeData* data, NFileBrowserRow** proposed, int childIndex,
                               Qt::KeyboardModifiers keys) {
    NFileBrowserRow* row = proposed != nullptr && childIndex == -1 ? *proposed : nullptr;
    const auto answer = [&](int operation) {
        if (proposed != nullptr)
            *proposed = row;
        return operation;
    };
    if (data == nullptr || ForeignPromise(data) || IsLocked() || iType == kPaneRemoteFound ||
        iType == kPaneLocalFound || (iType == kPaneLocal && (iLocalCopyInProgress || iLocalZipInProgress)))
        return answer(kDropNone);
    if (row != nullptr && row->ItemID() == nullptr)
        return answer(kDropNone);
    // A collecting list takes local items as a whole, whatever row they fall on.
    if (iType == kPaneBurnList) {
        row = nullptr;
        const QList<QUrl> urls = data->urls();
        const bool local = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(),
                                                          [](const QUrl& url) { return url.isLocalFile(); });
        return answer(local ? kDropCopy : kDropNone);
    }
    const int kind = DragKind(data);
    if (row != nullptr && !IsFolderRow(row))
        row = nullptr;

    switch (kind) {
    case kDragFilesLocal:
    case kDragPromiseLocal:
    case kDragZipLocal:
        // A promise nobody in this program offers cannot be fulfilled.
        if (kind != kDragFilesLocal && PromiseDragSourcePane.isNull())
            return answer(kDropNone);
        if (ContainsZipListing() != nullptr)
            // A compressed tar archive takes the drop too: what tar says of it is the job's report.
            return answer(kind == kDragFilesLocal && iZip != nullptr && iZip->Type() != kZipOther
                              ? kDropCopy
                              : kDropNone);
        if (kind == kDragFilesLocal && !data->urls().isEmpty()) {
            const QString first = QDir::cleanPath(data->urls().first().toLocalFile());
            if (QFileInfo(first).absolutePath() == QDir::cleanPath(LocalFolderOf(row, this)))
                return answer(kDropNone);
        }
        break;
    case kDragFilesRemote:
    case kDragPromiseRemote:
        break;
    case kDragZipRemote:
        // Members go to the server once the archive's pane took them out; only a pane showing an archive
        // offers them.
        if (PromiseDragSourcePane.isNull() || PromiseDragSourcePane->ContainsZipListing() == nullptr ||
            PromiseDragSourcePane->iZip == nullptr)
            return answer(kDropNone);
        break;
    default:
        return answer(kDropCopy);
    }
    return answer(TransferRule(kind, PromiseDragSourcePane, QString(), row, MoveKeys(keys), true).operation);
}

TransferAnswer NFileBrowser::TransferRule(int kind, const NFileBrowser* source, const QString& sourceFolder,
                                          const NFileBrowserRow* row, bool moveKeys, bool drop) const {
    const int protocol = Protocol(this);
    HostAddresses addresses;
    switch (kind) {
    case kDragFilesLocal:
    case kDragPromiseLocal:
    case kDragZipLocal: {
        const QString folder = LocalFolderOf(row, this);
        if (folder.isEmpty())
            return {};
        // What goes into the Trash is thrown away, which only a drop does.
        if (IsTrashFolder(folder))
            return drop ? TransferAnswer{kDropMove} : TransferAnswer{kDropNone, kCopyIntoTrashKey};
        if (!FolderIsWritable(folder))
            return {kDropNone, kReadOnlyDestinationKey, folder};
        return {moveKeys ? kDropMove : kDropCopy};
    }
    case kDragFilesRemote:
    case kDragZipRemote: {
        const bool atBuckets = iRemotePath.isEmpty() || iRemotePath == QLatin1String("/");
        if (protocol == kServerProtocolAmazonS3 && atBuckets)
            return {kDropNone, kBucketListKey};
        return {kDropCopy};
    }
    case kDragPromiseRemote: {
        if (source == nullptr || source->Type() != kPaneRemote || source->iPromisedNodes.empty())
            return {};
        if (const NFileBrowserRow* onto = RowOntoItself(this, source, sourceFolder, row, &addresses))
            return {kDropNone, kSamePlaceKey, onto->iName.section(QLatin1Char('/'), -1)};
        if ((protocol == kServerProtocolWebDav || protocol == kServerProtocolIDisk) &&
            SamePlace(this, source, &addresses))
            return {};
        if (source == this) {
            for (const auto& node : iPromisedNodes) {
                const uint32_t attrib = node->ItemID() != nullptr ? node->ItemID()->attrib : 0;
                if (protocol == kServerProtocolAmazonS3 && (attrib & (kAttribFolder | kAttribEnterable)))
                    return {};
            }
            return {protocol == kServerProtocolAmazonS3 ? kDropCopy : kDropMove};
        }
        // Server to server: only two plain FTP or FTPS servers can pass files between them.
        for (const int each : {protocol, Protocol(source)})
            if (each == kServerProtocolSftp || each == kServerProtocolWebDav ||
                each == kServerProtocolIDisk || each == kServerProtocolAmazonS3 ||
                each == kServerProtocolYouTube)
                return {kDropNone, kServersCannotPassKey};
        return {kDropCopy};
    }
    default:
        return {};
    }
}

bool NFileBrowser::DragPromiseIsTheSameAsMe() const {
    const NFileBrowser* source = PromiseDragSourcePane;
    HostAddresses addresses;
    return source != nullptr && SamePlace(this, source, &addresses);
}

// ---- Accepting a drop or a paste ----

bool NFileBrowser::acceptDrop(const QMimeData* data, NFileBrowserRow* row, int childIndex, bool drag,
                              Qt::KeyboardModifiers keys) {
    if (iType == kPaneBurnList)
        return drag && iDelegate != nullptr && validateDrop(data, &row, childIndex, keys) != kDropNone &&
               iDelegate->ItemHasBeenAdded(data, this);
    auto* document = dynamic_cast<NDocument*>(iDelegate);
    if (data == nullptr || document == nullptr || ForeignPromise(data))
        return false;
    const bool paste = !drag || data->hasFormat(Mime(kPromiseDragType));
    bool move = false;
    if (paste) {
        if (childIndex != -1 || !IsFolderRow(row))
            row = nullptr;
        move = data->data(Mime(kPromiseDragType)) == kPromiseDragCut;
    } else {
        // A drop does what it was shown to do, whatever keys the road it takes would read.
        const int operation = validateDrop(data, &row, childIndex, keys);
        if (operation == kDropNone)
            return false;
        move = operation == kDropMove;
    }

    const bool zip = data->hasFormat(Mime(kPromiseZipType));
    const bool promise = zip || data->hasFormat(Mime(kPromiseDraggingType));
    // Items cut elsewhere would only be copied into an archive, and stay where they were.
    if (paste && move && ContainsZipListing() != nullptr) {
        document->ShowNotAvailableYet(LoadLocalized(QStringLiteral("ActionMoveIntoArchive")));
        return false;
    }
    if (paste && promise) {
        // Copied remote rows are the only promise a paste takes: archive entries on the clipboard would
        // otherwise bring in whatever remote rows were copied before them.
        if (zip || !CopiedRowsStillOffered())
            return false;
        CopyPasteSourcePane->CopyPromisedArrayForCopyPaste();
    }
    // A paste refuses what a drop would refuse, and says why.
    const int kind = DragKind(data);
    if (paste && (iType == kPaneLocal || iType == kPaneRemote) && ContainsZipListing() == nullptr &&
        (kind == kDragFilesLocal || kind == kDragFilesRemote || kind == kDragPromiseLocal ||
         kind == kDragPromiseRemote) &&
        !document->TransferAllowed(
            TransferRule(kind, PromiseDragSourcePane, CopySourcePath, row, move, false))) {
        if (promise)
            PromisedDragHasFinished();
        return false;
    }

    if (promise) {
        NFileBrowser* source = PromiseDragSourcePane;
        if (source == nullptr)
            return false;
        if (zip && source->Type() == kPaneLocal && iType == kPaneRemote) {
            if (source->iZip == nullptr)
                return false;
            source->LockForLocalZip();
            if (source->Delegate() != nullptr)
                source->Delegate()->SetStopButton();
            QByteArray folder = RealFileName(iRemotePath).Text();
            if (row != nullptr && row->ItemID() != nullptr && row->ItemID()->name.Text() != nullptr) {
                if (!folder.endsWith('/'))
                    folder += '/';
                folder += row->ItemID()->name.Text();
            }
            source->iZip->SetServer(iConnectInfo.get(), folder.constData());
            source->iZip->SetUploadTarget(this);
            return source->iZip->UnpackFile(source->iTmpZipFile, QString(), kZipUnpackForUpload);
        }
        if (iType == kPaneRemote) {
            QString sourceFolder;
            if (paste) {
                SetSourcePathFrom(CopySourcePath);
                if (CopySourcePath != source->iRemotePath)
                    sourceFolder = CopySourcePath;
            }
            const bool answer = source != this || row == nullptr
                                    ? document->CopyRemoteFilesToRemote(source, row, this, sourceFolder, move)
                                    : document->CopyRemoteFilesToRemote(source, paste ? nullptr : row, this,
                                                                        sourceFolder, false);
            source->PromisedDragHasFinished();
            SetSourcePathFrom(QString());
            return answer;
        }
        if (iType != kPaneLocal)
            return false;
        if (ContainsZipListing() != nullptr)
            return document->CopyRemoteFilesToZip1(source, row != nullptr ? row->ItemID() : nullptr, this);
        const QString folder = LocalFolderOf(row, this);
        if (folder.isEmpty())
            return false;
        source->iCut = move;
        if (paste)
            source->SetSourcePathFrom(CopySourcePath);
        source->namesOfPromisedFilesDroppedAtDestination(QUrl::fromLocalFile(folder));
        if (paste) {
            source->SetSourcePathFrom(QString());
            PromiseDragSourcePane = nullptr;
        }
        return true;
    }

    FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    if (iType == kPaneLocal)
        return ContainsZipListing() != nullptr
                   ? document->CopyLocalFilesToZip(data, entry, this)
                   : document->CopyLocalFilesToLocal(data, entry, this, move ? kMoveAlways : kMoveNever);
    if (iType == kPaneRemote) {
        // The road names the folder by the row's path below the shown folder, in the server's bytes.
        std::unique_ptr<FileInfoClass> into;
        if (entry != nullptr) {
            into = std::make_unique<FileInfoClass>(*entry);
            into->name = RealFileName(row->RelativePath());
            into->cname = CString(row->RelativePath().toUtf8().constData());
        }
        return document->CopyLocalFilesToRemote(data, into.get(), this, !paste);
    }
    return false;
}

bool NFileBrowser::PasteFromClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData();
    const bool cut = data != nullptr && data->data(Mime(kPromiseDragType)) == kPromiseDragCut;
    if (!acceptDrop(data, nullptr, -1, false, Qt::NoModifier))
        return false;
    // A cut moves once: pasted again it would fetch and delete whatever has since taken the names.
    if (cut) {
        if (data->hasFormat(Mime(kPromiseDraggingType)) && CopyPasteSourcePane != nullptr) {
            CopyPasteSourcePane->RemoveRowsPromisedNodesForCopyPaste();
            CopyPasteSourcePane = nullptr;
        }
        if (clipboard->mimeData() == data)
            clipboard->clear();
    }
    return true;
}

// ---- Menu availability ----

bool NFileBrowser::CanCopyOrCut() const {
    if ((iType != kPaneRemote && iType != kPaneLocal) ||
        (iType == kPaneRemote && Protocol(this) == kServerProtocolYouTube))
        return false;
    const std::vector<int> selected = SelectedRowIndexes();
    if (selected.size() > 1)
        return true;
    return selected.size() == 1 && !IsParentRow(FileRowAtIndex(selected.front()));
}

bool NFileBrowser::CanPaste() const {
    if (iType != kPaneRemote && iType != kPaneLocal)
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || ForeignPromise(data))
        return false;
    // Copied remote rows carry their links as URLs too: they paste as the rows they are.
    if (data->hasUrls() && !data->hasFormat(Mime(kPromiseDraggingType)))
        return true;
    if (!data->hasFormat(Mime(kPromiseDragType)))
        return false;
    if (data->hasFormat(Mime(kPromiseDraggingType)) && !CopiedRowsStillOffered())
        return false;
    if (data->data(Mime(kPromiseDragType)) == kPromiseDragCopy && CopyPasteSourcePane == this)
        return false;
    // Rows copied on a server paste into a server's pane as a drop of them would; the paste itself refuses,
    // and says why, what that drop would refuse.
    return iType == kPaneLocal ||
           (data->hasFormat(Mime(kPromiseDraggingType)) && !data->hasFormat(Mime(kPromiseZipType)));
}

// ---- Fulfilling a promise (on the source pane) ----

QStringList NFileBrowser::namesOfPromisedFilesDroppedAtDestination(const QUrl& destination) {
    auto* document = dynamic_cast<NDocument*>(iDelegate);
    if (!destination.isLocalFile() || (document == nullptr && iType != kPaneRemoteFound))
        return {};
    std::vector<NFileBrowserRow*> rows;
    for (const auto& node : iPromisedNodes)
        rows.push_back(node.get());
    if (ContainsZipListing() != nullptr) {
        if (IsTrashFolder(destination.toLocalFile())) {
            document->DeleteDraggedItems(&rows, this);
        } else {
            LockForLocalZip();
            if (iDelegate != nullptr)
                iDelegate->SetStopButton();
            iZip->UnpackFile(iTmpZipFile, destination.toLocalFile(), kZipUnpackToFolder);
        }
        return {};
    }
    if (iType == kPaneRemoteFound) {
        if (iDelegate == nullptr || !iDelegate->PromisedFilesDropped(this, rows, destination))
            return {};
        return {rows.empty() || rows.front()->ItemID() == nullptr
                    ? QString()
                    : rows.front()->iName.section(QLatin1Char('/'), -1)};
    }
    if (iType != kPaneRemote)
        return {};
    const QString sourceFolder = iRemoteSourcePath != iRemotePath ? iRemoteSourcePath : QString();
    document->CopyRemoteFilesToLocal(QList<NFileBrowserRow*>(rows.begin(), rows.end()), this, destination,
                                     sourceFolder, iCut);
    QStringList names;
    for (const NFileBrowserRow* row : rows)
        if (row->ItemID() != nullptr)
            names << row->iName.section(QLatin1Char('/'), -1);
    return names;
}

// ---- The promised rows ----

void NFileBrowser::CopyPromisedArrayForCopyPaste() {
    std::vector<NFileBrowserRow*> copied;
    for (const auto& node : iPromisedNodesForCopyPaste)
        copied.push_back(node.get());
    iPromisedNodes.clear();
    iPromisedEntries.clear();
    CopyRows(copied, &iPromisedNodes, &iPromisedEntries);
    PromiseDragSourcePane = this;
}

void NFileBrowser::RemoveRowsPromisedNodesForCopyPaste() {
    iPromisedNodesForCopyPaste.clear();
    iPromisedEntriesForCopyPaste.clear();
}

bool NFileBrowser::SetPromisedNodesAndRetain(const std::vector<NFileBrowserRow*>& rows) {
    if (!PromiseDragSourcePane.isNull())
        return false;
    iPromisedNodes.clear();
    iPromisedEntries.clear();
    CopyRows(rows, &iPromisedNodes, &iPromisedEntries);
    return true;
}

void NFileBrowser::PromisedDragHasFinished() {
    PromiseDragSourcePane = nullptr;
}
