/*
 * Imitates a running instance that has stopped answering. Start makes the folder, takes an
 * exclusive flock on events.lock and listens on the Unix socket "events" without ever accepting.
 * FillQueue then connects non-blocking clients until no more fit and keeps their descriptors.
 * Stop, which the destructor also runs, closes the listener, the lock and every queued client, so
 * the lock is held exactly while the object lives.
 */
#include "testenv/support/SilentInstance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testenv {

namespace {
// snprintf cuts a path longer than sun_path rather than writing past it, and always leaves the
// copy NUL-terminated.
sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}
} // namespace

SilentInstance::~SilentInstance() {
    Stop();
}

bool SilentInstance::Start(const std::string& folder, int backlog, std::string* error) {
    socketPath = folder + "/events";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = folder + ": " + std::strerror(errno);
        return false;
    }
    lockFd = open((folder + "/events.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock already held by another process fail at once instead of blocking Start.
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = "the event lock cannot be held: " + std::string(std::strerror(errno));
        return false;
    }
    const sockaddr_un address = AddressOf(socketPath);
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd, backlog) != 0) {
        *error = socketPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int SilentInstance::FillQueue() {
    const sockaddr_un address = AddressOf(socketPath);
    // At most 64 clients are kept, the size of queued, however large the backlog given to Start
    // was.
    while (queuedCount < int(sizeof queued / sizeof *queued)) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // On a non-blocking socket, connect fails instead of waiting once the listener's queue is
        // full, which ends the loop; a failed socket() gives -1 and ends it here too.
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        queued[queuedCount++] = fd;
    }
    return queuedCount;
}

void SilentInstance::Stop() {
    for (int fd : {listenFd, lockFd})
        if (fd >= 0)
            close(fd);
    listenFd = lockFd = -1;
    for (int i = 0; i < queuedCount; ++i)
        close(queued[i]);
    queuedCount = 0;
}

} // namespace testenv
