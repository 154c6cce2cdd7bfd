/*
 * Maps an errno value to the OSErr of the file functions by scanning a fixed table in order.
 * Several errno values share one result: ENOTEMPTY, EBUSY and ETXTBSY all give fBsyErr.
 */
#include "platform/files/FilesTypes.h"

#include <cerrno>

OSErr OSErrFromErrno(int error) {
    struct Row {
        int error;
        OSErr value;
    };
    static constexpr Row kTable[] = {
        {0, noErr},
        {ENOENT, fnfErr},
        {ENOTDIR, dirNFErr},
        {ELOOP, fnfErr}, // a chain of links that never reaches an item
        {EEXIST, dupFNErr},
        {ENOTEMPTY, fBsyErr},
        {EBUSY, fBsyErr},
        {ETXTBSY, fBsyErr},
        {EACCES, afpAccessDenied},
        {EPERM, afpAccessDenied},
        {EROFS, wPrErr},
        {ENOSPC, dskFulErr},
        {EFBIG, dskFulErr},
        {EDQUOT, errFSQuotaExceeded},
        {EXDEV, diffVolErr},
        {ENAMETOOLONG, errFSNameTooLong},
        {EINVAL, paramErr},
        {EOPNOTSUPP, paramErr},
        {EISDIR, notAFileErr},
        {EMFILE, tmfoErr},
        {ENFILE, tmfoErr},
        {ENOMEM, memFullErr},
        {EMLINK, dirFulErr},
        {EBADF, fnOpnErr},
        {EIO, ioErr},
    };
    for (const Row& row : kTable)
        if (row.error == error)
            return row.value;
    // Any errno that is not in the table, including unknown codes, falls back to ioErr.
    return ioErr;
}
