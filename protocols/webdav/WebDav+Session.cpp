// Connecting, logging in and the current folder. The folder is a path the client keeps: changing it asks
// the server nothing, the next request simply names the new path.
#include "foundation/util/ConnectionURL.h"
#include "protocols/webdav/WebDav.h"

#include <QUrl>

namespace {

// The last component of a "/"-framed path, without slashes; the whole path when it is shorter than 2.
std::string LastComponent(const std::string& path) {
    if (path.size() < 2)
        return path;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// One "/" wherever the path has several in a row. A remote folder written "/dav/" behind an address that
// ends in "/" gives "//dav/": the server may answer it, but its listing names "/dav/", which then reads as a
// sub-folder of the folder listed, and every name joined to it would be another path again.
std::string WithSingleSlashes(std::string path) {
    for (size_t doubled; (doubled = path.find("//")) != std::string::npos;)
        path.erase(doubled, 1);
    return path;
}

} // namespace

std::string WebDav::AuthorityOf(const QUrl& url) {
    std::string hostPort = url.host(QUrl::FullyEncoded).toStdString();
    if (hostPort.find(':') != std::string::npos)
        hostPort = "[" + hostPort + "]"; // an IPv6 address
    if (url.port() > 0)
        hostPort += ":" + std::to_string(url.port());
    return hostPort;
}

int WebDav::GetProtocolKind() {
    return kProtocolKindWebDav;
}

bool WebDav::Disconnect() {
    const bool wasConnected = connected.Read();
    const bool ok = CFtpClient::Disconnect();
    if (wasConnected)
        Trace("Disconnected\r", kTraceStatus);
    return ok;
}

bool WebDav::GetCurrentDir(XString* out) {
    state = kFtpNoErr;
    if (currentPath.empty()) {
        connected.Write(false);
        abortFlag.Write(true);
        state = kFtpConnErr;
        return false;
    }
    // The whole path: a folder deeper than any fixed buffer is still the folder the user is in.
    (out != nullptr ? *out : resultText) = currentPath.c_str();
    currentDir = currentPath.c_str();
    currentDirValid = true;
    foundOwnEntry = false;
    return true;
}

bool WebDav::ConnectAuthTls() {
    return ConnectSocket(host.Text(), nullptr, 0);
}

bool WebDav::Connect(int socketFd) {
    PrepareAnswerPipe(socketFd);
    state = kFtpNoErr;
    std::string address = param1.Text() != nullptr ? param1.Text() : "";
    if (address.find("://") == std::string::npos)
        address = "http://" + address;
    const QUrl url(QString::fromStdString(address));
    // The port stays: a server on a port of its own is reached there, and the credentials never go to
    // whatever answers on the scheme's default port. A user part is dropped.
    const std::string hostPort = AuthorityOf(url);
    baseAddress = url.scheme().toStdString() + "://" + hostPort;
    currentPath = WithSingleSlashes("/" + url.path(QUrl::FullyDecoded).toStdString()) + "/";
    folderName = currentPath.size() < 3 ? std::string("/") : currentPath.substr(1, currentPath.size() - 2);
    if (currentPath.size() >= 2 && currentPath.compare(currentPath.size() - 2, 2, "//") == 0)
        currentPath.pop_back();
    rootPath = currentPath.back() == '/' ? currentPath.substr(1) : currentPath;
    previousPath.clear();
    // A new connection may be to another server: nothing learned from the last one goes to it, and its tree
    // is looked for afresh.
    userName.clear();
    passwordText.clear();
    authMethods = 0;
    plainPasswordNoted = false;
    cookie.clear();
    addressSettled = false;
    host = address.c_str();
    offlineServer = hostPort.c_str();
    state = kFtpNoErr;
    connected.Write(true);
    ResetAbortForConnect();
    currentDirValid = false;

    Trace(("Connecting " + AddressWithoutUserInfo(address) + "\r").c_str(), kTraceConnection);
    bool ok = SendOptions();
    if (!ok && !ShouldStop()) {
        baseAddress = "https://" + hostPort;
        ok = SendOptions();
    }
    if (ok)
        return true;
    if (state != kFtpUserErr)
        state = kFtpSrvErr;
    return false;
}

bool WebDav::Login() {
    state = kFtpNoErr;
    userName = param1.Text() != nullptr ? param1.Text() : "";
    passwordText = param2.Text() != nullptr ? param2.Text() : "";
    user = userName.c_str();
    password = passwordText.c_str();
    plainPasswordNoted = false;
    connected.Write(true);
    ResetAbortForConnect();
    if (!SendOptions()) {
        abortFlag.Write(true);
        state = kFtpSrvErr;
        return false;
    }
    if (!FetchCookie()) {
        abortFlag.Write(true);
        state = kFtpLogin5Err;
        return false;
    }
    GetCurrentDir(nullptr);
    return true;
}

bool WebDav::AtRootPath() const {
    return currentPath == rootPath || currentPath == "/" + rootPath || currentPath == "/";
}

bool WebDav::ChangeDir(const char* path) {
    state = kFtpNoErr;
    const char* given = path != nullptr ? path : param1.Text();
    if (given == nullptr)
        return false;
    std::string target = given;
    folderName.clear();
    previousPath = currentPath;
    if (target.empty() || target.back() != '/')
        target += '/';
    if (target == "../" || target == "./../") {
        // The top of the server's tree is as far up as the user goes.
        if (!AtRootPath()) {
            std::string trimmed = currentPath.substr(0, currentPath.size() - 1);
            currentPath = trimmed.substr(0, trimmed.rfind('/') + 1);
        }
        folderName = LastComponent(currentPath);
    } else {
        if (target == rootPath || target == "/" + rootPath)
            currentPath = "/" + rootPath;
        else if (target[0] == '/')
            currentPath = target;
        else
            currentPath += target;
        currentPath = WithSingleSlashes("/" + currentPath);
        folderName = AtRootPath() && currentPath.size() > 2 ? currentPath.substr(1, currentPath.size() - 2)
                                                            : LastComponent(currentPath);
    }
    if (folderName.empty())
        folderName = "/";
    foundOwnEntry = false;
    connected.Write(true);
    abortFlag.Write(false);
    currentDir = currentPath.c_str();
    currentDirValid = true;
    return true;
}

bool WebDav::ChangeDirAndPwd() {
    state = kFtpNoErr;
    const bool changed = ChangeDir(param1.Text());
    if (state == kFtpClosedErr)
        return changed;
    return changed && GetCurrentDir(nullptr);
}

bool WebDav::ChangeDirUp() {
    state = kFtpNoErr;
    return ChangeDir("..");
}

bool WebDav::MakeDir(const char* name) {
    return MakeCollection(name != nullptr ? name : param1.Text());
}

// A WebDAV server keeps no permissions or owners the client could set; callers need the change to succeed.
bool WebDav::SetPermissions(const char*, const char*) {
    return true;
}

bool WebDav::SetOwner() {
    return true;
}

bool WebDav::QueryItemSizeText() {
    resultText = "0";
    return true;
}
