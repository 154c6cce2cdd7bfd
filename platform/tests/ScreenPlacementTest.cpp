// Two windows side by side on a screen: the second goes right of the first, which gives way only as far as
// the second needs.
#include "platform/appkit/ScreenPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(SideBySide, TheFirstMovesLeftOnlyAsFarAsTheSecondNeeds) {
    const QRect screen(0, 0, 1440, 900);
    struct Case {
        const char* what;
        QRect first;
        QSize second;
        QRect available;
        QRect firstAfter;
        QRect secondAfter;
    };
    // Worked numbers with the 8-pixel gap: with room, the second window sits at 100 + 500 + 8 =
    // 608 on the first one's top. With too little room the first window moves to 1440 − 538 − 8 −
    // 500 = 394, so the second ends exactly at the right edge, 902 + 538 = 1440. In an 800-wide
    // area the first would have to go to −237, so it stops at 0 and the second runs past the area.
    const Case cases[] = {
        {"room on the right",
         {100, 50, 500, 400},
         {300, 300},
         screen,
         {100, 50, 500, 400},
         {608, 50, 300, 300}},
        {"exactly enough room",
         {394, 270, 500, 360},
         {538, 375},
         screen,
         {394, 270, 500, 360},
         {902, 270, 538, 375}},
        {"too little room",
         {470, 270, 500, 360},
         {538, 375},
         screen,
         {394, 270, 500, 360},
         {902, 270, 538, 375}},
        {"an area that starts further right",
         {900, 10, 500, 360},
         {538, 375},
         {200, 0, 1240, 900},
         {394, 10, 500, 360},
         {902, 10, 538, 375}},
        {"never past the left edge",
         {300, 0, 500, 300},
         {529, 375},
         {0, 0, 800, 600},
         {0, 0, 500, 300},
         {508, 0, 529, 375}},
        {"no area known", {300, 0, 500, 300}, {529, 375}, QRect(), {300, 0, 500, 300}, {808, 0, 529, 375}},
    };
    for (const Case& c : cases) {
        // The last argument is the gap between the windows, as every second x in the table shows;
        // a null available rect means no moving at all.
        const auto [first, second] = placement::SideBySide(c.first, c.second, c.available, 8);
        EXPECT_EQ(first, c.firstAfter) << c.what;
        EXPECT_EQ(second, c.secondAfter) << c.what;
    }
}

} // namespace
