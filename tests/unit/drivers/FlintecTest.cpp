// Flintec FT: STX, 15 characters, CR; status bits for decimal point, sign and motion.
#include "server/drivers/CommHardFlintecT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// An empty settings text leaves every key at its fallback.
TFlintecProtocol Make(const char* config = "")
{
    return TFlintecProtocol(TPortSettings(config));
}

// A message: status characters, one unused character, the 6-character weight field and
// 6 unused characters.
std::string M(char status1, char status2, const std::string& field)
{
    // The message has 2 + 1 + 6 + 6 = 15 characters between STX and CR, the length the Cuts cases
    // compare against 14 and 16.
    return "\x02" + std::string{status1, status2, ' '} + field + "kg  00" + "\r";
}

} // namespace

// FLINTEC_FT_ED is taken as given, including -1, and a non-numeric value falls back to 0. The
// timeout is in seconds times 1000, otherwise 3000. The baud rate and DTR stay the same whatever
// the keys.
TEST(Flintec, KeysAndFallbacks)
{
    struct Case { const char* config; bool motion; int32_t unit; uint32_t timeOut; };
    const Case cases[] = {
        {"", false, 0, 3000},
        {"FLINTEC_FT_MOTION=1\nFLINTEC_FT_ED=1\nFLINTEC_FT_TIME_OUT=0", true, 1, 0},
        {"FLINTEC_FT_ED=2", false, 2, 3000},
        {"FLINTEC_FT_ED=-1", false, -1, 3000},
        {"FLINTEC_FT_ED=t\nFLINTEC_FT_TIME_OUT=x", false, 0, 3000},
        {"FLINTEC_FT_TIME_OUT=9", false, 0, 9000},
    };
    for (const Case& c : cases) {
        TFlintecProtocol p = Make(c.config);
        EXPECT_EQ(p.MotionEnabled(), c.motion) << c.config;
        EXPECT_EQ(p.WeightUnit(), c.unit) << c.config;
        EXPECT_EQ(p.TimeOutMs(), c.timeOut) << c.config;
        EXPECT_EQ(p.BaudRate(), 9600u);
        EXPECT_FALSE(p.Dtr());
    }
}

// The first status character sets the scale together with FLINTEC_FT_ED, for example field 001234
// with '3' gives 0.1234 at unit 0 and 123.4 at unit 1. Only its low bits count, so '\x0B' reads
// like '3'. In the second status character bit 0x02 makes the weight negative, and bit 0x08 is
// reported as motion only when the motion key is on.
TEST(Flintec, Decodes)
{
    // No weight (nullopt): the message holds no reading and publishes nothing.
    struct Case { const char* config; std::string message; std::optional<double> weight; std::optional<bool> motion; };
    const Case cases[] = {
        {"", M('3', ' ', "001234"), 0.1234, std::nullopt},
        {"FLINTEC_FT_ED=1", M('3', ' ', "001234"), 123.4, std::nullopt},
        {"", M('2', ' ', "001234"), 1.234, std::nullopt},
        {"", M('0', ' ', "001234"), 1.234, std::nullopt},
        {"FLINTEC_FT_ED=1", M('4', ' ', "001234"), 12.34, std::nullopt},
        {"FLINTEC_FT_ED=1", M('5', ' ', "001234"), 1.234, std::nullopt},
        {"FLINTEC_FT_ED=1", M('6', ' ', "001234"), 0.1234, std::nullopt},
        {"FLINTEC_FT_ED=1", M('7', ' ', "001234"), 0.01234, std::nullopt},
        {"FLINTEC_FT_ED=1", M('7', ' ', "     5"), 0.00005, std::nullopt},
        {"FLINTEC_FT_ED=1", M('\x33', ' ', "001234"), 123.4, std::nullopt},   // bits above the code
        {"FLINTEC_FT_ED=1", M('\x0B', ' ', "001234"), 123.4, std::nullopt},
        {"FLINTEC_FT_ED=2", M('3', '\x22', "001234"), -123.4, std::nullopt},  // sign bit
        {"FLINTEC_FT_ED=-1", M('3', ' ', "-01234"), 123.4, std::nullopt},     // "-" in the field is dropped
        {"", M('3', ' ', "000000"), 0.0, std::nullopt},
        {"", M('3', ' ', "     0"), 0.0, std::nullopt},
        {"", M('3', ' ', "      "), std::nullopt, std::nullopt},              // a field without a digit
        {"", M('0', ' ', "      "), std::nullopt, std::nullopt},
        {"FLINTEC_FT_MOTION=1", M('7', '\x28', " -.-  "), std::nullopt, std::nullopt},
        {"FLINTEC_FT_MOTION=1", M('0', '\x28', "001000"), 1.0, true},         // motion bit
        {"FLINTEC_FT_MOTION=1", M('0', '\x20', "001000"), 1.0, false},
        {"FLINTEC_FT_MOTION=1", M('0', '\x2A', "001000"), -1.0, true},
        {"", M('0', '\x28', "001000"), 1.0, std::nullopt},                    // key off
    };
    for (const Case& c : cases) {
        TFlintecProtocol p = Make(c.config);
        TFrameLoopSim sim(p);
        // The trailing STX is needed because a message alone is not cut (see Cuts); it starts a
        // message that never completes here.
        sim.Feed(c.message + "\x02");
        // ASSERT ends this case on a count mismatch, so Published[0] is never read from an empty
        // vector.
        ASSERT_EQ(sim.Published.size(), c.weight ? 1u : 0u) << c.message;
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.message;
        EXPECT_EQ(sim.Published[0].Motion, c.motion) << c.message;
    }
}

// frames counts published readings, and dropped counts cut frames that Accept rejected. A payload
// of 14 or 16 characters is cut but rejected, and the good message behind it is still published
// because "x" follows it. Without a CR the buffer is kept up to 50 characters and cleared at 51.
TEST(Flintec, Cuts)
{
    const std::string good = M('0', ' ', "001234");
    struct Case { const char* name; std::string input; size_t frames; int dropped; std::string rest; };
    const Case cases[] = {
        {"a lone message waits", good, 0, 0, good},
        {"one more byte cuts it", good + "\x02", 1, 0, "\x02"},
        {"a 14-character payload is dropped", "\x02" + good.substr(2) + good + "x", 1, 1, "x"},
        {"a 16-character payload is dropped", "\x02" "0" + good.substr(1) + good + "x", 1, 1, "x"},
        {"bytes before the STX go", "noise" + good + "x", 1, 0, "x"},
        {"a CR before any STX trims through it", "abc\rdef" + good + "x", 1, 0, "x"},
        {"50 characters without CR stay", std::string(50, '\x02'), 0, 0, std::string(50, '\x02')},
        {"51 characters without CR are cleared", std::string(51, '1'), 0, 0, ""},
    };
    for (const Case& c : cases) {
        TFlintecProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Published.size(), c.frames) << c.name;
        EXPECT_EQ(sim.Dropped, c.dropped) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(Flintec, CrBeforeStxEndsTheCycle)
{
    TFlintecProtocol p = Make();
    const std::string good = M('0', ' ', "001234");
    std::string buffer = "abc\r" + good + "x";
    // A single call with a CR before any STX returns nothing and only trims through the CR, so the
    // good message waits for a later call.
    EXPECT_EQ(p.ExtractFrame(buffer), "");
    EXPECT_EQ(buffer, good + "x");
}

TEST(Flintec, SameWeightsWholeOrBytewise)
{
    std::string stream;
    for (int i = 0; i < 40; ++i) {
        char field[8];
        std::snprintf(field, sizeof field, "%06d", i * 37);
        // The first status character cycles through '0'..'7' and every odd message sets the sign
        // bit. Of the 40 messages, 39 publish.
        stream += M(static_cast<char>('0' + i % 8), i % 2 ? '\x22' : ' ', field);
    }
    TFlintecProtocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(stream);
    bytes.FeedBytewise(stream);
    EXPECT_EQ(whole.Weights(), bytes.Weights());
    EXPECT_EQ(whole.Weights().size(), 39u);  // the last message waits for the next
}
