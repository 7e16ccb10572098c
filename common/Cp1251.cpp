// Windows-1251 <-> UTF-16 by a fixed table, the same on every machine whatever its ANSI code
// page. Byte 0x98 has no character in 1251; it maps to U+0098 and back, so that every byte
// string survives a round trip through a wide edit box unchanged.
#include "common/Cp1251.h"

namespace {
// Bytes 0x80..0xBF; 0xC0..0xFF are А..я (U+0410..U+044F), below 0x80 is ASCII.
constexpr char16_t Upper128[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,   // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,   // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,   // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,   // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,   // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,   // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,   // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,   // B8
};

char16_t ToUtf16(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return Upper128[byte - 0x80];
}

// -1 when the character has no 1251 form.
int ToCp1251(char16_t ch)
{
    if (ch < 0x80)
        return ch;
    if (ch >= 0x0410 && ch <= 0x044F)
        return 0xC0 + (ch - 0x0410);
    for (int i = 0; i < 64; ++i)
        if (Upper128[i] == ch)
            return 0x80 + i;
    return -1;
}

bool IsHighSurrogate(char16_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(char16_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }
}

std::u16string Cp1251ToUtf16(std::string_view text)
{
    std::u16string result;
    result.reserve(text.size());
    for (char c : text)
        result.push_back(ToUtf16(static_cast<unsigned char>(c)));
    return result;
}

std::string Utf16ToCp1251(std::u16string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character outside 1251: one '?', not two.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            result.push_back('?');
            ++i;
            continue;
        }
        const int byte = ToCp1251(text[i]);
        result.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return result;
}
