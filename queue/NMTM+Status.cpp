// The queue summed up for the user: the overall state, the window's status line, the totals of the status
// icon's popover, the launcher badge and the window's title, the desktop notifications of finished rows and
// of the whole queue, and the sound played when the queue has finished.
#include "queue/NMTM.h"

#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DesktopNotification.h"
#include "platform/sound/Sounds.h"
#include "queue/QueueConstants.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NMainStatus.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace queue;

namespace {

constexpr int kSecondsPerWaitingRow = 2;
constexpr int kRemoveDoneAfterMs = 2000;
constexpr int kRingToneFile = 2;
const char* const kQueueFinished = "Queue Manager tasks finished";

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

bool Default(const char* key) {
    return UserDefaults::Standard().BoolForKey(QString::fromLatin1(key));
}

bool InProgress(int state) {
    return state >= kRowWaiting && state <= kRowCounting;
}

bool IsBusy(int mainState) {
    return mainState == kQueueBusy || mainState == kQueueBusyWithErrors;
}

// Bytes a counted row adds to the progress (what it has done toward the total) and to what was moved.
uint64_t BytesDone(const NMTMRow& row) {
    const int state = row.State();
    if (state == kRowTransferring || state == kRowCounting)
        return row.iCurrentSize;
    return state >= kRowDone ? row.iSizeVal : 0;
}
uint64_t BytesMoved(const NMTMRow& row) {
    const int state = row.State();
    if (state == kRowDone)
        return row.iSizeVal;
    return state >= kRowTransferring ? row.iCurrentSize : 0;
}

} // namespace

struct NMTM::Totals {
    uint64_t unfinished = 0, counted = 0, done = 0, total = 0, failed = 0, moved = 0;
    int pending = 0; // waiting for the user's answer
    int64_t longestTime = -1;
    int64_t extraTime = 0;
    uint64_t rate = 0;
    QString lastName;
};

NMTM::Totals NMTM::Walk() const {
    Totals t;
    // The name is copied once at the end: a copy per row made each refresh of a large queue slow.
    const QString* lastName = nullptr;
    for (const auto& node : iNodes) {
        const NMTMRow& row = *node;
        const int state = row.State();
        if (InProgress(state)) {
            lastName = &row.pFileName;
            t.longestTime = std::max<int64_t>(t.longestTime, row.iTime);
            if (row.iRate > 0)
                t.rate += static_cast<uint64_t>(row.iRate);
            ++t.unfinished;
            if (IsAsking(state))
                ++t.pending;
            if (state != kRowTransferring && state != kRowCounting)
                t.extraTime += kSecondsPerWaitingRow;
        }
        if (row.iCurrProgress) {
            t.total += row.iSizeVal;
            t.done += BytesDone(row);
            t.moved += BytesMoved(row);
            ++t.counted;
        }
        if (state == kRowFailed)
            ++t.failed;
    }
    // Items of a batch still to become rows are waiting rows already: a queue whose first rows all ended
    // before the rest came in has not finished.
    const FileInfoClass* lastItem = nullptr;
    for (const PendingItem& item : iPending) {
        if (item.stopped)
            continue;
        lastItem = item.entry.get();
        ++t.unfinished;
        ++t.counted;
        t.total += item.entry->size;
        t.extraTime += kSecondsPerWaitingRow;
    }
    if (lastItem != nullptr)
        t.lastName = QString::fromUtf8(lastItem->name.Text() != nullptr ? lastItem->name.Text() : "");
    else if (lastName != nullptr)
        t.lastName = *lastName;
    return t;
}

bool NMTM::TransferInProgress(int* inProgress, int* errors) const {
    int running = 0;
    int failed = 0;
    for (const auto& row : iNodes) {
        if (InProgress(row->State())) {
            if (inProgress == nullptr)
                return true;
            ++running;
        } else if (row->State() == kRowFailed) {
            ++failed;
        }
    }
    // Stopped items come first in the waiting list: the unstopped ones are the newest.
    for (auto it = iPending.rbegin(); it != iPending.rend() && !it->stopped; ++it) {
        if (inProgress == nullptr)
            return true;
        ++running;
    }
    if (inProgress != nullptr)
        *inProgress = running;
    if (errors != nullptr)
        *errors = failed;
    return running > 0;
}

int NMTM::MainState() const {
    int running = 0;
    int failed = 0;
    TransferInProgress(&running, &failed);
    return kQueueIdle + (running > 0 ? 1 : 0) + (failed > 0 ? 2 : 0);
}

const uint64_t* NMTM::WyznaczIleCzego() {
    const Totals t = Walk();
    const uint64_t totals[6] = {t.unfinished, t.counted, t.done, t.total, t.failed, t.moved};
    std::copy(std::begin(totals), std::end(totals), iIleCzego);
    return iIleCzego;
}

void NMTM::UpdateStatus(bool) {
    if (iStatus == nullptr)
        return;
    const Totals t = Walk();
    if (t.unfinished == 0)
        for (const auto& row : iNodes)
            row->iCurrProgress = false; // the next batch starts new totals
    iStatus->SetFraction(
        t.unfinished > 0 && t.total > 0 ? static_cast<double>(t.done) / static_cast<double>(t.total) : 0.0);

    QString activity = Text("MTMtrans").replace(QLatin1String("%d"), QString::number(t.unfinished));
    if (t.unfinished == 1 && t.counted == 1)
        activity = t.lastName;
    if (t.unfinished <= static_cast<uint64_t>(t.pending))
        activity = Text(t.pending > 0 ? "MTMpending" : "MTMidle");
    iStatus->iStatus1->setText(activity);
    iStatus->iStopButton->setEnabled(t.unfinished > 0 || t.pending > 0);
    iStatus->iStatus2->setVisible(t.unfinished > 0);
    iStatus->iStatus3->setVisible(t.unfinished > 0);

    if (t.unfinished == 0) {
        iStatus->iStatus2->clear();
        iStatus->iStatus3->clear();
        if (NPrefs::Shared() != nullptr && NPrefs::Shared()->RemoveDoneFromTM())
            for (const auto& row : iNodes)
                if (row->State() == kRowDone)
                    After(kRemoveDoneAfterMs, row.get(), [this, done = QPointer<NMTMRow>(row.get())] {
                        if (done != nullptr && done->State() == kRowDone)
                            RemoveTask(done);
                    });
        return;
    }
    // A field keeps its last text while its value is missing.
    if (t.rate > 0)
        iStatus->iStatus2->setText(NDocument::ConvertTransRate(static_cast<unsigned long>(t.rate)));
    if (t.longestTime >= 0) {
        // The whole time: more than 18 hours left must not wrap round to a few minutes.
        const int64_t seconds =
            std::min<int64_t>(t.longestTime + t.extraTime, std::numeric_limits<uint32_t>::max());
        iStatus->iStatus3->setText(Text("TaskOf2").replace(
            QLatin1String("%@"), NDocument::ConvertTimeLeft(static_cast<uint32_t>(seconds))));
    }
    if (NStatusIconLink* icon = NMain::Shared()->iSI; icon != nullptr && icon->IsOpen())
        icon->SetIleCzego(WyznaczIleCzego());
}

void NMTM::UpdateDock(bool notify) {
    if (iMakingRows || iWalking)
        return;
    // One walk for both the state and the badge: this runs at every change of every row's state.
    int inProgress = 0;
    int failed = 0;
    TransferInProgress(&inProgress, &failed);
    const int state = kQueueIdle + (inProgress > 0 ? 1 : 0) + (failed > 0 ? 2 : 0);
    NMain* main = NMain::Shared();
    main->ShowStatusIcon(state);
    // The queue's own change to idle, whether or not a status icon shows it: many desktops have no tray,
    // and the user asked for the notification and the sound all the same.
    const bool finished = IsBusy(iReportedState) && !IsBusy(state);
    iReportedState = state;
    if (finished) {
        if (notify && Default("notifTransfer") && Default("notifyOnce"))
            notify::PostNamed(QString::fromLatin1(kQueueFinished), Text("GrowlTransfer"),
                              Text(state == kQueueIdle ? "TQReady" : "TQErrors"));
        if (main->iSI != nullptr && main->iSI->IsOpen())
            main->iSI->SetIleCzego(WyznaczIleCzego());
        PlayFinishingSound();
    }

    if (inProgress == iBadge)
        return;
    iBadge = inProgress;
    // The launcher hears the count once per turn of the event loop: a batch of thousands failing at once
    // would otherwise send a signal for every row.
    if (!iBadgeDue) {
        iBadgeDue = true;
        QTimer::singleShot(0, this, [this] {
            iBadgeDue = false;
            if (iBadge != iBadgeSent) {
                iBadgeSent = iBadge;
                notify::SetLauncherCount(iBadge);
            }
        });
    }
    if (iWindow != nullptr)
        iWindow->setWindowTitle(inProgress > 0
                                    ? QStringLiteral("%1 (%2)").arg(Text("MTMTitle")).arg(inProgress)
                                    : Text("MTMTitle"));
}

void NMTM::PlayFinishingSound() {
    const NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr || !prefs->BeepWhenDone())
        return;
    const QString file = UserDefaults::Standard().IntegerForKey(QStringLiteral("ringTone")) == kRingToneFile
                             ? NPrefs::RingToneName()
                             : QString();
    bool playable = false;
    if (!file.isEmpty())
        iSound = sound::PlayFile(file, iSound, &playable);
    if (!playable)
        sound::SystemBeep();
}

void NMTM::NotifyRowFinished(int result, const NMTMRow* row) {
    if (row == nullptr || !Default("notifTransfer"))
        return;
    // Stopped and skipped rows were the user's own doing.
    if (result == kFtpUserErr || result == kFtpDirExistErr || result == kFtpFileExistErr ||
        result == kFtpAbortErr)
        return;
    const bool upload = row->iKind == kRowUpload;
    const QString name = QString::fromLatin1(upload ? "Upload finished" : "Download finished");
    if (result == kFtpNoErr) {
        if (!Default("notifyOnce"))
            notify::PostNamed(name, Text(upload ? "GrowlUpload" : "GrowlDownload"), row->pFileName);
    } else if (Default("notifTransferErr")) {
        notify::PostNamed(name, Text("GrowlTaskErr"),
                          row->iIncomplete
                              ? Text("GrowlTaskIncomplete").replace(QLatin1String("%@"), row->pFileName)
                              : row->pFileName);
    }
}
