// The lists Bonjour feeds, driven by the browsers' report dictionaries as they arrive.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>

namespace {

// Builds a report the way a browser hands over a resolved service: a name, the "local." domain, an
// address, a spec text and port 21. The spec defaults to empty for plain FTP services, while the
// peer tests pass a spec string.
QVariantMap Found(const QString& name, const QString& address, const QString& spec = "") {
    return {{"name", name}, {"doma", "local."}, {"addr", address}, {"spec", spec}, {"port", quint16(21)}};
}

// A withdrawal carries no address, only the name and the spec "rmv_addr", so the book has to find
// what to drop by name alone.
QVariantMap Removed(const QString& name) {
    return {{"name", name}, {"doma", "local."}, {"spec", "rmv_addr"}};
}

QStringList Names(const std::vector<std::shared_ptr<NServerNode1>>& nodes) {
    QStringList names;
    for (const auto& node : nodes)
        names << node->name() + "@" + node->address();
    return names;
}

} // namespace

TEST_F(NNewAddrBookTest, AnFtpServiceResolvedTwiceIsListedOnceAndLeavesWhenRemoved) {
    Open();
    SelectGroups({ab::kGroupBonjour});
    int notices = 0;
    // Connected before StartRdv and the reports, so every bonjourChildrenChanged they cause is
    // counted.
    QObject::connect(book.get(), &NNewAddrBook::bonjourChildrenChanged, [&] { ++notices; });
    book->StartRdv();
    ASSERT_NE(book->iBonjour, nullptr);
    // The same report twice, as when a service is resolved more than once; the list must still
    // hold one "files".
    book->AddFoundHost(Found("files", "192.0.2.7"), NNewAddrBook::kTagRdv);
    book->AddFoundHost(Found("files", "192.0.2.7"), NNewAddrBook::kTagRdv);
    book->AddFoundHost(Found("media", "192.0.2.8"), NNewAddrBook::kTagRdv);
    EXPECT_EQ(Names(book->iBonjourNodes), QStringList({"files@192.0.2.7", "media@192.0.2.8"}));
    // Three reports give three notices although only two nodes result: the repeated report is
    // merged but still announced.
    EXPECT_EQ(notices, 3);
    // The "Bonjour" group lists them.
    ASSERT_EQ(book->iServerController.rowCount(), 2);
    EXPECT_EQ(book->iServerController.index(0).data().toString(), "files");

    // The withdrawal matches on the name alone, since Removed carries no address.
    book->AddFoundHost(Removed("files"), NNewAddrBook::kTagRdv);
    EXPECT_EQ(Names(book->iBonjourNodes), QStringList({"media@192.0.2.8"}));
    EXPECT_EQ(book->iServerController.rowCount(), 1);
    // Peers' reports do not reach this list, nor reports of no search.
    book->AddFoundHost(Found("peer", "192.0.2.9", "KSTR0202100021A"), NNewAddrBook::kTagPAB);
    // A null tag means the report comes from no search the book runs; like the peer report, it
    // must leave iBonjourNodes at one node.
    book->AddFoundHost(Found("stray", "192.0.2.10"), nullptr);
    EXPECT_EQ(book->iBonjourNodes.size(), 1u);

    // Stopping clears the browser, its nodes and the rows the group showed, all three at once.
    book->StopRdv();
    EXPECT_EQ(book->iBonjour, nullptr);
    EXPECT_TRUE(book->iBonjourNodes.empty());
    EXPECT_EQ(book->iServerController.rowCount(), 0);
}

TEST_F(NNewAddrBookTest, PeersAreListedByNameExceptThisComputerAndThoseSharingNothing) {
    Open();
    in_addr own{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.50", &own), 1);
    book->iMyIPAddress = own.s_addr;
    int reloads = 0;
    QObject::connect(book.get(), &NNewAddrBook::peersChanged, [&] { ++reloads; });
    const auto pab = NNewAddrBook::kTagPAB;

    book->AddFoundHost(Found("me", "192.0.2.50", "KSTR0202100021A"), pab);
    EXPECT_TRUE(book->iPABNodes.empty()) << "this computer's own announcement";
    // Two reports for desk at one address: the second replaces the first, so desk stays one node
    // whose proxy comes from the later spec (3033).
    book->AddFoundHost(Found("desk", "192.0.2.60", "KSTR0202100021A"), pab);
    book->AddFoundHost(Found("desk", "192.0.2.60", "KSTR0303300021A"), pab);
    book->AddFoundHost(Found("lap", "192.0.2.61", "KSTR0000000021-"), pab);
    ASSERT_EQ(Names(book->iPABNodes), QStringList({"desk@192.0.2.60", "lap@192.0.2.61"}));
    // desk is at the front because it was listed first; lap came after it.
    const NServerNode1& desk = *book->iPABNodes.front();
    EXPECT_EQ(desk.proxy(), 3033) << "the exchange port of the latest announcement";
    EXPECT_EQ(desk.protocol(), ab::kProtocolPeerAddressBook);
    // A peer node stands alone in the list: no parent group and no children.
    EXPECT_EQ(desk.parent(), nullptr);
    EXPECT_TRUE(desk.children().empty());

    // A fresh announcement from a listed peer can take it out of the list, which the earlier spec
    // strings did not do.
    book->AddFoundHost(Found("desk", "192.0.2.60", "KSTR0000000000A"), pab);
    EXPECT_EQ(Names(book->iPABNodes), QStringList({"lap@192.0.2.61"})) << "parameters 0 and 0";
    book->AddFoundHost(Removed("lap"), pab);
    EXPECT_TRUE(book->iPABNodes.empty());
    // Six reports (me, desk twice, lap, desk again and lap's removal), and each emits
    // peersChanged, even the ignored own announcement.
    EXPECT_EQ(reloads, 6);
}

TEST_F(NNewAddrBookTest, ThePeerBrowserRunsOnlyWhileLocalNetworkIsTheOneSelectedGroup) {
    Open();
    std::vector<bool> peerViews;
    // SetPABView is recorded for each selection change, so the sequence shows when the peer view
    // was shown or hidden.
    QObject::connect(book.get(), &NNewAddrBook::SetPABView, [&](bool shown) { peerViews.push_back(shown); });

    SelectGroups({ab::kGroupLocalNetwork});
    ASSERT_NE(book->iPABBonjour, nullptr);
    book->AddFoundHost(Found("desk", "192.0.2.60", "KSTR0202100021A"), NNewAddrBook::kTagPAB);
    ASSERT_EQ(book->iPABNodes.size(), 1u);

    // Adding a second group stops the peer browser and empties its list, even with Local Network
    // still selected.
    SelectGroups({ab::kGroupLocalNetwork, ab::kGroupBonjour});
    EXPECT_EQ(book->iPABBonjour, nullptr) << "two groups selected stop the peer browser";
    EXPECT_TRUE(book->iPABNodes.empty());
    SelectGroups({ab::kGroupLocalNetwork});
    EXPECT_NE(book->iPABBonjour, nullptr);
    SelectGroups({ab::kGroupMyServers});
    EXPECT_EQ(book->iPABBonjour, nullptr);
    // One SetPABView per selection: true only while Local Network is the single group, false
    // otherwise.
    EXPECT_EQ(peerViews, (std::vector<bool>{true, false, true, false}));
}

TEST_F(NNewAddrBookTest, AServerSelectedWhileTheDetailsAreDownIsTestedOnceAfterAPause) {
    Open();
    const NGroupNode mine = Group(ab::kGroupMyServers);
    Server(mine, "a", "a.example", "u");
    Server(mine, "b", "b.example", "u");
    book->iDetails = true;
    // A short pause keeps the wait brief; "before" lets the test see iLastAddress cleared by the
    // new selections.
    book->iReachabilityDelay = std::chrono::milliseconds(50);
    book->iLastAddress = "before";
    int protocols = 0, tests = 0;
    QObject::connect(book.get(), &NNewAddrBook::SetProtocol, [&] { ++protocols; });
    QObject::connect(book.get(), &NNewAddrBook::TestReachability, [&] { ++tests; });
    SelectGroups({ab::kGroupMyServers});
    book->iServerController.setSelectionIndexes({0});
    // The second selection arrives before the first one's pause is over; both set the protocol,
    // but only one reachability test may follow.
    book->iServerController.setSelectionIndexes({1});
    EXPECT_EQ(protocols, 2);
    EXPECT_EQ(book->iLastAddress, "");
    EXPECT_EQ(tests, 0);
    QElapsedTimer waited;
    waited.start();
    // Spins the event loop in 20 ms slices until a test fires or 5 s pass, so a slow machine does
    // not fail on timing.
    while (tests == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass gives a second, wrongly kept test time to arrive before the count is checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(tests, 1) << "the earlier pending test was called off";
}

TEST_F(NNewAddrBookTest, TheBonjourGroupFollowsEveryOrderOfAnnouncementsAndItsListSaysSo) {
    Open();
    SelectGroups({ab::kGroupBonjour});
    NABArrayController& list = book->iServerController;
    int resets = 0;
    // modelReset is counted because the list reloads as a whole rather than inserting rows.
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const auto rdv = NNewAddrBook::kTagRdv;
    auto listed = [&] {
        QStringList rows;
        for (int i = 0; i < list.rowCount(); ++i)
            rows << list.data(list.index(i)).toString();
        return rows;
    };

    // One host under two names is two servers to the user.
    book->AddFoundHost(Found("ftp one", "192.0.2.7"), rdv);
    // One address under two names gives two rows: the name decides what a server is.
    book->AddFoundHost(Found("ftp two", "192.0.2.7"), rdv);
    EXPECT_EQ(listed(), QStringList({"ftp one", "ftp two"}));
    // "ftp two" is selected so its withdrawal can be seen to take the selection with it.
    list.setSelectionIndexes({1});
    ASSERT_EQ(list.selectedObjects().size(), 1u);

    // The selected one goes: the list drops it and its selection with it.
    int selectionNotices = 0;
    // Connected after the selection above, so only the change caused by the removal is counted.
    QObject::connect(&list, &NABArrayController::selectionDidChange, [&] { ++selectionNotices; });
    book->AddFoundHost(Removed("ftp two"), rdv);
    EXPECT_EQ(listed(), QStringList({"ftp one"}));
    EXPECT_TRUE(list.selectedObjects().empty());
    // Exactly one selectionDidChange: dropping the selected row is announced once.
    EXPECT_EQ(selectionNotices, 1);

    // Back again, with a new address: listed again, at the new address.
    book->AddFoundHost(Found("ftp two", "192.0.2.8"), rdv);
    // The node comes back at the new address, not at the one it had before.
    ASSERT_EQ(Names(book->iBonjourNodes), QStringList({"ftp one@192.0.2.7", "ftp two@192.0.2.8"}));
    // A host never announced leaves nothing behind, and a stray tag is not listened to.
    book->AddFoundHost(Removed("never seen"), rdv);
    // A null tag is not listened to at all, so this report must change neither the rows nor the
    // reset count.
    book->AddFoundHost(Found("stray", "192.0.2.9"), nullptr);
    EXPECT_EQ(listed(), QStringList({"ftp one", "ftp two"}));
    // Six reports after the connect, five resets: one of the last two reports does not reload the
    // list.
    EXPECT_EQ(resets, 5) << "every announcement the group shows reloads its list";
    for (int i = 0; i < list.rowCount(); ++i)
        EXPECT_TRUE(list.index(i).isValid());
    // The row one past the end gives an invalid index, so callers cannot read a stale row.
    EXPECT_FALSE(list.index(list.rowCount()).isValid());
}

TEST_F(NNewAddrBookTest, APeerAnnouncingNumbersNoPortCanHaveIsNotGivenThem) {
    Open();
    const auto pab = NNewAddrBook::kTagPAB;
    // Each case gives the spec of a report, whether and how the peer is listed, and the proxy
    // value expected.
    const struct {
        const char* spec;
        const char* listedAs; // nullptr: not listed
        qint64 port;
    } cases[] = {
        {"KSTR9999900021A", "peer@192.0.2.60", 0},   // an exchange port beyond 65535, a file port
        {"KSTR9999999999A", nullptr, 0},             // neither is a port
        {"KSTR6553500000A", "peer@192.0.2.60", 65535},
        {"KSTR65536    1A", "peer@192.0.2.60", 0},
        {"KSTR0000065536A", nullptr, 0},
    };
    // Every case reuses the name "peer" at one address, so each report replaces the node left by
    // the case before it, or removes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        book->AddFoundHost(Found("peer", "192.0.2.60", c.spec), pab);
        // Without listedAs the report must leave no peer, which also drops the node the previous
        // case listed.
        if (c.listedAs == nullptr) {
            EXPECT_TRUE(book->iPABNodes.empty());
            continue;
        }
        ASSERT_EQ(Names(book->iPABNodes), QStringList({c.listedAs}));
        // A peer can stay listed with proxy 0 when its exchange number cannot be a port; 65535,
        // the largest port, is kept as it is.
        EXPECT_EQ(book->iPABNodes.front()->proxy(), c.port);
    }
}
