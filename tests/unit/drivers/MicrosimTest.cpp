// Mikrosim 0601-B: fixed-width lines of 13 characters.
#include "server/drivers/CommHardMicrosimT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// Builds a protocol from settings text; an empty string leaves every key at its fallback.
TMicrosimProtocol Make(const char* config = "")
{
    return TMicrosimProtocol(TPortSettings(config));
}

// Appends the CR LF that ends each 13-character line, so a whole line on the wire is 15
// characters.
std::string L(const std::string& line)
{
    return line + "\r\n";
}

} // namespace

TEST(Microsim, KeysAndFallbacks)
{
    // TIME_OUT is read in seconds and kept in milliseconds, so TIME_OUT=2 gives 2000 and a missing
    // key gives 3000.
    struct Case { const char* config; bool motion; uint32_t timeOut; uint32_t baud; };
    // BAUD_RATE is an index: 0 to 6 pick 1200 to 38400, while 7, -1 and text fall back to 9600;
    // 262 keeps only its low 8 bits, 6, and reads as 38400.
    const Case cases[] = {
        {"", false, 3000, 9600},
        {"MICROSIM_0601_BAUD_RATE=0", false, 3000, 1200},
        {"MICROSIM_0601_BAUD_RATE=1", false, 3000, 2400},
        {"MICROSIM_0601_BAUD_RATE=2", false, 3000, 4800},
        {"MICROSIM_0601_BAUD_RATE=3", false, 3000, 9600},
        {"MICROSIM_0601_BAUD_RATE=4", false, 3000, 14400},
        {"MICROSIM_0601_BAUD_RATE=5", false, 3000, 19200},
        {"MICROSIM_0601_BAUD_RATE=6", false, 3000, 38400},
        {"MICROSIM_0601_BAUD_RATE=7", false, 3000, 9600},
        {"MICROSIM_0601_BAUD_RATE=262", false, 3000, 38400},  // low 8 bits: 6
        {"MICROSIM_0601_BAUD_RATE=-1", false, 3000, 9600},
        {"MICROSIM_0601_BAUD_RATE=fast", false, 3000, 9600},
        {"MICROSIM_0601_MOTION=1\nMICROSIM_0601_TIME_OUT=0", true, 0, 9600},
        {"MICROSIM_0601_TIME_OUT=2", false, 2000, 9600},
    };
    for (const Case& c : cases) {
        TMicrosimProtocol p = Make(c.config);
        EXPECT_EQ(p.MotionEnabled(), c.motion) << c.config;
        EXPECT_EQ(p.TimeOutMs(), c.timeOut) << c.config;
        EXPECT_EQ(p.BaudRate(), c.baud) << c.config;
        // DTR stays off whatever the settings hold.
        EXPECT_FALSE(p.Dtr());
    }
}

TEST(Microsim, Decodes)
{
    // No weight (nullopt): the line holds no reading and publishes nothing.
    struct Case { const char* line; std::optional<double> weight; bool motion; };
    // Counting from 1, the weight field starts at position 3, position 10 carries the motion mark
    // "?", and positions 11 to 13 must read "BT " in either case for the weight to be taken,
    // otherwise 0 t is published; inner blanks vanish, so "1 250" reads 1250.
    const Case cases[] = {
        {"01  1.250 BT ", 1.25, false},
        {"01 -0.040 BT ", -0.04, false},
        {"01  1.250 bt ", 1.25, false},
        {"01  1.250?BT ", 1.25, true},
        {"01  1 250 BT ", 1250.0, false},  // inner blanks are dropped
        {"01 +1.250 BT ", 1.25, false},    // a "+" sign in front
        {"0199999.9 BT ", 99999.9, false},
        // The indicator's mode: a weight not offered for taking reads 0 t.
        {"01  1.250 NT ", 0.0, false},
        {"01  1.250?NT ", 0.0, true},      // motion still follows position 10
        {"01  1.250 BT.", 0.0, false},
        {"01       BT  ", 0.0, false},     // shifted: position 11 is no "B"
        {"01  x.xxx NT ", 0.0, false},
        // A weight field that does not convert.
        {"01 +-1.25 BT ", std::nullopt, false},
        {"01  1,250 BT ", std::nullopt, false},     // "," is no decimal point
        {"01  1.2A0 BT ", std::nullopt, false},
        {"01     -  BT ", std::nullopt, false},
        {"01       ?BT ", std::nullopt, false},
        {"01  1.2.5 BT ", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Motion is switched on so that the "?" at position 10 reaches Published.
        TMicrosimProtocol p = Make("MICROSIM_0601_MOTION=1");
        TFrameLoopSim sim(p);
        sim.Feed(L(c.line));
        // A wrong mode still publishes 0 t, while a weight field that fails to convert publishes
        // nothing, so the count is 1 or 0.
        ASSERT_EQ(sim.Published.size(), c.weight ? 1u : 0u) << c.line;
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.line;
        EXPECT_EQ(sim.Published[0].Motion, c.motion) << c.line;
    }
    // With the motion key missing, Motion stays empty even though the line carries "?".
    TMicrosimProtocol off = Make();
    TFrameLoopSim sim(off);
    sim.Feed(L("01  1.250?BT "));
    ASSERT_EQ(sim.Published.size(), 1u);
    EXPECT_EQ(sim.Published[0].Motion, std::nullopt);
}

TEST(Microsim, Cuts)
{
    // 15 characters: 13 of text, then CR LF.
    const std::string good = L("01  1.250 BT ");
    struct Case { const char* name; std::string input; size_t frames; int dropped; std::string rest; };
    // A line is cut at its LF; text of any length other than 13 before CR LF counts in Dropped,
    // while an empty line does not. Without CR LF, 25 characters wait and a 26th empties the
    // buffer. Losing the first byte leaves 12 characters, so only that line is dropped.
    const Case cases[] = {
        {"a whole line is cut when its LF arrives", good, 1, 0, ""},
        {"14 characters wait", good.substr(0, 14), 0, 0, good.substr(0, 14)},
        {"a 12-character fragment is dropped", L("1  1.250 BT ") + good, 1, 1, ""},
        {"a 14-character line is dropped", L("001  1.250 BT ") + good, 1, 1, ""},
        {"25 characters without CR LF stay", std::string(25, '1'), 0, 0, std::string(25, '1')},
        {"26 characters without CR LF are emptied", std::string(26, '1'), 0, 0, ""},
        {"an empty line is removed", "\r\n" + good, 1, 0, ""},
        {"a lost byte drops that line only", good.substr(1) + good + good, 2, 1, ""},
    };
    for (const Case& c : cases) {
        TMicrosimProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Published.size(), c.frames) << c.name;
        EXPECT_EQ(sim.Dropped, c.dropped) << c.name;
        // Buffer keeps whatever has not been cut yet.
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(Microsim, SameWeightsWholeOrBytewise)
{
    std::string stream;
    for (int i = 0; i < 25; ++i) {
        char line[16];
        // "01", a 7-wide weight with 3 decimals, "?" on every fourth line or a blank, "BT " and CR
        // LF make 15 characters, which with the terminator fit in 16.
        std::snprintf(line, sizeof line, "01%7.3f%cBT \r\n", i * 0.125, i % 4 ? ' ' : '?');
        stream += line;
    }
    TMicrosimProtocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(stream);
    // FeedBytewise hands the stream over one byte at a time; both feeds must yield the same
    // weights.
    bytes.FeedBytewise(stream);
    EXPECT_EQ(whole.Weights(), bytes.Weights());
    EXPECT_EQ(whole.Weights().size(), 25u);  // a whole line never waits for the next
    // The last line, i = 24, carries 24 × 0.125 = 3.000.
    EXPECT_DOUBLE_EQ(whole.Weights()[24], 3.0);
}
