#include "foundation/files/LocalWrites.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

// A writer that waits looks at its stop request this often: nothing tells it of a stop.
constexpr auto kStopLook = std::chrono::milliseconds(100);

struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::string> claimed;
    // Apart from the claims' lock: listeners are called once a claim is gone, while others claim.
    std::mutex listenersMutex;
    std::map<const LocalWrites::Listener*, std::function<void()>> listeners;
};

Registry& Shared() {
    // Never destroyed: a copier's thread may still let its claim go while the process ends.
    static Registry* registry = new Registry;
    return *registry;
}

bool Within(const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer.back() == '/' || inner[outer.size()] == '/');
}

// One item written while the other is: the same item, or one inside the other.
bool Overlap(const std::string& a, const std::string& b) {
    return a == b || Within(a, b) || Within(b, a);
}

bool Taken(const Registry& registry, const std::string& key) {
    return std::any_of(registry.claimed.begin(), registry.claimed.end(),
                       [&](const std::string& other) { return Overlap(key, other); });
}

} // namespace

LocalWrites::Claim::~Claim() {
    Registry& registry = Shared();
    {
        std::lock_guard lock(registry.mutex);
        const auto at = std::find(registry.claimed.begin(), registry.claimed.end(), iPath);
        if (at != registry.claimed.end())
            registry.claimed.erase(at);
    }
    registry.released.notify_all();
    std::lock_guard lock(registry.listenersMutex);
    for (const auto& [listener, call] : registry.listeners)
        call();
}

LocalWrites::Listener::~Listener() {
    Registry& registry = Shared();
    std::lock_guard lock(registry.listenersMutex);
    registry.listeners.erase(this);
}

std::string LocalWrites::TargetOf(const std::string& path) {
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path(); // "folder/" names the folder
    // Two spellings of one folder (a link to it, a relative step) are one place to write.
    char resolved[PATH_MAX];
    if (normal.has_parent_path() && ::realpath(normal.parent_path().c_str(), resolved) != nullptr)
        return (std::filesystem::path(resolved) / normal.filename()).string();
    return normal.string();
}

std::unique_ptr<LocalWrites::Claim> LocalWrites::TryClaim(const std::string& path) {
    const std::string key = TargetOf(path);
    Registry& registry = Shared();
    std::lock_guard lock(registry.mutex);
    if (key.empty() || Taken(registry, key))
        return nullptr;
    registry.claimed.push_back(key);
    return std::unique_ptr<Claim>(new Claim(key));
}

std::unique_ptr<LocalWrites::Claim> LocalWrites::WaitToClaim(const std::string& path,
                                                             const std::function<bool()>& stop,
                                                             const std::function<void()>& waiting) {
    const std::string key = TargetOf(path);
    if (key.empty())
        return nullptr;
    Registry& registry = Shared();
    bool told = false;
    std::unique_lock lock(registry.mutex);
    for (;;) {
        if (!Taken(registry, key)) {
            registry.claimed.push_back(key);
            return std::unique_ptr<Claim>(new Claim(key));
        }
        lock.unlock();
        if (!told && waiting)
            waiting();
        told = true;
        if (stop && stop())
            return nullptr;
        lock.lock();
        registry.released.wait_for(lock, kStopLook);
    }
}

bool LocalWrites::IsClaimed(const std::string& path) {
    const std::string key = TargetOf(path);
    Registry& registry = Shared();
    std::lock_guard lock(registry.mutex);
    return Taken(registry, key);
}

std::unique_ptr<LocalWrites::Listener> LocalWrites::OnRelease(std::function<void()> call) {
    std::unique_ptr<Listener> listener(new Listener);
    Registry& registry = Shared();
    std::lock_guard lock(registry.listenersMutex);
    registry.listeners.emplace(listener.get(), std::move(call));
    return listener;
}
