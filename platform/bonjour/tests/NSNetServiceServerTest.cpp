// The announcement against a real avahi-daemon on a private system bus, read back with avahi-browse.
#include "platform/bonjour/NSNetService.h"

#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

// Evaluated during static initialization, before any test runs; the value is not read in this
// file.
const bool serviceDaemon = testenv::UseSharedAvahiDaemon();

// Logs each delegate call as a short string in call order, so a test can compare the whole
// sequence at once.
class ServiceRecorder : public NSNetServiceDelegate {
public:
    void NetServiceWillPublish(NSNetService*) override { calls << "will publish"; }
    void NetServiceDidNotPublish(NSNetService*, const QString& code) override {
        // The code follows the text; the paused-daemon test expects it to begin with a minus sign.
        calls << "not published " + code;
    }
    void NetServiceDidStop(NSNetService*) override { calls << "stopped"; }
    QStringList calls;
};

class NSNetServiceServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error();
        // The daemon announces no address of its own: the services it publishes for us resolve to this one.
        static const bool hostAnnounced = avahi.PublishAddress(avahi.HostName(), "127.0.0.1") > 0;
        // hostAnnounced is a function-local static, so the address is published in the first SetUp
        // only and every later test checks that same result.
        ASSERT_TRUE(hostAnnounced) << avahi.Error();
    }
    // Browses the type afresh on each call and returns the first entry with the given name, or
    // nullopt when none is announced.
    std::optional<AvahiDaemon::Resolved> Resolved(const QString& name) {
        for (const AvahiDaemon::Resolved& service : avahi.Browse("_kestrow._tcp"))
            if (service.name == name.toStdString())
                return service;
        return std::nullopt;
    }
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    ServiceRecorder recorder;
};

TEST_F(NSNetServiceServer, PublishesOneTxtStringChangesItAndStops) {
    const QString name = QString::fromStdString(AvahiDaemon::UniqueName("Desk"));
    // An empty domain is passed, and Domain() is later expected to stay empty.
    NSNetService service(QString(), QStringLiteral("_kestrow._tcp."), name, 4000);
    service.SetDelegate(&recorder);
    // The length byte 0x0f counts the 15 characters that follow, making one well-formed string.
    ASSERT_TRUE(service.SetTXTRecordData(QByteArray("\x0f") + "---- 4000    0 "));
    service.Publish();
    EXPECT_TRUE(recorder.calls.isEmpty())
        << "the delegate hears from the event loop, not from inside Publish";
    ASSERT_TRUE(WaitUntil([&] { return service.IsEstablished(); }, 10s));
    EXPECT_EQ(recorder.calls, QStringList{"will publish"});
    std::optional<AvahiDaemon::Resolved> found = Resolved(name);
    ASSERT_TRUE(found);
    // avahi-browse prints the TXT string in double quotes.
    EXPECT_EQ(found->txt, "\"---- 4000    0 \"");
    EXPECT_EQ(found->port, 4000);
    EXPECT_EQ(found->host, avahi.HostName());
    EXPECT_EQ(service.Name(), name);
    EXPECT_EQ(service.Domain(), QString());

    // A published service takes a new record at once.
    ASSERT_TRUE(service.SetTXTRecordData(QByteArray("\x0f") + "---- 4000 2121A"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Browsed again on every poll until the changed string shows up.
            found = Resolved(name);
            return found && found->txt == "\"---- 4000 2121A\"";
        },
        10s));
    // A record that is no list of length-prefixed strings is refused and the one announced stays.
    EXPECT_FALSE(service.SetTXTRecordData(QByteArray("\x20") + "short"));
    EXPECT_EQ(service.TXTRecordData(), QByteArray("\x0f") + "---- 4000 2121A");

    service.Stop();
    // Stop's call also comes through the event loop, so the test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return recorder.calls.size() == 2; }, 5s));
    EXPECT_EQ(recorder.calls.last(), "stopped");
    EXPECT_FALSE(service.IsEstablished());
    EXPECT_TRUE(WaitUntil([&] { return !Resolved(name); }, 10s)) << "the stopped service is still announced";
    // Stopping what is not published tells nobody anything.
    service.Stop();
    // Past the delay a withdrawal's call is sent after.
    WaitUntil([&] { return recorder.calls.size() > 2; }, 2500ms);
    EXPECT_EQ(recorder.calls.size(), 2);
}

TEST_F(NSNetServiceServer, ANameHeldByAnotherServiceIsReplacedByTheAlternative) {
    const std::string name = AvahiDaemon::UniqueName("Twin");
    // The name is taken first by an avahi-publish process on port 4100.
    ASSERT_GT(avahi.PublishService(name, "_kestrow._tcp", 4100), 0) << avahi.Error();
    NSNetService service(QString(), QStringLiteral("_kestrow._tcp."), QString::fromStdString(name), 4200);
    service.SetDelegate(&recorder);
    service.SetTXTRecordData(QByteArray("\x0f") + "---- 4200    0 ");
    service.Publish();
    ASSERT_TRUE(WaitUntil([&] { return service.IsEstablished(); }, 10s))
        << recorder.calls.join(", ").toStdString();
    // The clash is resolved by the alternative name with " #2" appended, announced with this
    // object's own port.
    EXPECT_EQ(service.Name(), QString::fromStdString(name + " #2"));
    std::optional<AvahiDaemon::Resolved> renamed = Resolved(service.Name());
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->port, 4200);
    // The rename brings no not-published call.
    EXPECT_EQ(recorder.calls, QStringList{"will publish"});
}

TEST_F(NSNetServiceServer, ADaemonThatDoesNotAnswerIsToldAsNotPublished) {
    NSNetService service(QString(), QStringLiteral("_kestrow._tcp."),
                         QString::fromStdString(AvahiDaemon::UniqueName("Paused")), 4300);
    service.SetDelegate(&recorder);
    // Publish is called while the daemon is paused and cannot answer.
    avahi.PauseDaemon();
    service.Publish();
    avahi.ContinueDaemon();
    // Both calls arrive: will publish first, then the failure with its code.
    ASSERT_TRUE(WaitUntil([&] { return recorder.calls.size() == 2; }, 5s));
    EXPECT_EQ(recorder.calls.first(), "will publish");
    EXPECT_TRUE(recorder.calls.last().startsWith("not published -")) << recorder.calls.last().toStdString();
    EXPECT_FALSE(service.IsEstablished());
}

} // namespace
