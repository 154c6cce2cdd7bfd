/*
 * Operations on a stored server handle: making one with a new server's defaults, setting the name
 * and address, building its display text, keeping the password and proxy text scrambled, turning
 * it into the engine's connection record, copying it into another group and archiving it by its
 * store URL. Every read and write goes through NTreeNode's value and setValue, so a handle that
 * carries an edit copy changes only the copy and the shared context stays as it was. The name and
 * address setters clear "nameAddress" after writing, so lists that show the combined value redraw.
 */
#include "addressbook/NServerNode.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NPathNode.h"
#include "addressbook/ServerRecord.h"

NServerNode NServerNode::Insert(const NGroupNode& group) {
    // InsertNode calls only NTreeNode's awakeFromInsert, which sets the date; the server defaults
    // below are added here, on both the edit-copy path and the plain-context path.
    NServerNode server(InsertNode(group.context(), ab::kServerEntity, group));
    if (!server.isNull())
        server.awakeFromInsert();
    return server;
}

void NServerNode::awakeFromInsert() {
    using namespace ab;
    setValue(kKeyProtocol, kServerProtocolFtp);
    setValue(kKeyPassive, true);
    setValue(kKeyProtC, false);
    setValue(kKeyProxy, kFirewallNone);
    setValue(kKeyKeepAlive, false);
    setValue(kKeyConvertNN, false);
    setValue(kKeyKeepAliveVal, kServerKeepAliveSeconds);
    // The record's own default, the complement form of 0755 (shown as "755").
    setValue(kKeyChmodVal, kServerPermValueDefault);
    setValue(kKeyOsType, kServerOSTypeDefault);
    setValue(kKeyEncoding, qint64(kServerEncodingUtf8));
}

bool NServerNode::setName(const QString& name) {
    // The && stops early: when the name cannot be written, "nameAddress" is left untouched and the
    // call returns false.
    return setValue(ab::kKeyName, name) && setNameAddress(QString(""));
}

bool NServerNode::setAddress(const QString& address) {
    return setValue(ab::kKeyAddress, address) && setNameAddress(QString(""));
}

bool NServerNode::setNameAddress(const QString& value) {
    return setValue(ab::kKeyNameAddress, value);
}

NNameAddress NServerNode::nameAddress() const {
    NNameAddress display =
        NNameAddress::Make(value(ab::kKeyName).toString(), value(ab::kKeyAddress).toString());
    // Entries in the Recent and Quick Connect groups show their date as the detail. Entries in
    // other groups show only the folder suffix, if any.
    const qint64 kind = NGroupNode(parent()).sortIndex();
    if (kind == ab::kGroupRecent || kind == ab::kGroupQuickConnect)
        display.detail = NNameAddress::FormatDate(date());
    const QString rfolder = value(ab::kKeyRFolder).toString();
    // The detail gets the last part of the remote folder. For example, "/home/pub//" loses its
    // trailing slashes, becomes "/home/pub" and adds " -> pub". For "/", the trailing slash is
    // chopped and nothing is left, so the whole "/" is shown.
    if (!rfolder.isEmpty()) {
        QString last = rfolder;
        while (last.endsWith(QLatin1Char('/')))
            last.chop(1);
        last = last.section(QLatin1Char('/'), -1);
        display.detail += QStringLiteral(" -> ") + (last.isEmpty() ? rfolder : last);
    }
    return display;
}

bool NServerNode::SetPass(const QString& plain) {
    return setValue(ab::kKeyPassword, ScrambledText(plain));
}

QString NServerNode::Password() const {
    return UnscrambledText(value(ab::kKeyPassword));
}

bool NServerNode::SetProxyVal(const QString& plain) {
    return setValue(ab::kKeyProxyVal, ScrambledText(plain));
}

QString NServerNode::ProxyVal() const {
    return UnscrambledText(value(ab::kKeyProxyVal));
}

class CServerInfo NServerNode::CServerInfo() const {
    // Uses name(), not the raw attribute, so an unnamed server's record is named by its address
    // with the password removed.
    class CServerInfo info = ServerRecordFromValues(attributeValues(), name());
    const QString uri = uriRepresentation();
    // The URL is empty for a null handle or for a server made in an edit copy and not yet stored;
    // such a record gets no address-book reference. The string made here is released once it has
    // been handed to SetABObject.
    if (!uri.isEmpty()) {
        CFStringRef reference = CFStringCreateWithQString(uri);
        info.SetABObject(reference);
        CFRelease(reference);
    }
    return info;
}

NServerNode NServerNode::InsertCopyWithParent(const NGroupNode& group) const {
    // A deleted server has no attributes left to copy; its copy would be a server of nulls.
    if (!exists())
        return {};
    NServerNode copy = Insert(group);
    if (copy.isNull())
        return copy;
    // Writes every attribute of this server over the defaults that Insert set.
    copy.setAttributeValues(attributeValues());
    // Folder shortcuts are copied under the new server. A failed shortcut copy does not stop the
    // others.
    for (const CDObjectID& path : storedChildren())
        NPathNode(iContext, path).InsertCopyWithParent(copy);
    // Checks the stored attribute, not name(), because name() already substitutes the address for
    // an empty name.
    if (copy.value(ab::kKeyName).toString().isEmpty())
        copy.setName(AddressAsName(copy.value(ab::kKeyAddress).toString()));
    return copy;
}

QVariantMap NServerNode::archive() const {
    return {{ab::kKeyURIRepresentation, uriRepresentation()}};
}

std::optional<NServerNode> NServerNode::FromArchive(const QVariant& archive) {
    NAddressBookDelegate* delegate = GlobalDelegate();
    CDContext* context = delegate ? delegate->ManagedObjectContext() : nullptr;
    const QVariant uri = archive.toMap().value(ab::kKeyURIRepresentation);
    CDObjectID id;
    // The checks run in order, so the store lookup happens only for a string URL in a map. The
    // result must name a server entity that still exists in the delegate's context.
    if (!context || archive.typeId() != QMetaType::QVariantMap || uri.typeId() != QMetaType::QString ||
        !context->store().objectIDForURIRepresentation(uri.toString(), &id) ||
        id.entity != ab::kServerEntity || !context->exists(id))
        return std::nullopt;
    return NServerNode(context, id);
}
