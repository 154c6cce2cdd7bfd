// The network-service browser where the daemon is not there: the rest of the program goes on without it.
#include "platform/bonjour/NBonjour.h"

#include "testenv/support/PrivateBus.h"
#include "testenv/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class Recorder : public NBonjourDelegate {
public:
    void AddFoundHost(const QVariantMap& host, void*) override { reports << host; }
    QList<QVariantMap> reports;
};

TEST(NBonjourWithoutDaemon, IsNotSearchingAndReportsNothing) {
    // A system bus without the daemon on it.
    testenv::PrivateBus bus(testenv::PrivateBus::Kind::System);
    std::string error;
    ASSERT_TRUE(bus.Start(&error)) << error;
    Recorder recorder;
    NBonjour bonjour;
    bonjour.SetDelegate(&recorder);
    bonjour.SearchForServicesOfType(QStringLiteral("_ftp._tcp."));
    EXPECT_FALSE(bonjour.IsSearching());
    bonjour.SearchForServicesOfType(QStringLiteral("_kestrow._tcp."));
    EXPECT_FALSE(bonjour.IsSearching());
    testenv::WaitUntil([&] { return !recorder.reports.isEmpty(); }, 300ms);
    EXPECT_TRUE(recorder.reports.isEmpty());
    bonjour.Stop();
}

} // namespace
