// RiceLake 520: STX, 11 characters, CR; "K" at 9 for kilograms, "M" at 11 for motion.
#include "server/drivers/CommHardRiceLakeT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {

// Builds the protocol from settings text; the default leaves motion off.
TRiceLakeProtocol Make(const char* config = "")
{
    return TRiceLakeProtocol(TPortSettings(config));
}

// Wraps an 11-character payload in STX and CR, 13 characters in all.
std::string M(const std::string& payload)
{
    return "\x02" + payload + "\r";
}

// What follows a message so that it gets cut: part of the next one.
const std::string Tail = "\x02     ";

} // namespace

TEST(RiceLake, KeysAndFallbacks)
{
    // The time-out key counts seconds: missing gives 3000 ms, 0 gives 0 and 20 gives 20000.
    EXPECT_EQ(Make().TimeOutMs(), 3000u);
    EXPECT_FALSE(Make().MotionEnabled());
    EXPECT_EQ(Make("RICELAKE_TIME_OUT=0").TimeOutMs(), 0u);
    EXPECT_EQ(Make("RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0").TimeOutMs(), 3000u);
    EXPECT_EQ(Make("ricelake_time_out=20").TimeOutMs(), 20000u);
    // -5 × 1000 lands in an unsigned value, so the expected number wraps around.
    EXPECT_EQ(Make("RICELAKE_TIME_OUT=-5").TimeOutMs(), static_cast<uint32_t>(-5000));
    // Only exactly "1" switches motion on, and of two lines the first one wins.
    EXPECT_TRUE(Make("RICELAKE_MOTION=1").MotionEnabled());
    EXPECT_FALSE(Make("RICELAKE_MOTION=01").MotionEnabled());
    EXPECT_FALSE(Make("RICELAKE_MOTION=true").MotionEnabled());
    EXPECT_FALSE(Make("RICELAKE_MOTION= 1").MotionEnabled());
    EXPECT_TRUE(Make("RICELAKE_MOTION=1\nRICELAKE_MOTION=0").MotionEnabled());
    // 9600 baud and DTR off by default.
    EXPECT_EQ(Make().BaudRate(), 9600u);
    EXPECT_FALSE(Make().Dtr());
}

TEST(RiceLake, Decodes)
{
    // No weight (nullopt): the message holds no reading and publishes nothing.
    struct Case { const char* payload; std::optional<double> weight; bool motion; };
    // Counting from 1, the payload is upper-cased first; "K" at position 9 divides the number by
    // 1000 and any other letter there keeps tonnes, "M" at 11 marks motion, and every digit
    // anywhere joins the number, so "   120  K 9" reads 1209 / 1000 = 1.209. No digits, two points
    // or an inner "-" publish nothing.
    const Case cases[] = {
        {"  1234.5KG ", 1.2345, false},
        {"  1234.5kG ", 1.2345, false},
        {"  1234.5T  ", 1234.5, false},
        {"  1234.5LG ", 1234.5, false},   // only "K" at 9 means kilograms
        {"  1234.5 KG", 1234.5, false},   // "K" at 10 is no unit
        {" -1234.5KG ", -1.2345, false},
        {"  1234.5KGM", 1.2345, true},
        {"  1234.5KGm", 1.2345, true},    // upper-cased first
        {"   120 L1G ", 1201.0, false},   // a digit anywhere is part of the number
        {"   120  K 9", 1.209, false},
        {"  ----- K G", std::nullopt, false},      // no digits
        {"  12.3.4 KG", std::nullopt, false},
        {"  12-34  KG", std::nullopt, false},
        {"  0.000 KGM", 0.0, true},
        {"\x01\xFF" "1000  K G", 1.0, false},
    };
    for (const Case& c : cases) {
        // Motion is on so that "M" reaches Published.
        TRiceLakeProtocol p = Make("RICELAKE_MOTION=1");
        TFrameLoopSim sim(p);
        // A message is cut only once more bytes follow it, hence the Tail.
        sim.Feed(M(c.payload) + Tail);
        ASSERT_EQ(sim.Published.size(), c.weight ? 1u : 0u) << c.payload;
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.payload;
        EXPECT_EQ(sim.Published[0].Motion, c.motion) << c.payload;
    }
    // Without the motion key Motion stays empty even with "M" at position 11.
    TRiceLakeProtocol off = Make();
    TFrameLoopSim sim(off);
    sim.Feed(M("  1234.5KGM") + Tail);
    ASSERT_EQ(sim.Published.size(), 1u);
    EXPECT_EQ(sim.Published[0].Motion, std::nullopt);
}

TEST(RiceLake, Cuts)
{
    const std::string good = M("  1234.5KG ");
    struct Case { const char* name; std::string input; size_t frames; int dropped; std::string rest; };
    // 17 buffered characters wait, while good plus the 6-character Tail (19) cuts the message and
    // leaves Tail behind. A payload of other than 11 characters counts in Dropped; bytes before an
    // STX, or up to a CR with no STX, go without counting; 30 characters without CR stay and a
    // 31st clears them.
    const Case cases[] = {
        {"a lone message waits", good, 0, 0, good},
        {"17 characters still wait", good + "\x02" "123", 0, 0, good + "\x02" "123"},
        {"18 characters cut it", good + Tail, 1, 0, Tail},
        {"a 10-character payload is dropped", M("  234.5 KG") + good + Tail, 1, 1, Tail},
        {"a 12-character payload is dropped", M("  11234.5 KG") + good + Tail, 1, 1, Tail},
        {"bytes before the STX go", "xx" + good + Tail, 1, 0, Tail},
        {"a CR without STX throws away everything up to it", "12\r" + good + Tail, 1, 0, Tail},
        {"30 characters without CR stay", std::string(30, '1'), 0, 0, std::string(30, '1')},
        {"31 characters without CR are cleared", std::string(31, '1'), 0, 0, ""},
        {"an STX without CR is cleared past 30", "\x02" + std::string(30, '1'), 0, 0, ""},
    };
    for (const Case& c : cases) {
        TRiceLakeProtocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Published.size(), c.frames) << c.name;
        EXPECT_EQ(sim.Dropped, c.dropped) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
        // Each message that gets through is the 1.2345 t payload.
        for (const TPublished& pub : sim.Published)
            EXPECT_DOUBLE_EQ(pub.Weight, 1.2345) << c.name;
    }
}

TEST(RiceLake, SameWeightsWholeOrBytewise)
{
    std::string stream;
    for (int i = 0; i < 50; ++i) {
        char payload[16];
        // "%8.1f", then "K" when i is not a multiple of 3 or else "T", then "G", then "M" on every
        // fifth i: 11 characters. i = 1 gives -87.5 kg, so -0.0875 t.
        std::snprintf(payload, sizeof payload, "%8.1f%cG%c", i * 12.5 - 100, i % 3 ? 'K' : 'T',
                      i % 5 ? ' ' : 'M');
        stream += M(payload);
    }
    TRiceLakeProtocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(stream);
    bytes.FeedBytewise(stream);
    EXPECT_EQ(whole.Weights(), bytes.Weights());
    EXPECT_EQ(whole.Weights().size(), 49u);  // the last message waits for the next
    EXPECT_DOUBLE_EQ(whole.Weights()[1], -87.5 / 1000);
}
