#pragma once
// The pool of logged-in protocol clients of one owner (the transfer queue, or a document's previews). A task
// borrows a client for each command and hands it back when the command ends; the client stays connected,
// so the next transfer to the same server needs no new login. Clients free for more than six minutes go.
// Main thread only.

#include "queue/pool/NClient.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class NClientManager {
public:
    using Clock = std::function<double()>; // seconds
    // Makes the protocol client of a new pooled client; the protocol's own client when not set.
    using ClientFactory = std::function<std::unique_ptr<CFtpClient>(const CServerInfo& info)>;

    NClientManager();
    ~NClientManager();
    NClientManager(const NClientManager&) = delete;
    NClientManager& operator=(const NClientManager&) = delete;

    // The first free client for that server, else a new one appended; never none. A client whose command
    // is being aborted counts as held until its abort has ended.
    NClient* RetainClient(const CServerInfo* info, const void* owner);
    // Only the owner that holds the client can hand it back.
    void ReleaseClient(const NClient* client, const void* owner);
    // Destroys the client; while its abort thread still runs, when that thread has finished.
    void DeallocClient(const NClient* client);
    // What RetainClient would lend for that server: a free client now, one only once its worker has
    // returned (a new client now would be one more session, and the server may allow the user only so
    // many), or a new client.
    enum class Lending { Now, Soon, New };
    Lending WouldLend(const CServerInfo* info) const;
    // A client for that user on that server, held or free, is connected to it, or one that had a session
    // there was destroyed less than kSessionEndSeconds ago (the server may count that one still).
    bool HoldsSession(const CServerInfo* info);
    // Only a connected client counts.
    bool HoldsLiveSession(const CServerInfo* info) const;
    // Destroys the free clients handed back more than kIdleLimitSeconds ago.
    void CheckForUnusedClients();

    // The abort thread of a task keeps the client alive with this reference.
    std::shared_ptr<NClient> Share(const NClient* client) const;

    void SetClock(Clock c) { clock = std::move(c); }
    void SetClientFactory(ClientFactory f) { factory = std::move(f); }
    const std::vector<std::shared_ptr<NClient>>& Clients() const { return iClients; }

    static constexpr int kSweepIntervalMs = 60 * 1000;
    static constexpr double kIdleLimitSeconds = 360.0;
    static constexpr double kWindDownWaitSeconds = 2.0;
    static constexpr double kSessionEndSeconds = 3.0;

    double Now() const;

private:
    struct EndedSession {
        CServerInfo server;
        double time;
    };
    std::vector<EndedSession> iEnded; // oldest first

    std::vector<std::shared_ptr<NClient>> iClients; // in creation order
    QTimer sweep;
    Clock clock;
    ClientFactory factory;
};
