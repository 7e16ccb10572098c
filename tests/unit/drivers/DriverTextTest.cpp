// Reading indicator numbers: "." is the decimal point whatever the locale says.
#include "server/drivers/DriverText.h"
#include "server/PortSettings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// Accepted forms are an optional leading "-" and digits with at most one ".", with digits on at
// least one side of it (".5" and "5." both read). The sign "+", surrounding spaces, a comma, an
// exponent, named values and hex all give nullopt. So does "1" followed by 400 zeros, which
// exceeds the largest double.
TEST(ParseDecimal, ReadsOnlyPlainSignedDecimals)
{
    struct Case { std::string text; std::optional<double> value; };
    const Case cases[] = {
        {"0", 0.0}, {"1234", 1234.0}, {"1.234", 1.234}, {"-0.25", -0.25}, {"-250", -250.0},
        {".5", 0.5}, {"5.", 5.0}, {"-.5", -0.5}, {"000012.50", 12.5},
        {"", std::nullopt}, {"-", std::nullopt}, {".", std::nullopt}, {"-.", std::nullopt},
        {"1.2.3", std::nullopt}, {"1-2", std::nullopt}, {"--1", std::nullopt},
        {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt},
        {"1e3", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x1", std::nullopt},
        {"1" + std::string(400, '0'), std::nullopt},  // beyond a double
    };
    // The text is quoted in the failure message so that empty or space-padded inputs are visible.
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << "'" << c.text << "'";
}

// One number may sit among letters and spaces, and its "-" or "+" may stand apart from the digits
// ("-  250 KG" gives -250). A second digit group ("7  1234 KG", "50 KG 3"), a second point, or a
// sign that is not directly before the number gives nullopt.
TEST(ParseSingleNumber, TheDigitsMustMakeUpOneNumber)
{
    struct Case { std::string text; std::optional<double> value; };
    const Case cases[] = {
        {"  1234 KG", 1234.0}, {"-  250 KG", -250.0}, {"+  12.5 T M", 12.5}, {"M 1.5", 1.5},
        {"ST GS 7", 7.0}, {"5.", 5.0},
        {"", std::nullopt}, {"KG", std::nullopt}, {"- KG", std::nullopt}, {"-", std::nullopt},
        {"7  1234 KG", std::nullopt}, {"50 KG 3", std::nullopt}, {"12-3", std::nullopt},
        {"1.2.3", std::nullopt}, {"1.2 .3", std::nullopt}, {"-+5", std::nullopt}, {"5-", std::nullopt},
        {"5 +", std::nullopt}, {". 5", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSingleNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST(ParseDecimal, IgnoresTheLocalesDecimalSeparator)
{
    // A Russian locale writes numbers with ",", the indicators with ".".
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name returned by a query is copied, because a later setlocale call may overwrite the
    // buffer it points to.
    std::string saved = old ? old : "C";
    // The first name is POSIX-style and the second Windows-style; the checks run whichever
    // succeeds.
    bool switched = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr ||
                    std::setlocale(LC_NUMERIC, "Russian_Russia.1251") != nullptr;
    EXPECT_EQ(ParseDecimal("1.25"), 1.25);
    // A parser that follows LC_NUMERIC would read "1,25" under this locale, so nullopt shows that
    // only "." counts.
    EXPECT_EQ(ParseDecimal("1,25"), std::nullopt);
    // The locale is restored before the skip, so later tests run in the process's original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_SKIP() << "no Russian locale on this machine";
}

// Seconds are multiplied by 1000 in uint32_t, while a missing, empty or non-numeric value returns
// the fallback unscaled. Example: -1 gives 2^32 - 1000 = 4294966296, and 5000000 gives 5e9 - 2^32
// = 705032704.
TEST(TimeOutKeyMs, MultipliesInUnsigned32BitsOrFallsBack)
{
    struct Case { const char* config; uint32_t ms; };
    const Case cases[] = {
        {"T=3", 3000}, {"T=0", 0}, {"T=600", 600000}, {"", 4000}, {"T=x", 4000}, {"T=", 4000},
        {"T=-1", 4294966296u},          // -1000 as an unsigned interval
        {"T=5000000", 705032704u},      // 5e9 wraps modulo 2^32
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeOutKeyMs(TPortSettings(c.config), "T", 4000), c.ms) << c.config;
}
