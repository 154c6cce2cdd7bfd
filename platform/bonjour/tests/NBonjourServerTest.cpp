// The network-service browser against a real avahi-daemon on a private system bus, with services announced
// by avahi-publish.
#include "platform/bonjour/NBonjour.h"

#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/WaitUntil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

// Keeps every report in arrival order, with its userData tag at the same index in tags.
class Recorder : public NBonjourDelegate {
public:
    void AddFoundHost(const QVariantMap& host, void* userData) override {
        reports << host;
        tags << userData;
    }
    // The reports about one service; other test runs on this machine may announce theirs too.
    QList<QVariantMap> About(const std::string& name) const {
        // Matches on the name field only, so a service's found report and its later removal report
        // both come back, in arrival order.
        QList<QVariantMap> found;
        for (const QVariantMap& host : reports)
            if (host.value(QStringLiteral("name")).toString() == QString::fromStdString(name))
                found << host;
        return found;
    }
    QList<QVariantMap> reports;
    QList<void*> tags;
};

// Evaluated once during static initialization, before any test in this file runs; the value itself
// is not read here.
const bool avahiDaemon = testenv::UseSharedAvahiDaemon();

class NBonjourServer : public ::testing::Test {
protected:
    // An assertion failing in SetUp skips the test body, with the daemon's error text as the
    // reason.
    void SetUp() override { ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error(); }
    // One daemon serves every test, so each test names its services with UniqueName to tell its
    // reports from those of others.
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    Recorder recorder;
};

const QString kRemoved = QStringLiteral("rmv_addr");

TEST_F(NBonjourServer, ReportsResolvedServicesWithAddressPortAndSpecAndTheirRemoval) {
    const std::string ftp = AvahiDaemon::UniqueName("Files");
    const std::string peer = AvahiDaemon::UniqueName("Peer");
    const std::string peerHost = AvahiDaemon::UniqueName("peer") + ".local";
    ASSERT_GT(avahi.PublishAddress(peerHost, "198.51.100.7"), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishService(peer, "_kestrow._tcp", 4000, {"KEST0400002121A"}, peerHost), 0)
        << avahi.Error();
    // The publisher's pid is kept so the service can be withdrawn later to provoke a removal
    // report.
    const pid_t ftpPublisher = avahi.PublishService(ftp, "_ftp._tcp", 2121);
    ASSERT_GT(ftpPublisher, 0) << avahi.Error();

    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    // Its address goes in as userData and must come back unchanged as the tag of the report.
    int tag = 0;
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."), &tag);
    EXPECT_TRUE(bonjour.IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(ftp).isEmpty(); }, 10s));
    const QVariantMap found = recorder.About(ftp).first();
    EXPECT_EQ(found.value(QStringLiteral("addr")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(found.value(QStringLiteral("port")).value<quint16>(), 2121);
    EXPECT_EQ(found.value(QStringLiteral("doma")).toString(), QStringLiteral("local."));
    EXPECT_EQ(found.value(QStringLiteral("spec")).toString(), QString())
        << "only the own type carries a spec";
    EXPECT_EQ(recorder.tags.first(), &tag);
    EXPECT_TRUE(recorder.About(peer).isEmpty());

    avahi.Unpublish(ftpPublisher);
    // The removal arrives as a second report under the same name, so the count goes from 1 to 2.
    ASSERT_TRUE(WaitUntil([&] { return recorder.About(ftp).size() == 2; }, 10s));
    const QVariantMap removed = recorder.About(ftp).last();
    EXPECT_EQ(removed.value(QStringLiteral("spec")).toString(), kRemoved);
    EXPECT_EQ(removed.value(QStringLiteral("doma")).toString(), QStringLiteral("local."));
    // A removal is marked by spec equal to kRemoved and carries no address, though the domain
    // stays.
    EXPECT_FALSE(removed.contains(QStringLiteral("addr")));

    // A new type while searching: the running search stops and the new type is searched for.
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(peer).isEmpty(); }, 10s));
    EXPECT_TRUE(bonjour.IsSearching());
    const QVariantMap own = recorder.About(peer).first();
    EXPECT_EQ(own.value(QStringLiteral("addr")).toString(), QStringLiteral("198.51.100.7"));
    EXPECT_EQ(own.value(QStringLiteral("port")).value<quint16>(), 4000);
    EXPECT_EQ(own.value(QStringLiteral("spec")).toString(), QStringLiteral("KEST0400002121A"));
    // The second search passed nullptr, so the newest tag is null.
    EXPECT_EQ(recorder.tags.last(), nullptr);

    bonjour.Stop();
    EXPECT_FALSE(bonjour.IsSearching());
    // After a stop the same object searches again.
    const qsizetype before = recorder.About(peer).size();
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return recorder.About(peer).size() > before; }, 10s));
}

TEST_F(NBonjourServer, ServiceIsReportedOnceAndRemovedOnce) {
    // The daemon may report a service again (per interface and protocol, or as its cache refreshes); the
    // delegate hears of it once, with the IPv4 address.
    const std::string name = AvahiDaemon::UniqueName("Twice");
    const pid_t publisher = avahi.PublishService(name, "_ftp._tcp", 2100);
    ASSERT_GT(publisher, 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(name).isEmpty(); }, 10s));
    // Its result is ignored: the wait only gives a duplicate report 1.5 seconds to arrive before
    // the count is checked.
    WaitUntil([&] { return recorder.About(name).size() > 1; }, 1500ms);
    ASSERT_EQ(recorder.About(name).size(), 1);
    EXPECT_EQ(recorder.About(name).first().value(QStringLiteral("addr")).toString(),
              QStringLiteral("127.0.0.1"));

    avahi.Unpublish(publisher);
    ASSERT_TRUE(WaitUntil([&] { return recorder.About(name).size() == 2; }, 10s));
    WaitUntil([&] { return recorder.About(name).size() > 2; }, 1500ms);
    EXPECT_EQ(recorder.About(name).size(), 2);
    EXPECT_EQ(recorder.About(name).last().value(QStringLiteral("spec")).toString(), kRemoved);
}

TEST_F(NBonjourServer, ADaemonThatDoesNotAnswerHoldsASearchOnlyBriefly) {
    const std::string name = AvahiDaemon::UniqueName("Paused");
    const pid_t publisher = avahi.PublishService(name, "_ftp._tcp", 2101);
    ASSERT_GT(publisher, 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    // While the daemon is paused it cannot answer, so the search call below has to give up on its
    // own.
    avahi.PauseDaemon();
    QElapsedTimer clock;
    clock.start();
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    const qint64 took = clock.elapsed();
    // Resumed right after the measurement, before any check, so the daemon runs for the rest of
    // this test and for later ones.
    avahi.ContinueDaemon();
    EXPECT_LT(took, 5000) << "the window waited for a daemon that does not answer";
    // A search whose request went unanswered leaves the object not searching.
    EXPECT_FALSE(bonjour.IsSearching());

    // Answering again, the daemon is asked again by the next search.
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    EXPECT_TRUE(bonjour.IsSearching());
    EXPECT_TRUE(WaitUntil([&] { return !recorder.About(name).isEmpty(); }, 10s));
    avahi.Unpublish(publisher);
}

} // namespace
