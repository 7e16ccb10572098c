// The "0.00" weight pattern: rounding on the 15-digit decimal form, a half away from zero.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "common/NumberText.h"

TEST(NumberText, Table)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0,00"},
        {-0.0, "0,00"},
        {12.5, "12,50"},
        {12.345, "12,35"},      // 12.3449999... in binary
        {-12.345, "-12,35"},
        {1.005, "1,01"},        // 1.00499999... in binary
        {2.675, "2,68"},
        {0.125, "0,13"},
        {-0.125, "-0,13"},
        {0.005, "0,01"},
        {-0.005, "-0,01"},
        {0.0049, "0,00"},
        {0.004, "0,00"},
        {-0.004, "0,00"},       // rounds to zero: no sign
        {-0.25, "-0,25"},
        {0.1, "0,10"},
        {0.01, "0,01"},
        {1e-300, "0,00"},
        {std::numeric_limits<double>::denorm_min(), "0,00"},
        {0.995, "1,00"},
        {9.995, "10,00"},
        {-99.995, "-100,00"},
        {999.999, "1000,00"},
        {1234.5, "1234,50"},
        {12345.678, "12345,68"},
        {1e15, "1000000000000000,00"},
        {123456789012.345, "123456789012,35"},
        {-123456789012.345, "-123456789012,35"},
        {1e20, "100000000000000000000,00"},
        {123456789012345678.0, "123456789012346000,00"},   // 15 significant digits shown
        {0.1 + 0.2, "0,30"},
        {40.0 - 39.99, "0,01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFixed2(c.value, ','), c.text) << c.value;
}

TEST(NumberText, SeparatorIsTheCallers)
{
    EXPECT_EQ(FormatFixed2(12.5, '.'), "12.50");
    EXPECT_EQ(FormatFixed2(-0.5, '.'), "-0.50");
    EXPECT_EQ(FormatFixed2(0, '.'), "0.00");
}

TEST(NumberText, NoNumberGivesAName)
{
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::quiet_NaN(), ','), "NAN");
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::infinity(), ','), "INF");
    EXPECT_EQ(FormatFixed2(-std::numeric_limits<double>::infinity(), ','), "-INF");
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::max(), ',').size(), 309u + 3u);
    EXPECT_EQ(FormatFixed2(std::numeric_limits<double>::lowest(), ',').substr(0, 4), "-179");
}

// Thousandths (a scale's kilograms in tonnes) read back exactly: every value up to 100 t,
// then random ones up to 15 significant digits.
TEST(NumberText, ThousandthsRoundHalfAwayFromZero)
{
    auto expected = [](int64_t thousandths) {
        const int64_t magnitude = thousandths < 0 ? -thousandths : thousandths;
        const int64_t hundredths = (magnitude + 5) / 10;
        char text[40];
        std::snprintf(text, sizeof text, "%s%lld,%02lld", hundredths != 0 && thousandths < 0 ? "-" : "",
                      static_cast<long long>(hundredths / 100), static_cast<long long>(hundredths % 100));
        return std::string(text);
    };
    for (int64_t kg = -100000; kg <= 100000; ++kg)
        ASSERT_EQ(FormatFixed2(static_cast<double>(kg) / 1000.0, ','), expected(kg)) << kg << " kg";
    std::mt19937_64 random(15);
    for (int i = 0; i < 100000; ++i) {
        const int64_t n = static_cast<int64_t>(random() % 200000000000000) - 100000000000000;
        ASSERT_EQ(FormatFixed2(static_cast<double>(n) / 1000.0, ','), expected(n)) << n;
    }
}
