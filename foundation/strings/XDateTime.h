#pragma once
// Seconds since 1970-01-01 00:00 UTC and their local calendar parts; the listing parsers take today's year
// from it. The seconds are 64-bit so dates after January 2038 keep working.

#include <cstdint>

class XDateTime {
public:
    XDateTime() = default;
    explicit XDateTime(int64_t seconds) : seconds(seconds) {}

    // Stores the current time and returns it.
    int64_t SetNow();
    int64_t Seconds() const { return seconds; }

    // The local-time parts of the stored seconds (month 1-12, full year); any out pointer may be NULL. False,
    // with every part 0, when the seconds lie outside what the system calendar can split.
    bool GetLocalParts(int* year, int* month, int* day, int* hour, int* minute, int* second) const;

private:
    int64_t seconds = 0;
};
