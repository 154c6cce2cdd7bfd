#pragma once
// One pooled protocol client: the client the server record's protocol asks for, its progress-bar manager,
// the two file-name converters, which task holds it and since when it has been free.

#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"
#include "window/NFTPProgressbarManager.h"

#include <atomic>
#include <memory>
#include <optional>

class NClient {
public:
    // The client for the record's protocol number; a number no client serves leaves iFtp empty.
    explicit NClient(const CServerInfo* info);
    // The given client (none: none) in place of the protocol's own.
    NClient(const CServerInfo* info, std::unique_ptr<CFtpClient> made);
    ~NClient();
    NClient(const NClient&) = delete;
    NClient& operator=(const NClient&) = delete;

    // A free client is lent only for the server it was made for: the same protocol (and so TLS mode), host,
    // port and user. A client that has not connected yet was never checked against that server's password,
    // so it matches only the very record it was made for.
    bool UsesServer(const CServerInfo* info) const;
    // The same user on the same server: what a server counts sessions by.
    static bool SameLogin(const CServerInfo& one, const CServerInfo& other);
    bool ContainsSameFTP(const NClient* other) const;
    // The worker has reported its command's end but has not returned yet. A new command on such a client
    // would wait on the main thread, in the worker's 100 ms polls, until it has.
    bool WindingDown() const;

    CFtpClient* iFtp() const { return ftp.get(); }

    std::unique_ptr<NFTPProgressbarManager> iPM;
    std::optional<double> iReleaseTime; // seconds of the pool's clock; none until first handed back
    const void* iOwner = nullptr;       // the task that holds the client, not owned
    // A command of the client's ended with a session open: the server counts it until its own end of the
    // connection has gone, a moment after the client is destroyed.
    bool iHadSession = false;
    // Set on the main thread while a task's abort thread disconnects the client, cleared by that thread.
    std::atomic<bool> iAborting{false};
    // Main thread only: the command now running was aborted, so it ends with 53 whatever the client says.
    bool abortRequested = false;

private:
    std::unique_ptr<CFtpClient> ftp;
    TECObjectRef localRemoteConv = nullptr;
    TECObjectRef remoteLocalConv = nullptr;
};
