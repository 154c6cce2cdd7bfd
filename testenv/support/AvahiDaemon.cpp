#include "testenv/support/AvahiDaemon.h"

#include "testenv/support/ChildProcess.h"

#include <QFile>

#include <algorithm>
#include <chrono>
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
    const std::string log = folder.filePath(QStringLiteral("avahi.log")).toStdString();
    {
        std::ofstream out(conf);
        // A host name of its own for each start: a daemon of the same name just gone leaves a conflict.
        static int starts = 0;
        out << "[server]\nhost-name=" << UniqueName("kestrowtest") << "-" << ++starts
            << "\nuse-ipv4=yes\nuse-ipv6=yes\n"
            << "allow-interfaces=lo\nenable-dbus=yes\ndisallow-other-stacks=no\nratelimit-burst=1000\n"
            << "[wide-area]\nenable-wide-area=no\n[publish]\npublish-workstation=no\npublish-hinfo=no\n"
            << "[reflector]\n[rlimits]\n";
    }
    const std::string run = "exec avahi-daemon -f '" + conf + "' --no-drop-root --no-chroot --no-rlimits";
    // The daemon's pid file has a fixed place; a private mount namespace gives this one its own.
    if (getuid() == 0)
        daemon =
            SpawnProgram({"unshare", "-m", "sh", "-c",
                          "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && " + run},
                         log);
    else
        daemon = SpawnProgram({"sh", "-c", run}, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadFile(log);
        if (text.find("Server startup complete") != std::string::npos)
            return true;
        if (!ProgramIsRunning(daemon)) {
            daemon = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "avahi-daemon did not come up";
    if (portTaken)
        error += " (another mDNS responder holds UDP port 5353 on this machine: `ss -ulpn sport = :5353` "
                 "shows it; stop it, or run the tests that use Avahi one at a time)";
    error += ": " + ReadFile(log);
    Stop();
    return false;
}

pid_t AvahiDaemon::Publish(const std::vector<std::string>& argv) {
    const std::string log =
        folder.filePath(QStringLiteral("publish-%1.log").arg(publishers.size())).toStdString();
    const pid_t pid = SpawnProgram(argv, log);
    if (pid < 0)
        return -1;
    // The records count as announced once the publisher says so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && ProgramIsRunning(pid)) {
        if (ReadFile(log).find("Established") != std::string::npos) {
            publishers.push_back(pid);
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "avahi-publish failed: " + ReadFile(log);
    StopProgram(pid);
    return -1;
}

pid_t AvahiDaemon::PublishService(const std::string& name, const std::string& type, int port,
                                  const std::vector<std::string>& txt, const std::string& host) {
    std::vector<std::string> argv = {"avahi-publish", "-s"};
    if (!host.empty())
        argv.insert(argv.end(), {"-H", host});
    argv.insert(argv.end(), {name, type, std::to_string(port)});
    argv.insert(argv.end(), txt.begin(), txt.end());
    return Publish(argv);
}

pid_t AvahiDaemon::PublishAddress(const std::string& host, const std::string& address) {
    return Publish({"avahi-publish", "-a", "-R", host, address});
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

} // namespace testenv
