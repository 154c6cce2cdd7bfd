// The questions of the panes' workers and of the transfer queue: answered at once where nobody needs to be
// asked, else turned into a sheet whose end writes the answer into the asking channel.
#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NNewEntry.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/sheets/NQuestionOW.h"
#include "foundation/threads/CPortComm.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "window/LocalWorkers.h"
#include "window/NFileBrowser.h"
#include "window/NFindFile.h"
#include "window/NZIP.h"

#include <QDialog>
#include <QFontDatabase>
#include <QTimer>
#include <QVariantList>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

using document::IsOneOf;

namespace {

// How long a promised file's source pane gets to start sending before the target is told to connect.
constexpr std::chrono::milliseconds kPromiseStartDelay{500};
// A protocol client marks an incomplete file whose connection was lost with this bit of its button set.
constexpr unsigned kButtonsConnectionLost = 0x20;

// Codes answered with stop without asking: failures the completion reports, or nothing to decide.
bool AnsweredWithStop(int code) {
    // A certificate the system does not trust is the user's to accept: a stop here would end the connection
    // with nothing on screen to say why.
    if (code == kFtpCertUntrusted)
        return false;
    return (code >= kFtpMemErr && code <= kFtpDiscErr) || code > kFtpAborArr ||
           IsOneOf(code,
                   {kFtpTimeoutErr, kFtpSrvErr, kFtpPxSrvErr, kFtpUnknownErr, kFtpUserErr, kFtpListLineErr,
                    kFtpCmdTooLong, kFtpRESTNotSupp, kFtpCantSegment, kFtpAbortErr, kFtpAbortErr54});
}

// The datum of a question, by its code: a zero-terminated UTF-8 string or a text object.
QString Utf8Datum(uintptr_t datum) {
    return datum ? QString::fromUtf8(reinterpret_cast<const char*>(datum)) : QString();
}
QString TextDatum(uintptr_t datum) {
    return datum ? CFStringGetQString(reinterpret_cast<CFStringRef>(datum)) : QString();
}

// The key's text with its place holders filled in order: "%@" one after the other, "%1".."%3" by number.
QString FillMessage(const QString& key, const QStringList& args) {
    return strings::FillFormat(LoadLocalized(key), args);
}

// A plain message sheet for a code: its key with arguments and its icon.
struct Message {
    QString text;
    int icon = -1;
};

std::optional<Message> MessageFor(int code, uintptr_t datum, unsigned buttons, const QString& extra,
                                  bool fromClient) {
    // Read only by the codes that carry a text object: the name of the item the message is about.
    const auto carried = [datum] { return strings::ShownName(TextDatum(datum)); };
    auto keyed = [](const char* key, const QStringList& args, int icon = -1) {
        return Message{FillMessage(QString::fromLatin1(key), args), icon};
    };
    switch (code) {
    case kFtpFileCreateErr:
        return keyed("MsgCrErr", {carried(), extra});
    case kFtpFileWriteErr:
        return keyed("MsgWrErr", {carried(), extra});
    case kFtpDiskFullErr: {
        const bool goOn = buttons & kAnswerSkip;
        return keyed("MsgDiskFull",
                     {carried(), goOn ? LoadLocalized(QStringLiteral("Continue")) : QStringLiteral(" ")},
                     goOn ? kIconCaution : kIconStop);
    }
    case kFtpResumeDiffErr:
        return keyed("MsgResDiff", {});
    case kFtpFileReadErr:
        return keyed("MsgRdErr", {carried(), extra});
    case kFtpDirCreateErr:
        return keyed("MsgLDCrErr", {carried(), extra});
    case kFtpCdListErr:
        return keyed("MsgListErr", {carried(), extra});
    case kFtpCdMakeErr:
        // The client filled in the whole message, the folder's name and the server's reply included: read as
        // a format again, a "%@" of either would take the extra text.
        return Message{TextDatum(datum), -1};
    case kFtpDirOverErr:
        return keyed("MsgDOverErr", {carried()});
    case kFtpDirOpenErr:
        return keyed("MsgDOpenErr", {carried()});
    case kMsgFileOverDir:
        return keyed("MsgFileOverDir", {carried(), extra});
    case kMsgDirOverFile:
        return keyed("MsgDirOverFile", {carried(), extra});
    case kMsgDirSubDir:
        return keyed("MsgDirSubDir", {carried()});
    case kFtpSetInfo:
        return keyed("MsgSetInfo", {carried()});
    case kFtpDelErr:
        return keyed("MsgDelErr", {carried()});
    case kFtpFileIncompl:
        return keyed(fromClient && (buttons & kButtonsConnectionLost) ? "FtpDiscFileIncompl"
                                                                      : "FtpFileIncompl",
                     {carried()});
    case kFtpSftpIntro:
        // ssh's prompt is cut after the fingerprint: the sheet asks its question in the user's words.
        return Message{Utf8Datum(datum) + QStringLiteral("\n\n") +
                           LoadLocalized(QStringLiteral("MsgHostKeyAsk")),
                       kIconNote};
    case kFtpCertUntrusted:
        return Message{Utf8Datum(datum), kIconCaution};
    default:
        return std::nullopt;
    }
}

} // namespace

QWidget* NDocument::QuestionWindow(QObject* target) {
    if (auto* document = dynamic_cast<NDocument*>(target))
        return document->Window();
    if (auto* widget = qobject_cast<QWidget*>(target))
        return widget->window();
    if (auto* owner = dynamic_cast<FtpQuestionTarget*>(target))
        return owner->QuestionWindow();
    return nullptr;
}

void NDocument::ShowFtpClientMessage(NFileBrowser* brws, QObject* target, int type, uintptr_t data,
                                     CPortComm* sender, unsigned buttons, std::optional<uint64_t> asked) {
    if (sender == nullptr)
        return;
    // A message of a question the worker gave up meanwhile is nobody's, and what it carries may be gone
    // with it. Every answer goes to the question the message was sent for, never to a newer one.
    const uint64_t question = asked.value_or(sender->QuestionSerial());
    if (question != sender->QuestionSerial())
        return;
    const auto answer = [sender, question](unsigned code) {
        sender->WriteAnswerFor(question, code, 0, nullptr);
    };
    auto* document = dynamic_cast<NDocument*>(target);
    QWidget* window = QuestionWindow(target);
    if (window && NSApplication::attachedSheet(window)) {
        answer(kAnswerAskAgain);
        return;
    }
    int code = type;
    unsigned set = buttons;
    if (brws != nullptr) {
        switch (type) {
        case kSenderLocalCopier:
            if (!LocalCopierQuestion(brws->iLocalCopier.get(), &code, &set))
                code = kFtpNoErr;
            break;
        case kSenderProtocolClient:
            if (!brws->iFtp || brws->iFtp.get() != sender || brws->iFtp->IsStopRequested()) {
                answer(kAnswerStop);
                return;
            }
            code = brws->iFtp->state;
            set = brws->iFtp->questionButtons;
            // What the transfer wrote so far shows in a local pane beside it.
            if (NFileBrowser* beside = document ? BesidePane(brws, document->WC()) : nullptr;
                beside && beside->Type() == kPaneLocal &&
                IsOneOf(brws->iAsyncCommand, {kCmdDownload, kCmdDownloadTotals, kCmdUploadForSync}))
                document->RefreshBrowser(beside, true);
            break;
        case kSenderZipProcess:
            // The archive object keeps the kind and buttons of the question its worker asks.
            if (!brws->iZip || brws->iZip->Comm() != sender) {
                answer(kAnswerStop);
                return;
            }
            code = brws->iZip->LastError();
            set = brws->iZip->Buttons();
            break;
        default:
            answer(kAnswerStop);
            return;
        }
    }
    const bool fromClient = brws != nullptr && type == kSenderProtocolClient;
    const QString extra = fromClient && set != kQuestionButtonsGoOn
                              ? LoadLocalized(QStringLiteral("ContOther"))
                              : QStringLiteral(" ");
    // The datum points into the worker, which frees it once it gives the question up (a stop). What the
    // window needs of it is copied while the worker is held from giving up; only the copies are read on.
    std::optional<Message> message;
    std::string carriedUtf8;
    QVariantList carriedConflict;
    std::optional<CFileInfoList> carriedList;
    std::optional<FileInfoClass> carriedEntry;
    QStringList carriedPaths;
    const bool stillAsked = sender->ReadQuestion(question, [&] {
        if (code == kFtpNoErr || AnsweredWithStop(code))
            return;
        if (code == kFtpReplyErr) {
            set |= kQuestionContinue;
            QString said = Utf8Datum(data).trimmed();
            if (said.isEmpty())
                said = LoadLocalized(QStringLiteral("TransferErrorText"));
            // Without a file name (a pane asks) the message starts with the server's words.
            message =
                Message{FillMessage(QStringLiteral("MsgReplyErr"), {QString(), said, extra}).trimmed(), -1};
        } else {
            message = MessageFor(code, data, set, extra, fromClient);
        }
        if (data == 0)
            return;
        if (IsOneOf(code, {kFtpUserNameErr, kFtpUserPassSshErr, kFtpZipPass}))
            carriedUtf8 = reinterpret_cast<const char*>(data);
        else if (IsOneOf(code, {kFtpDirExistErr, kFtpFileExistErr}))
            carriedConflict = *reinterpret_cast<const QVariantList*>(data);
        else if (IsOneOf(code, {kFtpSetSize, kFtpSetSize42, kFtpGetCLT}))
            carriedList.emplace(*reinterpret_cast<const CFileInfoList*>(data));
        else if (code == kFtpBBEReady || code == kFtpFileFound)
            carriedEntry.emplace(*reinterpret_cast<const FileInfoClass*>(data));
        else if (code == kFtpAborArr)
            carriedPaths = *reinterpret_cast<const QStringList*>(data);
    });
    if (!stillAsked)
        return;
    const auto listDatum = [&] { return carriedList ? reinterpret_cast<uintptr_t>(&*carriedList) : 0; };
    const uintptr_t utf8Datum = data ? reinterpret_cast<uintptr_t>(carriedUtf8.c_str()) : 0;

    if (code == kFtpNoErr) {
        answer(kAnswerGoOn);
        return;
    }
    if (AnsweredWithStop(code)) {
        answer(kAnswerStop);
        return;
    }
    // Answers that need nobody.
    switch (code) {
    case kFtpFileFound: {
        // A hit of the pane's search goes to the Find window that started it; without one the search ends.
        auto* find = document ? qobject_cast<NFindFile*>(document->FindFileWindow()) : nullptr;
        if (find == nullptr || brws == nullptr || find->SourcePane() != brws || !find->IsFinding()) {
            answer(kAnswerStop);
            return;
        }
        if (carriedEntry)
            find->AddFoundFile(&*carriedEntry);
        answer(kAnswerGoOn);
        return;
    }
    case kFtpSetSize:
    case kFtpSetSize42:
        CountedSizes(code == kFtpSetSize ? brws : (brws ? brws->iOppositeBrowser : nullptr), listDatum());
        answer(kAnswerGoOn);
        return;
    case kFtpBBEReady:
        if (document && brws)
            document->OpenFetchedFile(brws, carriedEntry ? reinterpret_cast<uintptr_t>(&*carriedEntry) : 0);
        answer(kAnswerGoOn);
        return;
    case kFtpGetCLT:
        if (document)
            document->StartPromisedFile(brws, listDatum(), sender, question);
        else
            answer(kAnswerStop);
        return;
    case kFtpSavePxM:
        // A firewall code has 16 bits: a wider datum is not one, and cut down it would name another type.
        if (data > std::numeric_limits<UInt16>::max()) {
            answer(kAnswerStop);
            return;
        }
        StoreDetectedFirewall(brws, static_cast<UInt16>(data));
        answer(kAnswerGoOn);
        return;
    default:
        break;
    }
    // Without a window nobody can be asked; the worker must not wait for an answer that never comes.
    if (window == nullptr) {
        answer(kAnswerStop);
        return;
    }
    // A download for the outside editor is not interrupted by sheets: its own copy is replaced (or resumed),
    // anything else stops it.
    if (brws && brws->iAsyncCommand == kCmdDownloadForEditor) {
        const bool ownCopy = code == kFtpDirExistErr || code == kFtpFileExistErr;
        answer(!ownCopy ? kAnswerStop : (set & kAnswerResume) ? kAnswerResume : kAnswerGoOn);
        return;
    }
    switch (code) {
    case kFtpHostNameErr:
    case kFtpUserPassErr:
    case kFtpUserAcctErr:
    case kFtpUserPassSshErr:
    case kFtpZipPass:
        ShowPrompt(document, brws, code, utf8Datum, sender, question);
        return;
    case kFtpUserNameErr:
        if (document && brws)
            document->AskLogin(brws, sender, question, Utf8Datum(utf8Datum));
        else
            answer(kAnswerStop);
        return;
    case kFtpDirExistErr:
    case kFtpFileExistErr:
        ShowOverwriteQuestion(brws, target, code, data ? reinterpret_cast<uintptr_t>(&carriedConflict) : 0,
                              sender, set, NPrefs::Shared() && NPrefs::Shared()->AutoClose(), question);
        return;
    case kFtpAborArr:
        ShowUploadDetails(brws, target, window, carriedPaths, sender, question);
        return;
    default:
        break;
    }
    if (!message) {
        // Codes no one shows (the offer to remove uploaded files): nothing is done that the user did not ask
        // for.
        answer(kAnswerStop);
        return;
    }
    BeginQuestionSheet(brws, target, sender, question, window, [&](SheetDidEnd didEnd) {
        NQuestion::ShowSheet(message->text, set, message->icon, window, std::move(didEnd));
    });
}

void NDocument::BeginQuestionSheet(NFileBrowser* brws, QObject* target, CPortComm* sender, uint64_t question,
                                   QWidget* window, const std::function<void(SheetDidEnd)>& show,
                                   std::function<std::optional<QString>(int)> enteredText,
                                   std::function<void(CPortComm*, uint64_t)> writeGoOn) {
    auto context =
        std::make_shared<std::unique_ptr<FtpQuestionContext>>(std::make_unique<FtpQuestionContext>());
    (*context)->pane = brws;
    (*context)->forPane = brws != nullptr;
    (*context)->sender = sender;
    (*context)->question = question;
    (*context)->writeGoOn = std::move(writeGoOn);
    QPointer<NDocument> document(dynamic_cast<NDocument*>(target));
    const QPointer<QObject> owner(dynamic_cast<FtpQuestionTarget*>(target) != nullptr ? target : nullptr);
    show([document, owner, context, enteredText = std::move(enteredText)](int code) {
        if (!*context)
            return;
        const std::optional<QString> text = enteredText ? enteredText(code) : std::nullopt;
        if (document)
            document->FtpUserInterface(text, code, std::move(*context));
        else if (owner)
            dynamic_cast<FtpQuestionTarget*>(owner.data())->FtpUserInterface(text, code, std::move(*context));
        else
            AnswerQuestion(text, code, std::move(*context));
    });
    // A sheet that goes with its window, never ended, still owes the worker its one answer.
    if (QDialog* sheet = NSApplication::attachedSheet(window))
        QObject::connect(sheet, &QObject::destroyed, [context] {
            if (*context)
                AnswerQuestion(std::nullopt, kAnswerStop, std::move(*context));
        });
}

void NDocument::ShowOverwriteQuestion(NFileBrowser* brws, QObject* target, int code, uintptr_t data,
                                      CPortComm* sender, unsigned buttons, bool autoClose,
                                      std::optional<uint64_t> serial) {
    const uint64_t question = serial.value_or(sender->QuestionSerial());
    const bool warn = UserDefaults::Standard().BoolForKey(QStringLiteral("warnExisting"));
    const auto* conflict = reinterpret_cast<const QVariantList*>(data);
    QWidget* window = QuestionWindow(target);
    // Replacing without asking is the user's own setting.
    if (!warn || conflict == nullptr || conflict->isEmpty() || window == nullptr) {
        sender->WriteAnswerFor(question, kAnswerForAll, 0, nullptr);
        return;
    }
    const bool folder = code == kFtpDirExistErr;
    if (conflict->size() == 1) {
        // Only the name is known: the plain question, its buttons titled for the choice.
        NQuestion::SetButtonsTextTemp(QStringLiteral("BtnOver"), QStringLiteral("BtnSkip"),
                                      QStringLiteral("BtnOverAll"), QStringLiteral("BtnSkipAll"));
        const QString text = FillMessage(QString::fromLatin1(folder ? "MsgDExistErr" : "MsgFExistErr"),
                                         {strings::ShownName(conflict->at(0).toString())});
        BeginQuestionSheet(brws, target, sender, question, window, [&](SheetDidEnd didEnd) {
            NQuestion::ShowSheet(text, buttons, -1, window, std::move(didEnd));
        });
        return;
    }
    auto* sheet = new NQuestionOW();
    sheet->InitWithNib();
    if (!sheet->SetMessage(LoadLocalized(QString::fromLatin1(folder ? "MsgDExistErr" : "MsgFExistErr")),
                           *conflict, QString())) {
        sheet->Window()->deleteLater();
        sender->WriteAnswerFor(question, kAnswerForAll, 0, nullptr);
        return;
    }
    sheet->SetButtons(buttons);
    // Only a file can arrive under another name.
    sheet->SetAllowNewName(!folder);
    const QPointer<NQuestionOW> asked(sheet);
    const int timedDefault = (buttons & kAnswerResume)   ? kAnswerResume
                             : (buttons & kAnswerForAll) ? kAnswerForAll
                                                         : kAnswerGoOn;
    sheet->SetDefaultButtonCode(timedDefault);
    BeginQuestionSheet(
        brws, target, sender, question, window,
        [&](SheetDidEnd didEnd) {
            if (autoClose)
                sheet->BeginTimedSheet(window, std::move(didEnd));
            else
                NSApplication::beginSheet(sheet->Window(), window, std::move(didEnd));
        },
        [asked](int answer) -> std::optional<QString> {
            if (answer != NQuestionOW::kRename || asked.isNull())
                return std::nullopt;
            return asked->Name();
        });
}

void NDocument::ShowPrompt(NDocument* document, NFileBrowser* brws, int code, uintptr_t data,
                           CPortComm* sender, uint64_t question) {
    // The prompt's end answers a pane's worker; a question without a pane has no one to answer it.
    if (document == nullptr || brws == nullptr || document->Window() == nullptr) {
        sender->WriteAnswerFor(question, kAnswerStop, 0, nullptr);
        return;
    }
    auto* sheet = new NNewEntry();
    sheet->InitWithNib();
    if (code == kFtpUserPassErr || code == kFtpUserPassSshErr || code == kFtpZipPass)
        sheet->SetPasswordType();
    const char* key = code == kFtpHostNameErr   ? "MsgHost"
                      : code == kFtpUserPassErr ? "MsgPass"
                      : code == kFtpUserAcctErr ? "MsgAcct"
                                                : nullptr;
    sheet->SetPrompt(key ? LoadLocalized(QString::fromLatin1(key)) : Utf8Datum(data));
    sheet->SetPromptFont(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont));
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = brws;
    (*context)->sheet = sheet;
    SetAnswerChannel(context->get(), sender, question);
    NSApplication::beginSheet(sheet->Window(), document->Window(),
                              [owner = QPointer<NDocument>(document), context](int answer) {
                                  if (owner && *context)
                                      owner->UserPassPrompt(answer, std::move(*context));
                              });
    AnswerStopWhenDestroyed(sheet->Window(), context);
}

void NDocument::AnswerStopWhenDestroyed(QObject* sheet,
                                        std::shared_ptr<std::unique_ptr<SheetContext>> context) {
    QObject::connect(sheet, &QObject::destroyed, [context] {
        if (!*context)
            return;
        const std::unique_ptr<SheetContext> left = std::move(*context);
        CPortComm* channel = TakeAnswerChannel(left.get());
        if (IsLiveWorker(left->browser.data(), channel))
            WriteSheetAnswer(channel, *left, kAnswerStop);
        DisposeSheetContext(left.get());
    });
}

void NDocument::CountedSizes(NFileBrowser* pane, uintptr_t data) {
    auto* list = reinterpret_cast<CFileInfoList*>(data);
    if (pane == nullptr || list == nullptr)
        return;
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (list->GetNext(&entry, &position))
        if (entry && (entry->attrib & (kAttribFolder | kAttribAlias)) && !entry->cname.IsEmpty())
            pane->ChangeSizeItem(document::CStringText(entry->cname), static_cast<uint64_t>(entry->size));
}

void NDocument::OpenFetchedFile(NFileBrowser* brws, uintptr_t data) {
    const auto* entry = reinterpret_cast<const FileInfoClass*>(data);
    if (entry == nullptr || entry->spec == nullptr)
        return;
    const QString path = QString::fromStdString(FSSpecPath(*entry->spec));
    // The file's path from the pane's folder, as the fetch was asked for; its name alone for a fetch that
    // named none.
    const EditFetch fetch = iEditFetches.take(path);
    QString relative = fetch.relativePath;
    if (relative.isEmpty())
        relative = document::CStringText(entry->cname);
    switch (brws->iActionAfterBBE) {
    case kAfterFetchView:
        if (!path.isEmpty()) {
            ViewFilePath(path);
            break;
        }
        [[fallthrough]];
    case kAfterFetchEdit: {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        QString folder = brws->iRemotePath;
        // A found item is named by its whole path.
        if (relative.startsWith(QLatin1Char('/')))
            folder = relative.left(std::max<qsizetype>(slash, 1));
        else if (slash > 0)
            folder +=
                (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + relative.left(slash);
        const std::string fetchedAs = entry->name.Text() != nullptr ? entry->name.Text() : "";
        EditInBBEdit(entry->spec, brws, folder, fetch.editor, fetchedAs.substr(fetchedAs.rfind('/') + 1));
        break;
    }
    case kAfterFetchOpen:
        OpenLocalFiles({path});
        break;
    case kAfterFetchPreview:
        PreviewNextforPath(path);
        break;
    default:
        break;
    }
    // A copy fetched for viewing or opening is kept for the next time; an edited one is the editor's, which
    // lets it go when the editor ends.
    if (!path.isEmpty() && brws->iActionAfterBBE != kAfterFetchEdit)
        brws->SetFileIntoOffline(relative, path, ListedStamp(entry));
}

void NDocument::StartPromisedFile(NFileBrowser* target, uintptr_t data, CPortComm* sender,
                                  uint64_t question) {
    NFileBrowser* source = iSrcPromiseBrowser.data();
    if (source == nullptr || !source->iFtp) {
        sender->WriteAnswerFor(question, kAnswerStop, 0, nullptr);
        return;
    }
    QPointer<NFileBrowser> asking(target);
    if (!BeginAsyncCommand(kCmdServerCopy, reinterpret_cast<const void*>(data), source)) {
        // A busy source: a null client, and the target asks once more.
        const CFtpClient* none = nullptr;
        sender->WriteAnswerFor(question, kAnswerGoOn, sizeof none, &none);
        return;
    }
    // The source needs a moment to take up its side before the target connects to it.
    QTimer::singleShot(kPromiseStartDelay, this,
                       [asking, sender, question, sourcePane = QPointer<NFileBrowser>(source)] {
                           if (asking.isNull() || !IsLiveWorker(asking.data(), sender))
                               return;
                           const CFtpClient* client = sourcePane ? sourcePane->iFtp.get() : nullptr;
                           sender->WriteAnswerFor(question, kAnswerGoOn, sizeof client, &client);
                       });
}

void NDocument::StoreDetectedFirewall(NFileBrowser* brws, UInt16 code) {
    CServerInfo* info = brws ? brws->iConnectInfo.get() : nullptr;
    if (info == nullptr)
        return;
    // The detected login type is a firewall code; the protocol of the record stays what it is.
    info->SetFirewallCode(code);
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (book && info->GetABObject())
        book->QuickSave();
}
