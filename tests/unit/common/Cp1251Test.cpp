// Windows-1251 <-> UTF-16, checked against the compiler's own 1251 conversion of literals.
#include <gtest/gtest.h>

#include <string>

#include "common/Cp1251.h"

namespace {
// The same characters twice: as narrow (1251) and as UTF-16 literals. Every byte 0x80-0xFF
// but 0x98, which has no character, appears once.
const char Narrow[] =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—™љ›њќћџ"
    " ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
const char16_t Wide[] =
    u"ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏђ‘’“”•–—™љ›њќћџ"
    u" ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї°±Ііґµ¶·ё№є»јЅѕї"
    u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
}  // namespace

TEST(Cp1251, MatchesTheCompilersTable)
{
    const std::string narrow = Narrow;
    ASSERT_EQ(narrow.size(), 127u);
    EXPECT_EQ(Cp1251ToUtf16(narrow), std::u16string(Wide));
    EXPECT_EQ(Utf16ToCp1251(Wide), narrow);
}

TEST(Cp1251, EveryByteRoundTrips)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const std::u16string wide = Cp1251ToUtf16(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int c = 0; c < 0x80; ++c)
        EXPECT_EQ(wide[c], c);
    EXPECT_EQ(wide[0x98], 0x0098);   // unassigned byte: kept as the C1 control
    EXPECT_EQ(Utf16ToCp1251(wide), all);
}

TEST(Cp1251, UnmappableBecomesQuestionMark)
{
    EXPECT_EQ(Utf16ToCp1251(u"Вес: 12,35 т"), "Вес: 12,35 т");
    EXPECT_EQ(Utf16ToCp1251(u"a\u00E9b"), "a?b");            // é
    EXPECT_EQ(Utf16ToCp1251(u"\u20AC\u0153"), "€?");
    EXPECT_EQ(Utf16ToCp1251(u"x\U0001F600y"), "x?y");       // one character, one '?'
    EXPECT_EQ(Utf16ToCp1251(std::u16string(u"\xD800z")), "?z");   // lone surrogates
    EXPECT_EQ(Utf16ToCp1251(std::u16string(u"z\xDC00")), "z?");
    EXPECT_EQ(Utf16ToCp1251(u""), "");
    EXPECT_EQ(Cp1251ToUtf16(""), u"");
}
