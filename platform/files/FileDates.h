#pragma once
// Conversions between the catalog's date (seconds since 1904, UTC) and POSIX times.

#include "platform/files/FilesTypes.h"

#include <ctime>

// Seconds between 1904-01-01 and 1970-01-01.
constexpr int64_t kSecondsFrom1904To1970 = 2082844800;

// A time before 1904 gives the zero date.
UTCDateTime UTCDateTimeFromTimespec(const struct timespec& t);
UTCDateTime UTCDateTimeFromUnixSeconds(int64_t seconds);
struct timespec TimespecFromUTCDateTime(const UTCDateTime& date);
int64_t UnixSecondsFromUTCDateTime(const UTCDateTime& date);
