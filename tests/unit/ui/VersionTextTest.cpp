// The splash's shortened version text.
#include "server/ui/VersionText.h"

#include <gtest/gtest.h>

TEST(ShortVersionText, TrailingZeroPartsGoWholeDownToMajorMinor)
{
    struct Case { uint16_t a, b, c, d; const wchar_t* text; };
    const Case cases[] = {
        {3, 0, 2, 767, L"3.0.2.767"}, {3, 0, 1, 0, L"3.0.1"},   {3, 0, 0, 0, L"3.0"},
        {3, 10, 0, 0, L"3.10"},       {10, 0, 0, 0, L"10.0"},   {3, 0, 1, 20, L"3.0.1.20"},
        {0, 0, 0, 0, L"0.0"},         {3, 0, 0, 10, L"3.0.0.10"}, {3, 100, 0, 0, L"3.100"},
        {65535, 65535, 65535, 65535, L"65535.65535.65535.65535"},
    };
    for (const Case& c : cases) {
        uint32_t ms = (uint32_t{c.a} << 16) | c.b, ls = (uint32_t{c.c} << 16) | c.d;
        EXPECT_EQ(ShortVersionText(ms, ls), c.text) << c.a << "." << c.b << "." << c.c << "." << c.d;
    }
}
