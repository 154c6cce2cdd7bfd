/*
 * Turns scripting requests and opened location or segment files into connections with transfer
 * records. Each handler classifies its argument map with AnalizeRecivedCommand. It then loads a
 * saved server (an address book or droplet entry) or builds one from a URL or a positional list,
 * opens a browser through iMakeConnection, and fills that browser's BBEditInfo record. That record
 * gets the files, the server and transferType, which is 0 on upload paths and 1 on download paths.
 * NMain::DropletWindowFlag is set just around the connection calls and lowered on every path
 * afterwards. Connecting, server loading, scheduling and logging go through function members set
 * in the constructor, and failed upload connections are retried by Defer and UploadSelector.
 */
#include "app/KestScripting.h"

#include "addressbook/NNewAddrBook.h"
#include "app/InternetLocation.h"
#include "app/UrlEvents.h"
#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/transfer/SegmentResume.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/strings/KestString.h"
#include "foundation/util/ConnectionURL.h"
#include "localtools/BBEditInfo.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

namespace {

constexpr char kServerNotFoundInAddressBook[] = "Server not found in Address Book";
constexpr char kNoSuchAddressBookSession[] = "There is no such an addressbook session";
constexpr char kNoSuchSession[] = "There is no such a session";
constexpr char kServerNotFoundInBookmarks[] = "Server not found in the Bookmarks";
// First character of a stored item name that marks a segmented download; see
// ReadSrvInfoAndDownload(path).
constexpr char kSegmentedMarker = '#';


// A missing key gives an empty string, which the callers treat as no name, host or folder.
QString Text(const QVariantMap* arguments, const char* key) {
    return arguments->value(QLatin1String(key)).toString();
}

// Each element goes through toString, so an element with no text form becomes an empty entry
// rather than being dropped.
QStringList Items(const QVariantMap* arguments) {
    QStringList items;
    for (const QVariant& item : arguments->value(QLatin1String(kScriptElements)).toList())
        items << item.toString();
    return items;
}

// A droplet key ends at its first "#"; what follows it is not part of the key.
QString DropletKey(const QString& index) {
    // "12#extra" gives "12", and a key without "#" comes back whole; ReadSrvInfoAndUpload appends
    // one "#" before the lookup.
    return index.section(QLatin1Char('#'), 0, 0);
}

void SetAccount(CServerInfo* server, const std::string& host, const std::string& user,
                const std::string& password) {
    server->name = CString::Adopt(CFStringCreateWithQString(QString::fromStdString(host)));
    server->user = user.c_str();
    server->pass = password.c_str();
}

std::string AnonymousPassword(const std::string& user) {
    return user + "@" + user + ".com";
}

bool LoadBookServer(CServerInfo* server, const QString& name) {
    NNewAddrBook* book = SharedAddressBook();
    return book != nullptr && book->LoadServer(server, name);
}

// Fails when there is no shared book link, when the key has no droplet entry, or when the entry's
// object gives no server; on success the entry's folder replaces server->remote.
bool LoadDropletServer(CServerInfo* server, const QString& key) {
    QString objectId, folder;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (book == nullptr || !NAppHelp::LoadDropletEntry(key, &objectId, &folder) ||
        !book->CServerInfoOfOryginal(objectId, server))
        return false;
    server->remote = CString::Adopt(CFStringCreateWithQString(folder));
    return true;
}

// The remote folder as the pane's server names it; false when it has no such form.
bool ConvertedFolder(NFileBrowser* browser, const QString& folder, std::string* converted) {
    const XString name = browser->RealFileName(folder);
    if (name.Text() == nullptr)
        return false;
    *converted = name.Text();
    return true;
}

// The record is created on first use and kept by the browser, so a later request on the same
// browser overwrites its fields.
BBEditInfo& EditRecordOf(NFileBrowser* browser) {
    if (!browser->iBBEditInfo)
        browser->iBBEditInfo = std::make_unique<BBEditInfo>();
    return *browser->iBBEditInfo;
}

QVariantList ItemList(const QStringList& items) {
    QVariantList list;
    for (const QString& item : items)
        list << item;
    return list;
}

QString TextOf(const CString& text) {
    return text.Get() != nullptr ? CFStringGetQString(text.Get()) : QString();
}

} // namespace

KestScripting* KestScripting::Shared() {
    static KestScripting shared;
    return &shared;
}

// Defaults: connections go through NMain, servers come from the address book or droplet entries,
// delays use a single-shot Qt timer, and log lines go to qWarning.
KestScripting::KestScripting() {
    iMakeConnection = [](const CServerInfo* server, const QString& path, bool folder, bool createNew) {
        return NMain::Shared()->MakeConnection(server, path, folder, createNew);
    };
    iLoadServer = LoadBookServer;
    iLoadDroplet = LoadDropletServer;
    iSchedule = [](int delayMs, std::function<void()> call) { QTimer::singleShot(delayMs, std::move(call)); };
    iLog = [](const QString& line) { qWarning("%s", qPrintable(line)); };
    iConnectURLRequest = [] { ConnectOrQueueURLRequest(); };
}

// Returning the line lets a handler log a failure and hand the same text back as its result in one
// step.
QString KestScripting::Log(const QString& line) {
    iLog(line);
    return line;
}

// Index with host or bookmark gives droplet, host alone gives URL, and bookmark alone gives
// bookmark. Every other mix, including none at all, index alone, and host with bookmark, falls to
// the positional-argument form.
int KestScripting::AnalizeRecivedCommand(const QVariantMap* arguments) {
    if (arguments == nullptr)
        return kScriptRequestNone;
    const bool index = arguments->contains(QLatin1String(kScriptIndex));
    const bool host = arguments->contains(QLatin1String(kScriptHost));
    const bool bookmark = arguments->contains(QLatin1String(kScriptBookmark));
    if (index && (host || bookmark))
        return kScriptRequestDroplet;
    if (!index && host && !bookmark)
        return kScriptRequestURL;
    if (!index && !host && bookmark)
        return kScriptRequestBookmark;
    return kScriptRequestArguments;
}

QString KestScripting::DropletVersionHandler(const QVariantMap*) {
    // "%1.1f" formats 2.0 as "2.0".
    return QString::asprintf("%1.1f", 2.0);
}

// The elements key must be present, even with an empty list; a failed lookup returns the logged
// text, anything else an empty string.
QString KestScripting::DropletHandler(const QVariantMap* arguments) {
    if (arguments == nullptr || !arguments->contains(QLatin1String(kScriptElements)))
        return QString();
    const QStringList items = Items(arguments);
    const QString folder = Text(arguments, kScriptFolder);
    switch (AnalizeRecivedCommand(arguments)) {
    case kScriptRequestDroplet:
        if (!ReadSrvInfoAndUpload(DropletKey(Text(arguments, kScriptIndex)), folder, items, true, true))
            return Log(QLatin1String(kServerNotFoundInAddressBook));
        break;
    case kScriptRequestURL:
        DecomposeURLAndUpload(Text(arguments, kScriptHost), folder, true, items);
        break;
    case kScriptRequestBookmark:
        if (!ReadSrvInfoAndUpload(Text(arguments, kScriptBookmark), folder, items, false, true))
            return Log(QLatin1String(kNoSuchAddressBookSession));
        break;
    case kScriptRequestArguments:
        if (!DecomposeArgsAndUpload(items))
            return Log(QLatin1String(kNoSuchAddressBookSession));
        break;
    default:
        break;
    }
    return QString();
}

// Browsing needs no elements; the positional-argument form is ignored here.
QString KestScripting::DropletBrowseHandler(const QVariantMap* arguments) {
    if (arguments == nullptr)
        return QString();
    const QString folder = Text(arguments, kScriptBrowseFolder);
    switch (AnalizeRecivedCommand(arguments)) {
    case kScriptRequestBookmark:
        if (!ReadSrvInfoAndUpload(Text(arguments, kScriptBookmark), folder, {}, false, false))
            return Log(QLatin1String(kNoSuchSession));
        break;
    case kScriptRequestURL:
        DecomposeURLAndUpload(Text(arguments, kScriptHost), folder, false);
        break;
    case kScriptRequestDroplet:
        if (!ReadSrvInfoAndUpload(DropletKey(Text(arguments, kScriptIndex)), folder, {}, true, false))
            return Log(QLatin1String(kServerNotFoundInBookmarks));
        break;
    default:
        break;
    }
    return QString();
}

// Only the bookmark and URL forms download; droplet and positional requests do nothing.
QString KestScripting::DownloadHandler(const QVariantMap* arguments) {
    if (arguments == nullptr || !arguments->contains(QLatin1String(kScriptElements)))
        return QString();
    const QStringList items = Items(arguments);
    const QString folder = Text(arguments, kScriptFolder);
    switch (AnalizeRecivedCommand(arguments)) {
    case kScriptRequestBookmark:
        if (!ReadSrvInfoAndDownload(Text(arguments, kScriptBookmark), folder, items))
            return Log(QLatin1String(kNoSuchAddressBookSession));
        break;
    case kScriptRequestURL:
        DecomposeURLAndDownload(Text(arguments, kScriptHost), folder, items);
        break;
    default:
        break;
    }
    return QString();
}

// With `required`, a folder the server can't name stops before the record is touched. Without it,
// the record still gets the files and server and keeps whatever remote path it had.
bool KestScripting::LoadEditRecordForUpload(NFileBrowser* browser, const CServerInfo& server,
                                            const QString& folder, const QStringList& files, bool required) {
    std::string converted;
    const bool haveFolder = ConvertedFolder(browser, folder, &converted);
    if (!haveFolder && required)
        return false;
    BBEditInfo& record = EditRecordOf(browser);
    const QVariantList list = ItemList(files);
    record.SetFileList(&list, false);
    record.SetServerInfo(&server);
    record.transferType = 0;
    if (haveFolder)
        record.SetRemotePath(converted.c_str());
    return true;
}

bool KestScripting::ReadSrvInfoAndUpload(const QString& name, const QString& folder, const QStringList& files,
                                         bool scriptIndex, bool upload) {
    CServerInfo server;
    if (name.isEmpty())
        return false;
    // The appended "#" restores the separator that DropletKey cut off.
    if (scriptIndex ? !iLoadDroplet(&server, name + QLatin1Char('#')) : !iLoadServer(&server, name))
        return false;
    // A folder given by the script overrides the saved server's remote folder.
    if (!folder.isEmpty())
        server.remote = CString::Adopt(CFStringCreateWithQString(folder));
    const QString remote = TextOf(server.remote);
    // Browse path: the server is named by its address, and the remote folder is passed as a folder
    // path with createNew false.
    if (!upload) {
        NMain::DropletWindowFlag = false;
        server.name = CString::Adopt(CFStringCreateWithQString(QString::fromUtf8(server.addr.Text())));
        return iMakeConnection(&server, remote, true, false) != nullptr;
    }
    NMain::DropletWindowFlag = true;
    NFileBrowser* browser = iMakeConnection(&server, QString(), false, true);
    NMain::DropletWindowFlag = false;
    if (browser != nullptr) {
        std::string converted;
        // An unconvertible folder still returns true, so the caller logs no lookup error for a
        // server that was found.
        if (!ConvertedFolder(browser, remote, &converted)) {
            // Another try converts it no better: nothing is put into a folder other than the one asked for.
            Log(QStringLiteral("The upload to %1 was dropped: the server cannot name that folder")
                    .arg(remote));
            return true;
        }
        return LoadEditRecordForUpload(browser, server, remote, files, true);
    }
    // With no browser, the attempt is rescheduled at one past iDeferTries; when UploadSelector
    // runs a record with tries 2, a new failure defers with tries 3.
    Defer(name, folder, files, scriptIndex, upload, iDeferTries + 1);
    return false;
}

void KestScripting::Defer(const QString& name, const QString& folder, const QStringList& files,
                          bool scriptIndex, bool upload, int tries) {
    // With kDeferredUploadTries at 3, deferrals carrying tries 1, 2 and 3 are scheduled, and the
    // one that would carry 4 is only logged.
    if (tries > kDeferredUploadTries) {
        Log(QStringLiteral("The upload to %1 gave up").arg(name));
        return;
    }
    // Numbered keys are the fields UploadSelector reads back; an omitted folder reads back as an
    // empty string, the same as no folder.
    QVariantMap record{{QStringLiteral("1"), name},
                       {QStringLiteral("3"), files},
                       {QStringLiteral("4"), scriptIndex},
                       {QStringLiteral("5"), upload},
                       {QStringLiteral("6"), tries}};
    if (!folder.isEmpty())
        record.insert(QStringLiteral("2"), folder);
    // The lambda captures this, so the object has to outlive the delay.
    iSchedule(kDeferredUploadDelayMs, [this, record] { UploadSelector(record); });
}

void KestScripting::UploadSelector(const QVariantMap& record) {
    // iDeferTries holds the record's count only during this call, so a failure inside
    // ReadSrvInfoAndUpload defers with that count plus one; restoring it afterwards keeps other
    // calls at their own count.
    const int previous = iDeferTries;
    iDeferTries = record.value(QStringLiteral("6")).toInt();
    const bool scriptIndex = record.value(QStringLiteral("4")).toBool();
    if (!ReadSrvInfoAndUpload(record.value(QStringLiteral("1")).toString(),
                              record.value(QStringLiteral("2")).toString(),
                              record.value(QStringLiteral("3")).toStringList(), scriptIndex,
                              record.value(QStringLiteral("5")).toBool()))
        Log(QLatin1String(scriptIndex ? kServerNotFoundInAddressBook : kNoSuchAddressBookSession));
    iDeferTries = previous;
}

// The local folder is the script's folder or, when that is empty, the preferences' download path.
// It must be an existing directory, which becomes server->local from its parent and name:
// "/home/u/Downloads/" is cleaned to "/home/u/Downloads", giving "/home/u" and "Downloads".
bool KestScripting::ConnectForDownload(std::unique_ptr<CServerInfo> server, const QString& folder,
                                       const QStringList& files) {
    NMain::DropletWindowFlag = true;
    QString local = folder;
    if (local.isEmpty() && NPrefs::Shared() != nullptr)
        local = NPrefs::Shared()->DefDownPath();
    const QFileInfo info(QDir::cleanPath(local));
    if (local.isEmpty() || !info.isDir() ||
        FSMakeFSSpec(info.absolutePath().toUtf8().constData(), info.fileName().toUtf8().constData(),
                     &server->local) != noErr) {
        NMain::DropletWindowFlag = false;
        return false;
    }
    server->localset = true;
    NFileBrowser* browser = iMakeConnection(server.get(), QString(), false, true);
    NMain::DropletWindowFlag = false;
    if (browser == nullptr)
        return false;
    BBEditInfo& record = EditRecordOf(browser);
    const QVariantList list = ItemList(files);
    record.SetFileList(&list, false);
    record.SetServerInfo(server.get());
    record.transferType = 1;
    return true;
}

bool KestScripting::ReadSrvInfoAndDownload(const QString& name, const QString& folder,
                                           const QStringList& files) {
    auto server = std::make_unique<CServerInfo>();
    if (name.isEmpty() || !iLoadServer(server.get(), name))
        return false;
    return ConnectForDownload(std::move(server), folder, files);
}

std::unique_ptr<CServerInfo> KestScripting::ServerFromURL(const QString& url, QString* path) {
    URLRequestParts parts = SplitURLRequest(url.toUtf8());
    // Only a URL without a user gets the anonymous account; a given user with no password keeps
    // the empty password.
    if (parts.user.empty()) {
        parts.user = "anonymous";
        if (parts.password.empty())
            parts.password = AnonymousPassword(parts.user);
    }
    auto server = std::make_unique<CServerInfo>();
    SetAccount(server.get(), parts.host, parts.user, parts.password);
    server->addr = URLServerAddress(parts.host, parts.port).c_str();
    SetURLRequestFixedFields(server.get(), true, parts.sftp ? kServerProtocolSftp : kServerProtocolFtp);
    if (path != nullptr)
        *path = QString::fromUtf8(parts.path);
    return server;
}

bool KestScripting::DecomposeURLAndUpload(const QString& url, const QString& folder, bool upload,
                                          const QStringList& files) {
    if (url.isEmpty())
        return false;
    QString path;
    std::unique_ptr<CServerInfo> server = ServerFromURL(url, &path);
    // A path in the URL wins over the script's folder.
    const QString remote = path.isEmpty() ? folder : path;
    server->remote = CString::Adopt(CFStringCreateWithQString(remote));
    NMain::DropletWindowFlag = upload;
    // createNew is true only when there are files to upload.
    NFileBrowser* browser = iMakeConnection(server.get(), QString(), false, upload && !files.isEmpty());
    NMain::DropletWindowFlag = false;
    if (browser != nullptr && upload && !files.isEmpty())
        LoadEditRecordForUpload(browser, *server, remote, files, false);
    // True once the URL is non-empty, whether or not a browser opened.
    return true;
}

bool KestScripting::DecomposeURLAndDownload(const QString& url, const QString& folder,
                                            const QStringList& files) {
    if (url.isEmpty())
        return false;
    return ConnectForDownload(ServerFromURL(url, nullptr), folder, files);
}

std::unique_ptr<CServerInfo> KestScripting::ServerFromArguments(const QStringList& arguments,
                                                                QString* folder) {
    // Layout: 0 protocol word, 1 URL, 2 user, 3 password, 4 folder, then the files from 5 on, as
    // DecomposeArgsAndUpload reads them with mid(5).
    if (arguments.size() < 5)
        return nullptr;
    URLRequestParts parts = SplitURLRequest(arguments[1].toUtf8());
    std::string& user = parts.user;
    std::string& password = parts.password;
    const QString noValue = QLatin1String(kWidgetNoValue);
    // Values from the URL win; kWidgetNoValue leaves a field as the URL left it, and an empty text
    // means anonymous, with the password built from the user set just above.
    if (user.empty() && arguments[2] != noValue)
        user = arguments[2].isEmpty() ? std::string("anonymous") : arguments[2].toStdString();
    if (password.empty() && arguments[3] != noValue)
        password = arguments[3].isEmpty() ? AnonymousPassword(user) : arguments[3].toStdString();
    QString remote = QString::fromUtf8(parts.path);
    if (remote.isEmpty() && !arguments[4].isEmpty() && arguments[4] != noValue)
        remote = arguments[4];
    // One trailing "p" asks for passive mode; the word before it names the protocol, so that a request for
    // a secure one never ends up as plain FTP. Scripts write the words in either case ("sftp", "SSLP").
    const QString word = arguments[0].toUpper();
    const auto known = [](const QString& name) {
        return name == QLatin1String("FTP") || name == QLatin1String("SFTP") || name == QLatin1String("SSL");
    };
    const bool endsInP = arguments[0].endsWith(QLatin1Char('p'));
    // "ftpp" gives passive FTP, and "SSLP" passive kServerProtocolFtpTls. "sftp" gives SFTP that
    // is not passive, because "SFT" is unknown, while "SFTPP" gives passive SFTP. An unknown word
    // ending in lowercase "p", such as "xyzp", stays FTP but still passes true to
    // SetURLRequestFixedFields.
    const bool passive =
        word.endsWith(QLatin1Char('P')) && known(word.chopped(1)) && (endsInP || !known(word));
    const QString name = passive ? word.chopped(1) : word;
    const int protocol = name == QLatin1String("SFTP")  ? kServerProtocolSftp
                         : name == QLatin1String("SSL") ? kServerProtocolFtpTls
                                                        : kServerProtocolFtp;
    auto server = std::make_unique<CServerInfo>();
    SetAccount(server.get(), parts.host, user, password);
    server->addr = URLServerAddress(parts.host, parts.port).c_str();
    SetURLRequestFixedFields(server.get(), passive || (endsInP && !known(word)), protocol);
    if (folder != nullptr)
        *folder = remote;
    return server;
}

bool KestScripting::DecomposeArgsAndUpload(const QStringList& arguments) {
    QString folder;
    std::unique_ptr<CServerInfo> server = ServerFromArguments(arguments, &folder);
    if (!server)
        return false;
    NMain::DropletWindowFlag = true;
    if (!folder.isEmpty())
        server->remote = CString::Adopt(CFStringCreateWithQString(folder));
    NFileBrowser* browser = iMakeConnection(server.get(), folder, false, true);
    NMain::DropletWindowFlag = false;
    if (browser != nullptr)
        LoadEditRecordForUpload(browser, *server, folder, arguments.mid(5), false);
    // True whenever a server was built, even with no browser; the files are loaded without
    // requiring the folder to convert.
    return true;
}

bool KestScripting::ReadURLFromResAndConnect(const QString& path) {
    QByteArray url;
    if (!ReadInternetLocationURL(path, &url))
        return false;
    QString remote;
    std::unique_ptr<CServerInfo> server = ServerFromURL(QString::fromUtf8(url), &remote);
    // "//pub/" becomes "/pub/".
    if (remote.startsWith(QLatin1String("//")))
        remote.remove(0, 1);
    server->proxy = SuperRemotePathComponent(remote, 0).toUtf8().constData();
    server->acc = LastRemotePathComponent(remote, 0).toUtf8().constData();
    // "/pub/" names a folder, which becomes the start path, and the call returns false.
    // "/pub/a.txt" passes no path and returns true.
    const bool folder = remote.isEmpty() || remote.endsWith(QLatin1Char('/'));
    NMain::Shared()->SetURLParameters(std::move(server), folder ? remote : QString(), folder);
    iConnectURLRequest();
    return !folder;
}

bool KestScripting::ReadSrvInfoAndDownload(const QString& path) {
    auto server = std::make_unique<CServerInfo>();
    double size = 0;
    const CFStringRef target = CFStringCreateWithQString(path);
    const bool read = ReadSegmentsFileInfo(target, server.get(), &size);
    CFRelease(target);
    if (!read)
        return false;
    // The stored record names the item (after its marker) and keeps the remote folder it came from; the
    // half-done target is the file opened (the record was made before the target existed, so its local
    // field may name nothing), and its folder receives the download again.
    QString item = TextOf(server->name);
    // The first character is removed whether or not it was the marker; segmented also needs a
    // protocol other than SFTP and FTP over TLS.
    const bool segmented = item.startsWith(QLatin1Char(kSegmentedMarker)) &&
                           server->protocol != kServerProtocolSftp && server->protocol != kServerProtocolFtpTls;
    item.remove(0, 1);
    // The item's own path is split only when the record kept no remote folder: its parent part
    // becomes the remote folder and its last part the name.
    if (server->remote.IsEmpty() && item.contains(QLatin1Char('/'))) {
        server->remote = CString::Adopt(CFStringCreateWithQString(SuperRemotePathComponent(item, 0)));
        item = LastRemotePathComponent(item, 0);
    }
    server->name = CString::Adopt(CFStringCreateWithQString(item));
    const QFileInfo targetFile(path);
    const std::string targetPath = targetFile.absoluteFilePath().toStdString();
    const QFileInfo targetFolder(targetFile.absolutePath());
    // server->local becomes the folder holding the target; this failure comes before any resume
    // request, so nothing has to be withdrawn.
    if (FSMakeFSSpec(targetFolder.absolutePath().toUtf8().constData(),
                     targetFolder.fileName().toUtf8().constData(), &server->local) != noErr)
        return false;
    // The download goes on from the parts in the target, without asking about the file that is there.
    if (segmented)
        RequestSegmentResume(targetPath, static_cast<UInt64>(size));
    NMain::DropletWindowFlag = true;
    NFileBrowser* browser = iMakeConnection(server.get(), QString(), false, true);
    NMain::DropletWindowFlag = false;
    if (browser == nullptr) {
        // Withdraws the resume request made above, keyed by the same target path.
        TakeSegmentResume(targetPath, nullptr);
        return false;
    }
    BBEditInfo& record = EditRecordOf(browser);
    const QVariantList list{item};
    // The segmented flag travels with the single item here; the other paths pass false.
    record.SetFileList(&list, segmented);
    record.SetServerInfo(server.get());
    record.transferType = 1;
    return true;
}
