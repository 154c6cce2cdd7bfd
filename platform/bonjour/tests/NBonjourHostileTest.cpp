// The network-service browser against a real avahi-daemon under awkward timing and hostile announcements:
// the delegate stopping, restarting or destroying the browser from inside a report, stops that cross the
// pending stop notice, two browsers at once, many services at once and TXT records and names as the network
// may send them.
#include "platform/bonjour/NBonjour.h"

#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

// The spec value that marks a removal report rather than a found one.
const QString kRemoved = QStringLiteral("rmv_addr");

// Keeps every report in the order it arrived, so a test can check that found comes before removed.
// onReport lets a test act from inside the browser's own call.
class Recorder : public NBonjourDelegate {
public:
    void AddFoundHost(const QVariantMap& host, void*) override {
        // Stored before onReport runs, so a report whose handler deletes the browser is still
        // counted.
        reports << host;
        if (onReport)
            onReport(host);
    }
    // Exact match on the reported name; the order of reports is kept.
    QList<QVariantMap> About(const std::string& name) const {
        QList<QVariantMap> found;
        for (const QVariantMap& host : reports)
            if (host.value(QStringLiteral("name")).toString() == QString::fromStdString(name))
                found << host;
        return found;
    }
    QList<QVariantMap> reports;
    std::function<void(const QVariantMap&)> onReport;
};

// Evaluated during static initialisation, so the call runs before any test.
const bool avahiDaemon = testenv::UseSharedAvahiDaemon();

class NBonjourHostile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error(); }
    // Initialised before recorder, in declaration order.
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    Recorder recorder;
};

TEST_F(NBonjourHostile, DestroyedFromInsideItsOwnReport) {
    const std::string name = AvahiDaemon::UniqueName("Gone");
    ASSERT_GT(avahi.PublishService(name, "_ftp._tcp", 2121), 0) << avahi.Error();
    auto* bonjour = new NBonjour;
    bonjour->SetDelegate(&recorder);
    // Deleting the browser from inside its own report; the flag it leaves behind ends the wait
    // below.
    recorder.onReport = [&](const QVariantMap&) {
        delete bonjour;
        bonjour = nullptr;
    };
    bonjour->SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return bonjour == nullptr; }, 10s));
    // Whatever the daemon and the bus still send goes nowhere.
    WaitUntil([] { return false; }, 500ms);
    // The report that triggered the delete is the only one; nothing arrives after it.
    EXPECT_EQ(recorder.reports.size(), 1);
}

TEST_F(NBonjourHostile, StopAndNewSearchFromInsideAReport) {
    const std::string ftp = AvahiDaemon::UniqueName("Swap");
    const std::string peer = AvahiDaemon::UniqueName("SwapPeer");
    ASSERT_GT(avahi.PublishService(ftp, "_ftp._tcp", 2121), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishService(peer, "_kestrow._tcp", 4000, {"KEST0400002121A"}), 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    // Stop and a new search run from inside the report on the ftp service; the peer of the new
    // type must then be found.
    recorder.onReport = [&](const QVariantMap& host) {
        if (host.value(QStringLiteral("name")).toString() == QString::fromStdString(ftp)) {
            bonjour.Stop();
            bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
        }
    };
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(peer).isEmpty(); }, 10s));
    EXPECT_TRUE(bonjour.IsSearching());
    // The old search reports its service once, and nothing more after the Stop.
    EXPECT_EQ(recorder.About(ftp).size(), 1);
}

TEST_F(NBonjourHostile, StopBeforeTheStopNoticeLeavesTheNextSearchRunningAlone) {
    // A search for a new type while searching waits for the stop notice; a Stop and a new search before
    // that notice arrives must not be undone by it, nor leave the old browser reporting.
    const std::string ftp = AvahiDaemon::UniqueName("Stale");
    const std::string peer = AvahiDaemon::UniqueName("Fresh");
    ASSERT_GT(avahi.PublishService(ftp, "_ftp._tcp", 2121), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishService(peer, "_kestrow._tcp", 4000, {"KEST0400002121A"}), 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    // The first search starts at once. The second one, for a new type, has to wait for the first
    // search's stop notice.
    bonjour.SearchForServicesOfType(QStringLiteral("_printer._tcp."));
    ASSERT_TRUE(bonjour.IsSearching());
    bonjour.SearchForServicesOfType(QStringLiteral("_afpovertcp._tcp."));
    // Called while that notice is still pending; the ftp search that follows must win over both
    // earlier requests.
    bonjour.Stop();
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(ftp).isEmpty(); }, 10s));
    EXPECT_TRUE(bonjour.IsSearching()) << "the stale stop notice cleared the flag of the running search";
    // A new type now stops the running search; only the new type's services are reported from then on.
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(peer).isEmpty(); }, 10s));
    EXPECT_TRUE(bonjour.IsSearching());
    // Taken after the ftp search has been replaced, so every later ftp report would come from a
    // browser that should be gone.
    const qsizetype ftpReports = recorder.About(ftp).size();
    bonjour.Stop();
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    // Gives a leftover ftp browser up to 1500 ms to report before the test publishes a new ftp
    // service.
    WaitUntil([&] { return recorder.About(ftp).size() > ftpReports; }, 1500ms);
    const std::string late = AvahiDaemon::UniqueName("Late");
    // Announced only after the type changed, so any report of it could only come from an ftp
    // browser that is still alive.
    ASSERT_GT(avahi.PublishService(late, "_ftp._tcp", 2121), 0) << avahi.Error();
    WaitUntil([&] { return recorder.About(ftp).size() > ftpReports || !recorder.About(late).isEmpty(); }, 2s);
    EXPECT_EQ(recorder.About(ftp).size(), ftpReports) << "a browser of an earlier type still reports";
    EXPECT_TRUE(recorder.About(late).isEmpty()) << "a browser of an earlier type still reports";
}

TEST_F(NBonjourHostile, ServiceWithOnlyAnIPv6AddressIsNeverReportedNorFollowedAfterStop) {
    // Its resolver waits for an IPv4 address that never comes; a Stop while it waits must end it, so that
    // neither the daemon's failure notice nor the 15 s limit reaches what the Stop freed.
    const std::string host = AvahiDaemon::UniqueName("six") + ".local";
    const std::string name = AvahiDaemon::UniqueName("Six");
    const std::string other = AvahiDaemon::UniqueName("Four");
    // The host has only an IPv6 address, so the service below on it can never resolve to a dotted
    // IPv4 address.
    ASSERT_GT(avahi.PublishAddress(host, "::1"), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishService(name, "_ftp._tcp", 2121, {}, host), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishService(other, "_ftp._tcp", 2121), 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(other).isEmpty(); }, 10s));
    bonjour.Stop();
    // Holds the loop for 7 s after the Stop, so that anything still bound to the freed resolver
    // arrives while the test is watching.
    WaitUntil([] { return false; }, 7s);
    EXPECT_TRUE(recorder.About(name).isEmpty());
    // A colon would mean an IPv6 address was reported as "addr".
    for (const QVariantMap& host : recorder.reports)
        EXPECT_FALSE(host.value(QStringLiteral("addr")).toString().contains(QLatin1Char(':')));
}

TEST_F(NBonjourHostile, TwoBrowsersAtOnceEachReportOnce) {
    const std::string name = AvahiDaemon::UniqueName("Both");
    ASSERT_GT(avahi.PublishService(name, "_ftp._tcp", 2121), 0) << avahi.Error();
    Recorder other;
    NBonjour first;
    NBonjour second;
    first.SetDelegate(&recorder);
    second.SetDelegate(&other);
    first.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    // Both browsers search for the same type at once, each with its own recorder.
    second.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(
        WaitUntil([&] { return !recorder.About(name).isEmpty() && !other.About(name).isEmpty(); }, 10s));
    first.Stop();
    // Waits up to 1 s for a duplicate report caused by the Stop of the first browser.
    WaitUntil([&] { return recorder.About(name).size() > 1 || other.About(name).size() > 1; }, 1s);
    EXPECT_EQ(recorder.About(name).size(), 1);
    EXPECT_EQ(other.About(name).size(), 1);
    // Stopping one browser leaves the other one searching.
    EXPECT_TRUE(second.IsSearching());
}

TEST_F(NBonjourHostile, QuickPublishAndUnpublishNeverReportsAHalfResolvedService) {
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(AvahiDaemon::UniqueName("Blink" + std::to_string(i)));
        // Each service is withdrawn as soon as its publisher is running, so the browser may see it
        // half resolved, or not at all.
        const pid_t publisher = avahi.PublishService(names.back(), "_ftp._tcp", 2121);
        ASSERT_GT(publisher, 0) << avahi.Error();
        avahi.Unpublish(publisher);
    }
    WaitUntil([] { return false; }, 2s);
    for (const std::string& name : names) {
        const QList<QVariantMap> about = recorder.About(name);
        // Found then removed, or only removed, or nothing; a found report always has its address and port.
        for (qsizetype i = 0; i < about.size(); ++i) {
            if (about.at(i).value(QStringLiteral("spec")).toString() == kRemoved)
                continue;
            EXPECT_EQ(about.at(i).value(QStringLiteral("addr")).toString(), QStringLiteral("127.0.0.1"))
                << name;
            EXPECT_EQ(about.at(i).value(QStringLiteral("port")).value<quint16>(), 2121) << name;
            EXPECT_LT(i + 1, about.size()) << name << ": found after it was removed";
        }
    }
}

TEST_F(NBonjourHostile, FiftyServicesAtOnce) {
    const std::string host = AvahiDaemon::UniqueName("many") + ".local";
    ASSERT_GT(avahi.PublishAddress(host, "127.0.0.1"), 0) << avahi.Error();
    std::vector<std::string> names;
    std::vector<AvahiDaemon::Service> services;
    for (int i = 0; i < 50; ++i) {
        names.push_back(AvahiDaemon::UniqueName("Many" + std::to_string(i)));
        // Each service has its own port, 3000 to 3049, so a report that mixes up two services
        // shows as a wrong port.
        services.push_back({names.back(), "_ftp._tcp", 3000 + i});
    }
    ASSERT_TRUE(avahi.PublishServices(services, host)) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    const auto allFound = [&] {
        for (const std::string& name : names)
            if (recorder.About(name).isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(allFound, 20s));
    for (int i = 0; i < 50; ++i) {
        // Exactly one report each: fifty services resolving at once are neither lost nor
        // duplicated.
        ASSERT_EQ(recorder.About(names[i]).size(), 1) << names[i];
        EXPECT_EQ(recorder.About(names[i]).first().value(QStringLiteral("port")).value<quint16>(), 3000 + i);
    }
}

TEST_F(NBonjourHostile, HostileTxtRecordsAndNamesOverTheWire) {
    struct Case {
        std::string name;
        std::vector<std::string> txt;
        QString spec;
    };
    const std::string host = AvahiDaemon::UniqueName("txt") + ".local";
    ASSERT_GT(avahi.PublishAddress(host, "127.0.0.1"), 0) << avahi.Error();
    const std::string base = AvahiDaemon::UniqueName("T");
    // The expected spec of each case: an empty string for no strings at all. With strings of 15
    // and 238 bytes, the record is 1 + 15 + 1 + 238 = 255 bytes, over the 254 limit. A single
    // 200-byte string is 201 bytes, within it. Each bad UTF-8 byte becomes one replacement
    // character. Of many strings, only the first counts. The names hold a new line, a direction
    // mark and a 63-byte label, and About must still match them exactly.
    const std::vector<Case> cases = {
        {base + " no strings", {}, QString()},
        {base + " first of many",
         {"KEST0400002121A", "x=1", "y=2", "z=3"},
         QStringLiteral("KEST0400002121A")},
        {base + " bad UTF-8", {"KEST\xff\xfe"}, QStringLiteral("KEST\ufffd\ufffd")},
        {base + " whole record 255", {"KEST0400002121A", std::string(238, 'p')}, QString()},
        {base + " one of 200", {std::string(200, 'k')}, QString(200, QLatin1Char('k'))},
        {base + "\nnew line", {"KEST0400002121A"}, QStringLiteral("KEST0400002121A")},
        {base + " \u202eevil", {"KEST0400002121A"}, QStringLiteral("KEST0400002121A")},
        {(base + " " + std::string(63, 'L')).substr(0, 63),
         {"KEST0400002121A"},
         QStringLiteral("KEST0400002121A")},
    };
    for (const Case& c : cases)
        ASSERT_GT(avahi.PublishService(c.name, "_kestrow._tcp", 4000, c.txt, host), 0)
            << c.name << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    const auto allFound = [&] {
        for (const Case& c : cases)
            if (recorder.About(c.name).isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(allFound, 15s));
    for (const Case& c : cases) {
        // One report per service, so the matching by exact name held even for the names with
        // unusual characters.
        ASSERT_EQ(recorder.About(c.name).size(), 1) << c.name;
        EXPECT_EQ(recorder.About(c.name).first().value(QStringLiteral("spec")).toString(), c.spec) << c.name;
    }
}

TEST_F(NBonjourHostile, DaemonKilledMidSearchAndBackAgain) {
    const std::string before = AvahiDaemon::UniqueName("Before");
    ASSERT_GT(avahi.PublishService(before, "_ftp._tcp", 2121), 0) << avahi.Error();
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(before).isEmpty(); }, 10s));

    avahi.KillDaemon();
    // The daemon's death must clear the searching flag within 5 s.
    EXPECT_TRUE(WaitUntil([&] { return !bonjour.IsSearching(); }, 5s));
    // Searching while the daemon is away fails quietly, more than once.
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    // Neither failed search leaves the flag set.
    EXPECT_FALSE(bonjour.IsSearching());
    const qsizetype reports = recorder.reports.size();
    WaitUntil([] { return false; }, 300ms);
    // No report arrives during the 300 ms without a daemon.
    EXPECT_EQ(recorder.reports.size(), reports);

    ASSERT_TRUE(avahi.RestartDaemon()) << avahi.Error();
    const std::string after = AvahiDaemon::UniqueName("After");
    ASSERT_GT(avahi.PublishService(after, "_ftp._tcp", 2122), 0) << avahi.Error();
    // A search made after the restart reaches the new daemon; the flag is set as soon as the call
    // returns.
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    EXPECT_TRUE(bonjour.IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return !recorder.About(after).isEmpty(); }, 10s));
    // Port 2122 tells this service apart from the one found before the kill.
    EXPECT_EQ(recorder.About(after).first().value(QStringLiteral("port")).value<quint16>(), 2122);
}

} // namespace
