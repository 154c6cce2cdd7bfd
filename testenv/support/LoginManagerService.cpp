/*
 * Answers Inhibit calls on a private system bus the way logind does, handing each caller the write
 * end of a fresh pipe and keeping the read end to tell later whether the caller still holds it.
 * Start brings the bus up, claims the login1 name and object path, and then moves this object onto
 * its own thread. A mutex guards the call log, the read ends and the held-back calls, because
 * tests query them from the main thread while handleMessage runs on the service thread.
 */
#include "testenv/support/LoginManagerService.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testenv {

namespace {
constexpr char kConnectionName[] = "testenv-login-manager";
}

LoginManagerService::~LoginManagerService() {
    Stop();
}

bool LoginManagerService::Start(std::string* error) {
    if (!bus.Start(error))
        return false;
    QDBusConnection connection = bus.Connect(QString::fromLatin1(kConnectionName));
    if (!connection.isConnected() || !connection.registerService("org.freedesktop.login1") ||
        !connection.registerVirtualObject("/org/freedesktop/login1", this)) {
        *error = "the login manager could not be set up on " + bus.Address().toStdString();
        return false;
    }
    moveToThread(&thread);
    thread.start();
    return true;
}

// The bus stops first, so no new call arrives while the thread winds down. Closing the read ends
// makes HeldLocks report 0 afterwards, and held calls are dropped unanswered.
void LoginManagerService::Stop() {
    bus.Stop();
    thread.quit();
    thread.wait();
    std::lock_guard<std::mutex> lock(mutex);
    for (int fd : readEnds)
        ::close(fd);
    readEnds.clear();
    held.clear();
    answering = true;
}

std::vector<QStringList> LoginManagerService::Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

int LoginManagerService::HeldLocks() {
    std::lock_guard<std::mutex> lock(mutex);
    int held = 0;
    for (int fd : readEnds) {
        // The read end reports the end of the pipe once no write end is left open anywhere.
        pollfd entry{fd, POLLIN, 0};
        // A result of 0 means no event, so the writer's side is still open; a closed writer shows
        // as POLLHUP and is not counted.
        if (::poll(&entry, 1, 0) == 0)
            ++held;
    }
    return held;
}

bool LoginManagerService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.member() != QLatin1String("Inhibit"))
        return false;
    QStringList arguments;
    for (const QVariant& argument : message.arguments())
        arguments << argument.toString();
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(arguments);
    // setDelayedReply keeps Qt from sending an automatic reply, so SetAnswering can answer the
    // message later.
    if (!answering) {
        message.setDelayedReply(true);
        held.emplace_back(message, connection);
        return true;
    }
    Answer(message, connection);
    return true;
}

void LoginManagerService::SetAnswering(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    answering = on;
    if (!on)
        return;
    for (const auto& [message, connection] : held)
        Answer(message, connection);
    held.clear();
}

// Called with the mutex held.
void LoginManagerService::Answer(const QDBusMessage& message, const QDBusConnection& connection) {
    int pipe[2];
    // When no pipe can be made, the caller still gets an error reply instead of no answer.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("pipe")));
        return;
    }
    readEnds.push_back(pipe[0]);
    // The message holds its own copy of the descriptor; ours goes so that only the caller's is left.
    const QDBusUnixFileDescriptor descriptor(pipe[1]);
    ::close(pipe[1]);
    connection.send(message.createReply(QVariantList{QVariant::fromValue(descriptor)}));
}

} // namespace testenv
