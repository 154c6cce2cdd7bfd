/*
 * Records a segment's failed local write as the last error and sorts it into disk full or other,
 * shared by every segment.
 */
#include "engine/transfer/KestSegmentFileManager.h"

#include "platform/files/FilesTypes.h"

KestSegmentFileManager::KestSegmentFileManager(const std::string& target, UInt64) : targetPath(target) {}

void KestSegmentFileManager::NoteWriteError(OSErr error) {
    lastWriteError = error;
    writeState.Write(error == dskFulErr || error == dirFulErr ? kWriteDiskFull : kWriteOther);
}
