// The splash's version text, without Windows.
#include "server/ui/VersionText.h"

std::wstring ShortVersionText(uint32_t ms, uint32_t ls)
{
    std::wstring text = std::to_wstring(ms >> 16) + L"." + std::to_wstring(ms & 0xFFFF) + L"." +
                        std::to_wstring(ls >> 16) + L"." + std::to_wstring(ls & 0xFFFF);
    // Character by character: a last part ending in zero loses that zero too (3.10 -> 3.1).
    while (!text.empty() && (text.back() == L'0' || text.back() == L'.'))
        text.pop_back();
    if (text.find(L'.') == std::wstring::npos)
        text += L".0";
    return text;
}
