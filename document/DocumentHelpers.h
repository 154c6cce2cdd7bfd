#pragma once
// Small helpers the document's category files share.

#include "foundation/prefs/NPrefs.h"
#include "foundation/strings/CString.h"
#include "platform/cf/CFString.h"

#include <QString>

#include <algorithm>
#include <initializer_list>

namespace document {

inline bool IsOneOf(int kind, std::initializer_list<int> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A record's text field as shown; null for the empty holder.
inline QString CStringText(const CString& text) {
    return text.Get() ? CFStringGetQString(text.Get()) : QString();
}

// Offline browsing is on unless the preferences turn it off.
inline bool OfflineBrowsingPreferred() {
    const NPrefs* prefs = NPrefs::Shared();
    return prefs == nullptr || prefs->OfflineBrws();
}

} // namespace document
