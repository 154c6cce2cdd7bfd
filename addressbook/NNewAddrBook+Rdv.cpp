// NNewAddrBook: the two lists Bonjour feeds, FTP servers of the network ("Bonjour" group) and peers that
// share their address book (the "Local Network" outline).
#include "addressbook/AddressBookConstants.h"
#include "platform/bonjour/RdvSpec.h"
#include "addressbook/NNewAddrBook.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

// The first type finds FTP servers for the Bonjour group; the second finds peers that share their
// address book.
const QString kFtpServiceType = QStringLiteral("_ftp._tcp.");
const QString kPeerServiceType = QStringLiteral("_kestrow._tcp.");
// A host whose spec equals this is taken as gone from the network rather than announced.
const QString kRemovedSpec = QStringLiteral("rmv_addr");

// Only the addresses of these arrays matter: they are the tags each browser hands back as
// userData, and AddFoundHost compares the pointers, never the text.
char gTagRdv[] = "RDV";
char gTagPAB[] = "PAB";

// Indices into the peer's spec, passed to GetRdvParam.
constexpr int kParamExchangePort = 1;
constexpr int kParamFilePort = 2;

// Entries are the same when their names are.
void RemoveNamed(std::vector<std::shared_ptr<NServerNode1>>* nodes, const QString& name) {
    // Every entry with the name goes, so a name listed twice leaves no trace.
    nodes->erase(std::remove_if(nodes->begin(), nodes->end(),
                                [&name](const auto& node) { return node->name() == name; }),
                 nodes->end());
}

bool HasNamed(const std::vector<std::shared_ptr<NServerNode1>>& nodes, const QString& name) {
    return std::any_of(nodes.begin(), nodes.end(),
                       [&name](const auto& node) { return node->name() == name; });
}

// The dotted IPv4 text as a network-order address; false for anything else.
bool IPv4Address(const QString& text, uint32_t* address) {
    in_addr parsed{};
    // inet_pton answers 1 only for dotted IPv4 text; a host name or an IPv6 address fails here, so
    // such a peer is never taken for this machine.
    if (inet_pton(AF_INET, text.toLatin1().constData(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

// A port the peer announces; five digits can say more than a port can be, and such a number is no port.
int AnnouncedPort(const QString& spec, int param) {
    const int port = GetRdvParam(spec, param);
    // For example 70000 becomes 0, which AddFoundHost reads as a service not announced.
    return port <= 65535 ? port : 0;
}

// The tag comes back as userData in each AddFoundHost call from this browser, which is how the two
// lists are told apart.
std::unique_ptr<NBonjour> StartBrowser(NBonjourDelegate* delegate, const QString& type, void* tag) {
    auto browser = std::make_unique<NBonjour>();
    browser->SetDelegate(delegate);
    browser->SearchForServicesOfType(type, tag);
    return browser;
}

void EndBrowser(std::unique_ptr<NBonjour>* browser) {
    // The browser is terminated before the pointer lets it go; an empty pointer is only reset.
    if (*browser)
        (*browser)->Terminate();
    browser->reset();
}

} // namespace

void* const NNewAddrBook::kTagRdv = gTagRdv;
void* const NNewAddrBook::kTagPAB = gTagPAB;

void NNewAddrBook::StartRdv() {
    // Stopping first means a restart never leaves an earlier browser running or its old hosts in
    // the list.
    StopRdv();
    iBonjour = StartBrowser(this, kFtpServiceType, kTagRdv);
}

void NNewAddrBook::StopRdv() {
    EndBrowser(&iBonjour);
    // With nothing listed there is nothing to announce or refetch.
    if (iBonjourNodes.empty())
        return;
    iBonjourNodes.clear();
    emit bonjourChildrenChanged();
    // The servers table is refetched only while bonjourGroup() holds.
    if (bonjourGroup())
        iServerController.fetch();
}

void NNewAddrBook::StartPABRdv() {
    StopPABRdv();
    iPABBonjour = StartBrowser(this, kPeerServiceType, kTagPAB);
}

void NNewAddrBook::StopPABRdv() {
    EndBrowser(&iPABBonjour);
    // Unlike StopRdv, the signal is sent even when the list was already empty.
    iPABNodes.clear();
    emit peersChanged();
}

void NNewAddrBook::AddFoundHost(const QVariantMap& host, void* userData) {
    const QString name = host.value(QStringLiteral("name")).toString();
    const QString address = host.value(QStringLiteral("addr")).toString();
    const QString spec = host.value(QStringLiteral("spec")).toString();
    const bool removed = spec == kRemovedSpec;
    if (userData == kTagRdv) {
        if (removed) {
            RemoveNamed(&iBonjourNodes, name);
        } else if (!HasNamed(iBonjourNodes, name)) {
            // Only a name not yet listed is added; a known name keeps its first address.
            auto node = std::make_shared<NServerNode1>();
            node->setName(name);
            node->setAddress(address);
            iBonjourNodes.push_back(std::move(node));
        }
        // Sent even when nothing changed, for example for a second announcement of a known name.
        emit bonjourChildrenChanged();
        if (bonjourGroup())
            iServerController.fetch();
        return;
    }
    // A tag from no browser started here is ignored.
    if (userData != kTagPAB)
        return;
    if (removed) {
        RemoveNamed(&iPABNodes, name);
    } else {
        uint32_t announced = 0;
        // This machine's own announcement, compared in network byte order, adds no peer but still
        // tells the outline to refresh.
        if (IPv4Address(address, &announced) && announced == iMyIPAddress) {
            emit peersChanged();
            return;
        }
        const int exchangePort = AnnouncedPort(spec, kParamExchangePort);
        const int filePort = AnnouncedPort(spec, kParamFilePort);
        // Any earlier entry for the peer is dropped first, so a re-announcement with other ports
        // replaces it rather than adding a second.
        RemoveNamed(&iPABNodes, name);
        // A peer that announces neither service has stopped sharing.
        if (exchangePort != 0 || filePort != 0) {
            auto node = std::make_shared<NServerNode1>();
            node->setName(name);
            node->setAddress(address);
            // The exchange port is kept under the proxy key; the file port only decides whether
            // the peer is listed.
            node->setValue(ab::kKeyProxy, qint64(exchangePort));
            node->setValue(ab::kKeyProtocol, qint64(ab::kProtocolPeerAddressBook));
            iPABNodes.push_back(std::move(node));
        }
    }
    emit peersChanged();
}
