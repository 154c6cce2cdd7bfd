#include "platform/sound/Sounds.h"

#include <canberra.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex gMutex;
QString gLastRequest;
std::atomic<uint32_t> gNextId{1};

// Made on first use and kept for the process: the library's own threads keep playing after a call returns.
ca_context* Context() {
    static ca_context* context = [] {
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Kestrow", nullptr);
        return made;
    }();
    return context;
}

void Remember(const QString& request) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLastRequest = request;
}

} // namespace

namespace sound {

void PlayEvent(const char* eventId) {
    Remember(QString::fromLatin1(eventId));
    if (ca_context* context = Context())
        ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId, nullptr);
}

uint32_t PlayFile(const QString& path, uint32_t previous) {
    Remember(path);
    const uint32_t id = gNextId++;
    ca_context* context = Context();
    if (context == nullptr)
        return id;
    if (previous != 0)
        ca_context_cancel(context, previous);
    ca_context_play(context, id, CA_PROP_MEDIA_FILENAME, path.toUtf8().constData(), nullptr);
    return id;
}

QString LastRequest() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLastRequest;
}

} // namespace sound
