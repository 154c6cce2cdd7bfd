#pragma once
// A plain list entry with a server's fields, for entries that are not stored: local favourites (protocol
// 34: the folder's path as "address", the menu tag as "proxy", the menu position as "encoding"), Bonjour
// hosts, and peer computers (protocol 20: the exchange service's port as "proxy", the peer's shared
// servers as children). Lists show entries and stored servers alike, so the fields have the stored
// attributes' names and meanings.

#include "addressbook/NNameAddress.h"
#include "engine/serverinfo/CServerInfo.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

class NGroupNode;
class NServerNode;

class NServerNode1 {
public:
    // The keys an entry archives, in their order.
    static const QStringList& ArchivedKeys();

    // A new entry, dated now.
    NServerNode1();

    // A field by its key (one of ArchivedKeys()); invalid when unset.
    QVariant value(const QString& key) const { return iValues.value(key); }
    void setValue(const QString& key, const QVariant& value);

    QString name() const;
    QString address() const;
    // Both reset "nameAddress", as a stored server's setters do.
    void setName(const QString& name);
    void setAddress(const QString& address);
    qint64 protocol() const;
    qint64 proxy() const;
    NNameAddress nameAddress() const;

    bool SetPass(const QString& plain);
    QString Password() const;
    bool SetProxyVal(const QString& plain);
    QString ProxyVal() const;

    // A peer's shared servers; the entries' parent is a non-owning reference. Read once: a peer that shared
    // nothing has an empty list that was read.
    const std::vector<std::shared_ptr<NServerNode1>>& children() const { return iChildren; }
    void setChildren(std::vector<std::shared_ptr<NServerNode1>> children) {
        iChildren = std::move(children);
        iChildrenRead = true;
    }
    bool childrenRead() const { return iChildrenRead; }
    NServerNode1* parent() const { return iParent; }
    void setParent(NServerNode1* parent) { iParent = parent; }

    // The record a protocol client starts from; it has no address-book reference.
    class CServerInfo CServerInfo() const;
    // A stored server in the group made from this entry, named by its address when it has no name.
    NServerNode InsertCopyWithParent(const NGroupNode& group) const;

    // The fixed rows (a "proxy" of 900 or more) stay.
    bool canRemove() const;
    // Entries are the same when their names are.
    bool isEqual(const NServerNode1& other) const { return name() == other.name(); }
    // For logs: name, user, address and display value; never the password.
    QString description() const;

    // The archived form: a dictionary of the fields that are set, under ArchivedKeys(); it goes into a
    // property list as it is. Children and parent are never archived. Decoding passes over a value whose
    // type is not the stored server's for that key.
    QVariantMap archive() const;
    static NServerNode1 FromArchive(const QVariantMap& archive);
    // Whether the value has the type the stored server's attribute of that key has.
    static bool FitsAttribute(const QString& key, const QVariant& value);

private:
    QVariantMap iValues;
    std::vector<std::shared_ptr<NServerNode1>> iChildren;
    NServerNode1* iParent = nullptr;
    bool iChildrenRead = false;
};
