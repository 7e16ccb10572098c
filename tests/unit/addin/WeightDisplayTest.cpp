// The add-in's reading of the weight stream: packets built by the server's own message
// code go through the receive buffer, the framing and the display step as the client thread
// runs them; plus the waiting dots and the reading of a weight text under any locale.
#include "addin/WeightDisplay.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "server/WeightText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const TLocalDate Today{2026, 3, 14};

const char* ColourName(TWeightColour colour)
{
    switch (colour) {
    case TWeightColour::Silver: return "silver";
    case TWeightColour::Maroon: return "maroon";
    case TWeightColour::Gray: return "gray";
    case TWeightColour::WindowText: return "window text";
    }
    return "?";
}

// A server end and a client end of the stream, each with its own cipher.
class WeightStream : public ::testing::Test {
protected:
    WeightStream()
    {
        FServer.SetMultKey(WeightMultKey);
        FClient.SetMultKey(WeightMultKey);
    }

    std::string Packet(std::string_view weightText, const TLocalDate& day = Today)
    {
        return WeightPacket(FServer, weightText, day);
    }

    // One display step of the client thread while connected.
    std::optional<TShow> Step(const TLocalDate& day = Today)
    {
        return DisplayFrame(State, ExtractFrame(Buffer), FClient, day);
    }

    TDisplayState State;
    std::string Buffer;

private:
    TCryptLib FServer;
    TCryptLib FClient;
};

} // namespace

TEST(ExtractFrame, CutsTheNewestCompletePacket)
{
    struct Case {
        const char* buffer;
        const char* frame;
        const char* left;
    } cases[] = {
        {"", "", ""},
        {"{}", "", "{}"},                 // two characters are left alone
        {"ab", "", "ab"},
        {"}", "", "}"},
        {"{}x", "", "x"},                 // an empty frame is taken out too
        {"{}{", "", "{"},
        {"xyz", "", ""},                  // no "{": nothing can become a packet
        {"}}}", "", ""},
        {"ab{12", "", "ab{12"},           // waits for the "}"
        {"ab}{", "", "ab}{"},
        {"ab}{1234}", "1234", ""},        // the stray "}" goes with the text before
        {"{AB}", "AB", ""},
        {"{1234}{56", "1234", "{56"},     // the start of the next packet stays
        {"{12{34}", "34", ""},            // a packet cut short before a whole one
        {"{12}x}", "12", "x}"},
        {"{1}{2}{3}{4", "3", "{4"},       // a burst: the newest complete one
        {"{1}{2}}", "2", "}"},
    };
    for (const Case& c : cases) {
        std::string buffer = c.buffer;
        EXPECT_EQ(ExtractFrame(buffer), c.frame) << c.buffer;
        EXPECT_EQ(buffer, c.left) << c.buffer;
    }
}

TEST_F(WeightStream, ShowsTheDecipheredWeightByItsFlags)
{
    struct Case {
        const char* message;
        TWeightColour colour;
        const char* text;
        bool online, motion;
    } cases[] = {
        {"CX12,34", TWeightColour::WindowText, "12,34", true, false},
        {"CM12,34", TWeightColour::Gray, "12,34", true, true},
        {"XX12,34", TWeightColour::Maroon, "12,34", false, false},
        {"XM12,34", TWeightColour::Maroon, "12,34", false, true},
        {"CX12.34", TWeightColour::Maroon, "--,--", true, false},   // "." is no separator here
        {"CM", TWeightColour::Maroon, "--,--", true, true},         // no weight at all
        {"CXNAN", TWeightColour::Maroon, "--,--", true, false},
        {"CX-0,25", TWeightColour::WindowText, "-0,25", true, false},
        {"CX0,00", TWeightColour::WindowText, "0,00", true, false},
        {"CX1234567,80", TWeightColour::WindowText, "1234567,80", true, false},
        {"cx12,34", TWeightColour::Maroon, "12,34", false, false},  // the letters are exact
    };
    for (const Case& c : cases) {
        State = TDisplayState{4, !c.online, !c.motion};
        Buffer = Packet(c.message);
        const std::optional<TShow> show = Step();
        ASSERT_TRUE(show.has_value()) << c.message;
        EXPECT_EQ(ColourName(show->Colour), std::string(ColourName(c.colour))) << c.message;
        EXPECT_EQ(show->Text, c.text) << c.message;
        EXPECT_EQ(State.Online, c.online) << c.message;
        EXPECT_EQ(State.Motion, c.motion) << c.message;
        EXPECT_EQ(State.MissCount, 0) << c.message;
        EXPECT_EQ(Buffer, "") << c.message;
    }
}

TEST_F(WeightStream, OneCharacterFrameIsReadAndShortOnesAreMisses)
{
    // Three hexadecimal digits decipher to one character: no motion letter, no weight.
    State = TDisplayState{3, true, true};
    Buffer = "{ABC}";
    std::optional<TShow> show = Step();
    ASSERT_TRUE(show.has_value());
    EXPECT_EQ(show->Colour, TWeightColour::Maroon);
    EXPECT_EQ(show->Text, "--,--");
    EXPECT_FALSE(State.Motion);
    EXPECT_EQ(State.MissCount, 0);

    // Two digits or fewer are no message.
    for (const char* frame : {"", "A", "AB"}) {
        State = TDisplayState{0, true, true};
        Buffer = std::string("{") + frame + "}";
        EXPECT_FALSE(Step().has_value()) << frame;
        EXPECT_EQ(State.MissCount, 1) << frame;
        EXPECT_TRUE(State.Online && State.Motion) << frame;
    }
}

TEST_F(WeightStream, FrameThatIsNoHexadecimalLeavesTheStateAlone)
{
    for (const char* packet : {"{12G4567}", "{CX12,34}", "{\xFF\xFF\xFF\xFF}"}) {
        State = TDisplayState{3, true, true};
        Buffer = packet;
        const std::optional<TShow> show = Step();
        ASSERT_TRUE(show.has_value()) << packet;
        EXPECT_EQ(show->Colour, TWeightColour::Maroon);
        EXPECT_EQ(show->Text, "--,--");
        EXPECT_EQ(State.MissCount, 3);
        EXPECT_TRUE(State.Online);
        EXPECT_TRUE(State.Motion);
    }
}

TEST_F(WeightStream, AnotherDatesKeyShowsNoWeight)
{
    // The server already on the next day (or the two machines on different dates): the
    // message deciphers to unrelated characters, here none of them a "C" first.
    for (const TLocalDate& serverDay : {TLocalDate{2026, 3, 15}, TLocalDate{2026, 3, 13}, TLocalDate{2026, 4, 14}}) {
        State = TDisplayState{2, true, false};
        Buffer = Packet("CX12,34", serverDay);
        const std::optional<TShow> show = Step();
        ASSERT_TRUE(show.has_value());
        EXPECT_EQ(show->Colour, TWeightColour::Maroon);
        EXPECT_EQ(show->Text, "--,--");
        EXPECT_FALSE(State.Online);
        EXPECT_EQ(State.MissCount, 0);
    }
    // The next message under the right key reads again.
    Buffer = Packet("CX12,34");
    EXPECT_EQ(Step()->Text, "12,34");
}

TEST_F(WeightStream, MissesClearTheFlagsFromTheSixth)
{
    Buffer = Packet("CM7,50");
    ASSERT_EQ(Step()->Text, "7,50");
    for (int miss = 1; miss <= 5; ++miss) {
        EXPECT_FALSE(Step().has_value()) << miss;
        EXPECT_EQ(State.MissCount, miss);
        EXPECT_TRUE(State.Online && State.Motion);
    }
    for (int miss = 6; miss <= 8; ++miss) {   // every further miss repaints
        const std::optional<TShow> show = Step();
        ASSERT_TRUE(show.has_value()) << miss;
        EXPECT_EQ(show->Colour, TWeightColour::Maroon);
        EXPECT_EQ(show->Text, "0,00");
        EXPECT_FALSE(State.Online || State.Motion);
        EXPECT_EQ(State.MissCount, miss);
    }
    // The next message restores everything.
    Buffer = Packet("CX7,50");
    const std::optional<TShow> show = Step();
    EXPECT_EQ(show->Colour, TWeightColour::WindowText);
    EXPECT_EQ(State.MissCount, 0);
    EXPECT_TRUE(State.Online);

    // A miss counter at its largest value neither overflows nor stops repainting.
    State = TDisplayState{INT32_MAX, true, false};
    EXPECT_EQ(Step()->Text, "0,00");
    EXPECT_EQ(State.MissCount, INT32_MAX);
}

TEST_F(WeightStream, OnePacketASecondKeepsTheWeightOnScreen)
{
    // The server sends at 0, 1000, ... 5000 ms and then stops; the label is stepped every 300 ms.
    int nextSend = 0;
    int firstNoMessages = -1;
    int32_t mostMisses = 0;
    for (int t = 0; t <= 9000 && firstNoMessages < 0; t += 300) {
        for (; nextSend <= t && nextSend <= 5000; nextSend += 1000)
            AppendChunk(Buffer, Packet(WeightText(true, false, nextSend / 1000.0)));
        const std::optional<TShow> show = Step();
        if (show && show->Text == "0,00" && show->Colour == TWeightColour::Maroon)
            firstNoMessages = t;
        if (firstNoMessages < 0)
            mostMisses = std::max(mostMisses, State.MissCount);
    }
    EXPECT_LE(mostMisses, 5);
    // The last packet is shown at 5100 ms; the sixth empty step after it is at 6900 ms.
    EXPECT_EQ(firstNoMessages, 6900);
}

TEST_F(WeightStream, PacketSplitOverChunksIsReassembled)
{
    const std::string packet = Packet("CX3,25");
    for (std::size_t cut = 0; cut <= packet.size(); ++cut) {
        Buffer.clear();
        State = TDisplayState{};
        AppendChunk(Buffer, packet.substr(0, cut));
        const std::optional<TShow> first = Step();
        EXPECT_EQ(first.has_value(), cut == packet.size()) << cut;   // only a whole packet shows
        AppendChunk(Buffer, packet.substr(cut));
        const std::optional<TShow> show = cut == packet.size() ? first : Step();
        ASSERT_TRUE(show.has_value()) << cut;
        EXPECT_EQ(show->Text, "3,25") << cut;
    }
}

TEST_F(WeightStream, BurstShowsTheNewestAndDropsTheRest)
{
    for (int w = 1; w <= 10; ++w)
        AppendChunk(Buffer, Packet(WeightText(true, w == 10, w)));
    const std::string next = Packet("CX11,00");
    AppendChunk(Buffer, next.substr(0, 5));

    const std::optional<TShow> show = Step();
    ASSERT_TRUE(show.has_value());
    EXPECT_EQ(show->Text, "10,00");
    EXPECT_EQ(show->Colour, TWeightColour::Gray);
    EXPECT_EQ(Buffer, next.substr(0, 5));

    // The older packets are gone: the next step misses, then the rest of the next arrives.
    EXPECT_FALSE(Step().has_value());
    AppendChunk(Buffer, next.substr(5));
    EXPECT_EQ(Step()->Text, "11,00");
}

TEST_F(WeightStream, BufferStaysWithinItsCap)
{
    // An opening brace followed by megabytes that never close it, stepped as they arrive.
    AppendChunk(Buffer, "{");
    const std::string junk(64 * 1024, 'A');
    for (int i = 0; i < 16; ++i) {
        AppendChunk(Buffer, junk);
        EXPECT_LE(Buffer.size(), ReceiveBufferCap);
        EXPECT_LE(Buffer.capacity(), 2 * ReceiveBufferCap);
        const std::optional<TShow> show = Step();
        EXPECT_TRUE(!show || show->Text == "0,00");   // never deciphered
    }
    // The over-long packet's end, then a real packet: only the real one is read.
    AppendChunk(Buffer, "AB}");
    AppendChunk(Buffer, Packet("CX5,00"));
    EXPECT_EQ(Step()->Text, "5,00");

    // The same without a step between: the oldest text goes, the newest packet stays whole.
    Buffer = "{";
    for (int i = 0; i < 16; ++i)
        AppendChunk(Buffer, junk);
    AppendChunk(Buffer, Packet("CX6,00"));
    EXPECT_EQ(Buffer.size(), ReceiveBufferCap);
    EXPECT_EQ(Step()->Text, "6,00");

    // A flood of whole packets in one chunk.
    std::string flood;
    for (int i = 0; flood.size() < 1024 * 1024; ++i)
        flood += Packet(WeightText(true, false, i % 100));
    flood += Packet("XX42,00");
    AppendChunk(Buffer, flood);
    EXPECT_EQ(Buffer.size(), ReceiveBufferCap);
    const std::optional<TShow> show = Step();
    EXPECT_EQ(show->Text, "42,00");
    EXPECT_EQ(show->Colour, TWeightColour::Maroon);
    EXPECT_EQ(Buffer, "");

    // A buffer filled past the cap by other means is cut before it is framed.
    Buffer = "{" + std::string(3 * ReceiveBufferCap, 'B');
    EXPECT_EQ(ExtractFrame(Buffer), "");
    EXPECT_EQ(Buffer, "");
}

TEST(WaitingDisplay, DotsGrowToElevenThenRestart)
{
    TDisplayState state{2, true, true};
    TShow show = WaitingDisplay(state, "12,34");   // a weight holds no "."
    EXPECT_EQ(show.Text, ".");
    EXPECT_FALSE(state.Online || state.Motion);
    EXPECT_EQ(state.MissCount, 2);
    for (std::size_t dots = 2; dots <= 11; ++dots) {
        show = WaitingDisplay(state, show.Text);
        EXPECT_EQ(show.Text, std::string(dots, '.'));
        EXPECT_EQ(show.Colour, TWeightColour::Silver);
    }
    EXPECT_EQ(WaitingDisplay(state, show.Text).Text, ".");
    EXPECT_EQ(WaitingDisplay(state, "").Text, ".");
    EXPECT_EQ(WaitingDisplay(state, "--,--").Text, ".");
}

namespace {

// Sets the process's locale (C and C++) for one test and puts back "C" afterwards.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name)
    {
        try {
            std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            // The C++ library knows only "C" here (as with MinGW): the C locale alone.
            std::setlocale(LC_ALL, name);
        }
    }
    ~ScopedLocale() { std::locale::global(std::locale::classic()); std::setlocale(LC_ALL, "C"); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    static char DecimalPoint() { return *std::localeconv()->decimal_point; }
};

void CheckWeightTexts(const char* locale)
{
    struct Case {
        const char* text;
        bool valid;
        double value;
    } cases[] = {
        {"12,34", true, 12.34},   {"0,00", true, 0},        {"-0,25", true, -0.25},  {"-0,00", true, 0},
        {"1234567,80", true, 1234567.8}, {" 1,5 ", true, 1.5}, {"+2", true, 2},     {"7", true, 7},
        {",5", true, 0.5},        {"12,", true, 12},        {"1E3", true, 1000},     {"2,5e-1", true, 0.25},
        {"12.34", false, 0},      {"1.234,5", false, 0},    {"1 234,5", false, 0},   {"1\xA0" "234,5", false, 0},
        {"", false, 0},           {" ", false, 0},          {",", false, 0},         {"-", false, 0},
        {"--,--", false, 0},      {"12,34x", false, 0},     {"12,3,4", false, 0},    {"1e", false, 0},
        {"1E+", false, 0},        {"NAN", false, 0},        {"INF", false, 0},       {"1E400", false, 0},
        {"0x10", false, 0},       {"\t1,5", false, 0},      {"1,5\r\n", false, 0},   {"++1", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidWeight(c.text), c.valid) << '"' << c.text << "\" in locale " << locale;
        const std::optional<double> value = ParseWeight(c.text);
        ASSERT_EQ(value.has_value(), c.valid) << c.text;
        if (value) {
            EXPECT_EQ(*value, c.value) << c.text << " in locale " << locale;
            EXPECT_FALSE(std::signbit(*value) && *value == 0) << c.text;
        }
    }
}

} // namespace

TEST(IsValidWeight, CommaOnlyInTheCLocale)
{
    ScopedLocale locale("C");
    ASSERT_EQ(ScopedLocale::DecimalPoint(), '.');
    CheckWeightTexts("C");
}

TEST(IsValidWeight, CommaOnlyInALocaleWithADecimalComma)
{
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "Russian_Russia.1251", "ru-RU", "Russian"}) {
        ScopedLocale locale(name);
        if (ScopedLocale::DecimalPoint() != ',')
            continue;
        CheckWeightTexts(name);
        return;
    }
    GTEST_SKIP() << "no locale with a decimal comma on this machine (e.g. ru_RU.UTF-8 via localedef)";
}
