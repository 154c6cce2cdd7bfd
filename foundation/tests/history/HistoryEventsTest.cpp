// The engine's event functions: what reaches the registered sink, and what happens without one.
#include "foundation/history/HistoryEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Event {
    QString host, user, file;
    int command = 0, status = 0;
    QString description;
    QDateTime start, stop;
};

// A sink that keeps the last event it was given; thread-safe, as every sink must be.
class RecordingSink final : public IHistorySink {
public:
    bool addHistoryEvent(const QString& host, const QString& userName, const QString& fileName, int command,
                         int finishStatus, const QString& finishDescription, const QDateTime& dateStart,
                         const QDateTime& dateStop) override {
        std::lock_guard lock(mutex);
        last = Event{host, userName, fileName, command, finishStatus, finishDescription, dateStart, dateStop};
        ++count;
        return answer;
    }
    std::mutex mutex;
    Event last;
    std::atomic<int> count{0};
    bool answer = true;
};

TEST(HistoryEventsTest, WithoutASinkEventsAreDroppedAndAnswerFalse) {
    EXPECT_FALSE(AddHistoryEvent("host", "user", "-", kHistoryLogin, 230, "Logged in",
                                 QDateTime::currentDateTimeUtc()));
}

TEST(HistoryEventsTest, ByteStringsReachTheSinkAsUtf8AndTheAnswerComesBack) {
    RecordingSink sink;
    SetHistorySink(&sink);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    const QDateTime stop = QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC);

    EXPECT_TRUE(AddHistoryEvent("ftp.example.org", "j\xC3\xBCrgen", "/a/b.txt --> /a/c.txt", kHistoryRename,
                                250, "RNTO ok", start, stop));
    EXPECT_EQ(sink.last.host, "ftp.example.org");
    EXPECT_EQ(sink.last.user, QString::fromUtf8("j\xC3\xBCrgen"));
    EXPECT_EQ(sink.last.file, "/a/b.txt --> /a/c.txt");
    EXPECT_EQ(sink.last.command, kHistoryRename);
    EXPECT_EQ(sink.last.status, 250);
    EXPECT_EQ(sink.last.description, "RNTO ok");
    EXPECT_EQ(sink.last.start, start);
    EXPECT_EQ(sink.last.stop, stop);

    // NULL byte strings are empty texts, not a crash; an absent end stays absent for the log to fill in.
    sink.answer = false;
    EXPECT_FALSE(AddHistoryEvent(nullptr, nullptr, nullptr, kHistoryMakeDir, 0, nullptr, start));
    EXPECT_TRUE(sink.last.host.isEmpty() && sink.last.user.isEmpty() && sink.last.file.isEmpty());
    EXPECT_TRUE(sink.last.description.isEmpty());
    EXPECT_FALSE(sink.last.stop.isValid());
    RemoveHistorySink(&sink);
}

// A server named by the address as typed may carry the login password in it: the history keeps the address
// and the user, never the password.
TEST(HistoryEventsTest, AServerAddressReachesTheHistoryWithoutItsPassword) {
    RecordingSink sink;
    SetHistorySink(&sink);
    const XString user("bob");
    for (const char* host : {"sftp://bob:s3cret@example.org:2222/pub", "bob:s3cret@example.org"}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(AddHistoryEvent(XString(host), user, "/pub/a", kHistoryRemove, 0, "",
                                    QDateTime::currentDateTimeUtc()));
        EXPECT_FALSE(sink.last.host.contains("s3cret")) << sink.last.host.toStdString();
        EXPECT_TRUE(sink.last.host.contains("bob@example.org")) << sink.last.host.toStdString();
    }
    RemoveHistorySink(&sink);
}

TEST(HistoryEventsTest, RemovingTheSinkWhileWorkersSendLeavesNoCallInsideIt) {
    RecordingSink sink, other;
    SetHistorySink(&sink);
    RemoveHistorySink(&other); // not the registered one: changes nothing
    EXPECT_TRUE(AddHistoryEvent("h", "u", "f", kHistoryUpload, 226, "", QDateTime::currentDateTimeUtc()));

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop)
                AddHistoryEvent("h", "u", "f", kHistoryDownload, 226, "ok", QDateTime::currentDateTimeUtc());
        });
    while (sink.count < 200)
        std::this_thread::yield();
    RemoveHistorySink(&sink);
    const int after = sink.count;
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(sink.count, after) << "an event reached the sink after it was removed";
}

} // namespace
