#include "foundation/sheets/NAddrBookLink.h"

#include "engine/EngineConstants.h"

namespace {
NAddrBookLink* gShared = nullptr;
}

NAddrBookLink* NAddrBookLink::Shared() {
    return gShared;
}

void NAddrBookLink::SetShared(NAddrBookLink* link) {
    gShared = link;
}

QString NAddrBookLink::ProtocolIconName(int protocol) {
    switch (protocol) {
    case kServerProtocolFtp:
        return QStringLiteral("ftp");
    case kServerProtocolSftp:
        return QStringLiteral("sftp");
    case kServerProtocolFtpTls:
        return QStringLiteral("ssl");
    case kServerProtocolWebDav:
        return QStringLiteral("StdWebDavIcn");
    case kServerProtocolIDisk:
        return QStringLiteral("StdiDiskIcn");
    case kServerProtocolAmazonS3:
        return QStringLiteral("StdAmazonS3Icn");
    case kServerProtocolYouTube:
        return QStringLiteral("StdYouTubeIcn");
    case kServerProtocolAddressBook:
        return QStringLiteral("PABServer");
    default:
        return QStringLiteral("StdSrvIcn");
    }
}
