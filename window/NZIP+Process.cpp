// The tool runner: starting the archive tools, reading their output, the password and overwrite questions,
// and moving extracted members into place.

#include "window/NZIP.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/TreeFunctions.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/util/TextFormats.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"
#include "window/NFileBrowser.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The readers wait this long for output before they look at a cancel and measure progress.
constexpr int kReadWaitMs = 200;
// Progress of an extraction is measured every seventh wait.
constexpr int kWaitsPerMeasure = 7;
// Name texts go at most this often.
constexpr double kNameInterval = 0.3;
// How long a prompt is given to turn its echo off before the password is written to it.
constexpr int kEchoOffWaitMs = 2000;
// A tool's own prompts: unzip asks "password:", zip -e "Enter password:" and "Verify password:". One run is
// answered at most this often (zip -e asks twice); a prompt after that gets an empty line, which the tool
// takes as no password.
constexpr int kMaxPromptAnswers = 2;
// What unzip writes when a member needs a password it could not get, or did not fit.
constexpr const char* kNoPassword = "unable to get password";
constexpr const char* kWrongPassword = "incorrect password";
// The line of "zipinfo -h" with the archive's size.
constexpr const char* kZipFileSize = "Zip file size:";

double Now() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void CloseFd(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

void ClosePipe(int* fds) {
    if (fds == nullptr)
        return;
    CloseFd(&fds[0]);
    CloseFd(&fds[1]);
}

bool MakePipe(int* fds) {
    fds[0] = fds[1] = -1;
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits for fd to become readable (or closed) for at most ms; false on time-out.
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int result;
    do
        result = ::poll(&p, 1, ms);
    while (result < 0 && errno == EINTR);
    return result != 0;
}

// A read that counts a pseudo-terminal whose other side closed (EIO) as the end of the output.
ssize_t ReadSome(int fd, char* into, size_t size) {
    ssize_t n;
    do
        n = ::read(fd, into, size);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EIO)
        return 0;
    return n;
}

// The last path component of a member's path ("a/b/" gives "b").
QString LastComponent(QString path) {
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Reads one line of the list into buffer without its "\n"; false at the end.
bool ReadListLine(FILE* file, char* buffer, int size) {
    if (std::fgets(buffer, size, file) == nullptr)
        return false;
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n')
        buffer[length - 1] = 0;
    return true;
}

UTCDateTime DateOf(const QFileInfo& info) {
    return UTCDateTimeFromUnixSeconds(info.lastModified().toSecsSinceEpoch());
}

} // namespace

// ---- Starting and ending a tool ----

QByteArrayList NZIP::ToolArguments(const QStringList& args) {
    QByteArrayList bytes;
    bytes.reserve(args.size());
    for (const QString& arg : args)
        bytes << QFile::encodeName(arg);
    return bytes;
}

bool NZIP::StartZipProcess(const QStringList& args, int* outPipe, int* inPipe, int* errPipe,
                           const QString& workingFolder) {
    return StartZipProcess(ToolArguments(args), outPipe, inPipe, errPipe, workingFolder);
}

bool NZIP::StartZipProcess(QByteArrayList args, int* outPipe, int* inPipe, int* errPipe,
                           const QString& workingFolder) {
    iChild = 0;
    iChildStatus = -1;
    iPromptsAnswered = 0;
    iCollected = 0;
    if (args.size() < kZipMinArguments || args.size() > kZipMaxArguments) {
        iProces = 0;
        return false;
    }
    std::vector<char*> argv;
    for (QByteArray& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // A password is typed at the tool's own prompt on a terminal of its own; it never stands among the
    // arguments, which every local user can read while the tool runs.
    int master = -1;
    std::string slave;
    if (!iPassword.empty() && errPipe != nullptr) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            CloseFd(&master);
            iProces = 0;
            return false;
        }
        slave = name;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // A session of its own: a tool with no terminal of ours cannot wait at one for a password.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE); // the program ignores it; a tool whose reader went must end
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (master >= 0) {
        // Opened in the new session, the terminal becomes the tool's own; its error output goes there too,
        // where the prompts are read.
        ::posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR, 0);
    } else if (errPipe != nullptr) {
        ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    } else
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // What nobody reads goes nowhere, and no tool reads the program's own input.
    if (outPipe != nullptr)
        ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (inPipe != nullptr)
        ::posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Only the standard streams: sockets, answer pipes and open files of the program stay out of the tool.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    QByteArray folder = QFile::encodeName(workingFolder);
    if (!workingFolder.isEmpty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    pid_t pid = 0;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);

    // The child holds its ends now.
    if (outPipe != nullptr)
        CloseFd(&outPipe[1]);
    if (inPipe != nullptr)
        CloseFd(&inPipe[0]);
    if (errPipe != nullptr)
        CloseFd(&errPipe[1]);
    if (result != 0) {
        CloseFd(&master);
        iProces = 0;
        return false;
    }
    iChild = pid;
    iProces = pid;
    if (master >= 0) {
        // The collector reads the terminal instead of the pipe and answers its prompts.
        CloseFd(&errPipe[0]);
        errPipe[0] = ::fcntl(master, F_DUPFD_CLOEXEC, 3);
        iPtyMaster = master;
    }
    return true;
}

int NZIP::ReapChild() {
    if (iChild <= 0)
        return iChildStatus;
    // Waiting without reaping keeps the number of the ended child from going to another process while a
    // Cancel on the main thread may still kill by it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(iChild), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> hold(iProcLock);
    pid_t expected = iChild;
    iProces.compare_exchange_strong(expected, 0);
    int status = 0;
    pid_t reaped;
    do
        reaped = ::waitpid(iChild, &status, 0);
    while (reaped < 0 && errno == EINTR);
    iChildStatus = reaped == iChild && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    iChild = 0;
    CloseFd(&iPtyMaster);
    return iChildStatus;
}

void NZIP::Cancel() {
    iCancelled = true;
    std::lock_guard<std::mutex> hold(iProcLock);
    const pid_t pid = iProces.exchange(0);
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

bool NZIP::ExecuteTask(const QByteArrayList& args) {
    iBuffer[0] = 0;
    iChildStatus = -1;
    if (args.isEmpty())
        return true;
    QByteArrayList run = args;
    run[0] = "/usr/bin/" + args[0];
    int out[2];
    if (!MakePipe(out))
        return true;
    // Both streams in one: the tool's errors are what a failure reports.
    if (!StartZipProcess(run, out, nullptr, out)) {
        ClosePipe(out);
        return true;
    }
    QByteArray output;
    char piece[4096];
    for (;;) {
        const ssize_t n = ReadSome(out[0], piece, sizeof piece);
        if (n <= 0)
            break;
        output.append(piece, static_cast<int>(n));
    }
    ClosePipe(out);
    ReapChild();
    const qsizetype kept = std::min<qsizetype>(output.size(), kZipBufferSize - 1);
    std::memcpy(iBuffer.get(), output.constData() + output.size() - kept, static_cast<size_t>(kept));
    iBuffer[kept] = 0;
    // The tool's name and what it said; never its arguments.
    qInfo("%s: %s", args[0].constData(), output.constData());
    return true;
}

CToolSaid::CToolSaid() {
    std::string path;
    iFile = NZIP::MakeTempFile("zip-said.", &path);
    if (iFile < 0)
        return;
    ::unlink(path.c_str());
    iEnds[1] = ::fcntl(iFile, F_DUPFD_CLOEXEC, 3);
}

CToolSaid::~CToolSaid() {
    CloseFd(&iEnds[1]);
    CloseFd(&iFile);
}

QByteArray CToolSaid::Text() const {
    QByteArray said;
    if (iFile < 0)
        return said;
    char piece[4096];
    off_t at = 0;
    // The tool's descriptor shared this one's offset: read from the start whatever it left.
    while (said.size() < kZipBufferSize) {
        const ssize_t n = ::pread(iFile, piece, sizeof piece, at);
        if (n <= 0)
            break;
        said.append(piece, static_cast<int>(n));
        at += n;
    }
    return said;
}

QString NZIP::ToolMessage(const QByteArray& said) {
    QString complaint;
    const QString all = QString::fromLocal8Bit(said).remove(QLatin1Char('\r'));
    for (const QString& each : all.split(QLatin1Char('\n'))) {
        const QString line = each.trimmed();
        // Lines that say nothing of the fault: zipinfo's naming the archive ("Archive:  path", "[path]"),
        // tar's closing line and its hint on how to call it, and the tools' own prompts that were typed at.
        if (line.isEmpty() || line.startsWith(QLatin1String("Archive:")) ||
            (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) ||
            line.endsWith(QLatin1String("Exiting with failure status due to previous errors")) ||
            line.startsWith(QLatin1String("Try '")) || line.toLower().endsWith(QLatin1String("password:")))
            continue;
        // An indented line goes on the line before it, which the tool only wrapped.
        if (!complaint.isEmpty())
            complaint += each.front().isSpace() ? QLatin1Char(' ') : QLatin1Char('\n');
        complaint += line;
    }
    return complaint;
}

// ---- Reading a tool's output ----

void NZIP::AnswerPrompt(const char* text, int length) {
    if (iPtyMaster < 0 || iPassword.empty() || length <= 0)
        return;
    const QByteArray said = QByteArray(text, length).toLower();
    if (!said.contains("password") || !said.trimmed().endsWith(':'))
        return;
    // The tool turns the echo off once it prints its prompt; written before that, the password would be
    // shown back or thrown away with the input the tool flushes.
    for (int waited = 0; waited < kEchoOffWaitMs; ++waited) {
        termios modes{};
        if (::tcgetattr(iPtyMaster, &modes) != 0 || (modes.c_lflag & ECHO) == 0)
            break;
        ::usleep(1000);
    }
    const bool answer = iPromptsAnswered < kMaxPromptAnswers && !said.contains("incorrect");
    ++iPromptsAnswered;
    std::string line = answer ? iPassword : std::string();
    line += '\n';
    ssize_t written;
    do
        written = ::write(iPtyMaster, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    std::fill(line.begin(), line.end(), '\0');
}

void NZIP::CollectErrors(int fd, bool accumulate, const std::function<void(int)>& onPause) {
    SetNonBlocking(fd);
    char* buffer = iBuffer.get();
    iCollected = 0;
    buffer[0] = 0;
    int waits = 0;
    while (iProces.load() > 0) {
        if (!WaitReadable(fd, kReadWaitMs)) {
            if (onPause && ++waits % kWaitsPerMeasure == 0)
                onPause(waits);
            continue;
        }
        // Without room (or when only the last piece counts) the oldest text goes: what the tool said last
        // is what the password question looks for.
        if (!accumulate || iCollected >= kZipBufferSize - 1024) {
            const int keep = accumulate ? 1024 : 0;
            std::memmove(buffer, buffer + iCollected - keep, static_cast<size_t>(keep));
            iCollected = keep;
        }
        const ssize_t n =
            ReadSome(fd, buffer + iCollected, static_cast<size_t>(kZipBufferSize - 1 - iCollected));
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
        if (n < 0)
            continue;
        AnswerPrompt(buffer + iCollected, static_cast<int>(n));
        iCollected += static_cast<int>(n);
        buffer[iCollected] = 0;
    }
}

void NZIP::TakeNames(const char* data, int length, int* carried, double* lastSent) {
    char* buffer = iBuffer.get();
    if (*carried + length > kZipBufferSize - 1) {
        *carried = 0; // a line longer than the buffer is no name to show
        length = std::min(length, kZipBufferSize - 1);
    }
    std::memmove(buffer + *carried, data, static_cast<size_t>(length));
    const int total = *carried + length;
    int lastStart = -1, lastEnd = -1, start = 0;
    for (int i = 0; i < total; ++i) {
        if (buffer[i] == '\n') {
            lastStart = start;
            lastEnd = i;
            start = i + 1;
        }
    }
    if (lastEnd >= 0 && (*lastSent == 0 || Now() - *lastSent > kNameInterval)) {
        const std::string line(buffer + lastStart, static_cast<size_t>(lastEnd - lastStart));
        SendStatus(LastComponent(ConvertName(line.c_str())));
        *lastSent = Now();
    }
    *carried = total - start;
    std::memmove(buffer, buffer + start, static_cast<size_t>(*carried));
}

void NZIP::ReportNames(int fd) {
    SetNonBlocking(fd);
    std::vector<char> piece(kZipBufferSize);
    int carried = 0;
    double lastSent = 0;
    while (iProces.load() > 0) {
        if (!WaitReadable(fd, kReadWaitMs))
            continue;
        const ssize_t n = ReadSome(fd, piece.data(), piece.size() - static_cast<size_t>(carried) - 1);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
        if (n > 0)
            TakeNames(piece.data(), static_cast<int>(n), &carried, &lastSent);
    }
}

bool NZIP::PumpArchive(int inFd, int outFd, FILE* output) {
    const int archive = ::open(iFilePath, O_RDONLY | O_CLOEXEC);
    if (archive < 0)
        return false;
    struct stat info {};
    const uint64_t size = ::fstat(archive, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    SetNonBlocking(inFd);
    SetNonBlocking(outFd);
    std::vector<char> block(kZipBufferSize), piece(kZipBufferSize);
    int carried = 0;
    double lastSent = 0;
    ssize_t have = 0, sent = 0;
    bool inputOpen = true, outputOpen = true, ok = true;
    const auto takeOutput = [&](ssize_t n) {
        if (output != nullptr) {
            if (std::fwrite(piece.data(), 1, static_cast<size_t>(n), output) != static_cast<size_t>(n))
                ok = false;
        } else {
            TakeNames(piece.data(), static_cast<int>(n), &carried, &lastSent);
        }
    };
    while (outputOpen && iProces.load() > 0) {
        if (inputOpen && sent == have) {
            have = ReadSome(archive, block.data(), block.size());
            sent = 0;
            if (have <= 0) {
                ok = ok && have == 0;
                CloseFd(&inFd);
                inputOpen = false;
            }
        }
        pollfd p[2] = {{outFd, POLLIN, 0}, {inputOpen ? inFd : -1, POLLOUT, 0}};
        if (::poll(p, 2, kReadWaitMs) < 0 && errno != EINTR)
            break;
        if (p[0].revents != 0) {
            const ssize_t n = ReadSome(outFd, piece.data(), piece.size() - static_cast<size_t>(carried) - 1);
            if (n > 0)
                takeOutput(n);
            else if (n == 0 || errno != EAGAIN)
                outputOpen = false;
        }
        if (inputOpen && p[1].revents != 0) {
            const ssize_t n = ::write(inFd, block.data() + sent, static_cast<size_t>(have - sent));
            if (n > 0) {
                sent += n;
                if (sent == have)
                    iComm->SendProgress(static_cast<int>(have), size, false);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                CloseFd(&inFd); // the tool stopped reading
                inputOpen = false;
            }
        }
    }
    if (inputOpen)
        CloseFd(&inFd);
    ::close(archive);
    return ok;
}

// ---- The password ----

bool NZIP::NeedPassword(QStringList* newArgs, const QStringList& args) {
    // A cancelled run asks nothing.
    if (iProces.load() <= 0 && iChild == 0 && iChildStatus < 0)
        return false;
    const bool cancelled = iProces.load() <= 0 && iChild > 0;
    const int status = ReapChild();
    const bool hadPassword = !iPassword.empty();
    ClearPassword();
    if (cancelled || status == 0)
        return false;
    const char* said = iBuffer.get();
    if (std::strstr(said, kNoPassword) == nullptr && std::strstr(said, kWrongPassword) == nullptr)
        return false;
    iLastError = kZipQuestionPassword;
    iButtons = kZipButtonsPassword;
    // Asked again after a password that did not fit, the question says so.
    const bool wrong = hadPassword && std::strstr(said, kWrongPassword) != nullptr;
    const QByteArray question = NAppHelp::LocalizedText(wrong ? "PassBadArch" : "PassReqArch").toUtf8();
    uint32_t length = 0;
    char* answer = nullptr;
    const int code = iComm->AskQuestion(reinterpret_cast<uintptr_t>(question.constData()), &length, &answer);
    if (code != kAnswerGoOn || answer == nullptr || length == 0) {
        if (answer != nullptr) {
            std::memset(answer, 0, length);
            delete[] answer;
        }
        return false;
    }
    // The payload is the password and its terminating byte.
    iPassword.assign(answer, std::strlen(answer) < length ? std::strlen(answer) : length - 1);
    std::memset(answer, 0, length);
    delete[] answer;
    *newArgs = args;
    return true;
}

void NZIP::ClearPassword() {
    std::fill(iPassword.begin(), iPassword.end(), '\0');
    iPassword.clear();
    iPassword.shrink_to_fit();
    CloseFd(&iPtyMaster);
}

// ---- Before and after an extraction ----

bool NZIP::CheckFiles(QStringList* args, int paramNum) {
    if (!UserDefaults::Standard().BoolForKey(QStringLiteral("warnExisting")) ||
        iLastAction.load() != kZipActionUnpack || args->size() < 5 || paramNum < 0 ||
        paramNum >= args->size())
        return true;
    const QString listPath = args->at(paramNum);
    FILE* list = std::fopen(QFile::encodeName(listPath).constData(), "r");
    if (list == nullptr)
        return false;
    char* line = iBuffer.get();
    FILE* newList = nullptr;
    std::string newPath;
    int accepted = 0, remembered = 0;
    bool stopped = false, any = false;
    while (!stopped && ReadListLine(list, line, kZipBufferSize)) {
        any = true;
        const QString name = LastComponent(ListedMember(line));
        const QString target = iDestFolder + QLatin1Char('/') + name;
        const QFileInfo existing(target);
        bool accept = true;
        if (existing.exists() || existing.isSymLink()) {
            int answer = remembered;
            if (answer != kAnswerForAll && answer != kAnswerSkipAll) {
                uint64_t memberSize = 0;
                UTCDateTime memberDate{};
                CFStringRef cfName = CFStringCreateWithQString(name);
                // The member's figures from this object's own listing of the folder shown, which no job
                // changes while this one runs; the pane's rows belong to the window's thread.
                if (const FileInfoClass* entry = iListing ? iListing->FindByCFName(cfName) : nullptr) {
                    memberSize = entry->size;
                    memberDate = entry->time;
                }
                const UTCDateTime existingDate = DateOf(existing);
                // The member is the incoming side, which the question shows first, as the archive's.
                QVariantList info =
                    MakeOverwriteInfoArray(cfName, memberSize, static_cast<UInt64>(existing.size()),
                                           &memberDate, &existingDate, kOverwriteActionA);
                CFRelease(cfName);
                iLastError = existing.isDir() ? kZipQuestionFolderExists : kZipQuestionFileExists;
                iButtons = kZipButtonsExisting;
                answer = iComm->AskQuestion(reinterpret_cast<uintptr_t>(&info));
                remembered = answer;
            }
            if (answer == kAnswerStop) {
                stopped = true;
                break;
            }
            accept = answer == kAnswerGoOn || answer == kAnswerForAll;
        }
        if (!accept && newList == nullptr) {
            const int fd = MakeTempFile("zip-list.", &newPath);
            newList = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
            if (newList == nullptr) {
                if (fd >= 0)
                    ::close(fd);
                stopped = true;
                break;
            }
            if (accepted > 0) {
                const std::string kept(line); // the copy goes through the same buffer
                CopyAcceptedFrom(list, newList);
                std::strncpy(line, kept.c_str(), kZipBufferSize - 1);
            }
        }
        if (accept) {
            ++accepted;
            if (newList != nullptr)
                std::fprintf(newList, "%s\n", line);
        }
    }
    std::fclose(list);
    if (newList != nullptr)
        std::fclose(newList);
    if (stopped || !any || accepted == 0) {
        if (!newPath.empty())
            ::unlink(newPath.c_str());
        return false;
    }
    if (newList != nullptr) {
        QFile::remove(listPath);
        (*args)[paramNum] = QString::fromStdString(newPath);
    }
    // The targets that will be replaced stay until their members arrived (MoveUnpackedFiles).
    return true;
}

void NZIP::CopyAcceptedFrom(FILE* source, FILE* target) {
    const long position = std::ftell(source);
    std::rewind(source);
    char* line = iBuffer.get();
    while (std::ftell(source) < position && std::fgets(line, kZipBufferSize, source) != nullptr) {
        if (std::ftell(source) >= position)
            break; // the line that ends here is the one being decided
        std::fputs(line, target);
    }
    std::fseek(source, position, SEEK_SET);
}

namespace {

// Where the tools put a member: they drop a leading "/" and every ".." of its path, so it cannot climb
// out of the folder they extract into (nor may the member's path taken from there).
QString InsideWorkFolder(const QString& member) {
    QStringList kept;
    for (const QString& part : member.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            kept << part;
    return kept.join(QLatin1Char('/'));
}

} // namespace

QString NZIP::ListedMember(const char* line) const {
    // zipinfo prints a backslash as it is: only tar's names carry escapes.
    return iType == kZipZip ? QString::fromUtf8(line) : ConvertName(line);
}

bool NZIP::MoveUnpackedFiles(const QString& listFile) {
    if (listFile.isEmpty())
        return false;
    FILE* list = std::fopen(QFile::encodeName(listFile).constData(), "r");
    if (list == nullptr)
        return false;
    iMovedHere.clear();
    iLeftInWork.clear();
    std::vector<char> line(kZipBufferSize);
    while (ReadListLine(list, line.data(), kZipBufferSize)) {
        if (line[0] == 0)
            continue;
        QString member = ListedMember(line.data());
        while (member.endsWith(QLatin1Char('/')))
            member.chop(1);
        const QString from = iTmpDest + QLatin1Char('/') + InsideWorkFolder(member);
        const QString to = iDestFolder + QLatin1Char('/') + LastComponent(member);
        const QFileInfo arrived(from);
        // A member that did not arrive (a failed or stopped run) leaves the old target as it was.
        if (!arrived.exists() && !arrived.isSymLink())
            continue;
        if (iAllFailed || iFailedMembers.contains(member)) {
            iLeftInWork << member;
            continue;
        }
        // The layout is flat: a second member of one name must not take the place of the first.
        if (iMovedHere.contains(to)) {
            iLeftInWork << member;
            continue;
        }
        const QByteArray fromBytes = QFile::encodeName(from), toBytes = QFile::encodeName(to);
        const QFileInfo existing(to);
        bool moved;
        if ((existing.exists() && existing.isDir() && !existing.isSymLink()) ||
            (arrived.isDir() && existing.exists())) {
            // rename() cannot put anything over a folder, nor a folder over a file: the old item steps aside
            // into the work folder and goes only once the new one stands in its place.
            const QString aside =
                iTmpDest + QStringLiteral("/.replaced-") + QString::number(iMovedHere.size());
            const QByteArray asideBytes = QFile::encodeName(aside);
            moved = ::rename(toBytes.constData(), asideBytes.constData()) == 0;
            if (moved && ::rename(fromBytes.constData(), toBytes.constData()) != 0) {
                ::rename(asideBytes.constData(), toBytes.constData());
                moved = false;
            }
            if (moved)
                DeleteCPathRecursive(asideBytes.constData());
        } else {
            moved = ::rename(fromBytes.constData(), toBytes.constData()) == 0;
        }
        if (moved)
            iMovedHere << to;
        else
            iLeftInWork << member;
    }
    std::fclose(list);
    if (iLeftInWork.isEmpty()) {
        DeleteCPathRecursive(QFile::encodeName(iTmpDest).constData());
    } else {
        // What could not take its place stays where the user can find it.
        iComm->lastTextTime = 0; // not to be thinned out like the names before it
        SendStatus(NAppHelp::LocalizedText("ZipKeptInWork").replace(QStringLiteral("%@"), iTmpDest));
    }
    return true;
}

bool NZIP::CreateDir(const QString& path) {
    return !path.isEmpty() && QDir().mkpath(path);
}

uint64_t NZIP::GetCurrentSizeFor(const QString& name, const QString& folder) {
    QString trimmed = name;
    while (trimmed.startsWith(QLatin1Char('*')))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(QLatin1Char('*')))
        trimmed.chop(1);
    const QString path = trimmed.isEmpty() ? folder : folder + QLatin1Char('/') + trimmed;
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.size() >= kZipPathSize)
        return 0;
    return GetFolderSizeFts(bytes.constData(), false);
}

uint64_t NZIP::GetArchiveSize(const QString&) {
    // zipinfo -h prints the size on a line of its own ("Zip file size: 1234 bytes, number of entries: 2").
    const char* at = std::strstr(iBuffer.get(), kZipFileSize);
    if (at == nullptr)
        return 0;
    at += std::strlen(kZipFileSize);
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at < '0' || *at > '9')
        return 0;
    return std::strtoull(at, nullptr, 10);
}
