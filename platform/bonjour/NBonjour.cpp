// The network-service browser on the Avahi daemon, reached over the system D-Bus bus that
// DBUS_SYSTEM_BUS_ADDRESS names (or the default one). Every Avahi callback runs on the thread that made the
// object, from its Qt event loop.

#include "platform/bonjour/NBonjour.h"

#include "platform/bonjour/QtAvahiPoll.h"
#include "platform/bonjour/RdvSpec.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {
// A service that has not resolved by then is never reported.
constexpr unsigned kResolveLimitMs = 15000;
const QString kRemovedSpec = QStringLiteral("rmv_addr");

QString DottedDomain(const char* domain) {
    QString text = QString::fromUtf8(domain);
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

// The record's bytes in the order the strings came off the network. The resolver's list already holds them
// in that order, which avahi_string_list_serialize would reverse (it expects lists built by prepending).
QByteArray TxtRecord(AvahiStringList* txt) {
    constexpr size_t kMaxString = 255;
    QByteArray record;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        const size_t size = std::min(avahi_string_list_get_size(item), kMaxString);
        record.append(static_cast<char>(size));
        record.append(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                      static_cast<qsizetype>(size));
    }
    return record;
}
} // namespace

struct NBonjour::Impl {
    struct Resolver {
        Impl* impl = nullptr;
        std::string key;
        AvahiIfIndex interface = AVAHI_IF_UNSPEC;
        AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
        AvahiServiceResolver* resolver = nullptr;
        AvahiTimeout* limit = nullptr;
    };
    // Avahi reports a service once per interface and protocol it was seen on; the delegate hears of it once.
    struct Service {
        std::set<std::pair<AvahiIfIndex, AvahiProtocol>> instances;
        std::vector<std::unique_ptr<Resolver>> resolvers;
        bool reported = false;
    };

    explicit Impl(NBonjour* owner) : owner(owner) {}
    ~Impl() {
        StopBrowsing();
        if (restart != nullptr)
            poll.Api()->timeout_free(restart);
        if (reap != nullptr) {
            poll.Api()->timeout_free(reap);
            avahi_client_free(deadClient);
        }
        FreeClient();
    }

    NBonjour* owner;
    QtAvahiPoll poll;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    AvahiTimeout* restart = nullptr;
    // A client whose daemon went away, freed from the event loop (never inside its own callback).
    AvahiClient* deadClient = nullptr;
    AvahiTimeout* reap = nullptr;
    std::map<std::string, Service> services;

    static std::string Key(const char* name, const char* type, const char* domain) {
        return std::string(name) + '\0' + type + '\0' + domain;
    }

    bool Connect() {
        if (client != nullptr)
            return true;
        if (!AvahiDaemonAnswers())
            return false;
        int error = 0;
        client = avahi_client_new(poll.Api(), static_cast<AvahiClientFlags>(0), ClientCallback, this, &error);
        return client != nullptr;
    }

    void FreeClient() {
        if (client != nullptr)
            avahi_client_free(client);
        client = nullptr;
    }

    void StartBrowsing() {
        // Never two browsers: one left running would go on reporting the type before.
        StopBrowsing();
        if (!Connect()) {
            owner->iSearching.store(false);
            return;
        }
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            AvahiTypeName(owner->iServiceType).constData(), nullptr,
                                            static_cast<AvahiLookupFlags>(0), BrowseCallback, this);
        owner->iSearching.store(browser != nullptr);
    }

    // The browser stops at once; like the desktop's browser, the notice that it stopped comes from the event
    // loop, and a type set by then is searched for.
    void StopBrowsing() {
        if (browser != nullptr)
            avahi_service_browser_free(browser);
        browser = nullptr;
        ClearServices();
    }

    // Ends the resolvers still waiting with the services: Avahi (and their time limits) would otherwise
    // call back with records freed here.
    void ClearServices() {
        for (auto& [key, service] : services)
            for (auto& resolver : service.resolvers)
                FreeResolver(*resolver);
        services.clear();
    }

    // A Stop makes a pending stop notice stale: the search it was to start has been given up.
    void CancelStopNotice() {
        if (restart != nullptr)
            poll.Api()->timeout_update(restart, nullptr);
    }

    void PostStopNotice() {
        struct timeval now {};
        avahi_elapse_time(&now, 0, 0);
        if (restart == nullptr)
            restart = poll.Api()->timeout_new(poll.Api(), &now, StopNotice, this);
        else
            poll.Api()->timeout_update(restart, &now);
    }

    static void StopNotice(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // A search started since then (after the daemon came back) runs already; the notice is not its.
        if (self->browser != nullptr)
            return;
        self->owner->iSearching.store(false);
        if (!self->owner->iServiceType.isEmpty())
            self->StartBrowsing();
    }

    static void ClientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (state != AVAHI_CLIENT_FAILURE)
            return;
        // The daemon went away: nothing found so far can be followed any more. The client cannot be freed
        // inside its own callback; the next search makes a new one.
        self->StopBrowsing();
        self->owner->iSearching.store(false);
        if (self->client == client && self->reap == nullptr) {
            self->deadClient = client;
            self->client = nullptr;
            struct timeval now {};
            avahi_elapse_time(&now, 0, 0);
            self->reap = self->poll.Api()->timeout_new(self->poll.Api(), &now, Reap, self);
        }
    }

    static void Reap(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->poll.Api()->timeout_free(self->reap);
        self->reap = nullptr;
        avahi_client_free(self->deadClient);
        self->deadClient = nullptr;
    }

    static void BrowseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            self->Found(interface, protocol, name, type, domain);
            break;
        case AVAHI_BROWSER_REMOVE:
            self->Removed(interface, protocol, name, type, domain);
            break;
        case AVAHI_BROWSER_FAILURE:
            if (self->browser != nullptr)
                avahi_service_browser_free(self->browser);
            self->browser = nullptr;
            self->ClearServices();
            self->owner->iSearching.store(false);
            break;
        default:
            break;
        }
    }

    void Found(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
               const char* domain) {
        const std::string key = Key(name, type, domain);
        Service& service = services[key];
        if (!service.instances.insert({interface, protocol}).second || service.reported)
            return;
        auto resolver = std::make_unique<Resolver>();
        resolver->impl = this;
        resolver->key = key;
        resolver->interface = interface;
        resolver->protocol = protocol;
        // Only IPv4 addresses are offered to the user, so only IPv4 is asked for.
        resolver->resolver =
            avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                       static_cast<AvahiLookupFlags>(0), ResolveCallback, resolver.get());
        if (resolver->resolver == nullptr)
            return;
        struct timeval deadline {};
        avahi_elapse_time(&deadline, kResolveLimitMs, 0);
        resolver->limit = poll.Api()->timeout_new(poll.Api(), &deadline, ResolveLimit, resolver.get());
        service.resolvers.push_back(std::move(resolver));
    }

    void Removed(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain) {
        const auto found = services.find(Key(name, type, domain));
        if (found == services.end())
            return;
        Service& service = found->second;
        service.instances.erase({interface, protocol});
        std::erase_if(service.resolvers, [&](const std::unique_ptr<Resolver>& r) {
            const bool gone = r->interface == interface && r->protocol == protocol;
            if (gone)
                FreeResolver(*r);
            return gone;
        });
        if (!service.instances.empty())
            return;
        services.erase(found);
        const QVariantMap host{{QStringLiteral("name"), QString::fromUtf8(name)},
                               {QStringLiteral("doma"), DottedDomain(domain)},
                               {QStringLiteral("spec"), kRemovedSpec}};
        Report(host);
    }

    void FreeResolver(Resolver& r) {
        if (r.resolver != nullptr)
            avahi_service_resolver_free(r.resolver);
        if (r.limit != nullptr)
            poll.Api()->timeout_free(r.limit);
        r.resolver = nullptr;
        r.limit = nullptr;
    }

    // Drops one resolver of a service (the service itself stays until it is removed or the search stops).
    void DropResolver(Resolver* r) {
        const auto found = services.find(r->key);
        if (found == services.end())
            return;
        FreeResolver(*r);
        std::erase_if(found->second.resolvers,
                      [r](const std::unique_ptr<Resolver>& p) { return p.get() == r; });
    }

    static void ResolveLimit(AvahiTimeout*, void* userdata) {
        auto* r = static_cast<Resolver*>(userdata);
        Impl* self = r->impl;
        self->poll.Api()->timeout_free(r->limit);
        r->limit = nullptr;
        self->DropResolver(r);
    }

    static void ResolveCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                const char* name, const char*, const char* domain, const char*,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags, void* userdata) {
        auto* r = static_cast<Resolver*>(userdata);
        Impl* self = r->impl;
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr || address->proto != AVAHI_PROTO_INET) {
            self->DropResolver(r);
            return;
        }
        const auto found = self->services.find(r->key);
        if (found == self->services.end() || found->second.reported)
            return;
        char dotted[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(dotted, sizeof dotted, address);
        const bool own = self->owner->iServiceType == QLatin1String(kRdvOwnServiceType);
        const QVariantMap host{
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("doma"), DottedDomain(domain)},
            {QStringLiteral("addr"), QString::fromLatin1(dotted)},
            {QStringLiteral("spec"), own ? RdvSpecFromTxtRecord(TxtRecord(txt)) : QString()},
            {QStringLiteral("port"), QVariant::fromValue<quint16>(port)}};
        // Resolved once is enough: the other interfaces' resolvers go, and so does this one.
        found->second.reported = true;
        for (auto& other : found->second.resolvers)
            self->FreeResolver(*other);
        found->second.resolvers.clear();
        self->Report(host);
    }

    // The delegate may stop or restart the search from inside the call: nothing is touched after it.
    void Report(const QVariantMap& host) {
        if (owner->iDelegate != nullptr)
            owner->iDelegate->AddFoundHost(host, owner->iUserData);
    }
};

NBonjour::NBonjour() : iImpl(std::make_unique<Impl>(this)) {}

NBonjour::~NBonjour() {
    if (!iServiceType.isEmpty())
        Terminate();
}

void NBonjour::SearchForServicesOfType(const QString& type, void* userData) {
    iUserData = userData;
    iServiceType = type;
    if (iSearching.load()) {
        iImpl->StopBrowsing();
        iImpl->PostStopNotice();
        return;
    }
    iImpl->StartBrowsing();
}

void NBonjour::Stop() {
    iServiceType.clear();
    iImpl->StopBrowsing();
    iImpl->CancelStopNotice();
    iSearching.store(false);
}

void NBonjour::Terminate() {
    Stop();
    iDelegate = nullptr;
}
