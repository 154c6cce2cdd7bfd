// The document's menu actions that work with a pane's server: downloading a typed item, queueing the
// selection, raw commands, default permissions and folder, the proxy, and links of the selection.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/LinkClipboard.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NProxy.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

std::optional<FSSpec> FolderSpecOf(const QString& path) {
    FSRef ref;
    FSSpec spec;
    bool folder = false;
    if (path.isEmpty() || FSPathMakeRef(path.toUtf8().constData(), &ref, &folder) != noErr || !folder ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return std::nullopt;
    return spec;
}

// The local folder a pane shows; none for a remote pane, an archive's inside or the volume list.
QString LocalFolderOf(const NFileBrowser* pane) {
    // An empty result means "no local folder", and callers then fall back to the user's Downloads
    // folder.
    if (pane == nullptr || pane->Type() != kPaneLocal || pane->ContainsZipListing() != nullptr ||
        !pane->iCurrentDirSpec)
        return {};
    return QString::fromStdString(FSSpecPath(*pane->iCurrentDirSpec));
}

// StartSelEnumerator must come before the GetNextFileRowSel loop. Null rows and the ".." row are
// dropped, so an empty vector means there is nothing to act on.
std::vector<NFileBrowserRow*> SelectedRows(NFileBrowser* pane) {
    std::vector<NFileBrowserRow*> rows;
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (pane->GetNextFileRowSel(&row))
        if (row != nullptr && row->iName != QLatin1String(".."))
            rows.push_back(row);
    return rows;
}

// The keys of the item's own shortcut are held whenever the shortcut chose it: only a key beyond them asks
// for the other form. Some of them alone cannot have been the shortcut, so a Shift-click on the menu item
// still asks for it.
bool OptionKeyHeld(const std::function<Qt::KeyboardModifiers()>& keys, const QObject* sender = nullptr) {
    // An injected key reader, when set, replaces the live query. Example: with an item shortcut of
    // Alt+D, pressing Alt+D holds Alt, which is the item's own key and is cleared, so the result
    // is false; Alt+Shift+D leaves Shift, so the result is true. Control or Meta alone never
    // count.
    Qt::KeyboardModifiers held = keys ? keys() : QApplication::queryKeyboardModifiers();
    if (const auto* item = qobject_cast<const QAction*>(sender);
        item != nullptr && !item->shortcut().isEmpty()) {
        const Qt::KeyboardModifiers own = item->shortcut()[0].keyboardModifiers();
        if ((held & own) == own)
            held &= ~own;
    }
    return held & (Qt::ShiftModifier | Qt::AltModifier);
}

} // namespace

// The pane's own iOppositeBrowser wins. Without one, and with a controller, the pane is looked for
// in each tab strip, and the selected pane of the other strip is returned. A null pane, or a pane
// in neither strip, gives null.
NFileBrowser* BesidePane(NFileBrowser* pane, const WndController* wc) {
    if (pane == nullptr || pane->iOppositeBrowser != nullptr || wc == nullptr)
        return pane ? pane->iOppositeBrowser : nullptr;
    // A pane in a tab not shown has the same neighbour as the one shown in its strip.
    for (const auto& [own, other] : {std::pair{wc->iLTab, wc->iRTab}, std::pair{wc->iRTab, wc->iLTab}})
        if (own != nullptr && own->Browsers().contains(pane))
            return other != nullptr && other->SelectedTab() != nullptr ? other->SelectedTab()->FBrowser()
                                                                       : nullptr;
    return nullptr;
}

// When the selected pane is local, the command works on the remote pane beside it. Nothing happens
// unless a connected remote pane is found.
void NDocument::DownloadFileOrFolder(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane != nullptr && pane->Type() == kPaneLocal)
        pane = BesidePane(pane, iWC);
    if (pane == nullptr || pane->Type() != kPaneRemote || pane->iFtp == nullptr)
        return;
    // The destination is the local folder shown beside the remote pane, or else Downloads.
    // FolderSpecOf must accept it, or no sheet opens.
    QString folder = LocalFolderOf(BesidePane(pane, iWC));
    if (folder.isEmpty())
        folder = QString::fromStdString(UserDownloadsFolder());
    const std::optional<FSSpec> destination = FolderSpecOf(folder);
    if (!destination)
        return;
    // The source is prefilled with the record's remembered getfile when it holds text, and
    // otherwise with the pane's current remote path.
    const QString remembered =
        pane->iConnectInfo ? CFStringGetQString(pane->iConnectInfo->getfile.Get()) : QString();
    auto* sheet = new NDownloadItem();
    sheet->InitWithNib();
    sheet->SetSrcItem(remembered.isEmpty() ? pane->iRemotePath : remembered);
    sheet->SetDestFolder(*destination);
    // The sheet belongs to the remote pane, and DownloadItem receives the user's answer.
    BeginPaneSheet(this, sheet, pane, Window(), &NDocument::DownloadItem);
}

void NDocument::AddToTM(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    const std::vector<NFileBrowserRow*> rows = SelectedRows(pane);
    if (rows.empty())
        return;
    NFileBrowser* beside = BesidePane(pane, iWC);
    // A remote selection is downloaded into the local folder beside it, or into Downloads. A local
    // selection is uploaded only when the pane beside it is remote and the local pane is not
    // showing an archive's inside.
    if (pane->Type() == kPaneRemote) {
        QString folder = LocalFolderOf(beside);
        if (folder.isEmpty())
            folder = QString::fromStdString(UserDownloadsFolder());
        CopyRemoteFilesToLocal(QList<NFileBrowserRow*>(rows.begin(), rows.end()), pane,
                               QUrl::fromLocalFile(folder));
        return;
    }
    if (pane->Type() != kPaneLocal || pane->ContainsZipListing() != nullptr || beside == nullptr ||
        beside->Type() != kPaneRemote)
        return;
    QStringList paths;
    for (NFileBrowserRow* row : rows)
        if (const FileInfoClass* entry = row->ItemID(); entry && entry->spec)
            paths << QString::fromStdString(FSSpecPath(*entry->spec));
    if (!paths.isEmpty())
        CopyLocalFilesToRemoteFromArray(paths, nullptr, beside, false);
}

void NDocument::RawCommand(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || pane->Type() != kPaneRemote)
        return;
    auto* sheet = new NGoToFolder();
    sheet->InitWithNib();
    // The folder sheet is reused with empty text and the localized raw-command prompt;
    // DoRawCommand receives the typed command.
    sheet->SetEdit(QString(), LoadLocalized(QStringLiteral("RawCmd")));
    BeginPaneSheet(this, sheet, pane, Window(), &NDocument::DoRawCommand);
}

void NDocument::SetDefUploadPerm(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    // Local panes ignore this. The completion of kCmdResetUmask offers the server's mask for later
    // uploads.
    if (pane != nullptr && pane->Type() == kPaneRemote)
        BeginAsyncCommand(kCmdResetUmask, nullptr, pane);
}

void NDocument::DefaultFolder(QObject* sender) {
    NFileBrowser* pane = SelectedBrowser();
    CServerInfo* record = pane ? pane->iConnectInfo.get() : nullptr;
    if (record == nullptr)
        return;
    NAddrBookLink* book = NAddrBookLink::Shared();
    const CFTypeRef entry = book ? record->GetABObject() : nullptr;
    // Tag 2 stores the pane's current remote path as the record's folder, and in its address-book
    // entry if there is one. Any tag saves the book when the record has an entry.
    if (ObjectTag(sender) == 2) {
        record->remote = CString(pane->iRemotePath.toUtf8().constData());
        if (entry != nullptr)
            book->SetRemoteFolder(entry, pane->iRemotePath);
    }
    if (entry != nullptr)
        book->QuickSave();
}

// ---- The proxy of a remote pane ----

void NDocument::Proxy(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || pane->Type() != kPaneRemote || pane->iConnectInfo == nullptr)
        return;
    // The sheet starts from the pane's current record; ProxyChosen applies what was chosen.
    const CServerInfo& record = *pane->iConnectInfo;
    auto* sheet = new NProxy();
    sheet->InitWithNib();
    sheet->SetRecord(record);
    BeginPaneSheet(this, sheet, pane, Window(), &NDocument::ProxyChosen);
}

// Only kAnswerGoOn, with a live pane, sheet and record, changes anything. The pane then reconnects
// anew and returns to the folder it showed.
void NDocument::ProxyChosen(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* pane = context->browser.data();
    auto* sheet = dynamic_cast<NProxy*>(context->sheet.data());
    CServerInfo* record = pane ? pane->iConnectInfo.get() : nullptr;
    if (returnCode == kAnswerGoOn && sheet != nullptr && record != nullptr) {
        record->SetProxyParts(sheet->iSHost.toUtf8().constData(), sheet->iSUser.toUtf8().constData(),
                              sheet->iSPass.toUtf8().constData());
        // Only the low byte of fire takes the chosen method, and the high byte is kept. Example:
        // fire 0x0203 with method 5 becomes 0x0205.
        record->fire = static_cast<UInt16>((record->fire & 0xFF00) | (sheet->iIMethod & 0xFF));
        if (NAddrBookLink* book = NAddrBookLink::Shared(); book && record->GetABObject()) {
            book->SetProxy(record->GetABObject(), QString::fromUtf8(record->proxy.Text()), sheet->iIMethod);
            book->QuickSave();
        }
        if (!pane->iRemotePath.isEmpty())
            pane->SetChangeDirAfterLogin(pane->iRemotePath);
        ConnectFtpClient(pane, nullptr, kConnectNew);
    }
    // The context is disposed on every path past the null check, whether the answer was applied or
    // not.
    DisposeSheetContext(context.get());
}

// ---- Links of the selection ----

QUrl NDocument::MailURLForLinks(const QString& links) {
    // The links are percent-encoded so that their spaces and line breaks survive as the mailto
    // body; strict parsing keeps that encoding as given.
    QByteArray body = QUrl::toPercentEncoding(links);
    body.replace("&", "%26");
    return QUrl::fromEncoded("mailto:?body=" + body, QUrl::StrictMode);
}

void NDocument::CopyPath(QObject* sender) {
    auto* fromPane = dynamic_cast<NFileBrowser*>(sender);
    NFileBrowser* pane = fromPane ? fromPane : SelectedBrowser();
    if (pane == nullptr || !iLinksOfSelection)
        return;
    // A pane that sends this itself never asks for the http form. A menu sender asks for it with a
    // tag above zero.
    const bool http = fromPane == nullptr && ObjectTag(sender) > 0;
    QUrl url;
    // iLinksOfSelection builds the text and may fill url for the clipboard. A held Shift or Alt
    // beyond the shortcut's own keys asks for its other form.
    const QString text = iLinksOfSelection(pane, http, &url, OptionKeyHeld(iKeyboardModifiers, sender));
    document::PutLinksOnClipboard(text, url);
}

void NDocument::SendMailWithLink(QObject* sender) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr || !iLinksOfSelection)
        return;
    // The alternate link form is asked for only on Amazon S3 panes. No URL is wanted here, and
    // empty text sends nothing.
    const bool s3 = pane->Type() == kPaneRemote && pane->iConnectInfo &&
                    pane->iConnectInfo->protocol == kServerProtocolAmazonS3;
    const QString text = iLinksOfSelection(pane, s3, nullptr, OptionKeyHeld(iKeyboardModifiers, sender));
    if (text.isEmpty())
        return;
    const QUrl url = MailURLForLinks(text);
    // A set iOpenURL handler replaces the desktop's default opening of the mail link.
    if (iOpenURL)
        iOpenURL(url);
    else
        QDesktopServices::openUrl(url);
}
