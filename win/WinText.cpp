// The system's decimal separator, and the program's own folder: the folder of the module that holds this code (the DLL's own
// folder when the layer runs inside a host process).
#include "win/WinText.h"
#include <windows.h>
#include <vector>
#include "win/Module.h"

std::wstring ProgramFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(ThisModule(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return L"";
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            return path.substr(0, path.find_last_of(L"\\/") + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

char SystemDecimalSeparator()
{
    wchar_t buffer[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) > 1) {
        std::string narrow = A(std::wstring_view(buffer, 1));
        if (narrow.size() == 1 && narrow[0] != '?')
            return narrow[0];
    }
    return ',';
}
