/*
 * Keeps the pool's clients in iClients as shared pointers, lends one by setting its iOwner, and
 * takes it back by clearing iOwner and stamping iReleaseTime from Now(). Clients go on the minute
 * sweep or through DeallocClient. A destroyed client that had a session leaves an EndedSession, so
 * HoldsSession counts that server for kSessionEndSeconds more. Share hands an abort thread its own
 * reference, which keeps the client alive after the pool erases it.
 */
#include "queue/pool/NClientManager.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

NClientManager::NClientManager() {
    sweep.setInterval(kSweepIntervalMs);
    QObject::connect(&sweep, &QTimer::timeout, [this] { CheckForUnusedClients(); });
    sweep.start();
}

NClientManager::~NClientManager() {
    // Stopped before clearing, so no sweep runs over a half-emptied list.
    sweep.stop();
    iClients.clear();
}

double NClientManager::Now() const {
    if (clock)
        return clock();
    using namespace std::chrono;
    // A steady clock: only differences are taken, and a change of the wall clock cannot shift
    // them.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

bool IsFree(const NClient& client) {
    // A client whose abort thread still runs counts as held even with no owner.
    return client.iOwner == nullptr && !client.iAborting.load();
}

} // namespace

NClient* NClientManager::RetainClient(const CServerInfo* info, const void* owner) {
    for (const auto& client : iClients) {
        // A winding-down client is passed over, because a new command on it would wait on the main
        // thread.
        if (IsFree(*client) && !client->WindingDown() && client->UsesServer(info)) {
            client->iOwner = owner;
            return client.get();
        }
    }
    // With a null info the protocol's own path runs, which leaves the client empty; the caller
    // then deallocates it.
    auto client = factory && info != nullptr ? std::make_shared<NClient>(info, factory(*info))
                                             : std::make_shared<NClient>(info);
    client->iOwner = owner;
    iClients.push_back(client);
    return client.get();
}

NClientManager::Lending NClientManager::WouldLend(const CServerInfo* info) const {
    Lending lending = Lending::New;
    for (const auto& client : iClients) {
        if (!IsFree(*client) || !client->UsesServer(info))
            continue;
        if (!client->WindingDown())
            return Lending::Now;
        // A worker that has not returned long after its command ended is not waited for.
        if (client->iReleaseTime && Now() - *client->iReleaseTime < kWindDownWaitSeconds)
            lending = Lending::Soon;
    }
    return lending;
}

bool NClientManager::HoldsLiveSession(const CServerInfo* info) const {
    return info != nullptr && std::any_of(iClients.begin(), iClients.end(), [info](const auto& client) {
               CFtpClient* ftp = client->iFtp();
               return ftp != nullptr && ftp->connected.Read() && ftp->serverInfo &&
                      NClient::SameLogin(*ftp->serverInfo, *info);
           });
}

bool NClientManager::HoldsSession(const CServerInfo* info) {
    if (info == nullptr)
        return false;
    const double now = Now();
    // Pruned first: ended at 10.0, now 13.0, 3.0 >= 3.0, so that record goes.
    std::erase_if(iEnded,
                  [now](const EndedSession& ended) { return now - ended.time >= kSessionEndSeconds; });
    return HoldsLiveSession(info) ||
           std::any_of(iEnded.begin(), iEnded.end(),
                       [info](const EndedSession& ended) { return NClient::SameLogin(ended.server, *info); });
}

void NClientManager::ReleaseClient(const NClient* client, const void* owner) {
    if (client == nullptr)
        return;
    for (const auto& pooled : iClients) {
        // The owner must match too, so a handback from a task that no longer holds the client
        // changes nothing.
        if (pooled->ContainsSameFTP(client) && pooled->iOwner == owner) {
            pooled->iOwner = nullptr;
            pooled->iReleaseTime = Now();
            return;
        }
    }
}

void NClientManager::DeallocClient(const NClient* client) {
    if (client == nullptr)
        return;
    auto found = std::find_if(iClients.begin(), iClients.end(), [client](const auto& pooled) {
        return pooled.get() == client || pooled->ContainsSameFTP(client);
    });
    if (found == iClients.end())
        return;
    // The server is copied before the erase, since the client's own record goes with it.
    if (const CFtpClient* ftp = (*found)->iFtp(); (*found)->iHadSession && ftp && ftp->serverInfo)
        iEnded.push_back({*ftp->serverInfo, Now()});
    iClients.erase(found);
}

std::shared_ptr<NClient> NClientManager::Share(const NClient* client) const {
    for (const auto& pooled : iClients)
        if (pooled.get() == client)
            return pooled;
    return nullptr;
}

void NClientManager::CheckForUnusedClients() {
    const double now = Now();
    std::erase_if(iClients, [now](const auto& client) {
        // Handed back at 100, now 461: 100 − 461 = −361 < −360, so it goes. A client never handed
        // back has no iReleaseTime and is never swept.
        return client->iOwner == nullptr && !client->iAborting.load() && client->iReleaseTime &&
               *client->iReleaseTime - now < -kIdleLimitSeconds;
    });
}
