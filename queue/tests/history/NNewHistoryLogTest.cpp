// The transfer history on a real store file in the test's temporary home, written through the functions
// the protocol clients call from their worker threads.
#include "queue/history/NNewHistoryLog.h"
#include "queue/history/HistoryDefaults.h"
#include "queue/history/HistoryStoreNames.h"
#include "testenv/support/SmallTmpfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace {

// Messages may come from any thread that writes events, so every access to the list holds this
// mutex.
QMutex gLogMutex;
QStringList gLog;

// Installed for each test in place of the usual handler. It keeps every message text so a test can
// look for the lines the history logs.
void KeepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    QMutexLocker lock(&gLogMutex);
    gLog << text;
}

// The store's folder under the test's XDG data home. StorePath is checked to lie directly inside
// it.
QString DataFolder() {
    return QFile::decodeName(qgetenv("XDG_DATA_HOME")) + "/Kestrow";
}

// Gives only the permission and special bits, or 0 when the path cannot be read. A missing folder
// then fails the mode checks instead of the call.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class NNewHistoryLogTest : public ::testing::Test {
protected:
    // Each test starts with no store on disk and recording switched on. The message list is
    // cleared before the handler is installed, and the handler that was there is kept for
    // TearDown.
    void SetUp() override {
        QDir(DataFolder()).removeRecursively();
        SetHistoryLogDefault(true);
        QMutexLocker lock(&gLogMutex);
        gLog.clear();
        previous = qInstallMessageHandler(KeepMessage);
    }
    // Puts back the handler SetUp replaced, so later messages go where they went before this test.
    void TearDown() override { qInstallMessageHandler(previous); }

    static QStringList Messages() {
        QMutexLocker lock(&gLogMutex);
        return gLog;
    }

    // The events of each account, read through the history's own context.
    static std::map<QString, std::vector<CDObjectID>> Accounts(NNewHistoryLog& log) {
        std::map<QString, std::vector<CDObjectID>> result;
        CDContext* context = log.ManagedObjectContext();
        std::vector<CDObjectID> accounts;
        // Fetches every account with no predicate. A missing context or a failed fetch fails the
        // test, but what was read is still returned.
        EXPECT_TRUE(context && context->fetch(kServerEntity, {}, &accounts));
        for (const CDObjectID& account : accounts) {
            QVariant key;
            EXPECT_TRUE(context->value(account, kServerKey, &key));
            // A key seen twice fails here. This is how a second account for the same user and
            // host, made by racing writers, is caught.
            EXPECT_EQ(result.count(key.toString()), 0u) << "second account " << key.toString().toStdString();
            EXPECT_TRUE(context->related(account, kServerLogs, &result[key.toString()]));
        }
        return result;
    }

    static QVariant Value(NNewHistoryLog& log, const CDObjectID& id, const char* key) {
        QVariant v;
        // A failed read fails the test, names the key, and returns an invalid QVariant.
        EXPECT_TRUE(log.ManagedObjectContext()->value(id, key, &v)) << key;
        return v;
    }

    QtMessageHandler previous = nullptr;
};

TEST_F(NNewHistoryLogTest, FourThreadsOfAThousandEventsEachGiveOneAccountPerUserAndHost) {
    // Same host with two users, same user on two hosts: three accounts that every thread writes to, so
    // the threads race to make each account.
    struct Account {
        const char* user;
        const char* host;
    };
    const Account accounts[] = {
        {"alice", "ftp.one.test"}, {"bob", "ftp.one.test"}, {"alice", "ftp.two.test"}};
    // Event i of every thread goes to account i % 3, so all four threads write to each account at
    // the same time.
    constexpr int kThreads = 4, kEvents = 1000;
    // Atomic because all four threads may add to it.
    std::atomic<int> refused{0};
    qint64 ms = 0;
    {
        NNewHistoryLog log;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEvents; ++i) {
                    const Account& a = accounts[i % 3];
                    // A distinct name per thread and event, such as /t2/file17, so no two events
                    // are alike.
                    const QByteArray file = QStringLiteral("/t%1/file%2").arg(t).arg(i).toUtf8();
                    if (!AddHistoryEvent(a.host, a.user, file.constData(), kHistoryDownload, 226,
                                         "Transfer complete", QDateTime::currentDateTimeUtc()))
                        ++refused;
                }
            });
        for (auto& thread : threads)
            thread.join();
        ms = timer.elapsed();
        // Saved while the history is still open. It is then destroyed before the store is opened
        // again.
        log.Save();
    }
    EXPECT_EQ(refused, 0);
    // The time is only printed, never checked.
    std::printf("[ measured ] %d events from %d threads recorded and saved in %lld ms\n", kThreads * kEvents,
                kThreads, static_cast<long long>(ms));

    // A new history reads only what reached the file, not what the first history held in memory.
    NNewHistoryLog reopened; // read back from the file
    const auto stored = Accounts(reopened);
    ASSERT_EQ(stored.size(), 3u);
    size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        const QString key = QString("%1@%2").arg(accounts[k].user, accounts[k].host);
        ASSERT_EQ(stored.count(key), 1u) << key.toStdString();
        // Events i with i % 3 == k, from each thread.
        EXPECT_EQ(stored.at(key).size(), size_t(kThreads * ((kEvents - k + 2) / 3))) << key.toStdString();
        // With kEvents 1000, account 0 gets (1000 + 2) / 3 = 334 events per thread, and accounts 1
        // and 2 get 1001 / 3 = 333 and 1000 / 3 = 333. That makes 1000 per thread and 4000 in all.
        total += stored.at(key).size();
    }
    EXPECT_EQ(total, size_t(kThreads * kEvents));
    qint64 logs = 0;
    ASSERT_TRUE(reopened.ManagedObjectContext()->count(kLogEntity, {}, &logs));
    // Counts every stored event, linked or not, so an event left without an account would make
    // this exceed the linked total.
    EXPECT_EQ(logs, kThreads * kEvents) << "every event belongs to an account";
}

TEST_F(NNewHistoryLogTest, EventsSurviveAReopenAndAKnownAccountGetsNoSecondObject) {
    // A fixed UTC instant, so the stored begin time can be compared exactly after the reopen.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC);
    {
        NNewHistoryLog log;
        EXPECT_TRUE(AddHistoryEvent("h.test", "u", "-", kHistoryLogin, 230, "Login successful", start));
        EXPECT_TRUE(AddHistoryEvent(XString("h.test"), XString("u"), "/pub/x", kHistoryChangeDir, 250,
                                    "CWD ok", start));
    } // saved by the destructor
    // The folder must be the owner's alone (0700), and the store readable and writable by the
    // owner only (0600).
    EXPECT_EQ(ModeOf(DataFolder()), 0700u);
    EXPECT_EQ(ModeOf(NNewHistoryLog::StorePath()), 0600u);
    EXPECT_EQ(NNewHistoryLog::StorePath(), DataFolder() + "/HistoryLog");
    {
        NNewHistoryLog log;
        // The engine's own forms, with its byte strings.
        const XString host("h.test");
        EXPECT_TRUE(
            AddHistoryEvent(host, XString("u"), XString("/pub/x/y"), kHistoryMakeDir, 257, "created", start));
        EXPECT_TRUE(AddHistoryEvent(host, XString("other"), QString("-"), kHistoryLogin, 230, "", start));
    }
    NNewHistoryLog log;
    const auto stored = Accounts(log);
    ASSERT_EQ(stored.size(), 2u);
    // Two events from the first run and one from the second, read back in the order they were
    // added.
    ASSERT_EQ(stored.at("u@h.test").size(), 3u);
    const auto& events = stored.at("u@h.test");
    EXPECT_EQ(Value(log, events[0], kLogName).toString(), "-");
    EXPECT_EQ(Value(log, events[0], kLogCommand).toInt(), kHistoryLogin);
    EXPECT_EQ(Value(log, events[1], kLogName).toString(), "/pub/x");
    EXPECT_EQ(Value(log, events[2], kLogDescription).toString(), "created");
    EXPECT_EQ(Value(log, events[2], kLogBegin).toDateTime(), start);
    EXPECT_EQ(stored.at("other@h.test").size(), 1u);
}

// The data folder is found once per process; a history opened after the folder went away makes it again.
TEST_F(NNewHistoryLogTest, DataFolderRemovedWhileRunningIsMadeAgain) {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    {
        NNewHistoryLog log;
        EXPECT_TRUE(AddHistoryEvent("h", "u", "/first", kHistoryUpload, 226, "ok", start));
    }
    // The second history is opened after this removal, so it must make the folder again with its
    // mode. The first event went with the folder, and only the second remains.
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    {
        NNewHistoryLog log;
        EXPECT_TRUE(AddHistoryEvent("h", "u", "/second", kHistoryUpload, 226, "ok", start));
    }
    EXPECT_EQ(ModeOf(DataFolder()), 0700u);
    EXPECT_EQ(ModeOf(NNewHistoryLog::StorePath()), 0600u);
    NNewHistoryLog log;
    const auto stored = Accounts(log);
    ASSERT_EQ(stored.count("u@h"), 1u);
    ASSERT_EQ(stored.at("u@h").size(), 1u);
    EXPECT_EQ(Value(log, stored.at("u@h")[0], kLogName).toString(), "/second");
}

TEST_F(NNewHistoryLogTest, EventsOfAProcessThatEndedAreReadByTheNextOne) {
    // The child opens, writes and closes its own history, so the parent sees only what the child
    // left in the file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok;
        {
            NNewHistoryLog log;
            ok = AddHistoryEvent("h.test", "u", "/from/the/child", kHistoryUpload, 226, "ok",
                                 QDateTime::currentDateTimeUtc());
        }
        _exit(ok ? 0 : 1); // skips the test program's exit handlers, which remove the shared home
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit code 1 means the child's event was refused.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    NNewHistoryLog log;
    const auto stored = Accounts(log);
    ASSERT_EQ(stored.count("u@h.test"), 1u);
    ASSERT_EQ(stored.at("u@h.test").size(), 1u);
    EXPECT_EQ(Value(log, stored.at("u@h.test")[0], kLogName).toString(), "/from/the/child");
}

TEST_F(NNewHistoryLogTest, MissingDescriptionIsOkAndMissingEndIsTheStart) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC);
    const QDateTime end = start.addSecs(42);
    struct Case {
        const char* description;
        QDateTime stop;
        int status;
        const char* wantDescription;
        QDateTime wantEnd;
    };
    // An empty or null description is stored as "OK". A missing end time is stored as the start,
    // and a given end is kept. Status and name are stored as passed.
    const std::vector<Case> cases = {
        {"", end, 226, "OK", end},
        {nullptr, QDateTime(), 0, "OK", start},
        {"550 No such file", QDateTime(), 550, "550 No such file", start},
        {"Renamed", end, 250, "Renamed", end},
    };
    NNewHistoryLog log;
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(AddHistoryEvent("h", "u", "/a --> /b", kHistoryRename, cases[i].status,
                                    cases[i].description, start, cases[i].stop));
    const auto stored = Accounts(log);
    const auto& events = stored.at("u@h");
    ASSERT_EQ(events.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Value(log, events[i], kLogDescription).toString(), cases[i].wantDescription) << i;
        EXPECT_EQ(Value(log, events[i], kLogEnd).toDateTime(), cases[i].wantEnd) << i;
        EXPECT_EQ(Value(log, events[i], kLogBegin).toDateTime(), start) << i;
        EXPECT_EQ(Value(log, events[i], kLogStatus).toInt(), cases[i].status) << i;
        EXPECT_EQ(Value(log, events[i], kLogName).toString(), "/a --> /b") << i;
    }
}

TEST_F(NNewHistoryLogTest, HistoryOffRecordsNothingUntilTheSettingsAreReadAgain) {
    // Switched off before the history is made, which is when the setting is read.
    SetHistoryLogDefault(false);
    {
        NNewHistoryLog log;
        EXPECT_FALSE(
            AddHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc()));
        // The member function refuses as well, not only the free function the clients call.
        EXPECT_FALSE(log.addHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok",
                                         QDateTime::currentDateTimeUtc(), QDateTime()));
        // Turning recording back on changes nothing for this history; the assertion's own message
        // says when it applies.
        SetHistoryLogDefault(true);
        EXPECT_FALSE(
            AddHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc()))
            << "the switch takes effect when the settings are read again";
    }
    // Nothing was recorded, so no store file was made at all.
    EXPECT_FALSE(QFile::exists(NNewHistoryLog::StorePath())) << "nothing was written";
    {
        NNewHistoryLog log;
        SetHistoryLogDefault(false);
        // PreferencesSaved makes the open history read the setting again, so each switch below
        // takes effect at once.
        log.PreferencesSaved();
        EXPECT_FALSE(
            AddHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc()));
        SetHistoryLogDefault(true);
        log.PreferencesSaved();
        EXPECT_TRUE(
            AddHistoryEvent("h", "u", "/g", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc()));
    }
    NNewHistoryLog log;
    const auto stored = Accounts(log);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored.at("u@h").size(), 1u);
    EXPECT_EQ(Value(log, stored.at("u@h")[0], kLogName).toString(), "/g");
}

TEST_F(NNewHistoryLogTest, CorruptOrTruncatedStoreIsSetAsideWithALogLine) {
    // A real store with enough events to span many pages, to truncate.
    {
        NNewHistoryLog log;
        // Each name is its path repeated four times, for example
        // /long/path/7/long/path/7/long/path/7/long/path/7, to make every event larger.
        for (int i = 0; i < 3000; ++i)
            AddHistoryEvent("h", "u", QString("/long/path/%1").arg(i).repeated(4).toUtf8().constData(),
                            kHistoryDownload, 226, "ok", QDateTime::currentDateTimeUtc());
    }
    QFile saved(NNewHistoryLog::StorePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The good store's bytes are kept so that the first third of them can be written back as the
    // truncated case.
    const QByteArray good = saved.readAll();
    saved.close();
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"corrupt", QByteArray("garbage instead of a history ").repeated(1000)},
        {"truncated", good.left(good.size() / 3)},
    };
    for (const Case& c : cases) {
        // Each case starts from a folder that holds only the damaged store.
        QDir(DataFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(DataFolder()));
        QFile file(NNewHistoryLog::StorePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        {
            QMutexLocker lock(&gLogMutex);
            gLog.clear();
        }
        {
            NNewHistoryLog log;
            // Opening over a damaged store still records. The damaged file is moved aside and a
            // new store is made.
            EXPECT_TRUE(AddHistoryEvent("h", "u", "/after", kHistoryUpload, 226, "ok",
                                        QDateTime::currentDateTimeUtc()))
                << c.what;
        }
        // Exactly one set-aside file, HistoryLog.corrupt- plus some suffix, must appear for each
        // case, since the folder was emptied before it.
        const QStringList aside = QDir(DataFolder()).entryList({"HistoryLog.corrupt-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.what;
        QFile moved(DataFolder() + "/" + aside[0]);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), c.bytes) << c.what << ": the damaged file is kept as it was";
        const QStringList log = Messages();
        // Some logged line must name the set-aside file.
        EXPECT_TRUE(
            std::any_of(log.begin(), log.end(), [&](const QString& m) { return m.contains(aside[0]); }))
            << c.what << ": " << log.join(" | ").toStdString();
        NNewHistoryLog reopened;
        const auto stored = Accounts(reopened);
        // The new store holds only the one event added after the damage.
        ASSERT_EQ(stored.size(), 1u) << c.what;
        EXPECT_EQ(stored.at("u@h").size(), 1u) << c.what;
    }
}

TEST_F(NNewHistoryLogTest, StoreThatCannotBeOpenedRefusesEventsAndSaysSoOnce) {
    // The data folder's place is taken by a file: no store can be made there.
    QDir().mkpath(QFileInfo(DataFolder()).path());
    QFile blocker(DataFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    NNewHistoryLog log;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(
            AddHistoryEvent("h", "u", "/f", kHistoryUpload, 226, "ok", QDateTime::currentDateTimeUtc()));
    log.Save();
    const QStringList messages = Messages();
    // Three refused events and a save must give exactly one such message, not one per refusal.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QString& m) { return m.contains("history log cannot be opened"); }),
              1)
        << messages.join(" | ").toStdString();
    // Removes the blocking file so later tests can make the folder.
    QFile::remove(DataFolder());
}

} // namespace

// An event whose new account the full disk refused is not recorded: no half of it (an event without its
// account) reaches the file once there is room again.
TEST_F(NNewHistoryLogTest, AnEventRefusedOnAFullDiskLeavesNoEventWithoutAnAccount) {
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    // A small file system mounted over the data folder. Where mounting is not possible, the test
    // is skipped and reports why.
    testenv::SmallTmpfs disk;
    std::string why;
    if (!disk.Mount(DataFolder().toStdString(), 512, &why))
        GTEST_SKIP() << why;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1765000000000, Qt::UTC);
    NNewHistoryLog log;
    // Forty accounts, h0.test to h39.test, each with a login event, saved before the disk is
    // filled.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(AddHistoryEvent(QString("h%1.test").arg(i).toUtf8().constData(), "u", "-", kHistoryLogin, 230, "ok", start));
    log.Save();
    // An event for a known account, added before the disk fills. It must survive.
    ASSERT_TRUE(AddHistoryEvent("h0.test", "u", "/a", kHistoryLogin, 230, "ok", start));
    // Takes up the space that is left, so writes that need more room fail.
    ASSERT_TRUE(disk.Fill());
    // Its event fits the page the journal holds already; its new account does not.
    EXPECT_FALSE(AddHistoryEvent("new.test", "u", "/b", kHistoryLogin, 230, "ok", start));
    ASSERT_TRUE(disk.Free());
    // After room is freed, a save writes whatever is still pending. No part of the refused event
    // may be in it.
    log.Save();

    const auto stored = Accounts(log);
    size_t linked = 0;
    for (const auto& [key, events] : stored)
        linked += events.size();
    qint64 events = -1;
    ASSERT_TRUE(log.ManagedObjectContext()->count(kLogEntity, {}, &events));
    // The count of all events must equal the sum of events linked to accounts.
    EXPECT_EQ(size_t(events), linked) << "an event without its account";
    EXPECT_EQ(stored.count("new.test"), 0u);
    EXPECT_EQ(stored.at("u@h0.test").size(), 2u) << "the event before the refused one is kept";
    // Nothing is left pending after the save, not even a half of the refused event.
    EXPECT_FALSE(log.ManagedObjectContext()->hasChanges());
}
