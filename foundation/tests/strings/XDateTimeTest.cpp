/*
 * Checks that XDateTime turns seconds since the Unix epoch into local calendar parts by the
 * process time zone, starts at zero, takes the current time on SetNow, and fails with zeroed parts
 * for seconds beyond the calendar. ScopedTimeZone sets TZ for one case and puts it back afterward,
 * so each expected row is written for its named zone. TZ is process-wide, so the guard has to stay
 * alive across each call to GetLocalParts.
 */
#include "foundation/strings/XDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    // Without the tzset call, the conversion functions may keep using the zone they read earlier.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld)
            setenv("TZ", oldValue.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ apart from an empty one, so the destructor unsets TZ instead of setting it
    // to "".
    bool hadOld = false;
    std::string oldValue;
};

} // namespace

TEST(XDateTimeTest, LocalPartsFollowTheTimeZone) {
    struct Case {
        const char* zone;
        int64_t seconds;
        int year, month, day, hour, minute, second;
    };
    // The rows cover an offset west of UTC, 2^31-1 and 2^31 seconds to show there is no 32-bit
    // wrap, a date late in the century, and summer time: 1719835200 is 12:00 UTC, which is 14:00
    // at Berlin's +2.
    const Case cases[] = {
        {"America/New_York", 0, 1969, 12, 31, 19, 0, 0}, // west of UTC the epoch is still 1969
        {"UTC", 0, 1970, 1, 1, 0, 0, 0},
        {"Asia/Tokyo", 0, 1970, 1, 1, 9, 0, 0},
        {"UTC", 2147483647, 2038, 1, 19, 3, 14, 7},
        {"UTC", 2147483648LL, 2038, 1, 19, 3, 14, 8}, // one second past the 32-bit end
        {"America/New_York", 4102444800LL, 2099, 12, 31, 19, 0, 0},
        {"Europe/Berlin", 1719835200LL, 2024, 7, 1, 14, 0, 0}, // summer time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        ScopedTimeZone zone(c.zone);
        // The -1 starting values expose any part left unwritten.
        int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1;
        ASSERT_TRUE(XDateTime(c.seconds).GetLocalParts(&y, &mo, &d, &h, &mi, &s));
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(mo, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.minute);
        EXPECT_EQ(s, c.second);
    }
}

TEST(XDateTimeTest, StartsAtZeroAndSetNowTakesTheCurrentTime) {
    ScopedTimeZone zone("America/New_York");
    XDateTime t;
    EXPECT_EQ(t.Seconds(), 0);
    int year = 0;
    // Passing null for a part means it is not wanted.
    ASSERT_TRUE(t.GetLocalParts(&year, nullptr, nullptr, nullptr, nullptr, nullptr)); // unwanted parts: NULL
    EXPECT_EQ(year, 1969);

    // Taken before SetNow, so now must fall between before and before + 2, which allows for a
    // clock tick.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = t.SetNow();
    EXPECT_EQ(now, t.Seconds());
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
    const time_t nowT = static_cast<time_t>(now);
    tm expected{};
    // localtime_r in the same zone gives the reference year for the SetNow result.
    localtime_r(&nowT, &expected);
    t.GetLocalParts(&year, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(year, expected.tm_year + 1900);
}

TEST(XDateTimeTest, SecondsBeyondTheCalendarGiveZeroParts) {
    int y = -1, mo = -1, d = -1;
    // On failure every requested part is written as 0, not left at -1.
    EXPECT_FALSE(XDateTime(INT64_MAX).GetLocalParts(&y, &mo, &d, nullptr, nullptr, nullptr));
    EXPECT_EQ(y, 0);
    EXPECT_EQ(mo, 0);
    EXPECT_EQ(d, 0);
}
