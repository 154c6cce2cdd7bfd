// The lists Bonjour feeds, fed by the real browser from a real avahi-daemon on a private system bus, with
// FTP servers and peers announced by avahi-publish. Other test programs' services may be on the same daemon:
// every name here is unique to this process and the lists are read by name.
#include "addressbook/tests/NNewAddrBookTestSupport.h"
#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/WaitUntil.h"

#include <arpa/inet.h>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

const bool avahiDaemon = testenv::UseSharedAvahiDaemon();

// Stands between a browser and the address book: records each report, then hands it on, so a test knows
// when the book has heard of a service (and can tell "ignored" from "not yet reported").
class Tee : public NBonjourDelegate {
public:
    explicit Tee(NBonjourDelegate* book) : book(book) {}
    void AddFoundHost(const QVariantMap& host, void* userData) override {
        reports << host.value("name").toString() + "/" + host.value("spec").toString();
        book->AddFoundHost(host, userData);
    }
    int Count(const std::string& name, const QString& spec) const {
        return int(reports.count(QString::fromStdString(name) + "/" + spec));
    }
    NBonjourDelegate* book;
    QStringList reports;
};

int CountNamed(const std::vector<std::shared_ptr<NServerNode1>>& nodes, const std::string& name) {
    return int(std::count_if(nodes.begin(), nodes.end(),
                             [&](const auto& node) { return node->name() == QString::fromStdString(name); }));
}

std::shared_ptr<NServerNode1> Named(const std::vector<std::shared_ptr<NServerNode1>>& nodes,
                                    const std::string& name) {
    for (const auto& node : nodes)
        if (node->name() == QString::fromStdString(name))
            return node;
    return nullptr;
}

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{address};
    return inet_ntop(AF_INET, &in, text, sizeof text) ? text : "";
}

class NNewAddrBookRdvServer : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error();
        Open();
    }
    // The rows of the selected group's server list with this name.
    int ListedServers(const std::string& name) const {
        int rows = 0;
        for (int row = 0; row < book->iServerController.rowCount(); ++row)
            rows += book->iServerController.index(row).data().toString() == QString::fromStdString(name);
        return rows;
    }
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
};

TEST_F(NNewAddrBookRdvServer, AnAnnouncedFtpServerIsListedOnceInTheBonjourGroupUntilItIsWithdrawn) {
    const std::string name = AvahiDaemon::UniqueName("Files");
    const pid_t publisher = avahi.PublishService(name, "_ftp._tcp", 2121);
    ASSERT_GT(publisher, 0) << avahi.Error();
    SelectGroups({ab::kGroupBonjour});
    book->StartRdv();
    ASSERT_NE(book->iBonjour, nullptr);
    EXPECT_TRUE(book->iBonjour->IsSearching());

    ASSERT_TRUE(WaitUntil([&] { return ListedServers(name) > 0; }, 10s));
    // The daemon hears of the service on more than one way; the list still has it once.
    WaitUntil([&] { return ListedServers(name) > 1; }, 1500ms);
    EXPECT_EQ(ListedServers(name), 1);
    ASSERT_EQ(CountNamed(book->iBonjourNodes, name), 1);
    EXPECT_EQ(Named(book->iBonjourNodes, name)->address(), "127.0.0.1");

    avahi.Unpublish(publisher);
    ASSERT_TRUE(WaitUntil([&] { return ListedServers(name) == 0; }, 10s));
    EXPECT_EQ(CountNamed(book->iBonjourNodes, name), 0);
}

TEST_F(NNewAddrBookRdvServer, PeersAreListedExceptThisComputerAndOneThatSharesNothing) {
    if (book->iMyIPAddress == 0) {
        // No network interface but loopback: this computer gets an address of its own for the test.
        in_addr own{};
        ASSERT_EQ(inet_pton(AF_INET, "198.51.100.99", &own), 1);
        book->iMyIPAddress = own.s_addr;
    }
    const std::string ownHost = AvahiDaemon::UniqueName("me") + ".local";
    const std::string peerHost = AvahiDaemon::UniqueName("desk") + ".local";
    ASSERT_GT(avahi.PublishAddress(ownHost, Dotted(book->iMyIPAddress)), 0) << avahi.Error();
    ASSERT_GT(avahi.PublishAddress(peerHost, "198.51.100.7"), 0) << avahi.Error();
    const std::string me = AvahiDaemon::UniqueName("Me");
    const std::string desk = AvahiDaemon::UniqueName("Desk");
    ASSERT_GT(avahi.PublishService(me, "_kestrow._tcp", 4001, {"KEST0400102121A"}, ownHost), 0);
    pid_t deskPublisher = avahi.PublishService(desk, "_kestrow._tcp", 4000, {"KEST0303302121A"}, peerHost);
    ASSERT_GT(deskPublisher, 0) << avahi.Error();

    SelectGroups({ab::kGroupLocalNetwork});
    ASSERT_NE(book->iPABBonjour, nullptr);
    Tee tee(book.get());
    book->iPABBonjour->SetDelegate(&tee);
    ASSERT_TRUE(WaitUntil(
        [&] { return tee.Count(me, "KEST0400102121A") && tee.Count(desk, "KEST0303302121A"); }, 10s))
        << tee.reports.join(", ").toStdString();
    EXPECT_EQ(Named(book->iPABNodes, me), nullptr) << "this computer's own announcement";
    const auto peer = Named(book->iPABNodes, desk);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->address(), "198.51.100.7");
    EXPECT_EQ(peer->proxy(), 3033) << "the exchange port";
    EXPECT_EQ(peer->protocol(), ab::kProtocolPeerAddressBook);

    // The peer stops sharing and says so with ports 0 and 0.
    avahi.Unpublish(deskPublisher);
    ASSERT_TRUE(WaitUntil([&] { return tee.Count(desk, "rmv_addr") == 1; }, 10s));
    EXPECT_EQ(Named(book->iPABNodes, desk), nullptr);
    deskPublisher = avahi.PublishService(desk, "_kestrow._tcp", 4000, {"KEST0000000000A"}, peerHost);
    ASSERT_GT(deskPublisher, 0) << avahi.Error();
    ASSERT_TRUE(WaitUntil([&] { return tee.Count(desk, "KEST0000000000A") == 1; }, 10s))
        << tee.reports.join(", ").toStdString();
    EXPECT_EQ(Named(book->iPABNodes, desk), nullptr) << "a peer sharing nothing";
    EXPECT_EQ(Named(book->iPABNodes, me), nullptr);
}

TEST_F(NNewAddrBookRdvServer, ThePeerBrowserSearchesOnlyWhileLocalNetworkAloneIsSelected) {
    const std::string peerHost = AvahiDaemon::UniqueName("lap") + ".local";
    ASSERT_GT(avahi.PublishAddress(peerHost, "198.51.100.8"), 0) << avahi.Error();
    const std::string lap = AvahiDaemon::UniqueName("Lap");
    ASSERT_GT(avahi.PublishService(lap, "_kestrow._tcp", 4000, {"KEST0202102121A"}, peerHost), 0);

    SelectGroups({ab::kGroupLocalNetwork});
    ASSERT_NE(book->iPABBonjour, nullptr);
    EXPECT_TRUE(book->iPABBonjour->IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return Named(book->iPABNodes, lap) != nullptr; }, 10s));

    SelectGroups({ab::kGroupLocalNetwork, ab::kGroupBonjour});
    EXPECT_TRUE(book->iPABBonjour == nullptr || !book->iPABBonjour->IsSearching());
    EXPECT_TRUE(book->iPABNodes.empty());
    // Nothing of the stopped search comes in later.
    WaitUntil([&] { return !book->iPABNodes.empty(); }, 1s);
    EXPECT_TRUE(book->iPABNodes.empty());

    SelectGroups({ab::kGroupLocalNetwork});
    ASSERT_NE(book->iPABBonjour, nullptr);
    EXPECT_TRUE(book->iPABBonjour->IsSearching());
    ASSERT_TRUE(WaitUntil([&] { return Named(book->iPABNodes, lap) != nullptr; }, 10s));
}

} // namespace
