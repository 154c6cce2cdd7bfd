// The sharing server's session table as Kestrow reads it on SIGUSR1, with a writer of our own standing for
// the server: it makes the segment and the semaphore, fills records, and can hold the lock.
#include "app/CtCSessions.h"
#include "app/Signals.h"
#include "foundation/util/Base64.h"
#include "testenv/support/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sched.h>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct Record {
    int32_t state;
    int32_t login;
    std::string name; // the whole name field
};

// The writer: segment and semaphore of the table's key, removed at the end.
class TableWriter {
public:
    TableWriter() {
        segment = shmget(kCtCSessionKey, kCtCSessionTableSize, IPC_CREAT | IPC_EXCL | 0600);
        semaphores = semget(kCtCSessionKey, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (semaphores >= 0)
            semctl(semaphores, 0, SETVAL, 1);
    }
    ~TableWriter() {
        if (segment >= 0)
            shmctl(segment, IPC_RMID, nullptr);
        if (semaphores >= 0)
            semctl(semaphores, 0, IPC_RMID);
    }
    bool Made() const { return segment >= 0 && semaphores >= 0; }
    void Write(const std::vector<Record>& records) {
        auto* table = static_cast<unsigned char*>(shmat(segment, nullptr, 0));
        std::memset(table, 0, kCtCSessionTableSize);
        for (int i = 0; i < kCtCSessionRecords; ++i)
            std::memset(table + i * kCtCSessionRecordSize, 0xFF, 4);
        for (size_t i = 0; i < records.size(); ++i) {
            unsigned char* r = table + i * kCtCSessionRecordSize;
            std::memcpy(r, &records[i].state, 4);
            std::memcpy(r + 4, &records[i].login, 4);
            std::memcpy(r + 8, records[i].name.c_str(), records[i].name.size() + 1);
        }
        shmdt(table);
    }
    void SetLock(int value) { semctl(semaphores, 0, SETVAL, value); }

    int segment = -1;
    int semaphores = -1;
};

int32_t TodayAt(int hour, int minute) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    return static_cast<int32_t>(mktime(&local));
}

std::string NameField(const std::string& digits, const std::string& bytes) {
    std::string encoded;
    for (char c : Base64EncodeBytes(bytes))
        if (c != '\n')
            encoded += c;
    return digits + encoded;
}

QStringList gLog;

void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    gLog << text;
}

// A System V IPC namespace of the test's own where it may have one (root): a sharing server started by
// another test at the same time keeps its table apart. Namespaces are per thread, and the table is read on
// this, the main thread.
bool NoTableYet() {
    unshare(CLONE_NEWIPC);
    return shmget(kCtCSessionKey, kCtCSessionTableSize, 0600) < 0 && semget(kCtCSessionKey, 1, 0600) < 0;
}

TEST(CtCSessions, DecodingTheNameField) {
    const struct {
        const char* field;
        const char* name;
    } cases[] = {
        {nullptr, "Kestrow"},
        {"0", "Kestrow"},
        {"04QW5uYQ==", "Anna"},
        {"09QW5uYQ==", "Anna"}, // more digits than decoded bytes: the decoded bytes
        {"02QW5uYQ==", "An"},
        {"04!!!!", "Kestrow"},
        {"xxQW5uYQ==", "Kestrow"},
        {"02w6k=", "\xc3\xa9"},
        {"01w6k=", "Kestrow"}, // half a UTF-8 character
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeSessionName(c.field), QString::fromUtf8(c.name)) << (c.field ? c.field : "null");
}

TEST(CtCSessions, NoSegmentGivesNoLinesAndMakesNoSemaphore) {
    if (!NoTableYet())
        GTEST_SKIP() << "a sharing server of this machine holds the table";
    std::vector<unsigned char> table(kCtCSessionTableSize);
    EXPECT_FALSE(ReadCtCSessionTable(table.data()));
    EXPECT_LT(semget(kCtCSessionKey, 1, 0600), 0);
}

TEST(CtCSessions, LinesAfterSigusr1) {
    if (!NoTableYet())
        GTEST_SKIP() << "a sharing server of this machine holds the table";
    TableWriter writer;
    ASSERT_TRUE(writer.Made());
    InstallSignalHandlers();
    WatchSignalsOnMainLoop([] {}, ListCtCSessions);
    const QtMessageHandler previous = qInstallMessageHandler(Capture);

    const struct {
        const char* name;
        std::vector<Record> records;
        QStringList lines;
    } cases[] = {
        {"all free", {}, {}},
        {"names and times",
         {{1, TodayAt(9, 5), NameField("04", "Anna")},
          {7, TodayAt(23, 59), NameField("09", "Bo")},
          {2, TodayAt(0, 0), "04!!!!"}},
         {"09:05 - Anna", "23:59 - Bo", "00:00 - Kestrow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer.Write(c.records);
        gLog.clear();
        kill(getpid(), SIGUSR1);
        ASSERT_TRUE(testenv::WaitUntil([] { return !gLog.isEmpty(); }));
        EXPECT_EQ(gLog, QStringList{QStringLiteral("Sharing sessions:")} + c.lines);
    }
    qInstallMessageHandler(previous);
}

TEST(CtCSessions, AHeldLockMakesTheReadGiveUp) {
    if (!NoTableYet())
        GTEST_SKIP() << "a sharing server of this machine holds the table";
    TableWriter writer;
    ASSERT_TRUE(writer.Made());
    writer.Write({{1, TodayAt(9, 5), NameField("04", "Anna")}});
    writer.SetLock(0);
    std::vector<unsigned char> table(kCtCSessionTableSize);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadCtCSessionTable(table.data()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    writer.SetLock(1);
    ASSERT_TRUE(ReadCtCSessionTable(table.data()));
    EXPECT_EQ(CtCSessionLines(table.data()), QStringList{QStringLiteral("09:05 - Anna")});
    EXPECT_EQ(semctl(writer.semaphores, 0, GETVAL), 1) << "the lock is given back";
}

} // namespace
