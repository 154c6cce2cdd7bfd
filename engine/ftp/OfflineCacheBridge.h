#pragma once
// What the client needs of the offline listing cache, kept in one place while the cache itself is not built:
// the path of a cached listing and the cache's destruction. Both are stand-ins until the cache exists (see
// OfflineCacheBridge.cpp).

#include "foundation/strings/XString.h"

class DBOfflineBrowser;

// The full path of the cached listing of (host, user, folder); "" when there is none.
XString OfflineCacheFindListing(DBOfflineBrowser* cache, const XString& host, const XString& user,
                                const char* folder);
