// Reading hexadecimal text: the cipher's stream and the BU-4263-M request are written as
// two digits a byte, either case. Each caller decides what a bad pair means.
#pragma once

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte 0 to 255 that two digits spell, high digit first; -1 when either is no digit.
constexpr int HexPairValue(char high, char low)
{
    const int h = HexDigitValue(high);
    const int l = HexDigitValue(low);
    return h < 0 || l < 0 ? -1 : h << 4 | l;
}
