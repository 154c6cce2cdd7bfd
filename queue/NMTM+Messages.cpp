// What the rows' tasks tell the queue: their clients' questions (answered at once, with the answer the user
// gave for all rows, or asked on the queue window), the answers of those sheets, progress, the segment steps
// of a multi-connection download and the trace lines.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/transfer/FTPSegments.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/threads/CPortComm.h"
#include "foundation/threads/ThreadFunctions.h"
#include "platform/appkit/NSApplication.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "queue/pool/NClient.h"
#include "window/NFTPProgressbarManager.h"
#include "window/NTrace.h"

#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

using namespace queue;

namespace {

// Segment steps are reported at most this often (a finished segment at once), the rate less often.
constexpr double kSegmentReportSeconds = 0.5;
constexpr double kSegmentRateSeconds = 4.0;
// The result line's buffer: kind byte, text and terminating zero.
constexpr size_t kResultLineBytes = 1024;

NMTMRow* RowOf(NFtpTask* sender) {
    return sender != nullptr ? sender->Row() : nullptr;
}

CFtpClient* ClientOf(NFtpTask* sender) {
    NClient* client = sender != nullptr ? sender->iClient() : nullptr;
    return client != nullptr ? client->iFtp() : nullptr;
}

// A question's datum travels as the bytes of a pointer-sized word.
uintptr_t Datum(const QByteArray& payload) {
    uintptr_t datum = 0;
    if (static_cast<size_t>(payload.size()) >= sizeof datum)
        std::memcpy(&datum, payload.constData(), sizeof datum);
    return datum;
}

double RateOver(double bytes, double seconds) {
    const double rate = seconds > 0 ? bytes / seconds : 0;
    return rate > 0 ? rate : 0.1;
}

unsigned Seconds16(double seconds) {
    if (!(seconds >= 0))
        return kProgressNoSeconds;
    return static_cast<unsigned>(std::min(seconds, 65534.0));
}

unsigned Percent(double value) {
    if (!(value > 0))
        return 0;
    return static_cast<unsigned>(std::min(value, 100.0));
}

uint32_t Rate32(double rate) {
    return static_cast<uint32_t>(std::clamp(rate, 0.0, 4294967295.0));
}

// A queued upload that moves its items: the client offers the files that arrived whole and the folders they
// were sent from, and only those local sources are removed. Only the row's own items and what lies inside
// its own folders are ever removed, whatever the list names; a file whose size or time is no longer what the
// upload read has changed since and stays, and a folder goes only once it is empty, deepest first, so that
// anything put into it during the upload stays with it. A source that cannot be removed stays; the upload
// itself succeeded.
std::string NormalPath(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

bool Depth(const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
}

void RemoveArrivedSources(const CFileInfoList* arrived, const NMTMRow* row) {
    if (arrived == nullptr || row == nullptr || row->iKind != kRowUpload)
        return;
    std::vector<std::string> own, ownFolders;
    for (int i = 1; const FileInfoClass* entry = row->ParamEntry(i); ++i) {
        if (entry->spec == nullptr)
            continue;
        own.push_back(NormalPath(FSSpecPath(*entry->spec)));
        if (entry->attrib & kAttribFolder)
            ownFolders.push_back(own.back() + "/");
    }
    // A folder swapped for a link meanwhile leads out of the moved tree: nothing is removed through it.
    const auto reachedWithoutLinks = [](const std::string& path, const std::string& folder) {
        std::error_code error;
        for (std::filesystem::path up = std::filesystem::path(path).parent_path();
             up.string().size() + 1 >= folder.size(); up = up.parent_path()) {
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(up, error)))
                return false;
            if (up.string().size() + 1 == folder.size())
                break;
        }
        return true;
    };
    const auto isOwn = [&](const std::string& path) {
        return std::find(own.begin(), own.end(), path) != own.end() ||
               std::any_of(ownFolders.begin(), ownFolders.end(), [&](const std::string& folder) {
                   return path.rfind(folder, 0) == 0 && reachedWithoutLinks(path, folder);
               });
    };
    std::vector<std::string> folders;
    FileInfoClass* entry = nullptr;
    int at = 0;
    while (const_cast<CFileInfoList*>(arrived)->GetNext(&entry, &at)) {
        if (entry == nullptr || entry->spec == nullptr)
            continue;
        const std::string path = NormalPath(FSSpecPath(*entry->spec));
        if (path.empty() || path == "/" || !isOwn(path))
            continue;
        if (entry->attrib & kAttribFolder) {
            folders.push_back(path);
            continue;
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
            continue;
        FSRef ref;
        FSCatalogInfo info;
        if (FSPathMakeRef(path.c_str(), &ref, nullptr) != noErr || FSGetCatalogInfo(&ref, &info) != noErr ||
            info.dataLogicalSize != entry->size ||
            std::memcmp(&info.contentModDate, &entry->time, sizeof info.contentModDate) != 0)
            continue;
        std::filesystem::remove(path, error);
    }
    std::stable_sort(folders.begin(), folders.end(), Depth);
    for (const std::string& folder : folders)
        ::rmdir(folder.c_str()); // fails, and the folder stays, while anything is left in it
}

// The result line: "Response: code\ntext\n" behind its kind byte, cut to the buffer at a character boundary.
std::string ResultLine(int result, const QString& errorText) {
    QByteArray text = QStringLiteral("Response: %1\n").arg(result).toUtf8();
    if (!errorText.isNull())
        text += errorText.toUtf8() + '\n';
    const size_t room = kResultLineBytes - 2; // the kind byte and the terminating zero
    if (static_cast<size_t>(text.size()) > room) {
        size_t cut = room;
        // Back to the first byte of a UTF-8 sequence, so that the line ends with whole characters.
        while (cut > 0 && (static_cast<unsigned char>(text[static_cast<qsizetype>(cut)]) & 0xC0) == 0x80)
            --cut;
        text.truncate(static_cast<qsizetype>(cut));
    }
    std::string line(1, static_cast<char>(kTraceLineError));
    line.append(text.constData(), static_cast<size_t>(text.size()));
    return line;
}

// The refused item and the server's reply, read while the worker still waits: both are the worker's.
void NoteRefusal(NMTMRow* row, uintptr_t datum, CPortComm* portComm, CFtpClient* ftp) {
    portComm->ReadQuestion(portComm->QuestionSerial(), [&] {
        const auto* said = reinterpret_cast<const char*>(datum);
        const QString reply = said != nullptr ? QString::fromUtf8(said).simplified() : QString();
        const QString item = ftp != nullptr && !ftp->refusedItem.IsEmpty()
                                 ? CFStringGetQString(ftp->refusedItem.Get())
                                 : QString();
        if (!reply.isEmpty())
            row->iRefusal = item.isEmpty() ? reply : item + QStringLiteral(": ") + reply;
    });
}

} // namespace

// ---- Questions ----

void NMTM::FtpTask_WFRMessage(const QByteArray& payload, NFtpTask* sender, int error, unsigned buttons,
                              CPortComm* portComm) {
    NMTMRow* row = RowOf(sender);
    const auto answer = [portComm](unsigned code) {
        if (portComm != nullptr)
            portComm->WriteAnswer(code, 0, nullptr);
    };
    const uintptr_t datum = Datum(payload);
    switch (error) {
    case kFtpNoErr:
        answer(kAnswerGoOn);
        return;
    case kFtpReplyErr:
    case kFtpSftpIntro:
    case kFtpCertUntrusted:
        // A server's refusal is shown; a host key and a certificate are the user's to trust, never the
        // queue's. The sheet's end answers the worker.
        if (portComm == nullptr)
            return;
        if (error == kFtpReplyErr && row != nullptr && row->iRefusal.isEmpty())
            NoteRefusal(row, datum, portComm, ClientOf(sender));
        if (AskOnSheet(datum, error, row, buttons, portComm) && error != kFtpReplyErr && row != nullptr) {
            row->SetState(kRowAsking);
            row->SetPortComm(portComm);
            UpdateStatus();
        }
        if (error == kFtpReplyErr && row != nullptr)
            row->iHaveErrors = true;
        return;
    case kFtpDirExistErr:
    case kFtpFileExistErr:
        if (row != nullptr)
            HandleFileExistence(datum, error, row, buttons, portComm);
        else
            answer(kAnswerStop);
        return;
    case kFtpFileFound:
    case kFtpBBEReady:
    case kFtpSetInfo:
    case kFtpSavePxM:
        answer(kAnswerGoOn);
        return;
    case kFtpFileIncompl:
        // Going on past a file that did not arrive whole would end the row as done, and a move would then
        // delete the only whole copy: the row fails instead, and its retry resumes the file.
        answer(kAnswerStop);
        return;
    case kFtpSetSize:
    case kFtpSetSize42: {
        const auto* list = reinterpret_cast<const CFileInfoList*>(datum);
        if (row != nullptr && list != nullptr && portComm != nullptr) {
            // Read while the worker still waits: the list is the worker's.
            portComm->ReadQuestion(portComm->QuestionSerial(), [&] {
                if (list->GetCount() < 2)
                    return;
                FileInfoClass* entry = nullptr;
                int at = 1;
                if (const_cast<CFileInfoList*>(list)->GetNext(&entry, &at) && entry != nullptr)
                    row->SetSize(static_cast<uint64_t>(entry->size));
            });
        }
        answer(kAnswerGoOn);
        return;
    }
    case kFtpGetCLT:
        // The status text of the item being handled: the row's shown name. Nobody waits for an answer.
        if (row != nullptr) {
            const qsizetype length =
                static_cast<qsizetype>(strnlen(payload.constData(), static_cast<size_t>(payload.size())));
            row->pName = QString::fromUtf8(payload.constData(), length);
            if (row->SetState(kRowTransferring))
                UpdateStatus();
        }
        return;
    case kFtpRmvFiles:
        // Asked only of an upload that moves its items, with the items that arrived whole.
        if (portComm != nullptr) {
            const auto* arrived = reinterpret_cast<const CFileInfoList*>(datum);
            std::optional<CFileInfoList> copy;
            portComm->ReadQuestion(portComm->QuestionSerial(), [&] {
                if (arrived != nullptr)
                    copy.emplace(*arrived);
            });
            if (copy)
                RemoveArrivedSources(&*copy, row);
        }
        answer(kAnswerGoOn);
        return;
    case kFtpAborArr:
        // The details of a queued video upload: the sheet's end answers the worker.
        if (portComm != nullptr && AskOnSheet(datum, error, row, buttons, portComm) && row != nullptr) {
            row->SetState(kRowAsking);
            row->SetPortComm(portComm);
            UpdateStatus();
        }
        return;
    default:
        answer(kAnswerStop);
        return;
    }
}

bool NMTM::HandleFileExistence(uintptr_t data, int error, NMTMRow* row, unsigned buttons,
                               CPortComm* portComm) {
    if (portComm == nullptr)
        return true;
    if (row->State() == kRowStopping)
        return true; // the worker's wait ends with its stop
    if (row->iAllowOverwrite != 0) {
        if (row->iAllowOverwrite == kAnswerSkipAll && row->Task() != nullptr)
            row->Task()->CountSkipped();
        portComm->WriteAnswer(static_cast<unsigned>(row->iAllowOverwrite), 0, nullptr);
        return true;
    }
    // The sheet may have answered at once (nobody to ask): the row then has nothing to wait for.
    if (AskOnSheet(data, error, row, buttons, portComm)) {
        row->SetState(kRowAsking);
        row->SetPortComm(portComm);
    }
    UpdateStatus();
    return true;
}

bool NMTM::AskOnSheet(uintptr_t data, int error, NMTMRow* row, unsigned buttons, CPortComm* portComm,
                      std::optional<uint64_t> question) {
    QWidget* window = Window();
    const QDialog* before = window != nullptr ? NSApplication::attachedSheet(window) : nullptr;
    if (before != nullptr && row != nullptr) {
        // A sheet begun now would only queue behind the one up, out of the queue's sight: an answer for all
        // rows given on the first could not settle it, nor a cancel of all rows take it away.
        iDeferred.push_back(
            {row->iSerial, data, error, buttons, portComm, question.value_or(portComm->QuestionSerial())});
        iAskedCodes[portComm] = error;
        return true;
    }
    iErrorRow = row;
    NDocument::ShowFtpClientMessage(nullptr, this, error, data, portComm, buttons, question);
    iErrorRow = nullptr;
    const QDialog* after = window != nullptr ? NSApplication::attachedSheet(window) : nullptr;
    if (after == nullptr || after == before)
        return false;
    iAskedCodes[portComm] = error;
    iSheets[portComm] = const_cast<QDialog*>(after);
    // A sheet that goes without an answer through the queue (its window closing) still lets the questions
    // behind it be asked.
    QObject::connect(after, &QObject::destroyed, this,
                     [this] { QTimer::singleShot(0, this, [this] { AskDeferred(); }); });
    return true;
}

void NMTM::FtpUserInterface(const std::optional<QString>& enteredText, int returnCode,
                            std::unique_ptr<FtpQuestionContext> context) {
    if (!context)
        return;
    CPortComm* channel = context->sender;
    iSheets.erase(channel);
    if (const auto dismissed = std::find(iDismissed.begin(), iDismissed.end(), channel);
        dismissed != iDismissed.end()) {
        // Answered already from the row: this sheet's end writes nothing and decides nothing.
        iDismissed.erase(dismissed);
        AskDeferred();
        UpdateStatus();
        return;
    }
    int asked = -1;
    if (const auto found = iAskedCodes.find(channel); found != iAskedCodes.end()) {
        asked = found->second;
        iAskedCodes.erase(found);
    }
    // The row that waited for this sheet no longer does; its controls must not answer a later question.
    // An item the user kept is no done transfer: the row ends saying it was skipped.
    // A worker let go on runs its command again: a cancel of all waiting rows given later is not for it, nor
    // is its success one reached past an unanswered question.
    const bool goesOn = returnCode != kAnswerStop && returnCode != kSheetCodeCancelAll;
    bool stillAsking = false;
    for (const auto& row : iNodes) {
        if (channel == nullptr || row->PortComm() != channel)
            continue;
        stillAsking = stillAsking || IsAsking(row->State());
        row->SetPortComm(nullptr);
        if ((returnCode == kAnswerSkip || returnCode == kAnswerSkipAll) && row->Task() != nullptr)
            row->Task()->CountSkipped();
        if (goesOn && IsAsking(row->State()))
            row->SetState(asked == kFtpSftpIntro || asked == kFtpCertUntrusted ? kRowConnecting
                                                                               : kRowTransferring);
    }
    const bool forQueue = !context->forPane;
    NDocument::AnswerQuestion(enteredText, returnCode, std::move(context));
    if (!forQueue)
        return;
    switch (returnCode) {
    case kAnswerForAll:
    case kAnswerSkipAll:
    case kAnswerResumeAll:
        // Only an existence sheet's answer is one for later existence questions: going on past a server's
        // error for all must not replace every file that is already there.
        // Nor is the answer of a row that stopped meanwhile: nobody asked it any more.
        if ((asked == kFtpDirExistErr || asked == kFtpFileExistErr) && stillAsking)
            AllowOverwrite(returnCode);
        break;
    case kSheetCodeCancelAll:
        CancelWaitingTransfers(channel);
        break;
    default:
        break;
    }
    AskDeferred();
    UpdateStatus();
}

void NMTM::DismissSheetOf(const CPortComm* portComm) {
    iAskedCodes.erase(portComm);
    const auto found = iSheets.find(portComm);
    if (found == iSheets.end())
        return;
    const QPointer<QDialog> sheet = found->second;
    iSheets.erase(found);
    if (sheet.isNull())
        return;
    iDismissed.push_back(portComm);
    sheet->done(kAnswerStop);
}

void NMTM::AskDeferred() {
    QWidget* window = Window();
    while (!iDeferred.empty() && (window == nullptr || NSApplication::attachedSheet(window) == nullptr)) {
        const DeferredQuestion next = iDeferred.front();
        iDeferred.pop_front();
        iAskedCodes.erase(next.portComm);
        NMTMRow* row = nullptr;
        for (const auto& r : iNodes)
            if (r->iSerial == next.rowSerial)
                row = r.get();
        // A row stopped, cancelled or ended meanwhile has no question left: its datum is gone with it.
        if (row == nullptr || IsFinished(row->State()) || row->State() == kRowStopping ||
            (next.error != kFtpReplyErr && row->PortComm() != next.portComm) ||
            next.portComm->QuestionSerial() != next.question)
            continue;
        const bool existence = next.error == kFtpDirExistErr || next.error == kFtpFileExistErr;
        if (existence && row->iAllowOverwrite != 0) {
            if (row->iAllowOverwrite == kAnswerSkipAll && row->Task() != nullptr)
                row->Task()->CountSkipped();
            row->SetPortComm(nullptr);
            next.portComm->WriteAnswerFor(next.question, static_cast<unsigned>(row->iAllowOverwrite), 0,
                                          nullptr);
            continue;
        }
        if (!AskOnSheet(next.data, next.error, row, next.buttons, next.portComm, next.question))
            row->SetPortComm(nullptr); // answered at once: nothing to wait for
    }
}

// ---- Progress ----

void NMTM::FtpTask_Progress(const void* record, NFtpTask* sender, long msgId) {
    NMTMRow* row = RowOf(sender);
    if (row != nullptr && record != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        uint32_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        const bool job = msgId == kMsgJobProgress || msgId == kMsgJobProgressSpeed;
        // Ids 5 and 7 carry the file's percent in 16 bits and nothing in byte 1: for them the file's
        // percent is the row's, else a single-file row would show no progress at all.
        int percentage = -1;
        if ((word & 0xFFFF) != kProgressNoPercent) {
            const unsigned value = job ? (word >> 8) & 0xFF : word & 0xFFFF;
            if (!(job && value == kProgressNoJobPercent))
                percentage = static_cast<int>(std::min(value, 100u));
        }
        const unsigned seconds = word >> 16;
        int time = static_cast<int>(seconds);
        int rate = -1;
        uint32_t speed = 0;
        if (msgId == kMsgFileProgressSpeed || msgId == kMsgJobProgressSpeed)
            std::memcpy(&speed, bytes + 4, sizeof speed);
        if (seconds != kProgressNoSeconds) {
            if (msgId == kMsgFileProgressSpeed || msgId == kMsgJobProgressSpeed)
                rate = static_cast<int>(std::min<uint32_t>(speed, INT32_MAX));
        } else if (msgId == kMsgFileProgressSpeed) {
            rate = static_cast<int>(std::min<uint32_t>(speed, INT32_MAX));
        } else {
            time = -1;
        }
        if (CFtpClient* ftp = ClientOf(sender))
            FollowCounts(*ftp, row, &percentage, &time, &rate);
        if (percentage >= 0 || time >= 0) {
            const QString timeS =
                time >= 0 ? NDocument::ConvertTimeLeft(static_cast<uint16_t>(time)) : QString();
            const QString rateS =
                rate >= 0 ? NDocument::ConvertTransRate(static_cast<unsigned long>(rate)) : QString();
            row->SetProgress(percentage, time, rate, time >= 0 ? &timeS : nullptr,
                             rate >= 0 ? &rateS : nullptr);
        }
    }
    UpdateStatus();
}

void NMTM::FollowCounts(const CFtpClient& ftp, NMTMRow* row, int* percentage, int* time, int* rate) {
    // The records carry the percentage and time of the file on its way, which for a folder say nothing of
    // the row: its figures come from the client's counts of the whole command instead.
    const double moved = ftp.doneBytes;
    // A file resumed counts the part it had.
    const double done = row->iDir ? moved : std::max(moved, ftp.fileDoneBytes.load());
    const double total = ftp.jobTotalBytes;
    if (!(done >= 0))
        return;
    row->SetMoved(static_cast<uint64_t>(done), total > 0 ? static_cast<uint64_t>(total) : 0);
    const uint64_t size = row->iSizeVal;
    if (size > 0)
        *percentage = static_cast<int>(row->iCurrentSize * 100 / size);
    // An upload counts what it handed to the system, whose buffers take the first file at memory speed, and
    // its client's clock leaves out the waits while the server drains them: its pace is that of the bytes
    // counted since its first count, by the clock on the wall. A download's bytes have arrived, and its
    // client's rate stands.
    if (row->iKind == kRowUpload) {
        const double now = iClock ? iClock() : GetCurrentTimeSeconds();
        *rate = -1;
        if (row->iPaceSince < 0 || moved < row->iPaceBytes) {
            row->iPaceSince = now;
            row->iPaceBytes = moved;
        } else if (now > row->iPaceSince && moved > row->iPaceBytes) {
            const double pace = (moved - row->iPaceBytes) / (now - row->iPaceSince);
            *rate = static_cast<int>(std::min(pace, static_cast<double>(INT32_MAX)));
        }
    }
    // The time left is the row's, at the rate known last.
    const int pace = *rate > 0 ? *rate : row->iRate;
    *time = size > 0 && pace > 0
                ? static_cast<int>(Seconds16(static_cast<double>(size - row->iCurrentSize) / pace))
                : -1;
}

void NMTM::FtpTask_ProgressTO(NFtpTask* sender) {
    // The client reports only its rate also while the data stalls: the row still transfers, in its slot.
    if (NMTMRow* row = RowOf(sender))
        row->SetState(kRowCounting);
    UpdateStatus();
}

NMTM::SegmentReport NMTM::SegmentStep(const SegmentInput& in, SegmentStats& s, double now) {
    SegmentReport out;
    if (in.n <= 0) {
        // The main connection's own percentage; the overall one needs a share of the job that is one.
        const unsigned file = Percent(in.v) & 0xFF;
        unsigned overall = kProgressNoJobPercent;
        if (in.p > 0 && in.p <= 100) {
            const unsigned step = 100 / in.p;
            if (!in.f) {
                overall = std::min(100u, (100 - in.p) + file / step);
            } else if (s.s4 > 0) {
                const double r = (static_cast<double>(in.q2) + s.s0) / s.s4;
                const double w = in.p * r;
                if (w >= 1 && w <= 100) {
                    const unsigned wStep = 100 / static_cast<unsigned>(w);
                    overall = Percent(file / wStep + (100 - w) * r);
                }
            }
        }
        out.msgId = in.preCalcSize ? kMsgJobProgress : kMsgFileProgress;
        out.word = (kProgressNoSeconds << 16) | (overall << 8) | file;
        return out;
    }
    s.s1 += in.v;
    s.s0 += in.v;
    if (!in.completed && now - s.s5 < kSegmentReportSeconds)
        return out;
    const unsigned file = std::max(1u, in.q1 > 0 ? Percent(s.s1 / static_cast<double>(in.q1) * 100) : 100u);
    if (!in.f) {
        const double rate = RateOver(s.s0, now - s.s3);
        const unsigned seconds = Seconds16((static_cast<double>(in.q1) - s.s1) / rate);
        out.word = (seconds << 16) | file;
        if (!in.completed && now - s.s6 <= kSegmentRateSeconds) {
            out.msgId = kMsgFileProgress;
        } else {
            s.s10 = rate;
            out.msgId = kMsgFileProgressSpeed;
            out.rate = Rate32(rate);
            s.s6 = now;
        }
    } else {
        const double r = s.s4 > 0 ? (static_cast<double>(in.q2) + s.s0) / s.s4 : 0;
        const unsigned overall =
            s.s4 > 0 && in.p > 0 && in.p <= 100 ? Percent((100 - in.p * r) * r) : kProgressNoJobPercent;
        const double rate9 = RateOver(s.s0, now - s.s9);
        const unsigned seconds = Seconds16((s.s4 - s.s0) / rate9);
        out.word = (seconds << 16) | (overall << 8) | (file & 0xFF);
        if (in.completed || now - s.s6 > kSegmentRateSeconds) {
            const double rate = RateOver(s.s0, now - s.s3);
            s.s10 = rate;
            out.msgId = kMsgJobProgressSpeed;
            out.rate = Rate32(rate);
            s.s6 = now;
        } else {
            out.msgId = kMsgJobProgress;
        }
    }
    s.s5 = now;
    return out;
}

void NMTM::FtpTask_SegmentHandler(long msgId, NFtpTask* sender, const QByteArray& data) {
    if (RowOf(sender) == nullptr)
        return;
    NClient* client = sender->iClient();
    NFTPProgressbarManager* bars = client != nullptr ? client->iPM.get() : nullptr;
    if (bars == nullptr)
        return;
    switch (msgId) {
    case kMsgSegment13:
        bars->SetAllProgressIndicatorState(true);
        return;
    case kMsgSegment14:
        bars->removeControls();
        return;
    case kMsgSegment15:
        bars->ModifyProgressbar();
        return;
    case kMsgStepProgress:
        break;
    default:
        return;
    }
    uint32_t number = 0;
    double value = 0;
    if (static_cast<size_t>(data.size()) < sizeof number + sizeof value)
        return;
    std::memcpy(&number, data.constData(), sizeof number);
    std::memcpy(&value, data.constData() + sizeof number, sizeof value);
    const int n = static_cast<int>(number);
    FTPSegments& record = bars->segments;
    const bool completed = n >= 1 && bars->UpdateProgress(n, value);
    CFtpClient* main = record.owner;
    if (main == nullptr)
        return;
    SegmentInput in;
    in.q1 = record.fileSize;
    in.f = main->preCalculated;
    in.n = n;
    in.v = value;
    in.completed = completed;
    in.preCalcSize = NPrefs::PreCalcSize();
    SegmentStats s;
    s.s0 = main->doneBytes;
    s.s1 = main->fileDoneBytes;
    s.s3 = main->startTime;
    s.s4 = main->jobTotalBytes;
    s.s5 = main->lastProgressTime;
    s.s6 = main->lastSpeedTime;
    s.s9 = main->remainStartTime;
    s.s10 = main->lastSpeed;
    // A queued row downloads one item: the bytes of the job before this file are those counted already
    // beyond this file's own, and the file's share of the job is its size against the job's.
    in.q2 = 0;
    in.p = in.f && s.s4 > 0 ? static_cast<unsigned>(std::min(100.0, static_cast<double>(in.q1) * 100 / s.s4))
                            : 100;
    const SegmentReport report = SegmentStep(in, s, iClock ? iClock() : GetCurrentTimeSeconds());
    if (n != 0) {
        main->doneBytes = s.s0;
        main->fileDoneBytes = s.s1;
        main->lastSpeed = s.s10;
        main->lastSpeedTime = s.s6;
        main->lastProgressTime = s.s5;
        // Each segment's channel counts the job from where the others stand.
        const std::lock_guard<std::mutex> hold(record.ListLock());
        for (int i = 1; i <= 4; ++i)
            if (CFtpSegmentClient* segment = record.SegmentClient(i))
                segment->altDoneBytes = in.f ? static_cast<double>(in.q2) + s.s0 : s.s0;
    }
    if (report.msgId == 0)
        return;
    uint8_t bytes[8];
    std::memcpy(bytes, &report.word, sizeof report.word);
    std::memcpy(bytes + 4, &report.rate, sizeof report.rate);
    FtpTask_Progress(bytes, sender, report.msgId);
}

// ---- Trace ----

void NMTM::FtpTask_Trace(const QByteArray& piece, NFtpTask* sender) {
    if (NMTMRow* row = RowOf(sender); row != nullptr && piece.size() > 1) {
        const qsizetype length =
            static_cast<qsizetype>(strnlen(piece.constData(), static_cast<size_t>(piece.size())));
        row->Trace()->AppendText(std::string(piece.constData(), static_cast<size_t>(length)).c_str());
    }
}

void NMTM::FtpTask_TraceResult(int result, NFtpTask* sender) {
    NMTMRow* row = RowOf(sender);
    if (row == nullptr)
        return;
    // Without a protocol client there is no error text to ask for; the code alone is the line.
    QString text;
    if (CFtpClient* ftp = ClientOf(sender)) {
        const int state = ftp->state;
        if (state == kFtpUserNameErr || state == kFtpUserPassErr || state == kFtpUserAcctErr ||
            state == kFtpUserPassSshErr) {
            // A login value the queue asks nobody for: the question's own text would read as a prompt that
            // no one is shown.
            text = NAppHelp::LocalizedText("FtpLogErr");
        } else {
            CString said;
            ftp->GetErrorText(&said);
            text = said.IsEmpty() ? QString(QLatin1String("")) : CFStringGetQString(said.Get());
        }
    }
    row->Trace()->AppendText(ResultLine(result, text).c_str());
    // A reply of several lines is shown on the row's one line.
    row->iReason = text.simplified();
}
