/*
 * Holds the shared link in a file-level pointer that SetShared overwrites; it is nullptr until
 * set.
 */
#include "foundation/sheets/NAddrBookLink.h"

namespace {
NAddrBookLink* gShared = nullptr;
}

NAddrBookLink* NAddrBookLink::Shared() {
    return gShared;
}

void NAddrBookLink::SetShared(NAddrBookLink* link) {
    gShared = link;
}
