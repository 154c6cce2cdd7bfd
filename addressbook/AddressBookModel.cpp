/*
 * Builds the address book's stored model once and hands the same shared instance to every caller,
 * and maps a server's protocol number to its icon key. Each of the three entities gets the name
 * and date attributes ahead of its own through NodeAttributes. Groups own servers and servers own
 * paths through to-many "children" relations with cascade deletion, each paired with a to-one
 * "parent" relation on the child.
 */
#include "addressbook/AddressBookModel.h"

#include "addressbook/AddressBookConstants.h"

namespace {

// Takes the entity's own attributes by value and puts name (String) then date (Date) at the front,
// so every entity lists them first; a Path's list becomes name, date, type, path.
std::vector<CDAttribute> NodeAttributes(std::vector<CDAttribute> own) {
    own.insert(own.begin(), {{ab::kKeyName, CDAttributeType::String}, {ab::kKeyDate, CDAttributeType::Date}});
    return own;
}

} // namespace

std::shared_ptr<const CDModel> AddressBookModel() {
    using T = CDAttributeType;
    using namespace ab;
    // A function-local static is built on the first call, with initialisation guarded by the
    // language, and reused after that, so every caller shares one model object.
    static const std::shared_ptr<const CDModel> model = std::make_shared<const CDModel>(std::vector<CDEntity>{
        CDEntity{kGroupEntity,
                 NodeAttributes({{kKeySortIndex, T::Integer},
                                 {kKeyIsSpecialGroup, T::Boolean},
                                 {kKeyIsEditable, T::Boolean}}),
                 {CDRelation{kKeyChildren, kServerEntity, true, kKeyParent, CDDeleteRule::Cascade}}},
        CDEntity{
            kServerEntity,
            NodeAttributes(
                {{kKeyAddress, T::String},     {kKeyUser, T::String},       {kKeyPassword, T::Binary},
                 {kKeyRFolder, T::String},     {kKeyLFolder, T::String},    {kKeyHttp, T::String},
                 {kKeyGetFilePath, T::String}, {kKeyProtocol, T::Integer},  {kKeyPassive, T::Boolean},
                 {kKeyProtC, T::Boolean},      {kKeyProxy, T::Integer},     {kKeyProxySet, T::Boolean},
                 {kKeyProxyVal, T::Binary},    {kKeyKeepAlive, T::Boolean}, {kKeyKeepAliveVal, T::Integer},
                 {kKeyConvertNN, T::Boolean},  {kKeyChmod, T::Boolean},     {kKeyChmodVal, T::Integer},
                 {kKeyOsType, T::Integer},     {kKeyEncoding, T::Integer},  {kKeyNameAddress, T::String}}),
            {CDRelation{kKeyParent, kGroupEntity, false, kKeyChildren},
             CDRelation{kKeyChildren, kPathEntity, true, kKeyParent, CDDeleteRule::Cascade}}},
        CDEntity{kPathEntity,
                 NodeAttributes({{kKeyType, T::String}, {kKeyPath, T::String}}),
                 {CDRelation{kKeyParent, kServerEntity, false, kKeyChildren}}},
    });
    return model;
}

// Only the listed protocols and the peer address book have icon keys of their own; any other
// number, including an unknown one, gets the generic server icon key.
QString ab::IconKeyForProtocol(int protocol) {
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
    case kProtocolPeerAddressBook:
        return QStringLiteral("PABServer");
    default:
        return QStringLiteral("StdSrvIcn");
    }
}
