// Quillet: ssh runs it as its askpass program with the prompt as the first argument and reads the answer from
// its standard output. It asks nobody itself: the prompt goes to Kestrow over one channel and Kestrow's
// answer comes back over another. Each channel is named by an environment variable holding either a
// descriptor number or the absolute path of a FIFO. The path form exists because OpenSSH closes every
// descriptor above standard error when it starts, so descriptors Kestrow hands to the ssh child never reach
// its askpass program.
#include "askpass/AskpassConstants.h"
#include "askpass/CoreDumps.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Tells ssh that no answer was given.
constexpr int kNoAnswer = 1;

// Leading decimal digits as atoi reads them ("7x" is 7, text that is no number is 0), without atoi's
// undefined overflow: a number out of range becomes -1, which names no descriptor.
int DescriptorNumber(const char* text) {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

bool IsPath(const char* text) {
    return text[0] == '/';
}

// A channel path may only name a FIFO of our own user: a link, a regular file holding "yes" or another
// user's FIFO would answer a host-key question or read a password in Kestrow's place.
bool IsOwnFifo(const struct stat& info) {
    return S_ISFIFO(info.st_mode) && info.st_uid == geteuid();
}

bool PathIsOwnFifo(const char* path) {
    struct stat info {};
    return lstat(path, &info) == 0 && IsOwnFifo(info);
}

// A value starting with "/" is the path of a FIFO; anything else is an inherited descriptor. Returns -1 when
// the FIFO cannot be opened or is not one of ours. The prompt FIFO is opened without waiting: Kestrow holds
// its reading end for the whole session, so a FIFO nobody reads means Kestrow has gone and the prompt is
// cancelled at once instead of hanging ssh. The answer FIFO waits for Kestrow to open it for writing when it
// answers.
int OpenChannel(const char* text, int flags) {
    if (!IsPath(text))
        return DescriptorNumber(text);
    const bool writing = (flags & O_ACCMODE) == O_WRONLY;
    int fd;
    do {
        fd = open(text, flags | O_CLOEXEC | O_NOFOLLOW | (writing ? O_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Looked at again through the descriptor: the path may have been swapped since it was checked.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !IsOwnFifo(info)) {
        close(fd);
        return -1;
    }
    if (writing)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    // The answer is usually a password: no core file may keep it.
    DisableCoreDumps();
    const char* readText = std::getenv(askpass::kDescriptorReadVariable);
    const char* writeText = std::getenv(askpass::kDescriptorWriteVariable);
    // Started outside an SFTP session of Kestrow: nobody is there to ask.
    if (readText == nullptr || writeText == nullptr)
        return 0;
    // Both paths are checked before anything is written anywhere.
    if ((IsPath(writeText) && !PathIsOwnFifo(writeText)) || (IsPath(readText) && !PathIsOwnFifo(readText)))
        return kNoAnswer;

    // ssh always passes a prompt; started by hand without one, the prompt is empty.
    char empty[] = "";
    char* prompt = argc > 1 ? argv[1] : empty;
    const size_t promptLength = std::strlen(prompt);

    char cr[] = "\r";
    const iovec frame[] = {{cr, 1}, {prompt, promptLength}, {cr, 1}};
    // Only echoed for a person reading ssh's messages; nothing depends on it arriving.
    [[maybe_unused]] const ssize_t echoed = writev(STDERR_FILENO, frame, 3);
    // One write, so Kestrow reads the whole prompt at once. A prompt that cannot be delivered cannot be
    // answered: give up at once rather than wait for an answer that will never come. The prompt channel is
    // opened before the answer channel because Kestrow answers only after it has seen the prompt.
    const int promptFd = OpenChannel(writeText, O_WRONLY);
    if (promptFd < 0 || write(promptFd, prompt, promptLength) != static_cast<ssize_t>(promptLength))
        return kNoAnswer;
    const int answerFd = OpenChannel(readText, O_RDONLY);
    if (answerFd < 0)
        return kNoAnswer;

    // Blocks until Kestrow writes the answer or closes its end.
    char answer[askpass::kAnswerLimit];
    ssize_t got;
    do {
        got = read(answerFd, answer, sizeof answer);
    } while (got < 0 && errno == EINTR);

    // A failed or empty read means Kestrow gave no answer, and the status says so instead of passing an empty
    // answer off as one. The answer, line end included, is passed on unchanged.
    int status = kNoAnswer;
    if (got > 0 && write(STDOUT_FILENO, answer, static_cast<size_t>(got)) == got)
        status = 0;

    // The answer is usually a password: it does not outlive the program in its memory.
    explicit_bzero(answer, sizeof answer);
    return status;
}
