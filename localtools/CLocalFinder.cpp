#include "localtools/CLocalFinder.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "localtools/LocalToolsConstants.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CLocalFinder::CLocalFinder() : CPortComm(1) {
    CreatePipe();
}

CLocalFinder::~CLocalFinder() {
    StopAndWaitForRun();
}

void CLocalFinder::SetFindText(const char* text, bool caseSensitiveSearch, bool wholeWordSearch) {
    hasText = text != nullptr && text[0] != '\0';
    searcher.reset();
    findText.clear();
    readBuffer.clear();
    if (!hasText)
        return;
    caseSensitive = caseSensitiveSearch;
    wholeWord = wholeWordSearch;
    findText = text;
    if (!caseSensitive)
        for (char& c : findText)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    searcher.emplace(findText.cbegin(), findText.cend());
    readBuffer.resize(findText.size() + kFinderReadSize);
}

bool CLocalFinder::Start(CFStringRef newMask, bool recurseFlag) {
    BeginRun();
    mask = newMask;
    recurse = recurseFlag;
    return CThread::Start(false);
}

std::string CLocalFinder::GetCountsText() const {
    return std::to_string(finder.files) + " " + std::to_string(finder.folders);
}

void CLocalFinder::Run() {
    finder.Setup(OnFoundItem, static_cast<CThread*>(this), recurse, mask.Get());
    finder.FindInFolder(&target);
    SendFinished();
    EndRun();
}

bool CLocalFinder::OnFoundItem(void* context, const FSSpec* item) {
    auto* self = static_cast<CLocalFinder*>(static_cast<CThread*>(context));
    if (item == nullptr)
        return self->IsStopRequested();
    if (!self->hasText)
        return self->ReportHit(item);
    if (!FSSpecIsDirectory(item) && self->FileContainsText(item))
        return self->ReportHit(item);
    return self->IsStopRequested();
}

bool CLocalFinder::ReportHit(const FSSpec* item) {
    return AskQuestion(reinterpret_cast<uintptr_t>(item)) != kFinderAnswerGoOn;
}

namespace {

bool IsWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Fills buffer with up to size bytes; false on a read error. *atEnd when the file ended.
bool ReadPiece(int fd, char* buffer, size_t size, size_t* got, bool* atEnd) {
    *got = 0;
    *atEnd = false;
    while (*got < size) {
        const ssize_t n = read(fd, buffer + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            *atEnd = true;
            break;
        }
        *got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool CLocalFinder::FileContainsText(const FSSpec* file) {
    if (!hasText || file == nullptr)
        return false;
    const std::string path = FSSpecPath(*file);
    // Not blocking: a pipe with no writer (or a device) would hold the search forever; only files are read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    const size_t length = findText.size();
    char* const buffer = readBuffer.data();
    // The window is the last bytes of the previous piece (enough to hold an occurrence that began there)
    // followed by the new piece. previous is the byte before the window, for the word test.
    size_t carried = 0;
    int previous = -1;
    bool found = false;
    for (;;) {
        size_t got = 0;
        bool atEnd = false;
        if (!ReadPiece(fd, buffer + carried, kFinderReadSize, &got, &atEnd) || got == 0)
            break;
        if (!caseSensitive)
            for (size_t i = carried; i < carried + got; ++i)
                buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
        const size_t windowLength = carried + got;
        const std::string_view window(buffer, windowLength);
        auto from = window.begin();
        while (!found) {
            const auto hit = std::search(from, window.end(), *searcher);
            if (hit == window.end())
                break;
            const size_t at = static_cast<size_t>(hit - window.begin());
            from = hit + 1;
            if (!wholeWord) {
                found = true;
                break;
            }
            if (at + length == windowLength && !atEnd)
                continue; // the byte after it comes with the next piece, where this occurrence is seen again
            const bool startOk =
                at > 0 ? !IsWordByte(window[at - 1]) : previous < 0 || !IsWordByte(char(previous));
            const bool endOk = at + length == windowLength || !IsWordByte(window[at + length]);
            found = startOk && endOk;
        }
        if (found || atEnd)
            break;
        // Keep the last length bytes: an occurrence that starts there ends in the next piece.
        const size_t keep = std::min(length, windowLength);
        if (windowLength > keep)
            previous = static_cast<unsigned char>(buffer[windowLength - keep - 1]);
        std::memmove(buffer, buffer + windowLength - keep, keep);
        carried = keep;
    }
    close(fd);
    return found;
}
