// Windows-1251 <-> UTF-16 without the system's code page: every text the system stores or
// sends is 1251 bytes, and what a person sees goes through the wide Win32 calls.
#pragma once
#include <string>
#include <string_view>

std::u16string Cp1251ToUtf16(std::string_view text);
// Characters with no 1251 form become '?'.
std::string Utf16ToCp1251(std::u16string_view text);
