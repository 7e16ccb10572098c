// Small routines over Windows-1251 byte strings: case-insensitive search and replace,
// searches from or before a position, and removal or keeping of characters. Positions are
// 1-based and 0 means "not found"; no routine throws. The searches and the in-place
// routines allocate nothing.
#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

// Maps every Windows-1251 lower-case letter to its upper-case partner, every other byte
// to itself. The only case rule of these routines.
extern const unsigned char UpperCaseTable1251[256];

// A set of byte values; byte c belongs to the set when bit c is set.
using TCharSet = std::bitset<256>;
TCharSet MakeCharSet(std::string_view chars);

int32_t FindNoCase(std::string_view subText, std::string_view text, int32_t startPos);
int32_t FindForward(std::string_view subText, std::string_view text, int32_t startPos);
int32_t FindLastBefore(std::string_view subText, std::string_view text, int32_t beforePos);
std::string ReplaceAllNoCase(std::string_view text, std::string_view findText, std::string_view replaceText);
int32_t ReplaceCharInPlace(std::string& text, char oldChar, char newChar);
std::string RemoveChar(std::string_view text, char ch);
void RemoveCharsInSet(std::string& text, const TCharSet& charSet);
void KeepCharsInSet(std::string& text, const TCharSet& charSet);
