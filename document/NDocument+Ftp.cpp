// Starting a pane's remote commands, creating and connecting its protocol client, and the progress texts.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/ListingLineBuffer.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/TextConversion.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/strings/KestString.h"
#include "foundation/threads/CPortComm.h"
#include "foundation/threads/ThreadFunctions.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "platform/cf/CFString.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/CAmazonS3.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/webdav/WebDav.h"
#include "protocols/youtube/CYouTube.h"
#include "protocols/youtube/sheet/NUploadFiles.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using document::CStringText;
using document::IsOneOf;
using document::OfflineBrowsingPreferred;

// ---- Protocol clients ----

using ClientCreator = std::unique_ptr<CFtpClient> (*)();

std::unique_ptr<CFtpClient> MakeFtpClient() {
    return std::make_unique<CFtpClient>();
}

std::unique_ptr<CFtpClient> MakeSftpClient() {
    return std::make_unique<SCFtpClient>();
}

std::unique_ptr<CFtpClient> MakeWebDavClient() {
    return std::make_unique<WebDav>();
}

std::unique_ptr<CFtpClient> MakeAmazonS3Client() {
    return std::make_unique<CAmazonS3>();
}

std::unique_ptr<CFtpClient> MakeYouTubeClient() {
    return std::make_unique<CYouTube>();
}

// Which client serves a protocol number. Protocols not listed are served by the FTP client.
struct ClientRow {
    int protocol;
    ClientCreator create;
};
constexpr std::array<ClientRow, 5> kClientTable{{
    {kServerProtocolSftp, &MakeSftpClient},
    {kServerProtocolWebDav, &MakeWebDavClient},
    {kServerProtocolIDisk, &MakeWebDavClient},
    {kServerProtocolAmazonS3, &MakeAmazonS3Client},
    {kServerProtocolYouTube, &MakeYouTubeClient},
}};

ClientCreator CreatorFor(int protocol) {
    for (const ClientRow& row : kClientTable)
        if (row.protocol == protocol)
            return row.create;
    return &MakeFtpClient;
}

// ---- What a command shows while it runs ----

enum class Progress { None, Now, Delayed, BeforeIcon };

struct StatusRow {
    std::initializer_list<int> kinds;
    const char* key;
    const char* icon;
    Progress progress;
    bool transfer;
};

const StatusRow kStatusTable[] = {
    {{kCmdConnect, kCmdConnectNewSocket}, kStatConnect, kImageConnect, Progress::Now, false},
    {{kCmdLogin}, kStatLogin, kImageConnect, Progress::Now, false},
    {{kCmdListFolder, kCmdListSubFolder, kCmdListFolderAgain},
     kStatList,
     kImageDownloadList,
     Progress::Now,
     false},
    {{kCmdChangeDir, kCmdChangeDirAndPwd}, kStatCwd, nullptr, Progress::Delayed, false},
    {{kCmdChangeDirUp}, kStatCdup, nullptr, Progress::Delayed, false},
    {{kCmdGetCurrentDir}, kStatPwd, nullptr, Progress::Delayed, false},
    {{kCmdDownload, kCmdServerCopy}, kStatGet, kImageArrowDown, Progress::Now, true},
    {{kCmdUpload, kCmdServerCopyStart}, kStatPut, kImageArrowUp, Progress::Now, true},
    {{kCmdMakeDir}, kStatMkd, nullptr, Progress::Now, false},
    {{kCmdDelete}, kStatRemove, kImageDelete, Progress::Now, false},
    {{kCmdRename}, kStatRename, nullptr, Progress::Now, false},
    {{kCmdMove}, kStatMove, nullptr, Progress::Now, false},
    {{kCmdFolderSize, kCmdQueryItemSize, kCmdItemSizes}, kStatSize, nullptr, Progress::Now, false},
    {{kCmdFind}, kStatFind, nullptr, Progress::Now, false},
    {{kCmdSetPermissions, kCmdDefaultPermissions}, kStatPerm, nullptr, Progress::Now, false},
    {{kCmdSetOwner}, kStatOwner, nullptr, Progress::Now, false},
    {{kCmdSetUmask}, kStatSetDefPerm, nullptr, Progress::Now, false},
    {{kCmdResetUmask}, kStatGetDefPerm, nullptr, Progress::Now, false},
    {{kCmdDownloadForEditor}, kStatGetEditor, kImageArrowDown, Progress::None, true},
    {{kCmdUploadFromEditor}, kStatPutEditor, kImageArrowUp, Progress::None, true},
    {{kCmdChangeDirIfFolder}, kStatCdIfDir, nullptr, Progress::Now, false},
    {{kCmdNoop}, kStatNoop, nullptr, Progress::None, false},
    {{kCmdRawCommand, kCmdRawCommandConsole}, kStatRawCommand, nullptr, Progress::Now, false},
    {{kCmdRetrieveSegment}, kStatSegmentGet, kImageArrowDown, Progress::None, false},
    {{kCmdDownloadTotals}, kStatSyncGet, kImageSynchro, Progress::Now, false},
    {{kCmdUploadForSync}, kStatSyncPut, kImageSynchro, Progress::Now, false},
    {{kCmdSynchronize}, kStatSynchro, kImageSynchro, Progress::BeforeIcon, true},
    {{kCmdConnectAndDownload, kCmdConnectAndUpload}, nullptr, nullptr, Progress::None, true},
};

const StatusRow* StatusRowFor(int kind) {
    for (const StatusRow& row : kStatusTable)
        for (int k : row.kinds)
            if (k == kind)
                return &row;
    return nullptr;
}

// Kinds that neither lock the pane nor show the stop button when they start: quick folder changes and the
// keep-alive.
bool StartsQuietly(int kind) {
    return IsOneOf(
        kind, {kCmdIdle, kCmdChangeDir, kCmdChangeDirUp, kCmdGetCurrentDir, kCmdChangeDirAndPwd, kCmdNoop});
}

// The WebDAV and iDisk address rule: a path after the host that does not end with a separator is the
// address as the user meant it; otherwise the tail is appended, once.
void CorrectAddress(CServerInfo* server, const QByteArray& tail) {
    if (server == nullptr)
        return;
    const std::string addr = server->addr.Text() ? server->addr.Text() : "";
    const long dot = static_cast<long>(addr.find('.'));
    const long slash = static_cast<long>(addr.rfind('/'));
    if (dot < slash && slash != static_cast<long>(addr.size()) - 1)
        return;
    // An address corrected before already ends with the tail: appending again would grow it at every
    // connection of the same record.
    if (!tail.isEmpty() && addr.size() >= static_cast<std::size_t>(tail.size()) &&
        addr.compare(addr.size() - tail.size(), tail.size(), tail.constData()) == 0)
        return;
    XString corrected = server->addr;
    if (corrected.Text() == nullptr)
        corrected = "";
    if (corrected.IsEmpty() || !corrected.EndsWithSlash())
        corrected += "/";
    corrected += tail.constData();
    server->addr = corrected;
}

// ---- The offline answer of a folder change ----

// The cached listing's key and how to read it, taken from the client while its worker is idle.
struct OfflineLookup {
    XString target{""}, server{""}, user{""};
    std::string systemText;
    CFStringEncoding encoding = kCFStringEncodingUTF8;
    bool root = false;
    bool resolveLinks = false;
};

std::optional<OfflineLookup> PrepareOfflineLookup(const NFileBrowser& brws, int cmd, const XString* param) {
    const CFtpClient& client = *brws.iFtp;
    if (!client.offlineCache)
        return std::nullopt;
    const int style = client.pathStyle;
    QString target;
    if (cmd == kCmdChangeDirUp) {
        target = SuperRemotePathComponent(brws.iRemotePath, style);
    } else if (param != nullptr) {
        CString text;
        CStringToCFString(param->Text(), &text, brws.iRemoteLocalFNConv,
                          brws.iConnectInfo && brws.iConnectInfo->percent);
        const QString folder = CStringText(text);
        target = IsAbsolutePath(folder, style)
                     ? folder
                     : StringByAppendingRemotePathComponent(brws.iRemotePath, folder, style);
    }
    OfflineLookup lookup;
    lookup.target = brws.RealFileName(target);
    if (lookup.target.IsEmpty())
        return std::nullopt;
    lookup.server = client.OfflineServerKey();
    lookup.user = client.user.Text() ? client.user : XString("");
    lookup.systemText = client.systemText.Text() ? client.systemText.Text() : "";
    lookup.encoding = client.ServerTextEncoding();
    lookup.root = client.IsRootPath(lookup.target.Text());
    lookup.resolveLinks = client.ResolvesLinks();
    return lookup;
}

// The folder's cached listing, with ".." first unless it is the root. The client's worker owns the client's
// cache object and listing state, so the main thread reads the shared index through its own cache object
// and line parser. False when nothing is cached.
bool ReadOfflineListing(const OfflineLookup& lookup, CFileInfoList* list) {
    DBOfflineBrowser cache;
    if (!cache.OpenDatabase())
        return false;
    FILE* file = cache.OpenListing(lookup.server.Text(), lookup.user.Text(), lookup.target.Text());
    if (file == nullptr)
        return false;
    if (!lookup.root)
        list->Add(new FileInfoClass("..", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr,
                                    nullptr, nullptr));
    ListingParseState parser;
    parser.BeginListing(kListFormatDetect);
    parser.systemText = lookup.systemText;
    parser.showDotFiles = true;
    parser.showLinks = true;
    const CFStringEncoding encoding = lookup.encoding;
    parser.makeDisplayName = [encoding](const char* name, CString* display) {
        CFStringRef made = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name),
                                                   static_cast<CFIndex>(std::strlen(name)), encoding, false);
        *display = CString(made);
        if (made)
            CFRelease(made);
    };
    // Cut into lines as the client cuts a listing: a long name is one line, never the start of another.
    bool failed = false;
    auto onLine = [&parser, &failed, list](char* line) {
        if (::ParseListingLine(parser, line, list))
            return true;
        const int error = parser.parseError;
        if (error == kParseNotUnderstood || error == kParseVmsNameOnly) {
            parser.listFormat = kListFormatDetect;
            if (error == kParseNotUnderstood)
                parser.parseError = kParseOk;
            return true;
        }
        failed = true;
        return false;
    };
    auto lines = std::make_unique<ListingLineBuffer>();
    std::vector<char> block(kTransferBlockBytes);
    std::size_t n;
    while (!failed && (n = std::fread(block.data(), 1, block.size(), file)) > 0)
        lines->Append(block.data(), n, onLine);
    if (!failed)
        lines->Finish(onLine);
    std::fclose(file);
    if (failed)
        return false;
    // A link's line names its target too: the rows would stand for no item of the folder, a folder link for
    // a file.
    if (parser.links > 0) {
        FILE* links =
            cache.OpenLinkListing(lookup.server.Text(), lookup.user.Text(), lookup.target.Text(), false);
        CFtpClient::NameCachedLinks(list, links, lookup.resolveLinks);
        if (links != nullptr)
            std::fclose(links);
    }
    return true;
}

QColor ToColor(const PrefsColor& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue);
}

// A pane takes the look of its kind when it connects or goes back to local files.
void SetPaneAppearance(NFileBrowser* brws, const QFont& font, const PrefsColor& text,
                       const PrefsColor& back) {
    const QColor textColor = ToColor(text);
    brws->SetFont(font, &textColor);
    if (QTreeView* view = brws->Browser()) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, ToColor(back));
        view->setPalette(palette);
    }
}

// The rows that the parts of the listing made stand (unless the rows were taken away meanwhile); its other
// entries join them. False when they do not.
bool JoinListingParts(NFileBrowser* brws, CFileInfoList* listing) {
    if (brws->iListingPart == 0 || !brws->iFtp || brws->iListingPart != brws->iFtp->listingParts->Listing() ||
        brws->iListingPartRows != brws->RowsGeneration())
        return false;
    // The last parts may still wait: their entries are the listing's tail, already copied.
    return NDocument::JoinListingEntries(brws, brws->iListingPart, listing,
                                         brws->iFtp->listingParts->Take(brws->iListingPart));
}

// The folder's cached listing gives way to the real one: a row the user picked among its rows is the row to
// select among the real ones, or a click would move to another row a moment later, under the next command.
void KeepRowPickedInCachedListing(NFileBrowser* brws) {
    if (!std::exchange(brws->iListOfflineOptimize, false))
        return;
    const NFileBrowserRow* picked = brws->SelectedRow();
    if (picked != nullptr && !brws->FirstRowStandsIn() && picked->RelativePath() == picked->iName)
        brws->SetSelectRemoteOn(picked->iName);
}

} // namespace

std::unique_ptr<CFtpClient> NDocument::CreateProtocolClient(int protocol) {
    return CreatorFor(protocol)();
}

// ---- Command start and status ----

bool NDocument::BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws) {
    if (brws == nullptr || !brws->iFtp)
        return false;
    CFtpClient* client = brws->iFtp.get();
    const CServerInfo* info = brws->iConnectInfo.get();

    bool copyDestination = IsOneOf(cmd, {kCmdDownload, kCmdDownloadTotals, kCmdUploadForSync});
    if (info && info->protocol == kServerProtocolYouTube) {
        if (IsOneOf(cmd, {kCmdDownload, kCmdDownloadForEditor, kCmdDownloadTotals, kCmdServerCopy,
                          kCmdConnectAndDownload}))
            return false;
        copyDestination = cmd == kCmdUploadForSync;
    }
    if (copyDestination && param != nullptr) {
        CFileInfoList copy(*static_cast<const CFileInfoList*>(param));
        FileInfoClass* first = nullptr;
        int position = 0;
        if (copy.GetNext(&first, &position) && first != nullptr && first->spec != nullptr)
            brws->iDestSpec = *first->spec;
    }

    if (brws->iAsyncCommand != kCmdIdle)
        return false;

    int shown = cmd;
    if (cmd == kCmdRerun) {
        const int stored = client->GetStoredCommand();
        if (IsOneOf(stored, {kCmdIdle, kCmdConnect, kCmdConnectNewSocket, kCmdLogin, kCmdListFolder,
                             kCmdListFolderAgain, kCmdNoop}))
            return false;
        shown = stored;
    } else if (cmd == kCmdConnect) {
        client->SetCtCMode(info && info->acc.Text() && std::strcmp(info->acc.Text(), kCtCAccountMarker) == 0);
    }

    // What the offline answer needs of the client is read before its worker starts the real command.
    const bool offline = brws->iUseOfflineBrowsing && OfflineBrowsingPreferred();
    std::optional<OfflineLookup> lookup;
    if ((cmd == kCmdChangeDir || cmd == kCmdChangeDirUp) && offline &&
        !(info && info->protocol == kServerProtocolAmazonS3))
        lookup = PrepareOfflineLookup(*brws, cmd, static_cast<const XString*>(param));

    if (!client->BeginAsyncCommand(cmd, param))
        return false;

    brws->iAsyncCommand = shown;
    brws->iListOfflineOptimize = false;
    BeginCommand(shown, brws);
    if (iWC)
        iWC->RefreshToolbar();

    if (lookup) {
        CFileInfoList list;
        if (ReadOfflineListing(*lookup, &list)) {
            FinishLISTCommand(brws, nullptr, cmd, &list);
            brws->iListOfflineOptimize = true;
        }
    }
    return true;
}

void NDocument::SetStatusKey(NFileBrowser* brws, const char* key) {
    if (brws->iStatus)
        brws->iStatus->setText(LoadLocalized(QString::fromLatin1(key)));
}

void NDocument::BeginCommand(int cmd, NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    if (brws->iNoopTimer != nullptr && cmd != kCmdNoop) {
        delete brws->iNoopTimer;
        brws->iNoopTimer = nullptr;
    }
    if (!StartsQuietly(cmd)) {
        SetStopButton();
        brws->Lock();
    }
    brws->iNoData = 0;

    const StatusRow* row = StatusRowFor(cmd);
    if (row == nullptr)
        return;
    const CServerInfo* info = brws->iConnectInfo.get();
    if ((cmd == kCmdConnect || cmd == kCmdConnectNewSocket) && brws->iTabs && info) {
        const QString shortName = CStringText(info->shortname);
        brws->iTabs->SetTitleForTabWithBrowser(brws,
                                               shortName.isEmpty() ? CStringText(info->name) : shortName);
    }
    if (row->progress == Progress::BeforeIcon)
        SetProgressForCopy(false, brws);
    if (row->icon)
        brws->SetTransferIcon(QString::fromLatin1(row->icon));
    if (row->progress == Progress::Now)
        SetProgressForCopy(false, brws);
    if (row->progress == Progress::Delayed) {
        // Aimed at the pane: it goes with the pane, and the command's end cancels it.
        DelayedPerform::Perform(
            brws, QString::fromLatin1(kShowProgressAction),
            [document = QPointer<NDocument>(this), brws] {
                if (document)
                    document->ShowProgress(brws);
            },
            std::chrono::milliseconds(kShowProgressDelayMs));
    }
    if (row->key)
        SetStatusKey(brws, row->key);
    if (cmd == kCmdConnect && info && NAddrBookLink::Shared())
        NAddrBookLink::Shared()->StoreRecentConnection(info->GetABObject());
    if (row->transfer)
        NMain::Shared()->SetTransfer(true);
}

void NDocument::StartOpositeClient(NFileBrowser* brws) {
    BeginAsyncCommand(kCmdRerun, nullptr, brws);
}

void NDocument::ShowProgress(NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    SetProgressForCopy(false, brws);
    SetStopButton();
    brws->Lock();
}

void NDocument::UpdateControlItems(NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    // Reading the flag clears its change mark: the pane has taken note of a new connection.
    const bool connected = brws->iFtp && brws->iFtp->connected.Read();
    if (connected) {
        SetStatusKey(brws, kStatConnected);
        if (brws->iBrowserTab)
            brws->iBrowserTab->SetProgressValue(-1);
        brws->SetTransferIcon(QString());
        brws->CanGoUp(!brws->iFtp->IsRootPath(brws->RealFileName(brws->iRemotePath).Text()));
        brws->CanFavor(brws->iConnectInfo && brws->iConnectInfo->GetABObject() != nullptr);
        brws->Unlock();
        if (Window())
            Window()->setWindowModified(true);
    }
    AbandonZipDestination(brws);
    if (brws->iBrowserTab)
        brws->iBrowserTab->SetProgressValue(-1);
    brws->SetTransferIcon(QString());
    if (iWC)
        iWC->RefreshToolbar();
}

void NDocument::EnableDosDrive(NFileBrowser* brws, bool enable) {
    if (brws == nullptr)
        return;
    QWidget* path = brws->iPathSelector;
    QAbstractButton* drive = brws->iDrive;
    // In the window both sit in a row whose layout places the path once the button shows or hides. A frame
    // measured here from a button that never showed would lay the path over the buttons beside it.
    if (path && drive && path->parentWidget() && path->parentWidget()->layout()) {
        drive->setEnabled(enable);
        drive->setVisible(enable);
        return;
    }
    QRect p = path ? path->geometry() : QRect();
    QRect d = drive ? drive->geometry() : QRect();
    const int right = p.x() + p.width();
    if (enable) {
        p.setX(d.x() + d.width());
        p.setWidth(right - p.x());
        if (path)
            path->setGeometry(p);
        d.moveTop(p.y() + 2);
        if (drive) {
            drive->setGeometry(d);
            drive->show();
            drive->setEnabled(true);
        }
    } else {
        if (drive) {
            drive->setEnabled(false);
            drive->hide();
        }
        p.setX(d.x() - 3);
        p.setWidth(right - p.x());
        if (path)
            path->setGeometry(p);
    }
}

// ---- Clients and connection ----

void NDocument::ConnectFtpClient(NFileBrowser* brws, const CServerInfo* server, int type) {
    if (brws == nullptr || brws->iAsyncCommand != kCmdIdle)
        return;
    ConnectRemote(brws, server, type);
}

void NDocument::ConnectRemote(NFileBrowser* brws, const CServerInfo* server, int type) {
    if (server)
        brws->iConnectInfo->Assign(*server);
    CServerInfo* info = brws->iConnectInfo.get();

    if (!(type == kConnectReconnect && brws->iFtp)) {
        if (brws->iFtp) {
            brws->iFtp->Disconnect();
            brws->iFtp.reset();
        }
        if (info) {
            brws->iFtp = CreateProtocolClient(info->protocol);
            switch (info->protocol) {
            case kServerProtocolSftp:
                info->setperm = false;
                break;
            case kServerProtocolWebDav:
                info->setperm = false;
                CorrectWebDavAddress(info);
                break;
            case kServerProtocolIDisk:
                info->setperm = false;
                CorrectiDiskAddress(info);
                break;
            case kServerProtocolAmazonS3:
                info->setperm = false;
                break;
            default:
                break;
            }
        }
        InitFtp(brws);
        brws->SetType(kPaneRemote);
        ClearTraceAssigments();
        iTrace = brws->iTrace.get();
        if (iWC) {
            iTrace->SetTextField(iWC->iTextView1);
            iWC->BindConsole(brws);
            iWC->NotifyButtonsChanged();
        }
    }
    brws->iConnectType = type;

    CFtpClient* client = brws->iFtp.get();
    if (client) {
        client->Disconnect();
        client->passive = info ? info->passive : true;
        client->alwaysListLa = info && info->listla;
        client->decodeUrlNames = info && info->percent;
    }
    if (brws->iBBEditInfo == nullptr && !brws->iUseSelectRemoteOn)
        brws->SetSelectRemoteOn(QStringLiteral(".."));
    brws->iUseSelectRemoteOn = false;
    delete brws->iNoopTimer;
    brws->iNoopTimer = nullptr;

    const XString host = info ? ConnectHostText(*info) : XString("");

    brws->SetType(kPaneRemote);
    if (iWC)
        iWC->SetRootItemInCombo(brws->iPathSelector);
    if (type == kConnectReconnect)
        brws->iRemotePath = info ? CStringText(info->remote) : QString();
    else
        brws->CloseGetInfoWindows();

    const XString security = info ? ConnectSecurityText(*info) : XString("");
    if (type != kConnectReconnect) {
        brws->InitConverters();
        if (client) {
            client->clientText = "";
            client->clientText2 = "";
        }
    }
    if (client) {
        client->fromUnicode = brws->iLocalRemoteFNConv;
        client->toUnicode = brws->iRemoteLocalFNConv;
    }
    if (const NPrefs* prefs = NPrefs::Shared())
        SetPaneAppearance(brws, prefs->RBrwsFont(), prefs->RemoteTColor(), prefs->RemoteBColor());
    if (info)
        brws->iTrace->SetTitle(CStringText(info->name));
    if (client) {
        client->SetTraceLevel(kTraceLevelAll);
        if (!client->offlineCache)
            InitFtp(brws);
    }
    const SCommandStrings connect{&host, &security, nullptr};
    BeginAsyncCommand(kCmdConnect, &connect, brws);
}

XString NDocument::ConnectHostText(const CServerInfo& server) {
    if (server.GetFirewallType(nullptr) == kFirewallNone || server.proxy.IsEmpty())
        return server.addr.Text() ? server.addr : XString("");
    // Behind a firewall the client talks to the proxy, on the port the server's address names. A proxy
    // with a login keeps it after its host ("host@user:password"); only the host is connected to.
    XString host = server.proxy;
    if (XString proxyHost; server.GetProxyParts(&proxyHost, nullptr, nullptr))
        host = proxyHost;
    const std::string addr = server.addr.Text() ? server.addr.Text() : "";
    const std::size_t colon = addr.find(':');
    if (colon != std::string::npos && colon > 0)
        host += addr.substr(colon).c_str();
    return host;
}

XString NDocument::ConnectSecurityText(const CServerInfo& server) {
    return XString(server.protocol == kServerProtocolFtpTls ? kSecurityTls : "");
}

void NDocument::ConnectFtpClient(std::vector<ConnectArrayItem> array) {
    if (array.size() != 3)
        return;
    auto* pane = std::get_if<NFileBrowser*>(&array[0]);
    auto* record = std::get_if<std::unique_ptr<CServerInfo>>(&array[1]);
    const int* type = std::get_if<int>(&array[2]);
    if (pane == nullptr || record == nullptr || *record == nullptr || type == nullptr)
        return;
    ConnectFtpClient(*pane, record->get(), *type);
}

void NDocument::ConnectFtpClientForBrowser(NFileBrowser* brws) {
    if (brws)
        ConnectFtpClient(brws, brws->iConnectInfo.get(), kConnectReconnect);
}

void NDocument::DelayedConnectFtpClientForBrowser(NFileBrowser* brws) {
    if (brws)
        ConnectFtpClient(brws, brws->iConnectInfo.get(), kConnectRestored);
}

void NDocument::InitFtp(NFileBrowser* brws) {
    if (brws == nullptr || !brws->iFtp)
        return;
    CFtpClient* client = brws->iFtp.get();
    client->SetTraceLevel(kTraceLevelOff + 2);
    brws->CreateMessagePort();
    CFStringRef name = CFStringCreateWithQString(brws->iPortName);
    client->ConnectToPort(name);
    CFRelease(name);
    client->segments = nullptr;
    client->SetServerInfo(brws->iConnectInfo.get());
    client->SetOfflineBrowser(new DBOfflineBrowser);
    // A large folder shows its first rows while the rest of its listing still arrives.
    client->listingInParts = true;
}

void NDocument::CorrectWebDavAddress(CServerInfo* server) {
    if (server)
        CorrectAddress(server, CStringText(server->remote).toUtf8());
}

void NDocument::CorrectiDiskAddress(CServerInfo* server) {
    if (server)
        CorrectAddress(server, QByteArray(server->user.Text() ? server->user.Text() : ""));
}

// ---- Progress ----

void NDocument::SetProgressForCopy(bool done, NFileBrowser* brws) {
    if (iWC && iWC->iDroplet) {
        if (QProgressBar* bar = iWC->iTotalProgress)
            bar->setRange(0, done ? 100 : 0);
        return;
    }
    if (brws == nullptr || brws->iBrowserTab == nullptr)
        return;
    NBrowserView* tab = brws->iBrowserTab;
    if (!done) {
        tab->SetProgressValue(-1);
        return;
    }
    tab->SetProgressValue(0);
    const bool keepAtZero = brws->iAsyncCommand == kCmdDownload && brws->iFtp && brws->iFtp->preCalculated;
    const bool remote = brws->Type() != kPaneLocal;
    if (keepAtZero || ((NPrefs::PreCalcSize() || brws->iAsyncCommand == kCmdUpload) && remote))
        return;
    tab->SetProgressValue(-1);
}

QString NDocument::ConvertTimeLeft(uint32_t seconds) {
    const unsigned n = seconds;
    if (n < 60)
        return QString::asprintf("%u sec", n);
    if (n < 3600)
        return QString::asprintf("%u:%02u min", n / 60, n % 60);
    return QString::asprintf("%u:%02u:%02u", n / 3600, (n % 3600) / 60, n % 60);
}

QString NDocument::ConvertTransRate(unsigned long rate) {
    if (rate == kRateLinking) {
        const NPrefs* prefs = NPrefs::Shared();
        return prefs ? prefs->LinkingStr() : LoadLocalized(QString::fromLatin1(kLinkingKey));
    }
    const double r = static_cast<double>(rate);
    if (rate <= 511)
        return QString::asprintf("%.1f %s/s", r, "B");
    if (rate <= 524287)
        return QString::asprintf("%.1f %s/s", r / 1024, "kB");
    return QString::asprintf("%.1f %s/s", r / 1048576, "MB");
}

// ---- Listing results, current folder and the disconnected state ----

bool NDocument::FinishLISTCommand(NFileBrowser* brws, bool* nextCmd, int cmd, CFileInfoList* listing) {
    if (brws == nullptr || listing == nullptr)
        return false;
    brws->iUseOfflineBrowsing = false;
    const CServerInfo* info = brws->iConnectInfo.get();
    FileInfoClass* first = nullptr;
    int position = 0;
    if (info && info->protocol == kServerProtocolYouTube && listing->GetNext(&first, &position) && first &&
        first->attrib == kAttribFolder) {
        // The parent entry of a video list is not shown; the rest joins the rows already there.
        CFileInfoList rest;
        FileInfoClass* entry = nullptr;
        while (listing->GetNext(&entry, &position))
            rest.Add(new FileInfoClass(*entry));
        MergeFileListToBrowser(brws, &rest, brws->iSelectRemoteOn);
    } else if (JoinListingParts(brws, listing)) {
        // Most rows are there already: the rest of the listing joins them, and its own copies of the rows'
        // entries go without holding the window.
        auto shown = std::make_unique<CFileInfoList>();
        shown->Swap(*listing);
        DestroyOnAThread(std::move(shown));
    } else if ((cmd == kCmdListSubFolder || cmd == kCmdListFolderAgain) && !brws->FolderFillRunning()) {
        // The rows stay: the listing joins them, and the folders open below are asked for again.
        const QStringList expanded = brws->SaveExpandedItems();
        brws->MergeRow(brws->iRootRow.get(), listing);
        if (cmd == kCmdListFolderAgain)
            for (const QString& path : expanded)
                brws->ListingRequest(QLatin1String(kListingMarkerAgain) + path);
    } else {
        // A new folder, or a listing that comes while the last one's rows are still being added (a merge
        // would miss those): the rows are replaced.
        KeepRowPickedInCachedListing(brws);
        brws->RemoveAllRows();
        // Taken over rather than copied: a large listing would hold the window while it is copied.
        brws->iListing.Swap(*listing);
        ShowListingInSteps(brws, brws->iSelectRemoteOn);
    }
    listing->DeleteAll();
    brws->iListingPart = 0;
    if (brws->iFtp)
        brws->iFtp->listingParts->Drop();
    brws->iNeedRefresh = false;
    brws->iBBEditInfo = nullptr;

    if (nextCmd == nullptr)
        return true;
    // A folder reached by ".." is the server's business: its name is asked for.
    if (brws->iFtp && (brws->iFtp->currentDir.IsEmpty() || !brws->iFtp->currentDirValid)) {
        brws->iFtp->ForgetCurrentDir();
        if (BeginAsyncCommand(kCmdGetCurrentDir, nullptr, brws)) {
            if (brws->iBrowserTab)
                brws->iBrowserTab->SetProgressValue(-1);
            brws->SetTransferIcon(QString());
            *nextCmd = true;
        } else {
            UpdateControlItems(brws);
        }
        return false;
    }
    *nextCmd = false;
    return true;
}

void NDocument::ShowListingPart(NFileBrowser* brws, uint64_t listing) {
    if (brws == nullptr || !brws->iFtp || brws->iAsyncCommand != kCmdListFolder)
        return;
    ListingParts::Entries entries = brws->iFtp->listingParts->Take(listing);
    if (entries.empty())
        return;
    // The rows of its earlier parts were taken away meanwhile: the listing is shown whole at its end.
    if (brws->iListingPart == listing && brws->iListingPartRows != brws->RowsGeneration())
        return;
    if (brws->iListingPart != listing)
        KeepRowPickedInCachedListing(brws);
    ShowListingEntries(brws, brws->iSelectRemoteOn, listing, std::move(entries));
    brws->iListingPart = listing;
    brws->iListingPartRows = brws->RowsGeneration();
}

void NDocument::DropListingParts(NFileBrowser* brws) {
    if (brws == nullptr || brws->iListingPart == 0)
        return;
    const bool shown = brws->iListingPartRows == brws->RowsGeneration();
    const uint64_t listing = std::exchange(brws->iListingPart, 0);
    if (brws->iFtp)
        brws->iFtp->listingParts->Drop();
    // Its rows may have gone already (the pane shows another folder), its fill not: that would wait for the
    // rest of the listing for as long as the pane lives.
    EndListingFill(brws, listing);
    if (!shown)
        return;
    brws->StartFolderFill(nullptr);
    brws->RemoveAllRows();
    brws->iListing.DeleteAll();
}

void NDocument::FinishPwdCommand(NFileBrowser* brws, int lastError) {
    if (brws == nullptr || !brws->iFtp)
        return;
    CFtpClient& client = *brws->iFtp;
    if (IsOneOf(lastError, {kFtpNoErr, kFtpReplyErr, kFtpUserErr})) {
        CString text;
        CStringToCFString(client.currentDir.Text(), &text, brws->iRemoteLocalFNConv,
                          brws->iConnectInfo && brws->iConnectInfo->percent);
        XString trimmed(CStringText(text).toUtf8().constData());
        trimmed.RemoveTrailingSlash(client.pathStyle);
        brws->SetRemotePath(QString::fromUtf8(trimmed.Text()));
        if (iWC)
            iWC->SetRemoteComboPath(brws);
        if (client.pathStyle != kPathStyleDos) {
            EnableDosDrive(brws, false);
        } else {
            const QString letter = brws->GetDriveLetterFromRemotePath();
            if (!letter.isEmpty()) {
                EnableDosDrive(brws, true);
                if (brws->iDrive)
                    brws->iDrive->setText(letter);
            } else {
                client.pathStyle =
                    brws->iRemotePath.startsWith(QLatin1Char('/')) ? kPathStyleUnix : kPathStyleGuess;
                EnableDosDrive(brws, false);
            }
        }
    } else {
        brws->SetRemotePath(QString());
    }
    if (brws->iSetDefPerm && brws->iConnectInfo) {
        brws->iSetDefPerm = false;
        const XString mask(QString::asprintf("%o", brws->iConnectInfo->permval).toLatin1().constData());
        BeginAsyncCommand(kCmdSetUmask, &mask, brws);
    }
}

void NDocument::FinishCommandAlert(int returnCode, std::unique_ptr<SheetContext> context) {
    if (context && context->browser && returnCode == kAnswerGoOn &&
        IsOneOf(context->attrib, {kCmdListFolder, kCmdListFolderAgain})) {
        NBackFwd* history = context->browser->BackFwd();
        if (history == nullptr || !history->GoBack())
            GoToFolder(3, context->browser.data());
    }
    DisposeSheetContext(context.get());
}

void NDocument::ShowUploadDetails(NFileBrowser* brws, QObject* target, QWidget* window,
                                  const QStringList& paths, CPortComm* sender, uint64_t question) {
    auto* sheet = new NUploadFiles;
    sheet->InitWithFiles(paths, true);
    // A sheet left alone uploads nothing: the details are the user's to give.
    sheet->SetDefaultButtonCode(kAnswerStop);
    const QPointer<NUploadFiles> asked(sheet);
    BeginQuestionSheet(
        brws, target, sender, question, window,
        [&](SheetDidEnd didEnd) {
            // Whatever else ended the sheet (its window closing) uploads nothing either.
            sheet->BeginTimedSheet(window, [didEnd = std::move(didEnd)](int code) {
                didEnd(code == kAnswerGoOn ? kAnswerGoOn : kAnswerStop);
            });
        },
        {},
        [asked](CPortComm* channel, uint64_t asking) {
            if (asked.isNull()) {
                channel->WriteAnswerFor(asking, kAnswerStop, 0, nullptr);
                return;
            }
            // The worker takes the list over through the reference it reads; a question it gave up takes no
            // answer, and the list stays here to be freed.
            auto records = std::make_unique<QList<YouTubeUploadRecord>>();
            for (const NUpFile& f : asked->upFiles())
                records->append(f.Record());
            QList<YouTubeUploadRecord>* reference = records.get();
            if (channel->WriteAnswerFor(asking, kAnswerGoOn, sizeof reference,
                                        reinterpret_cast<const char*>(&reference)))
                records.release();
        });
}

void NDocument::SetDisconnectedState(NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    if (iWC && iWC->iDroplet) {
        iWC->WaitIfSheetIsDisplayed();
        QTimer::singleShot(kDropletCloseDelayMs, iWC->Window(),
                           [window = QPointer<QMainWindow>(iWC->Window())] {
                               if (window)
                                   window->close();
                           });
        SetStatusKey(brws, kStatDisconnected);
        return;
    }
    brws->CloseGetInfoWindows();
    if (brws->iBrowserTab)
        brws->iBrowserTab->SetProgressValue(-1);
    brws->SetTransferIcon(QString());
    if (brws->iTrace)
        brws->iTrace->SetTitle(LoadLocalized(QString::fromLatin1(kTranscriptTitleKey)));
    if (brws->iStatus)
        brws->iStatus->clear();
    brws->iChangeDirAfterLogin.clear();
    brws->iRemotePath.clear();
    brws->iSilentReconnect = false;
    brws->iWebDavRetried = false;
    if (brws->Type() == kPaneLocal)
        return;
    brws->iBBEditInfo = nullptr;
    if (brws->iFtp)
        brws->iFtp->Disconnect();
    brws->iRemoteHome.clear();
    delete brws->iNoopTimer;
    brws->iNoopTimer = nullptr;
    brws->RemoveAllRows();
    brws->iListing.DeleteAll();
    brws->CanFavor(true);
    EnableDosDrive(brws, false);
    if (Window() && !(brws->iOppositeBrowser && brws->iOppositeBrowser->Type() == kPaneRemote))
        Window()->setWindowModified(false);
    if (brws->iPathSelector)
        brws->iPathSelector->clear();
    if (const NPrefs* prefs = NPrefs::Shared())
        SetPaneAppearance(brws, prefs->LBrwsFont(), prefs->LocalTColor(), prefs->LocalBColor());
    brws->Unlock();
    brws->SetType(kPaneLocal);
    if (Window() && !AreThereAnyRemoteBrowsers())
        Window()->setWindowModified(false);
    const std::optional<FSSpec> folder = brws->iCurrentDirSpec;
    if (!(folder && FillFileListFromDir(brws, &*folder))) {
        FillVolumeList(brws);
        // The tab names what it shows, no longer the server that was left or never reached.
        if (brws->iTabs)
            brws->iTabs->SetTitleForTabWithBrowser(brws, LoadLocalized(QString::fromLatin1(kMyComputerKey)));
    }
    AddFileListToBrowser(brws, &brws->iListing, QStringLiteral(".."));
    if (iWC) {
        if (brws->iCurrentDirSpec)
            iWC->SetLocalComboSpec(brws->iPathSelector, brws->iCurrentPathString);
        else
            iWC->SetComputerItemInCombo(brws->iPathSelector);
    }
    SetStopButton();
}

bool NDocument::AreThereAnyRemoteBrowsers() const {
    for (const QPointer<NFileBrowser>& pane : iBrowsers)
        if (pane && pane->Type() == kPaneRemote)
            return true;
    return false;
}

bool NDocument::BrowserSupportsSegmenting(NFileBrowser* brws) const {
    return brws && brws->Type() == kPaneRemote && brws->iFtp && !brws->iFtp->controlTlsUp &&
           brws->iConnectInfo && brws->iConnectInfo->protocol == kServerProtocolFtp;
}
