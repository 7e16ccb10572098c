// The splash's version text, without Windows.
#include "server/ui/VersionText.h"

std::wstring ShortVersionText(uint32_t ms, uint32_t ls)
{
    const uint32_t parts[] = {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF};
    // Whole trailing zero parts go; major and minor always stay (3.10.0.0 -> 3.10).
    size_t shown = 4;
    while (shown > 2 && parts[shown - 1] == 0)
        --shown;
    std::wstring text = std::to_wstring(parts[0]);
    for (size_t i = 1; i < shown; ++i)
        text += L"." + std::to_wstring(parts[i]);
    return text;
}
