// Quillet: ssh runs it as its askpass program with the prompt as the first argument and reads the answer from
// its standard output. It asks nobody itself: the prompt goes to Kestrow over one inherited descriptor and
// Kestrow's answer comes back over another.
#include "askpass/AskpassConstants.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

} // namespace

int main(int argc, char** argv) {
    const char* readText = std::getenv(askpass::kDescriptorReadVariable);
    const char* writeText = std::getenv(askpass::kDescriptorWriteVariable);
    // Started outside an SFTP session of Kestrow: nobody is there to ask.
    if (readText == nullptr || writeText == nullptr)
        return 0;
    const int answerFd = DescriptorNumber(readText);
    const int promptFd = DescriptorNumber(writeText);

    // ssh always passes a prompt; started by hand without one, the prompt is empty.
    char empty[] = "";
    char* prompt = argc > 1 ? argv[1] : empty;
    const size_t promptLength = std::strlen(prompt);

    char cr[] = "\r";
    const iovec frame[] = {{cr, 1}, {prompt, promptLength}, {cr, 1}};
    // Neither write is checked: when Kestrow has gone, SIGPIPE ends Quillet or the read below fails, and ssh
    // sees a cancelled prompt either way.
    [[maybe_unused]] const ssize_t echoed = writev(STDERR_FILENO, frame, 3);
    // One write, so Kestrow reads the whole prompt at once.
    [[maybe_unused]] const ssize_t relayed = write(promptFd, prompt, promptLength);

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
