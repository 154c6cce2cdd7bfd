// The trace file: its records, its reading from the end, and the files that ended runs left behind.
#include "window/NTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracefile {

namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kWalkBlock = 1 << 16;

struct Span {
    int kind;
    uint64_t offset; // of the text
    size_t length;
};

// "KKLLLL": the kind and the text length; false for bytes that are no header.
bool ParseHeader(const char* bytes, int* kind, size_t* length) {
    for (size_t i = 0; i < kHeaderBytes; ++i)
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
    *kind = (bytes[0] - '0') * 10 + (bytes[1] - '0');
    *length = static_cast<size_t>((bytes[2] - '0') * 1000 + (bytes[3] - '0') * 100 + (bytes[4] - '0') * 10 +
                                  (bytes[5] - '0'));
    return true;
}

// A cut at `end` that falls inside a UTF-8 character moves back to its start.
size_t CharacterBoundary(const QByteArray& text, size_t start, size_t end) {
    if (end >= static_cast<size_t>(text.size()))
        return static_cast<size_t>(text.size());
    size_t cut = end;
    while (cut > start && (static_cast<unsigned char>(text[static_cast<qsizetype>(cut)]) & 0xC0) == 0x80)
        --cut;
    return cut > start ? cut : end;
}

bool ReadAt(int fd, uint64_t offset, char* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Walks the headers from the start, reading a block at a time and seeking over texts longer than a block;
// calls `visit` for each whole record. Stops at a record cut short.
template <typename Visit> void WalkHeaders(int fd, Visit visit) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return;
    const auto size = static_cast<uint64_t>(info.st_size);
    std::vector<char> block(kWalkBlock);
    uint64_t blockStart = 0;
    size_t blockBytes = 0;
    uint64_t offset = 0;
    while (offset + kHeaderBytes <= size) {
        if (offset < blockStart || offset + kHeaderBytes > blockStart + blockBytes) {
            blockStart = offset;
            blockBytes = static_cast<size_t>(std::min<uint64_t>(kWalkBlock, size - offset));
            if (!ReadAt(fd, blockStart, block.data(), blockBytes))
                return;
        }
        int kind = 0;
        size_t length = 0;
        if (!ParseHeader(block.data() + (offset - blockStart), &kind, &length))
            return;
        const uint64_t text = offset + kHeaderBytes;
        if (text + length > size)
            return;
        visit(Span{kind, text, length});
        offset = text + length;
    }
}

std::vector<TraceRecord> ReadSpans(int fd, const std::deque<Span>& spans) {
    std::vector<TraceRecord> records;
    if (spans.empty())
        return records;
    const uint64_t first = spans.front().offset;
    const uint64_t end = spans.back().offset + spans.back().length;
    QByteArray bytes(static_cast<qsizetype>(end - first), Qt::Uninitialized);
    if (!ReadAt(fd, first, bytes.data(), static_cast<size_t>(bytes.size())))
        return records;
    records.reserve(spans.size());
    for (const Span& span : spans)
        records.push_back({span.kind, bytes.mid(static_cast<qsizetype>(span.offset - first),
                                                static_cast<qsizetype>(span.length))});
    return records;
}

template <typename Keep> std::vector<TraceRecord> Read(const QString& path, Keep keep) {
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::deque<Span> spans;
    size_t bytes = 0;
    WalkHeaders(fd, [&](const Span& span) {
        spans.push_back(span);
        bytes += span.length;
        while (!spans.empty() && !keep(bytes)) {
            bytes -= spans.front().length;
            spans.pop_front();
        }
    });
    std::vector<TraceRecord> records = ReadSpans(fd, spans);
    close(fd);
    return records;
}

} // namespace

bool WriteRecord(std::FILE* file, int kind, const QByteArray& text) {
    const unsigned written = kind < 0 || kind > 99 ? 1u : static_cast<unsigned>(kind);
    size_t start = 0;
    const auto size = static_cast<size_t>(text.size());
    do {
        const size_t end = CharacterBoundary(text, start, start + kTraceRecordMaxBytes);
        const size_t length = end - start;
        if (std::fprintf(file, "%02u%04u", written, static_cast<unsigned>(length)) != 6 ||
            std::fwrite(text.constData() + start, 1, length, file) != length)
            return false;
        start = end;
    } while (start < size);
    return true;
}

std::vector<TraceRecord> ReadAll(const QString& path) {
    return Read(path, [](size_t) { return true; });
}

std::vector<TraceRecord> ReadTail(const QString& path, size_t limit) {
    return Read(path, [limit](size_t bytes) { return bytes <= limit; });
}

// A run's traces are named "trace.<token>.XXXXXX" after the "trace-owner.<token>" file whose lock the run
// holds while it lives: a trace may let go of its own file's descriptors (a finished queue row does, there
// may be thousands), and another run's clean-up must still leave its file alone.
namespace {

constexpr const char* kOwnerPrefix = "trace-owner.";

// True while a live run holds the lock of the file; false when nobody does (or it cannot be opened).
bool HeldByLiveRun(const QByteArray& path) {
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// This run's token in the folder, whose owner file it holds locked until it ends; empty when none can be made.
QByteArray OwnerToken(const QString& folder) {
    static std::mutex lock;
    static QMap<QString, QByteArray> tokens; // each owner file's descriptor stays open, and locked, for the run
    const std::lock_guard<std::mutex> hold(lock);
    if (auto found = tokens.constFind(folder); found != tokens.constEnd())
        return *found;
    const QByteArray base = QFile::encodeName(folder) + '/' + kOwnerPrefix;
    // Another run's clean-up may take the new owner file between its making and its lock: then make another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray name = base + "XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat held {};
        struct stat named {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && stat(name.constData(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
            const QByteArray token = name.mid(base.size());
            tokens.insert(folder, token);
            return token;
        }
        close(fd);
    }
    return {};
}

} // namespace

void RemoveAbandoned(const QString& folder) {
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("trace.*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const QStringList parts = name.split(QLatin1Char('.'));
        if (parts.size() == 3 &&
            HeldByLiveRun(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kOwnerPrefix) + parts[1])))
            continue;
        const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A live trace holds its file's lock for as long as it has the file open.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.constData());
        close(fd);
    }
    for (const QString& name : dir.entryList({QLatin1String(kOwnerPrefix) + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.constData());
        close(fd);
    }
}

} // namespace tracefile

void NTrace::SetTracePath(const QString& cacheFolder) {
    if (cacheFolder.isEmpty())
        return;
    const QByteArray folder = QFile::encodeName(cacheFolder);
    if (!QDir(cacheFolder).exists()) {
        QDir().mkpath(QFileInfo(cacheFolder).absolutePath());
        if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return;
    }
    // What ended runs left is there when this run makes its first trace in the folder; every later trace
    // of this run would walk the same files again, and the queue makes one per row, thousands in a batch.
    static std::mutex cleanedLock;
    static QSet<QString> cleaned;
    {
        const std::lock_guard<std::mutex> hold(cleanedLock);
        if (!cleaned.contains(cacheFolder)) {
            cleaned.insert(cacheFolder);
            tracefile::RemoveAbandoned(cacheFolder);
        }
    }
    // Another run's clean-up may take the new file between its making and its lock: then make another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray token = tracefile::OwnerToken(cacheFolder);
        QByteArray name = folder + "/trace." + (token.isEmpty() ? QByteArray() : token + '.') + "XXXXXX";
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK) {
            close(fd);
            unlink(name.constData());
            return;
        }
        struct stat held {};
        struct stat named {};
        if (locked && fstat(fd, &held) == 0 && stat(name.constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            iLockFd = fd;
            iXRTFPath = QFile::decodeName(name);
            return;
        }
        close(fd);
    }
}

void NTrace::FlushFile() {
    if (iFileHandle)
        std::fflush(iFileHandle);
}

void NTrace::CloseFile() {
    if (iFileHandle) {
        std::fclose(iFileHandle);
        iFileHandle = nullptr;
    }
    if (iLockFd >= 0)
        close(iLockFd);
    iLockFd = -1;
}

void NTrace::Release() {
    if (iFileHandle) {
        std::fclose(iFileHandle);
        iFileHandle = nullptr;
    }
    if (!iXRTFPath.isEmpty())
        unlink(QFile::encodeName(iXRTFPath).constData());
    if (iLockFd >= 0)
        close(iLockFd);
    iLockFd = -1;
    iXRTFPath.clear();
}

QStringList NTrace::Lines() {
    FlushFile();
    QStringList lines;
    QByteArray text;
    int kind = -1;
    size_t lastLength = 0;
    auto flush = [&] {
        if (kind < 0)
            return;
        QString line = QString::fromUtf8(text);
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        lines.append(line);
    };
    for (const TraceRecord& record : tracefile::ReadAll(iXRTFPath)) {
        // A full record followed by one of its kind is a long text that went as several records.
        // (a UTF-8 character has at most 4 bytes, so a cut record lacks at most 3).
        const bool continues = record.kind == kind && lastLength + 3 >= kTraceRecordMaxBytes;
        if (!continues) {
            flush();
            text.clear();
        }
        kind = record.kind;
        lastLength = static_cast<size_t>(record.text.size());
        text += record.text;
    }
    flush();
    return lines;
}
