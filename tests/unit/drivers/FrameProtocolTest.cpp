// The protocol factory: one protocol per model number, each with its port settings and
// the fallbacks of an empty settings list.
#include "server/drivers/FrameProtocol.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <cstdio>

// Only BU4263Mx sends a request; the others only listen. Tenzo alone raises DTR. BU4263Mx and
// Tenzo wait 5000 ms and the rest 3000. BufferBound matches the model tests, for example 25 for
// CAS CI and 50 for Flintec.
TEST(FrameProtocol, EveryModelWithAnEmptySettingsList)
{
    struct Case { int model; uint32_t baud; bool dtr; uint32_t timeOut; uint32_t period; size_t bound; };
    const Case cases[] = {
        {htBU4263Mx, 9600, false, 5000, 0, 5},
        {htWE2110, 9600, false, 3000, 0, 17},
        {htCasCI, 9600, false, 3000, 0, 25},
        {htMicrosim, 9600, false, 3000, 0, 25},
        {htTenzo, 9600, true, 5000, 0, 2},
        {htFlintec, 9600, false, 3000, 0, 50},
        {htRiceLake, 9600, false, 3000, 0, 30},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IFrameProtocol> p = MakeProtocol(c.model, "");
        ASSERT_NE(p, nullptr) << c.model;
        EXPECT_EQ(p->BaudRate(), c.baud) << c.model;
        EXPECT_EQ(p->Dtr(), c.dtr) << c.model;
        EXPECT_EQ(p->TimeOutMs(), c.timeOut) << c.model;
        EXPECT_EQ(p->RequestPeriodMs(), c.period) << c.model;
        EXPECT_EQ(p->BufferBound(), c.bound) << c.model;
        EXPECT_EQ(p->Request().empty(), c.model != htBU4263Mx) << c.model;
    }
}

TEST(FrameProtocol, NoProtocolForOtherModelNumbers)
{
    EXPECT_EQ(MakeProtocol(-1, ""), nullptr);
    EXPECT_EQ(MakeProtocol(7, ""), nullptr);
    EXPECT_EQ(MakeProtocol(255, ""), nullptr);
}

// RiceLake keeps its 3000 ms fallback even with RICELAKE_TIME_OUT=3, so that key does not set its
// timeout. The trailing ";" only adds an empty settings line.
TEST(FrameProtocol, KeysOfAnotherModelAreIgnored)
{
    std::unique_ptr<IFrameProtocol> p = MakeProtocol(htRiceLake, "CAS_TIME_OUT=9;FLINTEC_FT_TIME_OUT=8");
    EXPECT_EQ(p->TimeOutMs(), 3000u);
    p = MakeProtocol(htRiceLake, "RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;");  // as the dialog writes it
    EXPECT_EQ(p->TimeOutMs(), 3000u);
}

TEST(FrameLoop, APassEndedByADropAsksForAnotherPass)
{
    // Noise with a false start "#", then a good frame: the first pass ends on the drop,
    // the second cuts the frame, the third finds nothing to do.
    std::unique_ptr<IFrameProtocol> p = MakeProtocol(htBU4263Mx, "");
    // The length 14 is given explicitly because the bytes include NULs, which would end a string
    // built from the pointer alone.
    std::string buffer = std::string("xx#A\x01\x02\x00$#J\xD2\x04\x00$", 14);
    std::vector<double> weights;
    auto cut = [&](bool& shrank) { return CutFrame(*p, buffer, shrank); };
    auto publish = [&](const TFrameResult& r) { weights.push_back(r.Weight); };
    // true means the pass ended on a drop and another pass may cut more.
    EXPECT_TRUE(ProcessFramesPass(*p, cut, publish));
    EXPECT_TRUE(weights.empty());
    EXPECT_FALSE(ProcessFramesPass(*p, cut, publish));
    EXPECT_EQ(weights, std::vector<double>{12.34});
    EXPECT_EQ(buffer, "");
    EXPECT_FALSE(ProcessFramesPass(*p, cut, publish));
}

TEST(FrameLoop, RejectedFramesDoNotEndThePass)
{
    std::unique_ptr<IFrameProtocol> p = MakeProtocol(htRiceLake, "");
    // The "short" frame and the trailing STX with spaces publish nothing, yet the two good frames
    // between them are still read. Readings come out divided by 1000, so 1234.5 gives 1.2345.
    std::string buffer = "\x02" "short\r" "\x02" "  1234.5KG \r" "\x02" "  2000.0KG \r" "\x02" "      ";
    std::vector<double> weights;
    EXPECT_FALSE(ProcessFramesPass(
        *p, [&](bool& shrank) { return CutFrame(*p, buffer, shrank); },
        [&](const TFrameResult& r) { weights.push_back(r.Weight); }));
    EXPECT_EQ(weights, (std::vector<double>{1.2345, 2.0}));
}

TEST(FrameLoop, AStopEndsThePassAndLeavesTheRestOfTheBuffer)
{
    // The stop is raised by the publish step of the first reading: the pass ends before the
    // next cut, reports no further pass, and the second frame stays in the buffer.
    std::unique_ptr<IFrameProtocol> p = MakeProtocol(htRiceLake, "");
    const std::string second = "\x02" "  2000.0KG \r";
    std::string buffer = "\x02" "  1234.5KG \r" + second;
    std::vector<double> weights;
    bool stopping = false;
    EXPECT_FALSE(ProcessFramesPass(
        *p, [&](bool& shrank) { return CutFrame(*p, buffer, shrank); },
        [&](const TFrameResult& r) {
            weights.push_back(r.Weight);
            stopping = true;
        },
        [&] { return stopping; }));
    EXPECT_EQ(weights, std::vector<double>{1.2345});
    EXPECT_EQ(buffer, second);
}

namespace {

// A stream of valid frames of `model`, weights stepping through positive and negative
// values, with a motion mark now and then.
std::string ValidStream(int model, int count)
{
    std::string s;
    char text[64];
    for (int i = 0; i < count; ++i) {
        // w runs from -5000 to 14999 and a is its magnitude. For i = 1, w = 1237 - 5000 = -3763,
        // the value that the chunking test checks per model.
        int w = (i * 1237) % 20000 - 5000;
        int a = w < 0 ? -w : w;
        switch (model) {
        case htBU4263Mx: {
            // Masking to 24 bits keeps the low two bytes of w. Because |w| fits in 16 bits, the
            // top byte is 0xFF for negatives and 0 otherwise.
            int v = w & 0xFFFFFF;  // 24-bit two's complement
            s += std::string{'#', "JMNQ"[i % 4], static_cast<char>(v & 0xFF),
                             static_cast<char>((v >> 8) & 0xFF), static_cast<char>(w < 0 ? 0xFF : 0), '$'};
            break;
        }
        case htWE2110:
            std::snprintf(text, sizeof text, "\x02%6d KG%s\x03", w, i % 3 ? "" : " M");
            s += text;
            break;
        case htCasCI:
            // Every third line (i % 3 == 0) starts with "US", which the motion key reads as
            // motion. The sign is a separate character before the right-aligned magnitude.
            std::snprintf(text, sizeof text, "%s,GS,%c%7d kg\r\n", i % 3 ? "ST" : "US", w < 0 ? '-' : '+', a);
            s += text;
            break;
        case htMicrosim:
            // The magnitude is written with three decimals, and '?' replaces the space every third
            // frame as the motion mark.
            std::snprintf(text, sizeof text, "01%c%2d.%03d%cBT \r\n", w < 0 ? '-' : ' ', a / 1000, a % 1000,
                          i % 3 ? ' ' : '?');
            s += text;
            break;
        case htTenzo:
            // Three bytes of nibbles: the units digit with a sign nibble (0xF negative, 0xE
            // positive), then hundreds and tens, then ten-thousands and thousands.
            s += static_cast<char>((a % 10) << 4 | (w < 0 ? 0xF : 0xE));
            s += static_cast<char>((a / 100 % 10) << 4 | (a / 10 % 10));
            s += static_cast<char>((a / 10000 % 10) << 4 | (a / 1000 % 10));
            break;
        case htFlintec:
            // The second status character always has 0x20, gains 0x02 for a negative weight and
            // 0x08 every third frame for motion.
            std::snprintf(text, sizeof text, "\x02" "4%c %06dkg  00\r", (w < 0 ? 2 : 0) | (i % 3 ? 0x20 : 0x28), a);
            s += text;
            break;
        case htRiceLake:
            std::snprintf(text, sizeof text, "\x02%8dKG%c\r", w, i % 3 ? ' ' : 'M');
            s += text;
            break;
        }
    }
    return s;
}

// One settings list sets the motion keys of all models at once; the ";" separators become newlines
// in MakeProtocol.
const char* AllMotionKeys = "BU4263MX_MOTION=1;BU4253MX_ARRAY_COUNT=3;TENZO_BU4263_MOTION=1;"
                            "TENZO_BU4263_ARRAY_COUNT=3;WE2110_MOTION=1;CAS_MOTION=1;"
                            "MICROSIM_0601_MOTION=1;FLINTEC_FT_MOTION=1;RICELAKE_MOTION=1";

// Weight and motion are paired so that the chunking comparisons cover both.
std::vector<std::pair<double, std::optional<bool>>> Results(const TFrameLoopSim& sim)
{
    std::vector<std::pair<double, std::optional<bool>>> r;
    for (const TPublished& p : sim.Published)
        r.emplace_back(p.Weight, p.Motion);
    return r;
}

} // namespace

TEST(FrameLoop, AFrameWithoutAReadingChangesNothingAndThePassGoesOn)
{
    // Between good frames of 2.5 t, one whose number cannot be read, carrying a motion mark
    // where the model has one: nothing is published for it, and the frames behind it are cut
    // and published in the same pass.
    struct Case { int model; std::string good; std::string unreadable; };
    const Case cases[] = {
        {htWE2110, "\x02" "2500 KG\x03", "\x02" "7  1234 KG M\x03"},
        {htCasCI, "ST,GS,+  2500 kg\r\n", "US,GS,+ 1.2.3 kg\r\n"},
        {htMicrosim, "01  2.500 BT \r\n", "01  2,500?BT \r\n"},
        {htTenzo, std::string("\x0E\x25\x00", 3), std::string("\x0E\x2A\x00", 3)},
        {htFlintec, "\x02" "20 002500000000\r", "\x02" "0\x28        00000\r"},
        {htRiceLake, "\x02" "  2500.0KG \r", "\x02" "  25.0.0KGM\r"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IFrameProtocol> p = MakeProtocol(c.model, AllMotionKeys);
        // The unreadable frame is second, so publications after it show that the pass continued
        // past it.
        std::string buffer = c.good + c.unreadable + c.good + c.good + c.good;
        std::vector<TFrameResult> results;
        ProcessFramesPass(
            *p, [&](bool& shrank) { return CutFrame(*p, buffer, shrank); },
            [&](const TFrameResult& r) { results.push_back(r); });
        // At least three, because the final good frame may still wait for following bytes.
        EXPECT_GE(results.size(), 3u) << c.model;
        for (const TFrameResult& r : results) {
            EXPECT_EQ(r.Weight, 2.5) << c.model;
            if (c.model != htTenzo) {   // its motion is the software filter's
                EXPECT_EQ(r.Motion, false) << c.model;
            }
        }
    }
}

TEST(FrameProtocol, ValidStreamGivesTheSameResultsInAnyChunking)
{
    // Every number from htBU4263Mx to htRiceLake is used as a model and its protocol is
    // dereferenced, so each must yield one.
    for (int model = htBU4263Mx; model <= htRiceLake; ++model) {
        const std::string stream = ValidStream(model, 60);
        std::unique_ptr<IFrameProtocol> a = MakeProtocol(model, AllMotionKeys);
        std::unique_ptr<IFrameProtocol> b = MakeProtocol(model, AllMotionKeys);
        std::unique_ptr<IFrameProtocol> c = MakeProtocol(model, AllMotionKeys);
        TFrameLoopSim whole(*a), bytes(*b), chunks(*c);
        whole.Feed(stream);
        bytes.FeedBytewise(stream);
        // Chunk sizes start at 1 and then follow n % 23 + 5 (6, 11, 16, 21, 26, 8, ...), so frames
        // are split at many different offsets.
        for (size_t pos = 0, n = 1; pos < stream.size(); pos += n, n = n % 23 + 5)
            chunks.Feed(std::string_view(stream).substr(pos, n));
        EXPECT_GE(whole.Published.size(), 58u) << model;  // at most the last frame waits
        EXPECT_EQ(whole.Dropped, 0) << model;
        EXPECT_EQ(Results(bytes), Results(whole)) << model;
        EXPECT_EQ(Results(chunks), Results(whole)) << model;
        // Published[1] is w = -3763: BU4263Mx and Tenzo scale it by 1/100, Flintec by 1/100000,
        // and the others by 1/1000.
        EXPECT_DOUBLE_EQ(whole.Published[1].Weight, model == htBU4263Mx || model == htTenzo   ? -37.63
                                                    : model == htMicrosim                     ? -3.763
                                                    : model == htRiceLake                     ? -3.763
                                                    : model == htFlintec                      ? -0.03763
                                                                                              : -3.763)
            << model;
    }
}
