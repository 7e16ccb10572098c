// The add-in's About box: texts, settings and the tab icons drawn with GDI.
#include "addin/AboutUnit.h"

#include "win/Forms.h"
#include "win/Handles.h"

namespace {
const int kSize = 16;
const COLORREF kTransparent = RGB(255, 0, 255);

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color)
{
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, GetSolidBrush(color));
}

// A truck scale seen from the side: the platform on two load cells, a display on a post.
void PaintScale(HDC dc)
{
    const COLORREF steel = RGB(70, 80, 96), blue = RGB(6, 98, 152), green = RGB(40, 220, 90);
    Fill(dc, 1, 10, 15, 12, steel);    // platform
    Fill(dc, 2, 12, 4, 15, steel);     // load cells
    Fill(dc, 12, 12, 14, 15, steel);
    Fill(dc, 7, 5, 9, 10, steel);      // post
    Fill(dc, 3, 1, 13, 6, blue);       // display
    Fill(dc, 5, 3, 11, 4, green);      // its figures
}

// A blue disc with a white "i".
void PaintInfo(HDC dc)
{
    {
        TSelectGuard brush(dc, GetSolidBrush(RGB(6, 98, 152)));
        TSelectGuard pen(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, 0, 0, kSize + 1, kSize + 1);
    }
    Fill(dc, 7, 3, 9, 5, RGB(255, 255, 255));
    Fill(dc, 7, 6, 9, 13, RGB(255, 255, 255));
}
}  // namespace

HIMAGELIST CreateIL_16X16()
{
    HIMAGELIST images = ImageList_Create(kSize, kSize, ILC_COLOR32 | ILC_MASK, 2, 0);
    if (!images) return nullptr;
    AddPaintedImage(images, kSize, kTransparent, PaintScale);
    AddPaintedImage(images, kSize, kTransparent, PaintInfo);
    return images;
}

const TAboutInfo& AddInAboutInfo()
{
    // Constant-initialised: the DLL runs no code for it when it is loaded.
    static constexpr TAboutInfo info{L"1С Компонента", true, L"версия 3.0.2", L"Версия 3.0.2", L"1С Компонента",
                                     CreateIL_16X16, mrCancel};
    return info;
}
