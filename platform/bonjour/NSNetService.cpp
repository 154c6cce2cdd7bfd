// The announcement as an Avahi entry group holding one service, on the daemon reached over the system D-Bus
// bus that DBUS_SYSTEM_BUS_ADDRESS names (or the default one). Avahi's callbacks run on the thread that made
// the object, from its Qt event loop; the delegate's calls are posted to that loop once more, so that a
// delegate may publish or stop again from inside them.

#include "platform/bonjour/NSNetService.h"

#include "platform/bonjour/QtAvahiPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QObject>
#include <QTimer>

#include <functional>

namespace {

// Peers keep a withdrawn service for a second after its goodbye; one announced again within that time is
// no change to them, and they never read its new record. A stop is told once they have let it go.
constexpr int kWithdrawnMs = 1500;

// Length-prefixed strings as Avahi's list, in their order; nullptr for an empty or malformed record.
AvahiStringList* TxtStrings(const QByteArray& record) {
    AvahiStringList* strings = nullptr;
    qsizetype at = 0;
    while (at < record.size()) {
        const qsizetype length = static_cast<unsigned char>(record.at(at));
        if (at + 1 + length > record.size()) {
            avahi_string_list_free(strings);
            return nullptr;
        }
        strings = avahi_string_list_add_arbitrary(
            strings, reinterpret_cast<const uint8_t*>(record.constData() + at + 1),
            static_cast<size_t>(length));
        at += 1 + length;
    }
    return avahi_string_list_reverse(strings);
}

} // namespace

struct NSNetService::Impl {
    explicit Impl(NSNetService* owner) : owner(owner) {}
    ~Impl() {
        // The group goes with its client.
        if (client != nullptr)
            avahi_client_free(client);
    }

    NSNetService* owner;
    QtAvahiPoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    // Publish was asked and no Stop since: the service is to be on the network.
    bool wanted = false;
    bool established = false;
    // The delegate's calls wait for the event loop; they go with the object.
    QObject posts;

    void Post(const std::function<void(NSNetServiceDelegate*, NSNetService*)>& call, int afterMs = 0) {
        QTimer::singleShot(afterMs, &posts, [this, call] {
            if (owner->iDelegate != nullptr)
                call(owner->iDelegate, owner);
        });
    }

    void Fail(int error) {
        wanted = false;
        established = false;
        Post([error](NSNetServiceDelegate* delegate, NSNetService* service) {
            delegate->NetServiceDidNotPublish(service, QString::number(error));
        });
    }

    bool Connect() {
        if (client != nullptr)
            return true;
        if (!AvahiDaemonAnswers()) {
            Fail(AVAHI_ERR_NO_DAEMON);
            return false;
        }
        int error = 0;
        client = avahi_client_new(poll.Api(), static_cast<AvahiClientFlags>(0), ClientCallback, this, &error);
        if (client == nullptr)
            Fail(error);
        return client != nullptr;
    }

    // The entries as they are asked for now; the client's callback does it once the daemon is ready.
    void Register() {
        if (!wanted || client == nullptr || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING)
            return;
        if (group == nullptr)
            group = avahi_entry_group_new(client, GroupCallback, this);
        if (group == nullptr) {
            Fail(avahi_client_errno(client));
            return;
        }
        avahi_entry_group_reset(group);
        established = false;
        AvahiStringList* txt = TxtStrings(owner->iTxt);
        const QByteArray type = AvahiTypeName(owner->iType);
        const QByteArray domain = AvahiTypeName(owner->iDomain);
        int result = AVAHI_OK;
        for (;;) {
            const QByteArray name = owner->iName.toUtf8();
            result = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                name.constData(), type.constData(), domain.isEmpty() ? nullptr : domain.constData(), nullptr,
                static_cast<uint16_t>(owner->iPort), txt);
            // Another program of this computer holds the name already.
            if (result != AVAHI_ERR_COLLISION)
                break;
            TakeAlternativeName();
        }
        avahi_string_list_free(txt);
        if (result == AVAHI_OK)
            result = avahi_entry_group_commit(group);
        if (result != AVAHI_OK) {
            avahi_entry_group_reset(group);
            Fail(result);
        }
    }

    void TakeAlternativeName() {
        char* other = avahi_alternative_service_name(owner->iName.toUtf8().constData());
        owner->iName = QString::fromUtf8(other);
        avahi_free(other);
    }

    static void ClientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Called first from inside avahi_client_new, before its answer is stored.
        self->client = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->Register();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: the entries are made again once the daemon runs under the new one.
            if (self->group != nullptr)
                avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            if (self->wanted)
                self->Fail(avahi_client_errno(client));
            // The daemon went away; the client cannot be freed inside its own callback.
            self->group = nullptr;
            self->client = nullptr;
            QTimer::singleShot(0, &self->posts, [client] { avahi_client_free(client); });
            break;
        default:
            break;
        }
    }

    static void GroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->group = group;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->established = true;
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // A service of the network holds the name: the platform's way is to take the next one.
            self->TakeAlternativeName();
            self->Register();
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->Fail(avahi_client_errno(avahi_entry_group_get_client(group)));
            break;
        default:
            break;
        }
    }
};

NSNetService::NSNetService(const QString& domain, const QString& type, const QString& name, int port)
    : iImpl(std::make_unique<Impl>(this)), iDomain(domain), iType(type), iName(name), iPort(port) {}

NSNetService::~NSNetService() = default;

bool NSNetService::SetTXTRecordData(const QByteArray& data) {
    AvahiStringList* strings = TxtStrings(data);
    if (strings == nullptr && !data.isEmpty())
        return false;
    iTxt = data;
    Impl& impl = *iImpl;
    if (impl.wanted && impl.group != nullptr && !avahi_entry_group_is_empty(impl.group)) {
        const QByteArray type = AvahiTypeName(iType);
        const QByteArray domain = AvahiTypeName(iDomain);
        avahi_entry_group_update_service_txt_strlst(impl.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                    static_cast<AvahiPublishFlags>(0),
                                                    iName.toUtf8().constData(), type.constData(),
                                                    domain.isEmpty() ? nullptr : domain.constData(), strings);
    }
    avahi_string_list_free(strings);
    return true;
}

void NSNetService::Publish() {
    Impl& impl = *iImpl;
    impl.wanted = true;
    impl.Post([](NSNetServiceDelegate* delegate, NSNetService* service) {
        delegate->NetServiceWillPublish(service);
    });
    if (impl.Connect())
        impl.Register();
}

void NSNetService::Stop() {
    Impl& impl = *iImpl;
    if (!impl.wanted)
        return;
    impl.wanted = false;
    impl.established = false;
    if (impl.group != nullptr)
        avahi_entry_group_reset(impl.group);
    impl.Post(
        [](NSNetServiceDelegate* delegate, NSNetService* service) { delegate->NetServiceDidStop(service); },
        kWithdrawnMs);
}

bool NSNetService::IsEstablished() const {
    return iImpl->established;
}
