#include "queue/pool/NClient.h"

#include "engine/EngineConstants.h"
#include "platform/text/TextEncodingConverter.h"
#include "platform/text/TextEncodings.h"
#include "protocols/s3/CAmazonS3.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/webdav/WebDav.h"
#include "protocols/youtube/CYouTube.h"

#include <array>
#include <cstdlib>
#include <string>

namespace {

using ClientCreator = std::unique_ptr<CFtpClient> (*)();

template <typename Client, bool tls = false> std::unique_ptr<CFtpClient> Make() {
    auto client = std::make_unique<Client>();
    client->tlsOn = tls;
    return client;
}

// The pooled client of each protocol number; a number not listed has none.
struct ClientRow {
    int protocol;
    ClientCreator create;
};
constexpr std::array<ClientRow, 7> kPoolClientTable{{
    {kServerProtocolFtp, &Make<CFtpClient>},
    {kServerProtocolSftp, &Make<SCFtpClient>},
    {kServerProtocolFtpTls, &Make<CFtpClient, true>},
    {kServerProtocolWebDav, &Make<WebDav>},
    {kServerProtocolIDisk, &Make<WebDav>},
    {kServerProtocolAmazonS3, &Make<CAmazonS3>},
    {kServerProtocolYouTube, &Make<CYouTube>},
}};

std::unique_ptr<CFtpClient> MakeClientFor(int protocol) {
    for (const ClientRow& row : kPoolClientTable)
        if (row.protocol == protocol)
            return row.create();
    return nullptr;
}

std::string Text(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

// "host" or "host:port" into its parts; port 0 when none is written (the protocol's own).
void SplitAddress(const XString& addr, std::string* host, long* port) {
    *host = Text(addr);
    *port = 0;
    const std::size_t colon = host->rfind(':');
    if (colon == std::string::npos || colon + 1 == host->size() ||
        host->find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return;
    *port = std::strtol(host->c_str() + colon + 1, nullptr, 10);
    host->resize(colon);
}

} // namespace

NClient::NClient(const CServerInfo* info)
    : NClient(info, info != nullptr ? MakeClientFor(info->protocol) : nullptr) {}

NClient::NClient(const CServerInfo* info, std::unique_ptr<CFtpClient> made) : ftp(std::move(made)) {
    if (info == nullptr || !ftp) {
        ftp.reset();
        return;
    }
    iPM = std::make_unique<NFTPProgressbarManager>();
    ftp->SetServerInfo(info);
    ftp->segments = &iPM->segments;
    ftp->passive = info->passive;
    if (TECCreateConverter(&localRemoteConv, kTextEncodingUnicodeDefault, info->unicode) != noErr)
        localRemoteConv = nullptr;
    if (TECCreateConverter(&remoteLocalConv, info->unicode, kTextEncodingUnicodeDefault) != noErr)
        remoteLocalConv = nullptr;
    ftp->fromUnicode = localRemoteConv;
    ftp->toUnicode = remoteLocalConv;
}

NClient::~NClient() {
    // The client's destructor ends its run and closes the connection while the converters still stand.
    ftp.reset();
    if (localRemoteConv != nullptr)
        TECDisposeConverter(localRemoteConv);
    if (remoteLocalConv != nullptr)
        TECDisposeConverter(remoteLocalConv);
}

bool NClient::WindingDown() const {
    return ftp && (!ftp->IsIdle() || ftp->IsRunning());
}

bool NClient::UsesServer(const CServerInfo* info) const {
    if (!ftp || info == nullptr || ftp->serverInfo == nullptr)
        return false;
    const CServerInfo& own = *ftp->serverInfo;
    // The password too: a client keeps the record it was made for and logs in again with it. So are the
    // settings that change the way there, the login, what travels in clear and how names are spelt: a
    // record that asks for another firewall, private data or another name encoding would otherwise run on
    // a client that ignores it.
    return SameLogin(own, *info) && Text(own.pass) == Text(info->pass) && Text(own.acc) == Text(info->acc) &&
           (own.fire & 0xFF) == (info->fire & 0xFF) && Text(own.proxy) == Text(info->proxy) &&
           own.protc == info->protc && own.passive == info->passive && own.unicode == info->unicode;
}

bool NClient::SameLogin(const CServerInfo& one, const CServerInfo& other) {
    std::string oneHost, otherHost;
    long onePort = 0, otherPort = 0;
    SplitAddress(one.addr, &oneHost, &onePort);
    SplitAddress(other.addr, &otherHost, &otherPort);
    return one.protocol == other.protocol && oneHost == otherHost && onePort == otherPort &&
           Text(one.user) == Text(other.user);
}

bool NClient::ContainsSameFTP(const NClient* other) const {
    return other != nullptr && ftp && other->ftp && ftp->creationStamp == other->ftp->creationStamp;
}
