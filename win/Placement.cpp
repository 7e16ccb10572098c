// Window and grid placement in PonderixSrv.ini through the profile API. A storage path
// such as "Form\" names the INI section ("Form"); a window keeps Left and Top there, a
// grid its column widths as Col0, Col1, ... Without a file name nothing is read or written.
#include "win/Placement.h"

#include <optional>
#include <string>

#include "common/NumberText.h"
#include "common/ScreenPlace.h"

namespace {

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

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM lp)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcWork;
        reinterpret_cast<std::vector<TScreenRect>*>(lp)->push_back(TScreenRect{r.left, r.top, r.right, r.bottom});
    }
    return TRUE;
}

}  // namespace

bool CaptionBarOnScreenAt(HWND window, int left, int top)
{
    RECT outer{};
    if (!GetWindowRect(window, &outer)) return false;
    // The caption bar is what lies above the client area: the top frame and the caption.
    POINT client{0, 0};
    ClientToScreen(window, &client);
    int bar = client.y - outer.top;
    if (bar <= 0) bar = GetSystemMetrics(SM_CYCAPTION);
    std::vector<TScreenRect> areas;
    EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&areas));
    return CaptionBarOnWorkArea(left, top, outer.right - outer.left, bar, areas);
}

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
    // A place saved on a monitor that is no longer there, or one that leaves only a corner
    // on a screen, would lose the window.
    if (!CaptionBarOnScreenAt(window, left, top)) return;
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
