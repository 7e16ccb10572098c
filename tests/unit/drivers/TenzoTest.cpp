// Tenzo-Izmeritel BU 4263: packed-decimal frames found by their marker nibble.
#include "server/drivers/CommHardTenzoT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::string_literals;

namespace {

// Builds the protocol; empty text leaves every key at its fallback.
TTenzoProtocol Make(const char* config = "")
{
    return TTenzoProtocol(TPortSettings(config));
}

} // namespace

TEST(Tenzo, KeysAndFallbacks)
{
    // Defaults: 5000 ms time-out, divider 100, filter off with a window of 5 and a limit of 150.
    struct Case { const char* config; uint32_t timeOut; uint16_t divider; bool motion; int32_t count; int32_t diff; };
    // TIME_OUT counts seconds; FLOAT picks the divider as a power of ten, 1 giving 10 and 3 giving
    // 1000; unreadable FLOAT, ARRAY_COUNT or MOTION leave their defaults.
    const Case cases[] = {
        {"", 5000, 100, false, 5, 150},
        {"TENZO_BU4263_TIME_OUT=0", 0, 100, false, 5, 150},
        {"TENZO_BU4263_TIME_OUT=3\nTENZO_BU4263_FLOAT=1", 3000, 10, false, 5, 150},
        {"TENZO_BU4263_FLOAT=3\nTENZO_BU4263_MOTION=1", 5000, 1000, true, 5, 150},
        {"TENZO_BU4263_FLOAT=2\nTENZO_BU4263_ARRAY_COUNT=4\nTENZO_BU4263_DIFFERENCE=300", 5000, 100, false, 4, 300},
        {"TENZO_BU4263_FLOAT=x\nTENZO_BU4263_ARRAY_COUNT=four\nTENZO_BU4263_MOTION=01", 5000, 100, false, 5, 150},
    };
    for (const Case& c : cases) {
        TTenzoProtocol p = Make(c.config);
        EXPECT_EQ(p.TimeOutMs(), c.timeOut) << c.config;
        EXPECT_EQ(p.Divider(), c.divider) << c.config;
        EXPECT_EQ(p.MotionFilter().FEnabled, c.motion) << c.config;
        EXPECT_EQ(p.MotionFilter().FArrayCount, c.count) << c.config;
        EXPECT_EQ(p.MotionFilter().FDifference, c.diff) << c.config;
    }
    // DTR is on, 9600 baud, and RequestPeriodMs is 0.
    EXPECT_TRUE(Make().Dtr());
    EXPECT_EQ(Make().BaudRate(), 9600u);
    EXPECT_EQ(Make().RequestPeriodMs(), 0u);
}

TEST(Tenzo, Decodes)
{
    // No weight (nullopt): a nibble above 9 among the digits; the frame publishes nothing.
    struct Case { const char* config; std::string frame; std::optional<double> weight; };
    // The first byte's low nibble is the marker, E for plus and F for minus, its high nibble the
    // units; the second byte holds hundreds and tens, the third ten-thousands and thousands.
    // "\x4E\x23\x01" reads 01234, so 1234 / 100 = 12.34 by default and 123.4 with FLOAT=1. The s
    // suffix keeps the embedded zero bytes a plain C string would cut off.
    const Case cases[] = {
        {"", "\x4E\x23\x01", 12.34},
        {"TENZO_BU4263_FLOAT=1", "\x4E\x23\x01", 123.4},
        {"TENZO_BU4263_FLOAT=3", "\x4E\x23\x01", 1.234},
        {"", "\x4F\x23\x01", -12.34},
        {"TENZO_BU4263_FLOAT=1", "\x9E\x99\x99", 9999.9},
        {"", "\x9E\x99\x99", 999.99},
        {"TENZO_BU4263_FLOAT=3", "\x9F\x99\x99", -99.999},
        {"", "\x0E\x00\x00"s, 0.0},
        {"", "\x0F\x00\x00"s, 0.0},
        {"", "\x4E\x2A\x01", std::nullopt},   // tens
        {"", "\xAE\x00\x00"s, std::nullopt},  // units
        {"", "\x4E\xA3\x01", std::nullopt},   // hundreds
        {"", "\x4E\x23\xB1", std::nullopt},   // ten-thousands
        {"", "\x4E\x23\x0C", std::nullopt},   // thousands
    };
    for (const Case& c : cases) {
        TTenzoProtocol p = Make(c.config);
        TFrameLoopSim sim(p);
        sim.Feed(c.frame);
        // Each three-byte frame is consumed whole, readable or not.
        EXPECT_EQ(sim.Buffer, "");
        ASSERT_EQ(sim.Published.size(), c.weight ? 1u : 0u) << c.config;
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.config;
        // With the filter off Motion is false rather than empty.
        EXPECT_EQ(sim.Published[0].Motion, false);
    }
}

TEST(Tenzo, Cuts)
{
    // Reads 12.34 with the default divider.
    const std::string f = "\x4E\x23\x01";
    struct Case { const char* name; std::string input; std::vector<double> weights; std::string rest; };
    // Bytes are thrown away up to one whose low nibble is E or F; a marker with fewer than two
    // bytes after it waits. In "lost byte realigns" the short frame takes the next 0x4E as its
    // third byte and gives no reading; the two bytes left behind are dropped, so only the last
    // frame reads.
    const Case cases[] = {
        {"a single byte without marker is thrown away", "\x12", {}, ""},
        {"bytes without marker are thrown away", "\x12\x34\x56\x78", {}, ""},
        {"bytes before a marker go", "\x12\x34" + f, {12.34}, ""},
        {"marker among the last two bytes waits", "\x12\x34\x4E\x23", {}, "\x4E\x23"},
        {"frames back to back", f + f + "\x4F\x23\x01", {12.34, 12.34, -12.34}, ""},
        // A lost digit byte pulls the next marker into the frame: its nibbles are no
        // digits, it gives no reading, and the marker after it realigns the stream.
        {"lost byte realigns", "\x4E\x23" + f + f, {12.34}, ""},
        {"lost byte in the middle of a stream", f + "\x4E\x23" + f + f, {12.34, 12.34}, ""},
    };
    for (const Case& c : cases) {
        TTenzoProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Weights(), c.weights) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(Tenzo, FramesWithoutAReadingStayOutOfTheSoftwareFilter)
{
    // Filter on with a window of 2 and a limit of 150.
    TTenzoProtocol p = Make("TENZO_BU4263_MOTION=1\nTENZO_BU4263_ARRAY_COUNT=2\nTENZO_BU4263_DIFFERENCE=150");
    TFrameLoopSim sim(p);
    // Four frames; the third has nibble A among its digits.
    sim.Feed("\x4E\x23\x01\x4E\x23\x01\x4E\x2A\x01\x4E\x23\x01");
    // The unreadable frame publishes nothing, so three of four remain.
    ASSERT_EQ(sim.Published.size(), 3u);
    EXPECT_EQ(sim.Published[0].Motion, true);   // the window fills
    EXPECT_EQ(sim.Published[1].Motion, false);
    EXPECT_EQ(sim.Published[2].Motion, false);  // the unreadable frame left no 0 t behind
    // Only the readable weights entered the window.
    EXPECT_EQ(std::vector<double>(p.MotionFilter().Values().begin(), p.MotionFilter().Values().end()),
              (std::vector<double>{12.34, 12.34}));
}
