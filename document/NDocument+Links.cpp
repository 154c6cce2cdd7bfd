// Links to a pane's selected items, for the clipboard, a mail and drags out of the pane: protocol addresses
// of a server's items, web addresses from the server's HTTP URL, signed S3 links, a video's own address and
// file URLs of local items.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/strings/KestString.h"
#include "platform/defaults/ServiceAddresses.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QUrl>

#include <algorithm>

namespace {

// Where every link of a selection starts: the text, and the same as a URL's scheme and authority. A single
// link's URL is made from the parts, so that "#", "?" or "%" in a name stay part of its path.
struct LinkBase {
    QString text;
    QUrl url;
};

QString Text(const XString& bytes) {
    return QString::fromUtf8(bytes.Text() != nullptr ? bytes.Text() : "");
}

const char* SchemeOf(int protocol) {
    switch (protocol) {
    case kServerProtocolSftp:
        return "sftp";
    case kServerProtocolWebDav:
        return "webdav";
    default:
        return "ftp";
    }
}

// "scheme://address/", or with the login "scheme://user:password@address/"; the password is written as it
// is, since the user asked for a link that logs in.
LinkBase ServerBase(const CServerInfo& record, bool userpass) {
    const QString scheme = QString::fromLatin1(SchemeOf(record.protocol));
    const QString address = Text(record.addr);
    LinkBase base;
    base.url.setScheme(scheme);
    base.url.setAuthority(address);
    if (userpass) {
        base.url.setUserName(Text(record.user), QUrl::DecodedMode);
        base.url.setPassword(Text(record.pass), QUrl::DecodedMode);
        base.text = scheme + QLatin1String("://") + Text(record.user) + QLatin1Char(':') + Text(record.pass) +
                    QLatin1Char('@') + address + QLatin1Char('/');
    } else {
        base.text = scheme + QLatin1String("://") + address + QLatin1Char('/');
    }
    return base;
}

LinkBase WebBase(const QString& scheme, const QString& host) {
    LinkBase base;
    base.url.setScheme(scheme);
    base.url.setAuthority(host);
    base.text = scheme + QLatin1String("://") + host;
    return base;
}

// The web form of a server's HTTP URL setting: its host, and the folder of the server that is the web root
// (its trailing "/" dropped; empty for the server's root).
LinkBase HttpBase(const QString& setting, QString* webRoot) {
    QString scheme = QStringLiteral("http");
    QString rest = setting;
    for (const QString& prefix : {QStringLiteral("http://"), QStringLiteral("https://")}) {
        const qsizetype at = rest.indexOf(prefix, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            scheme = prefix.chopped(3).toLower();
            rest = rest.mid(at + prefix.size());
            break;
        }
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    *webRoot = slash < 0 ? QString() : rest.mid(slash);
    while (webRoot->endsWith(QLatin1Char('/')))
        webRoot->chop(1);
    return WebBase(scheme, slash < 0 ? rest : rest.left(slash));
}

// A path inside the web root, below it; any other path as it is. "/web" is not the root of "/website".
QString BelowWebRoot(const QString& path, const QString& webRoot) {
    if (webRoot.isEmpty() || !path.startsWith(webRoot))
        return path;
    if (path.size() == webRoot.size())
        return QString();
    return path.at(webRoot.size()) == QLatin1Char('/') ? path.mid(webRoot.size()) : path;
}

} // namespace

bool NDocument::CanSendLinkBeEnabled() const {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || (pane->Type() == kPaneLocal && pane->ContainsZipListing() != nullptr))
        return false;
    return AnyFileSelectedOtherThenUpDir(pane);
}

QString NDocument::GetLinksOfSelectedItemsAsHTTP(bool http, QUrl* url, bool userpass, NFileBrowser* pane) {
    if (pane == nullptr)
        pane = SelectedBrowser();
    if (pane == nullptr)
        return {};
    const std::vector<NFileBrowserRow*> rows = pane->SelectedRows();
    // ".." gives no link, so with one item beside it that item is the single link, with its URL.
    const auto count =
        static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const NFileBrowserRow* row) {
            return row->iName != QLatin1String("..");
        }));
    if (count == 0)
        return {};

    const bool remote = pane->Type() == kPaneRemote;
    const CServerInfo* record = pane->iConnectInfo.get();
    const int protocol = remote && record != nullptr ? record->protocol : -1;
    LinkBase base;
    int64_t expires = 0;
    if (remote && protocol == kServerProtocolAmazonS3) {
        base = WebBase(QStringLiteral("http"), services::S3Address());
        if (http && iExpirationTime) {
            expires = iExpirationTime(url != nullptr);
            if (expires == 0)
                return {};
        }
    } else if (remote && record != nullptr) {
        base = ServerBase(*record, userpass);
    } else if (!remote) {
        base.text = QStringLiteral("file://");
    }

    QString webRoot;
    if (http && expires == 0) {
        const QString setting = remote && record != nullptr ? Text(record->HttpUrl) : QString();
        if (setting.isEmpty())
            return LoadLocalized(QString::fromLatin1(kHttpUrlNotSetKey));
        base = HttpBase(setting, &webRoot);
    }

    const QString folder = remote ? pane->iRemotePath : QString();
    const int style = pane->iFtp ? pane->iFtp->pathStyle : kPathStyleUnix;
    QString text;
    for (NFileBrowserRow* row : rows) {
        const FileInfoClass* entry = row->ItemID();
        if (entry == nullptr || row->iName == QLatin1String(".."))
            continue;
        if (protocol == kServerProtocolYouTube) {
            // The listing keeps a video's web address where other servers' items have their permissions.
            text += row->iName + QLatin1Char('\n') + Text(entry->perm);
            if (count > 1)
                text += QLatin1String("\n\n");
            continue;
        }
        QString path;
        if (remote) {
            path = StringByAppendingRemotePathComponent(folder, row->RelativePath(), style);
            if (expires != 0) {
                const QString signedLink =
                    pane->iFtp ? Text(pane->iFtp->MakeHTTPLink(path.toUtf8().constData(), expires))
                               : QString();
                if (!signedLink.isEmpty()) {
                    text += text.isEmpty() ? signedLink : QLatin1Char('\n') + signedLink;
                    continue;
                }
                // A client that cannot sign this one will not sign the others: plain links from here on.
                expires = 0;
            }
        } else if (entry->spec != nullptr) {
            path = QString::fromStdString(FSSpecPath(*entry->spec));
        } else {
            continue;
        }
        if (base.text.isEmpty())
            continue;
        path = BelowWebRoot(path, webRoot);
        const bool joined = base.text.endsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('/'));
        const QString link = base.text + (joined ? QString() : QStringLiteral("/")) + path;
        if (count > 1) {
            // Signed links are joined without a newline after the last: a plain one after them starts a line.
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            text += link + QLatin1Char('\n');
            continue;
        }
        text += link;
        if (url == nullptr)
            continue;
        if (!remote && !http) {
            *url = document::LocalFileUrl(FSSpecPath(*entry->spec));
        } else {
            // The path as the text has it after the host: "ftp://host/" and "/a" give "//a".
            const bool slash = base.text.endsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/'));
            *url = base.url;
            url->setPath((slash ? QStringLiteral("/") : QString()) + path, QUrl::DecodedMode);
        }
    }
    return text;
}
