// The client's calls into the offline listing cache, kept here so CFtpClient.h needs only a declaration of
// DBOfflineBrowser.

#include "engine/ftp/OfflineCacheBridge.h"

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/util/ConnectionURL.h"

XString OfflineCacheFindListing(DBOfflineBrowser* cache, const XString& host, const XString& user,
                                const char* folder) {
    if (cache == nullptr)
        return XString("");
    return cache->FindListing(host.Text(), user.Text(), folder, 0);
}

void CFtpClient::DropOfflineListing(const XString& folder) {
    if (offlineCache && !folder.IsEmpty())
        offlineCache->RemoveFolderListing(OfflineServerKey().Text(),
                                          user.Text() != nullptr ? user.Text() : "", folder.Text());
}

XString CFtpClient::OfflineServerKey() const {
    if (!offlineServer.IsEmpty())
        return offlineServer;
    // The host as given may be an address typed with its password; the index keeps none.
    return XString(AddressWithoutPassword(host.Text() != nullptr ? host.Text() : "").c_str());
}

void OfflineCacheDeleter::operator()(DBOfflineBrowser* cache) const {
    delete cache;
}
