#pragma once
// A real avahi-daemon for the test, on a D-Bus system bus of its own (PrivateBus): Start points
// DBUS_SYSTEM_BUS_ADDRESS at that bus, so the code under test and the avahi-publish children it starts
// reach this daemon. It answers on the loopback interface only. The daemon shares UDP 5353 with any other
// mDNS responder on the machine (whose announcements on loopback it then sees too: tests give their
// services unique names); the test programs that use it take the CTest resource lock "avahi". Its pid file
// lives in a private mount namespace, so a system daemon's pid file does not stop it. The D-Bus library
// reads the system bus's address once per process: a test program starts one daemon for all its tests.

#include "testenv/support/PrivateBus.h"

#include <QTemporaryDir>

#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

class AvahiDaemon {
public:
    AvahiDaemon();
    ~AvahiDaemon();
    AvahiDaemon(const AvahiDaemon&) = delete;
    AvahiDaemon& operator=(const AvahiDaemon&) = delete;

    // Starts the bus and the daemon and waits until the daemon serves; false with the reason in Error().
    bool Start();
    void Stop();
    const std::string& Error() const { return error; }
    // The daemon's own host name ("....local"), on which services published through it stand. The daemon
    // announces no address for it: a test that resolves such a service announces one with PublishAddress.
    std::string HostName() const { return hostName + ".local"; }
    // Kills the daemon at once (the bus stays), as a crash would; RestartDaemon starts it again on the same
    // bus, without the publishers, which went with it.
    void KillDaemon();
    bool RestartDaemon();
    // Stops the daemon where it is (SIGSTOP), as a hung one would be: it keeps its name on the bus but
    // answers nothing until ContinueDaemon.
    void PauseDaemon();
    void ContinueDaemon();

    // Announces a service with avahi-publish until Unpublish (or Stop): on `host`, a name announced by
    // PublishAddress, or else on a new name for 127.0.0.1. Answers the service publisher's pid, or -1.
    pid_t PublishService(const std::string& name, const std::string& type, int port,
                         const std::vector<std::string>& txt = {}, const std::string& host = {});
    // Announces many services on `host` (a name PublishAddress announced) at once: their probes run side by
    // side, where one PublishService after another would wait out each probe in turn. True when every one
    // was established; their publishers end with Stop.
    struct Service {
        std::string name;
        std::string type;
        int port = 0;
    };
    bool PublishServices(const std::vector<Service>& services, const std::string& host);
    // Announces an address record "host" -> IPv4 `address` (without the reverse record, which several
    // daemons on one machine would contend for).
    pid_t PublishAddress(const std::string& host, const std::string& address);
    // Ends one publisher: its records are withdrawn.
    void Unpublish(pid_t publisher);

    // The services of `type` resolved through this daemon, as `avahi-browse -rpt` finds them: each one's
    // fields (interface, protocol, name, type, domain, host, address, port, TXT), once per service name.
    struct Resolved {
        std::string name;
        std::string host;
        std::string address;
        int port = 0;
        std::string txt; // as avahi-browse prints it: each string in double quotes
    };
    std::vector<Resolved> Browse(const std::string& type) const;

    // A name unique to this test process, for services and hosts.
    static std::string UniqueName(const std::string& stem);

private:
    pid_t Publish(const std::vector<std::string>& argv);
    std::string PublishLog();
    bool SpawnDaemon();

    PrivateBus bus{PrivateBus::Kind::System};
    QTemporaryDir folder;
    pid_t daemon = -1;
    int spawns = 0;
    int publishLogs = 0;
    std::vector<pid_t> publishers;
    std::string hostName;
    std::string error;
};

// The one daemon of a test program: registered at namespace scope (`const bool avahi =
// testenv::UseSharedAvahiDaemon();`), started before the first test and stopped after the last. While tests
// run, SharedAvahiDaemon() is there; when it did not start, its Error() says why.
bool UseSharedAvahiDaemon();
AvahiDaemon& SharedAvahiDaemon();
bool SharedAvahiDaemonRunning();

} // namespace testenv
