#pragma once
// The local-write state every segment of one download shares: when one segment cannot write its part file,
// the others stop at their next block instead of filling the disk further.

#include "foundation/threads/CProtected.h"
#include "platform/cf/MacTypes.h"

#include <string>

class KestSegmentFileManager {
public:
    enum WriteState : short {
        kWriteFine = 0,
        kWriteFatal = 1,
        kWriteDiskFull = 2,
        kWriteOther = 3,
    };

    // The size is taken for the callers' sake and not kept.
    KestSegmentFileManager(const std::string& target, UInt64 fileSize);

    // Notes a failed write: disk full for dskFulErr and dirFulErr, any other error otherwise.
    void NoteWriteError(OSErr error);
    // Reads the state and clears its changed mark.
    short ReadWriteState() { return writeState.Read(); }

    std::string targetPath;
    OSErr lastWriteError = noErr;
    CProtected<short> writeState{kWriteFine};
};
