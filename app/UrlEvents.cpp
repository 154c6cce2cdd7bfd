#include "app/UrlEvents.h"

#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/strings/KestString.h"
#include "foundation/util/ConnectionURL.h"
#include "localtools/BBEditInfo.h"
#include "platform/events/AEChannel.h"
#include "platform/files/FileRefs.h"
#include "queue/QueueConstants.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantList>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The header bit of every job handed to the transfer queue (the document's own jobs carry it too).
constexpr UInt32 kQueuedHeaderAttrib = 0x100;

// The process whose widget upload is being read; a refusal goes to it, and an opened window takes it over.
pid_t gWidgetPid = 0;

// A text parameter, whole; false when it is missing or has no text form.
bool ReadText(const AppleEvent* event, AEKeyword keyword, QByteArray* text) {
    AEDesc desc;
    if (AEGetParamDesc(event, keyword, typeChar, &desc) != noErr)
        return false;
    *text = desc.data;
    // Senders may end a text with its NUL.
    const qsizetype nul = text->indexOf('\0');
    if (nul >= 0)
        text->truncate(nul);
    return true;
}

QByteArray OrEmpty(const QByteArray& text) {
    return text == kWidgetNoValue ? QByteArray() : text;
}

bool IsTextType(DescType type) {
    return type == typeChar || type == typeUTF8Text || type == typeFileURL || type == typeFSS;
}

// The raw bytes of a list item of any type, up to its first NUL and at most 1024 of them.
OSErr ItemBytes(const AEDescList* list, long index, QByteArray* bytes) {
    AEDesc item;
    const OSErr err = AEGetNthDesc(list, index, typeWildCard, nullptr, &item);
    if (err != noErr)
        return err;
    if (item.descriptorType == typeAEList)
        return errAEWrongDataType;
    *bytes = item.data.left(1024);
    const qsizetype nul = bytes->indexOf('\0');
    if (nul >= 0)
        bytes->truncate(nul);
    return noErr;
}

// The scheme of a URL is compared without letter case; nullopt for a text whose scheme is neither ours nor
// missing: it names no FTP or SFTP server.
std::optional<QByteArray> WithOurScheme(QByteArray text) {
    const qsizetype sep = text.indexOf("://");
    if (sep <= 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return text;
    const QByteArray scheme = text.left(sep).toLower();
    if (scheme == "ftp" || scheme == "sftp")
        return text.replace(0, sep, scheme);
    for (const char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return text; // no scheme: "host/path?u=http://..."
    return std::nullopt;
}

// A host a connection can be made to: not the whole text of a URL that had none, and a port of 1 to 65535.
bool IsServerAddress(const std::string& host, const std::string& port) {
    if (host.empty() || host.find_first_of("/@ \t\r\n") != std::string::npos)
        return false;
    if (port.empty())
        return true;
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int number = std::stoi(port);
    return number >= 1 && number <= 65535;
}

// A URL as a log line quotes it: without whatever comes before the last "@" of its host part, which even a
// malformed URL may have a password in.
std::string WithoutUserInfo(const QByteArray& text) {
    const qsizetype scheme = text.indexOf("://");
    const qsizetype begin = scheme >= 0 ? scheme + 3 : 0;
    qsizetype end = text.indexOf('/', begin);
    if (end < 0)
        end = text.size();
    const qsizetype at = text.lastIndexOf('@', end - 1);
    if (at < begin)
        return text.toStdString();
    return (text.left(begin) + text.mid(at + 1)).toStdString();
}

OSErr ItemNumber(const AEDescList* list, long index, SInt32* number) {
    return AEGetNthPtr(list, index, typeSInt32, nullptr, nullptr, number, sizeof *number, nullptr);
}

// The queue's download of the one file a URL names, into the record's local folder or the default one.
void QueueURLDownload(const CServerInfo& server) {
    NMain* main = NMain::Shared();
    NMTMLink* queue = main != nullptr ? main->iMTM : nullptr;
    if (queue == nullptr)
        return;
    queue->ShowWindow();
    QString folder;
    if (server.local.vRefNum != kDisksViewRefNum && !server.local.name.empty())
        folder = QString::fromStdString(server.local.parent + "/" + server.local.name);
    if (folder.isEmpty() && NPrefs::Shared() != nullptr)
        folder = NPrefs::Shared()->DefDownPath();
    const QFileInfo target(QDir::cleanPath(folder));
    FSSpec spec;
    if (folder.isEmpty() || FSMakeFSSpec(target.absolutePath().toUtf8().constData(),
                                         target.fileName().toUtf8().constData(), &spec) != noErr) {
        qWarning("No download folder for the URL's file: \"%s\"", qPrintable(folder));
        return;
    }
    const char* remoteFolder = server.proxy.Text() != nullptr ? server.proxy.Text() : "";
    const char* name = server.acc.Text() != nullptr ? server.acc.Text() : "";
    CFileInfoList list;
    auto* header = new FileInfoClass(remoteFolder, UInt64(NDocument::TransferType()), kQueuedHeaderAttrib,
                                     static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    // One item: the header names it as it is to be written.
    header->cname = CString(name);
    header->SetFSSpec(&spec);
    list.Add(header);
    list.Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", "-rw-r--r--"));
    // The record's account and firewall fields carried the file's name and folder; the queue logs in with it.
    CServerInfo login(server);
    login.acc = "";
    login.proxy = "";
    login.local = FSSpec{};
    login.local.vRefNum = kDisksViewRefNum;
    queue->AddTasks(queue::kRowDownload, &list, &login, QString::fromUtf8(remoteFolder),
                    target.absoluteFilePath());
}

} // namespace

URLRequestParts SplitURLRequest(const QByteArray& text) {
    URLRequestParts parts;
    std::string& rawPath = parts.rawPath;
    bool fromUrl = false;
    ParseConnectionURLBytes(text.constData(), &parts.host, &parts.sftp, &parts.user, &parts.password, &rawPath,
                            &parts.port, &fromUrl);
    // A URL writes "@", ":" and "/" of a password as escapes, as it does those of the user name.
    if (fromUrl)
        parts.password = QByteArray::fromPercentEncoding(QByteArray::fromStdString(parts.password)).toStdString();
    // The parser hands the path over without the "/" that ends the host part.
    const qsizetype scheme = text.indexOf("://");
    if (text.indexOf('/', scheme >= 0 ? scheme + 3 : 0) < 0)
        return parts;
    const QByteArray path = '/' + QByteArray::fromStdString(rawPath);
    // Once, as UTF-8: a name that holds "%41" literally is reached, and "%252F" cannot turn into a "/" that
    // names another folder.
    parts.path = fromUrl ? QByteArray::fromPercentEncoding(path) : path;
    return parts;
}

std::string URLServerAddress(const std::string& host, const std::string& port) {
    // The port stays with the address: without it the request would reach another service of the host.
    if (port.empty())
        return host;
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

void SetURLRequestFixedFields(CServerInfo* server, bool passive, int protocol) {
    server->passive = passive;
    server->fire = 0;
    server->remember = false;
    server->unicode = 0;
    server->percent = true;
    server->alive = false;
    server->keepsec = 0;
    server->listla = false;
    server->protocol = SInt16(protocol);
}

OSErr HandleGetURLEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    NMain* main = NMain::Shared();
    if (main == nullptr || main->GetServerInfo() != nullptr)
        return noErr;
    QByteArray given;
    // Without a URL there is no server to open or to download from.
    if (!ReadText(event, keyDirectObject, &given) || given.trimmed().isEmpty()) {
        qCDebug(lcEvents, "A URL request without a URL is ignored");
        return noErr;
    }
    const std::optional<QByteArray> url = WithOurScheme(given.trimmed());
    const auto ignore = [&given](const char* why) {
        qCDebug(lcEvents, "The URL \"%s\" is ignored: %s", WithoutUserInfo(given.trimmed()).c_str(), why);
        return noErr;
    };
    if (!url)
        return ignore("not an ftp or sftp URL");
    const QByteArray& text = *url;
    auto server = std::make_unique<CServerInfo>();
    URLRequestParts parts = SplitURLRequest(text);
    const std::string& host = parts.host;
    const std::string& port = parts.port;
    std::string& user = parts.user;
    std::string& password = parts.password;
    const bool sftp = parts.sftp;
    if (!IsServerAddress(host, port))
        return ignore("no server address");
    if (user.empty()) {
        user = "anonymous";
        if (password.empty())
            password = user + "@" + user + ".com";
    }
    const QByteArray& decodedBytes = parts.path;
    // A name cut at an escaped NUL would name another file or folder.
    if (decodedBytes.contains('\0') || password.find('\0') != std::string::npos)
        return ignore("a NUL in its path or password");
    const QString decoded = QString::fromUtf8(decodedBytes);
    QString remote = decoded;
    if (remote.startsWith(QLatin1String("//")))
        remote.remove(0, 1);
    const QString parent = SuperRemotePathComponent(remote, kPathStyleGuess);
    const QString last = LastRemotePathComponent(remote, kPathStyleGuess);

    server->name = CString(host.c_str());
    server->addr = URLServerAddress(host, port).c_str();
    server->user = user.c_str();
    server->pass = password.c_str();
    server->acc = last.toUtf8().constData();
    server->proxy = parent.toUtf8().constData();
    SetURLRequestFixedFields(server.get(), true, sftp ? kServerProtocolSftp : kServerProtocolFtp);
    server->favorid = 0;
    server->local = FSSpec{};
    server->local.vRefNum = kDisksViewRefNum;

    // "." and ".." name folders, never a file to download.
    if (!parts.rawPath.empty() && parts.rawPath.back() != '/' && last != QLatin1String(".") &&
        last != QLatin1String("..")) {
        AEDesc dest;
        if (AEGetParamDesc(event, keyURLDestination, typeFileURL, &dest) == noErr && !dest.data.isEmpty()) {
            const QFileInfo folder(QString::fromUtf8(dest.data));
            FSSpec spec;
            if (FSMakeFSSpec(folder.absolutePath().toUtf8().constData(),
                             folder.fileName().toUtf8().constData(), &spec) == noErr)
                server->local = spec;
        }
        main->SetURLParameters(std::move(server), QString(), false);
    } else {
        main->SetURLParameters(std::move(server), remote, true);
    }
    ConnectOrQueueURLRequest();
    return noErr;
}

int ConnectOrQueueURLRequest() {
    NMain* main = NMain::Shared();
    if (main == nullptr || main->GetServerInfo() == nullptr)
        return 0;
    if (main->DownloadURLAsFolder()) {
        const QString path = main->GetPath();
        main->MakeConnection(main->GetServerInfo(), path.isEmpty() ? QString() : path, true, false);
    } else {
        QueueURLDownload(*main->GetServerInfo());
    }
    main->DeleteServerInfo();
    return 0;
}

pid_t RememberedWidgetPid() {
    return gWidgetPid;
}

void SendReplyAppleEvent(SInt16 code) {
    SendWidgetAnswer(std::exchange(gWidgetPid, 0), code);
}

void SendWidgetAnswer(pid_t widget, SInt16 code) {
    if (widget <= 0)
        return;
    const SInt32 pid = widget;
    AEAddressDesc target;
    AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &target);
    AppleEvent answer;
    AECreateAppleEvent(kWidgetEventClass, kWidgetAnswerEvent, &target, kAutoGenerateReturnID,
                       kAnyTransactionID, &answer);
    AEPutParamPtr(&answer, keyWidgetCode, typeSInt16, &code, sizeof code);
    const OSErr err = AESend(&answer, nullptr, kAENoReply, kAENormalPriority, 0);
    if (err != noErr)
        qCDebug(lcEvents, "The widget process %d did not get its answer (%d)", int(pid), int(err));
}

OSErr HandleWidgetUploadEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    SInt32 pid = 0;
    if (AEGetParamPtr(event, keyWidgetPid, typeSInt32, nullptr, &pid, sizeof pid, nullptr) != noErr) {
        SendReplyAppleEvent(kWidgetRefused);
        return noErr;
    }
    gWidgetPid = pid;
    QByteArray protocol, passive, address, user, password, path;
    const bool read = ReadText(event, keyWidgetProtocol, &protocol) &&
                      ReadText(event, keyWidgetPassive, &passive) &&
                      ReadText(event, keyWidgetAddress, &address) && ReadText(event, keyWidgetUser, &user) &&
                      ReadText(event, keyWidgetPassword, &password) && ReadText(event, keyWidgetPath, &path);
    // A cut path would upload into another folder.
    if (!read || OrEmpty(path).size() >= PATH_MAX) {
        SendReplyAppleEvent(kWidgetRefused);
        return noErr;
    }
    CServerInfo server;
    server.name = CString(address.constData());
    server.addr = address.constData();
    server.user = OrEmpty(user).constData();
    server.pass = OrEmpty(password).constData();
    const QString remote = QString::fromUtf8(OrEmpty(path));
    server.remote = CString(remote.toUtf8().constData());
    // Any letter case: a request meant for an encrypted protocol never falls back to plain FTP.
    server.protocol = kServerProtocolFtp;
    if (qstricmp(protocol.constData(), "SFTP") == 0)
        server.protocol = kServerProtocolSftp;
    else if (qstricmp(protocol.constData(), "SSL") == 0)
        server.protocol = kServerProtocolFtpTls;
    server.passive = passive == "Y";
    server.fire = 0;
    server.remember = false;
    server.unicode = 0;
    server.percent = true;
    server.alive = false;
    server.keepsec = 0;
    server.listla = false;
    server.favorid = 0;
    server.shortname = CString(kWidgetUploadMode);

    AEDescList files;
    long count = 0;
    if (AEGetParamDesc(event, keyDirectObject, typeAEList, &files) != noErr ||
        AECountItems(&files, &count) != noErr) {
        SendReplyAppleEvent(kWidgetRefused);
        return noErr;
    }
    QVariantList paths;
    for (long i = 1; i <= count; ++i) {
        AEDesc item;
        if (AEGetNthDesc(&files, i, typeWildCard, nullptr, &item) != noErr ||
            !IsTextType(item.descriptorType))
            continue;
        QByteArray bytes = item.data;
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        const QString file = QString::fromUtf8(bytes);
        // A relative path would be read in Kestrow's folder, not the sender's.
        if (bytes.startsWith('/') && bytes.size() < PATH_MAX && file.toUtf8() == bytes)
            paths << file;
    }
    NMain* main = NMain::Shared();
    NMain::DropletWindowFlag = true;
    NFileBrowser* pane =
        main != nullptr ? main->MakeConnection(&server, remote.isEmpty() ? QString() : remote, false, true)
                        : nullptr;
    // Without a window nothing will close to answer the widget, which would wait in vain.
    if (pane == nullptr) {
        NMain::DropletWindowFlag = false;
        SendReplyAppleEvent(kWidgetRefused);
        return noErr;
    }
    if (!pane->iBBEditInfo)
        pane->iBBEditInfo = std::make_unique<BBEditInfo>();
    pane->iBBEditInfo->SetFileList(&paths, false);
    pane->iBBEditInfo->SetServerInfo(&server);
    pane->iBBEditInfo->listFlag = false;
    // Each window answers its own widget: another request may come before this window closes.
    pane->iBBEditInfo->widgetPid = std::exchange(gWidgetPid, 0);
    const XString remotePath = pane->RealFileName(remote);
    if (remotePath.Text() != nullptr)
        pane->iBBEditInfo->SetRemotePath(remotePath.Text());
    return noErr;
}

void PutUploadItemsReply(SInt16 code, AppleEvent* reply, const QList<SInt32>* numbers) {
    if (reply == nullptr)
        return;
    if (!reply->params.contains(keyErrorNumber))
        AEPutParamPtr(reply, keyErrorNumber, typeSInt16, &code, sizeof code);
    if (numbers == nullptr || numbers->isEmpty())
        return;
    AEDescList accepted;
    AECreateList(&accepted);
    for (const SInt32 number : *numbers)
        AEPutPtr(&accepted, 0, typeWildCard, &number, sizeof number);
    AEPutParamDesc(reply, keyUploadAccepted, &accepted);
}

OSErr HandleUploadItemsEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    AEDescList info;
    long infoCount = 0;
    OSErr err = AEGetParamDesc(event, keyUploadInfo, typeAEList, &info);
    if (err == noErr)
        err = AECountItems(&info, &infoCount);
    if (err != noErr)
        return err;
    AEDesc versionItem;
    if (AEGetNthDesc(&info, 1, typeWildCard, nullptr, &versionItem) != noErr ||
        versionItem.descriptorType != typeSInt32 || versionItem.data.size() != sizeof(SInt32)) {
        PutUploadItemsReply(kUploadItemsMalformed, reply, nullptr);
        return noErr;
    }
    SInt32 version = 0;
    std::memcpy(&version, versionItem.data.constData(), sizeof version);
    QByteArray base;
    if (ItemBytes(&info, 2, &base) != noErr || base.isEmpty()) {
        PutUploadItemsReply(kUploadItemsMalformed, reply, nullptr);
        return noErr;
    }
    AEDescList fields;
    long fieldCount = 0;
    err = AEGetNthDesc(&info, 3, typeAEList, nullptr, &fields);
    if (err == noErr)
        err = AECountItems(&fields, &fieldCount);
    if (err != noErr)
        return err;
    if (fieldCount == 1) {
        PutUploadItemsReply(kUploadItemsMalformed, reply, nullptr);
        return noErr;
    }
    const long group = version < kUploadItemsNamedVersion ? 7 : 8;
    std::vector<CServerInfo> servers(size_t(fieldCount / group));
    for (size_t k = 0; k < servers.size(); ++k) {
        CServerInfo& server = servers[k];
        const long first = long(k) * group + 1;
        QByteArray address, user, password, remote, name;
        SInt32 protocol = 0, passive = 0, index = 0;
        if ((err = ItemBytes(&fields, first, &address)) != noErr ||
            (err = ItemBytes(&fields, first + 1, &user)) ||
            (err = ItemBytes(&fields, first + 2, &password)) ||
            (err = ItemBytes(&fields, first + 3, &remote)) ||
            (err = ItemNumber(&fields, first + 4, &protocol)) ||
            (err = ItemNumber(&fields, first + 5, &passive)) ||
            (err = ItemNumber(&fields, first + 6, &index)) ||
            (group == 8 && (err = ItemBytes(&fields, first + 7, &name))))
            return err;
        server.addr = address.constData();
        server.name = CString(QString::fromUtf8(group == 8 ? name : address).toUtf8().constData());
        server.user = user.constData();
        if (password != kUploadValueNotSet)
            server.pass = password.constData();
        if (remote != kUploadValueNotSet)
            server.remote = CString(QString::fromUtf8(remote).toUtf8().constData());
        server.protocol = SInt16(protocol);
        server.passive = passive != 0;
        server.index = index;
    }
    AEDescList items;
    long itemCount = 0;
    err = AEGetParamDesc(event, keyUploadItems, typeAEList, &items);
    if (err == noErr)
        err = AECountItems(&items, &itemCount);
    if (err != noErr)
        return err;
    const std::string folder(base.constData());
    QList<SInt32> numbers;
    for (long i = 1; i <= itemCount; ++i) {
        AEDescList item;
        QByteArray name;
        SInt32 number = 0;
        if ((err = AEGetNthDesc(&items, i, typeAEList, nullptr, &item)) != noErr ||
            (err = ItemBytes(&item, 1, &name)) != noErr)
            return err;
        std::string path = folder;
        if (!name.isEmpty()) {
            if (path.back() != '/')
                path += '/';
            path += name.constData();
        }
        if (path.empty())
            continue;
        if ((err = ItemNumber(&item, 2, &number)) != noErr)
            return err;
        numbers << number;
    }
    PutUploadItemsReply(kUploadItemsRead, reply, &numbers);
    return noErr;
}
