/*
 * Runs sftp-server as a child whose standard input and output are one end of a socket pair, and
 * keeps the other end as the client descriptor. Stop closes that end so the server reads end of
 * stream and exits; a server still running after 2 seconds is killed with SIGKILL.
 */
#include "testenv/support/SftpServerProcess.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

SftpServerProcess::~SftpServerProcess() {
    Stop();
}

bool SftpServerProcess::Start(const std::string& startFolder, std::string* error) {
    // Checking the program first gives a readable reason instead of a failed start.
    if (access(kProgram, X_OK) != 0) {
        if (error)
            *error = std::string(kProgram) + " is not installed (package openssh-server)";
        return false;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = "socketpair failed";
        return false;
    }
    ChildSpec spec;
    spec.argv = {kProgram, "-d", startFolder};
    // The same socket serves as both stdin and stdout.
    spec.descriptors = {{pair[1], 0}, {pair[1], 1}};
    const bool started = child.Start(spec, error);
    // The parent's copy of the child's end is closed in every case; while it stays open, the
    // server would never see end of stream after the client closes.
    close(pair[1]);
    if (!started) {
        close(pair[0]);
        return false;
    }
    clientFd = pair[0];
    return true;
}

void SftpServerProcess::Stop() {
    if (clientFd >= 0) {
        close(clientFd);
        clientFd = -1;
    }
    if (child.IsRunning() && !child.WaitUntil(Clock::now() + std::chrono::seconds(2)))
        child.Stop(SIGKILL);
}

} // namespace testenv
