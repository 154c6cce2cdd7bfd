#include "testenv/support/AvahiDaemon.h"

#include "testenv/support/ChildProcess.h"

#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testenv {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Who holds UDP 5353 (0x14E9), from the kernel's socket table: for the message when the daemon fails.
bool MdnsPortTaken() {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::istringstream lines(ReadFile(table));
        std::string line;
        while (std::getline(lines, line))
            if (line.find(":14E9 ") != std::string::npos && line.find(":14E9 ") < 60)
                return true;
    }
    return false;
}

// avahi-browse -p writes a name's blanks, dots and other signs as "\DDD" (decimal).
std::string Unescaped(const std::string& name) {
    std::string plain;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
            plain += static_cast<char>(std::stoi(name.substr(i + 1, 3)));
            i += 3;
        } else {
            plain += name[i];
        }
    }
    return plain;
}

// Waits until the program's log holds `text`; false when the program ended first or 10 s passed.
bool WaitForLog(pid_t pid, const std::string& log, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && ProgramIsRunning(pid)) {
        if (ReadFile(log).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

AvahiDaemon::AvahiDaemon() = default;

AvahiDaemon::~AvahiDaemon() {
    Stop();
}

std::string AvahiDaemon::UniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(getpid());
}

bool AvahiDaemon::Start() {
    const bool portTaken = MdnsPortTaken();
    if (!folder.isValid() || !bus.Start(&error))
        return false;
    const std::string conf = folder.filePath(QStringLiteral("avahi-daemon.conf")).toStdString();
    {
        std::ofstream out(conf);
        // A host name of its own for each start: a daemon of the same name just gone leaves a conflict.
        static int starts = 0;
        hostName = UniqueName("kestrowtest") + "-" + std::to_string(++starts);
        out << "[server]\nhost-name=" << hostName << "\nuse-ipv4=yes\nuse-ipv6=yes\n"
            << "allow-interfaces=lo\nenable-dbus=yes\ndisallow-other-stacks=no\nratelimit-burst=1000\n"
            << "[wide-area]\nenable-wide-area=no\n[publish]\npublish-addresses=no\npublish-workstation=no\n"
            << "publish-hinfo=no\n"
            << "[reflector]\n[rlimits]\n";
    }
    if (SpawnDaemon())
        return true;
    error = "avahi-daemon did not come up";
    if (portTaken)
        error += " (another mDNS responder holds UDP port 5353 on this machine: `ss -ulpn sport = :5353` "
                 "shows it; stop it, or run the tests that use Avahi one at a time)";
    error += ": " + ReadFile(folder.filePath(QStringLiteral("avahi-%1.log").arg(spawns)).toStdString());
    // A daemon that ended is reaped already; its pid may be another process's by now.
    if (!ProgramIsRunning(daemon))
        daemon = -1;
    Stop();
    return false;
}

bool AvahiDaemon::SpawnDaemon() {
    const std::string conf = folder.filePath(QStringLiteral("avahi-daemon.conf")).toStdString();
    const std::string log = folder.filePath(QStringLiteral("avahi-%1.log").arg(++spawns)).toStdString();
    const std::string run = "exec avahi-daemon -f '" + conf + "' --no-drop-root --no-chroot --no-rlimits";
    // The daemon's pid file has a fixed place; a private mount namespace gives this one its own.
    if (getuid() == 0)
        daemon =
            SpawnProgram({"unshare", "-m", "sh", "-c",
                          "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && " + run},
                         log);
    else
        daemon = SpawnProgram({"sh", "-c", run}, log);
    return WaitForLog(daemon, log, "Server startup complete");
}

void AvahiDaemon::KillDaemon() {
    if (daemon > 0)
        kill(daemon, SIGKILL);
    if (daemon > 0)
        StopProgram(daemon);
    daemon = -1;
}

void AvahiDaemon::PauseDaemon() {
    if (daemon > 0)
        kill(daemon, SIGSTOP);
}

void AvahiDaemon::ContinueDaemon() {
    if (daemon > 0)
        kill(daemon, SIGCONT);
}

bool AvahiDaemon::RestartDaemon() {
    KillDaemon();
    // Its publishers lost their daemon with it.
    for (const pid_t pid : publishers)
        StopProgram(pid);
    publishers.clear();
    if (SpawnDaemon())
        return true;
    error = "avahi-daemon did not come back";
    return false;
}

std::string AvahiDaemon::PublishLog() {
    // A log of its own: one that an earlier publisher wrote says "Established" already.
    return folder.filePath(QStringLiteral("publish-%1.log").arg(++publishLogs)).toStdString();
}

pid_t AvahiDaemon::Publish(const std::vector<std::string>& argv) {
    const std::string log = PublishLog();
    const pid_t pid = SpawnProgram(argv, log);
    if (pid < 0)
        return -1;
    // The records count as announced once the publisher says so.
    if (WaitForLog(pid, log, "Established")) {
        publishers.push_back(pid);
        return pid;
    }
    error = "avahi-publish failed: " + ReadFile(log);
    if (ProgramIsRunning(pid))
        StopProgram(pid);
    return -1;
}

pid_t AvahiDaemon::PublishService(const std::string& name, const std::string& type, int port,
                                  const std::vector<std::string>& txt, const std::string& host) {
    // Services stand on host names of their own: the daemon publishes no address of its own, since two
    // daemons on one loopback interface would each claim 127.0.0.1's reverse name and rename forever.
    std::string on = host;
    if (on.empty()) {
        static int hosts = 0;
        on = UniqueName("host") + "-" + std::to_string(++hosts) + ".local";
        if (PublishAddress(on, "127.0.0.1") < 0)
            return -1;
    }
    std::vector<std::string> argv = {"avahi-publish", "-s", "-H", on};
    argv.insert(argv.end(), {name, type, std::to_string(port)});
    argv.insert(argv.end(), txt.begin(), txt.end());
    return Publish(argv);
}

bool AvahiDaemon::PublishServices(const std::vector<Service>& services, const std::string& host) {
    std::vector<std::pair<pid_t, std::string>> started;
    for (const Service& service : services) {
        const std::string log = PublishLog();
        const pid_t pid = SpawnProgram(
            {"avahi-publish", "-s", "-H", host, service.name, service.type, std::to_string(service.port)}, log);
        if (pid < 0) {
            error = "cannot start avahi-publish";
            return false;
        }
        publishers.push_back(pid);
        started.emplace_back(pid, log);
    }
    for (const auto& [pid, log] : started)
        if (!WaitForLog(pid, log, "Established")) {
            error = "avahi-publish failed: " + ReadFile(log);
            return false;
        }
    return true;
}

pid_t AvahiDaemon::PublishAddress(const std::string& host, const std::string& address) {
    return Publish({"avahi-publish", "-a", "-R", host, address});
}

std::vector<AvahiDaemon::Resolved> AvahiDaemon::Browse(const std::string& type) const {
    std::string output;
    // Bounded: resolving a service the daemon cannot answer for holds avahi-browse, and with it the waits of
    // the calling test, while the machine is busy.
    RunProgram({"timeout", "10", "avahi-browse", "-rpt", type}, &output);
    std::vector<Resolved> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("=;", 0) != 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        // The TXT field is the last one and may hold ";" itself.
        while (fields.size() < 9 && std::getline(parts, field, ';'))
            fields.push_back(field);
        std::getline(parts, field);
        if (fields.size() < 9)
            continue;
        Resolved service{Unescaped(fields[3]), fields[6], fields[7], std::atoi(fields[8].c_str()), field};
        if (std::none_of(found.begin(), found.end(),
                         [&](const Resolved& r) { return r.name == service.name; }))
            found.push_back(service);
    }
    return found;
}

void AvahiDaemon::Unpublish(pid_t publisher) {
    const auto found = std::find(publishers.begin(), publishers.end(), publisher);
    if (found == publishers.end())
        return;
    publishers.erase(found);
    StopProgram(publisher);
}

void AvahiDaemon::Stop() {
    for (const pid_t pid : publishers)
        StopProgram(pid);
    publishers.clear();
    if (daemon > 0)
        StopProgram(daemon);
    daemon = -1;
    bus.Stop();
}

namespace {

AvahiDaemon* shared = nullptr;
bool sharedRunning = false;

class SharedDaemon : public ::testing::Environment {
public:
    void SetUp() override {
        shared = new AvahiDaemon;
        sharedRunning = shared->Start();
    }
    void TearDown() override {
        delete shared;
        shared = nullptr;
    }
};

} // namespace

bool UseSharedAvahiDaemon() {
    static const bool registered = (::testing::AddGlobalTestEnvironment(new SharedDaemon), true);
    return registered;
}

AvahiDaemon& SharedAvahiDaemon() {
    return *shared;
}

bool SharedAvahiDaemonRunning() {
    return sharedRunning;
}

} // namespace testenv
