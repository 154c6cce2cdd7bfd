/*
 * An in-memory server entry, kept as a map of fields under the stored server's attribute names.
 * Its methods mirror NServerNode's, so lists can show both kinds alike. Fields are set and cleared
 * through setValue, where an invalid value removes the key. archive writes the set, non-null
 * fields under ArchivedKeys(). FromArchive starts from an empty map and keeps only the values that
 * FitsAttribute accepts for the server entity in the address-book model. InsertCopyWithParent
 * turns the entry into a stored server.
 */
#include "addressbook/NServerNode1.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/AddressBookModel.h"
#include "addressbook/NServerNode.h"
#include "addressbook/ServerRecord.h"

const QStringList& NServerNode1::ArchivedKeys() {
    using namespace ab;
    // A function-local static, built once on first call; both archive and FromArchive iterate this
    // list.
    static const QStringList keys = {
        kKeyAddress,      kKeyName,        kKeyUser,  kKeyPassword, kKeyRFolder,  kKeyLFolder,
        kKeyProtocol,     kKeyPassive,     kKeyProxy, kKeyProxySet, kKeyProxyVal, kKeyKeepAlive,
        kKeyKeepAliveVal, kKeyConvertNN,   kKeyChmod, kKeyChmodVal, kKeyOsType,   kKeyHttp,
        kKeyEncoding,     kKeyGetFilePath, kKeyProtC, kKeyDate,
    };
    return keys;
}

NServerNode1::NServerNode1() {
    // The creation date set here is cleared by FromArchive, so a decoded entry is dated only when
    // its archive carries a valid date.
    iValues.insert(ab::kKeyDate, QDateTime::currentDateTimeUtc());
}

void NServerNode1::setValue(const QString& key, const QVariant& value) {
    // Removing the key on an invalid value makes value() answer exactly as for a field never set.
    if (value.isValid())
        iValues.insert(key, value);
    else
        iValues.remove(key);
}

QString NServerNode1::name() const {
    return value(ab::kKeyName).toString();
}

QString NServerNode1::address() const {
    return value(ab::kKeyAddress).toString();
}

void NServerNode1::setName(const QString& name) {
    setValue(ab::kKeyName, name);
    setValue(ab::kKeyNameAddress, QString(""));
}

void NServerNode1::setAddress(const QString& address) {
    setValue(ab::kKeyAddress, address);
    setValue(ab::kKeyNameAddress, QString(""));
}

qint64 NServerNode1::protocol() const {
    // A missing or non-numeric field reads as 0, here and in proxy().
    return value(ab::kKeyProtocol).toLongLong();
}

qint64 NServerNode1::proxy() const {
    return value(ab::kKeyProxy).toLongLong();
}

NNameAddress NServerNode1::nameAddress() const {
    return NNameAddress::Make(name(), address());
}

bool NServerNode1::SetPass(const QString& plain) {
    // Writing to the map cannot fail, so this always answers true, keeping the same signature as
    // the stored server's setter.
    setValue(ab::kKeyPassword, ScrambledText(plain));
    return true;
}

QString NServerNode1::Password() const {
    return UnscrambledText(value(ab::kKeyPassword));
}

bool NServerNode1::SetProxyVal(const QString& plain) {
    setValue(ab::kKeyProxyVal, ScrambledText(plain));
    return true;
}

QString NServerNode1::ProxyVal() const {
    return UnscrambledText(value(ab::kKeyProxyVal));
}

class CServerInfo NServerNode1::CServerInfo() const {
    // Passes the raw name: unlike a stored server, an unnamed entry's record is not named by its
    // address.
    return ServerRecordFromValues(iValues, name());
}

NServerNode NServerNode1::InsertCopyWithParent(const NGroupNode& group) const {
    NServerNode copy = NServerNode::Insert(group);
    if (copy.isNull())
        return copy;
    // Keys that are not attributes of the server entity are passed over. Children are not copied.
    copy.setAttributeValues(iValues);
    if (copy.value(ab::kKeyName).toString().isEmpty())
        copy.setName(AddressAsName(copy.value(ab::kKeyAddress).toString()));
    return copy;
}

bool NServerNode1::canRemove() const {
    // An unset proxy reads as 0, so an entry with no proxy field can be removed.
    return proxy() < ab::kEntryFixedProxyFirst;
}

QString NServerNode1::description() const {
    // For example, name "A", user "u" and address "h" give "A@u@h - " followed by the display
    // text.
    return QStringLiteral("%1@%2@%3 - %4")
        .arg(name(), value(ab::kKeyUser).toString(), address(), nameAddress().text());
}

QVariantMap NServerNode1::archive() const {
    QVariantMap archived;
    for (const QString& key : ArchivedKeys())
        if (iValues.contains(key) && !iValues.value(key).isNull())
            archived.insert(key, iValues.value(key));
    return archived;
}

// Archives come from other programs and peers; a value of another type would be read as something it never
// was (a text as scrambled password bytes, a text as a date).
bool NServerNode1::FitsAttribute(const QString& key, const QVariant& value) {
    const CDEntity* server = AddressBookModel()->entity(ab::kServerEntity);
    const CDAttribute* attribute = server ? server->attribute(key) : nullptr;
    // A key the server entity does not define is refused.
    if (!attribute)
        return false;
    // For a key missing from the archive, the value is invalid. Its type matches none of the
    // cases, so the field is skipped.
    const int type = value.typeId();
    const bool integer = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                         type == QMetaType::ULongLong;
    switch (attribute->type) {
    case CDAttributeType::String:
        return type == QMetaType::QString;
    case CDAttributeType::Binary:
        return type == QMetaType::QByteArray;
    case CDAttributeType::Integer:
        return integer;
    case CDAttributeType::Boolean:
        // Any integer width is accepted for booleans, but a bool is refused for an integer
        // attribute, and floating-point values are refused everywhere.
        return integer || type == QMetaType::Bool;
    case CDAttributeType::Date:
        return type == QMetaType::QDateTime && value.toDateTime().isValid();
    }
    // An attribute type not listed in the switch is refused.
    return false;
}

NServerNode1 NServerNode1::FromArchive(const QVariantMap& archive) {
    NServerNode1 entry;
    // Drops the constructor's date, so only archived fields survive.
    entry.iValues.clear();
    for (const QString& key : ArchivedKeys())
        if (FitsAttribute(key, archive.value(key)))
            entry.setValue(key, archive.value(key));
    return entry;
}
