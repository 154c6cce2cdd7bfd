/*
 * Tests NBrowser's size and date texts and NImage's name. Size texts must match the engine
 * bridge's output for the same byte counts. Date texts are checked against the four date-column
 * preferences under a fixed zone and locale. FixedZoneAndLocale sets TZ and LC_ALL for its
 * lifetime and restores the prior values when it is destroyed, unsetting any variable that was
 * absent before.
 */
#include "window/NBrowser.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NImage.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

TEST(NBrowser, SizeTextMatchesTheEngineBridge) {
    // The counts include zero and both 1000 and 1001, so the rounding and the unit choice must
    // agree with the bridge on each side of that step.
    for (uint64_t bytes :
         {uint64_t(0), uint64_t(1000), uint64_t(1001), uint64_t(1572864), uint64_t(1610612736)}) {
        XString text;
        BrowserConvertSizeToXString(bytes, &text);
        EXPECT_EQ(NBrowser::ConvertSize(bytes), QString::fromUtf8(text.Text())) << bytes;
    }
    // One concrete text is pinned as well, because agreement alone would still pass if both sides
    // changed together: 1572864 is 1.5 times 1048576.
    EXPECT_EQ(NBrowser::ConvertSize(1572864), "1.5 MB");
}

namespace {
// Fixes the zone and the locale the date texts are made in, and gives them back afterwards.
class FixedZoneAndLocale {
public:
    // Every variable is saved before it is changed. A variable that was not set is stored as
    // nullopt, so the destructor unsets it rather than giving it a value.
    explicit FixedZoneAndLocale(const char* zone = "UTC-2") {
        for (const char* name : {"TZ", "LC_ALL"}) {
            const char* value = getenv(name);
            iSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("TZ", zone, 1); // by default two hours east of UTC
        // The C locale makes the date layout independent of the machine running the test.
        setenv("LC_ALL", "C", 1);
        // tzset makes the C library read TZ again; without it, local-time conversion could keep
        // using the previous zone.
        tzset();
    }
    ~FixedZoneAndLocale() {
        // Values that were absent at construction are removed again rather than left set.
        for (const auto& [name, value] : iSaved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        // Runs tzset again so that later tests convert with the restored zone.
        tzset();
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> iSaved;
};
} // namespace

TEST(NBrowser, DateTextsFollowTheDateColumnPreferences) {
    // Declared first, so the zone and locale stay fixed until every later local has been
    // destroyed.
    FixedZoneAndLocale fixed;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The preferences are written to a file inside the temporary directory, which goes away with
    // the test.
    UserDefaults defaults(tmp.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    const UTCDateTime date = UTCDateTimeFromUnixSeconds(1577970855); // 2020-01-02 13:14:15 UTC

    struct Case {
        bool col3, col3Date, col3Time, seconds;
        const char* text;
    };
    // Under UTC-2, 13:14 UTC shows as 15:14. With the date flag alone, the seconds flag is ignored
    // because there is no time part. When the column itself is off, the text is empty whatever the
    // other three flags say.
    for (const Case& c :
         {Case{true, true, true, false, "01/02/20 15:14"}, Case{true, true, true, true, "01/02/20 15:14:15"},
          Case{true, true, false, true, "01/02/20"}, Case{true, false, true, false, "15:14"},
          Case{true, false, true, true, "15:14:15"}, Case{false, true, true, true, ""}}) {
        prefs.SetCol3(c.col3);
        prefs.SetCol3Date(c.col3Date);
        prefs.SetCol3Time(c.col3Time);
        prefs.SetSeconds(c.seconds);
        EXPECT_EQ(NBrowser::ConvertDateTime(date), c.text) << c.col3 << c.col3Date << c.col3Time << c.seconds;
        // The full text ignores the column's settings.
        EXPECT_EQ(NBrowser::ConvertDateTimeFull(date), "01/02/20 15:14:15");
    }
    prefs.SetCol3(true);
    // A default-made UTCDateTime gives an empty text even with the column turned on.
    EXPECT_EQ(NBrowser::ConvertDateTime(UTCDateTime{}), "");
}

TEST(NBrowser, DatesOfOneUtcMinuteShowTheLocalMinuteEachFallsIn) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    UserDefaults defaults(tmp.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    // A time-only column without seconds, so each case below compares just the hour and minute.
    prefs.SetCol3(true);
    prefs.SetCol3Date(false);
    prefs.SetCol3Time(true);
    prefs.SetSeconds(false);
    // 1930-01-01 00:00:00 and 00:00:40 UTC; Amsterdam then kept its local mean time, 0:19:32 east of UTC.
    struct Case {
        const char* zone;
        int64_t seconds;
        const char* text;
    };
    // 00:00:00 UTC plus 0:19:32 is 00:19:32, shown as "00:19"; 00:00:40 plus 0:19:32 is 00:20:12,
    // shown as "00:20". The two cases differ, so the minute must come from the converted local
    // time, not from the UTC minute with the offset added afterwards. The UTC-2 case shows the
    // same instant as 02:00.
    for (const Case& c :
         {Case{"Europe/Amsterdam", -1262304000, "00:19"}, Case{"Europe/Amsterdam", -1262303960, "00:20"},
          Case{"UTC-2", -1262303960, "02:00"}, Case{"Europe/Amsterdam", 1577970855, "14:14"},
          Case{"UTC-2", 1577970855, "15:14"}}) {
        // Each case gets its own guard, which is destroyed at the end of its iteration, so every
        // zone is set over the restored environment.
        FixedZoneAndLocale fixed(c.zone);
        EXPECT_EQ(NBrowser::ConvertDateTime(UTCDateTimeFromUnixSeconds(c.seconds)), c.text)
            << c.zone << " " << c.seconds;
    }
}

TEST(NImage, KeepsItsName) {
    // The pixels are QIcon's business (and need a GUI application); the name is what NImage adds.
    NImage image;
    // A default-made image has no name and no pixels.
    EXPECT_TRUE(image.Name().isEmpty());
    EXPECT_TRUE(image.isNull());
    image.SetName("up_on");
    EXPECT_EQ(image.Name(), "up_on");
    // The copy must carry the name that SetName gave the original.
    NImage copy = image;
    EXPECT_EQ(copy.Name(), "up_on");
}
