#include "localtools/NFWManager.h"

#include "foundation/util/CorrectIndexing.h"

#include <QFile>
#include <QTimer>

#include <sys/stat.h>

namespace {
// The content-modification date with its nanoseconds, so that two saves within one second both count.
std::optional<timespec> ModificationDate(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_mtim;
}

bool SameDate(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace

NWFolder2::NWFolder2(const QString& folder, QObject* target, Action action, std::shared_ptr<void> data,
                     std::chrono::milliseconds delay)
    : pFolder(folder), iTarget(target), iAction(std::move(action)),
      pData(data ? std::move(data) : std::make_shared<QString>(QString::fromLatin1(kEmptyData))),
      pLastModTime(ModificationDate(folder)) {
    iDelay = new QTimer(this);
    iDelay->setSingleShot(true);
    // A coarse timer may fire a twentieth early: the call would come before the quiet the burst is given.
    iDelay->setTimerType(Qt::PreciseTimer);
    iDelay->setInterval(delay);
    connect(iDelay, &QTimer::timeout, this, [this] { ItemChanged(); });
    iWatcher = GTMFileSystemKQueue::Create(
        folder, kGTMFileSystemKQueueAllEvents, true,
        [this](GTMFileSystemKQueue*, uint32_t events) { CallbackForQueue(events); });
}

NWFolder2::~NWFolder2() = default;

void NWFolder2::CallbackForQueue(uint32_t events) {
    if (events == kGTMFileSystemKQueueAttributeChangeEvent)
        return;
    // Each event puts the call off again: a burst gives one call, after its last event.
    iDelay->stop();
    if (!pFolder.isEmpty())
        iDelay->start();
}

void NWFolder2::ItemChanged() {
    if (!pFolder.isEmpty()) {
        if (const std::optional<timespec> date = ModificationDate(pFolder)) {
            if (pLastModTime && SameDate(*date, *pLastModTime))
                return;
            pLastModTime = date;
        }
    }
    if (iTarget.isNull() || !iAction)
        return;
    // The client hears of it after this call has returned, as the watch may go in its action.
    QMetaObject::invokeMethod(
        iTarget.data(), [action = iAction, data = pData] { action(data); }, Qt::QueuedConnection);
}

bool NFWManager::AddFolder(const QString& folder, QObject* target, NWFolder2::Action action,
                           std::shared_ptr<void> data, bool requireWatch) {
    if (IsWatched(folder))
        return false;
    auto watch = std::make_unique<NWFolder2>(folder, target, std::move(action), std::move(data), iDelay);
    if (requireWatch && !watch->IsWatching())
        return false;
    iWatchers.push_back(std::move(watch));
    return true;
}

bool NFWManager::RemoveFolder(const QString& folder) {
    const std::ptrdiff_t index = IndexOfObject(iWatchers, folder);
    if (index == kNotFoundIndex)
        return false;
    iWatchers[size_t(index)]->ClearFolder();
    iWatchers.erase(iWatchers.begin() + index);
    return true;
}

bool NFWManager::IsWatched(const QString& folder) const {
    return ContainsObject(iWatchers, folder);
}
