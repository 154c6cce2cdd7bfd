#pragma once
// What the client needs of the offline listing cache, kept out of CFtpClient.h so that it needs only a
// declaration of DBOfflineBrowser: the path of a cached listing and the cache's destruction.

#include "foundation/strings/XString.h"

class DBOfflineBrowser;

// The full path of the cached listing of (host, user, folder); "" when there is none.
XString OfflineCacheFindListing(DBOfflineBrowser* cache, const XString& host, const XString& user,
                                const char* folder);
