#pragma once
// Small helpers the document's category files share.

#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/strings/CString.h"
#include "platform/cf/CFString.h"

#include <QObject>
#include <QString>
#include <QVariant>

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

// The name a row of the entry is known by in its pane: local entries carry only the shown name.
inline QString EntryRowName(const FileInfoClass* entry) {
    const QString shown = CStringText(entry->cname);
    return shown.isEmpty() && entry->name.Text() != nullptr ? QString::fromUtf8(entry->name.Text()) : shown;
}

// Offline browsing is on unless the preferences turn it off.
inline bool OfflineBrowsingPreferred() {
    const NPrefs* prefs = NPrefs::Shared();
    return prefs == nullptr || prefs->OfflineBrws();
}

// The title a pane menu is recognised by ("ABLG*", "FVReL"). A submenu's own title is the text of its item
// in the menu above, so a menu whose title says something else carries it as the "paneMenuTitle" property.
inline QString PaneMenuTitle(const QObject* menu) {
    const QVariant own = menu->property("paneMenuTitle");
    return own.isValid() ? own.toString() : menu->property("title").toString();
}

} // namespace document
