/*
 * Reads the sharing server's session table out of shared memory and turns it into log lines.
 * ReadCtCSessionTable attaches the segment, takes the semaphore as a lock with a time-out, and
 * copies each record field by field, so every text field in the copy is bounded and zero-padded.
 * CtCSessionLines then formats that copy without touching shared memory again, using
 * DecodeSessionName for each name field. ListCtCSessions runs the two in that order and logs
 * nothing when the read fails.
 */
#include "app/CtCSessions.h"

#include "foundation/util/Base64.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace {

// Byte offsets inside one 92-byte record: the state is at 0 and the login time at 4 (4 bytes
// each), the name field runs from 8 to 71, the text from 72 to 88 and the 16-bit field from 89 to
// 90.
constexpr size_t kNameOffset = 8;
constexpr size_t kNameSize = 64;
constexpr size_t kTextOffset = 72;
constexpr size_t kTextSize = 17;
constexpr size_t kShortOffset = 89;

// The bytes of a text field up to its NUL, never beyond the field.
size_t FieldLength(const unsigned char* field, size_t size) {
    const void* nul = std::memchr(field, 0, size);
    return nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field) : size;
}

// Changes one semaphore by `change`, and SEM_UNDO lets the system reverse it if the process dies.
// Only a decrement (the lock) waits, for at most kCtCSessionLockSeconds, while an increment never
// blocks. A signal that interrupts the wait restarts it with the full time-out.
bool Operate(int semaphoreSet, int number, short change) {
    sembuf operation{static_cast<unsigned short>(number), change, SEM_UNDO};
    const timespec wait{kCtCSessionLockSeconds, 0};
    for (;;) {
        if (semtimedop(semaphoreSet, &operation, 1, change < 0 ? &wait : nullptr) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The optional fourth argument of semctl, which the program declares itself; only `value` is used,
// for SETVAL.
union SemArgument {
    int value;
    semid_ds* info;
};

} // namespace

bool LockSessionTable(int semaphoreSet, int number) {
    return Operate(semaphoreSet, number, -1);
}

bool UnlockSessionTable(int semaphoreSet, int number) {
    return Operate(semaphoreSet, number, 1);
}

bool ReadCtCSessionTable(unsigned char* out) {
    const int segment = shmget(kCtCSessionKey, kCtCSessionTableSize, 0600);
    if (segment < 0)
        return false;
    void* attached = shmat(segment, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1))
        return false;
    // Exclusive creation succeeds only when no set of this key exists yet. The new semaphore is
    // then set to 1, the unlocked state, before anyone locks it; otherwise the existing set is
    // opened.
    int semaphores = semget(kCtCSessionKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (semaphores >= 0) {
        SemArgument one{};
        one.value = 1;
        if (semctl(semaphores, 0, SETVAL, one) != 0) {
            shmdt(attached);
            return false;
        }
    } else {
        semaphores = semget(kCtCSessionKey, 1, 0600);
    }
    if (semaphores < 0 || !LockSessionTable(semaphores, 0)) {
        shmdt(attached);
        return false;
    }
    const auto* table = static_cast<const unsigned char*>(attached);
    // Fields are copied one by one rather than the whole record: the name and the text are cut at
    // their NUL and zero-filled behind it, so bytes after a terminator never reach the copy.
    for (int i = 0; i < kCtCSessionRecords; ++i) {
        const unsigned char* from = table + i * kCtCSessionRecordSize;
        unsigned char* to = out + i * kCtCSessionRecordSize;
        int32_t state = 0;
        std::memcpy(&state, from, sizeof state);
        std::memcpy(to, &state, sizeof state);
        if (state == -1)
            continue;
        std::memcpy(to + 4, from + 4, 4);
        const size_t name = FieldLength(from + kNameOffset, kNameSize);
        std::memset(to + kNameOffset, 0, kNameSize);
        std::memcpy(to + kNameOffset, from + kNameOffset, name);
        const size_t text = FieldLength(from + kTextOffset, kTextSize);
        std::memset(to + kTextOffset, 0, kTextSize);
        std::memcpy(to + kTextOffset, from + kTextOffset, text);
        std::memcpy(to + kShortOffset, from + kShortOffset, 2);
    }
    // The read counts as a success only if the lock is also given back.
    const bool unlocked = UnlockSessionTable(semaphores, 0);
    shmdt(attached);
    return unlocked;
}

QString DecodeSessionName(const char* field) {
    const QString fallback = QStringLiteral("Kestrow");
    if (field == nullptr)
        return fallback;
    const size_t length = std::strlen(field);
    if (length < 2 || field[0] < '0' || field[0] > '9' || field[1] < '0' || field[1] > '9')
        return fallback;
    // Two decimal digits give the byte count: "07" keeps the first 7 decoded bytes, and a decode
    // that gives fewer bytes keeps all of them.
    const size_t wanted = static_cast<size_t>((field[0] - '0') * 10 + (field[1] - '0'));
    // One byte more than the decoder's capacity for the Base64 text after the two digits.
    std::vector<uint8_t> bytes(Base64DecodedCapacity(static_cast<uint32_t>(length - 2)) + 1);
    uint32_t decoded = static_cast<uint32_t>(bytes.size());
    if (Base64Decode(field + 2, static_cast<uint32_t>(length - 2), bytes.data(), &decoded) != 0 || decoded == 0)
        return fallback;
    const size_t count = wanted < decoded ? wanted : decoded;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(count)));
    // Bytes that are not valid UTF-8 give the fallback rather than replacement characters.
    return utf8.hasError() ? fallback : name;
}

QStringList CtCSessionLines(const unsigned char* table) {
    QStringList lines;
    for (int i = 0; i < kCtCSessionRecords; ++i) {
        const unsigned char* record = table + i * kCtCSessionRecordSize;
        int32_t state = 0, login = 0;
        std::memcpy(&state, record, 4);
        if (state == -1)
            continue;
        std::memcpy(&login, record + 4, 4);
        // One byte larger than the field, so a name that fills all 64 bytes is still
        // NUL-terminated.
        char name[kNameSize + 1] = {};
        std::memcpy(name, record + kNameOffset, FieldLength(record + kNameOffset, kNameSize));
        // The stored login is 32-bit seconds, turned into local hours and minutes.
        const time_t when = login;
        tm local{};
        localtime_r(&when, &local);
        lines << QString::asprintf("%02d:%02d - ", local.tm_hour, local.tm_min) + DecodeSessionName(name);
    }
    return lines;
}

void ListCtCSessions() {
    std::vector<unsigned char> table(kCtCSessionTableSize);
    if (!ReadCtCSessionTable(table.data()))
        return;
    const QStringList lines = CtCSessionLines(table.data());
    qInfo("Sharing sessions:");
    for (const QString& line : lines)
        qInfo("%s", qPrintable(line));
}
