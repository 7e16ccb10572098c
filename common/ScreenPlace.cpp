// The rule for a restored window place: the caption bar on one monitor's work area.
#include "common/ScreenPlace.h"

#include <algorithm>

bool CaptionBarOnWorkArea(int32_t left, int32_t top, int32_t width, int32_t captionHeight,
                          std::span<const TScreenRect> workAreas)
{
    if (width <= 0)
        return false;
    const int64_t x = left, y = top, w = width;
    // A window without a caption still has a top edge to grab.
    const int64_t h = std::max<int64_t>(captionHeight, 1);
    const int64_t needed = std::min(w, h);
    for (const TScreenRect& area : workAreas) {
        if (y < area.Top || y + h > area.Bottom)
            continue;
        const int64_t shown = std::min<int64_t>(x + w, area.Right) - std::max<int64_t>(x, area.Left);
        if (shown >= needed)
            return true;
    }
    return false;
}
