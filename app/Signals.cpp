#include "app/Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gSignalPipe[2] = {-1, -1};
constexpr char kListSessionsByte = 'U';
constexpr char kQuitByte = 'Q';

void IgnoreSignal(int) {}

void WriteSignalByte(int signal) {
    const int saved = errno;
    const char byte = signal == SIGUSR1 ? kListSessionsByte : kQuitByte;
    // A full pipe already holds a request of each kind worth reading; the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

void Install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A logout's SIGTERM must not make a read or write of the main thread fail half-way with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}
} // namespace

void InstallSignalHandlers() {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the requests cannot reach the main loop; SIGUSR1 must still not end the program.
        gSignalPipe[0] = gSignalPipe[1] = -1;
        Install(SIGPIPE, IgnoreSignal);
        Install(SIGUSR1, IgnoreSignal);
        return;
    }
    Install(SIGPIPE, IgnoreSignal);
    Install(SIGUSR1, WriteSignalByte);
    Install(SIGTERM, WriteSignalByte);
    Install(SIGINT, WriteSignalByte);
}

void WatchSignalsOnMainLoop(std::function<void()> quit, std::function<void()> listSessions) {
    if (gSignalPipe[0] < 0 || QCoreApplication::instance() == nullptr)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit, listSessions] {
        char bytes[64];
        bool quitAsked = false;
        bool listAsked = false;
        for (;;) {
            const ssize_t count = ::read(gSignalPipe[0], bytes, sizeof bytes);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            for (ssize_t i = 0; i < count; ++i)
                (bytes[i] == kListSessionsByte ? listAsked : quitAsked) = true;
        }
        if (listAsked && listSessions)
            listSessions();
        if (quitAsked && quit)
            quit();
    });
}
