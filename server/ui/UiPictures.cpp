// GDI drawings for the server's windows: no image files are shipped, every picture is
// drawn from shapes, gradients and text when the window paints.
#include "server/ui/UiPictures.h"

#include <shellapi.h>
#include <string>

#include "win/Forms.h"
#include "win/Handles.h"
#include "win/Module.h"
#include "win/WinText.h"

namespace {

// Pen and brush selected for the lifetime of one drawing step (the guard, declared last,
// goes first and deselects the object before it is deleted).
class TGdiPen {
public:
    // FPen is declared before FSelect, so it is built first and the guard receives a live handle
    // from FPen.Get() when it selects it.
    TGdiPen(HDC dc, COLORREF color, int width) : FPen(CreatePen(PS_SOLID, width, color)), FSelect(dc, FPen.Get()) {}
private:
    TPenHandle FPen;
    TSelectGuard FSelect;
};

class TGdiBrush {
public:
    TGdiBrush(HDC dc, COLORREF color) : FBrush(CreateSolidBrush(color)), FSelect(dc, FBrush.Get()) {}
private:
    TBrushHandle FBrush;
    TSelectGuard FSelect;
};

// A disabled glyph takes the system's gray text colour for both pen and brush, so outline and fill
// merge into one flat gray shape.
COLORREF Gray(bool enabled, COLORREF color) { return enabled ? color : GetSysColor(COLOR_GRAYTEXT); }

// A platform scale seen from the front: the load plate, the indicator on its pole and a
// display with a figure; the common motif of the splash and the About picture.
void DrawScale(HDC dc, int x, int y, int width, COLORREF plate, COLORREF display)
{
    // All measures follow from width; width 170 gives h = 21: a plate top from x+21 to x+149 at y,
    // widening to the full width at y+21, above a base strip down to y+31.
    int h = width / 8;
    {
        TGdiPen pen(dc, RGB(20, 30, 50), 2);
        TGdiBrush brush(dc, plate);
        POINT top[4] = {{x + width / 8, y}, {x + width - width / 8, y}, {x + width, y + h}, {x, y + h}};
        Polygon(dc, top, 4);
        Rectangle(dc, x, y + h, x + width, y + h + h / 2);
    }
    {
        TGdiPen pen(dc, RGB(20, 30, 50), 3);
        // The pole stands a tenth of the width in from the right edge and rises half the width
        // above the plate: width 170 puts it at x+153, from y up to y-85.
        MoveToEx(dc, x + width - width / 10, y, nullptr);
        LineTo(dc, x + width - width / 10, y - width / 2);
    }
    int dw = width / 3, dh = width / 6;
    // The display is a third of the width wide and a sixth high, centred on the pole and resting
    // on its top: width 170 gives 56 x 28 at x+125, y-113.
    int dx = x + width - width / 10 - dw / 2, dy = y - width / 2 - dh;
    {
        TGdiPen pen(dc, RGB(10, 10, 10), 2);
        TGdiBrush brush(dc, RGB(30, 34, 40));
        RoundRect(dc, dx, dy, dx + dw, dy + dh, 8, 8);
    }
    RECT text{dx + 4, dy + 2, dx + dw - 4, dy + dh - 2};
    // The font is two thirds of the display's height: 18 pixels for width 170.
    TFontSpec font{L"Tahoma", dh * 2 / 3, true, false, false, display};
    DrawTextAt(dc, L"12,45", text, font, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace

void DrawAddGlyph(HDC dc, const RECT& a, bool enabled)
{
    // r is half the width less one: a 16-pixel square gives r = 7, so the plus reaches 7 pixels
    // from the centre with arms 4 pixels thick (cx-2 to cx+2).
    int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2, r = (a.right - a.left) / 2 - 1;
    TGdiPen pen(dc, Gray(enabled, RGB(0, 110, 0)), 1);
    TGdiBrush brush(dc, Gray(enabled, RGB(40, 170, 40)));
    POINT plus[12] = {{cx - 2, cy - r}, {cx + 2, cy - r}, {cx + 2, cy - 2}, {cx + r, cy - 2},
                      {cx + r, cy + 2}, {cx + 2, cy + 2}, {cx + 2, cy + r}, {cx - 2, cy + r},
                      {cx - 2, cy + 2}, {cx - r, cy + 2}, {cx - r, cy - 2}, {cx - 2, cy - 2}};
    Polygon(dc, plus, 12);
}

void DrawEditGlyph(HDC dc, const RECT& a, bool enabled)
{
    // A pencil lying from bottom left to top right.
    int l = a.left + 1, b = a.bottom - 1, s = a.right - a.left - 2;
    TGdiPen pen(dc, Gray(enabled, RGB(90, 60, 10)), 1);
    TGdiBrush brush(dc, Gray(enabled, RGB(240, 190, 40)));
    POINT body[5] = {{l, b}, {l + 2, b - 5}, {l + s - 3, b - s}, {l + s, b - s + 3}, {l + 5, b - 2}};
    Polygon(dc, body, 5);
    // Locals are destroyed in reverse order, so this selection is undone before the body's pen;
    // the 2-pixel dark stroke marks the point at the lower left corner.
    TGdiPen tip(dc, Gray(enabled, RGB(20, 20, 20)), 2);
    MoveToEx(dc, l, b, nullptr);
    LineTo(dc, l + 3, b - 3);
}

void DrawDeleteGlyph(HDC dc, const RECT& a, bool enabled)
{
    TGdiPen pen(dc, Gray(enabled, RGB(200, 20, 20)), 3);
    MoveToEx(dc, a.left + 2, a.top + 2, nullptr);
    LineTo(dc, a.right - 3, a.bottom - 3);
    MoveToEx(dc, a.right - 3, a.top + 2, nullptr);
    LineTo(dc, a.left + 2, a.bottom - 3);
}

void PaintSplashPicture(HDC dc, const RECT& area)
{
    FillGradient(dc, area, RGB(8, 34, 82), RGB(2, 120, 130), true);
    int w = area.right - area.left;
    // A light band behind the product name.
    RECT band{area.left, area.top + 40, area.right, area.top + 120};
    FillGradient(dc, band, RGB(14, 70, 130), RGB(8, 34, 82), false);
    RECT name{area.left + 24, area.top + 46, area.right - 24, area.top + 100};
    DrawTextAt(dc, L"Ponderix", name, TFontSpec{L"Tahoma", 44, true, false, false, RGB(255, 255, 255)},
               DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    RECT sub{area.left + 28, area.top + 98, area.right - 24, area.top + 118};
    DrawTextAt(dc, L"Весы — в учётную систему, в реальном времени", sub,
               TFontSpec{L"Tahoma", 13, false, true, false, RGB(200, 225, 255)}, DT_LEFT | DT_SINGLELINE);
    // The scale ends 30 pixels inside the area's right edge; with width 170 its display rises 113
    // pixels above y, so the display's top lands at area.top + 67.
    DrawScale(dc, area.left + w - 200, area.top + 180, 170, RGB(150, 160, 175), RGB(60, 255, 80));
}

void PaintAboutPicture(HDC dc, const RECT& area)
{
    FillGradient(dc, area, RGB(6, 98, 152), RGB(4, 30, 60), true);
    int w = area.right - area.left;
    RECT name{area.left + 24, area.top + 30, area.right - 24, area.top + 90};
    DrawTextAt(dc, L"Ponderix", name, TFontSpec{L"Tahoma", 48, true, false, false, RGB(255, 255, 255)},
               DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    RECT sub{area.left + 28, area.top + 92, area.right - 24, area.top + 112};
    DrawTextAt(dc, L"Сервер весовых показаний для 1С:Предприятия", sub,
               TFontSpec{L"Tahoma", 13, false, false, false, RGB(200, 225, 255)}, DT_LEFT | DT_SINGLELINE);
    DrawScale(dc, area.left + w - 210, area.top + 210, 180, RGB(170, 180, 190), RGB(60, 255, 80));
}

HIMAGELIST CreateAboutTabImages()
{
    const int size = 16;
    const COLORREF transparent = RGB(255, 0, 255);
    // One image initially and no growth; a failed creation returns null and nothing is painted.
    HIMAGELIST images = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 1, 0);
    if (!images) return nullptr;
    AddPaintedImage(images, size, transparent, [size](HDC dc) {
        {
            TGdiPen pen(dc, RGB(6, 70, 120), 1);
            TGdiBrush brush(dc, RGB(6, 98, 152));
            Ellipse(dc, 0, 0, size, size);
        }
        // The "i" is 2 pixels wide in columns 7 and 8, the middle of the 16-pixel disc: a dot in
        // rows 3 and 4 and a stem in rows 6 to 12.
        RECT dot{7, 3, 9, 5}, stem{7, 6, 9, 13};
        FillRect(dc, &dot, GetSolidBrush(RGB(255, 255, 255)));
        FillRect(dc, &stem, GetSolidBrush(RGB(255, 255, 255)));
    });
    return images;
}

HICON LoadProgramIcon(bool& owned)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    HICON large = nullptr;
    // ExtractIconExW returns the count of icons it extracted; only the large icon at index 0 is
    // asked for.
    if (ExtractIconExW(path, 0, &large, nullptr, 1) > 0 && large) {
        owned = true;
        return large;
    }
    // The fallback is the shared system icon from LoadIconW, which must not be destroyed, hence
    // owned = false.
    owned = false;
    return LoadIconW(nullptr, IDI_APPLICATION);
}
