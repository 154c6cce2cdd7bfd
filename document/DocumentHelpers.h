#pragma once
// Small helpers the document's category files share.

#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/strings/CString.h"
#include "platform/cf/CFString.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>

class NFileBrowser;
class NFileBrowserRow;

namespace document {

// Whether the row's entry and every folder above it have names that name only themselves on the server and
// as local files: no road takes a row that does not.
bool RemoteRowIsSafe(const NFileBrowserRow* row, const NFileBrowser* pane);

// A folder of its own for one copy of a remote file, readable by this user alone, and in it the empty file
// the copy is written into; an empty path when either could not be made. The folder goes with the copy.
QString MakeOwnFolderCopy(const QByteArray& name, QString* folder);

inline bool IsOneOf(int kind, std::initializer_list<int> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A record's text field as shown; null for the empty holder.
// Whether a folder holding the path (a leading run of its whole components, the empty one included) is
// itself one of the listed paths: an item inside a chosen folder goes with that folder.
inline bool InsideListedFolder(const std::string& path, const std::unordered_set<std::string>& listed) {
    if (listed.count(std::string()) != 0)
        return true;
    const size_t folderEnd = path.rfind('/');
    if (folderEnd == std::string::npos)
        return false;
    const std::string folder = path.substr(0, folderEnd);
    for (size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
        if (listed.count(folder.substr(0, end)) != 0)
            return true;
        if (end == std::string::npos)
            return false;
    }
}

inline QString CStringText(const CString& text) {
    return text.Get() ? CFStringGetQString(text.Get()) : QString();
}

// The name an entry is shown by: its display name, else its name as the server gave it.
inline QString DisplayName(const FileInfoClass* item) {
    if (item->cname.Get() != nullptr)
        return CStringText(item->cname);
    return QString::fromUtf8(item->name.Text());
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

// A local path as the roads carry it in a QString, and back. Linux names are bytes, and a name that is no
// UTF-8 would come back from QString as other bytes, naming nothing; each byte that is not part of a UTF-8
// sequence travels as a lone surrogate U+DC80..U+DCFF instead, which no decoded UTF-8 text holds.
inline QString LocalPathText(std::string_view bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (!text.contains(QChar::ReplacementCharacter))
        return text;
    text.clear();
    text.reserve(static_cast<qsizetype>(bytes.size()));
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (size_t i = 0; i < bytes.size();) {
        const unsigned lead = byte(i);
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool valid = length != 0 && i + length <= bytes.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Overlong forms, encoded surrogates and code points past U+10FFFF are not UTF-8 either.
        valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
                !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (!valid) {
            text += QChar(static_cast<char16_t>(0xDC00 + lead));
            ++i;
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        i += length;
    }
    return text;
}

inline std::string LocalPathBytes(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += static_cast<char>(unit - 0xDC00);
            continue;
        }
        const qsizetype length = QChar::isHighSurrogate(unit) && i + 1 < text.size() ? 2 : 1;
        bytes += QStringView(text).mid(i, length).toUtf8().toStdString();
        i += length - 1;
    }
    return bytes;
}

// A local path as the panes show it: bytes that are no UTF-8 read as U+FFFD. For the eye only; the bytes
// stay what names the item.
inline QString ShownLocalPath(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A local file's URL from its path bytes, and back: the bytes of a name that is no UTF-8 stay
// percent-encoded, as file URLs of such names are written.
inline QUrl LocalFileUrl(std::string_view path) {
    return QUrl::fromEncoded(
        "file://" + QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/"));
}

inline std::string LocalFileBytes(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

} // namespace document
