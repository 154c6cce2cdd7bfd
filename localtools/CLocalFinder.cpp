#include "localtools/CLocalFinder.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "localtools/LocalToolsConstants.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

CLocalFinder::CLocalFinder() : CPortComm(1) {
    CreatePipe();
}

CLocalFinder::~CLocalFinder() {
    StopAndWaitForRun();
}

void CLocalFinder::SetFindText(const char* text, bool caseSensitiveSearch, bool wholeWordSearch) {
    hasText = text != nullptr && text[0] != '\0';
    findText.clear();
    readBuffer.clear();
    wideScan = false;
    if (!hasText)
        return;
    caseSensitive = caseSensitiveSearch;
    wholeWord = wholeWordSearch;
    for (int c = 0; c < 256; ++c)
        fold[c] = static_cast<unsigned char>(caseSensitive ? c : std::toupper(c));
    for (const char* p = text; *p != '\0'; ++p)
        findText += static_cast<char>(fold[static_cast<unsigned char>(*p)]);
    // The wide scan looks for the first and the last byte of the text at once, in each of their spellings.
    const auto spellings = [this](unsigned char folded, std::array<unsigned char, 2>* bytes) {
        int n = 0;
        for (int c = 0; c < 256; ++c)
            if (fold[c] == folded) {
                if (n == 2)
                    return false;
                (*bytes)[n++] = static_cast<unsigned char>(c);
            }
        if (n == 1)
            (*bytes)[1] = (*bytes)[0];
        return n > 0;
    };
    wideScan = spellings(static_cast<unsigned char>(findText.front()), &firstBytes) &&
               spellings(static_cast<unsigned char>(findText.back()), &lastBytes);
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
    waiting.items.clear();
    handedOver = false;
    ended = false;
    finder.Setup(OnFoundItem, static_cast<CThread*>(this), recurse, mask.Get());
    finder.FindInFolder(&target);
    // The last hits of a walk that ran out. After a stop nobody wants them: the window lists no more, and
    // one that closes takes the answer pipe away first.
    if (!ended && !waiting.items.empty() && !IsStopRequested())
        SendHits();
    SendFinished();
    EndRun();
}

bool CLocalFinder::OnFoundItem(void* context, const FSSpec* item) {
    auto* self = static_cast<CLocalFinder*>(static_cast<CThread*>(context));
    if (item == nullptr)
        return self->ended || self->IsStopRequested() || !self->SendHitsWhenDue();
    if (!self->hasText)
        return self->AddHit(*item);
    // Only a regular file is read; what the listing calls one is checked again once open.
    const CMacFSFinder& walk = self->finder;
    if (walk.itemFolderFd >= 0 && walk.itemType == DT_REG) {
        const int fd =
            openat(walk.itemFolderFd, item->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && self->ContainsText(fd))
            return self->AddHit(*item);
    }
    return self->ended || self->IsStopRequested();
}

bool CLocalFinder::AddHit(const FSSpec& item) {
    if (waiting.items.empty())
        waitingSince = std::chrono::steady_clock::now();
    waiting.items.push_back(item);
    if (handedOver && waiting.items.size() < kFinderHitsPerQuestion)
        return false;
    return !SendHits();
}

bool CLocalFinder::SendHits() {
    handedOver = true;
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(&waiting));
    waiting.items.clear();
    ended = answer != kFinderAnswerGoOn;
    return !ended;
}

bool CLocalFinder::SendHitsWhenDue() {
    if (waiting.items.empty() ||
        std::chrono::steady_clock::now() - waitingSince < std::chrono::duration<double>(kFinderHitDelay))
        return true;
    return SendHits();
}

namespace {

bool IsWordByte(unsigned char c) {
    return std::isalnum(c) != 0;
}

// Fills buffer with up to size bytes; false on a read error. *atEnd when the file ended; a file is taken
// to end at the size it had when opened (known, when not 0), which spares the read that would tell so.
bool ReadPiece(int fd, char* buffer, size_t size, off_t known, off_t* total, size_t* got, bool* atEnd) {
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
        *total += n;
        if (known > 0 && *total >= known) {
            *atEnd = true;
            break;
        }
    }
    return true;
}

} // namespace

size_t CLocalFinder::FindFrom(const char* data, size_t size, size_t from) const {
    const size_t length = findText.size();
    if (size < length)
        return std::string::npos;
    const size_t lastStart = size - length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const auto* text = reinterpret_cast<const unsigned char*>(findText.data());
    const auto equalAt = [&](size_t at) {
        for (size_t k = 0; k < length; ++k)
            if (fold[bytes[at + k]] != text[k])
                return false;
        return true;
    };
    size_t at = from;
#ifdef __SSE2__
    if (wideScan) {
        // Sixteen starts at a time: those whose first and last bytes are spellings of the text's own.
        const __m128i first0 = _mm_set1_epi8(static_cast<char>(firstBytes[0]));
        const __m128i first1 = _mm_set1_epi8(static_cast<char>(firstBytes[1]));
        const __m128i last0 = _mm_set1_epi8(static_cast<char>(lastBytes[0]));
        const __m128i last1 = _mm_set1_epi8(static_cast<char>(lastBytes[1]));
        for (; at + 16 <= lastStart + 1; at += 16) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + length - 1));
            const __m128i headHit =
                _mm_or_si128(_mm_cmpeq_epi8(heads, first0), _mm_cmpeq_epi8(heads, first1));
            const __m128i tailHit = _mm_or_si128(_mm_cmpeq_epi8(tails, last0), _mm_cmpeq_epi8(tails, last1));
            for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(headHit, tailHit)));
                 bits != 0; bits &= bits - 1) {
                const size_t start = at + static_cast<size_t>(__builtin_ctz(bits));
                if (equalAt(start))
                    return start;
            }
        }
    }
#endif
    for (; at <= lastStart; ++at)
        if (fold[bytes[at]] == text[0] && equalAt(at))
            return at;
    return std::string::npos;
}

bool CLocalFinder::FileContainsText(const FSSpec* file) {
    if (!hasText || file == nullptr)
        return false;
    const std::string path = FSSpecPath(*file);
    // Not blocking: a pipe with no writer (or a device) would hold the search forever; only files are read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 && ContainsText(fd);
}

bool CLocalFinder::ContainsText(int fd) {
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
    off_t total = 0;
    bool found = false;
    for (;;) {
        size_t got = 0;
        bool atEnd = false;
        if (!ReadPiece(fd, buffer + carried, kFinderReadSize, st.st_size, &total, &got, &atEnd) || got == 0)
            break;
        const size_t windowLength = carried + got;
        const auto* window = reinterpret_cast<const unsigned char*>(buffer);
        for (size_t from = 0; !found;) {
            const size_t at = FindFrom(buffer, windowLength, from);
            if (at == std::string::npos)
                break;
            from = at + 1;
            if (!wholeWord) {
                found = true;
                break;
            }
            if (at + length == windowLength && !atEnd)
                continue; // the byte after it comes with the next piece, where this occurrence is seen again
            const bool startOk =
                at > 0 ? !IsWordByte(fold[window[at - 1]])
                       : previous < 0 || !IsWordByte(fold[static_cast<unsigned char>(previous)]);
            const bool endOk = at + length == windowLength || !IsWordByte(fold[window[at + length]]);
            found = startOk && endOk;
        }
        // A long file holds back the hits waiting to be handed over no more than a short one would.
        if (found || atEnd || !SendHitsWhenDue())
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
