// Window and grid placement in PonderixSrv.ini through the profile API. A storage path
// such as "Form\" names the INI section ("Form"); a window keeps Left and Top there, a
// grid its column widths as Col0, Col1, ... Without a file name nothing is read or written.
#include "win/Placement.h"

#include <optional>
#include <string>

#include "common/NumberText.h"

namespace {

// Window positions beyond this are no place on any screen.
constexpr int MaxCoordinate = 1'000'000;

std::wstring SectionOf(const std::wstring& path)
{
    std::wstring section = path;
    while (!section.empty() && (section.back() == L'\\' || section.back() == L'/')) section.pop_back();
    return section.empty() ? std::wstring(L"Placement") : section;
}

void WriteInt(const std::wstring& file, const std::wstring& section, const std::wstring& key, int value)
{
    WritePrivateProfileStringW(section.c_str(), key.c_str(), std::to_wstring(value).c_str(), file.c_str());
}

// Reads an integer key by the rule of every number in the INI files; false when it is
// missing or no number that fits 32 bits.
bool ReadInt(const std::wstring& file, const std::wstring& section, const std::wstring& key, int& value)
{
    wchar_t buffer[32] = {};
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer, 32, file.c_str());
    // A value cut to the buffer is not the number in the file (a sign and ten digits fit).
    if (length >= 31) return false;
    // Only ASCII can be a digit; anything else spoils the number.
    std::string text;
    for (const wchar_t* c = buffer; *c; ++c) text += *c < 0x80 ? static_cast<char>(*c) : '?';
    std::optional<int32_t> number = ParseStrictInt(text);
    if (!number) return false;
    value = *number;
    return true;
}

}  // namespace

void TPlacementStorage::SaveLocation(HWND window, const std::wstring& path) const
{
    if (FFileName.empty() || !window) return;
    RECT r;
    if (!GetWindowRect(window, &r)) return;
    std::wstring section = SectionOf(path);
    WriteInt(FFileName, section, L"Left", r.left);
    WriteInt(FFileName, section, L"Top", r.top);
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, FFileName.c_str());   // flush
}

void TPlacementStorage::RestoreLocation(HWND window, const std::wstring& path) const
{
    if (FFileName.empty() || !window) return;
    std::wstring section = SectionOf(path);
    int left, top;
    if (!ReadInt(FFileName, section, L"Left", left) || !ReadInt(FFileName, section, L"Top", top)) return;
    // No screen reaches that far, and the window's far edge must still be a number.
    auto offScreen = [](int v) { return v < -MaxCoordinate || v > MaxCoordinate; };
    if (offScreen(left) || offScreen(top)) return;
    RECT r;
    GetWindowRect(window, &r);
    // A place saved on a monitor that is no longer there would hide the window.
    RECT target{left, top, left + (r.right - r.left), top + (r.bottom - r.top)};
    if (!MonitorFromRect(&target, MONITOR_DEFAULTTONULL)) return;
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TPlacementStorage::SaveColumns(const std::vector<int>& widths, const std::wstring& path) const
{
    if (FFileName.empty()) return;
    std::wstring section = SectionOf(path);
    for (size_t i = 0; i < widths.size(); ++i)
        WriteInt(FFileName, section, L"Col" + std::to_wstring(i), widths[i]);
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, FFileName.c_str());
}

bool TPlacementStorage::RestoreColumns(std::vector<int>& widths, const std::wstring& path) const
{
    if (FFileName.empty()) return false;
    std::wstring section = SectionOf(path);
    bool any = false;
    for (size_t i = 0; i < widths.size(); ++i) {
        int w;
        // Widths outside what a screen can show are ignored.
        if (ReadInt(FFileName, section, L"Col" + std::to_wstring(i), w) && w >= 0 && w <= 10000) {
            widths[i] = w;
            any = true;
        }
    }
    return any;
}
