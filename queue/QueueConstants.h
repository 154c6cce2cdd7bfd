#pragma once
// The transfer queue's numbered values: row states, row kinds, the rows' action codes, the tags of the
// window's controls and menus, and its delays.

namespace queue {

// A row's state; the groups the scheduler and the status count are the functions below.
enum RowState {
    kRowWaiting = 0,      // waiting for a free slot
    kRowConnecting = 1,   // started: connecting and logging in
    kRowAsking = 2,       // waiting for the user's answer
    kRowAsking2 = 3,      // a twin of 2, tested alike, never entered
    kRowTransferring = 4, // transferring
    kRowCounting = 5,     // transferring, reporting only rate and time left
    kRowDone = 6,         // finished without error
    kRowStopping = 7,     // stopped by the user, waiting for the client to end
    kRowStopped = 8,      // stopped or skipped
    kRowFailed = 9,       // failed
};

// A row reporting only its rate still transfers: a stalled or throttled transfer reports so while it waits
// for data, and left out of the count it would let a row past the user's limit.
inline bool HoldsSlot(int state) {
    return state >= kRowConnecting && state <= kRowCounting;
}
inline bool IsAsking(int state) {
    return state == kRowAsking || state == kRowAsking2;
}
inline bool IsFinished(int state) {
    return state == kRowDone || state == kRowStopped || state == kRowFailed;
}
// The rows the stop commands reach: waiting, asking and transferring ones (a row logging in goes on).
inline bool IsStoppable(int state) {
    return state == kRowWaiting || IsAsking(state) || state == kRowTransferring || state == kRowCounting;
}

enum RowKind { kRowDownload = 0, kRowUpload = 1 };

// The queue's overall state, as the status icon and the quit question take it.
enum QueueState { kQueueIdle = 1, kQueueBusy = 2, kQueueIdleWithErrors = 3, kQueueBusyWithErrors = 4 };

// A row's task type: compact (painted by the table) or full (a widget of its own while it runs).
enum TaskType { kTaskNone = 0, kTaskCompact = 1, kTaskFull = 2 };

// What a row asks of the manager (MTMRowActionHandler).
enum RowAction {
    kActionAnswerGoOn = 1,
    kActionRefuse = 2,
    kActionAnswerForAll = 4,
    kActionRetry = 6,
    kActionStop = 7,
    kActionAnswerResume = 64,
    kActionAnswerResumeAll = 128,
};

// Tags of a row view's controls.
enum RowControlTag {
    kTagFileName = 1,
    kTagSize = 2,
    kTagFrom = 3,
    kTagTo = 4,
    kTagRefresh = 6,
    kTagStop = 7,
    kTagReplaceToggle = 10,
    kTagAnswerGoOn = 11,
    kTagAnswerRefuse = 12,
    kTagAnswerResume = 74,
};

// Tags of the queue table's context menu.
enum ContextTag {
    kContextRemoveFinished = 1,
    kContextToggleTrace = 2,
    kContextRemoveRow = 3,
    kContextReveal = 4,
    kContextCompact = 6,
    kContextRemoveAll = 7,
};

// The tab selector's cells and the tab view's pages.
enum Tab { kTabQueue = 1, kTabTrace = 2, kTabDirect3 = 3, kTabSelectorItself = 30 };

constexpr int kStartAfterLimitChangeMs = 3000;
constexpr int kReadyAfterFinishMs = 500;
constexpr int kLimitMin = 1;
constexpr int kLimitMax = 99;
constexpr int kStopMenuRows = 21;
// A batch's items become rows a slice per turn of the event loop: the first slice at once with at least
// kRowsAtOnce rows (a batch of a few items is in the table when it is queued), each later one with at least
// kRowsPerSlice, and either with more while the slice has been running for less than kSliceMs.
constexpr int kRowsAtOnce = 32;
constexpr int kRowsPerSlice = 16;
constexpr int kSliceMs = 8;
// Rows that cannot start fail a slice a turn too: at least kRowsPerSlice, and no more than kFailuresPerSlice
// however fast they fail, while the slice has been running for less than kSliceMs.
constexpr int kFailuresPerSlice = 256;
// How often rows waiting for a client whose worker is returning look again; it returns within moments.
constexpr int kClientPollMs = 5;
// A login refused for too many sessions is tried again this often while the queue's just-closed sessions
// end with the server, and fails once refused for this long.
constexpr int kSessionRetryMs = 300;
constexpr double kSessionRefusalSeconds = 10.0;
constexpr int kRowHeight = 34;
constexpr int kRowHeightCompact = 22;
constexpr int kSelectorCell = 18;
constexpr int kIconSize = 32;
constexpr int kMenuIconSize = 16;
constexpr double kWaitingIconAlpha = 0.3;
constexpr double kFinishedIconAlpha = 0.6;

} // namespace queue
