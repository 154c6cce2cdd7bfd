#pragma once
// The address book's entity and key names, group kinds and protocol numbers, defined once.

#include "engine/EngineConstants.h"

#include <QString>

namespace ab {

inline const QString kGroupEntity = QStringLiteral("Group");
inline const QString kServerEntity = QStringLiteral("Server");
inline const QString kPathEntity = QStringLiteral("Path");

// Keys every node has.
inline const QString kKeyName = QStringLiteral("name");
inline const QString kKeyDate = QStringLiteral("date");
inline const QString kKeyParent = QStringLiteral("parent");
inline const QString kKeyChildren = QStringLiteral("children");

// Group keys.
inline const QString kKeySortIndex = QStringLiteral("sortIndex");
inline const QString kKeyIsSpecialGroup = QStringLiteral("isSpecialGroup");
inline const QString kKeyIsEditable = QStringLiteral("isEditable");

// Server keys.
inline const QString kKeyAddress = QStringLiteral("address");
inline const QString kKeyUser = QStringLiteral("user");
inline const QString kKeyPassword = QStringLiteral("password");
inline const QString kKeyRFolder = QStringLiteral("rfolder");
inline const QString kKeyLFolder = QStringLiteral("lfolder");
inline const QString kKeyHttp = QStringLiteral("http");
inline const QString kKeyGetFilePath = QStringLiteral("getFilePath");
inline const QString kKeyProtocol = QStringLiteral("protocol");
inline const QString kKeyPassive = QStringLiteral("passive");
inline const QString kKeyProtC = QStringLiteral("protC");
inline const QString kKeyProxy = QStringLiteral("proxy");
inline const QString kKeyProxySet = QStringLiteral("proxySet");
inline const QString kKeyProxyVal = QStringLiteral("proxyVal");
inline const QString kKeyKeepAlive = QStringLiteral("keepAlive");
inline const QString kKeyKeepAliveVal = QStringLiteral("keepAliveVal");
inline const QString kKeyConvertNN = QStringLiteral("convertNN");
inline const QString kKeyChmod = QStringLiteral("chmod");
inline const QString kKeyChmodVal = QStringLiteral("chmodVal");
inline const QString kKeyOsType = QStringLiteral("osType");
inline const QString kKeyEncoding = QStringLiteral("encoding");
inline const QString kKeyNameAddress = QStringLiteral("nameAddress");

// Path keys.
inline const QString kKeyType = QStringLiteral("type");
inline const QString kKeyPath = QStringLiteral("path");

// The key under which a server archives its object's URL.
inline const QString kKeyURIRepresentation = QStringLiteral("URIRepresentation");

// Group kinds, by sortIndex; the order of the groups in the list.
enum EGroupSortIndex : int {
    kGroupLocalNetwork = 10,
    kGroupBonjour = 20,
    kGroupRecent = 30,
    kGroupQuickConnect = 33,
    kGroupLocalFavorites = 34,
    kGroupSeparator = 35,
    kGroupMyServers = 40,
    kGroupUser = 50,
};

// Entries that are never stored: a peer computer's shared address book and a local favourite.
inline constexpr int kProtocolPeerAddressBook = kServerProtocolAddressBook;
inline constexpr int kProtocolLocalFavorite = 34;

// A new folder shortcut.
inline const QString kPathTypeFolder = QStringLiteral("D");
inline const QString kPathDefaultName = QStringLiteral("shortcut");

// Entries with a "proxy" (for favourites the menu tag) of this or more are fixed rows the user cannot remove.
inline constexpr qint64 kEntryFixedProxyFirst = 900;

// The icon key of a protocol in the address book's shared icon table.
QString IconKeyForProtocol(int protocol);

// The protocol pop-ups of the server editor and quick connect, in menu order.
struct ProtocolItem {
    int protocol;
    const char* textKey;
};
inline constexpr ProtocolItem kProtocolItems[] = {
    {kServerProtocolFtp, "ABProtoFTP"},         {kServerProtocolSftp, "ABProtoSFTP"},
    {kServerProtocolFtpTls, "ABProtoFTPS"},     {kServerProtocolWebDav, "ABProtoWebDAV"},
    {kServerProtocolIDisk, "ABProtoStorage"},   {kServerProtocolAmazonS3, "ABProtoS3"},
    {kServerProtocolYouTube, "ABProtoYouTube"},
};

} // namespace ab
