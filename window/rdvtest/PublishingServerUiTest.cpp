// This computer's announcement and the address book it publishes, against a real avahi-daemon on a private
// system bus: what avahi-browse and the Bonjour window of a second program see, and what a peer that
// connects to the publishing port reads.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/bonjour/RdvSpec.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/NRendezvous.h"
#include "window/tests/OpenMainWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <optional>
#include <plist/plist.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

const bool publishingDaemon = testenv::UseSharedAvahiDaemon();

// One record as a peer reads it: its keys, and the values the tests look at.
struct PeerRecord {
    uint32_t keys = 0;
    std::string name;
    std::string user;
    std::optional<uint64_t> passLength;
};

// Connects to the publishing port and reads to the end: the records, or nothing when the framing is wrong.
std::optional<std::vector<PeerRecord>> ReadPeerRecords(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(got));
    close(fd);
    std::vector<PeerRecord> records;
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            return std::nullopt;
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        length = ntohl(length);
        at += 4;
        if (bytes.size() - at < length || length < 8 || bytes.compare(at, 8, "bplist00") != 0)
            return std::nullopt;
        plist_t root = nullptr;
        plist_from_bin(bytes.data() + at, length, &root);
        at += length;
        if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
            return std::nullopt;
        PeerRecord record;
        record.keys = plist_dict_get_size(root);
        char* text = nullptr;
        if (plist_t name = plist_dict_get_item(root, "name")) {
            plist_get_string_val(name, &text);
            record.name = text != nullptr ? text : "";
            std::free(text);
        }
        if (plist_t user = plist_dict_get_item(root, "user")) {
            char* data = nullptr;
            uint64_t size = 0;
            plist_get_data_val(user, &data, &size);
            record.user.assign(data != nullptr ? data : "", size);
            std::free(data);
        }
        if (plist_t pass = plist_dict_get_item(root, "pass")) {
            char* data = nullptr;
            uint64_t size = 0;
            plist_get_data_val(pass, &data, &size);
            record.passLength = size;
            std::free(data);
        }
        plist_free(root);
        records.push_back(record);
    }
    return records;
}

// Reads on a thread of its own while the main loop runs: the records are made on the main thread.
std::optional<std::vector<PeerRecord>> PeerReads(int port) {
    auto reading = std::async(std::launch::async, ReadPeerRecords, port);
    if (!WaitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 10s))
        return std::nullopt;
    return reading.get();
}

class Publishing : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error();
        // The services the daemon publishes for this program resolve to this address.
        static const bool hostAnnounced = avahi.PublishAddress(avahi.HostName(), "127.0.0.1") > 0;
        ASSERT_TRUE(hostAnnounced) << avahi.Error();
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        book = std::make_unique<NNewAddrBook>();
        book->PrepareDB();
        UserDefaults::Standard().SetObject(QStringLiteral("pAB"), true);
        prefs.SetPABPort(4000);
        prefs.SetCtCUser(QString());
        OpenMainWindow::SetUp();
    }
    void TearDown() override {
        main->EndRdv();
        main->iPABSendLimit = 5000ms;
        UserDefaults::Standard().RemoveObject(QStringLiteral("pAB"));
        prefs.SetPABPort(3823);
        if (NRendezvous* window = NRendezvous::Shown())
            window->Window()->close();
        WaitUntil([] { return NRendezvous::Shown() == nullptr; }, 2s);
        main->iRendezvousWindow = nullptr;
        main->SetReady(false);
        book.reset();
        NNewAddrBook::ReleaseDB();
    }
    void AddServers(int count, const QString& stem, const QString& password) {
        NGroupNode group = book->NewGroupWithName(QStringLiteral("Work"));
        for (int i = 0; i < count; ++i) {
            NServerNode server = NServerNode::Insert(group);
            server.setValue(ab::kKeyName, stem + QString::number(i));
            server.setAddress(QStringLiteral("ftp%1.example.org").arg(i));
            server.setValue(ab::kKeyUser, QStringLiteral("joe"));
            server.SetPass(password);
        }
        ASSERT_FALSE(book->QuickSave().has_value());
    }
    // The TXT string this computer is announced with, as avahi-browse resolves it; empty while not found.
    std::string Announced() {
        if (main->iDNSService == nullptr)
            return {};
        for (const AvahiDaemon::Resolved& service : avahi.Browse("_kestrow._tcp"))
            if (service.name == main->iDNSService->Name().toStdString())
                return service.txt;
        return {};
    }
    static std::string Quoted(const QByteArray& text) { return "\"" + text.toStdString() + "\""; }

    NMain* main = NMain::Shared();
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    NPrefs prefs;
    QTemporaryDir data;
    std::unique_ptr<NNewAddrBook> book;
};

TEST_F(Publishing, TheAnnouncementCarriesThePublishingPortAndTheSharedServerWhileItRuns) {
    // The launch registers as it opens the first windows (this test's window is one already).
    const int before = main->NumberOfMainWindows();
    main->StartFirstNewDocument();
    EXPECT_EQ(main->NumberOfMainWindows(), before);
    const int port = main->CurrentPABPort();
    ASSERT_GT(port, 0);
    // Port 4000 is the configured one; another program of this machine may hold it.
    const QByteArray text = QStringLiteral("----%1    0 ").arg(port, 5).toLatin1();
    if (port == 4000)
        EXPECT_EQ(main->RdvParams(), "---- 4000    0 ");
    EXPECT_EQ(main->RdvParams(), text);
    ASSERT_TRUE(WaitUntil([&] { return Announced() == Quoted(text); }, 15s)) << Announced();
    EXPECT_EQ(main->iDNSService->Type(), QStringLiteral("_kestrow._tcp."));

    // A second program's Bonjour window lists a computer only while it shares a server.
    UserDefaults::Standard().SetObject(QStringLiteral("RdvLast"), NRendezvous::kOwn);
    main->SetReady(true);
    main->iRendezvousWindow = NRendezvous::Link();
    main->Rendezvous(0);
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    const QString name = main->iDNSService->Name();
    prefs.SetCtCUser(QStringLiteral("guest"));
    main->AnnounceCtCServer(2121);
    const QByteArray sharing = QStringLiteral("----%1 2121A").arg(port, 5).toLatin1();
    EXPECT_EQ(main->RdvParams(), sharing);
    ASSERT_TRUE(WaitUntil([&] { return Announced() == Quoted(sharing); }, 15s)) << Announced();
    ASSERT_TRUE(WaitUntil([&] { return window->GetRowIndexNamed(name) >= 0; }, 15s));
    const NRdvRow& row = window->iNodes.at(window->GetRowIndexNamed(name));
    EXPECT_EQ(row.iPort, 2121);
    EXPECT_TRUE(row.iAuthorize);
    EXPECT_EQ(row.iIPAddr, QStringLiteral("127.0.0.1"));
    const QString shots = qEnvironmentVariable("KESTROW_SHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        window->Window()->grab().save(QDir(shots).filePath(QStringLiteral("rendezvous-this-computer.png")));
    }

    main->AnnounceCtCServer(0);
    const QByteArray stopped = QStringLiteral("----%1    0-").arg(port, 5).toLatin1();
    EXPECT_EQ(main->RdvParams(), stopped);
    ASSERT_TRUE(WaitUntil([&] { return Announced() == Quoted(stopped); }, 15s)) << Announced();
    EXPECT_TRUE(WaitUntil([&] { return window->GetRowIndexNamed(name) < 0; }, 15s));

    main->StopPublishingAB(true);
    EXPECT_EQ(main->CurrentPABPort(), -1);
    EXPECT_EQ(GetRdvParam(QString::fromLatin1(main->RdvParams()), 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return Announced() == "\"----    0    0-\""; }, 15s)) << Announced();
}

TEST_F(Publishing, APeerReadsEveryServerAsABinaryPropertyListWithoutItsPassword) {
    main->RegisterInRdv();
    const int port = main->CurrentPABPort();
    ASSERT_GT(port, 0);
    // An empty address book: the connection closes without a byte.
    std::optional<std::vector<PeerRecord>> records = PeerReads(port);
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());

    AddServers(2, QStringLiteral("Server "), QStringLiteral("secret"));
    records = PeerReads(port);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    for (size_t i = 0; i < records->size(); ++i) {
        const PeerRecord& record = records->at(i);
        EXPECT_EQ(record.keys, 28u);
        EXPECT_EQ(record.name, "Server " + std::to_string(i));
        EXPECT_EQ(record.user, "joe");
        EXPECT_EQ(record.passLength, std::optional<uint64_t>(0)) << "a stored password went to the network";
    }
    // The publisher serves one peer after another.
    records = PeerReads(port);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 2u);
}

TEST_F(Publishing, TheAddressBookOfAPeerFindsThisComputerUnderLocalNetworkAndReadsItsServers) {
    AddServers(3, QStringLiteral("Shared "), QStringLiteral("secret"));
    main->RegisterInRdv();
    ASSERT_GT(main->CurrentPABPort(), 0);
    ASSERT_TRUE(WaitUntil([&] { return main->iDNSService != nullptr; }, 15s));
    const QString name = main->iDNSService->Name();
    book->StartPABRdv();
    const auto found = [&]() -> std::shared_ptr<NServerNode1> {
        for (const auto& peer : book->iPABNodes)
            if (peer->name() == name)
                return peer;
        return nullptr;
    };
    ASSERT_TRUE(WaitUntil([&] { return found() != nullptr; }, 15s));
    const std::shared_ptr<NServerNode1> peer = found();
    EXPECT_EQ(peer->proxy(), main->CurrentPABPort());
    book->FetchPeer(peer);
    ASSERT_TRUE(WaitUntil([&] { return peer->childrenRead(); }, 15s));
    std::vector<std::string> names;
    for (const auto& entry : peer->children()) {
        names.push_back(entry->name().toStdString());
        EXPECT_EQ(entry->address().toStdString(), "ftp" + names.back().substr(7) + ".example.org");
        EXPECT_EQ(entry->value(ab::kKeyUser).toString(), QStringLiteral("joe"));
        EXPECT_EQ(entry->Password(), QString()) << "a stored password went to the network";
        EXPECT_EQ(entry->parent(), peer.get());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Shared 0", "Shared 1", "Shared 2"}));
    book->StopPABRdv();
}

TEST_F(Publishing, APeerThatStopsReadingHoldsTheStopNoLongerThanTheSendTimeOut) {
    main->iPABSendLimit = 3000ms;
    // Far more than the socket buffers hold.
    AddServers(40, QString(200000, QLatin1Char('n')), QStringLiteral("secret"));
    main->RegisterInRdv();
    const int port = main->CurrentPABPort();
    ASSERT_GT(port, 0);
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The publisher is stuck in a send once the bytes waiting at the peer stop growing.
    int waiting = -1;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            int now = 0;
            if (ioctl(peer, FIONREAD, &now) != 0 || now != waiting) {
                waiting = now;
                still.restart();
            }
            return waiting > 0 && still.elapsed() > 500;
        },
        10s));
    QElapsedTimer clock;
    clock.start();
    main->StopPublishingAB(true);
    EXPECT_LT(clock.elapsed(), 3000 + 1500);
    EXPECT_GT(clock.elapsed(), 500) << "the publisher was not held by the peer: this shows nothing";

    EXPECT_EQ(main->CurrentPABPort(), -1);
    close(peer);

    // Publishing starts again on the port it had, although the peer's connection to it has just ended (the
    // configured one may be another program's on a busy machine: the port it had is configured now).
    prefs.SetPABPort(port);
    main->StartPublishingAB(true);
    EXPECT_EQ(main->CurrentPABPort(), port);
}

// A connection that cannot be taken at once (here: no descriptor is free when it comes) ends neither the
// publishing nor the peer's wait: it is served once a descriptor is free again.
TEST_F(Publishing, APeerThatCannotBeTakenAtOnceIsServedLater) {
    AddServers(1, QStringLiteral("Server "), QStringLiteral("secret"));
    main->RegisterInRdv();
    const int port = main->CurrentPABPort();
    ASSERT_GT(port, 0);
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    // Every descriptor below a lowered limit taken, for a moment only.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(peer) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = dup(peer)) >= 0;)
        taken.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The connection wakes the publisher at once, and its accept fails while the peer waits in the queue.
    // The main loop stays still meanwhile: the sanitizers' own checks need a free descriptor too.
    std::this_thread::sleep_for(100ms);
    for (int fd : taken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    std::string bytes;
    ASSERT_TRUE(WaitUntil(
        [&] {
            char buffer[4096];
            const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                bytes.append(buffer, static_cast<size_t>(n));
            return n == 0;
        },
        10s));
    close(peer);
    EXPECT_GT(bytes.size(), 4u) << "the waiting peer got its record";
    EXPECT_EQ(main->CurrentPABPort(), port);
    std::optional<std::vector<PeerRecord>> records = PeerReads(port);
    ASSERT_TRUE(records) << "publishing went on";
    EXPECT_EQ(records->size(), 1u);
}

TEST_F(Publishing, ATakenPortGivesAnotherAndAPortBelowOnePublishesNothing) {
    UserDefaults::Standard().SetObject(QStringLiteral("pAB"), false);
    main->RegisterInRdv();
    EXPECT_EQ(main->CurrentPABPort(), -1);
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    prefs.SetPABPort(ntohs(address.sin_port));
    main->StartPublishingAB(true);
    const int port = main->CurrentPABPort();
    EXPECT_GT(port, 0);
    EXPECT_NE(port, ntohs(address.sin_port));
    EXPECT_EQ(GetRdvParam(QString::fromLatin1(main->RdvParams()), 1), port);
    main->StopPublishingAB(false);
    close(taken);

    prefs.SetPABPort(0);
    main->StartPublishingAB(true);
    EXPECT_EQ(main->CurrentPABPort(), -1);
    EXPECT_EQ(GetRdvParam(QString::fromLatin1(main->RdvParams()), 1), 0);
}

TEST_F(Publishing, TheQuitStopsPublishingAndWithdrawsTheAnnouncement) {
    main->RegisterInRdv();
    const int port = main->CurrentPABPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitUntil([&] { return !Announced().empty(); }, 15s));
    const std::string name = main->iDNSService->Name().toStdString();
    main->ApplicationWillTerminate();
    main->iTerminated = false;
    EXPECT_EQ(main->CurrentPABPort(), -1);
    EXPECT_EQ(main->iDNSService, nullptr);
    EXPECT_FALSE(ReadPeerRecords(port)) << "the publishing port still takes connections";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto services = avahi.Browse("_kestrow._tcp");
            return std::none_of(services.begin(), services.end(),
                                [&](const auto& s) { return s.name == name; });
        },
        15s));
}

TEST(RdvName, TheHostNameIsCutBeforeItsLastDot) {
    struct Case {
        const char* host;
        const char* name;
    };
    const Case cases[] = {{"desk.local", "desk"}, {"desk", "desk"}, {"a.b.local", "a.b"}, {"", "Kestrow"}};
    for (const Case& c : cases)
        EXPECT_EQ(NMain::RdvNameOf(QLatin1String(c.host)), QLatin1String(c.name)) << c.host;
}

} // namespace
