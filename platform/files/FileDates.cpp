/*
 * Converts between POSIX times and the catalog's UTCDateTime, which counts from 1904. Whole
 * seconds are split into a 16-bit high part and a 32-bit low part, and nanoseconds become a 16-bit
 * binary fraction. The Unix-seconds functions go through the timespec ones.
 */
#include "platform/files/FileDates.h"

UTCDateTime UTCDateTimeFromTimespec(const struct timespec& t) {
    UTCDateTime date{};
    const int64_t seconds = static_cast<int64_t>(t.tv_sec) + kSecondsFrom1904To1970;
    if (seconds < 0)
        return date;
    const uint64_t s = static_cast<uint64_t>(seconds);
    date.highSeconds = static_cast<UInt16>(s >> 32);
    date.lowSeconds = static_cast<UInt32>(s & 0xFFFFFFFFu);
    // Scales nanoseconds to units of 1/65536 s, rounding down: 500000000 ns gives 32768, and
    // 999999999 ns gives 65535, so the result always fits 16 bits.
    date.fraction = static_cast<UInt16>((static_cast<uint64_t>(t.tv_nsec) << 16) / 1000000000u);
    return date;
}

UTCDateTime UTCDateTimeFromUnixSeconds(int64_t seconds) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(seconds);
    return UTCDateTimeFromTimespec(t);
}

int64_t UnixSecondsFromUTCDateTime(const UTCDateTime& date) {
    const uint64_t s = (static_cast<uint64_t>(date.highSeconds) << 32) | date.lowSeconds;
    return static_cast<int64_t>(s) - kSecondsFrom1904To1970;
}

struct timespec TimespecFromUTCDateTime(const UTCDateTime& date) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(UnixSecondsFromUTCDateTime(date));
    t.tv_nsec = static_cast<long>((static_cast<uint64_t>(date.fraction) * 1000000000u) >> 16);
    return t;
}
