/*
 * Tests how the client pool lends, keeps and destroys clients. A free client is lent again only to
 * a record matching it in every setting the cases change, while the remote folder may differ, and
 * a held client stays with its owner until that same owner releases it. Several tests replace the
 * pool's clock with a local `now` in seconds, so release times, the sweep of idle clients, the
 * brief wait for a winding-down client and the memory of ended sessions can be checked without
 * waiting. Each test builds its own pool, so no clients carry over between tests.
 */
#include "queue/pool/NClientManager.h"
#include "engine/EngineConstants.h"
#include "queue/tests/pool/FakeClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using pooltest::Record;

namespace {

// A and B are two distinct addresses that serve only as owner identities; the array's contents are
// never read here.
int owners[4];
const void* const A = &owners[0];
const void* const B = &owners[1];

// A copy of the record with one setting changed.
CServerInfo With(const CServerInfo& record, const std::function<void(CServerInfo&)>& change) {
    // Changing a copy keeps `base` as it was for every other case.
    CServerInfo changed = record;
    change(changed);
    return changed;
}

TEST(NClientManager, LendsAFreeClientOnlyForTheSameProtocolHostPortUserAndPassword) {
    const CServerInfo base = Record(kServerProtocolFtp, "files.test:2121", "ann");
    struct Case {
        const char* what;
        CServerInfo record;
        bool reused;
    };
    const Case cases[] = {
        {"the same record", Record(kServerProtocolFtp, "files.test:2121", "ann"), true},
        {"SFTP", Record(kServerProtocolSftp, "files.test:2121", "ann"), false},
        {"FTP over TLS", Record(kServerProtocolFtpTls, "files.test:2121", "ann"), false},
        {"another port", Record(kServerProtocolFtp, "files.test:21", "ann"), false},
        {"no port", Record(kServerProtocolFtp, "files.test", "ann"), false},
        {"another user", Record(kServerProtocolFtp, "files.test:2121", "bob"), false},
        {"another host", Record(kServerProtocolFtp, "other.test:2121", "ann"), false},
        {"another password", Record(kServerProtocolFtp, "files.test:2121", "ann", "other"), false},
        {"a user in other case", Record(kServerProtocolFtp, "files.test:2121", "Ann"), false},
        {"another account", With(base, [](CServerInfo& r) { r.acc = "acct"; }), false},
        {"through a firewall", With(base, [](CServerInfo& r) { r.fire = 2; }), false},
        {"through a proxy", With(base, [](CServerInfo& r) { r.proxy = "gate.test@ann:pw"; }), false},
        {"clear data over TLS", With(base, [](CServerInfo& r) { r.protc = true; }), false},
        {"active data connections", With(base, [](CServerInfo& r) { r.passive = false; }), false},
        {"another name encoding", With(base, [](CServerInfo& r) { r.unicode += 1; }), false},
        {"another remote folder", With(base, [](CServerInfo& r) { r.remote = "/elsewhere"; }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pool for each case, so a client made in an earlier case can't be the one lent.
        NClientManager pool;
        NClient* first = pool.RetainClient(&base, A);
        ASSERT_NE(first->iFtp(), nullptr);
        // Never connected and now free: still only for the server it was made for.
        pool.ReleaseClient(first, A);
        NClient* second = pool.RetainClient(&c.record, B);
        EXPECT_EQ(second == first, c.reused);
        // When it isn't reused, the freed client stays in the pool beside the new one, hence two.
        EXPECT_EQ(pool.Clients().size(), c.reused ? 1u : 2u);
        EXPECT_EQ(second->iOwner, B);
        if (!c.reused)
            EXPECT_EQ(first->iOwner, nullptr);
    }
}

TEST(NClientManager, MakesTheProtocolsClientAndNoneForAnUnservedNumber) {
    struct Case {
        int protocol;
        bool made;
        bool tls;
    };
    // Number 7 is expected to get no client, and only the TLS protocol expects `tlsOn`.
    const Case cases[] = {{kServerProtocolFtp, true, false},     {kServerProtocolSftp, true, false},
                          {kServerProtocolFtpTls, true, true},   {kServerProtocolWebDav, true, false},
                          {kServerProtocolIDisk, true, false},   {kServerProtocolAmazonS3, true, false},
                          {kServerProtocolYouTube, true, false}, {7, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        const CServerInfo info = Record(c.protocol, "h", "u");
        NClient client(&info);
        ASSERT_EQ(client.iFtp() != nullptr, c.made);
        if (!c.made)
            continue;
        EXPECT_EQ(client.iFtp()->tlsOn, c.tls);
        // The client's transfer reads its segments from the NClient's own `iPM`, not from a copy.
        EXPECT_EQ(client.iFtp()->segments, &client.iPM->segments);
        EXPECT_EQ(client.iFtp()->serverInfo->protocol, c.protocol);
    }
}

TEST(NClientManager, AHeldClientIsLentToNobodyElseAndOnlyItsOwnerHandsItBack) {
    NClientManager pool;
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    NClient* held = pool.RetainClient(&info, A);
    NClient* other = pool.RetainClient(&info, B);
    EXPECT_NE(held, other);
    EXPECT_FALSE(held->ContainsSameFTP(other));

    // A release by someone who doesn't hold the client leaves its owner and its lack of a release
    // time unchanged.
    pool.ReleaseClient(held, B); // the wrong owner
    EXPECT_EQ(held->iOwner, A);
    EXPECT_FALSE(held->iReleaseTime);
    pool.ReleaseClient(held, A);
    EXPECT_EQ(held->iOwner, nullptr);
    EXPECT_TRUE(held->iReleaseTime);
    EXPECT_EQ(pool.RetainClient(&info, B), held);
}

TEST(NClientManager, CreationStampsNeverRepeat) {
    std::set<uint64_t> stamps;
    // A thousand clients made one after another must give a thousand distinct stamps.
    for (int n = 0; n < 1000; ++n)
        stamps.insert(CFtpClient().creationStamp);
    EXPECT_EQ(stamps.size(), 1000u);
}

TEST(NClientManager, SweepDestroysClientsFreeForMoreThanSixMinutes) {
    NClientManager pool;
    double now = 1000;
    pool.SetClock([&] { return now; });
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    const CServerInfo other = Record(kServerProtocolFtp, "h2", "u");
    NClient* idle = pool.RetainClient(&info, A);
    NClient* lent = pool.RetainClient(&other, B);
    pool.ReleaseClient(lent, B);
    pool.ReleaseClient(idle, A);

    now += 1;
    // Retaining at 1001 doesn't reset the release time, which stays 1000.
    EXPECT_EQ(pool.RetainClient(&other, B), lent); // lent again: its release time stays
    ASSERT_TRUE(lent->iReleaseTime);
    EXPECT_EQ(*lent->iReleaseTime, 1000);

    // At 1359, 359 seconds after both releases, nothing goes; at 1419 (419 seconds) the free
    // client goes, while the held one stays even though its release time is just as old.
    now = 1000 + 359;
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Clients().size(), 2u);
    now += 60;
    pool.CheckForUnusedClients();
    ASSERT_EQ(pool.Clients().size(), 1u);
    EXPECT_EQ(pool.Clients()[0].get(), lent); // held: never swept

    // Released again and left 361 seconds more, the last client is swept too, leaving the pool
    // empty.
    pool.ReleaseClient(lent, B);
    now += 361;
    pool.CheckForUnusedClients();
    EXPECT_TRUE(pool.Clients().empty());
}

TEST(NClientManager, AClientBeingAbortedIsNotLentAndDeallocRemovesOnlyThatClient) {
    NClientManager pool;
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    NClient* aborting = pool.RetainClient(&info, A);
    pool.ReleaseClient(aborting, A);
    // A free client marked as aborting is passed over for a new one, and the sweep here leaves
    // both in the pool.
    aborting->iAborting = true;
    NClient* fresh = pool.RetainClient(&info, B);
    EXPECT_NE(fresh, aborting);
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Clients().size(), 2u);

    // The shared reference outlives DeallocClient: after the pool drops the client, this is its
    // only owner.
    std::shared_ptr<NClient> kept = pool.Share(aborting);
    pool.DeallocClient(aborting);
    ASSERT_EQ(pool.Clients().size(), 1u);
    EXPECT_EQ(pool.Clients()[0].get(), fresh);
    EXPECT_EQ(kept.use_count(), 1); // the abort thread's reference is the last one
}

// A free client whose worker has not returned yet is waited for, not doubled by a new login, but only for
// a while; a held client is never lent; a session counts while connected and briefly after its client is
// gone.
TEST(NClientManager, AFreeClientWindingDownIsWaitedForBrieflyRatherThanDoubled) {
    NClientManager pool;
    double now = 1000;
    pool.SetClock([&] { return now; });
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    // New means a fresh client would be made, Now that a free idle one would be lent, Soon that a
    // free one is still finishing a command.
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::New);
    NClient* client = pool.RetainClient(&info, A);
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::New); // held
    pool.ReleaseClient(client, A);
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::Now);

    // A command other than idle stands for a worker still finishing; after kWindDownWaitSeconds
    // the pool stops waiting and would make a new client.
    client->iFtp()->command.Write(kCmdConnectAndDownload); // its worker still ends the command
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::Soon);
    now += NClientManager::kWindDownWaitSeconds;
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::New);
    client->iFtp()->command.Write(kCmdIdle);
    EXPECT_EQ(pool.WouldLend(&info), NClientManager::Lending::Now);
    EXPECT_EQ(pool.RetainClient(&info, B), client);

    // A session counts while the client reports connected, and only for the same user.
    EXPECT_FALSE(pool.HoldsSession(&info));
    client->iFtp()->connected.Write(true);
    EXPECT_TRUE(pool.HoldsSession(&info));
    const CServerInfo otherUser = With(info, [](CServerInfo& r) { r.user = "v"; });
    EXPECT_FALSE(pool.HoldsSession(&otherUser));

    // A destroyed client that had a session counts for a moment (the server may still count it); one that
    // was only ever refused does not.
    NClient* refused = pool.RetainClient(&info, A);
    pool.DeallocClient(refused);
    client->iHadSession = true;
    client->iFtp()->connected.Write(false);
    pool.ReleaseClient(client, B);
    EXPECT_FALSE(pool.HoldsSession(&info));
    pool.DeallocClient(client);
    EXPECT_TRUE(pool.HoldsSession(&info));
    EXPECT_FALSE(pool.HoldsLiveSession(&info));
    EXPECT_FALSE(pool.HoldsSession(&otherUser));
    now += NClientManager::kSessionEndSeconds;
    EXPECT_FALSE(pool.HoldsSession(&info));
}

} // namespace
