/*
 * Draws a multi-segment download's progress as one bar per segment laid over the transfer's
 * indicator, and keeps the segment record's linked list of bar records in step with the Qt bars
 * that show them. SetupProgressbarManagerForMTM must come first: it makes the head record from the
 * indicator's frame and starts a watcher on the indicator's place. After that, ModifyProgressbar
 * creates or moves bars as segment clients ask through their barMarker, UpdateProgress sets each
 * bar's value, and removeControls takes the bars away and restores the indicator.
 * ModifyProgressbar, UpdateProgress, removeControls and the collapse handlers hold the segment
 * record's lock, and recalcProgressBars lays the bars out again from each bar's remembered share
 * of the indicator's width.
 */
#include "window/NFTPProgressbarManager.h"

#include "foundation/prefs/NAppHelp.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kPercentRange = 100;

// A striped LBProgressBar has its own indeterminate mode. A plain QProgressBar goes indeterminate
// the Qt way, with a 0..0 range, and goes back to 0..100 otherwise.
void SetIndeterminate(QProgressBar* bar, bool indeterminate) {
    if (auto* striped = dynamic_cast<LBProgressBar*>(bar))
        striped->setIndeterminate(indeterminate);
    else
        bar->setRange(0, indeterminate ? 0 : kPercentRange);
}

} // namespace

// The segment bars are siblings over the indicator, so nothing moves them when a window or column resize
// moves it: this follows the indicator, and the view whose layout places it, and lays the bars out again.
class NFTPProgressbarManager::PlaceWatch : public QObject {
public:
    // Starts from the indicator's current geometry as the place last laid out, so a Move or Resize
    // that leaves the geometry as it was causes no new layout. Both filters stay in place until
    // the watch is destroyed.
    PlaceWatch(NFTPProgressbarManager& manager, QWidget* indicator, QWidget* view)
        : iManager(manager), iIndicator(indicator), iView(view), iSeen(indicator->geometry()) {
        indicator->installEventFilter(this);
        if (view != nullptr)
            view->installEventFilter(this);
    }
    // The QPointers turn null when a watched widget is destroyed first, so the filter is removed
    // only from widgets still alive.
    ~PlaceWatch() override {
        for (QWidget* watched : {iIndicator.data(), iView.data()})
            if (watched != nullptr)
                watched->removeEventFilter(this);
    }
    PlaceWatch(const PlaceWatch&) = delete;
    PlaceWatch& operator=(const PlaceWatch&) = delete;

    // The place the bars were last laid out over.
    void Seen(const QRect& place) { iSeen = place; }

protected:
    // Returns false for every event, so the watched widgets still receive all of them; the filter
    // only observes.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == iIndicator && (type == QEvent::Move || type == QEvent::Resize)) {
            Follow();
        } else if (watched == iView && (type == QEvent::Resize || type == QEvent::LayoutRequest) && !iDue) {
            // The view's layout places the indicator only after this event, and a hidden indicator (the bars
            // stand in its place) hears nothing of it.
            iDue = true;
            // The layout is queued so it runs after the view's layout has placed the indicator.
            // iDue folds a burst of view resizes and layout requests into one queued call. Because
            // the call is queued with this object as its context, Qt drops it if the watch is
            // destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    iDue = false;
                    Follow();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    // Lays out only when the indicator's place differs from the last one laid out over and at
    // least one segment bar is drawn. recalcProgressBars records the new place through Seen, so
    // the same place is not handled twice.
    void Follow() {
        if (iIndicator == nullptr || iIndicator->geometry() == iSeen || iManager.SegmentBarCount() == 0)
            return;
        iManager.recalcProgressBars();
    }

    NFTPProgressbarManager& iManager;
    QPointer<QWidget> iIndicator;
    QPointer<QWidget> iView;
    QRect iSeen;
    bool iDue = false;
};

NFTPProgressbarManager::NFTPProgressbarManager() = default;

NFTPProgressbarManager::~NFTPProgressbarManager() {
    // The watch goes first, so no event filter calls back into a manager that is being destroyed.
    // Only the records after the head, and their bars, are deleted here.
    iWatch.reset();
    DropSegmentBars();
}

void NFTPProgressbarManager::SetupProgressbarManagerForMTM(CFtpClient* client, QProgressBar* indicator) {
    // The old watch and the old segment bars are cleared before the new indicator is stored,
    // because DropSegmentBars walks the old head's list. The old head record is deleted just
    // after.
    iWatch.reset();
    DropSegmentBars();
    ftp = client;
    progress = indicator;
    view = indicator != nullptr ? indicator->parentWidget() : nullptr;
    delete segments.progress;
    segments.progress = nullptr;
    if (indicator != nullptr) {
        // The bars stand in the indicator's place while it hides under them: its layout keeps placing it.
        QSizePolicy policy = indicator->sizePolicy();
        // While the indicator is hidden, its layout still reserves its place, and that place is
        // where the segment bars are drawn.
        policy.setRetainSizeWhenHidden(true);
        indicator->setSizePolicy(policy);
        iWatch = std::make_unique<PlaceWatch>(*this, indicator, view);
        const QRect frame = indicator->geometry();
        // The head record stands for the indicator itself and keeps its frame from attach time.
        // The scaling in ModifyProgressbar measures the segment clients' barStart and barWidth
        // against originX and frameWidth.
        auto* head = new DividableProgressbar(indicator, static_cast<int16_t>(frame.width()));
        head->originX = static_cast<float>(static_cast<int16_t>(frame.x()));
        head->originY = static_cast<float>(frame.y());
        head->height = static_cast<float>(frame.height());
        head->frameWidth = static_cast<float>(frame.width());
        segments.progress = head;
    }
    // Set even when the indicator is null. In that case there is no head record, and every drawing
    // call returns early.
    segments.owner = client;
}

bool NFTPProgressbarManager::SetAllProgressIndicatorState(bool indeterminate) {
    if (segments.progress == nullptr)
        return false;
    // The head record's bar is the indicator itself, held in progress. The other records' bars
    // come from Drawn, and a bar already destroyed is skipped.
    for (DividableProgressbar* record = segments.progress; record != nullptr; record = record->next)
        if (QProgressBar* bar = record == segments.progress ? progress.data() : Drawn(record))
            SetIndeterminate(bar, indeterminate);
    return true;
}

LBProgressBar* NFTPProgressbarManager::DuplicateProgress(const QProgressBar* indicator, float x,
                                                         float width) const {
    if (view.isNull() || indicator == nullptr)
        return nullptr;
    // Parented to view, so the bar goes with the indicator's parent. Until addControl records it,
    // the caller must delete it.
    auto* bar = new LBProgressBar(view);
    bar->setRange(0, kPercentRange);
    bar->setIndeterminate(false);
    bar->setDoubleValue(0);
    // Uses the indicator's row y and height. The width is one pixel narrower, but at least 1; for
    // example, x 120.4 and width 80.6 give x 120 and width 80.
    bar->setGeometry(static_cast<int>(std::lround(x)), indicator->y(),
                     std::max(1, static_cast<int>(std::lround(width)) - 1), indicator->height());
    bar->show();
    return bar;
}

// Appends the new record at the end of the head's list and points slot 0..3 (segment 1..4) at it.
// An earlier record in that slot stays in the list. The new Drawing starts with share 0 until
// SetShare sets it.
bool NFTPProgressbarManager::addControl(LBProgressBar* bar, int16_t x, int slot) {
    DividableProgressbar* head = segments.progress;
    if (head == nullptr || slot < 0 || slot > 3)
        return false;
    auto* record = new DividableProgressbar(bar, x);
    DividableProgressbar* last = head;
    while (last->next != nullptr)
        last = last->next;
    last->next = record;
    head->parts[slot] = record;
    iBars.push_back({record, bar, 0});
    return true;
}

// Linear search by record address; returns null for a record that has no Drawing.
NFTPProgressbarManager::Drawing* NFTPProgressbarManager::DrawingOf(const DividableProgressbar* record) {
    for (Drawing& drawing : iBars)
        if (drawing.record == record)
            return &drawing;
    return nullptr;
}

void NFTPProgressbarManager::SetShare(const DividableProgressbar* record, double share) {
    if (Drawing* drawing = DrawingOf(record))
        drawing->share = share;
}

// Each segment client's barMarker carries its request: 1 asks for a new bar, 2 asks to move its
// existing bar, and any other value is left alone. A request that has been handled is reset to 0.
void NFTPProgressbarManager::ModifyProgressbar() {
    if (progress.isNull())
        return;
    // The segment bars take the indicator's place while the download runs.
    NAppHelp::StopProgress(progress);
    DividableProgressbar* head = segments.progress;
    if (head == nullptr)
        return;
    // Held while the segment clients and the record list are read and changed.
    const std::lock_guard<std::mutex> hold(segments.ListLock());
    // Marks the indicator's present place as laid out, so the watch does not lay out again over
    // the bars placed here.
    if (iWatch != nullptr)
        iWatch->Seen(progress->geometry());
    for (int slot = 0; slot < 4; ++slot) {
        // SegmentClient takes segment numbers from 1, and slots count from 0.
        CFtpSegmentClient* client = segments.SegmentClient(slot + 1);
        if (client == nullptr)
            continue;
        const int16_t request = client->barMarker.load();
        // The engine divides the frame the indicator had when the manager was attached; a row laid out
        // since has moved or resized it, and the bars cover it where it stands now.
        const double scale =
            head->frameWidth > 0 ? progress->width() / static_cast<double>(head->frameWidth) : 1;
        const float x = static_cast<float>(progress->x() + (client->barStart - head->originX) * scale);
        const float width = static_cast<float>(client->barWidth * scale);
        // The share lets recalcProgressBars size the bar again at any later indicator width. It is
        // 0 when the frame width is unknown, and the bar then keeps its own width.
        const double share = head->frameWidth > 0 ? client->barWidth / head->frameWidth : 0;
        if (request == 2) {
            // A moved bar keeps its y and height; only x and width follow the client. If no bar is
            // drawn for the slot, the marker is still cleared.
            if (LBProgressBar* bar = Drawn(head->parts[slot]))
                bar->setGeometry(static_cast<int>(std::lround(x)), bar->y(),
                                 std::max(1, static_cast<int>(std::lround(width)) - 1), bar->height());
            SetShare(head->parts[slot], share);
            client->barMarker = 0;
        } else if (request == 1) {
            LBProgressBar* bar = DuplicateProgress(progress, x, width);
            // On failure the slot is emptied and the marker stays at 1.
            if (bar == nullptr || !addControl(bar, static_cast<int16_t>(std::lround(x)), slot)) {
                // Asked again at the next call.
                delete bar;
                head->parts[slot] = nullptr;
                continue;
            }
            SetShare(head->parts[slot], share);
            client->barMarker = 0;
        }
    }
}

bool NFTPProgressbarManager::UpdateProgress(int segment, double bytes) {
    DividableProgressbar* head = segments.progress;
    if (segment < 1 || segment > 4 || head == nullptr)
        return false;
    const std::lock_guard<std::mutex> hold(segments.ListLock());
    // Bytes are clamped to 0..2147483647 before narrowing to int, so 3e9 becomes 2147483647 and -5
    // becomes 0. The completion flag comes from the segment record.
    const bool completed =
        segments.UpdateProgress(segment, static_cast<int>(std::clamp(bytes, 0.0, 2147483647.0)));
    // The bar shows the record's percent, clamped to 0..100.
    if (DividableProgressbar* part = head->parts[segment - 1])
        if (LBProgressBar* bar = Drawn(part))
            bar->setDoubleValue(std::clamp<double>(part->percent.Read(), 0, kPercentRange));
    return completed;
}

// Goes through the QPointer, so a bar already destroyed with its view reads as null even while its
// Drawing remains.
LBProgressBar* NFTPProgressbarManager::Drawn(const DividableProgressbar* record) const {
    for (const Drawing& drawing : iBars)
        if (drawing.record == record)
            return drawing.bar.data();
    return nullptr;
}

// Counts the records after the head whose bars still exist; the head is the indicator and is not
// counted.
int NFTPProgressbarManager::SegmentBarCount() const {
    int count = 0;
    for (const DividableProgressbar* record = segments.progress; record != nullptr; record = record->next)
        count += record != segments.progress && Drawn(record) != nullptr ? 1 : 0;
    return count;
}

// Deletes every bar and record after the head and keeps the head with its frame. It then empties
// the slots so that no part points at a deleted record. Each bar is looked up before its record is
// deleted, because Drawn matches by address.
void NFTPProgressbarManager::DropSegmentBars() {
    DividableProgressbar* head = segments.progress;
    if (head == nullptr)
        return;
    for (DividableProgressbar* record = head->next; record != nullptr;) {
        DividableProgressbar* next = record->next;
        delete Drawn(record);
        delete record;
        record = next;
    }
    iBars.clear();
    head->next = nullptr;
    std::fill(std::begin(head->parts), std::end(head->parts), nullptr);
}

bool NFTPProgressbarManager::removeControls() {
    DividableProgressbar* head = segments.progress;
    if (head == nullptr || progress.isNull())
        return false;
    {
        const std::lock_guard<std::mutex> hold(segments.ListLock());
        DropSegmentBars();
    }
    // The indicator gets back the head record's x and width, which are the attach-time frame or
    // the x from the last layout, together with its current y and height.
    progress->setGeometry(static_cast<int>(head->originX), progress->y(), static_cast<int>(head->frameWidth),
                          progress->height());
    NAppHelp::StartProgress(progress);
    if (!view.isNull())
        view->update();
    return true;
}

// True only while the segment record's activeShared reads non-zero and both the head record and
// the indicator exist.
bool NFTPProgressbarManager::SegmentsShown() {
    return segments.activeShared.Read() != 0 && segments.progress != nullptr && !progress.isNull();
}

bool NFTPProgressbarManager::BrowserHasCollapsed() {
    if (!SegmentsShown())
        return false;
    const std::lock_guard<std::mutex> hold(segments.ListLock());
    // Empty slots are null, and Drawn gives null for them, because no Drawing has a null record.
    for (const DividableProgressbar* part : segments.progress->parts)
        if (LBProgressBar* bar = Drawn(part))
            bar->hide();
    return true;
}

bool NFTPProgressbarManager::BrowserHasUncollapsed() {
    if (!SegmentsShown())
        return false;
    {
        const std::lock_guard<std::mutex> hold(segments.ListLock());
        for (const DividableProgressbar* part : segments.progress->parts)
            if (LBProgressBar* bar = Drawn(part)) {
                // A bar whose parent is no longer the view is put back under it before it is
                // shown.
                if (bar->parentWidget() != view.data() && !view.isNull())
                    bar->setParent(view);
                bar->show();
            }
    }
    // The indicator may have moved while the bars were hidden, so they are laid out again over its
    // current place.
    recalcProgressBars();
    return true;
}

void NFTPProgressbarManager::recalcProgressBars() {
    DividableProgressbar* head = segments.progress;
    if (head == nullptr || progress.isNull())
        return;
    // removeControls puts the indicator back at this x, and ModifyProgressbar measures client
    // offsets from it.
    head->originX = static_cast<float>(progress->x());
    if (iWatch != nullptr)
        iWatch->Seen(progress->geometry());
    // Neighbouring bars overlap by their borders, so that the parts read as one divided bar.
    int x = progress->x() - 1;
    // Follows the list in the order the bars were added, not slot order. Example: the indicator is
    // at x 50 and 600 wide, with shares 0.25 and 0.75. The first bar goes at x 49 with width 149,
    // and the second at 49 + 147 = 196 with width 449.
    for (const DividableProgressbar* record = head->next; record != nullptr; record = record->next) {
        const Drawing* drawing = DrawingOf(record);
        if (drawing == nullptr || drawing->bar == nullptr)
            continue;
        LBProgressBar* bar = drawing->bar.data();
        const int width =
            drawing->share > 0
                ? std::max(1, static_cast<int>(std::lround(drawing->share * progress->width())) - 1)
                : bar->width();
        bar->setGeometry(x, progress->y(), width, progress->height());
        x += width - 2;
    }
}
