// The ssh child and the askpass channel. Everything the child needs (arguments, environment, descriptors) is
// made before it starts: posix_spawn runs nothing of ours between fork and exec, and Kestrow's own
// environment is never changed, since other threads read it at any time.
#include "protocols/sftp/SftpChild.h"

#include "askpass/AskpassConstants.h"
#include "foundation/util/ConnectionURL.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <regex.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kSystemSsh[] = "/usr/bin/ssh";
constexpr char kQuilletName[] = "quillet";
constexpr char kInstalledQuillet[] = "../libexec/kestrow/quillet";
constexpr int kDefaultSshPort = 22;
constexpr int kMaxPort = 65535;
constexpr size_t kMaxArgumentBytes = 1024;
// How long "ssh -G" may take to print its configuration: it reads files and connects nowhere.
constexpr double kResolveSeconds = 5;
constexpr size_t kResolveOutputLimit = 256 * 1024;
// The stream to ssh holds about as much as ssh's channel window: a whole reply fits, so ssh keeps taking
// the server's data while a block goes to disk, instead of waiting on a stream that is full after less
// than one reply. The kernel caps it at its own limit for unprivileged sockets.
constexpr int kStreamBufferBytes = 2 * 1024 * 1024;
// ssh's prompt for a server's password ends so, after "user@host".
constexpr char kPasswordPromptTail[] = "'s password: ";

// ssh's question, and its fingerprints in the MD5 and the SHA256 form.
constexpr char kHostKeyQuestion[] = "Are you sure you want to continue connecting";
constexpr char kMd5Fingerprint[] = "([[:xdigit:]]{2}:){15}[[:xdigit:]]{2}";
constexpr char kSha256Fingerprint[] = "SHA256:[A-Za-z0-9+/]{43}";

std::mutex settingsMutex;
std::string quilletOverride;
std::vector<std::string> testOptions;
std::string testProgram;
// How long a login waits for the child to ask something or to start the SFTP stream.
constexpr double kLoginWaitSeconds = 32.8;
double loginWaitSeconds = kLoginWaitSeconds;

std::string ExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The variables the child gets from us; Kestrow's own values of them are not passed on.
bool IsOurVariable(const char* entry) {
    static const char* const names[] = {"DISPLAY", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE",
                                        askpass::kDescriptorReadVariable, askpass::kDescriptorWriteVariable};
    for (const char* name : names) {
        const size_t length = std::strlen(name);
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=')
            return true;
    }
    return false;
}

// The first match of the extended pattern: its start and end.
bool FindPattern(const char* pattern, const std::string& text, size_t* start, size_t* end) {
    regex_t compiled;
    if (regcomp(&compiled, pattern, REG_EXTENDED) != 0)
        return false;
    regmatch_t match[1];
    const bool found = regexec(&compiled, text.c_str(), 1, match, 0) == 0;
    regfree(&compiled);
    if (found) {
        *start = static_cast<size_t>(match[0].rm_so);
        *end = static_cast<size_t>(match[0].rm_eo);
    }
    return found;
}

// Starts the program of arguments (no path search) as the leader of a session of its own, with descriptors
// 0, 1 and 2 on the three given and nothing else open, SIGINT and SIGTERM at their defaults. 0, or the
// error number.
int SpawnInSession(const std::vector<std::string>& arguments, char* const* envp, const int (&fds)[3],
                   pid_t* pid) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int target = 0; target < 3; ++target)
        posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int failed = posix_spawn(pid, argv[0], &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return failed;
}

// What a program prints on its standard output within the time, its other descriptors on /dev/null; false
// when it could not be started, failed or took longer (it is killed then).
bool RunForOutput(const std::vector<std::string>& arguments, double seconds, std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = -1;
    const int failed =
        devNull < 0 ? errno : SpawnInSession(arguments, environ, {devNull, out[1], devNull}, &pid);
    if (devNull >= 0)
        close(devNull);
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd = {out[0], POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        if (output->size() < kResolveOutputLimit)
            output->append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    if (!ended)
        kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Host names compare without case: ssh writes the name lower-cased.
bool SameHostAt(const std::string& prompt, size_t at, const std::string& host) {
    return prompt.size() >= at + host.size() &&
           strncasecmp(prompt.c_str() + at, host.c_str(), host.size()) == 0;
}

} // namespace

const char* SshProgramPath() {
    static const std::string path = [] {
        const std::string beside = ExecutableFolder() + "/ssh";
        return IsExecutable(beside) ? beside : std::string(kSystemSsh);
    }();
    return path.c_str();
}

std::string QuilletPath() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        if (!quilletOverride.empty())
            return quilletOverride;
    }
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + "/" + kQuilletName;
    if (IsExecutable(beside))
        return beside;
    return folder + "/" + kInstalledQuillet;
}

void SftpSetQuilletPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    quilletOverride = path;
}

void SftpSetTestSshOptions(std::vector<std::string> options) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    testOptions = std::move(options);
}

void SftpSetTestSshProgram(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    testProgram = path;
}

double SftpLoginWaitSeconds() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return loginWaitSeconds;
}

void SftpSetTestLoginWait(double seconds) {
    std::lock_guard<std::mutex> lock(settingsMutex);
    loginWaitSeconds = seconds > 0 ? seconds : kLoginWaitSeconds;
}

void ArgListAppend(std::vector<char*>* list, const char* format, ...) {
    char text[kMaxArgumentBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!list->empty() && list->back() == nullptr)
        list->pop_back();
    list->push_back(strdup(text));
    list->push_back(nullptr);
}

void ArgListFree(std::vector<char*>* list) {
    for (char* item : *list)
        std::free(item);
    list->clear();
}

std::vector<std::string> SftpSessionArguments(const std::string& user, const std::string& hostText) {
    std::string host, port;
    bool isSftp = true;
    ParseConnectionURLBytes(hostText.c_str(), &host, &isSftp, nullptr, nullptr, nullptr, &port);
    // What ssh gets as the host is what the address names, after any "user@" and escapes: checked here, not
    // on the text the user typed, or "x@-oProxyCommand=..." would reach ssh as an option. A control
    // character ("%0A" in an address) would reach the commands a user's ssh configuration builds from them.
    const auto unusable = [](const std::string& text) {
        return text.empty() || text[0] == '-' || std::any_of(text.begin(), text.end(), [](char c) {
                   return static_cast<unsigned char>(c) < ' ' || c == '\x7f';
               });
    };
    if (unusable(host) || unusable(user))
        return {};
    long portNumber = port.empty() ? 0 : std::strtol(port.c_str(), nullptr, 10);
    if (portNumber < 1 || portNumber > kMaxPort)
        portNumber = kDefaultSshPort;

    std::vector<char*> list;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        ArgListAppend(&list, "%s", testProgram.empty() ? SshProgramPath() : testProgram.c_str());
    }
    ArgListAppend(&list, "-oPreferredAuthentications password,hostbased,publickey,keyboard-interactive");
    ArgListAppend(&list, "-oNumberOfPasswordPrompts 2");
    ArgListAppend(&list, "-oForwardX11 no");
    ArgListAppend(&list, "-oForwardAgent no");
    ArgListAppend(&list, "-oClearAllForwardings yes");
    // A user's configuration with accept-new or no would let a key in without the user's question. The
    // known-hosts files stay the user's own.
    ArgListAppend(&list, "-oStrictHostKeyChecking ask");
    ArgListAppend(&list, "-l%s", user.c_str());
    ArgListAppend(&list, "-oProtocol %d", 2);
    ArgListAppend(&list, "-p %ld", portNumber);
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        for (const std::string& option : testOptions)
            ArgListAppend(&list, "%s", option.c_str());
    }
    ArgListAppend(&list, "-s");
    ArgListAppend(&list, "%s", host.c_str());
    ArgListAppend(&list, "sftp");
    std::vector<std::string> arguments;
    for (char* item : list) {
        if (item != nullptr)
            arguments.emplace_back(item);
    }
    ArgListFree(&list);
    return arguments;
}

std::vector<std::string> SftpPromptHostNames(const std::string& user, const std::string& hostText) {
    std::vector<std::string> arguments = SftpSessionArguments(user, hostText);
    if (arguments.size() < 4)
        return {};
    // The session's own options and host, printed as ssh would use them instead of connecting: "-s",
    // the host and "sftp" close the list.
    const std::string host = arguments[arguments.size() - 2];
    arguments.resize(arguments.size() - 3);
    arguments[0] = SshProgramPath();
    arguments.push_back("-G");
    arguments.push_back(host);
    std::vector<std::string> names;
    std::string output;
    if (RunForOutput(arguments, kResolveSeconds, &output)) {
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            for (const char* key : {"hostname ", "hostkeyalias "}) {
                const size_t length = std::strlen(key);
                if (line.compare(0, length, key) == 0 && line.size() > length)
                    names.push_back(line.substr(length));
            }
        }
    }
    if (names.empty())
        names.push_back(host);
    return names;
}

bool SftpPromptNamesServer(const std::string& prompt, const std::string& user,
                           const std::vector<std::string>& hosts) {
    const std::string who = user + "@";
    const std::string tail = kPasswordPromptTail;
    for (const std::string& host : hosts) {
        if (host.empty())
            continue;
        const bool password = prompt.size() == who.size() + host.size() + tail.size() &&
                              prompt.compare(0, who.size(), who) == 0 &&
                              SameHostAt(prompt, who.size(), host) &&
                              prompt.compare(who.size() + host.size(), tail.size(), tail) == 0;
        const size_t hostAt = who.size() + 1;
        const bool interactive = prompt.size() > hostAt + host.size() + 2 && prompt[0] == '(' &&
                                 prompt.compare(1, who.size(), who) == 0 &&
                                 SameHostAt(prompt, hostAt, host) &&
                                 prompt.compare(hostAt + host.size(), 2, ") ") == 0;
        if (password || interactive)
            return true;
    }
    return false;
}

bool SftpHostKeyPrompt(const std::string& prompt, std::string* shown) {
    size_t start = 0, end = 0;
    const bool fingerprint = FindPattern(kMd5Fingerprint, prompt, &start, &end) ||
                             FindPattern(kSha256Fingerprint, prompt, &start, &end);
    if (!fingerprint) {
        *shown = prompt;
        return prompt.find(kHostKeyQuestion) != std::string::npos;
    }
    *shown = prompt.substr(0, end);
    if (start > 0 && static_cast<unsigned char>((*shown)[start - 1]) < '!')
        (*shown)[start - 1] = '\n';
    return true;
}

bool AskpassChannel::Open(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    // The runtime folder first; a stale one (gone after su, or not ours to write) leaves the temporary one.
    std::string made;
    for (const std::string& base :
         {std::string(runtime != nullptr && runtime[0] == '/' ? runtime : ""), temporary}) {
        if (base.empty())
            continue;
        std::string tmpl = base + "/kestrow-askpass-XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) {
            made = tmpl;
            break;
        }
        *error = std::string("mkdtemp: ") + std::strerror(errno);
    }
    if (made.empty())
        return false;
    error->clear();
    folder = made;
    chmod(folder.c_str(), 0700);
    promptPath = folder + "/prompt";
    answerPath = folder + "/answer";
    for (const std::string* path : {&promptPath, &answerPath}) {
        if (mkfifo(path->c_str(), 0600) != 0) {
            *error = std::string("mkfifo: ") + std::strerror(errno);
            Close();
            return false;
        }
    }
    promptFd = open(promptPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    answerFd = open(answerPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (promptFd < 0 || answerFd < 0) {
        *error = std::string("open: ") + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

void AskpassChannel::Close() {
    for (int* fd : {&promptFd, &answerFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!promptPath.empty())
        unlink(promptPath.c_str());
    if (!answerPath.empty())
        unlink(answerPath.c_str());
    if (!folder.empty())
        rmdir(folder.c_str());
    folder.clear();
    promptPath.clear();
    answerPath.clear();
}

bool SftpConnectChild(const std::vector<std::string>& arguments, const AskpassChannel& channel, int errorFd,
                      SshChild* child, std::string* error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    for (const int fd : pair) {
        for (const int option : {SO_SNDBUF, SO_RCVBUF})
            setsockopt(fd, SOL_SOCKET, option, &kStreamBufferBytes, sizeof kStreamBufferBytes);
    }

    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!IsOurVariable(*entry))
            environment.emplace_back(*entry);
    }
    environment.push_back("DISPLAY=localhost");
    environment.push_back("SSH_ASKPASS=" + QuilletPath());
    environment.push_back("SSH_ASKPASS_REQUIRE=force");
    environment.push_back(std::string(askpass::kDescriptorWriteVariable) + "=" + channel.promptPath);
    environment.push_back(std::string(askpass::kDescriptorReadVariable) + "=" + channel.answerPath);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int failed = SpawnInSession(arguments, envp.data(), {pair[1], pair[1], errorFd}, &pid);
    close(pair[1]);
    if (failed != 0) {
        close(pair[0]);
        *error = std::string("posix_spawn: ") + std::strerror(failed);
        return false;
    }
    child->pid = pid;
    child->stream = pair[0];
    return true;
}

bool SftpStartSession(const std::string& user, const std::string& hostText, const AskpassChannel& channel,
                      int errorFd, SshChild* child, std::string* error) {
    const std::vector<std::string> arguments = SftpSessionArguments(user, hostText);
    if (arguments.empty()) {
        *error = "The host or user name may not begin with \"-\" or hold a control character.";
        return false;
    }
    return SftpConnectChild(arguments, channel, errorFd, child, error);
}

void SftpEndChild(pid_t pid) {
    if (pid <= 0)
        return;
    // The child leads its own session: the group holds ssh and the askpass program it may be waiting on.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
