// WE2110: frames between a start character and a one- or two-character end mark.
#include "server/drivers/CommHardWE2110T.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::string_literals;

namespace {

TWE2110Protocol Make(const char* config = "")
{
    return TWE2110Protocol(TPortSettings(config));
}

const std::string STX = "\x02", ETX = "\x03";

std::string F(const std::string& text)
{
    return STX + text + ETX;
}

// Filler frames that push a short frame past the cutting threshold.
std::string Pad()
{
    return F("0000 KG") + F("0000 KG");
}

} // namespace

TEST(WE2110, KeysAndFallbacks)
{
    struct Case { const char* config; bool motion; uint32_t timeOut; std::string start; std::string end; };
    const Case cases[] = {
        {"", false, 3000, "\x02", "\x03"},
        {"WE2110_MOTION=1\nWE2110_TIME_OUT=0", true, 0, "\x02", "\x03"},
        {"WE2110_TIME_OUT=10\nWE2110_ST_CHR=0\nWE2110_END_CH1=13\nWE2110_END_CH2=10", false, 10000, "", "\r\n"},
        {"WE2110_ST_CHR=1\nWE2110_END_CH1=4\nWE2110_END_CH2=0", false, 3000, "\x01", "\x04"},
        {"WE2110_ST_CHR=258\nWE2110_END_CH1=259\nWE2110_END_CH2=256", false, 3000, "\x02", "\x03"},  // low 8 bits
        // One unreadable mark sends all three back to STX ... ETX.
        {"WE2110_ST_CHR=0\nWE2110_END_CH1=13\nWE2110_END_CH2=x", false, 3000, "\x02", "\x03"},
        {"WE2110_ST_CHR=0\nWE2110_END_CH1=13", false, 3000, "\x02", "\x03"},
        {"WE2110_MOTION=yes\nWE2110_TIME_OUT=3s", false, 3000, "\x02", "\x03"},
    };
    for (const Case& c : cases) {
        TWE2110Protocol p = Make(c.config);
        EXPECT_EQ(p.MotionEnabled(), c.motion) << c.config;
        EXPECT_EQ(p.TimeOutMs(), c.timeOut) << c.config;
        EXPECT_EQ(p.StartChars(), c.start) << c.config;
        EXPECT_EQ(p.EndChars(), c.end) << c.config;
        EXPECT_EQ(p.BaudRate(), 9600u);
        EXPECT_FALSE(p.Dtr());
    }
}

TEST(WE2110, Decodes)
{
    // No weight (nullopt): the frame holds no reading and publishes nothing.
    struct Case { const char* text; std::optional<double> weight; std::optional<bool> motion; };
    const Case cases[] = {
        {"1234 KG", 1.234, false}, {"1.234", 1.234, false}, {"1234", 1.234, false},
        {"1000 LB", 0.453599, false}, {"2.5 T", 2.5, false}, {"-  250 kg", -0.25, false},
        {"+ 250 kg", 0.25, false},
        {"12.5KG", 12.5, false},          // no blank before the unit: no unit word
        {"  12.5 t M", 12.5, true},        // "M" anywhere sets motion
        {"M 12.5 t", 12.5, true},
        {"1234 kgm", 1.234, true},
        {"1\x01" "2\x7F" "3 KG", 0.123, false},  // control characters vanish before reading
        {"- 5 LB", -5 * 0.453599 / 1000, false},
        // The digits must be one number.
        {"MMM", std::nullopt, std::nullopt},
        {"1.2.3 KG", std::nullopt, std::nullopt},
        {"12-3 KG", std::nullopt, std::nullopt},
        {"7  1234 KG", std::nullopt, std::nullopt},
        {"50 KG 3", std::nullopt, std::nullopt},
        {"-+5 KG", std::nullopt, std::nullopt},
        {"- KG M", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TWE2110Protocol p = Make("WE2110_MOTION=1");
        TFrameLoopSim sim(p);
        sim.Feed(F(c.text) + Pad());
        ASSERT_EQ(sim.Published.size(), c.weight ? 2u : 1u) << c.text;   // the first pad frame follows
        if (!c.weight)
            continue;
        EXPECT_DOUBLE_EQ(sim.Published[0].Weight, *c.weight) << c.text;
        EXPECT_EQ(sim.Published[0].Motion, c.motion) << c.text;
    }
}

TEST(WE2110, MotionKeyOffNeverWritesMotion)
{
    TWE2110Protocol p = Make();
    TFrameLoopSim sim(p);
    sim.Feed(F("1234 KG M") + Pad());
    ASSERT_GE(sim.Published.size(), 1u);
    EXPECT_EQ(sim.Published[0].Motion, std::nullopt);
    EXPECT_DOUBLE_EQ(sim.Published[0].Weight, 1.234);
}

TEST(WE2110, CutsWithStartMark)
{
    struct Case { const char* name; std::string input; std::vector<double> weights; std::string rest; };
    const Case cases[] = {
        {"a frame of 9 characters waits", F("1234 KG"), {}, F("1234 KG")},
        {"a frame is cut once the buffer holds 10", F("1234 KG") + "x", {1.234}, "x"},
        {"10 characters without start are emptied", "0123456789", {}, ""},
        {"9 characters without start stay", "012345678", {}, "012345678"},
        {"16 characters after the start stay", "ab" + STX + std::string(16, '1'), {}, STX + std::string(16, '1')},
        {"17 characters after the start empty the buffer", STX + std::string(17, '1'), {}, ""},
        {"noise between frames is dropped", F("1 KG") + "junk" + F("2 KG") + "junk" + F("3 KG"),
         {0.001, 0.002, 0.003}, ""},
        {"an end mark before the start goes with what precedes the start",
         "12" + ETX + "34" + F("1234 KG") + "x", {1.234}, "x"},
        // The empty frame ends the cycle; the next cycle cuts the frame behind it.
        {"start then end gives an empty frame", STX + ETX + F("1234 KG") + "x", {1.234}, "x"},
    };
    for (const Case& c : cases) {
        TWE2110Protocol p = Make();
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Weights(), c.weights) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(WE2110, EmptyFrameEndsTheCycle)
{
    TWE2110Protocol p = Make();
    std::string buffer = STX + ETX + F("1234 KG") + "x";
    EXPECT_EQ(p.ExtractFrame(buffer), "");
    EXPECT_EQ(buffer, F("1234 KG") + "x");
}

TEST(WE2110, CutsWithoutStartMark)
{
    // Without a start mark the text in front of the first end mark may be the tail of a frame
    // whose front was missed: it never counts.
    const char* crlf = "WE2110_ST_CHR=0\nWE2110_END_CH1=13\nWE2110_END_CH2=10";
    struct Case { const char* name; std::string input; std::vector<double> weights; std::string rest; };
    const Case cases[] = {
        {"lines are cut at the end mark, the first one is a possible tail",
         "1.5 T\r\n2.5 T\r\n3.5 T\r\n4.5 T\r\n", {2.5, 3.5}, "4.5 T\r\n"},
        {"the tail of a frame does not count", "34 KG\r\n  1234 KG\r\n" + std::string(10, ' '), {1.234},
         std::string(10, ' ')},
        {"an end mark in front: the next frame is whole", "\r\n7 KG\r\n" + std::string(10, ' '), {0.007},
         std::string(10, ' ')},
        {"letters in front of a frame are no part of its number",
         "\r\nxx7 KG\r\n" + std::string(10, ' '), {0.007}, std::string(10, ' ')},
        {"a stray digit in front of a frame spoils its number",
         "\r\n7  1234 KG\r\n2 KG\r\n" + std::string(10, ' '), {0.002}, std::string(10, ' ')},
        {"17 characters without an end mark stay", std::string(17, '5'), {}, std::string(17, '5')},
        {"18 characters without an end mark are emptied", std::string(18, '5'), {}, ""},
        {"the first end character alone ends nothing", "\r\n1\r2 KG\r\n" + std::string(10, ' '), {0.012},
         std::string(10, ' ')},
    };
    for (const Case& c : cases) {
        TWE2110Protocol p = Make(crlf);
        TFrameLoopSim sim(p);
        sim.Feed(c.input);
        EXPECT_EQ(sim.Weights(), c.weights) << c.name;
        EXPECT_EQ(sim.Buffer, c.rest) << c.name;
    }
}

TEST(WE2110, WithoutStartMarkTheFrameAfterABufferClearMayBeATail)
{
    TWE2110Protocol p = Make("WE2110_ST_CHR=0\nWE2110_END_CH1=13\nWE2110_END_CH2=0");
    TFrameLoopSim sim(p);
    sim.Feed("\r  1 KG\r  2 KG\r  3 KG\r");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{0.001, 0.002}));
    sim.Feed(std::string(18, '5'));   // cuts the waiting frame; then no end mark: emptied
    EXPECT_EQ(sim.Buffer, "");
    sim.Feed("34 KG\r  6 KG\r  7 KG\r  8 KG\r");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{0.001, 0.002, 0.003, 0.006, 0.007}));
}

TEST(WE2110, LongTextIsCutOnlyWhenItsEndIsAlreadyThere)
{
    // 20 characters of text: too long for the bound of 16 after the start character.
    const std::string longFrame = F("        1234.5 T  ") + Pad();
    TWE2110Protocol whole = Make();
    TFrameLoopSim a(whole);
    a.Feed(longFrame);
    ASSERT_GE(a.Published.size(), 1u);
    EXPECT_DOUBLE_EQ(a.Published[0].Weight, 1234.5);

    // Arriving byte by byte, the bound is exceeded before the end mark arrives.
    TWE2110Protocol bytewise = Make();
    TFrameLoopSim b(bytewise);
    b.FeedBytewise(longFrame);
    ASSERT_GE(b.Published.size(), 1u);
    EXPECT_DOUBLE_EQ(b.Published[0].Weight, 0.0);  // the first pad frame
}

TEST(WE2110, StartCharacterEqualToTheOnlyEndCharacter)
{
    // Start and end are both "|": each frame brings its own pair. The end is looked for
    // behind the start character.
    TWE2110Protocol p = Make("WE2110_ST_CHR=124\nWE2110_END_CH1=124\nWE2110_END_CH2=0");
    TFrameLoopSim sim(p);
    sim.Feed("|1.5 T||2.5 T||3.5 T|");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(sim.Buffer, "|3.5 T|");  // 7 characters: waits for more
    sim.Feed("xyz");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(sim.Buffer, "xyz");

    // A start without its end stays bounded like any other.
    TWE2110Protocol q = Make("WE2110_ST_CHR=124\nWE2110_END_CH1=124\nWE2110_END_CH2=0");
    TFrameLoopSim open(q);
    open.Feed("|" + std::string(16, '1'));
    EXPECT_EQ(open.Buffer.size(), 17u);
    open.Feed("1");
    EXPECT_EQ(open.Buffer, "");

    // Byte by byte the frames come out just the same.
    TWE2110Protocol r = Make("WE2110_ST_CHR=124\nWE2110_END_CH1=124\nWE2110_END_CH2=0");
    TFrameLoopSim bytes(r);
    bytes.FeedBytewise("|1.5 T||2.5 T||3.5 T|xyz");
    EXPECT_EQ(bytes.Weights(), (std::vector<double>{1.5, 2.5, 3.5}));
}

TEST(WE2110, StartCharacterEqualToTheFirstOfTwoEndCharacters)
{
    // Start "|", end "|" CR: a "|" followed by CR is a frame's end; met before any start
    // (the stream began inside a frame) it is dropped with what precedes it.
    TWE2110Protocol p = Make("WE2110_ST_CHR=124\nWE2110_END_CH1=124\nWE2110_END_CH2=13");
    TFrameLoopSim sim(p);
    sim.Feed("34 KG|\r|1.5 T|\r|2.5 T|\r|3.5 T|\r");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(sim.Buffer, "|3.5 T|\r");
    sim.Feed("|4");
    EXPECT_EQ(sim.Weights(), (std::vector<double>{1.5, 2.5, 3.5}));

    // Noise full of "|" CR pairs never lets the buffer grow.
    TWE2110Protocol q = Make("WE2110_ST_CHR=124\nWE2110_END_CH1=124\nWE2110_END_CH2=13");
    TFrameLoopSim noise(q);
    for (int i = 0; i < 100; ++i) {
        noise.Feed("|\r|\r|\r");
        EXPECT_LE(noise.Buffer.size(), q.BufferBound());
    }
}

TEST(WE2110, SameWeightsWholeOrBytewise)
{
    std::string stream;
    for (int i = 0; i < 20; ++i)
        stream += "junk" + F(std::to_string(i * 10) + " KG");
    TWE2110Protocol a = Make(), b = Make();
    TFrameLoopSim whole(a), bytes(b);
    whole.Feed(stream);
    bytes.FeedBytewise(stream);
    // In one chunk the noise in front of the last frame lifts the buffer over the cutting
    // threshold; byte by byte that noise is gone before the frame's end arrives, and the
    // last frame (8 characters) waits for the next bytes.
    EXPECT_EQ(whole.Weights().size(), 20u);
    EXPECT_EQ(bytes.Weights().size(), 19u);
    bytes.FeedBytewise("ju");
    EXPECT_EQ(whole.Weights(), bytes.Weights());
}
