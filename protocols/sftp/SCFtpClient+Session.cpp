// The session: the ssh child, the login with ssh's prompts answered through the askpass channel, the version
// exchange, the error lines of the session, and the end of the child.
//
// Each session keeps its errors to itself: the child's standard error is the session's own pipe, the core
// writes to the session's log sink, and the process's descriptor 2 is never touched, so several sessions at
// once never take each other's lines.
#include "askpass/AskpassConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/threads/CThread.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One slice of the waits, between two looks at the stop request.
constexpr int kPollSliceMilliseconds = 100;
constexpr size_t kPromptBytes = 2048;
constexpr size_t kErrorReadBytes = 8193;
// Passwords sent in one login before it gives up: the server's lock-out counts every one of them.
constexpr int kMaxPasswordAttempts = 3;
constexpr size_t kMaxReplyBytes = 1024;
constexpr double kRefusalEndSeconds = 2;
// How long a stopped command still waits for a reply already asked for before it ends the session.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);
// The error pipe's text kept for the scan of error lines. ssh may write far more during one transfer (a
// server's verbose log): the lines that are no error lines go first.
constexpr size_t kErrorPendingLimit = 65536;

constexpr char kErrorWord[] = "error: ";
constexpr char kConnectionErrorWord[] = "connection error: ";

enum EWait { kWaitPrompt, kWaitStream, kWaitEnded, kWaitStopped, kWaitFailed };

bool StartsWith(const std::string& text, const char* word) {
    return text.compare(0, std::strlen(word), word) == 0;
}

// How a session whose SFTP stream never started failed, by what ssh wrote to its standard error: ssh that
// could not find or reach the server says so in lines of its own, and no login was ever tried. Anything
// else is a failed login.
int SessionStartFailure(const std::string& errorText) {
    struct Reach {
        const char* words;
        int state;
    };
    static constexpr Reach kReachFailures[] = {
        {"ssh: connect to host ", kFtpConnErr},
        {"ssh: Could not resolve hostname ", kFtpSrvErr},
    };
    size_t start = 0;
    while (start < errorText.size()) {
        size_t end = errorText.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = errorText.size();
        const std::string line = errorText.substr(start, end - start);
        for (const Reach& failure : kReachFailures)
            if (StartsWith(line, failure.words))
                return failure.state;
        start = end + 1;
    }
    return kFtpLogErr;
}

void CloseFd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

} // namespace

void SCFtpClient::Run() {
    // Every log line of the core written while this session's command runs belongs to this session.
    SftpLogScope scope(&logSink);
    stopSeen = {};
    CFtpClient::Run();
}

int SCFtpClient::GetProtocolKind() {
    return kProtocolKindSftp;
}

void SCFtpClient::TraceErrorPipe() {
    if (errorRead < 0)
        return;
    char buffer[kErrorReadBytes];
    for (;;) {
        const ssize_t got = read(errorRead, buffer, sizeof buffer - 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                CloseFd(&errorRead); // the child and its askpass program have gone
            return;
        }
        buffer[got] = '\0';
        Trace(buffer, kTraceReply);
        errorPending.append(buffer, static_cast<size_t>(got));
        if (errorPending.size() > kErrorPendingLimit)
            TrimErrorPending();
    }
}

void SCFtpClient::TrimErrorPending() {
    // Whole lines that no scan would take go; the error lines and the unfinished last line stay, as far as
    // the limit allows.
    std::string kept;
    size_t start = 0;
    for (size_t end; (end = errorPending.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
        const std::string line = errorPending.substr(start, end + 1 - start);
        if ((StartsWith(line, kErrorWord) || StartsWith(line, kConnectionErrorWord)) &&
            kept.size() + line.size() <= kErrorPendingLimit / 2)
            kept += line;
    }
    const size_t tail = std::min(errorPending.size() - start, kErrorPendingLimit / 2);
    kept.append(errorPending, errorPending.size() - tail, tail);
    errorPending = std::move(kept);
}

bool SCFtpClient::WaitForStream(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {errorRead, POLLIN, 0}}; // a closed pipe (-1) is left out
        const int ready = poll(fds, 2, kPollSliceMilliseconds);
        if (ready < 0 && errno != EINTR)
            return true; // the read or write that follows reports the failure
        if (fds[1].revents != 0)
            TraceErrorPipe();
        if (fds[0].revents != 0)
            return true;
        if (!ShouldStop()) {
            stopSeen = {};
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (stopSeen == std::chrono::steady_clock::time_point{}) {
            stopSeen = now;
        } else if (now - stopSeen >= kStopGrace) {
            Trace("The server did not answer before the stop: the session ends.\r", kTraceError);
            std::lock_guard<std::mutex> lock(wakeMutex);
            if (childPid > 0)
                kill(-childPid, SIGKILL); // reaped when the session's descriptors close
            return false;
        }
    }
}

int SCFtpClient::WaitForChild(std::string* prompt, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (ShouldStop())
            return kWaitStopped;
        pollfd fds[3] = {{channel.promptFd, POLLIN, 0}, {streamIn, POLLIN, 0}, {errorRead, POLLIN, 0}};
        const int ready = poll(fds, 3, kPollSliceMilliseconds);
        if (ready < 0 && errno != EINTR)
            return kWaitFailed;
        if (fds[2].revents != 0)
            TraceErrorPipe();
        if (fds[0].revents & POLLIN) {
            char buffer[kPromptBytes];
            const ssize_t got = read(channel.promptFd, buffer, sizeof buffer);
            if (got > 0) {
                prompt->assign(buffer, static_cast<size_t>(got));
                // The prompt came in one write: whatever a longer one left is its tail, never the next
                // prompt, which would take the answer meant for ssh's real next question.
                while (read(channel.promptFd, buffer, sizeof buffer) > 0) {
                }
                explicit_bzero(buffer, sizeof buffer);
                return kWaitPrompt;
            }
        }
        if (fds[1].revents != 0)
            return kWaitStream;
        if (errorRead < 0)
            return kWaitEnded;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Neither a question nor the session: a version exchange now would wait for ever while ssh may
            // be waiting for an answer, or for nothing at all.
            Trace("ssh neither asked anything nor started the session in time.\r", kTraceError);
            return kWaitFailed;
        }
    }
}

void SCFtpClient::WaitForChildEnd(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (errorRead >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {errorRead, POLLIN, 0};
        if (poll(&fd, 1, kPollSliceMilliseconds) > 0)
            TraceErrorPipe();
    }
}

bool SCFtpClient::ReadAskpassPrompt(bool* noPrompt, std::string* prompt) {
    prompt->clear();
    *noPrompt = false;
    const int result = WaitForChild(prompt, SftpLoginWaitSeconds());
    if (result == kWaitStopped || result == kWaitFailed) {
        state = kFtpClosedErr;
        connected.Write(false);
        return false;
    }
    *noPrompt = result != kWaitPrompt;
    return true;
}

bool SCFtpClient::AnswerPrompt(const char* answer, size_t length) {
    // Whatever an earlier prompt left unread is no answer to this one.
    char stale[256];
    while (read(channel.answerFd, stale, sizeof stale) > 0) {
    }
    return write(channel.answerFd, answer, length) == static_cast<ssize_t>(length);
}

bool SCFtpClient::Connect(int) {
    // A reconnect over a live session: the old child and its descriptors go first, or each one stays behind.
    CloseSessionDescriptors();
    CreatePipe();
    host = param1;
    host.Trim();
    state = kFtpNoErr;
    ResetAbortForConnect();
    currentPath = ".";
    connected.Write(false);
    return true;
}

bool SCFtpClient::Login() {
    user = param1;
    password = param2;
    if (user.IsEmpty() && !AskLoginValue(&user, kFtpUserNameErr))
        return false;
    if (account.IsEmpty())
        account = param3;
    const std::string userText = user.Text() != nullptr ? user.Text() : "";
    const std::string hostText = host.Text() != nullptr ? host.Text() : "";
    // Neither may become an option of ssh.
    if (SftpSessionArguments(userText, hostText).empty()) {
        Trace("The host or user name may not begin with \"-\" or hold a control character.\r", kTraceError);
        state = kFtpLogErr;
        return false;
    }

    std::string passwordText = password.Text() != nullptr ? password.Text() : "";
    bool accountTried = false;
    int passwordsSent = 0;
    auto fail = [this](int failedState) {
        EndChildProcess();
        channel.Close();
        state = failedState;
        return false;
    };
    // The user's answer to question 22 with ssh's prompt shown in place of the third parameter.
    auto askPassword = [this](const std::string& shownPrompt, std::string* out) {
        const XString kept = param3;
        param3 = shownPrompt.c_str();
        XString given("");
        const bool answered = AskLoginValue(&given, kFtpUserPassSshErr);
        param3 = kept;
        if (!answered)
            return false;
        *out = given.Text() != nullptr ? given.Text() : "";
        given.Wipe();
        return true;
    };

    // ssh takes the askpass program's answer up to its first line end and from one read: a password that
    // cannot arrive whole would reach the server cut or in pieces, each one an attempt.
    auto answerWith = [this](const std::string& text) {
        if (text.find_first_of("\r\n") != std::string::npos || text.size() + 1 > askpass::kAnswerLimit) {
            Trace("The password holds a line end or is too long to pass to ssh.\r", kTraceError);
            return false;
        }
        std::string answer = text + "\n";
        AnswerPrompt(answer.data(), answer.size());
        explicit_bzero(answer.data(), answer.size());
        return true;
    };
    // How ssh's prompts name this server; asked once, before the first child.
    const std::vector<std::string> serverNames = SftpPromptHostNames(userText, hostText);

    for (;;) { // one attempt per child
        state = kFtpNoErr;
        ResetAbortForConnect();
        std::string error;
        if (!channel.Open(&error)) {
            Trace((error + "\r").c_str(), kTraceError);
            return fail(kFtpClosedErr);
        }
        int errorPipe[2];
        if (pipe2(errorPipe, O_CLOEXEC) != 0)
            return fail(kFtpClosedErr);
        errorRead = errorPipe[0];
        fcntl(errorRead, F_SETFL, fcntl(errorRead, F_GETFL) | O_NONBLOCK);
        errorPending.clear();
        CountConnectAttempt();
        SshChild child;
        const bool started = SftpStartSession(userText, hostText, channel, errorPipe[1], &child, &error);
        close(errorPipe[1]);
        if (!started) {
            Trace((error + "\r").c_str(), kTraceError);
            return fail(kFtpLogErr);
        }
        {
            std::lock_guard<std::mutex> lock(wakeMutex);
            childPid = child.pid;
            streamIn = streamOut = child.stream;
        }
        // INIT goes out at once: ssh passes it on when the channel opens, and a login that asks nothing
        // sees the VERSION reply as soon as it is there.
        SftpConnection pending;
        pending.fdIn = pending.fdOut = streamIn;
        pending.trace = SftpTraceFilter;
        pending.client = this;
        const bool initSent = SftpSendInit(pending);

        bool passwordAnswered = false;
        bool restart = false;
        for (;;) {
            bool noPrompt = false;
            std::string prompt;
            if (!ReadAskpassPrompt(&noPrompt, &prompt))
                return fail(kFtpClosedErr);
            if (noPrompt)
                break;
            std::string shown;
            if (SftpHostKeyPrompt(prompt, &shown)) {
                questionButtons = kQuestionButtonsGoOnOrStop;
                state = kFtpSftpIntro;
                const int answer = AskQuestion(reinterpret_cast<uintptr_t>(shown.c_str()));
                rememberedAnswers[kFtpSftpIntro] = static_cast<uint32_t>(answer);
                state = kFtpNoErr;
                if (answer == kAnswerGoOn) {
                    AnswerPrompt("yes", 3);
                    continue;
                }
                if (answer == kAnswerStop) {
                    // ssh gets the refusal and ends by itself; it is killed only when it does not.
                    AnswerPrompt("no\n", 3);
                    WaitForChildEnd(kRefusalEndSeconds);
                }
                return fail(kFtpConnErr);
            }
            if (!SftpPromptNamesServer(prompt, userText, serverNames)) {
                // Not the server's own password prompt: a jump host's on the way there, a key's passphrase.
                // The stored password is for none of them; only the user answers.
                std::string typed;
                if (!askPassword(prompt, &typed))
                    return fail(kFtpUserPassSshErr);
                const bool sent = answerWith(typed);
                explicit_bzero(typed.data(), typed.size());
                if (!sent)
                    return fail(kFtpLogErr);
                continue;
            }
            if (passwordAnswered) {
                // ssh asks again: the password was refused.
                if (passwordsSent >= kMaxPasswordAttempts)
                    return fail(kFtpLogErr);
                std::string next;
                if (!accountTried && !account.IsEmpty() && account.Text() != nullptr) {
                    accountTried = true;
                    next = account.Text();
                } else if (!askPassword(prompt, &next)) {
                    return fail(kFtpUserPassSshErr);
                }
                explicit_bzero(passwordText.data(), passwordText.size());
                passwordText = next;
                explicit_bzero(next.data(), next.size());
                restart = true;
                break;
            }
            if (passwordText.empty() && !askPassword(prompt, &passwordText))
                return fail(kFtpUserPassSshErr);
            if (!answerWith(passwordText))
                return fail(kFtpLogErr);
            ++passwordsSent;
            passwordAnswered = true;
            password = passwordText.c_str();
        }
        if (restart) {
            EndChildProcess();
            channel.Close();
            // The next child's first prompt gets the new password without a question.
            password = passwordText.c_str();
            continue;
        }

        channel.Close();
        connected.Write(true);
        sftp = initSent ? SftpInit(streamIn, streamOut, kSftpSessionBlockSize, kSftpSessionRequests,
                                   SftpTraceFilter, this, true)
                        : nullptr;
        if (sftp && !SftpTakeServerLimits(*sftp))
            sftp.reset();
        TraceErrorPipe();
        if (!sftp) {
            const int failure = SessionStartFailure(errorPending);
            EndChildProcess();
            state = failure;
            connected.Write(false);
            return false;
        }
        break;
    }
    explicit_bzero(passwordText.data(), passwordText.size());
    // ssh's messages of the login were traced; they are no replies of the session.
    errorPending.clear();
    logSink.Take();
    // SFTP paths are always POSIX paths: a backslash is part of a name, never a separator.
    pathStyle = kPathStyleUnix;
    listFormat = kListFormatUnix;
    if (!urlPath.IsEmpty())
        ChangeDir(urlPath.Text());
    ForgetCurrentDir();
    GetCurrentDir();
    state = kFtpNoErr;
    connected.Write(true);
    return true;
}

bool SCFtpClient::ScanStderrLines() {
    TraceErrorPipe();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < errorPending.size(); ++i) {
        if (errorPending[i] == '\r' || errorPending[i] == '\n') {
            if (i > start)
                lines.push_back(errorPending.substr(start, i - start));
            start = i + 1;
        }
    }
    errorPending.erase(0, start); // the unfinished line waits for the rest
    for (std::string& line : logSink.Take())
        lines.push_back(std::move(line));
    for (const std::string& line : lines) {
        const bool connectionError = StartsWith(line, kConnectionErrorWord);
        if (!connectionError && !StartsWith(line, kErrorWord))
            continue;
        std::string text = "500 " + line;
        if (text.size() > kMaxReplyBytes)
            text.resize(kMaxReplyBytes);
        reply.Parse(text.c_str());
        state = connectionError ? kFtpClosedErr : kFtpReplyErr;
        return true;
    }
    return false;
}

bool SCFtpClient::FinishOperation(bool succeeded) {
    const int before = state;
    const bool found = ScanStderrLines();
    if (succeeded) {
        state = kFtpNoErr;
        return true;
    }
    // A stop that ended the session is the command's outcome, whatever the session's last lines say.
    if (before == kFtpUserErr) {
        state = kFtpUserErr;
        return false;
    }
    if (!found && before != kFtpNoErr)
        state = before;
    if (state == kFtpNoErr || (!found && state != kFtpClosedErr))
        state = sftp && sftp->broken ? kFtpClosedErr : kFtpReplyErr;
    return false;
}

void SCFtpClient::CloseSessionDescriptors() {
    pid_t pid;
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        pid = childPid;
        childPid = -1;
        if (streamIn >= 0)
            close(streamIn);
        if (streamOut >= 0 && streamOut != streamIn)
            close(streamOut);
        streamIn = streamOut = -1;
    }
    SftpEndChild(pid);
    currentPath = ".";
    currentPathKnown = false;
    sftp.reset();
    CloseFd(&errorRead);
    errorPending.clear();
    logSink.Take();
}

bool SCFtpClient::EndChildProcess() {
    CloseSessionDescriptors();
    connected.Write(false);
    return true;
}

bool SCFtpClient::Disconnect() {
    // Wake a worker inside a request or a login wait: the stream ends and the child goes. Nothing is
    // closed or freed until the worker has left its command.
    abortFlag.Write(true);
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        if (streamIn >= 0)
            shutdown(streamIn, SHUT_RDWR);
        if (childPid > 0)
            kill(-childPid, SIGKILL);
    }
    CloseSession(true);
    CloseSessionDescriptors();
    channel.Close();
    connected.Write(false);
    return true;
}
