// The rule for a restored window place: a caption bar that can be seen and grabbed on one
// monitor's work area, whatever numbers the position file holds.
#include "common/ScreenPlace.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

TEST(CaptionBarOnWorkArea, TableOfPlaces)
{
    // Two monitors side by side, each with a task bar at its bottom; the second one is
    // lower, so part of the desktop's rectangle lies on no monitor.
    const std::vector<TScreenRect> two{{0, 0, 1280, 984}, {1280, 200, 2560, 1184}};
    const int32_t width = 327, bar = 22;
    struct Case {
        const char* name;
        int32_t left, top;
        bool shown;
    } cases[] = {
        {"fully visible", 100, 100, true},
        {"top left corner of the area", 0, 0, true},
        {"bar just above the task bar", 100, 984 - bar, true},
        {"bar one pixel into the task bar", 100, 984 - bar + 1, false},
        {"caption one pixel above the top", 100, -1, false},
        {"caption off the top, body on screen", 100, -bar + 1, false},
        {"one pixel overlap at the right edge", 1279 + 1280, 300, false},
        {"one pixel overlap at the left edge", -width + 1, 100, false},
        {"a bar-high piece at the left edge", -width + bar, 100, true},
        {"one pixel short of that", -width + bar - 1, 100, false},
        {"a bar-high piece at the right edge", 2560 - bar, 300, true},
        {"across both monitors, bar on the first", 1200, 100, true},
        {"second monitor only, above its top", 1400, 150, false},
        {"second monitor", 1400, 250, true},
        {"below every monitor", 100, 1200, false},
        {"far edge beyond 32 bits", INT32_MAX - 100, 100, false},
        {"largest left and top", INT32_MAX, INT32_MAX, false},
        {"smallest left and top", INT32_MIN, INT32_MIN, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptionBarOnWorkArea(c.left, c.top, width, bar, two), c.shown) << c.name;
}

TEST(CaptionBarOnWorkArea, OddSizesAndNoMonitor)
{
    const std::vector<TScreenRect> one{{0, 0, 800, 600}};
    // No monitor at all: nowhere is on screen.
    EXPECT_FALSE(CaptionBarOnWorkArea(10, 10, 300, 20, {}));
    // A window narrower than its bar is high must be wholly inside.
    EXPECT_TRUE(CaptionBarOnWorkArea(790, 10, 10, 20, one));
    EXPECT_FALSE(CaptionBarOnWorkArea(791, 10, 10, 20, one));
    // No width is no window; no caption still needs its top row on the screen.
    EXPECT_FALSE(CaptionBarOnWorkArea(10, 10, 0, 20, one));
    EXPECT_TRUE(CaptionBarOnWorkArea(10, 0, 300, 0, one));
    EXPECT_FALSE(CaptionBarOnWorkArea(10, -1, 300, 0, one));
    EXPECT_FALSE(CaptionBarOnWorkArea(10, 600, 300, 0, one));
    // The largest sizes do not overflow either.
    EXPECT_FALSE(CaptionBarOnWorkArea(INT32_MAX, 0, INT32_MAX, INT32_MAX, one));
    EXPECT_FALSE(CaptionBarOnWorkArea(INT32_MIN, 0, INT32_MAX, 20, one));
}
