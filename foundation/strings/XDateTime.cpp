/*
 * Reads the clock into the stored 64-bit seconds and splits them into local calendar parts with
 * the reentrant localtime_r, which signals failure by returning NULL.
 */
#include "foundation/strings/XDateTime.h"

#include <ctime>

static_assert(sizeof(time_t) >= 8, "dates after 2038 need a 64-bit time_t");

int64_t XDateTime::SetNow() {
    seconds = static_cast<int64_t>(std::time(nullptr));
    return seconds;
}

bool XDateTime::GetLocalParts(int* year, int* month, int* day, int* hour, int* minute, int* second) const {
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    const bool ok = localtime_r(&t, &parts) != nullptr;
    // On failure the parts are cleared, so no half-filled tm is reported and put writes 0 to each
    // requested part.
    if (!ok)
        parts = tm{};
    auto put = [ok](int* out, int value) {
        if (out != nullptr)
            *out = ok ? value : 0;
    };
    put(year, parts.tm_year + 1900);
    put(month, parts.tm_mon + 1);
    put(day, parts.tm_mday);
    put(hour, parts.tm_hour);
    put(minute, parts.tm_min);
    put(second, parts.tm_sec);
    return ok;
}
