// Folder listings: PROPFIND with the search for the server's tree, and the offline listing cache.
#include "engine/ftp/ListingCacheFile.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "protocols/webdav/WebDav.h"

#include <QUrl>

namespace {

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The last path component of an address ("" for "http://host" and "http://host/").
std::string LastAddressComponent(const std::string& address) {
    const size_t schemeEnd = address.find("://");
    const size_t pathStart = address.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (pathStart == std::string::npos)
        return {};
    std::string path = address.substr(pathStart);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool WebDav::FollowRedirect(const std::string& location) {
    const QUrl request(QString::fromStdString(UrlFor(currentPath)));
    const QUrl target = request.resolved(QUrl(QString::fromStdString(location)));
    // Credentials go only to the server the user named: the same host and port, and never from TLS to plain
    // text. Another port on the same host may be another service. An upgrade from the plain default port to
    // the TLS default one is the usual way a server asks for TLS.
    const auto portOf = [](const QUrl& url) { return url.port(url.scheme() == "https" ? 443 : 80); };
    const bool sameOrigin = target.scheme() == request.scheme() && portOf(target) == portOf(request);
    const bool upgrade = request.scheme() == "http" && target.scheme() == "https" && portOf(request) == 80 &&
                         portOf(target) == 443;
    if (!target.isValid() || target.host() != request.host() || !(sameOrigin || upgrade))
        return false;
    baseAddress = target.scheme().toStdString() + "://" + AuthorityOf(target);
    std::string path = target.path(QUrl::FullyDecoded).toStdString();
    if (path.empty() || path.back() != '/')
        path += '/';
    // A redirect of "/a" to "/b/" answers "/a/" with "/b//".
    for (size_t doubled; (doubled = path.find("//")) != std::string::npos;)
        path.erase(doubled, 1);
    currentPath = path;
    rootPath = path.substr(1);
    folderName = path.size() > 2 ? path.substr(1, path.size() - 2) : std::string("/");
    return true;
}

bool WebDav::SendPropfind(CFileInfoList* list, int kind) {
    const std::string givenBase = baseAddress;
    int attempt = 0, redirects = 0;
    long status = 0;
    for (;;) {
        std::string location;
        status = 0;
        if (PropfindOnce(list, &status, &location)) {
            addressSettled = true;
            return true;
        }
        if (status == 0 || status == kWebDavStoppedStatus)
            return false; // no answer: the exchange's state stands
        if (currentPath.empty())
            break;
        if (status == 404) {
            currentPath = rootPath = "/";
            state = kFtpReplyErr;
            return false;
        }
        if (IsRedirect(status) && !location.empty()) {
            // A loop of redirects would never end a listing.
            if (++redirects > kWebDavMaxRedirects || !FollowRedirect(location))
                break;
            continue;
        }
        if (addressSettled)
            break;
        // The server answers at its top but keeps its tree elsewhere: the two usual places are tried.
        const std::string last = LastAddressComponent(baseAddress);
        if (attempt == 0 && last.empty()) {
            while (!baseAddress.empty() && baseAddress.back() == '/')
                baseAddress.pop_back();
            baseAddress += "/dav";
            rootPath = "/dav";
            folderName = "dav";
        } else if (attempt > 0 && last == "dav") {
            baseAddress.replace(baseAddress.size() - 4, 4, "/webdav");
            rootPath = "/webdav";
            folderName = "webdav";
        } else {
            if (attempt > 0) {
                baseAddress = givenBase;
                rootPath = currentPath = "/";
            }
            break;
        }
        ++attempt;
    }
    if (!previousPath.empty()) {
        currentPath = previousPath;
        if (status < 401 && kind != kWebDavPropfindRetry) {
            // The folder the user was in is listed again, once: a retry that fails as well gives up.
            std::string trimmed = currentPath.substr(0, currentPath.size() - 1);
            folderName = trimmed.substr(trimmed.rfind('/') + 1);
            const int failedState = state;
            if (SendPropfind(list, kWebDavPropfindRetry))
                state = failedState;
            return false;
        }
    }
    connected.Write(false);
    abortFlag.Write(true);
    state = kFtpConnErr;
    return false;
}

bool WebDav::ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char*, const char*) {
    connected.Write(true);
    abortFlag.Write(false);
    CFileInfoList* target = list != nullptr ? list : &listing;
    if (fromCache && listingFile != nullptr) {
        if (ReadListingCache(this, target, listingFile))
            return true;
        target->DeleteAll();
    }
    // The fresh listing replaces the cached one, also after a cached file could not be read.
    FILE* out = offlineCache ? offlineCache->CreateListing() : nullptr;
    const bool ok = SendPropfind(target, kWebDavPropfindListing);
    if (out != nullptr) {
        if (ok && WriteListingCacheRecord(this, target, out))
            offlineCache->CommitListing(out);
        else
            offlineCache->DiscardListing(out); // a failed listing is no picture of the folder
    }
    return ok;
}

bool WebDav::ListFolder(CFileInfoList* list, int, bool useCache) {
    CFileInfoList* target = list != nullptr ? list : &listing;
    target->DeleteAll();
    const bool fromMarker = param1 == "P";
    if (fromMarker) {
        resultText = currentDir;
    } else {
        XString here("");
        resultText = GetCurrentDir(&here) ? here : XString("");
    }
    if (!offlineCache)
        return ListIntoFile(false, target, nullptr, nullptr, nullptr);
    const XString server = OfflineServerKey();
    FILE* cached = offlineCache->OpenListing(server.Text(), user.Text(), currentDir.Text());
    const bool useCached = useCache || (param1 == "O" && list == nullptr);
    if (cached != nullptr && !useCached) {
        offlineCache->DiscardListing(cached);
        offlineCache->RemoveFolderListing(server.Text(), user.Text(), currentDir.Text());
        cached = nullptr;
    }
    const bool ok = ListIntoFile(cached != nullptr, target, cached, nullptr, nullptr);
    if (cached != nullptr)
        std::fclose(cached);
    return ok;
}

bool WebDav::ListChildFolder(CFileInfoList* list, bool useCache) {
    CFileInfoList* target = list != nullptr ? list : &listing;
    target->DeleteAll();
    resultText = currentDir;
    XString child = currentDir;
    child.AppendPathComponent(param1.Text(), kPathStyleUnix, false);
    if (offlineCache) {
        const XString server = OfflineServerKey();
        FILE* cached = offlineCache->OpenListing(server.Text(), user.Text(), child.Text());
        if (cached != nullptr && !useCache) {
            offlineCache->DiscardListing(cached);
        } else if (cached != nullptr) {
            const bool read = ReadListingCache(this, target, cached);
            std::fclose(cached);
            if (read)
                return true;
            target->DeleteAll();
        }
    }
    if (param1.IsEmpty())
        return false;
    const std::string back = resultText.Text() != nullptr ? resultText.Text() : "";
    if (!ChangeDir(param1.Text()))
        return false;
    const bool ok = ListIntoFile(false, target, nullptr, nullptr, nullptr);
    const int listState = state;
    ChangeDir(back.c_str());
    state = listState;
    return ok;
}

bool WebDav::ListFolderWithOptions(CFileInfoList* list, int, int, int, const char*, int linkFileMode) {
    return ListFolder(list, linkFileMode, false);
}
