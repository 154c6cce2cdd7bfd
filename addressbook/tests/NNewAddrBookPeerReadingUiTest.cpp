// Reading a peer's shared address book from crafted streams of a writer on a loopback port, and the peer
// outline that reads a peer when it is first expanded.
#include "addressbook/tests/NNewAddrBookTestSupport.h"
#include "platform/defaults/PropertyList.h"
#include "testenv/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A one-connection-at-a-time writer on 127.0.0.1: each connection gets the segments, each sent on its own
// with a pause between so the reader sees them apart, then the writer closes or, when told to, stays
// silent until the reader gives up.
class CraftedPeer {
public:
    // `repeat` sends the segments that many times over before the end.
    explicit CraftedPeer(std::vector<QByteArray> segments, bool silentAtEnd = false, int repeat = 1)
        : iSegments(std::move(segments)), iSilent(silentAtEnd), iRepeat(repeat) {
        // The address is zeroed, so sin_port is 0; bind takes a free port, and getsockname reads
        // it back. When any step fails, the constructor returns with iPort 0 and no thread, which
        // the tests catch by asserting port() != 0.
        iListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(iListener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(iListener, 4) != 0 ||
            getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        iPort = ntohs(address.sin_port);
        // The thread starts only after the listener and iPort are set, since Serve reads them.
        iThread = std::thread([this] { Serve(); });
    }
    ~CraftedPeer() {
        // Serve checks iStop within its 100 ms poll and within its 10 ms wait on a silent reader,
        // so the join below ends soon after.
        iStop = true;
        shutdown(iListener, SHUT_RDWR);
        if (iThread.joinable())
            iThread.join();
        // The listener is closed only after the join, so Serve never polls or accepts on a closed
        // descriptor.
        close(iListener);
    }
    int port() const { return iPort; }
    int connections() const { return iConnections; }
    // Connections the reader closed while the writer still waited on it.
    int closedByReader() const { return iClosedByReader; }

private:
    // Serves connections one after another on this thread. A second reader waits in the listen
    // queue until the first connection is closed.
    void Serve() {
        while (!iStop) {
            pollfd wait{iListener, POLLIN, 0};
            // The 100 ms timeout lets the loop see iStop even when no reader connects.
            if (poll(&wait, 1, 100) <= 0)
                continue;
            const int connection = accept(iListener, nullptr, nullptr);
            if (connection < 0)
                continue;
            // Counted as soon as accepted; connections() lets a test check that a peer was read
            // only once.
            ++iConnections;
            const int on = 1;
            // Without TCP_NODELAY the kernel may merge small sends, so a record split over several
            // segments could reach the reader in one piece.
            setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            bool open = true;
            // Once a send fails, open stays false and the remaining segments and rounds are
            // skipped. MSG_NOSIGNAL keeps a send to a reader that has closed from raising SIGPIPE
            // in the test process.
            for (int round = 0; open && round < iRepeat; ++round)
                for (const QByteArray& segment : iSegments) {
                    open = open &&
                           send(connection, segment.constData(), size_t(segment.size()), MSG_NOSIGNAL) >= 0;
                    // The 20 ms pause applies only with a single round; repeated rounds are sent
                    // back to back, as fast as the reader takes them.
                    if (iRepeat == 1)
                        std::this_thread::sleep_for(20ms);
                }
            if (iSilent) {
                // Until the reader closes its end.
                char byte = 0;
                // recv returns 0 only once the reader has closed its end. While the connection is
                // open with nothing to read, MSG_DONTWAIT makes it return −1 at once, so the loop
                // checks every 10 ms and still sees iStop.
                while (!iStop && recv(connection, &byte, 1, MSG_DONTWAIT) != 0)
                    std::this_thread::sleep_for(10ms);
                // Counted only when the reader closed first, not when the destructor ended the
                // wait.
                if (!iStop)
                    ++iClosedByReader;
            }
            close(connection);
        }
    }

    std::vector<QByteArray> iSegments;
    bool iSilent;
    int iRepeat;
    int iListener = -1;
    int iPort = 0;
    std::thread iThread;
    // These atomics are shared between Serve's thread and the test thread that reads them.
    std::atomic<bool> iStop{false};
    std::atomic<int> iConnections{0};
    std::atomic<int> iClosedByReader{0};
};

// A four-byte big-endian length, then the body: a 5-byte body is framed as 00 00 00 05 followed by
// its bytes.
QByteArray Framed(const QByteArray& body) {
    const quint32 length = htonl(quint32(body.size()));
    return QByteArray(reinterpret_cast<const char*>(&length), 4) + body;
}

// The given keys are copied first, so name, addr and protocol always override them. protocol is
// the two bytes 01 00, which the reader takes little-endian as 1.
QByteArray Record(const QString& name, const QVariantMap& more = {}) {
    QVariantMap record = more;
    record.insert("name", name);
    record.insert("addr", QByteArray("host.example"));
    record.insert("protocol", QByteArray("\x01\x00", 2));
    return Framed(SerializePropertyList(record, PropertyListFormat::Binary));
}

// A record whose whole frame is exactly `size` bytes.
QByteArray RecordOfSize(const QString& name, int size) {
    // Tries icon pads from size − 100 downward until the framed record is exactly size bytes. When
    // no pad gives that size, it returns an empty array, which the callers catch by checking the
    // size.
    for (int pad = size - 100; pad > 0; --pad) {
        const QByteArray frame = Record(name, {{"icon", QByteArray(pad, 'x')}});
        if (frame.size() == size)
            return frame;
    }
    return {};
}

// Gives an empty list both for no result and for an empty one, so a test that must tell them apart
// checks the optional first.
QStringList Names(const std::optional<std::vector<std::shared_ptr<NServerNode1>>>& entries) {
    QStringList names;
    if (entries)
        for (const auto& entry : *entries)
            names << entry->name();
    return names;
}

} // namespace

TEST(PeerReading, CraftedStreamsGiveTheEntriesTheirWholeRecordsHold) {
    const QByteArray ann = Record("ann"), bob = Record("bob");
    // 2048 bytes, a frame that by its case fills the reader's buffer exactly. The 3000-byte record
    // is larger and is split across two segments below.
    const QByteArray exact = RecordOfSize("exact", 2048);
    ASSERT_EQ(exact.size(), 2048);
    const QByteArray oversized = RecordOfSize("big", 3000);
    ASSERT_EQ(oversized.size(), 3000);
    // A length of 0x7fffffff, which no record may have.
    const QByteArray garbageLength("\x7f\xff\xff\xff", 4);
    // The limits the cases trace: a length of 1 << 20, that is 1048576 bytes, is skipped and
    // reading goes on. A length of 1048577 or more, up to 0xffffffff, ends the reading, keeping
    // the records already read. Frames of zero and one byte hold no dictionary and are skipped.
    const struct {
        const char* what;
        std::vector<QByteArray> segments;
        QStringList names;
    } cases[] = {
        {"two records in one segment", {ann + bob}, {"ann", "bob"}},
        {"one record split over several segments", {ann.left(3), ann.mid(3, 10), ann.mid(13)}, {"ann"}},
        {"a stream ending after the length of a new record", {ann + bob.left(4)}, {"ann"}},
        {"a record that fills the buffer exactly", {exact, bob}, {"exact", "bob"}},
        {"an oversized record is skipped by its length",
         {ann, oversized.left(1000), oversized.mid(1000), bob},
         {"ann", "bob"}},
        {"a record that is no property list",
         {ann + Framed("not a property list at all") + bob},
         {"ann", "bob"}},
        {"a property list that is no dictionary",
         {Framed(SerializePropertyList(QVariantList{1, 2}, PropertyListFormat::Binary)) + bob},
         {"bob"}},
        {"a length no record has ends the reading", {ann + garbageLength + bob}, {"ann"}},
        {"the largest length is a record to skip",
         {ann, Framed(QByteArray(1 << 20, 'x')), bob},
         {"ann", "bob"}},
        {"one byte more ends the reading", {ann, Framed(QByteArray((1 << 20) + 1, 'x')), bob}, {"ann"}},
        {"the largest length of all", {ann + QByteArray(4, '\xff') + bob}, {"ann"}},
        {"records of no bytes and of one", {Framed({}) + Framed("x") + bob}, {"bob"}},
        {"nothing sent", {}, {}},
    };
    // Each case gets its own peer on a fresh port, closed at the end of the loop body. The peer
    // closes the connection after the last segment, so the reading ends there, well inside the 3 s
    // limit.
    for (const auto& c : cases) {
        CraftedPeer peer(c.segments);
        ASSERT_NE(peer.port(), 0);
        NServerNode1 row;
        const auto entries = NNewAddrBook::GetABFromServer("127.0.0.1", peer.port(), &row, 3s);
        // Even a stream that ends without a whole record gives a list, never no result.
        ASSERT_TRUE(entries) << c.what;
        EXPECT_EQ(Names(entries), c.names) << c.what;
        for (const auto& entry : *entries)
            EXPECT_EQ(entry->parent(), &row) << c.what;
    }
}

TEST(PeerReading, ARecordsValuesLandOnTheirAttributes) {
    const QByteArray longText(1500, 'h');
    // Numbers arrive as little-endian bytes: 2c 01 is 0x012c, 300; ed 01 is 0x01ed, octal 0755; 01
    // 02 03 is 0x030201. Of nine bytes only the first eight count, so 02 followed by zeros gives
    // 2. An OSType of 0, or none, becomes 1. Empty data leaves the attribute unset, and the peer's
    // proxy becomes 0 with the switch off.
    const struct {
        const char* what;
        QVariantMap record;
        QString key;
        QVariant expected;
    } cases[] = {
        {"OSType 0 is 1", {{"OSType", QByteArray("\0\0", 2)}}, ab::kKeyOsType, qint64(1)},
        {"OSType missing is 1", {}, ab::kKeyOsType, qint64(1)},
        {"OSType 3", {{"OSType", QByteArray("\x03\x00", 2)}}, ab::kKeyOsType, qint64(3)},
        {"a one-byte protc 0",
         {{"protc", QByteArray("\0", 1)}, {"passive", QByteArray("\x01")}},
         ab::kKeyProtC,
         false},
        {"passive 1", {{"passive", QByteArray("\x01")}}, ab::kKeyPassive, true},
        {"unicode little-endian",
         {{"unicode", QByteArray("\x00\x01\x00\x08", 4)}},
         ab::kKeyEncoding,
         qint64(0x08000100)},
        {"keepsec of two bytes", {{"keepsec", QByteArray("\x2c\x01", 2)}}, ab::kKeyKeepAliveVal, qint64(300)},
        {"permval", {{"permval", QByteArray("\xed\x01", 2)}}, ab::kKeyChmodVal, qint64(0755)},
        {"an empty number stays unset", {{"protocol", QByteArray()}}, ab::kKeyProtocol, QVariant()},
        {"the remote folder", {{"remote", QString("/pub")}}, ab::kKeyRFolder, QString("/pub")},
        {"a user as UTF-8 bytes", {{"user", QString("zoë").toUtf8()}}, ab::kKeyUser, QString("zoë")},
        {"a text longer than any fixed buffer", {{"addr", longText}}, ab::kKeyAddress, QString(longText)},
        {"a number is no address", {{"addr", 42}}, ab::kKeyAddress, QVariant()},
        {"nor a list a user", {{"user", QVariantList{QByteArray("ann")}}}, ab::kKeyUser, QVariant()},
        {"a number of three bytes",
         {{"keepsec", QByteArray("\x01\x02\x03", 3)}},
         ab::kKeyKeepAliveVal,
         qint64(0x030201)},
        {"of nine bytes, the first eight",
         {{"OSType", QByteArray("\x02\0\0\0\0\0\0\0\x01", 9)}},
         ab::kKeyOsType,
         qint64(2)},
        {"a text for a number", {{"protocol", QString("7")}}, ab::kKeyProtocol, QVariant()},
        {"the proxy the peer used is not taken",
         {{"proxy", QByteArray("\x05\x00", 2)}},
         ab::kKeyProxy,
         qint64(0)},
        {"nor its proxy switch", {}, ab::kKeyProxySet, false},
    };
    // One row is the parent of every entry, and each entry must point back to it.
    NServerNode1 row;
    for (const auto& c : cases) {
        const auto entry = NNewAddrBook::ServerNodeWithPABValues(c.record, &row);
        EXPECT_EQ(entry->value(c.key), c.expected) << c.what;
        EXPECT_EQ(entry->parent(), &row);
    }
    // The password comes as data. With no password the result is empty, and a number also gives an
    // empty password.
    const auto withPassword =
        NNewAddrBook::ServerNodeWithPABValues({{"pass", QByteArray("s3cret")}}, &row);
    EXPECT_EQ(withPassword->Password(), "s3cret");
    EXPECT_EQ(NNewAddrBook::ServerNodeWithPABValues({}, &row)->Password(), "");
    EXPECT_EQ(NNewAddrBook::ServerNodeWithPABValues({{"pass", 17}}, &row)->Password(), "");
}

TEST(PeerReading, ASilentPeerEndsAfterTheLimitAndAnUnreachableOneGivesNoEntries) {
    // Sends one record, then stays silent, so only the 300 ms limit ends the reading; the record
    // already read is still returned.
    CraftedPeer silent({Record("ann")}, true);
    NServerNode1 row;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Names(NNewAddrBook::GetABFromServer("127.0.0.1", silent.port(), &row, 300ms)),
              QStringList{"ann"});
    // At least 250 ms leaves room for timer slack below the 300 ms limit. Under 5 s shows that the
    // limit, not the peer, ended the reading.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);

    // A port nobody listens on: refused at once, an empty list rather than nothing.
    int port = 0;
    {
        // A peer made and destroyed at once leaves a port with no listener, so the connect is
        // refused.
        CraftedPeer gone({});
        port = gone.port();
    }
    const auto refused = NNewAddrBook::GetABFromServer("127.0.0.1", port, &row, 300ms);
    // A refused connection still gives a list, an empty one.
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->empty());
}

TEST(PeerReading, APeerThatSendsWithoutEndGivesABoundedList) {
    // Far more servers than any address book holds, sent as fast as the reader takes them.
    const QByteArray batch = [] {
        QByteArray records;
        for (int n = 0; n < 100; ++n)
            records += Record(QString("s%1").arg(n));
        return records;
    }();
    CraftedPeer flood({batch}, false, 300);
    NServerNode1 row;
    const auto entries = NNewAddrBook::GetABFromServer("127.0.0.1", flood.port(), &row, 3s);
    ASSERT_TRUE(entries);
    // At least 1000 are read, and never more than kMaxPeerEntries, however much more the peer
    // sends.
    EXPECT_GE(entries->size(), 1000u);
    EXPECT_LE(entries->size(), size_t(NNewAddrBook::kMaxPeerEntries));
}

class PeerOutline : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        Open();
        book->PrepareLayout();
    }
    // The peer's port is stored in its kKeyProxy attribute, and the protocol marks it as a peer
    // address book. peersChanged makes the outline show the new entry in iPABNodes.
    std::shared_ptr<NServerNode1> AddPeer(const QString& name, int port) {
        auto peer = std::make_shared<NServerNode1>();
        peer->setName(name);
        peer->setAddress("127.0.0.1");
        peer->setValue(ab::kKeyProxy, qint64(port));
        peer->setValue(ab::kKeyProtocol, qint64(ab::kProtocolPeerAddressBook));
        book->iPABNodes.push_back(peer);
        emit book->peersChanged();
        return peer;
    }
};

TEST_F(PeerOutline, ExpandingAPeerReadsItOnceWithoutStoppingTheWindow) {
    // Two records and then silence, so each reading lasts until iPeerLimit.
    CraftedPeer slow({Record("ann"), Record("bob")}, true);
    book->iPeerLimit = 600ms;
    const auto peer = AddPeer("desk", slow.port());
    QTreeWidgetItem* item = book->iOutline->topLevelItem(0);
    ASSERT_NE(item, nullptr);
    // The row shows an expand indicator before any child is read, so the user can open it.
    EXPECT_EQ(item->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

    // The main thread keeps running while the peer stays silent.
    int ticks = 0;
    // With a 20 ms tick, 600 ms of reading leaves room for about 30 ticks. At least 10 means the
    // main thread was not held by the read.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    item->setExpanded(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return peer->childrenRead(); }, 5s));
    EXPECT_GE(ticks, 10) << "the window waited for the peer";
    ASSERT_EQ(item->childCount(), 2);
    EXPECT_EQ(item->child(0)->text(0), "ann");
    EXPECT_EQ(item->child(1)->text(0), "bob");
    EXPECT_EQ(peer->children()[0]->parent(), peer.get());
    // The rows arrive under the peer the user opened, not under a closed one to open a second time.
    EXPECT_TRUE(item->isExpanded());

    // Another computer coming onto the network leaves the open peer open and its chosen server chosen.
    item->child(1)->setSelected(true);
    // A second peer rebuilds the outline. The item is fetched again rather than reused, and its
    // open state and selection must carry over.
    AddPeer("laptop", slow.port());
    item = book->iOutline->topLevelItem(0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isExpanded());
    ASSERT_EQ(book->iOutline->selectedItems().size(), 1);
    EXPECT_EQ(book->iOutline->selectedItems()[0], item->child(1));
    EXPECT_FALSE(book->iOutline->topLevelItem(1)->isExpanded());
    // Removes the second peer again, so only desk remains.
    book->iPABNodes.pop_back();
    emit book->peersChanged();
    item = book->iOutline->topLevelItem(0);

    // Closing and reopening must not read the peer again: after a 100 ms wait, connections() is
    // still 1.
    item->setExpanded(false);
    item->setExpanded(true);
    testenv::WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(slow.connections(), 1);
    EXPECT_EQ(item->childCount(), 2);

    // The window as the user sees it, for a look by eye. Choosing "Local Network" starts the browsing
    // afresh, so the peer read above is put back.
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        SelectGroups({ab::kGroupLocalNetwork});
        book->iPABNodes = {peer};
        emit book->peersChanged();
        book->iOutline->expandAll();
        book->iView1->resize(900, 420);
        book->iView1->show();
        QDir().mkpath(shots);
        book->iView1->grab().save(QDir(shots).filePath("addressbook-local-network-peer.png"));
        book->iView1->hide();
    }
}

TEST_F(PeerOutline, APeerThatLeavesWhileBeingReadGetsNoRows) {
    // A silent peer with a 300 ms limit, so the reading is still under way when the peer is
    // removed.
    CraftedPeer slow({Record("ann")}, true);
    book->iPeerLimit = 300ms;
    const auto peer = AddPeer("desk", slow.port());
    int arrived = 0;
    QObject::connect(book.get(), &NNewAddrBook::peerChildrenChanged, [&] { ++arrived; });
    book->iOutline->topLevelItem(0)->setExpanded(true);
    // The peer leaves while its reading runs. Once iPeersReading is empty, no rows have arrived,
    // the peer is not marked read and the outline is empty.
    book->iPABNodes.clear();
    emit book->peersChanged();
    EXPECT_TRUE(testenv::WaitUntil([&] { return book->iPeersReading.isEmpty(); }, 5s));
    EXPECT_EQ(arrived, 0);
    EXPECT_FALSE(peer->childrenRead());
    EXPECT_EQ(book->iOutline->topLevelItemCount(), 0);
}

TEST_F(PeerOutline, ClosingTheAddressBookEndsAReadingAtOnce) {
    // A peer that never finishes: the reading would last until its silence limit.
    CraftedPeer silent({Record("ann")}, true);
    // And one that never takes the connection: a listener whose queue the test has filled.
    const int deaf = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(deaf, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(deaf, 0), 0);
    ASSERT_EQ(getsockname(deaf, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> queued;
    for (int n = 0; n < 3; ++n) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&address), length);
    }
    const auto peer = AddPeer("desk", silent.port());
    const auto unanswered = AddPeer("laptop", ntohs(address.sin_port));
    book->iOutline->topLevelItem(0)->setExpanded(true);
    book->iOutline->topLevelItem(1)->setExpanded(true);
    // Waits until the silent peer has accepted, then 300 ms more, so both readings are under way.
    ASSERT_TRUE(testenv::WaitUntil([&] { return silent.connections() == 1; }, 5s));
    testenv::WaitUntil([] { return false; }, 300ms);
    QElapsedTimer clock;
    clock.start();
    // Destroying the book must end both readings within 2 s, far sooner than the silent peer would
    // let them end.
    book.reset();
    EXPECT_LT(clock.elapsed(), 2000);
    // The silent peer must see its connection closed by the reader.
    EXPECT_TRUE(testenv::WaitUntil([&] { return silent.closedByReader() == 1; }, 3s));
    EXPECT_FALSE(peer->childrenRead());
    EXPECT_FALSE(unanswered->childrenRead());
    // The queued sockets and the listener are closed only after the book is gone.
    for (int fd : queued)
        close(fd);
    close(deaf);
}
