// What follows a finished remote command: its failure reported, the next step of the chain started (connect,
// login, start folder, listing), the panes refreshed and the keep-alive timer made.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "document/WidgetUpload.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NCtCAuthorize.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/threads/CPortComm.h"
#include "localtools/BBEditInfo.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DesktopNotification.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFindFile.h"
#include "window/NMain.h"
#include "window/WndController.h"
#include <QLabel>

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <cstring>

namespace {

using document::CStringText;
using document::IsOneOf;
using document::OfflineBrowsingPreferred;

bool IsTransferCompletionKind(int kind) {
    return IsOneOf(kind,
                   {kCmdDownload, kCmdUpload, kCmdDownloadForEditor, kCmdUploadFromEditor, kCmdSynchronize,
                    kCmdServerCopyStart, kCmdServerCopy, kCmdConnectAndDownload, kCmdConnectAndUpload});
}

// The connection is gone: the pane reconnects and returns to its folder.
bool ConnectionLost(int kind, int state) {
    return IsOneOf(state, {kFtpSendErr, kFtpRecvErr, kFtpAbortErr, kFtpAbortErr54}) ||
           (state == kFtpClosedErr && !IsOneOf(kind, {kCmdIdle, kCmdConnect, kCmdLogin}));
}

int ReplyClass(const CFtpClient& client) {
    return client.reply.replyClass;
}

QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

bool AccountIs(const CServerInfo* info, const char* text) {
    return info && info->acc.Text() && std::strcmp(info->acc.Text(), text) == 0;
}

// A WebDAV address whose path part names no folder yet: the login may be retried with the user appended.
bool WebDavAddressWithoutFolder(const std::string& addr) {
    const std::size_t dot = addr.find('.');
    const std::size_t slash = addr.find('/', dot == std::string::npos ? 0 : dot);
    return (!addr.empty() && addr.back() == '/') || slash == std::string::npos;
}

// The alert of a failed command, or none: some kinds report elsewhere, some states are no failure.
bool DeservesAlert(int kind, int state, const CFtpClient& client, const CServerInfo* info) {
    // A command that went well has nothing to alert about, whatever the last reply was (an SFTP server sends
    // no FTP reply).
    if (IsOneOf(kind, {kCmdListSubFolder, kCmdNoop, kCmdRawCommandConsole}) ||
        IsOneOf(state, {kFtpNoErr, kFtpFileFound}))
        return false;
    if (IsOneOf(kind, {kCmdResetUmask, kCmdChangeDirIfFolder})) {
        if (ReplyClass(client) == 5)
            return false;
    } else if (IsOneOf(kind, {kCmdIdle, kCmdDelete}) ||
               (IsOneOf(kind, {kCmdFolderSize, kCmdItemSizes}) && state == kFtpUserErr) ||
               IsOneOf(kind, {kCmdSetPermissions, kCmdSetOwner, kCmdDefaultPermissions})) {
        return false;
    }
    if (info && info->protocol == kServerProtocolWebDav && kind == kCmdLogin) {
        const std::string host = info->addr.Text() ? info->addr.Text() : "";
        const std::size_t slash = host.rfind('/');
        const std::size_t dot = host.find('.');
        if (slash == std::string::npos || slash + 1 == host.size() ||
            (dot != std::string::npos && dot > slash))
            return false;
    }
    // States from 25 up are questions or local errors, reported where they happen.
    return ReplyClass(client) != 2 && state < kFtpUnknownErr;
}

// The notification of a finished event: its gate, its title, and whether it waits for the user's absence.
struct NotificationRow {
    int kind;
    const char* gate;
    const char* title;
    const char* name; // the registered notification name
};
constexpr NotificationRow kNotifications[] = {
    {kCmdLogin, "notifLogged", "GrowlLogToSrv", "Logged to a server"},
    {kCmdDownload, "notifTransfer", "GrowlDownload", "Download finished"},
    {kCmdUpload, "notifTransfer", "GrowlUpload", "Upload finished"},
    {kCmdSynchronize, "notifTransfer", "GrowlSynchro", "Synchronization finished"},
    {kCmdServerCopyStart, "notifTransfer", "GrowlTransfer", "Server to server transfer finished"},
};

void NotifyFinished(int kind, int state, const CServerInfo* info) {
    for (const NotificationRow& row : kNotifications) {
        if (row.kind != kind)
            continue;
        if (!UserDefaults::Standard().BoolForKey(QString::fromLatin1(row.gate)))
            return;
        // A transfer is told only when it succeeded and the user is elsewhere; a login whenever it succeeds.
        if (kind != kCmdLogin && (state != kFtpNoErr || NMain::AmIAtFront()))
            return;
        const QString name = info ? CStringText(info->name) : QString();
        const QString host = info && info->addr.Text() ? QString::fromUtf8(info->addr.Text()) : QString();
        notify::PostNamed(QString::fromLatin1(row.name), Localized(row.title),
                          name.isEmpty() ? host : QStringLiteral("%1 (%2)").arg(name, host));
        return;
    }
}

// The removed rows are still shown and selected: the row after them takes the selection, which the
// listing that follows keeps by the row's path.
void SelectRowAfterRemoving(NFileBrowser* brws) {
    const FileInfoClass* after = brws->GetFileSelAfterRemoving();
    if (after == nullptr)
        return;
    for (NFileBrowserRow* row : brws->VisibleRows())
        if (row->ItemID() == after) {
            brws->SetSelectRemoteOn(row->iName);
            brws->SelectItem(row->RelativePath());
            return;
        }
}

} // namespace

QString NDocument::ClientErrorText(NFileBrowser* brws) const {
    CString text;
    brws->iFtp->GetErrorText(&text);
    return CStringText(text);
}

bool NDocument::Relist(NFileBrowser* brws, const char* param) {
    if (brws->IsStoredSelectionInternally() == false && brws->iSelectRemoteOn.isEmpty())
        brws->SaveSelectionInternally();
    const XString text(param ? param : "");
    return BeginAsyncCommand(kCmdListFolder, param ? &text : nullptr, brws);
}

void NDocument::FinishAsyncCommand(NFileBrowser* brws) {
    if (iWindowIsClosing || brws == nullptr)
        return;
    delete brws->iNoopTimer;
    brws->iNoopTimer = nullptr;

    const int kind = brws->iAsyncCommand;
    // The rows of a listing's parts that the end of the listing does not take over are no folder: they go,
    // whichever way the listing ended.
    struct PartsLeftOver {
        NFileBrowser* pane;
        uint64_t listing;
        ~PartsLeftOver() {
            if (listing != 0 && pane->iListingPart == listing)
                DropListingParts(pane);
        }
    } partsLeftOver{brws, brws->iListingPart};
    if (!IsOneOf(kind, {kCmdLogin, kCmdListFolder, kCmdListFolderAgain, kCmdGetCurrentDir})) {
        if (brws->iBrowserTab)
            brws->iBrowserTab->SetProgressValue(-1);
        brws->SetTransferIcon(QString());
    }
    // A connection or login that failed leaves nobody connected, whatever sheet says so next.
    if (kind != kCmdIdle) {
        const bool refused =
            IsOneOf(kind, {kCmdConnect, kCmdLogin}) && (!brws->iFtp || brws->iFtp->state != kFtpNoErr);
        SetStatusKey(brws, refused ? kStatNotConnected : kStatConnected);
    }
    if (!brws->iFtp) {
        AbandonZipDestination(brws);
        return;
    }
    int state = brws->iFtp->state;
    brws->iAsyncCommand = kCmdIdle;
    brws->iLastKind = kind;
    brws->iLastKindOk = state == kFtpNoErr;
    if (kind == kCmdRawCommandConsole && iWC)
        iWC->ShowConsoleReply(brws, brws->iFtp->reply.code, brws->iFtp->reply.GetText());

    if (kind != kCmdNoop) {
        SetStopButton();
        brws->ClearTimeStrings();
        if (IsTransferCompletionKind(kind))
            NMain::Shared()->SetTransfer(false);
        // The client keeps no mark of a synchronisation that changed nothing here: the pane is read again.
        // What arrived shows at once, not only once the folder watcher notices it.
        NFileBrowser* opposite = BesidePane(brws, iWC);
        if (IsOneOf(kind, {kCmdDownload, kCmdDownloadTotals, kCmdUploadForSync}) && opposite &&
            opposite->Type() == kPaneLocal)
            RefreshBrowser(opposite, true);
    }

    if (HandleFailure(brws, kind, state))
        return;
    // A refused mask was told in the alert; the folder the pane shows is as good as before.
    if (kind == kCmdSetUmask)
        state = kFtpNoErr;
    if (kind >= kCmdConnect && kind <= kCmdDefaultPermissions)
        FinishKind(brws, kind, state);

    if (brws->iAsyncCommand == kCmdIdle) {
        // The chain of a reconnect without asking is over: a later loss may reconnect silently again.
        brws->iSilentReconnect = false;
        if (!IsOneOf(kind, {kCmdConnect, kCmdLogin}))
            MakeNoopTimer(brws);
    }
}

bool NDocument::HandleFailure(NFileBrowser* brws, int kind, int state) {
    CFtpClient& client = *brws->iFtp;
    const CServerInfo* info = brws->iConnectInfo.get();
    if (state == kFtpLogin5Err) {
        AbandonZipDestination(brws);
        if (AccountIs(info, kCtCAccountMarker))
            ShowCtCAuthorize(brws, client.user.Text(), client.password == "\n" ? nullptr : client.password.Text());
        else
            ShowLoginRefused(brws, state);
        return true;
    }
    // A copy between two servers that was stopped may have given up, while it ran, a session whose server
    // never answered the cut transfer: the pane logs in again to its folder, and the copy is not run again.
    const bool givenUp = IsOneOf(kind, {kCmdServerCopyStart, kCmdServerCopy}) &&
                         IsOneOf(state, {kFtpNoErr, kFtpUserErr}) && client.connected.IsChanged() &&
                         !client.connected.Read();
    const bool lost = ConnectionLost(kind, state) || givenUp;
    // A loss during the chain of a silent reconnect is asked about: a server that drops every session
    // would otherwise be reconnected to for ever. A client that reaches its server only when it logs in
    // (ssh connects for SFTP) reports an unreachable server after the login.
    if (state == kFtpLogin4Err ||
        (IsOneOf(kind, {kCmdConnect, kCmdLogin}) && IsOneOf(state, {kFtpConnErr, kFtpConn0Err})) ||
        (lost && brws->iSilentReconnect)) {
        brws->iSilentReconnect = false;
        const QString message = state == kFtpLogin4Err || lost
                                    ? NQuestion::FormatMessageNS(QString::fromLatin1(kConnectionLostKey),
                                                                 QString::fromUtf8(client.host.Text()))
                                    : ClientErrorText(brws);
        NQuestion::SetButtonOKTemp(QString::fromLatin1(kRetryButtonKey));
        auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
        (*context)->browser = brws;
        (*context)->flag = true;
        NQuestion::ShowSheet(message, kQuestionOK | kQuestionCancel, 2, Window(),
                             [document = QPointer<NDocument>(this), context](int code) {
                                 if (document && *context)
                                     document->ReconnectAnswer(code, std::move(*context));
                             });
        SetStatusKey(brws, kStatNotConnected);
        AbandonZipDestination(brws);
        if (Window() == nullptr)
            ReconnectAnswer(kAnswerStop, std::move(*context));
        return true;
    }
    if (lost) {
        if (IsOneOf(kind, {kCmdDownload, kCmdUpload, kCmdDownloadForEditor, kCmdDownloadTotals,
                           kCmdUploadForSync, kCmdServerCopyStart, kCmdServerCopy}))
            SetProgressForCopy(false, brws);
        auto context = std::make_unique<SheetContext>();
        context->browser = brws;
        context->flag = !IsOneOf(state, {kFtpAbortErr}) && !givenUp;
        brws->iSilentReconnect = true;
        ReconnectAnswer(kAnswerGoOn, std::move(context));
        brws->iBBEditInfo = nullptr;
        AbandonZipDestination(brws);
        if (brws->iAsyncCommand == kCmdIdle) {
            brws->iSilentReconnect = false;
            SetStatusKey(brws, kStatNotConnected);
        }
        return true;
    }
    if (DeservesAlert(kind, state, client, info))
        ShowCommandAlert(brws, kind, state);
    return false;
}

void NDocument::ShowCommandAlert(NFileBrowser* brws, int kind, int state) {
    CFtpClient& client = *brws->iFtp;
    const bool listing = IsOneOf(kind, {kCmdListFolder, kCmdListFolderAgain});
    // The listing was asked for in the client's folder; the pane's path follows only after this alert, so
    // after a folder change it still names the folder left, whose cached listing is good.
    if (listing)
        client.DropOfflineListing(client.currentDirValid && !client.currentDir.IsEmpty()
                                      ? client.currentDir
                                      : brws->RealFileName(brws->iRemotePath));
    const QString title = Localized(listing ? kNoListKey : kErrorTitleKey);
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->attrib = kind;
    NQuestion::ShowSheet(title + QStringLiteral("\n\n") + ClientErrorText(brws),
                         kQuestionOK | kQuestionCancel, 0, Window(),
                         [document = QPointer<NDocument>(this), context](int code) {
                             if (document && *context)
                                 document->FinishCommandAlert(code, std::move(*context));
                         });
}

void NDocument::ShowLoginRefused(NFileBrowser* brws, int state) {
    if (Window() == nullptr) {
        SetDisconnectedState(brws);
        return;
    }
    // The user may type the login again; the server's words say why it was refused.
    auto* sheet = new NLoginFailed();
    sheet->InitWithNib();
    const CServerInfo* info = brws->iConnectInfo.get();
    // What the server refused is what the client sent, a proxy's "user@host" or a name typed on an earlier
    // try included: Retry sends it again unless the user changes it.
    const CFtpClient& client = *brws->iFtp;
    sheet->SetUser(client.user.Text(), client.password == "\n" ? nullptr : client.password.Text());
    const char* reply = client.reply.GetText();
    const bool said = reply && std::strlen(reply) >= static_cast<std::size_t>(kLoginReplyMinLength);
    sheet->SetMessage(said ? QString::fromUtf8(reply).trimmed().toUtf8().constData() : nullptr);
    sheet->iMessage->setText(Localized(StateCodeKey(state)) +
                             (said ? QStringLiteral("\n") + sheet->iMessage->text() : QString()));
    sheet->iMessage->show();
    if (info == nullptr || info->GetABObject() == nullptr)
        sheet->DisableAddToAB();
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->sheet = sheet;
    (*context)->flag = true;
    NSApplication::beginSheet(sheet->Window(), Window(),
                              [document = QPointer<NDocument>(this), context](int code) {
                                  if (document && *context)
                                      document->UserPassRetype(code, std::move(*context));
                              });
}

void NDocument::ShowCtCAuthorize(NFileBrowser* brws, const char* user, const char* password) {
    const CServerInfo* info = brws->iConnectInfo.get();
    if (Window() == nullptr || info == nullptr || NMain::Shared() == nullptr) {
        SetDisconnectedState(brws);
        return;
    }
    auto* sheet = new NCtCAuthorize();
    sheet->InitWithNib();
    sheet->SetUser(user, password);
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->sheet = sheet;
    (*context)->object1 = std::make_shared<CServerInfo>(*info);
    NSApplication::beginSheet(sheet->Window(), Window(), [context](int code) {
        if (*context && NMain::Shared() != nullptr)
            NMain::Shared()->UserPassAuthorize(code, std::move(*context));
    });
}

void NDocument::AskLogin(NFileBrowser* brws, CPortComm* sender, uint64_t question, const QString& password) {
    auto* sheet = new NLoginFailed();
    sheet->InitWithNib();
    const CServerInfo* info = brws->iConnectInfo.get();
    const QByteArray given = password.toUtf8();
    sheet->SetUser(info ? info->user.Text() : nullptr, given.isEmpty() ? nullptr : given.constData());
    if (info == nullptr || info->GetABObject() == nullptr)
        sheet->DisableAddToAB();
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->sheet = sheet;
    SetAnswerChannel(context->get(), sender, question);
    NSApplication::beginSheet(sheet->Window(), Window(),
                              [document = QPointer<NDocument>(this), context](int code) {
                                  if (document && *context)
                                      document->UserPassRetype(code, std::move(*context));
                              });
    // A sheet that goes with its window, never ended, still owes the waiting worker its one answer.
    AnswerStopWhenDestroyed(sheet->Window(), context);
}

void NDocument::ReconnectAnswer(int returnCode, std::unique_ptr<SheetContext> context) {
    NFileBrowser* brws = context ? context->browser.data() : nullptr;
    if (brws == nullptr)
        return;
    if (returnCode != kAnswerGoOn) {
        brws->iSilentReconnect = false;
        SetDisconnectedState(brws);
        DisposeSheetContext(context.get());
        return;
    }
    if (brws->iFtp && context->flag)
        brws->iFtp->SaveCommandParams();
    brws->iUseSelectRemoteOn = true;
    if (brws->iFtp && brws->iConnectInfo) {
        brws->iConnectInfo->user = brws->iFtp->user;
        brws->iConnectInfo->pass = brws->iFtp->password.IsEmpty() ? XString("\n") : brws->iFtp->password;
    }
    brws->SetChangeDirAfterLogin(brws->iRemotePath);
    DisposeSheetContext(context.get());
    ConnectFtpClientForBrowser(brws);
}

void NDocument::FinishKind(NFileBrowser* brws, int kind, int state) {
    CFtpClient& client = *brws->iFtp;
    CServerInfo* info = brws->iConnectInfo.get();
    const bool ok = state == kFtpNoErr;
    switch (kind) {
    case kCmdConnect:
        if (!ok) {
            SetDisconnectedState(brws);
            brws->iClearPassword = false;
            return;
        }
        if (AccountIs(info, kCtCAccountMarker)) {
            // Another computer's sharing: its user and password are asked for (a published record
            // carries no password).
            ShowCtCAuthorize(brws, info->user.Text(), info->pass.Text());
            return;
        }
        {
            const XString empty("");
            XString account = info ? info->acc : empty;
            if (info && info->protocol == kServerProtocolAmazonS3)
                account = CStringText(info->remote).toUtf8().constData();
            // Behind a firewall the client composes the login its firewall type asks for from these.
            const SCommandStrings login{info ? &info->user : &empty, info ? &info->pass : &empty, &account};
            if (!BeginAsyncCommand(kCmdLogin, &login, brws)) {
                brws->iClearPassword = false;
                SetDisconnectedState(brws);
            }
        }
        return;
    case kCmdLogin:
        FinishLogin(brws, state);
        return;
    case kCmdListFolder:
    case kCmdListFolderAgain:
        FinishList(brws, kind, state);
        return;
    case kCmdChangeDir:
    case kCmdSetUmask:
        DelayedPerform::CancelPrevious(brws, QString::fromLatin1(kShowProgressAction));
        if (!ok) {
            // Stopped by the user, the pane stays in its folder, which is as good as before; a listing now
            // would only wait on the same silence.
            if (state == kFtpUserErr) {
                UpdateControlItems(brws);
                return;
            }
            if (brws->BackFwd())
                brws->BackFwd()->SetFolderAsNotValid(brws->iRemotePath);
            if (!(OfflineBrowsingPreferred() && Relist(brws, kListParamOffline)))
                UpdateControlItems(brws);
            return;
        }
        AfterFolderChange(brws, kind == kCmdSetUmask);
        return;
    case kCmdChangeDirUp:
    case kCmdMakeDir:
        DelayedPerform::CancelPrevious(brws, QString::fromLatin1(kShowProgressAction));
        if (kind == kCmdChangeDirUp && state == kFtpUserErr) {
            UpdateControlItems(brws);
            return;
        }
        if (brws->iCwdOnLink)
            client.ForgetCurrentDir();
        brws->iCwdOnLink = false;
        if (brws->iListOfflineOptimize) {
            // The cached listing is shown already; the real one replaces it, and until then the rows are the
            // folder's own.
            if (Relist(brws))
                brws->iListOfflineOptimize = true;
            else
                UpdateControlItems(brws);
        } else {
            const bool offline = brws->iUseOfflineBrowsing && OfflineBrowsingPreferred();
            if (!Relist(brws, offline ? kListParamOffline : nullptr))
                UpdateControlItems(brws);
        }
        return;
    case kCmdGetCurrentDir:
        DelayedPerform::CancelPrevious(brws, QString::fromLatin1(kShowProgressAction));
        FinishPwdCommand(brws, state);
        UpdateControlItems(brws);
        return;
    case kCmdDownload:
    case kCmdUpload:
    case kCmdDelete:
    case kCmdMove:
    case kCmdUploadFromEditor:
    case kCmdUploadForSync:
    case kCmdSynchronize:
    case kCmdServerCopyStart:
    case kCmdServerCopy:
        NotifyFinished(kind, state, info);
        if (NFileBrowser* beside = BesidePane(brws, iWC);
            kind == kCmdSynchronize && beside && beside->Type() == kPaneLocal)
            RefreshBrowser(beside, true);
        if (IsOneOf(kind, {kCmdDownload, kCmdUpload, kCmdUploadForSync, kCmdServerCopyStart}))
            PlayCompletionSound();
        if (kind == kCmdDelete && ok)
            sound::PlayEvent("trash-empty");
        if (kind == kCmdUploadFromEditor) {
            FinishPwdCommand(brws, kFtpNoErr);
            if (FinishEditorUpload(brws))
                return;
        }
        if (IsOneOf(kind, {kCmdDelete, kCmdMove}) && !ok && state != kFtpUserErr)
            NQuestion::ShowSheetFromRes(QString::fromLatin1(kCantRemoveKey), ClientErrorText(brws),
                                        kQuestionOK, 0, Window());
        if (IsOneOf(kind, {kCmdDelete, kCmdMove}))
            SelectRowAfterRemoving(brws);
        TransferTail(brws, kind, state);
        return;
    case kCmdListSubFolder:
        brws->SubfolderListingReady(ok);
        if (brws->IsStoredSelectionInternally())
            brws->RestoreSelectionInternally();
        UpdateControlItems(brws);
        return;
    case kCmdFolderSize:
    case kCmdQueryItemSize:
        FinishRemoteSize(brws, ok);
        return;
    case kCmdFind:
        // The Find window that started the search takes its counts, whatever ended it.
        if (auto* find = qobject_cast<NFindFile*>(iFindFile); find && find->SourcePane() == brws)
            find->EndOfSearching(QString::fromUtf8(client.resultText.Text() ? client.resultText.Text() : ""));
        UpdateControlItems(brws);
        return;
    case kCmdItemSizes:
        if (NCounterItem* first = brws->CounterListItem(0); first && first->iGetInfo)
            QMetaObject::invokeMethod(first->iGetInfo, "SizeReady",
                                      Q_ARG(QString, QString::fromUtf8(client.resultText.Text())));
        brws->StopCounterTimer();
        UpdateControlItems(brws);
        return;
    case kCmdRename:
        brws->iUseOfflineBrowsing = false;
        if (ok && client.pathStyle != kPathStyleVms && !brws->iNeedRefresh) {
            brws->UpdateNames();
            brws->ReSort();
            UpdateControlItems(brws);
            return;
        }
        brws->iNeedRefresh = false;
        // A fresh listing would close the opened folders, and with them the row just renamed in one: the
        // rows stay and the opened folders are listed again.
        if (!brws->SaveExpandedItems().isEmpty()) {
            brws->iFtp->ForgetCurrentDir();
            if (!BeginAsyncCommand(kCmdListFolderAgain, nullptr, brws))
                UpdateControlItems(brws);
            return;
        }
        if (!Relist(brws))
            UpdateControlItems(brws);
        return;
    case kCmdResetUmask:
        // The server's mask, or the one known without it, is offered for the uploads to come.
        SetPermissions(brws);
        UpdateControlItems(brws);
        return;
    case kCmdRawCommand:
    case kCmdDownloadTotals:
        UpdateControlItems(brws);
        return;
    case kCmdSetPermissions:
    case kCmdSetOwner:
    case kCmdDefaultPermissions:
        FinishPermissions(brws, state);
        return;
    case kCmdDownloadForEditor:
        SetProgressForCopy(false, brws);
        brws->iActionAfterBBE = kAfterFetchEdit;
        RemoveUnfetchedCopies(brws);
        client.ForgetCurrentDir();
        if (!BeginAsyncCommand(kCmdGetCurrentDir, nullptr, brws))
            UpdateControlItems(brws);
        return;
    case kCmdRerun:
        UpdateControlItems(brws);
        Relist(brws);
        return;
    case kCmdChangeDirIfFolder:
        brws->iLogin = false;
        brws->iCwdOnLink = true;
        if (!ok && ReplyClass(client) == 5) {
            brws->iUseOfflineBrowsing = false;
            if (AccountIs(info, kAccountCdIfFolder)) {
                CheckRemoteForUnfinishedPrefix(brws);
                QString remote = info ? CStringText(info->remote) : QString();
                if (!remote.startsWith(QLatin1Char('/')) &&
                    !(remote.size() > 1 && remote[1] == QLatin1Char(':')) &&
                    client.pathStyle != kPathStyleDos)
                    remote.prepend(QLatin1Char('/'));
                const XString path = brws->RealFileName(remote);
                if (!BeginAsyncCommand(kCmdChangeDir, &path, brws))
                    UpdateControlItems(brws);
                return;
            }
            // The item is a file: it is copied to the other pane, or edited.
            UpdateControlItems(brws);
            if (NPrefs::Shared() && NPrefs::Shared()->DblClickRFile() == kRemFileDownload) {
                UpDownCopy(brws);
            } else {
                brws->Unlock();
                EditWithBBEdit(false, brws);
            }
            return;
        }
        client.ForgetCurrentDir();
        brws->iCwdOnLink = false;
        if (info)
            info->acc = "";
        if (!Relist(brws))
            UpdateControlItems(brws);
        return;
    case kCmdChangeDirAndPwd:
        DelayedPerform::CancelPrevious(brws, QString::fromLatin1(kShowProgressAction));
        FinishPwdCommand(brws, state);
        AfterFolderChange(brws, false);
        return;
    case kCmdNoop:
        if (client.paramsSaved && !IsOneOf(client.GetStoredCommand(), {kCmdIdle, kCmdNoop}))
            BeginAsyncCommand(kCmdRerun, nullptr, brws);
        return;
    default:
        // The kinds of sizes, find, permissions and sub-folder listings come with their own windows.
        return;
    }
}

void NDocument::FinishLogin(NFileBrowser* brws, int state) {
    CFtpClient& client = *brws->iFtp;
    CServerInfo* info = brws->iConnectInfo.get();
    if (brws->iClearPassword && info)
        info->pass = "";
    brws->iClearPassword = false;
    if (state != kFtpNoErr) {
        const std::string addr = info && info->addr.Text() ? info->addr.Text() : "";
        const bool hasUser = info && !info->user.IsEmpty();
        if (info && info->protocol == kServerProtocolWebDav && hasUser && !brws->iWebDavRetried &&
            WebDavAddressWithoutFolder(addr)) {
            brws->iWebDavRetried = true;
            XString corrected = info->addr;
            if (!corrected.EndsWithSlash())
                corrected += "/";
            corrected += info->user.Text();
            info->addr = corrected;
            const XString empty("");
            const SCommandStrings connect{&corrected, &empty, nullptr};
            if (BeginAsyncCommand(kCmdConnect, &connect, brws))
                return;
        }
        SetDisconnectedState(brws);
        return;
    }
    brws->iWebDavRetried = false;
    NotifyFinished(kCmdLogin, state, info);
    brws->iSetDefPerm = info && info->setperm;
    CheckRemoteForUnfinishedPrefix(brws);
    brws->iRemoteHome = info && info->protocol == kServerProtocolAmazonS3
                            ? CStringText(info->remote)
                            : QString::fromUtf8(client.currentDir.Text());
    SetStatusKey(brws, kStatCheckStart);
    // A reconnect leaves the pane beside as the user left it.
    if (info && info->localset && brws->iConnectType != kConnectReconnect)
        if (NFileBrowser* beside = BesidePane(brws, iWC))
            NMain::Shared()->OpenLocalFolder(&info->local, this, beside);
    // A widget's window logs in to upload the files it was handed, into the folder it named (else where the
    // login landed); it closes once the upload ends.
    if (WaitsForWidgetUpload(brws)) {
        const BBEditInfo& record = *brws->iBBEditInfo;
        QStringList files;
        for (const QVariant& file : *record.fileList)
            files << file.toString();
        const QString into = !record.remotePath.empty() ? QString::fromUtf8(record.remotePath.c_str())
                                                        : QString::fromUtf8(client.currentDir.Text());
        if (!UploadFiles(files, into, brws))
            SetDisconnectedState(brws);
        return;
    }
    brws->iLogin = true;
    const QString start = !brws->iChangeDirAfterLogin.isEmpty()
                              ? brws->iChangeDirAfterLogin
                              : (info ? CStringText(info->remote) : QString());
    bool started;
    if (start.isEmpty() && brws->iBBEditInfo && brws->iBBEditInfo->fileList &&
        CarryOutEditRecordTransfer(brws)) {
        // A script's transfer in the login folder: its end lists the folder.
        started = true;
    } else if (!start.isEmpty()) {
        const XString path = brws->RealFileName(start);
        started = BeginAsyncCommand(
            AccountIs(info, kAccountCdIfFolder) ? kCmdChangeDirIfFolder : kCmdChangeDirAndPwd, &path, brws);
    } else {
        if (info)
            info->acc = "";
        const XString first(kListParamFirst);
        started = BeginAsyncCommand(kCmdListFolder, &first, brws);
    }
    brws->iChangeDirAfterLogin.clear();
    if (!started) {
        UpdateControlItems(brws);
        brws->RemoveAllRows();
    }
}

void NDocument::FinishPermissions(NFileBrowser* brws, int state) {
    NGetInfoWindow* requester = brws->iInfoPerm;
    const bool refresh = brws->iNeedRefresh;
    brws->iInfoPerm = nullptr;
    brws->iNeedRefresh = false;
    if (requester == nullptr) {
        UpdateControlItems(brws);
        return;
    }
    // The Get Info window that asked tells a refusal in its own sheet, with the server's reply: a second one
    // here would bring the main window up over the panel and hide the panel's behind it.
    const bool ok = state == kFtpNoErr;
    requester->PermReady(ok, false);
    if ((refresh || (ok && requester->RSuperPath() == brws->iRemotePath)) && Relist(brws))
        return;
    if (brws->IsStoredSelectionInternally())
        brws->RestoreSelectionInternally();
    UpdateControlItems(brws);
}

void NDocument::FinishRemoteSize(NFileBrowser* brws, bool ok) {
    CFtpClient& client = *brws->iFtp;
    const QString result = ok ? QString::fromUtf8(client.resultText.Text()) : QStringLiteral("-");
    if (NCounterItem* first = brws->CounterListItem(0)) {
        // A count that failed, not one stopped, is no reply: the panel shows the error.
        if (first->iGetInfo)
            QMetaObject::invokeMethod(
                first->iGetInfo, "SizeReady",
                Q_ARG(QString, ok || client.IsStopRequested() ? result : QStringLiteral("")));
        brws->ChangeSizeItem(first->iDisplayedName, result, ok);
        brws->RemoveCounterListItem();
    }
    if (brws->CounterListSize() > 0) {
        if (client.IsStopRequested()) {
            for (int i = 0; i < brws->CounterListSize(); ++i)
                brws->ChangeSizeItem(brws->CounterListItem(i)->iDisplayedName, QStringLiteral("-"), false);
        } else {
            const XString next = brws->RealFileName(brws->CounterListItem(0)->iName);
            if (BeginAsyncCommand(kCmdFolderSize, &next, brws))
                return;
        }
    }
    brws->ReSortIfSortedBy(2);
    brws->StopCounterTimer();
    UpdateControlItems(brws);
}

void NDocument::FinishList(NFileBrowser* brws, int kind, int state) {
    CFtpClient& client = *brws->iFtp;
    if (state == kFtpConnErr) {
        const char* reply = client.reply.GetText();
        if (reply == nullptr || *reply == 0)
            NQuestion::ShowSheetFromRes(QString::fromLatin1(kNoListKey), QString(), kQuestionOK, 0, Window());
        else
            NQuestion::ShowSheetFromRes(QString::fromLatin1(kNoListReplyKey), QString::fromLatin1(reply),
                                        kQuestionOK, 0, Window());
        SetDisconnectedState(brws);
    } else {
        bool next = false;
        if (!FinishLISTCommand(brws, &next, kind, &client.listing)) {
            UpdateControlItems(brws);
            return;
        }
        if (NDemoLink* demo = NMain::Shared()->iDemo(); demo != nullptr && brws->iFavor != nullptr)
            demo->ShowPopoverLater(NDemoLink::kFavoritesPopover, brws->iFavor, NDemoLink::kFavoritesDelay);
        if (brws->iConnectInfo && brws->iConnectInfo->protocol == kServerProtocolYouTube) {
            const XString more(kListParamYouTube);
            BeginAsyncCommand(kCmdListFolder, &more, brws);
        }
    }
    if (brws->iFtp)
        FinishPwdCommand(brws, state == kFtpConnErr ? state : kFtpNoErr);
    UpdateControlItems(brws);
}

void NDocument::AfterFolderChange(NFileBrowser* brws, bool setDefaultPermissions) {
    CFtpClient& client = *brws->iFtp;
    const CServerInfo* info = brws->iConnectInfo.get();
    if (brws->iBBEditInfo != nullptr && brws->iBBEditInfo->fileList) {
        brws->iLogin = false;
        if (CarryOutEditRecordTransfer(brws))
            return;
    }
    if (brws->iStopAfterCwd || brws->iBBEditInfo != nullptr) {
        if (!AccountIs(info, kAccountCdIfFolder)) {
            UpdateControlItems(brws);
            brws->iStopAfterCwd = false;
            brws->iLogin = false;
            return;
        }
        const QString remote = info ? CStringText(info->remote) : QString();
        brws->SetSelectRemoteOn(remote.section(QLatin1Char('/'), -1));
    }
    if (client.pathStyle == kPathStyleDos) {
        const QString letter = brws->GetDriveLetterFromRemotePath();
        if (brws->iDrive)
            brws->iDrive->setText(letter);
        EnableDosDrive(brws, true);
    } else {
        EnableDosDrive(brws, false);
    }
    if (client.paramsSaved && !IsOneOf(client.GetStoredCommand(), {kCmdIdle, kCmdNoop}) &&
        brws->iConnectType == kConnectReconnect) {
        if (BeginAsyncCommand(kCmdRerun, nullptr, brws))
            return;
    }
    if (setDefaultPermissions && brws->iLogin) {
        UpdateControlItems(brws);
        return;
    }
    brws->iLogin = false;
    const bool offline = brws->iUseOfflineBrowsing && OfflineBrowsingPreferred();
    if (!Relist(brws, offline ? kListParamOffline : nullptr))
        UpdateControlItems(brws);
}

void NDocument::TransferTail(NFileBrowser* brws, int kind, int state) {
    if (IsOneOf(kind, {kCmdDownload, kCmdUpload}) && iWC && iWC->iDroplet) {
        if (state == kFtpNoErr && iWC->iTotalProgress)
            iWC->iTotalProgress->setValue(100);
        if (Window() == nullptr || NSApplication::attachedSheet(Window()) == nullptr) {
            SetDisconnectedState(brws);
            return;
        }
    }
    if (kind == kCmdDownload && brws->iZipDestination)
        CopyRemoteFilesToZip2(brws);
    UpdateControlItems(brws);
    // An edited file's folder is listed again only when the pane shows it.
    if (kind == kCmdUploadFromEditor) {
        const std::string sentTo = brws->iBBEditInfo ? brws->iBBEditInfo->remotePath : brws->iEditorUploadDir;
        const XString shown = brws->RealFileName(brws->iRemotePath);
        if (sentTo.empty() || sentTo != (shown.Text() != nullptr ? shown.Text() : ""))
            brws->iNeedRefresh = false;
    }
    if (brws->iNeedRefresh && !IsOneOf(kind, {kCmdDelete, kCmdMove, kCmdServerCopyStart})) {
        brws->iUseOfflineBrowsing = false;
        Relist(brws);
    }
    if (brws->iConnectInfo)
        brws->iConnectInfo->acc = "";
}

void NDocument::PlayCompletionSound() {
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr || !prefs->BeepWhenDone())
        return;
    const QString file = prefs->Sound();
    // Only a regular file: the sound library reads the file before it returns, and a named pipe or a
    // device would hold the window up for ever.
    if (prefs->AltSound() && !file.isEmpty() && QFileInfo(file).isFile())
        iSound = sound::PlayFile(file, iSound);
    else
        sound::NSBeep();
}

void NDocument::ShowNotAvailableYet(const QString& action) {
    NQuestion::ShowSheetFromRes(QString::fromLatin1(kNotAvailableYetKey), action, kQuestionOK, 1, Window());
}
