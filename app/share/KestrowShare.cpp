// kestrow-share: runs the FTP server that shares a folder of this computer. Kestrow starts it (as root, or
// through pkexec for an ordinary user) and writes the server's argument vector on its standard input, each
// argument ending with a NUL and the vector with an empty one; the password travels only there. The first
// argument of the command line, when given, is a PEM file holding the TLS certificate and its key.
//
// It starts pure-authd and pure-ftpd in its own process group and stops them, with every session, when its
// standard input closes (Kestrow quit or died) or on SIGQUIT or SIGTERM. pure-authd runs this same program as
// the login checker: with AUTHD_ACCOUNT in the environment it answers one login and ends.
//
// The C and C++ runtime and libcrypt only: it runs as root.

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kMarker[] = "t_[Q)";
constexpr char kFtpd[] = "/usr/sbin/pure-ftpd";
constexpr char kAuthd[] = "/usr/sbin/pure-authd";
constexpr char kFtpwho[] = "/usr/sbin/pure-ftpwho";
constexpr char kStateVariable[] = "KESTROW_SHARE_STATE";
constexpr char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr size_t kMaxInput = 1 << 20;

// The session table Kestrow reads on SIGUSR1: 12 records of 92 bytes under a binary semaphore, same key.
constexpr key_t kTableKey = 452805;
constexpr size_t kRecordSize = 92;
constexpr int kRecords = 12;
constexpr size_t kTableSize = kRecordSize * kRecords;

int gSignalPipe[2] = {-1, -1};

void NoteSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool ReadFile(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t n = 0;
    text->clear();
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text->append(buffer, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

std::string StripMarker(const char* text) {
    std::string value = text != nullptr ? text : "";
    if (value.compare(0, sizeof kMarker - 1, kMarker) == 0)
        value.erase(0, sizeof kMarker - 1);
    return value;
}

// Equal without telling by its duration where the first difference lies.
bool SameInConstantTime(const std::string& a, const std::string& b) {
    const size_t length = a.size() > b.size() ? a.size() : b.size();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

// --- The checker: pure-authd's program for one login ---

int Refuse() {
    std::fputs("auth_ok:-1\nend\n", stdout);
    return 0;
}

// The state folder holds "account" (uid, gid, chroot flag and the home folder, one a line), "user" (the
// required user, empty for none) and "hash" (the password's SHA-512 crypt hash).
int Check() {
    const char* folder = std::getenv(kStateVariable);
    const char* rawAccount = std::getenv("AUTHD_ACCOUNT");
    const bool marked = rawAccount != nullptr && std::strncmp(rawAccount, kMarker, sizeof kMarker - 1) == 0;
    const std::string account = StripMarker(rawAccount);
    const std::string password = StripMarker(std::getenv("AUTHD_PASSWORD"));
    std::string settings, user, hash;
    if (folder == nullptr || !ReadFile(std::string(folder) + "/account", &settings) ||
        !ReadFile(std::string(folder) + "/user", &user) || account == "anonymous" || account == "ftp")
        return Refuse();
    if (user.empty()) {
        // A peer whose user field was left empty sends the marker alone: still a peer, still the guest.
        // No required user: whoever logs in as a computer-to-computer peer is the sharing guest.
        if (!marked)
            return Refuse();
    } else {
        if (!ReadFile(std::string(folder) + "/hash", &hash))
            return Refuse();
        crypt_data data{};
        const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
        const bool good = computed != nullptr && computed[0] != '*' && SameInConstantTime(computed, hash);
        if (!SameInConstantTime(account, user) || !good)
            return Refuse();
    }
    unsigned long uid = 0, gid = 0;
    int chroot = 0;
    int consumed = 0;
    if (std::sscanf(settings.c_str(), "%lu\n%lu\n%d\n%n", &uid, &gid, &chroot, &consumed) != 3 || uid == 0 ||
        gid == 0)
        return Refuse();
    std::string dir = settings.substr(static_cast<size_t>(consumed));
    if (chroot != 0)
        dir += "/./";
    std::printf("auth_ok:1\nuid:%lu\ngid:%lu\ndir:%s\nend\n", uid, gid, dir.c_str());
    return 0;
}

// --- The launcher ---

struct Settings {
    std::string port;
    std::string address;
    std::string home;
    std::string user;
    std::string password;
    bool tls = false;
    bool chroot = false;
};

std::optional<std::vector<std::string>> ReadVector() {
    std::vector<std::string> arguments;
    std::string current;
    size_t total = 0;
    char c = 0;
    while (total++ < kMaxInput) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c != '\0') {
            current.push_back(c);
            continue;
        }
        if (current.empty())
            return arguments;
        arguments.push_back(current);
        current.clear();
    }
    return std::nullopt;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What the vector means for stock pure-ftpd; the announcement ("-v") and the bundled user database are
// Kestrow's own business.
std::optional<Settings> Interpret(const std::vector<std::string>& arguments) {
    Settings settings;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (StartsWith(a, "-S"))
            settings.port = a.substr(2);
        else if (StartsWith(a, "-2"))
            settings.home = a.substr(2);
        else if (StartsWith(a, "-3"))
            settings.address = a.substr(2);
        else if (StartsWith(a, "-7"))
            settings.user = a.substr(2);
        else if (StartsWith(a, "-8"))
            settings.password = a.substr(2);
        else if (a == "-Y2")
            settings.tls = true;
        else if (a == "-A")
            settings.chroot = true;
    }
    if (settings.port.empty() || settings.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return settings;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Our standard input is Kestrow's line to us: the servers must not hold it open.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return child;
}

bool Accepts(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// The user whose sessions these are: the one who asked (pkexec names them), or, when that is root, the
// owner of the shared folder.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// The user who asked for sharing: ours, or pkexec's caller when pkexec made us root.
uid_t AskingUid() {
    uid_t asking = getuid();
    if (const char* pk = std::getenv("PKEXEC_UID"); asking == 0 && pk != nullptr)
        asking = static_cast<uid_t>(std::strtoul(pk, nullptr, 10));
    return asking;
}

std::optional<Account> SessionAccount(const std::string& shared, std::string* error) {
    const uid_t asking = AskingUid();
    const passwd* asker = getpwuid(asking);
    std::string folder = shared;
    if (folder.empty() && asker != nullptr)
        folder = asker->pw_dir;
    struct stat st {};
    if (folder.empty() || folder[0] != '/' || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "the shared folder does not exist: " + folder;
        return std::nullopt;
    }
    // The checker hands the folder to pure-ftpd as one line of its answer: a line break would add lines of
    // its own (another uid, another folder).
    if (folder.find('\n') != std::string::npos) {
        *error = "the shared folder's name holds a line break; share another folder";
        return std::nullopt;
    }
    if (st.st_uid == 0) {
        *error = "the shared folder belongs to root; share a folder of an ordinary user: " + folder;
        return std::nullopt;
    }
    Account account;
    account.uid = asking != 0 ? asking : st.st_uid;
    const passwd* entry = getpwuid(account.uid);
    account.gid = entry != nullptr ? entry->pw_gid : st.st_gid;
    account.home = folder;
    if (account.gid == 0)
        account.gid = st.st_gid != 0 ? st.st_gid : 65534;
    return account;
}

std::optional<std::string> HashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr)
        return std::nullopt;
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt, &data);
    if (hash == nullptr || hash[0] == '*')
        return std::nullopt;
    return std::string(hash);
}

// The certificate and key, copied into the private folder: only from a regular file of the asking user
// (or root), so that the launcher's privileges never read a file the user could not.
bool CopyCertificate(const char* source, const std::string& target) {
    const int fd = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    const uid_t asking = AskingUid();
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != asking && st.st_uid != 0) ||
        st.st_size > 65536) {
        close(fd);
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    const bool ok = read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok && WriteFile(target, text);
}

// --- The session table, kept from pure-ftpd's own list of sessions ---

std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[v & 63] : '=');
    }
    return out;
}

// One row of `pure-ftpwho -s` split at unquoted "|".
std::vector<std::string> SplitRow(const std::string& row) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size()) {
            fields.back().push_back(row[++i]);
        } else if (row[i] == '|') {
            fields.emplace_back();
        } else {
            fields.back().push_back(row[i]);
        }
    }
    return fields;
}

struct SessionTable {
    int shm = -1;
    int sem = -1;
};

// A segment or semaphore of our key that already exists is taken over only when a launcher left it behind
// (made by root, by a process that has ended): one another user made beforehand would stay readable (and
// writable) by them, and one of another sharing still running would be overwritten and later removed
// under it. Then this sharing keeps no table.
bool LeftBehind(const ipc_perm& permissions, pid_t creator) {
    return permissions.cuid == 0 && (creator <= 0 || (kill(creator, 0) != 0 && errno == ESRCH));
}

union SemArgument {
    int val;
    semid_ds* buf;
};

SessionTable MakeSessionTable(const Account& owner) {
    SessionTable table;
    table.shm = shmget(kTableKey, kTableSize, IPC_CREAT | IPC_EXCL | 0600);
    if (table.shm < 0 && errno == EEXIST) {
        const int existing = shmget(kTableKey, 0, 0);
        shmid_ds ds{};
        if (existing < 0 || shmctl(existing, IPC_STAT, &ds) != 0 || !LeftBehind(ds.shm_perm, ds.shm_cpid))
            return table;
        shmctl(existing, IPC_RMID, nullptr);
        table.shm = shmget(kTableKey, kTableSize, IPC_CREAT | IPC_EXCL | 0600);
    }
    if (table.shm < 0)
        return table;
    table.sem = semget(kTableKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (table.sem < 0 && errno == EEXIST) {
        const int existing = semget(kTableKey, 0, 0);
        semid_ds ds{};
        SemArgument stat{};
        stat.buf = &ds;
        // Kestrow makes the semaphore when it finds a segment without one: the sharing user's is no
        // stranger's.
        if (existing >= 0 && semctl(existing, 0, IPC_STAT, stat) == 0 &&
            (LeftBehind(ds.sem_perm, 0) || ds.sem_perm.cuid == owner.uid))
            table.sem = existing;
    }
    SemArgument one{};
    one.val = 1;
    if (table.sem < 0 || semctl(table.sem, 0, SETVAL, one) != 0) {
        shmctl(table.shm, IPC_RMID, nullptr);
        return SessionTable{};
    }
    // Kestrow, running as the sharing user, reads them; nobody else.
    shmid_ds ds{};
    if (shmctl(table.shm, IPC_STAT, &ds) == 0) {
        ds.shm_perm.uid = owner.uid;
        ds.shm_perm.gid = owner.gid;
        ds.shm_perm.mode = 0600;
        shmctl(table.shm, IPC_SET, &ds);
    }
    semid_ds semDs{};
    SemArgument arg{};
    arg.buf = &semDs;
    if (semctl(table.sem, 0, IPC_STAT, arg) == 0) {
        semDs.sem_perm.uid = owner.uid;
        semDs.sem_perm.gid = owner.gid;
        semDs.sem_perm.mode = 0600;
        semctl(table.sem, 0, IPC_SET, arg);
    }
    return table;
}

// The rows of our port, as the table's records: the login time and the user name as "NN" + Base64.
void UpdateSessionTable(const SessionTable& table, const std::string& port) {
    if (table.shm < 0 || table.sem < 0 || access(kFtpwho, X_OK) != 0)
        return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(kFtpwho), const_cast<char*>("-s"), nullptr};
    char* envp[] = {const_cast<char*>(kPath), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, kFtpwho, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0)
        return;
    int status = 0;
    waitpid(child, &status, 0);
    // Rows: pid|account|seconds|state|file|peer|local host|local port|...: the local port tells ours apart.
    unsigned char records[kTableSize];
    std::memset(records, 0, sizeof records);
    for (int i = 0; i < kRecords; ++i)
        std::memset(records + i * kRecordSize, 0xFF, 4);
    int used = 0;
    size_t start = 0;
    const time_t now = time(nullptr);
    while (start < text.size() && used < kRecords) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> fields = SplitRow(text.substr(start, end - start));
        start = end + 1;
        if (fields.size() < 8 || fields[7] != port)
            continue;
        unsigned char* record = records + used * kRecordSize;
        const int32_t state = 1;
        const int32_t login = static_cast<int32_t>(now - std::strtol(fields[2].c_str(), nullptr, 10));
        std::memcpy(record, &state, 4);
        std::memcpy(record + 4, &login, 4);
        // 45 bytes keep the field's Base64 inside its 64 bytes.
        std::string name = StripMarker(fields[1].c_str()).substr(0, 45);
        char length[3];
        std::snprintf(length, sizeof length, "%02zu", name.size() % 100);
        const std::string field = std::string(length) + Base64(name);
        std::memcpy(record + 8, field.c_str(), field.size() + 1);
        const std::string peer = fields[5].substr(0, 16);
        std::memcpy(record + 72, peer.c_str(), peer.size() + 1);
        ++used;
    }
    void* segment = shmat(table.shm, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1))
        return;
    sembuf lock{0, -1, SEM_UNDO};
    const timespec wait{2, 0};
    if (semtimedop(table.sem, &lock, 1, &wait) == 0) {
        std::memcpy(segment, records, sizeof records);
        sembuf unlock{0, 1, SEM_UNDO};
        semop(table.sem, &unlock, 1);
    }
    shmdt(segment);
}

void RemoveSessionTable(const SessionTable& table) {
    if (table.shm >= 0)
        shmctl(table.shm, IPC_RMID, nullptr);
    if (table.sem >= 0)
        semctl(table.sem, 0, IPC_RMID);
}

void RemoveFolder(const std::string& folder) {
    for (const char* name : {"account", "user", "hash", "certificate.pem", "authd.sock"})
        unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Stands in for the launcher when it is killed outright (kill -9, which no handler sees): when the lifeline's
// last writer is gone it ends the servers and their sessions and removes the table and the private folder, so
// that nothing serves the folder, or keeps the hash, once Kestrow has been told the sharing ended. Its own
// group keeps it out of the stops aimed at the servers' group; the launcher ends it before a stop of its own.
pid_t StartGuard(const std::string& folder, const SessionTable& table, int lifeline[2]) {
    const pid_t group = getpgrp();
    const pid_t guard = fork();
    if (guard != 0) {
        close(lifeline[0]);
        return guard;
    }
    setpgid(0, 0);
    close(lifeline[1]);
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        dup2(null, fd);
    for (int s : {SIGQUIT, SIGINT, SIGHUP})
        signal(s, SIG_IGN);
    char byte = 0;
    ssize_t n = 0;
    do
        n = read(lifeline[0], &byte, 1);
    while (n != 0 && (n > 0 || errno == EINTR));
    killpg(group, SIGTERM);
    for (int i = 0; i < 50 && killpg(group, 0) == 0; ++i)
        usleep(20000);
    killpg(group, SIGKILL);
    RemoveSessionTable(table);
    RemoveFolder(folder);
    _exit(0);
}

// Ends the servers and every session (they are in our group, and we reap them as sub-reaper).
void StopAll(pid_t ftpd, pid_t authd, pid_t guard) {
    if (guard > 0)
        kill(guard, SIGKILL);
    signal(SIGTERM, SIG_IGN);
    if (ftpd > 0)
        kill(ftpd, SIGTERM);
    if (authd > 0)
        kill(authd, SIGTERM);
    killpg(getpgrp(), SIGTERM);
    const time_t deadline = time(nullptr) + 3;
    for (;;) {
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended < 0 && errno == ECHILD)
            return;
        if (ended <= 0) {
            if (time(nullptr) > deadline) {
                // Whatever still runs is not stopping by itself.
                if (ftpd > 0)
                    kill(ftpd, SIGKILL);
                if (authd > 0)
                    kill(authd, SIGKILL);
                return;
            }
            usleep(20000);
        }
    }
}

int Launch(int argc, char** argv) {
    if (getpgrp() != getpid())
        setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Kestrow stops the whole group with SIGQUIT, whose default action dumps core: no root-owned core files.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::optional<std::vector<std::string>> vector = ReadVector();
    if (!vector) {
        std::fputs("kestrow-share: no argument vector on standard input\n", stderr);
        return 2;
    }
    std::optional<Settings> settings = Interpret(*vector);
    if (!settings) {
        std::fputs("kestrow-share: the argument vector names no port\n", stderr);
        return 2;
    }
    std::string error;
    const std::optional<Account> account = SessionAccount(settings->home, &error);
    if (!account) {
        std::fprintf(stderr, "kestrow-share: %s\n", error.c_str());
        return 3;
    }
    char folderTemplate[] = "/tmp/kestrow-share-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        std::perror("kestrow-share: private folder");
        return 4;
    }
    const std::string folder = folderTemplate;
    std::string hash;
    if (!settings->user.empty()) {
        const std::optional<std::string> made = HashPassword(settings->password);
        if (!made) {
            RemoveFolder(folder);
            std::fputs("kestrow-share: the password cannot be hashed\n", stderr);
            return 4;
        }
        hash = *made;
    }
    // From here on only the hash stands for the password.
    std::fill(settings->password.begin(), settings->password.end(), '\0');
    const std::string accountText = std::to_string(account->uid) + "\n" + std::to_string(account->gid) +
                                    "\n" + (settings->chroot ? "1" : "0") + "\n" + account->home;
    const std::string certificate = folder + "/certificate.pem";
    if (!WriteFile(folder + "/account", accountText) || !WriteFile(folder + "/user", settings->user) ||
        (!hash.empty() && !WriteFile(folder + "/hash", hash)) ||
        (settings->tls && (argc < 2 || !CopyCertificate(argv[1], certificate)))) {
        RemoveFolder(folder);
        std::fputs("kestrow-share: the private folder cannot be written (or no certificate)\n", stderr);
        return 4;
    }

    const SessionTable table = MakeSessionTable(*account);
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0) {
        RemoveSessionTable(table);
        RemoveFolder(folder);
        return 4;
    }
    const pid_t guard = StartGuard(folder, table, lifeline);
    if (guard < 0 || pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        StopAll(-1, -1, guard);
        RemoveSessionTable(table);
        RemoveFolder(folder);
        return 4;
    }
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGQUIT, SIGTERM, SIGINT, SIGCHLD, SIGHUP})
        sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) {
        StopAll(-1, -1, guard);
        RemoveSessionTable(table);
        RemoveFolder(folder);
        return 4;
    }
    self[selfLength] = '\0';
    const std::string socketPath = folder + "/authd.sock";
    const pid_t authd =
        Spawn({kAuthd, "-s", socketPath, "-r", self}, {kPath, std::string(kStateVariable) + "=" + folder});
    struct stat st {};
    for (int i = 0; i < 250 && authd > 0 && stat(socketPath.c_str(), &st) != 0; ++i)
        usleep(20000);
    std::vector<std::string> ftpdArguments{
        kFtpd,  "-S", settings->address.empty() ? settings->port : settings->address + "," + settings->port,
        "-E",   "-H", "-f",
        "none", "-l", "extauth:" + socketPath};
    if (settings->chroot)
        ftpdArguments.push_back("-A");
    if (settings->tls) {
        ftpdArguments.insert(ftpdArguments.end(), {"-Y", "2", "-2", certificate});
    }
    const pid_t ftpd = authd > 0 ? Spawn(ftpdArguments, {kPath}) : -1;
    if (ftpd <= 0) {
        StopAll(-1, authd, guard);
        RemoveSessionTable(table);
        RemoveFolder(folder);
        std::fputs("kestrow-share: the FTP server cannot be started\n", stderr);
        return 5;
    }
    const int port = std::atoi(settings->port.c_str());
    for (int i = 0; i < 250 && !Accepts(settings->address, port); ++i) {
        // A server that ends at once (an address this machine does not have) is no started server.
        if (waitpid(ftpd, nullptr, WNOHANG) == ftpd) {
            StopAll(-1, authd, guard);
            RemoveSessionTable(table);
            RemoveFolder(folder);
            std::fputs("kestrow-share: the FTP server cannot be started\n", stderr);
            return 5;
        }
        usleep(20000);
    }
    std::printf("listening %d\n", port);
    std::fflush(stdout);

    bool running = true;
    while (running) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
        const int ready = poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0) {
            char discard[256];
            if (read(STDIN_FILENO, discard, sizeof discard) <= 0)
                running = false;
        }
        if (fds[1].revents != 0) {
            char signals[64];
            const ssize_t n = read(gSignalPipe[0], signals, sizeof signals);
            for (ssize_t i = 0; i < n; ++i)
                if (signals[i] != SIGCHLD)
                    running = false;
            // One of the servers ending by itself ends the sharing.
            int status = 0;
            for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;)
                if (ended == ftpd || ended == authd)
                    running = false;
        }
        if (running)
            UpdateSessionTable(table, settings->port);
    }
    StopAll(ftpd, authd, guard);
    RemoveSessionTable(table);
    RemoveFolder(folder);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("AUTHD_ACCOUNT") != nullptr)
        return Check();
    return Launch(argc, argv);
}
