// Timed sheets: a sheet that answers itself with its default when nobody has answered it in time.
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NTimeoutSheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <algorithm>
#include <vector>

namespace {

// The waits timed sheets use. SetTimedSheetIntervals replaces them, but each timer reads the value
// only when it starts, so a record already counting keeps its old wait until it restarts.
std::chrono::milliseconds gCloseAfter = kTimedSheetCloseAfter;
std::chrono::milliseconds gRetryEvery = kTimedSheetRetryEvery;

// The pending list owns its records; they are children of the application object as well, so a record
// still pending when the program ends is freed with it.
std::vector<NTimeoutSheet*>& Pending() {
    // Records in the order they were begun. Drop is the only code here that removes one, so every
    // path that ends a record goes through it.
    static std::vector<NTimeoutSheet*> pending;
    return pending;
}

// A second Drop of the same record finds nothing and returns, so the timers are stopped and
// deletion is requested at most once.
void Drop(NTimeoutSheet* record) {
    auto& pending = Pending();
    auto it = std::find(pending.begin(), pending.end(), record);
    if (it == pending.end())
        return;
    pending.erase(it);
    record->iCloseTimer.stop();
    record->iDelayTimer.stop();
    // The record may be dropped from inside one of its own timers' handlers.
    record->deleteLater();
}

void ShowNow(NTimeoutSheet* record) {
    // The countdown starts only when the sheet is really shown, so time spent waiting for a busy
    // window does not shorten it.
    record->iCloseTimer.start(gCloseAfter);
    NSApplication::beginSheet(record->iSheetWindow.data(), record->iDocWindow.data(), record->iDidEnd);
}

// Searches all descendants, not just direct children. The first enabled, not hidden button whose
// "tag" property matches wins, and a button without that property is skipped.
const QAbstractButton* EnabledWithTag(const QDialog* sheet, int tag) {
    for (const QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
        const QVariant t = b->property("tag");
        if (t.isValid() && t.toInt() == tag && b->isEnabled() && !b->isHidden())
            return b;
    }
    return nullptr;
}

} // namespace

void NSApplication::SetTimedSheetIntervals(std::chrono::milliseconds closeAfter,
                                           std::chrono::milliseconds retryEvery) {
    gCloseAfter = closeAfter;
    gRetryEvery = retryEvery;
}

std::size_t NSApplication::PendingTimedSheets() {
    return Pending().size();
}

void NSApplication::beginTimedSheet(QDialog* sheet, QWidget* window, SheetDidEnd didEnd,
                                    std::function<int()> defaultCode) {
    if (sheet == nullptr || window == nullptr)
        return;
    // A null sheet or window starts nothing, and didEnd is then never called. Both timer
    // connections use the record as context, so they vanish with it.
    auto* record = new NTimeoutSheet(QCoreApplication::instance());
    record->iSheetWindow = sheet;
    record->iDocWindow = window;
    record->iDidEnd = std::move(didEnd);
    record->iDefaultCode = std::move(defaultCode);
    QObject::connect(&record->iCloseTimer, &QTimer::timeout, record, [record] { CloseSheet(record); });
    QObject::connect(&record->iDelayTimer, &QTimer::timeout, record,
                     [record] { DelayBeginTimedSheet(record); });
    Pending().push_back(record);

    // A busy window is polled every retry interval instead of being queued through beginSheet, so
    // the close timer is not running while the sheet waits.
    if (attachedSheet(window) != nullptr)
        record->iDelayTimer.start(gRetryEvery);
    else
        ShowNow(record);
}

void NSApplication::DelayBeginTimedSheet(NTimeoutSheet* record) {
    if (record == nullptr)
        return;
    if (record->iDocWindow.isNull() || record->iSheetWindow.isNull()) {
        // The window or the sheet went away while waiting: nothing is left to show.
        Drop(record);
        return;
    }
    // Still busy, so it waits another interval: with 1000 ms retries and a busy sheet that ends at
    // 2.5 s, this sheet shows at the 3 s poll.
    if (attachedSheet(record->iDocWindow.data()) != nullptr)
        record->iDelayTimer.start(gRetryEvery);
    else
        ShowNow(record);
}

int NSApplication::TimeoutAnswer(const QDialog* sheet, int defaultCode) {
    if (sheet == nullptr)
        return defaultCode;
    if (EnabledWithTag(sheet, kSheetResume) != nullptr)
        return kSheetResume;
    // An item tagged 99 that is not a check box fails the cast, and the default comes back
    // unchanged; defaults such as 2 or 16 also pass through whether the box is ticked or not.
    if (const auto* box = qobject_cast<const QCheckBox*>(EnabledWithTag(sheet, kTagApplyToAllCheck))) {
        if (box->isChecked() && defaultCode == kSheetYes)
            return kSheetYesToAll;
        if (!box->isChecked() && defaultCode == kSheetYesToAll)
            return kSheetYes;
    }
    return defaultCode;
}

void NSApplication::CloseSheet(NTimeoutSheet* record) {
    if (record == nullptr)
        return;
    QDialog* sheet = record->iSheetWindow.data();
    QWidget* window = record->iDocWindow.data();
    // The sheet answers only while it is still the one attached to its window. If it already
    // ended, or another sheet shows there, the record is simply dropped.
    if (sheet != nullptr && window != nullptr && attachedSheet(window) == sheet) {
        BringToFront(window);
        // The default is asked for now, at firing time, so the sheet's latest choice counts.
        const int defaultCode = record->iDefaultCode ? record->iDefaultCode() : kSheetYes;
        const int answer = TimeoutAnswer(sheet, defaultCode);
        // Dropped before ending, because done() emits finished at once and runs didEnd, which may
        // begin another timed sheet or call endTimedSheet on this one; by then this record is gone
        // from the list.
        Drop(record);
        endSheet(sheet, answer);
        return;
    }
    Drop(record);
}

// Only the first matching record is dropped. The sheet is ended even when no record matches, so
// untimed sheets may be ended here too, and endSheet ignores dialogs that are not attached.
void NSApplication::endTimedSheet(QDialog* sheet, int returnCode) {
    for (NTimeoutSheet* record : Pending()) {
        if (record->iSheetWindow.data() == sheet) {
            Drop(record);
            break;
        }
    }
    endSheet(sheet, returnCode);
}

void NSApplication::StopTimedSheetForWindow(const QWidget* window) {
    // Collected first because Drop erases from the list being walked. A sheet that is already
    // shown stays open; it just no longer answers itself.
    std::vector<NTimeoutSheet*> mine;
    for (NTimeoutSheet* record : Pending()) {
        if (record->iDocWindow.data() == window)
            mine.push_back(record);
    }
    for (NTimeoutSheet* record : mine)
        Drop(record);
}
