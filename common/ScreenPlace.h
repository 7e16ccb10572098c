// Whether a window put back at a stored place can be seen and moved by the user: its caption
// bar has to lie on the work area of one monitor. Portable, so that the rule is tested
// without a screen; the Win32 side measures the window and lists the work areas.
#pragma once
#include <cstdint>
#include <span>

// A rectangle in screen pixels, right and bottom exclusive (as a work area is given).
struct TScreenRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A window `width` pixels wide whose caption bar (its top `captionHeight` rows, frame
// included) would start at (left, top). The bar lies on a work area when its whole height,
// and a piece of its width at least as long as the bar is high (all of it for a narrower
// window), are inside that one area: enough to read where it is and to drag it. A corner of
// the window on a screen is not. Computed in 64 bits: any 32-bit value read from a file is
// safe.
bool CaptionBarOnWorkArea(int32_t left, int32_t top, int32_t width, int32_t captionHeight,
                          std::span<const TScreenRect> workAreas);
