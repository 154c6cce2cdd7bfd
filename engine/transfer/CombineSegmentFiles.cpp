/*
 * Joins up to four part files of a segmented download into their target, in array order.
 * CombineSegmentFiles turns the CFString target into a UTF-8 path, requires that it exists,
 * resolves relative part names against the user's temporary folder and wraps the stop flag. It
 * then calls CombineSegmentPartPaths without creating the target. That function copies each part's
 * records through CopySegmentPartRecords and deletes every part that copied without error.
 */
#include "engine/transfer/CombineSegmentFiles.h"

#include "engine/transfer/SegmentPartFile.h"
#include "platform/cf/CFString.h"
#include "platform/files/FilesTypes.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

OSErr CombineSegmentPartPaths(const std::string (&partPaths)[4], const std::string& targetPath,
                              const std::function<bool()>& stop, const std::function<void(UInt64)>& copied,
                              bool createTarget) {
    // There is no O_TRUNC, so the target's existing bytes stay; with createTarget false, a missing
    // target fails here.
    const int target = open(targetPath.c_str(), O_WRONLY | O_CLOEXEC | (createTarget ? O_CREAT : 0), 0644);
    if (target < 0)
        return OSErrFromErrno(errno);
    OSErr last = noErr;
    for (const std::string& path : partPaths) {
        if (path.empty())
            continue;
        const int part = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (part < 0) {
            last = OSErrFromErrno(errno);
            continue;
        }
        const OSErr error = CopySegmentPartRecords(part, target, stop, copied);
        close(part);
        // A stop or a full disk ends the whole join at once, leaving the current and later parts
        // in place.
        if (error == kCombineStoppedErr || error == dskFulErr || error == dirFulErr) {
            close(target);
            return error;
        }
        // A part that could not be read whole stays, so nothing of it is lost.
        if (error == noErr)
            unlink(path.c_str());
        // Each part overwrites last: part 0 failing to open and then part 1 copying cleanly
        // returns noErr.
        last = error;
    }
    // A failed close is reported only when the last part succeeded.
    if (close(target) != 0 && last == noErr)
        last = OSErrFromErrno(errno);
    return last;
}

OSErr CombineSegmentFiles(const char* const partNames[4], const CString& targetPath,
                          CProtected<bool>* stopFlag) {
    // Paths that do not fit 4096 bytes fail the conversion and give fnfErr.
    std::vector<char> buffer(4096);
    if (targetPath.IsEmpty() ||
        !CFStringGetCString(targetPath.Get(), buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return fnfErr;
    const std::string target = buffer.data();
    if (access(target.c_str(), F_OK) != 0)
        return fnfErr;
    const std::string folder = UserTemporaryFolder();
    std::string parts[4];
    for (int i = 0; i < 4; ++i) {
        const char* name = partNames != nullptr ? partNames[i] : nullptr;
        if (name == nullptr || *name == '\0')
            continue;
        parts[i] = name[0] == '/' ? std::string(name) : folder + "/" + name;
    }
    // A null flag never stops.
    auto stop = [stopFlag] { return stopFlag != nullptr && stopFlag->Read(); };
    return CombineSegmentPartPaths(parts, target, stop, nullptr, false);
}
