// CAS CI: CR LF lines, comma-separated fields, weight and unit in the last field.
#include "server/drivers/CommHardCasCIT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TCasCIProtocol Make(const char* config = "")
{
    return TCasCIProtocol(TPortSettings(config));
}

// A second line that pushes the first past the cutting threshold.
const std::string Next = "ST,GS,+  00.0 kg\r\n";

} // namespace

TEST(CasCI, KeysAndFallbacks)
{
    EXPECT_EQ(Make().TimeOutMs(), 3000u);
    EXPECT_FALSE(Make().MotionEnabled());
    EXPECT_EQ(Make("CAS_TIME_OUT=0").TimeOutMs(), 0u);
    EXPECT_EQ(Make("CAS_TIME_OUT=12\nCAS_MOTION=1").TimeOutMs(), 12000u);
    EXPECT_TRUE(Make("CAS_MOTION=1").MotionEnabled());
    EXPECT_FALSE(Make("CAS_MOTION=1.0").MotionEnabled());
    EXPECT_EQ(Make("CAS_TIME_OUT=").TimeOutMs(), 3000u);
    EXPECT_EQ(Make().BaudRate(), 9600u);
    EXPECT_FALSE(Make().Dtr());
}

TEST(CasCI, Decodes)
{
    // No weight (nullopt): the line holds no reading and publishes nothing.
    struct Case { const char* line; std::optional<double> weight; bool motion; };
    const Case cases[] = {
        {"ST,GS,+  12.5 kg", 0.0125, false},
        {"ST,GS,+  1.250 t", 1.25, false},
        {"ST,GS,-  150 KG", -0.15, false},
        {"US,GS,+  80.5 kg", 0.0805, true},
        {"ST,BUS,+ 1 kg", 0.001, true},      // "US" inside a word counts
        {"ST,GS,NET,+ 1500 kg", 1.5, false},
        {"ST,G1,\x01" "12\x0D" "3 kg", 0.123, false},
        {"st,gs,+  12.5 kg", 0.0125, false},
        // Unreadable numbers.
        {"ST,GS,1500,KG", std::nullopt, false},   // unit in a field of its own leaves no digit
        {"ST,GS,1-5 kg", std::nullopt, false},
        {"ST,GS,1.5.0 kg", std::nullopt, false},
        // Lines without their status fields in front: fragments of a line.
        {"1500 KG", std::nullopt, false},
        {"2.345 kg", std::nullopt, false},
        {"45 kg", std::nullopt, false},
        {"GS,+  12345 kg", std::nullopt, false},
        {"S,GS,+  12345 kg", std::nullopt, false},
        {",GS,+  12345 kg", std::nullopt, false},
        {"12,34,5 T", std::nullopt, false},
        // The stability field lost (a dropped byte): the line starts at a later field.
        {"GS,NET,+ 1500 kg", std::nullopt, false},
        {"NT,GS,+  12.5 kg", std::nullopt, false},
        {"S,GS,NET,+ 1500 kg", std::nullopt, false},
        {"XX,GS,+  12.5 kg", std::nullopt, false},
        {"UST,GS,+  12.5 kg", std::nullopt, false},
    };
    for (const Case& c : cases) {
        TCasCIProtocol p = Make("CAS_MOTION=1");
        TFrameLoopSim sim(p);
        sim.Feed(std::string(c.line) + "\r\n" + Next);
        ASSERT_EQ(sim.Published.size(), c.weight ? 1u : 0u) << c.line;
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.line;
        EXPECT_EQ(sim.Published[0].Motion, c.motion) << c.line;
    }
    TCasCIProtocol off = Make();
    TFrameLoopSim sim(off);
    sim.Feed("US,GS,+  80.5 kg\r\n" + Next);
    ASSERT_GE(sim.Published.size(), 1u);
    EXPECT_EQ(sim.Published[0].Motion, std::nullopt);
}

TEST(CasCI, OpeningInTheMiddleOfALineReadsTheNextWholeLine)
{
    // The port opens while "US,GS,+  12345 kg" is on the line: only its end arrives.
    TCasCIProtocol p = Make("CAS_MOTION=1");
    TFrameLoopSim sim(p);
    sim.Feed("45 kg\r\nUS,GS,+  12345 kg\r\n" + Next);
    ASSERT_EQ(sim.Published.size(), 1u);
    EXPECT_DOUBLE_EQ(sim.Published[0].Weight, 12.345);
    EXPECT_EQ(sim.Published[0].Motion, true);
}

TEST(CasCI, Cuts)
{
    struct Case { const char* name; std::string input; std::vector<double> weights; std::string rest; };
    const Case cases[] = {
        {"21 characters are not cut", "ST,GS,+  12.5 kg\r\n123", {}, "ST,GS,+  12.5 kg\r\n123"},
        {"22 characters cut the line", "ST,GS,+  12.5 kg\r\n1234", {0.0125}, "1234"},
        {"25 characters without CR LF stay", std::string(25, '1'), {}, std::string(25, '1')},
        {"26 characters without CR LF are emptied", std::string(26, '1'), {}, ""},
        {"a lone CR or LF ends nothing", "ST,GS,1\r2\n3 kg\r\n" + Next, {0.123}, Next},
        // The empty line ends the cycle; the next cycle cuts the line behind it.
        {"an empty line at the front is removed", "\r\n" + Next + Next, {0.0}, Next},
    };
    for (const Case& c : cases) {
        TCasCIProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Weights(), c.weights) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(CasCI, LongLineIsCutOnlyWhenItsEndIsAlreadyThere)
{
    const std::string line = "ST,GS,NET,+    1234.5 kg\r\n" + Next;  // 24 + CR LF
    TCasCIProtocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(line);
    bytes.FeedBytewise(line);
    ASSERT_EQ(whole.Published.size(), 1u);
    EXPECT_DOUBLE_EQ(whole.Published[0].Weight, 1.2345);
    EXPECT_EQ(bytes.Weights(), whole.Weights());
    // Byte by byte the 26th character empties the buffer before the LF is in.
    const std::string tooLong = "ST,GS,NET,+     1234.5 kg\r\n" + Next;  // 25 + CR LF
    TCasCIProtocol c = Make();
    TFrameLoopSim late(c);
    late.FeedBytewise(tooLong);
    EXPECT_TRUE(late.Published.empty());
    TCasCIProtocol d = Make();
    TFrameLoopSim early(d);
    early.Feed(tooLong);
    ASSERT_EQ(early.Published.size(), 1u);
    EXPECT_DOUBLE_EQ(early.Published[0].Weight, 1.2345);
}

TEST(CasCI, SameWeightsWholeOrBytewise)
{
    std::string stream;
    for (int i = 0; i < 30; ++i)
        stream += (i % 3 ? "ST,GS,+ " : "US,GS,- ") + std::to_string(i * 7) + " kg\r\n";
    TCasCIProtocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(stream);
    bytes.FeedBytewise(stream);
    EXPECT_EQ(whole.Weights(), bytes.Weights());
    // Lines of 14 to 16 characters: the last one waits for the start of the next.
    EXPECT_EQ(whole.Weights().size(), 29u);
}
