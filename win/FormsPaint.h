// Pieces the forms' units share: the window property that links a window to its control
// object, the text colour of a font description and the off-screen buffer that self-painted
// controls draw into. Private to win/Forms*.cpp and win/Form.cpp.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include "win/Forms.h"
#include "win/Handles.h"

namespace forms_detail {

// The window property that holds a window's TControl.
constexpr wchar_t kControlProp[] = L"PxControl";

inline COLORREF TextColor(const TFontSpec& font)
{
    return font.Color == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : font.Color;
}

// A bitmap of the client area's size, at least one pixel each way, to paint into off screen
// and then copy to the window in one step: a picture drawn in layers would flicker.
class TBackBuffer {
public:
    TBackBuffer(HDC target, const RECT& client)
        : FWidth(client.right > 0 ? client.right : 1), FHeight(client.bottom > 0 ? client.bottom : 1),
          FDC(CreateCompatibleDC(target)), FBitmap(CreateCompatibleBitmap(target, FWidth, FHeight)),
          FSelected(FDC.Get(), FBitmap.Get())
    {
    }
    TBackBuffer(const TBackBuffer&) = delete;
    TBackBuffer& operator=(const TBackBuffer&) = delete;

    HDC DC() const { return FDC.Get(); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void CopyTo(HDC target) const { BitBlt(target, 0, 0, FWidth, FHeight, FDC.Get(), 0, 0, SRCCOPY); }

private:
    int FWidth, FHeight;
    TMemoryDC FDC;
    TBitmapHandle FBitmap;
    TSelectGuard FSelected;   // declared last: deselects before the bitmap and DC go
};

}  // namespace forms_detail
