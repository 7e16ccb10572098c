// The port settings list: line splitting, name lookup, flags and strict integers.
#include "server/PortSettings.h"

#include <gtest/gtest.h>

#include <limits>

// Without an overflow mode a value outside int32 gives nullopt; one sign and leading zeros are
// accepted, while blanks, a decimal point, hex prefixes, exponents, double signs and words are
// not.
TEST(ParseStrictInt, AcceptsOnlyWholeDecimalIntegersThatFit)
{
    struct Case { const char* text; std::optional<int32_t> value; };
    const Case cases[] = {
        {"0", 0}, {"3", 3}, {"600", 600}, {"-1", -1}, {"+7", 7}, {"007", 7},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"1.0", std::nullopt}, {"$1F", std::nullopt}, {"0x10", std::nullopt},
        {"1e3", std::nullopt}, {"--1", std::nullopt}, {"true", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStrictInt(c.text), c.value) << "'" << c.text << "'";
}

// Saturate clamps only numbers made wholly of digits: 2147483648 becomes the int32 maximum, yet
// trailing text, a leading blank, an empty string or a bare sign still give nullopt.
TEST(ParseStrictInt, SaturatesOnlyNumbersBeyondTheRange)
{
    constexpr int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::min();
    struct Case { const char* text; std::optional<int32_t> value; };
    const Case cases[] = {
        {"12", 12}, {"-2147483648", min}, {"2147483648", max}, {"-2147483649", min},
        {"99999999999999999999", max}, {"-99999999999999999999", min},
        {"", std::nullopt}, {"-", std::nullopt}, {"99999999999999999999x", std::nullopt}, {" 1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseStrictInt(c.text, TIntOverflow::Saturate), c.value) << "'" << c.text << "'";
}

// CR LF, a lone CR and a lone LF each end a line; a break at the very end adds no empty line, so
// "A=1\n\n" keeps just the one empty line between its two LFs.
TEST(PortSettings, SplitsAtEveryKindOfLineBreak)
{
    struct Case { const char* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"A=1", {"A=1"}},
        {"A=1\r\nB=2\r\n", {"A=1", "B=2"}},
        {"A=1\rB=2\nC=3", {"A=1", "B=2", "C=3"}},
        {"A=1\r\n\r\nB=2\r\n", {"A=1", "", "B=2"}},
        {"A=1\n\n", {"A=1", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPortSettings(c.text).Lines, c.lines) << c.text;
}

// Text() writes CR LF after every line, the last included, whatever break the input used; Add
// appends a "name=value" line.
TEST(PortSettings, TextEndsEveryLineWithCrLf)
{
    TPortSettings settings("A=1\nB=2");
    EXPECT_EQ(settings.Text(), "A=1\r\nB=2\r\n");
    settings.Add("C", "3");
    EXPECT_EQ(settings.Text(), "A=1\r\nB=2\r\nC=3\r\n");
}

// Names match without regard to case and the first matching line wins, so the later
// "RICELAKE_MOTION=0" is never read.
TEST(PortSettings, FindsNamesWithoutRegardToCaseAndTheFirstLineWins)
{
    TPortSettings settings("ricelake_motion=1\r\nRICELAKE_MOTION=0\r\nNOEQUALS\r\nX=a=b\r\nE=\r\n");
    EXPECT_EQ(settings.Value("RICELAKE_MOTION"), "1");
    EXPECT_EQ(settings.Value("RiceLake_Motion"), "1");
    EXPECT_EQ(settings.Value("X"), "a=b");  // split at the first "="
    EXPECT_TRUE(settings.Has("E"));
    EXPECT_EQ(settings.Value("E"), "");
    EXPECT_FALSE(settings.Has("NOEQUALS"));  // a line without "=" names nothing
    EXPECT_FALSE(settings.Has("MISSING"));
    // A missing name reads as an empty string just like "E=", so only Has tells the two apart.
    EXPECT_EQ(settings.Value("MISSING"), "");
    EXPECT_FALSE(settings.Has("RICELAKE"));  // whole names only
}

// Only the exact text "1" turns a flag on; "01", "true", a value with a blank, an empty value or
// another name leave it off.
TEST(PortSettings, FlagIsOnOnlyForExactlyOne)
{
    struct Case { const char* line; bool on; };
    const Case cases[] = {
        {"F=1", true}, {"F=0", false}, {"F=01", false}, {"F=true", false}, {"F= 1", false},
        {"F=1 ", false}, {"F=", false}, {"G=1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPortSettings(c.line).Flag("F"), c.on) << c.line;
}

// IntDef gives the fallback for a missing key, an empty value or text, and takes a negative number
// as it stands.
TEST(PortSettings, IntegersFallBackWhenMissingOrUnreadable)
{
    TPortSettings settings("A=15\r\nB=x\r\nC=-3\r\nD=\r\n");
    EXPECT_EQ(settings.IntDef("A", 5), 15);
    EXPECT_EQ(settings.IntDef("B", 5), 5);
    EXPECT_EQ(settings.IntDef("C", 5), -3);
    EXPECT_EQ(settings.IntDef("D", 5), 5);
    EXPECT_EQ(settings.IntDef("E", 5), 5);
    // Int reports the same unreadable value as nullopt instead of a fallback.
    EXPECT_EQ(settings.Int("B"), std::nullopt);
}

TEST(PortSettings, EmptyLinesNameNothing)
{
    // "A=1;;B=2;" as decoded from the configuration file.
    TPortSettings settings("A=1\r\n\r\nB=2\r\n");
    // The empty line stays in Lines, yet Has("") finds no name in it.
    ASSERT_EQ(settings.Lines.size(), 3u);
    EXPECT_EQ(settings.Value("A"), "1");
    EXPECT_EQ(settings.Value("B"), "2");
    EXPECT_FALSE(settings.Has(""));
}
