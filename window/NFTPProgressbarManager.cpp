#include "window/NFTPProgressbarManager.h"

#include "foundation/prefs/NAppHelp.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kPercentRange = 100;

void SetIndeterminate(QProgressBar* bar, bool indeterminate) {
    if (auto* striped = dynamic_cast<LBProgressBar*>(bar))
        striped->setIndeterminate(indeterminate);
    else
        bar->setRange(0, indeterminate ? 0 : kPercentRange);
}

} // namespace

NFTPProgressbarManager::~NFTPProgressbarManager() {
    DropSegmentBars();
}

void NFTPProgressbarManager::SetupProgressbarManagerForMTM(CFtpClient* client, QProgressBar* indicator) {
    DropSegmentBars();
    ftp = client;
    progress = indicator;
    view = indicator != nullptr ? indicator->parentWidget() : nullptr;
    delete segments.progress;
    segments.progress = nullptr;
    if (indicator != nullptr) {
        const QRect frame = indicator->geometry();
        auto* head = new DividableProgressbar(indicator, static_cast<int16_t>(frame.width()));
        head->originX = static_cast<float>(static_cast<int16_t>(frame.x()));
        head->originY = static_cast<float>(frame.y());
        head->height = static_cast<float>(frame.height());
        head->frameWidth = static_cast<float>(frame.width());
        segments.progress = head;
    }
    segments.owner = client;
}

bool NFTPProgressbarManager::SetAllProgressIndicatorState(bool indeterminate) {
    if (segments.progress == nullptr)
        return false;
    for (DividableProgressbar* record = segments.progress; record != nullptr; record = record->next)
        if (QProgressBar* bar = record == segments.progress ? progress.data() : Drawn(record))
            SetIndeterminate(bar, indeterminate);
    return true;
}

LBProgressBar* NFTPProgressbarManager::DuplicateProgress(const QProgressBar* indicator, float x,
                                                         float width) const {
    if (view.isNull() || indicator == nullptr)
        return nullptr;
    auto* bar = new LBProgressBar(view);
    bar->setRange(0, kPercentRange);
    bar->setIndeterminate(false);
    bar->setDoubleValue(0);
    bar->setGeometry(static_cast<int>(std::lround(x)), indicator->y(),
                     std::max(1, static_cast<int>(std::lround(width)) - 1), indicator->height());
    bar->show();
    return bar;
}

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
    iBars.emplace_back(record, bar);
    return true;
}

void NFTPProgressbarManager::ModifyProgressbar() {
    if (progress.isNull())
        return;
    // The segment bars take the indicator's place while the download runs.
    NAppHelp::StopProgress(progress);
    DividableProgressbar* head = segments.progress;
    if (head == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(segments.ListLock());
    for (int slot = 0; slot < 4; ++slot) {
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
        if (request == 2) {
            if (LBProgressBar* bar = Drawn(head->parts[slot]))
                bar->setGeometry(static_cast<int>(std::lround(x)), bar->y(),
                                 std::max(1, static_cast<int>(std::lround(width)) - 1), bar->height());
            client->barMarker = 0;
        } else if (request == 1) {
            LBProgressBar* bar = DuplicateProgress(progress, x, width);
            if (bar == nullptr || !addControl(bar, static_cast<int16_t>(std::lround(x)), slot)) {
                // Asked again at the next call.
                delete bar;
                head->parts[slot] = nullptr;
                continue;
            }
            client->barMarker = 0;
        }
    }
}

bool NFTPProgressbarManager::UpdateProgress(int segment, double bytes) {
    DividableProgressbar* head = segments.progress;
    if (segment < 1 || segment > 4 || head == nullptr)
        return false;
    const std::lock_guard<std::mutex> hold(segments.ListLock());
    const bool completed =
        segments.UpdateProgress(segment, static_cast<int>(std::clamp(bytes, 0.0, 2147483647.0)));
    if (DividableProgressbar* part = head->parts[segment - 1])
        if (LBProgressBar* bar = Drawn(part))
            bar->setDoubleValue(std::clamp<double>(part->percent.Read(), 0, kPercentRange));
    return completed;
}

LBProgressBar* NFTPProgressbarManager::Drawn(const DividableProgressbar* record) const {
    for (const auto& [drawnBy, bar] : iBars)
        if (drawnBy == record)
            return bar.data();
    return nullptr;
}

int NFTPProgressbarManager::SegmentBarCount() const {
    int count = 0;
    for (const DividableProgressbar* record = segments.progress; record != nullptr; record = record->next)
        count += record != segments.progress && Drawn(record) != nullptr ? 1 : 0;
    return count;
}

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
    progress->setGeometry(static_cast<int>(head->originX), progress->y(), static_cast<int>(head->frameWidth),
                          progress->height());
    NAppHelp::StartProgress(progress);
    if (!view.isNull())
        view->update();
    return true;
}

bool NFTPProgressbarManager::SegmentsShown() {
    return segments.activeShared.Read() != 0 && segments.progress != nullptr && !progress.isNull();
}

bool NFTPProgressbarManager::BrowserHasCollapsed() {
    if (!SegmentsShown())
        return false;
    const std::lock_guard<std::mutex> hold(segments.ListLock());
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
                if (bar->parentWidget() != view.data() && !view.isNull())
                    bar->setParent(view);
                bar->show();
            }
    }
    recalcProgressBars();
    return true;
}

void NFTPProgressbarManager::recalcProgressBars() {
    DividableProgressbar* head = segments.progress;
    if (head == nullptr || progress.isNull())
        return;
    head->originX = static_cast<float>(progress->x());
    // Neighbouring bars overlap by their borders, so that the parts read as one divided bar.
    int x = progress->x() - 1;
    for (DividableProgressbar* record = head->next; record != nullptr; record = record->next)
        if (LBProgressBar* bar = Drawn(record)) {
            bar->move(x, progress->y());
            x += bar->width() - 2;
        }
}
