#include "platform/sound/Sounds.h"

#include <canberra.h>

#include <QApplication>
#include <QFileInfo>

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace {

std::mutex gMutex;
QString gLastRequest;
std::atomic<uint32_t> gNextId{1};

extern "C" void IgnoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

// The desktop's sound library reaches the sound card through ALSA, which prints every failure to standard
// error itself: with no card at all, eight lines for each sound. The library reports the failure to its
// caller as well, so the lines say nothing the program does not know. ALSA is loaded here (and kept) before
// the sound library loads it, so that its messages go nowhere for as long as the program runs; a system
// without ALSA has nothing to quieten.
void QuietenSoundCardLibrary() {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (alsa == nullptr)
        return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
        set(&IgnoreSoundLibraryError);
}

// Made on first use and kept for the process: the library's own threads keep playing after a call returns.
ca_context* Context() {
    static ca_context* context = [] {
        QuietenSoundCardLibrary();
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

uint32_t PlayFile(const QString& path, uint32_t previous, bool* playable) {
    Remember(path);
    const uint32_t id = gNextId++;
    if (playable != nullptr)
        *playable = false;
    // Only a regular file: the library reads the file before it returns, and a named pipe or a device would
    // hold the caller up for ever.
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return id;
    ca_context* context = Context();
    if (context == nullptr)
        return id;
    if (previous != 0)
        ca_context_cancel(context, previous);
    const int played = ca_context_play(context, id, CA_PROP_MEDIA_FILENAME, path.toUtf8().constData(), nullptr);
    // A missing sound device is no fault of the file: only a file the library cannot read is refused.
    if (playable != nullptr)
        *playable = played != CA_ERROR_CORRUPT && played != CA_ERROR_NOTSUPPORTED && played != CA_ERROR_IO &&
                    played != CA_ERROR_ACCESS;
    return id;
}

void StopFile(uint32_t sound) {
    if (sound == 0)
        return;
    if (ca_context* context = Context())
        ca_context_cancel(context, sound);
}

void SystemBeep() {
    Remember(QString::fromLatin1(kSystemBeep));
    QApplication::beep();
}

QString LastRequest() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLastRequest;
}

} // namespace sound
