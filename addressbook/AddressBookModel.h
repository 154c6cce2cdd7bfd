#pragma once
// The address book's stored model: groups hold servers, servers hold folder shortcuts. The node part
// ("name", "date", "parent", "children") is repeated in each of the three tables; removing a group takes
// its servers and their shortcuts along, removing a server its shortcuts, so no row is left that no list
// can reach.

#include "platform/coredata/CDModel.h"

#include <memory>

std::shared_ptr<const CDModel> AddressBookModel();
