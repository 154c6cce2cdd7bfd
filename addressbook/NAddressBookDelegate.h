#pragma once
// What the address-book records reach through their one class-wide delegate (the address-book controller):
// the shared object context, and the entries of the groups whose children are not stored.

#include <memory>
#include <vector>

class CDContext;
class NGroupNode;
class NServerNode1;

class NAddressBookDelegate {
public:
    virtual ~NAddressBookDelegate() = default;

    // The address book's one shared context; null while the store is not open.
    virtual CDContext* ManagedObjectContext() = 0;
    // The entries a special group lists (Bonjour hosts, local favourites) in place of stored children.
    virtual std::vector<std::shared_ptr<NServerNode1>> ChildrenForGroup(const NGroupNode& group) = 0;
};
