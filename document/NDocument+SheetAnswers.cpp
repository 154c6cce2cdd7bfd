// The ends of the document's sheets that answer a client, change folder, send a command or select:
// credentials, folders, raw commands, downloads by name, selection patterns, upload permissions, closing.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NNewEntry.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/WndController.h"

#include <QCoreApplication>
#include <QWidget>

using namespace document;

namespace {

// A sheet that is gone, or that is of another class, gives null here, and each caller takes null
// to mean that nothing was entered.
template <typename Sheet> Sheet* SheetOf(const SheetContext& context) {
    return dynamic_cast<Sheet*>(context.sheet.data());
}

// Gives a spec only when the path resolves and names a folder. A plain file, a missing path or a
// failed conversion gives nullopt.
std::optional<FSSpec> FolderSpec(const QString& path) {
    FSRef ref;
    FSSpec spec;
    bool folder = false;
    if (FSPathMakeRef(path.toUtf8().constData(), &ref, &folder) != noErr || !folder ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return std::nullopt;
    return spec;
}

} // namespace

// A pane's worker is gone with its pane, and a replaced one with its channel: only a live one is answered.
static bool ChannelAlive(NFileBrowser* brws, const CPortComm* channel) {
    if (brws == nullptr || channel == nullptr)
        return false;
    // The channel is only compared with the pane's live workers and is never read, so a channel
    // already freed can still be told apart from a live one.
    for (const CPortComm* live : brws->LiveWorkers())
        if (live == channel)
            return true;
    return false;
}

// The context's flag picks the path: when set, the document logs in itself with kCmdLogin; when
// clear, the waiting client is answered over its channel.
void NDocument::UserPassRetype(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    CPortComm* channel = TakeAnswerChannel(context.get());
    NFileBrowser* brws = context->browser.data();
    const bool answerable = ChannelAlive(brws, channel);
    auto* sheet = SheetOf<NLoginFailed>(*context);
    // Cancel, a closed pane or a lost sheet all end here. A live client is told to stop; with no
    // one to answer, a document-driven login leaves the pane disconnected instead.
    if (returnCode != kAnswerGoOn || brws == nullptr || sheet == nullptr) {
        if (answerable)
            WriteSheetAnswer(channel, *context, kAnswerStop);
        else if (context->flag && brws != nullptr)
            SetDisconnectedState(brws);
        DisposeSheetContext(context.get());
        return;
    }
    // The UTF-8 bytes feed both the login command and the channel answer; the address book takes
    // the QStrings.
    const QByteArray user = sheet->iUserS.toUtf8(), password = sheet->iPassS.toUtf8();
    CServerInfo* info = brws->iConnectInfo.get();
    NAddrBookLink* book = NAddrBookLink::Shared();
    // The pair is saved before any login is tried, so it stays in the book even if the server
    // later refuses it.
    if (sheet->iRememberUserPass && info && info->GetABObject() && book) {
        book->SetUser(info->GetABObject(), sheet->iUserS);
        book->SetPass(info->GetABObject(), sheet->iPassS);
        book->QuickSave();
    }
    if (context->flag) {
        const XString u(user.constData()), p(password.constData());
        // A pane without connect info logs in with an empty account.
        const XString account = info ? info->acc : XString("");
        const SCommandStrings login{&u, &p, &account};
        if (!BeginAsyncCommand(kCmdLogin, &login, brws))
            SetDisconnectedState(brws);
    } else if (answerable) {
        // The client splits the answer at its first line break: a user name holding one would hand its
        // tail to the password. No login has such a name, so the question is stopped instead.
        if (user.contains('\n') || user.contains('\r'))
            WriteSheetAnswer(channel, *context, kAnswerStop);
        else
            WriteSheetAnswer(channel, *context, kAnswerGoOn, user + '\n' + password);
    }
    DisposeSheetContext(context.get());
}

void NDocument::UserPassPrompt(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    CPortComm* channel = TakeAnswerChannel(context.get());
    NFileBrowser* brws = context->browser.data();
    auto* sheet = SheetOf<NNewEntry>(*context);
    // A dead channel gets no answer, but the context is still disposed below.
    if (ChannelAlive(brws, channel)) {
        if (returnCode == kAnswerGoOn && sheet != nullptr) {
            QByteArray text = sheet->NewEntry().toUtf8();
            // This answer ends in a zero byte, unlike UserPassRetype's, which ends at the
            // password.
            text.append('\0');
            WriteSheetAnswer(channel, *context, kAnswerGoOn, text);
        } else {
            WriteSheetAnswer(channel, *context, kAnswerStop);
        }
    }
    DisposeSheetContext(context.get());
}

void NDocument::ChangeDirectory(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = SheetOf<NGoToFolder>(*context);
    // A path in object1 lets this run without a sheet; when both are present, the sheet's name
    // wins.
    const QString* given = static_cast<const QString*>(context->object1.get());
    if (returnCode != kAnswerGoOn || brws == nullptr || (sheet == nullptr && given == nullptr)) {
        DisposeSheetContext(context.get());
        return;
    }
    const QString path = sheet ? sheet->Name() : *given;
    // The remote change asks to have ".." selected in the new listing and turns offline browsing
    // on, as DownloadItem does.
    if (brws->Type() == kPaneRemote) {
        const XString folder = brws->RealFileName(path);
        brws->SetSelectRemoteOn(QStringLiteral(".."));
        brws->iUseOfflineBrowsing = true;
        brws->iCwdOnLink = true;
        BeginAsyncCommand(kCmdChangeDir, &folder, brws);
    } else if (brws->Type() == kPaneLocal) {
        // The typed path is resolved against the pane's current folder. A null result, or one that
        // is not a folder, ends without a change.
        const QString full = GetFullFolderPath(path, brws->iCurrentDirSpec);
        const std::optional<FSSpec> spec = full.isNull() ? std::nullopt : FolderSpec(full);
        if (spec)
            RefreshBrowserAndCombo(brws, &*spec, QStringLiteral(".."));
        else if (sheet == nullptr) // a sheet has shown its checker's message already
            NQuestion::ShowSheetFromRes(QStringLiteral("MsgFoldNotFnd"), QString(), kQuestionOK, 1, Window());
    }
    DisposeSheetContext(context.get());
}

void NDocument::DoRawCommand(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = SheetOf<NGoToFolder>(*context);
    if (returnCode == kAnswerGoOn && brws != nullptr && sheet != nullptr) {
        const XString line(sheet->Name().toUtf8().constData());
        // Unlike a folder change, a raw command turns offline browsing off, since its effect on
        // the listing is not known.
        brws->iUseOfflineBrowsing = false;
        brws->iCwdOnLink = true;
        BeginAsyncCommand(kCmdRawCommand, &line, brws);
    }
    DisposeSheetContext(context.get());
}

void NDocument::DownloadItem(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = SheetOf<NDownloadItem>(*context);
    if (returnCode != kAnswerGoOn || brws == nullptr || sheet == nullptr) {
        DisposeSheetContext(context.get());
        return;
    }
    const QString path = sheet->iName;
    // A path ending in "/", "." or ".." names a folder by its place, not an item the download can name a
    // local copy after: nothing starts, and the last path typed stays the remembered one. A DOS-like
    // server separates with "\\" as well.
    const bool dos = brws->iFtp && brws->iFtp->pathStyle == kPathStyleDos;
    // For "a/b/" the cut is 3 and the last part is empty, so the download is refused. For
    // "C:\dir\f.txt" on a DOS-like server, '/' gives -1 and '\\' gives 6, so the last part is
    // "f.txt". With no separator the cut is -1 and the whole path is the name.
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (dos)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    const QString last = path.mid(cut + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) {
        NQuestion::ShowSheetFromRes(QStringLiteral("MsgDownloadNoName"), path, kQuestionOK, 0, Window());
        DisposeSheetContext(context.get());
        return;
    }
    // The remembered path changes only once the name check has passed.
    if (brws->iConnectInfo)
        brws->iConnectInfo->getfile = CString(path.toUtf8().constData());
    const XString remote = brws->RealFileName(path);
    brws->SetSelectRemoteOn(QStringLiteral(".."));
    brws->iUseOfflineBrowsing = true;
    CFileInfoList items;
    // The head entry carries the local destination and the transfer type, and the second entry
    // carries the remote path. The && skips the second add if the first fails, and the download
    // starts only with both.
    const bool added =
        items.Add(new FileInfoClass(&sheet->iDstSpec, "", static_cast<UInt64>(TransferType()),
                                    kDownloadHeadAttrib, static_cast<const UTCDateTime*>(nullptr), "", 0)) &&
        items.Add(new FileInfoClass(remote.Text(), 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr,
                                    nullptr, nullptr));
    if (added) {
        brws->iNeedRefresh = true;
        BeginAsyncCommand(kCmdDownload, &items, brws);
    }
    DisposeSheetContext(context.get());
}

void NDocument::SelectGroup(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    auto* sheet = SheetOf<NNewEntry>(*context);
    if (returnCode == kAnswerGoOn && brws != nullptr && sheet != nullptr) {
        brws->SelectGroup(sheet->NewEntry(), context->flag);
        if (NPrefs::Shared())
            NPrefs::Shared()->SetLastSel(sheet->NewEntry());
    }
    DisposeSheetContext(context.get());
}

QByteArray NDocument::UploadMaskText(unsigned mode) {
    // The mask text is the complement of the mode, in octal and padded to three digits. Mode 0644
    // gives 0133, or "133"; 0755 gives "22", padded to "022"; 0777 gives "0", padded to "000".
    return QByteArray::number(~mode & 0777u, 8).rightJustified(3, '0');
}

void NDocument::SetUploadPerm(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    NFileBrowser* brws = context->browser.data();
    if (returnCode == kAnswerGoOn && brws != nullptr) {
        // The context's attrib holds the mode the user chose.
        const XString mask(UploadMaskText(static_cast<unsigned>(context->attrib)).constData());
        BeginAsyncCommand(kCmdSetUmask, &mask, brws);
    }
    DisposeSheetContext(context.get());
}

void NDocument::Close(int returnCode, std::unique_ptr<SheetContext> context) {
    if (!context)
        return;
    // The quit flag is copied first, so nothing reads the context after DisposeSheetContext.
    const bool quit = context->flag;
    DisposeSheetContext(context.get());
    if (returnCode != kAnswerGoOn)
        return;
    SetWindowIsClosing();
    if (iWC != nullptr && iWC->Window() != nullptr)
        iWC->Window()->close();
    // A terminate hook, when one is set, takes the place of quitting the Qt application.
    if (quit) {
        if (iTerminate)
            iTerminate();
        else
            QCoreApplication::quit();
    }
}

// The answer is ignored; only the context is released.
void NDocument::SynchronizeFolders(int, std::unique_ptr<SheetContext> context) {
    DisposeSheetContext(context.get());
}
