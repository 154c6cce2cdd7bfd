// What the panes' workers report, on the main thread: questions, finished commands, progress, names, trace
// lines, rates and segment progress; the keep-alive timer; the answers to the workers' questions.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/transfer/FTPSegments.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/threads/CPortComm.h"
#include "foundation/threads/ChannelPayloads.h"
#include "platform/appkit/NSApplication.h"
#include "platform/cf/CFString.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using document::CStringText;
using document::IsOneOf;

// The kinds during which rate and time-left messages are shown.
bool IsTransferKind(int kind) {
    // Only these commands move bytes, so an unknown-size progress that arrives during any other
    // command is dropped.
    return IsOneOf(kind, {kCmdDownload, kCmdUpload, kCmdDownloadForEditor, kCmdUploadFromEditor,
                          kCmdSynchronize, kCmdServerCopyStart, kCmdServerCopy});
}

// Truncates to a whole percent within 0 to 100: 42.7 gives 42, 150 gives 100, and a negative or
// NaN value gives 0.
unsigned ClampPercent(double value) {
    if (!(value > 0)) // also NaN
        return 0;
    return value >= 100 ? 100u : static_cast<unsigned>(value);
}

// Keeps a real estimate below kProgressNoSeconds, so it can never be read as "no time yet"; the
// result must fit the 16 bits it is shifted into.
unsigned ClampSeconds(double value) {
    if (!(value > 0))
        return 0;
    return value >= kProgressNoSeconds ? kProgressNoSeconds - 1 : static_cast<unsigned>(value);
}

// Never returns 0, so dividing the remaining bytes by it cannot fail: 0 bytes over 5 seconds gives
// 0.1 bytes a second, and 1,000,000 bytes left then clamp to the largest estimate.
double RateOver(double bytes, double seconds) {
    const double rate = seconds > 0 ? bytes / seconds : 0;
    return rate > 0 ? rate : 0.1;
}

} // namespace

// Compares addresses only, so a sender that is no longer among the pane's live workers is never
// dereferenced.
bool NDocument::IsLiveWorker(NFileBrowser* brws, const CPortComm* sender) {
    if (brws == nullptr || sender == nullptr)
        return false;
    const std::vector<const CPortComm*> workers = brws->LiveWorkers();
    return std::find(workers.begin(), workers.end(), sender) != workers.end();
}

// Handles each worker message on the main thread; ids not listed here go on to
// SegmentsResponseHandler.
void NDocument::MainThreadResponseHandler(long msgid, CFDataRef data, NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    switch (msgid) {
    case kMsgQuestion: {
        channel::Question question;
        // The address is only a name until it matches a worker of this pane: a replaced client is gone.
        if (!channel::ReadQuestion(data, &question) || !IsLiveWorker(brws, question.sender))
            return;
        ShowFtpClientMessage(brws, this, question.sender->Kind(), question.datum, question.sender, 0,
                             question.serial);
        return;
    }
    case kMsgFinished: {
        CPortComm* sender = nullptr;
        if (!channel::ReadFinished(data, &sender) || !IsLiveWorker(brws, sender))
            return;
        // A finished report is routed by the sender's kind. The remembered transfer icon is
        // dropped before a zip or protocol job ends, so no later progress puts it back.
        if (sender->Kind() == kSenderLocalCopier) {
            StopLocalCopier(brws);
            return;
        }
        if (sender->Kind() == kSenderZipProcess) {
            brws->pTransImage.clear();
            ZipProcessFinished(brws);
            return;
        }
        if (sender->Kind() != kSenderProtocolClient)
            return;
        // While mini titles are being updated, the finished command's pane shows its server's name
        // again in place of a percent.
        if (iUpdateMiniTitle && brws->iConnectInfo)
            SetMiniTitle(brws, CStringText(brws->iConnectInfo->name));
        brws->pTransImage.clear();
        FinishAsyncCommand(brws);
        return;
    }
    case kMsgFileProgress:
    case kMsgJobProgress:
    case kMsgFileProgressSpeed:
    case kMsgJobProgressSpeed:
        SetProgress(static_cast<unsigned>(msgid), data ? CFDataGetBytePtr(data) : nullptr,
                    data ? static_cast<unsigned>(CFDataGetLength(data)) : 0, brws);
        return;
    case kMsgStatusText:
        if (data) {
            // An empty text has no bytes to point at.
            const char* text = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
            // strnlen keeps the read inside the data when the worker sent no terminating zero, and
            // the text ends at the first zero byte.
            const size_t length =
                text != nullptr ? strnlen(text, static_cast<size_t>(CFDataGetLength(data))) : 0;
            SetName(QString::fromUtf8(text, static_cast<qsizetype>(length)), brws);
        }
        return;
    case kMsgTrace:
        // The first byte is the line's kind.
        if (data && CFDataGetLength(data) > 1 && brws->iTrace) {
            const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
            // The bytes up to the first zero, the kind byte included, reach AppendText as one C
            // string.
            brws->iTrace->AppendText(
                std::string(bytes, strnlen(bytes, static_cast<size_t>(CFDataGetLength(data)))).c_str());
        }
        return;
    case kMsgReserved11:
        return;
    case kMsgListingPart: {
        CPortComm* sender = nullptr;
        uint64_t listing = 0;
        // Only the pane's current protocol client may add to its listing; any other live worker of
        // the pane is ignored here.
        if (data == nullptr || !channel::ReadListingPart(data, &sender, &listing) ||
            !IsLiveWorker(brws, sender) || sender != brws->iFtp.get())
            return;
        ShowListingPart(brws, listing);
        return;
    }
    case kMsgUnknownSizeProgress: {
        channel::Progress progress;
        if (!IsTransferKind(brws->iAsyncCommand) || !channel::ReadProgress(data, &progress))
            return;
        // The icon is swapped for the hourglass once, while pTransImage is empty; SetProgress
        // later puts pTransImage back and clears it.
        if (brws->pTransImage.isEmpty()) {
            brws->RememberTransferIcon();
            brws->SetTransferIcon(QString::fromLatin1(kImageHourglass));
        }
        if (brws->iRateStat)
            brws->iRateStat->setText(ConvertTransRate(progress.speed));
        // 65535 seconds is the worker's "no time yet", not eighteen hours.
        if (brws->iTimeStat) {
            if (progress.RemainingSeconds() == kProgressNoSeconds)
                brws->iTimeStat->clear();
            else
                brws->iTimeStat->setText(ConvertTimeLeft(static_cast<uint16_t>(progress.RemainingSeconds())));
        }
        return;
    }
    default:
        SegmentsResponseHandler(msgid, data, brws);
    }
}

// Turns a segmented download's step into a progress message. The word packs the seconds left in
// bits 16 to 31, the job percent in bits 8 to 15 and the file or phase percent in bits 0 to 7,
// which is the layout SetProgress reads. A returned message of 0 means that nothing is to be sent.
SegmentStep NDocument::SegmentProgressStep(SegmentFigures& g, int part, double count, bool forced,
                                           double now) {
    // A share of 0 or above 100 cannot be a part of the job: the download is the whole job then.
    const double share = (g.share == 0 || g.share > 100) ? 100 : g.share;
    // f is the share of the expected bytes that is done: with offset 0, total 500 and expected
    // 1000, f is 0.5; it stays 0 while nothing is expected.
    const double f = g.expected > 0 ? (static_cast<double>(g.offset) + g.total) / g.expected : 0;
    SegmentStep step;
    // Part 0 carries a phase percent in count, not bytes. With overall off, share 40 and phase 50,
    // overall is 60 + 50 / floor(2.5) = 85; with overall on, f 0.5 and share 40, part100 is 20 and
    // overall is 0.5 × 80 + 50 / 5 = 50.
    if (part == 0) {
        const unsigned phase = ClampPercent(count);
        double overall;
        if (g.overall) {
            const double part100 = share * f;
            overall = f * (100 - part100) + (part100 > 0 ? phase / (100 / part100) : 0);
        } else {
            overall = (100 - share) + phase / std::floor(100 / share);
        }
        step.message = kMsgJobProgress;
        step.word = (kProgressNoSeconds << 16) | (ClampPercent(overall) << 8) | phase;
        return step;
    }
    // Bytes are counted even when no message goes out, so a throttled step still advances the file
    // and job totals.
    g.run += count;
    g.total += count;
    if (!forced && now - g.lastProgress < kSegmentProgressInterval)
        return step;
    // An empty file shows as done, and a file under way shows at least 1 percent: 250 of 1000
    // bytes gives 25.
    const unsigned filePercent =
        g.size == 0 ? 100u : std::max(1u, ClampPercent(g.run / static_cast<double>(g.size) * 100));
    // The rate goes out only once kSegmentRateInterval has passed since the last one, or when the
    // step is forced.
    const bool rateDue = forced || now - g.lastRate > kSegmentRateInterval;
    if (g.overall) {
        const unsigned overall = ClampPercent(f * (100 - share * f));
        // The job's time left divides the bytes still expected by the average rate since the job's
        // first step.
        const unsigned seconds = ClampSeconds((g.expected - g.total) / RateOver(g.total, now - g.jobStart));
        step.word = (seconds << 16) | (overall << 8) | filePercent;
        if (rateDue) {
            g.currentRate = RateOver(g.total, now - g.rateStart);
            step.message = kMsgJobProgressSpeed;
            // The rate is capped at the largest 32-bit value before it is packed.
            step.rate = static_cast<uint32_t>(std::min(g.currentRate, 4294967295.0));
            g.lastRate = now;
        } else {
            step.message = kMsgJobProgress;
        }
    } else {
        const double rate = RateOver(g.total, now - g.rateStart);
        const unsigned seconds = ClampSeconds((static_cast<double>(g.size) - g.run) / rate);
        step.word = (seconds << 16) | filePercent;
        if (rateDue) {
            g.currentRate = rate;
            step.message = kMsgFileProgressSpeed;
            step.rate = static_cast<uint32_t>(std::min(rate, 4294967295.0));
            g.lastRate = now;
        } else {
            step.message = kMsgFileProgress;
        }
    }
    g.lastProgress = now;
    return step;
}

void NDocument::SegmentsResponseHandler(long msgid, CFDataRef data, NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    switch (msgid) {
    case kMsgSegment13:
    case kMsgSegment14:
    case kMsgSegment15:
        // The segment bars' manager does these; a pane without one has nothing to change.
        if (brws->iPM == nullptr)
            return;
        // kMsgSegment14 turns mini-title updates on and kMsgSegment15 turns them off;
        // kMsgSegment13 leaves them as they are.
        iUpdateMiniTitle = msgid == kMsgSegment14 ? true : msgid == kMsgSegment15 ? false : iUpdateMiniTitle;
        return;
    case kMsgStepProgress: {
        channel::Step step;
        if (!channel::ReadStep(data, &step) || !brws->iFtp || brws->iFtp->segments == nullptr)
            return;
        const FTPSegments* record = brws->iFtp->segments;
        if (record->owner == nullptr)
            return;
        // Figures are kept per pane in iSegmentFigures and are created empty on a pane's first
        // step.
        SegmentFigures& figures = iSegmentFigures[brws];
        if (figures.record != record) {
            // Another download: its bytes and its times count from its own first step.
            figures = SegmentFigures{};
            figures.record = record;
            figures.jobStart = figures.rateStart = Now();
        }
        figures.size = record->fileSize;
        figures.overall = record->owner->preCalculated;
        // expected is taken from the file size only while it is not positive, so a later size
        // change of the same record does not move it.
        if (figures.expected <= 0)
            figures.expected = static_cast<double>(record->fileSize);
        const SegmentStep out =
            SegmentProgressStep(figures, static_cast<int>(step.accumulate), step.value, false, Now());
        if (out.message == 0)
            return;
        // Only the speed messages carry the rate as a second word; SetProgress reads it only when
        // 8 bytes arrive.
        const std::vector<uint8_t> payload =
            out.message == kMsgFileProgressSpeed || out.message == kMsgJobProgressSpeed
                ? channel::PackProgress(out.word, out.rate)
                : channel::PackProgress(out.word);
        SetProgress(static_cast<unsigned>(out.message), payload.data(), static_cast<unsigned>(payload.size()),
                    brws);
        return;
    }
    default:
        return;
    }
}

// The left pane's text comes first in the joined title: for the left pane, own goes first; for the
// right pane, the opposite pane's text does; when neither pane is iLBrws, own goes first. Only own
// is stored in pMiniTitle, so the opposite pane's next join does not repeat this pane's part.
void NDocument::SetMiniTitle(NFileBrowser* brws, const QString& own) {
    QString title = own;
    NFileBrowser* other = brws->iOppositeBrowser;
    if (other && !other->pMiniTitle.isEmpty())
        title = brws == iLBrws || other != iLBrws ? QStringLiteral("%1 | %2").arg(own, other->pMiniTitle)
                                                  : QStringLiteral("%1 | %2").arg(other->pMiniTitle, own);
    if (Window())
        Window()->setWindowIconText(title);
    brws->pMiniTitle = own;
}

// A remote pane shows its server's name and any other pane shows the localized main title: a
// server named host at 42 percent gives "host (42%)".
void NDocument::SetWindowTitleWithPercent(NFileBrowser* brws, int percent) {
    const QString name = brws->Type() == kPaneRemote && brws->iConnectInfo
                             ? CStringText(brws->iConnectInfo->name)
                             : LoadLocalized(QString::fromLatin1(kMainTitleKey));
    brws->pProgress = percent;
    SetMiniTitle(brws, QStringLiteral("%1 (%2%)").arg(name, QString::number(percent)));
}

// Data shorter than one word is ignored; the rate is read only from an 8-byte payload and is 0
// otherwise.
void NDocument::SetProgress(unsigned msgid, const uint8_t* data, unsigned len, NFileBrowser* brws) {
    if (brws == nullptr || data == nullptr || len < 4)
        return;
    uint32_t word = 0;
    std::memcpy(&word, data, sizeof word);
    uint32_t rate = 0;
    if (len >= 8)
        std::memcpy(&rate, data + 4, sizeof rate);

    // The hourglass of an unknown-size transfer lasts until the next progress.
    if (!brws->pTransImage.isEmpty()) {
        brws->SetTransferIcon(brws->pTransImage);
        brws->pTransImage.clear();
    }
    const bool job = msgid == kMsgJobProgress || msgid == kMsgJobProgressSpeed;
    // The low 16 bits carry both percents; kProgressNoPercent there means that neither one is
    // shown.
    if ((word & 0xFFFF) != kProgressNoPercent) {
        if (job) {
            // A job message shows the job percent from bits 8 to 15; the window's total bar
            // follows it only while iWC has a droplet.
            const unsigned percent = (word >> 8) & 0xFF;
            if (percent != kProgressNoJobPercent) {
                const int shown = static_cast<int>(std::min(percent, 100u));
                if (iWC && iWC->iDroplet && iWC->iTotalProgress)
                    iWC->iTotalProgress->setValue(shown);
                if (brws->iBrowserTab)
                    brws->iBrowserTab->SetProgressValue(shown);
                if (iUpdateMiniTitle)
                    SetWindowTitleWithPercent(brws, shown);
            }
        } else {
            // A client that counts one file's bytes (WebDAV, the local copier, a copy between servers)
            // sends no job share; without its file share the bar would stand still through a large file.
            const int shown = static_cast<int>(std::min(word & 0xFFu, 100u));
            if (brws->iBrowserTab)
                brws->iBrowserTab->SetProgressValue(shown);
            if (iUpdateMiniTitle)
                SetWindowTitleWithPercent(brws, shown);
        }
    }
    // A time in bits 16 to 31 updates the time field and, for speed messages, the rate; with no
    // time, only a file speed message changes the fields.
    const unsigned seconds = word >> 16;
    const bool withRate = msgid == kMsgFileProgressSpeed || msgid == kMsgJobProgressSpeed;
    if (seconds != kProgressNoSeconds) {
        if (withRate && brws->iRateStat)
            brws->iRateStat->setText(ConvertTransRate(rate));
        if (brws->iTimeStat)
            brws->iTimeStat->setText(ConvertTimeLeft(static_cast<uint16_t>(seconds)));
    } else if (msgid == kMsgFileProgressSpeed) {
        // A rate without a time: the time field says nothing rather than the text of "no time".
        if (brws->iRateStat)
            brws->iRateStat->setText(ConvertTransRate(rate));
        if (brws->iTimeStat)
            brws->iTimeStat->clear();
    }
}

// The left status label takes its text from the preferences when they exist, and the localized
// default otherwise.
void NDocument::SetName(const QString& name, NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    // The status names the file being sent, which may hold line breaks or direction overrides.
    if (brws->iStatus)
        brws->iStatus->setText(strings::ShownCharacters(name));
    if (brws->iLeftStat) {
        const NPrefs* prefs = NPrefs::Shared();
        brws->iLeftStat->setText(prefs ? prefs->LeftStr() : LoadLocalized(QStringLiteral("TimeLeft")));
    }
}

QTimer* NDocument::MakeNoopTimer(NFileBrowser* brws) {
    // Each pane has at most one timer: a pane that already has one gets it back unchanged, and no
    // timer is made without connection info, keep-alive turned on and a positive interval.
    if (brws == nullptr || brws->iNoopTimer != nullptr || !brws->iConnectInfo)
        return brws ? brws->iNoopTimer : nullptr;
    const CServerInfo& info = *brws->iConnectInfo;
    if (!info.alive || info.keepsec <= 0)
        return nullptr;
    // The timer is the pane's child, so it is deleted with the pane, and NoopTimer finds the pane
    // again through parent().
    auto* timer = new QTimer(brws);
    timer->setInterval(std::chrono::seconds(info.keepsec));
    connect(timer, &QTimer::timeout, this, [this, timer] { NoopTimer(timer); });
    timer->start();
    brws->iNoopTimer = timer;
    return timer;
}

// Nothing is sent while the window is closing, or once the pane has lost its client or its
// connection info.
void NDocument::NoopTimer(QTimer* timer) {
    if (iWindowIsClosing || timer == nullptr)
        return;
    auto* pane = dynamic_cast<NFileBrowser*>(timer->parent());
    if (pane == nullptr || !pane->iConnectInfo || !pane->iFtp)
        return;
    // Only the FTP family keeps a control connection that an idle server drops.
    if (pane->iConnectInfo->protocol < kServerProtocolFtpTls + 1)
        BeginAsyncCommand(kCmdNoop, nullptr, pane);
}

// An empty payload is written as a null pointer with size 0.
void NDocument::WriteAnswer(CPortComm* sender, unsigned code, const QByteArray& payload) {
    sender->WriteAnswer(code, static_cast<unsigned>(payload.size()),
                        payload.isEmpty() ? nullptr : payload.constData());
}

// The pane is read before the context is moved into AnswerQuestion. Only a pane question whose
// flag is not set leads to AfterEditorUpload, and only while that pane is still uploading from the
// editor.
void NDocument::FtpUserInterface(const std::optional<QString>& enteredText, int returnCode,
                                 std::unique_ptr<FtpQuestionContext> context) {
    const QPointer<NFileBrowser> pane =
        context && context->forPane && !context->flag ? context->pane : nullptr;
    AnswerQuestion(enteredText, returnCode, std::move(context));
    if (pane && pane->iAsyncCommand == kCmdUploadFromEditor)
        AfterEditorUpload(pane);
}

void NDocument::AnswerQuestion(const std::optional<QString>& enteredText, int returnCode,
                               std::unique_ptr<FtpQuestionContext> context) {
    if (!context || context->sender == nullptr)
        return;
    // A pane's worker may have been replaced, or the pane closed, while the sheet was up: its channel is
    // gone with it. A question of the transfer queue has no pane; its sender outlives the sheet.
    if (context->forPane && (context->pane.isNull() || !IsLiveWorker(context->pane, context->sender)))
        return;
    // A go-on answer uses the question's own writer when it has one, and then no text or code is
    // written here.
    if (returnCode == kAnswerGoOn && context->writeGoOn) {
        context->writeGoOn(context->sender, context->question);
        return;
    }
    // A worker that gave the question up meanwhile reads nothing of it: its next question is another one.
    const QByteArray text = returnCode == 0 && enteredText ? enteredText->toUtf8() : QByteArray();
    // Return code 0 with entered text becomes kAnswerRename carrying the UTF-8 text;
    // kSheetCodeCancelAll becomes kAnswerStop; any other code goes through as it is, with no text.
    const unsigned code = returnCode == 0 && enteredText      ? kAnswerRename
                          : returnCode == kSheetCodeCancelAll ? kAnswerStop
                                                              : static_cast<unsigned>(returnCode);
    context->sender->WriteAnswerFor(context->question, code, static_cast<unsigned>(text.size()),
                                    text.isEmpty() ? nullptr : text.constData());
}
