// BU-4263-M: request bytes, frame cutting with realignment, decoding, key fallbacks.
#include "server/drivers/CommHardBU4263MxT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

std::string Frame(unsigned char c, unsigned char l, unsigned char h, unsigned char s)
{
    return std::string{'#', static_cast<char>(c), static_cast<char>(l), static_cast<char>(h),
                       static_cast<char>(s), '$'};
}

TBU4263MxProtocol Make(const char* config = "")
{
    return TBU4263MxProtocol(TPortSettings(config));
}

} // namespace

TEST(BU4263MxHexToStr, SpellsBytesPairByPair)
{
    EXPECT_EQ(HexToStr("233003330024"), "#0\x03" "3\x00$"s);
    EXPECT_EQ(HexToStr("2330033300245"), "#0\x03" "3\x00$"s);  // odd last digit ignored
    EXPECT_EQ(HexToStr("ff0a"), "\xFF\x0A"s);
    EXPECT_EQ(HexToStr("23G0"), "");
    EXPECT_EQ(HexToStr("2"), "");
    EXPECT_EQ(HexToStr(""), "");
}

TEST(BU4263Mx, RequestAndPeriod)
{
    EXPECT_EQ(Make().Request(), "#0\x03" "3\x00$"s);
    EXPECT_EQ(Make().RequestPeriodMs(), 0u);
    EXPECT_EQ(Make("BU4253MX_INTERVAL_WEIGHT=500").RequestPeriodMs(), 500u);
    EXPECT_EQ(Make("BU4253MX_INTERVAL_WEIGHT=abc").RequestPeriodMs(), 0u);
    EXPECT_EQ(Make("BU4253MX_INTERVAL_WEIGHT=-1").RequestPeriodMs(), 4294967295u);
    EXPECT_EQ(Make().BaudRate(), 9600u);
    EXPECT_FALSE(Make().Dtr());
}

TEST(BU4263Mx, KeysAndFallbacks)
{
    struct Case { const char* config; uint32_t timeOut; uint16_t divider; bool motion; int32_t count; int32_t diff; };
    const Case cases[] = {
        {"", 5000, 100, false, 5, 150},
        {"BU4253MX_TIME_OUT=0", 0, 100, false, 5, 150},
        {"BU4253MX_TIME_OUT=7\nBU4253MX_FLOAT=1", 7000, 10, false, 5, 150},
        {"BU4253MX_FLOAT=3", 5000, 1000, false, 5, 150},
        {"BU4253MX_FLOAT=2", 5000, 100, false, 5, 150},
        {"BU4253MX_FLOAT=0", 5000, 100, false, 5, 150},
        {"BU4253MX_FLOAT= 1", 5000, 100, false, 5, 150},
        {"BU4253MX_TIME_OUT=x\nBU4263MX_MOTION=1\nBU4253MX_ARRAY_COUNT=3\nBU4253MX_DIFFERENCE=50",
         5000, 100, true, 3, 50},
        {"BU4253MX_MOTION=1\nBU4263MX_ARRAY_COUNT=3", 5000, 100, false, 5, 150},  // misspelt keys
        {"BU4263MX_MOTION=true\nBU4253MX_ARRAY_COUNT=\nBU4253MX_DIFFERENCE=1.5", 5000, 100, false, 5, 150},
    };
    for (const Case& c : cases) {
        TBU4263MxProtocol p = Make(c.config);
        EXPECT_EQ(p.TimeOutMs(), c.timeOut) << c.config;
        EXPECT_EQ(p.Divider(), c.divider) << c.config;
        EXPECT_EQ(p.MotionFilter().FEnabled, c.motion) << c.config;
        EXPECT_EQ(p.MotionFilter().FArrayCount, c.count) << c.config;
        EXPECT_EQ(p.MotionFilter().FDifference, c.diff) << c.config;
    }
}

TEST(BU4263Mx, Decodes)
{
    struct Case { const char* config; std::string frame; double weight; };
    const Case cases[] = {
        {"", Frame('J', 0xD2, 0x04, 0x00), 12.34},
        {"", Frame('M', 0x2E, 0xFB, 0xFF), -12.34},
        {"", Frame('N', 0xFF, 0xFF, 0x00), 655.35},
        {"", Frame('Q', 0xFF, 0xFF, 0xFF), -0.01},
        {"", Frame('J', 0x00, 0x00, 0x00), 0.0},
        {"", Frame('J', 0x00, 0x00, 0xFF), -655.36},
        {"BU4253MX_FLOAT=1", Frame('J', 0xD2, 0x04, 0x00), 123.4},
        {"BU4253MX_FLOAT=3", Frame('J', 0xD2, 0x04, 0x00), 1.234},
        {"", Frame('J', '#', '#', 0x00), (0x23 + 256 * 0x23) / 100.0},  // "#" as data
    };
    for (const Case& c : cases) {
        TBU4263MxProtocol p = Make(c.config);
        TFrameLoopSim sim(p);
        sim.Feed(c.frame);
        ASSERT_EQ(sim.Published.size(), 1u) << c.weight;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, c.weight);
        EXPECT_EQ(sim.Published[0].Motion, false);  // filter off: no motion, but always written
        EXPECT_EQ(sim.Buffer, "");
    }
}

TEST(BU4263Mx, Cuts)
{
    const std::string good = Frame('J', 0xD2, 0x04, 0x00);
    struct Case { const char* name; std::string input; size_t frames; std::string rest; };
    const Case cases[] = {
        {"exactly one frame is cut at once", good, 1, ""},
        {"five bytes of a frame wait", good.substr(0, 5), 0, good.substr(0, 5)},
        {"up to five bytes without # stay", "abcde", 0, "abcde"},
        {"six bytes without # are thrown away", "abcdef", 0, ""},
        {"noise before a frame goes", "xyz" + good, 1, ""},
        {"# with fewer than 5 bytes behind keeps the # onward", "abcdefg#J\xD2", 0, "#J\xD2"},
        {"own request echoed back is dropped", HexToStr("233003330024") + good, 1, ""},
        {"bad sign byte loses its #", Frame('J', 1, 2, 0x01) + good, 1, ""},
        {"bad letter loses its #", Frame('A', 1, 2, 0x00) + good, 1, ""},
        {"bad end byte loses its #", "#J\x01\x02\x00X"s + good, 1, ""},
        {"back to back frames", good + good + good, 3, ""},
        {"a lost byte realigns on the next #", good.substr(0, 3) + good.substr(4) + good, 1, ""},
    };
    for (const Case& c : cases) {
        TBU4263MxProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Published.size(), c.frames) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
        for (const TPublished& pub : sim.Published)
            EXPECT_DOUBLE_EQ(pub.Weight, 12.34) << c.name;
    }
}

TEST(BU4263Mx, OneCutOrOneDropPerCall)
{
    TBU4263MxProtocol p = Make();
    std::string buffer = "xx" + Frame('A', 1, 2, 0) + Frame('J', 0xD2, 0x04, 0);
    EXPECT_EQ(p.ExtractFrame(buffer), "");                 // drops "xx#"
    EXPECT_EQ(buffer.size(), 5u + 6u);
    EXPECT_EQ(p.ExtractFrame(buffer), "\xD2\x04\x00"s);  // next # is the good frame
    EXPECT_EQ(buffer, "");
}

TEST(BU4263Mx, HashInsideAFrameMisleadsOnlyWhenTheStreamStartsThere)
{
    // Starting in the middle of a frame at a data byte "#": the fixed offsets reject it.
    const std::string f = Frame('J', '#', 0x01, 0x00);  // # J # 01 00 $
    TBU4263MxProtocol p = Make();
    TFrameLoopSim sim(p);
    sim.Feed(f.substr(2) + f + f);
    ASSERT_EQ(sim.Published.size(), 2u);
    EXPECT_DOUBLE_EQ(sim.Published[0].Weight, (0x23 + 256) / 100.0);
}

TEST(BU4263Mx, SoftwareFilterJudgesTheWeights)
{
    TBU4263MxProtocol p = Make("BU4263MX_MOTION=1\nBU4253MX_ARRAY_COUNT=2\nBU4253MX_DIFFERENCE=150");
    TFrameLoopSim sim(p);
    sim.Feed(Frame('J', 0xE8, 0x03, 0) + Frame('J', 0xE8, 0x03, 0) + Frame('J', 0x00, 0x04, 0) +
             Frame('J', 0x00, 0x04, 0));  // 10.00, 10.00, 10.24, 10.24 t
    ASSERT_EQ(sim.Published.size(), 4u);
    EXPECT_EQ(sim.Published[0].Motion, true);
    EXPECT_EQ(sim.Published[1].Motion, false);
    EXPECT_EQ(sim.Published[2].Motion, true);
    EXPECT_EQ(sim.Published[3].Motion, false);
}
