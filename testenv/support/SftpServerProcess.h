#pragma once
// The real OpenSSH sftp-server on the far end of a socket pair, serving a folder: the SFTP protocol layer
// talks to it as it talks to ssh's sftp subsystem, with no ssh, no account and no network.
//
//     testenv::SftpServerProcess server;
//     ASSERT_TRUE(server.Start(folder));
//     ... requests on server.ClientFd() ...

#include "testenv/support/ChildProcess.h"

#include <string>

namespace testenv {

class SftpServerProcess {
public:
    static constexpr const char* kProgram = "/usr/lib/openssh/sftp-server";

    SftpServerProcess() = default;
    ~SftpServerProcess();
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    // Starts the server with startFolder as its current folder. False (with a reason) when it cannot run.
    bool Start(const std::string& startFolder, std::string* error = nullptr);
    int ClientFd() const { return clientFd; }
    // Closes our end: the server sees the end of its input and exits; it is killed after a short grace.
    void Stop();

private:
    ChildProcess child;
    int clientFd = -1;
};

} // namespace testenv
