#include "testenv/support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

namespace {

// Port 0 asks the kernel for a free port at bind time.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A listening socket on 127.0.0.1 and a free port; *boundPort receives the port.
int ListenLoopback(int* boundPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    // getsockname after bind is what reveals the port the kernel chose for port 0.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *boundPort = ntohs(a.sin_port);
    return fd;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing the key is not
    // replaced again: "{p1}" to "4" in "{p1},{p1}" gives "4,4".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool Matches(const std::string& expected, const std::string& got) {
    // A trailing * turns the rest into a prefix: "PORT *" accepts "PORT 127,0,0,1,4,1", and "*"
    // alone accepts any line.
    if (!expected.empty() && expected.back() == '*')
        return got.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
    return got == expected;
}

// Resets fd to -1, so closing the same member again never closes a descriptor that has been
// reused.
void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ScriptedFtpServer::ScriptedFtpServer() = default;

ScriptedFtpServer::~ScriptedFtpServer() {
    Stop();
}

ScriptedFtpServer& ScriptedFtpServer::Add(Kind kind, std::string text, std::string reply) {
    // Fields are kind, text, reply, pause in ms and hook; only Flood, Call and the held sends fill
    // the last two.
    steps.push_back({kind, std::move(text), std::move(reply), 0, {}});
    return *this;
}

ScriptedFtpServer& ScriptedFtpServer::Reply(const std::string& lines) {
    return Add(Kind::Reply, lines);
}
ScriptedFtpServer& ScriptedFtpServer::Raw(const std::string& bytes) {
    return Add(Kind::Raw, bytes);
}
ScriptedFtpServer& ScriptedFtpServer::ExpectLogin(const std::string& startFolder) {
    // The login the client must send as user u with password p: a start folder of "/pub" expects
    // "CWD /pub", and the second PWD answers "/pub".
    return Expect("USER u", "331 Password")
        .Expect("PASS p", "230 In")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/\" is the current folder")
        .Expect("CWD " + startFolder, "250 Ok")
        .Expect("PWD", "257 \"" + startFolder + "\" is the current folder");
}

ScriptedFtpServer& ScriptedFtpServer::Expect(const std::string& command, const std::string& reply) {
    return Add(Kind::Expect, command, reply);
}
ScriptedFtpServer& ScriptedFtpServer::ExpectPasv(const std::string& reply) {
    return Add(Kind::ExpectPasv, "PASV", reply);
}
ScriptedFtpServer& ScriptedFtpServer::ExpectPort(const std::string& reply) {
    // The * lets any address and port follow; RunStep parses them afterwards.
    return Add(Kind::ExpectPort, "PORT *", reply);
}
ScriptedFtpServer& ScriptedFtpServer::SendData(const std::string& bytes, bool cut) {
    return Add(cut ? Kind::SendDataCut : Kind::SendData, bytes);
}
ScriptedFtpServer& ScriptedFtpServer::SendDataHeld(const std::string& first, std::function<void()> hold,
                                                   const std::string& rest, bool cut) {
    steps.push_back({cut ? Kind::SendDataHeldCut : Kind::SendDataHeld, first, rest, 0, std::move(hold)});
    return *this;
}
ScriptedFtpServer& ScriptedFtpServer::ReceiveData() {
    return Add(Kind::ReceiveData, {});
}
ScriptedFtpServer& ScriptedFtpServer::Drop() {
    return Add(Kind::Drop, {});
}
ScriptedFtpServer& ScriptedFtpServer::StaySilent() {
    return Add(Kind::Silent, {});
}
ScriptedFtpServer& ScriptedFtpServer::Flood(const std::string& bytes, int pauseMs) {
    Add(Kind::Flood, bytes);
    steps.back().pauseMs = pauseMs;
    return *this;
}
ScriptedFtpServer& ScriptedFtpServer::Call(std::function<void()> hook) {
    Add(Kind::Call, {});
    steps.back().hook = std::move(hook);
    return *this;
}

bool ScriptedFtpServer::Start() {
    // While the thread runs, a second Start does nothing and the script is not replayed.
    if (thread.joinable())
        return true;
    listener = ListenLoopback(&port);
    if (listener < 0 || pipe2(wake, O_CLOEXEC) != 0)
        return false;
    // The thread reads steps without a lock, so no step may be added after Start.
    thread = std::thread([this] { Run(); });
    return true;
}

void ScriptedFtpServer::Stop() {
    if (thread.joinable()) {
        // The wake pipe stays readable from now on, so every wait of the server thread ends.
        (void)!write(wake[1], "x", 1);
        thread.join();
    }
    // Descriptors are closed after the join, so the thread never uses one that is closed or
    // reused.
    CloseFd(control);
    CloseFd(passiveListener);
    CloseFd(listener);
    CloseFd(wake[0]);
    CloseFd(wake[1]);
}

bool ScriptedFtpServer::WaitForEnd(int timeoutMs) {
    std::unique_lock lock(mutex);
    // Answers true once Run sets scriptEnded, even when the script stopped early; Errors() tells
    // the two apart.
    return ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return scriptEnded; });
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
    // Copies under the lock, because the server thread may still be appending.
    std::lock_guard lock(mutex);
    return commands;
}
std::vector<std::string> ScriptedFtpServer::RawCommands() const {
    std::lock_guard lock(mutex);
    return rawCommands;
}
std::vector<std::string> ScriptedFtpServer::Received() const {
    std::lock_guard lock(mutex);
    return received;
}
std::vector<std::string> ScriptedFtpServer::Errors() const {
    std::lock_guard lock(mutex);
    return errors;
}
int ScriptedFtpServer::ConnectionCount() const {
    std::lock_guard lock(mutex);
    return connections;
}

void ScriptedFtpServer::Fail(const std::string& why) {
    std::lock_guard lock(mutex);
    errors.push_back(why);
}

void ScriptedFtpServer::Run() {
    size_t i = 0;
    while (i < steps.size() && RunStep(steps[i]))
        ++i;
    if (i < steps.size())
        Fail("the script stopped at step " + std::to_string(i + 1) + " of " + std::to_string(steps.size()));
    {
        std::lock_guard lock(mutex);
        // Set before AfterScript, so WaitForEnd returns while the server still answers QUIT.
        scriptEnded = true;
    }
    ended.notify_all();
    // Only a completed script goes on to answer further commands; a stopped one just closes the
    // control connection.
    if (i == steps.size())
        AfterScript();
    CloseControl();
}

void ScriptedFtpServer::AfterScript() {
    std::string line;
    while (control >= 0 && ReadCommand(line)) {
        if (line == "QUIT") {
            SendLines("221 Goodbye.");
            return;
        }
        // Any command other than QUIT is recorded and refused, and reading goes on.
        Fail("command after the end of the script: " + line);
        SendLines("500 Unexpected command.");
    }
}

bool ScriptedFtpServer::RunStep(const Step& step) {
    switch (step.kind) {
    case Kind::Reply:
        // Reply and Raw accept the connection when needed, so a script can open with the greeting.
        return EnsureControl() && SendLines(step.text);
    case Kind::Raw:
        return EnsureControl() && SendAll(control, step.text);
    case Kind::Expect:
    case Kind::ExpectPasv:
    case Kind::ExpectPort: {
        std::string line;
        if (!EnsureControl() || !ReadCommand(line))
            return false;
        if (!Matches(step.text, line)) {
            Fail("expected \"" + step.text + "\", got \"" + line + "\"");
            // The client gets a 500 so it does not hang waiting; the script still stops here.
            SendLines("500 Unexpected command.");
            return false;
        }
        std::string reply = step.reply;
        if (step.kind == Kind::ExpectPasv) {
            // Each PASV replaces any earlier passive listener with a fresh one on a new port.
            CloseFd(passiveListener);
            int dataPort = 0;
            passiveListener = ListenLoopback(&dataPort);
            activePort = 0;
            // Port 50001 gives {p1}=195 and {p2}=81, because 195*256+81 = 50001; {h1}..{h4} become
            // 127,0,0,1.
            for (const auto& [key, value] : {std::pair<std::string, int>{"{h1}", 127},
                                             {"{h2}", 0},
                                             {"{h3}", 0},
                                             {"{h4}", 1},
                                             {"{p1}", dataPort / 256},
                                             {"{p2}", dataPort % 256}})
                ReplaceAll(reply, key, std::to_string(value));
        } else if (step.kind == Kind::ExpectPort) {
            int h[4], p1, p2;
            if (sscanf(line.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6) {
                Fail("unreadable PORT argument: " + line);
                return false;
            }
            // Active and passive modes exclude each other: dropping the listener makes the next
            // data step connect out.
            CloseFd(passiveListener);
            activePort = p1 * 256 + p2; // connect to the loopback whatever address the client named
        }
        return SendLines(reply);
    }
    case Kind::SendData:
    case Kind::SendDataCut:
    case Kind::SendDataHeld:
    case Kind::SendDataHeldCut: {
        int data = OpenDataConnection();
        if (data < 0)
            return false;
        bool sent = SendAll(data, step.text);
        // The held forms send text first, run the hook while the client holds only part of the
        // data, then send reply as the rest.
        if (step.kind == Kind::SendDataHeld || step.kind == Kind::SendDataHeldCut) {
            if (sent && step.hook)
                step.hook();
            sent = sent && SendAll(data, step.reply);
        }
        if (step.kind == Kind::SendDataCut || step.kind == Kind::SendDataHeldCut) {
            // Linger on with a timeout of 0 makes close send a reset instead of a FIN, so the
            // client sees a cut transfer.
            const linger reset{1, 0};
            setsockopt(data, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        CloseFd(data);
        return sent;
    }
    case Kind::ReceiveData: {
        int data = OpenDataConnection();
        if (data < 0)
            return false;
        std::string bytes;
        char buf[16384];
        // Reads until close, error, timeout or wake; whatever arrived is recorded in every case.
        while (Wait(data, POLLIN)) {
            const ssize_t n = recv(data, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            bytes.append(buf, static_cast<size_t>(n));
        }
        CloseFd(data);
        std::lock_guard lock(mutex);
        received.push_back(bytes);
        return true;
    }
    case Kind::Drop:
        // The next step that needs control waits to accept a new connection, which raises
        // ConnectionCount.
        CloseControl();
        return true;
    case Kind::Call:
        step.hook();
        return true;
    case Kind::Flood:
        if (!EnsureControl())
            return false;
        // With waitUntilClosed set, waits have no timeout, so only the client closing or Stop ends
        // the flood.
        waitUntilClosed = true;
        FloodUntilClosed(step.text, step.pauseMs);
        waitUntilClosed = false;
        CloseControl();
        return true;
    case Kind::Silent: {
        std::string line;
        waitUntilClosed = true;
        // Records commands without answering until the client closes or Stop wakes the thread.
        while (EnsureControl() && ReadCommand(line)) {
        }
        waitUntilClosed = false;
        CloseControl();
        return true;
    }
    }
    return false;
}

bool ScriptedFtpServer::Wait(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
    const int limit = waitUntilClosed ? -1 : stepLimitMs;
    int r;
    while ((r = poll(fds, 2, limit)) < 0 && errno == EINTR) {
    }
    // Only a timeout is an error; a wake from Stop ends the wait quietly.
    if (r == 0)
        Fail("no client activity within " + std::to_string(stepLimitMs) + " ms");
    // A readable wake pipe wins over a ready socket, so every wait fails after Stop; POLLHUP or
    // POLLERR count as ready, and the next call sees the error.
    return r > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

bool ScriptedFtpServer::EnsureControl() {
    if (control >= 0)
        return true;
    if (!Wait(listener, POLLIN))
        return false;
    control = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0)
        return false;
    // Urgent bytes (the telnet abort sequence) stay in the recorded command stream.
    const int one = 1;
    setsockopt(control, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    // Bytes left over from an earlier connection must not be read as the new client's commands.
    pending.clear();
    std::lock_guard lock(mutex);
    ++connections;
    return true;
}

void ScriptedFtpServer::CloseControl() {
    CloseFd(control);
    pending.clear();
}

bool ScriptedFtpServer::ReadCommand(std::string& line) {
    while (true) {
        const size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            const std::string raw = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            // Strips CRLF or a bare LF: "PWD\r\n" gives "PWD" while the raw record keeps the
            // ending, and "\n" alone gives an empty command.
            line = raw.substr(0, raw.size() >= 2 && raw[raw.size() - 2] == '\r' ? raw.size() - 2
                                                                                : raw.size() - 1);
            std::lock_guard lock(mutex);
            rawCommands.push_back(raw);
            commands.push_back(line);
            return true;
        }
        if (!Wait(control, POLLIN))
            return false;
        char buf[4096];
        const ssize_t n = recv(control, buf, sizeof buf, 0);
        // Zero means the client closed; closing our side too lets a later step accept anew.
        if (n <= 0) {
            CloseControl();
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

bool ScriptedFtpServer::FloodUntilClosed(const std::string& bytes, int pauseMs) {
    while (true) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (!Wait(control, POLLOUT))
                return false;
            const ssize_t n =
                send(control, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            // MSG_DONTWAIT turns a full buffer into EAGAIN, so the loop polls again and stays
            // wakeable instead of blocking.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n < 0)
                return true; // the client went away: the flood has done its work
            done += static_cast<size_t>(n);
        }
        if (pauseMs > 0) {
            pollfd wakeUp{wake[0], POLLIN, 0};
            // The pause also watches the wake pipe, so Stop need not wait out a long pause.
            if (poll(&wakeUp, 1, pauseMs) > 0)
                return false;
        }
    }
}

bool ScriptedFtpServer::SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (!Wait(fd, POLLOUT))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            Fail("send failed: the client closed the connection");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ScriptedFtpServer::SendLines(const std::string& lines) {
    if (lines.empty())
        return true;
    std::string wire;
    size_t start = 0;
    // Every line gets CRLF, the last one too: "150 a\n226 b" becomes "150 a\r\n226 b\r\n", and a
    // trailing newline adds an empty line.
    while (start <= lines.size()) {
        const size_t lf = lines.find('\n', start);
        wire += lines.substr(start, lf == std::string::npos ? std::string::npos : lf - start) + "\r\n";
        if (lf == std::string::npos)
            break;
        start = lf + 1;
    }
    return SendAll(control, wire);
}

int ScriptedFtpServer::OpenDataConnection() {
    if (passiveListener >= 0) {
        if (!Wait(passiveListener, POLLIN))
            return -1;
        const int fd = accept4(passiveListener, nullptr, nullptr, SOCK_CLOEXEC);
        // The listener serves one data connection only; the next transfer needs its own PASV.
        CloseFd(passiveListener);
        return fd;
    }
    if (activePort == 0) {
        Fail("a data step without PASV or PORT before it");
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(activePort);
    // Cleared before connecting, so each PORT serves one transfer whether or not the connect
    // succeeds.
    activePort = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        Fail("cannot connect to the PORT address");
        return -1;
    }
    return fd;
}

} // namespace testenv
