#pragma once
// The record each side of a server-to-server copy writes for the other: the item on offer and how the
// other side should go on.

#include "foundation/strings/CString.h"
#include "platform/cf/MacTypes.h"
#include "platform/files/FilesTypes.h"

#include <atomic>

struct STS_Info {
    // 0 go on; 2 skip the current item; 3 stop. Written by the other side, also while this side is busy.
    std::atomic<UInt32> status{0};
    UInt64 size = 0;
    UTCDateTime date{};
    CString name; // empty while no item is offered
    bool isFolder = false;
    bool moreFollow = false;
    bool done = false; // the source has offered everything
};
