// Stand-in until the offline listing cache is built: no client can own a cache yet (nothing creates one), so
// there is never a cached listing and nothing to destroy. The cache's builder replaces both bodies with calls
// into DBOfflineBrowser (FindListing with link 0, and delete).

#include "engine/ftp/OfflineCacheBridge.h"

#include "engine/ftp/CFtpClient.h"

XString OfflineCacheFindListing(DBOfflineBrowser*, const XString&, const XString&, const char*) {
    return XString("");
}

void OfflineCacheDeleter::operator()(DBOfflineBrowser*) const {}
