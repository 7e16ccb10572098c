// Windows-1251 text (what the system stores and sends) to and from the wide strings of
// the W calls, independent of the system's ANSI code page.
#pragma once
#include <string>
#include <string_view>
#include "common/Cp1251.h"

inline std::wstring W(std::string_view cp1251)
{
    std::u16string u = Cp1251ToUtf16(cp1251);
    return std::wstring(u.begin(), u.end());
}
inline std::string A(std::wstring_view wide)
{
    return Utf16ToCp1251(std::u16string(wide.begin(), wide.end()));
}
// The system's decimal separator as one Windows-1251 character (',' when the user's
// setting has none that fits), read anew on every call so a change in the regional
// settings shows at once.
char SystemDecimalSeparator();
// The folder of the module that holds this code (the .exe, or the DLL inside its host),
// with a trailing backslash.
std::wstring ProgramFolder();
