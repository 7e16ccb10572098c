// The static controls of the forms: panels, group boxes, pictures, labels and bevel lines.
// Panels, pictures and labels are own window classes that paint themselves; pictures and
// labels draw off screen first, so layered drawing never flickers.
#include "win/Forms.h"

#include "win/FormsPaint.h"

using namespace forms_detail;

// ---------------------------------------------------------------- TPanel

TPanel::TPanel(TContainer* parent, const TBounds& bounds) : TContainer(parent)
{
    RegisterClassOnce(L"PxPanel", nullptr);
    CreateChild(L"PxPanel", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, bounds, L"");
}

void TPanel::SetBevel(TBevel bevel)
{
    FBevel = bevel;
    Invalidate();
}

void TPanel::PaintBackground(HDC dc, const RECT& area)
{
    TContainer::PaintBackground(dc, area);
    if (FBevel != TBevel::None) {
        RECT r;
        GetClientRect(FHandle, &r);
        DrawEdge(dc, &r, FBevel == TBevel::Raised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    }
}

LRESULT TPanel::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_PAINT && FBevel != TBevel::None) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        RECT r;
        GetClientRect(FHandle, &r);
        DrawEdge(dc, &r, FBevel == TBevel::Raised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
        EndPaint(FHandle, &ps);
        return 0;
    }
    return TContainer::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------- TGroupBox

TGroupBox::TGroupBox(TContainer* parent, const TBounds& bounds, const std::wstring& caption) : TContainer(parent)
{
    CreateChild(L"BUTTON", BS_GROUPBOX | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, bounds, caption);
    Subclass();
}

LRESULT TGroupBox::SubclassProc(UINT msg, WPARAM wp, LPARAM lp)
{
    LRESULT result = 0;
    if (Reflect(msg, wp, lp, result)) return result;
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(FHandle, &r);
        PaintBackground(reinterpret_cast<HDC>(wp), r);
        return 1;
    }
    return CallOriginal(msg, wp, lp);
}

// ---------------------------------------------------------------- TPicture

TPicture::TPicture(TContainer* parent, const TBounds& bounds) : TContainer(parent)
{
    RegisterClassOnce(L"PxPicture", nullptr);
    CreateChild(L"PxPicture", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, bounds, L"");
}

TPicture::~TPicture() = default;

void TPicture::SetPainter(TPainter painter)
{
    FPainter = std::move(painter);
    Invalidate();
}

void TPicture::SetIcon(HICON icon, bool owned, bool centered)
{
    // An image handed back to the caller (set again as not owned) is not destroyed.
    if (!owned && FOwnedIcon.Get() == icon) FOwnedIcon.Release();
    FOwnedIcon.Reset(owned ? icon : nullptr);
    FIcon = icon;
    FIconCentered = centered;
    Invalidate();
}

void TPicture::SetBitmap(HBITMAP bitmap, bool owned)
{
    if (!owned && FOwnedBitmap.Get() == bitmap) FOwnedBitmap.Release();
    FOwnedBitmap.Reset(owned ? bitmap : nullptr);
    FBitmap = bitmap;
    Invalidate();
}

void TPicture::PaintBackground(HDC dc, const RECT& area)
{
    RECT client;
    GetClientRect(FHandle, &client);
    TContainer::PaintBackground(dc, area);
    if (FBitmap) {
        TMemoryDC mem(CreateCompatibleDC(dc));
        TSelectGuard selected(mem.Get(), FBitmap);
        BITMAP bm{};
        GetObjectW(FBitmap, sizeof(bm), &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem.Get(), 0, 0, SRCCOPY);
    }
    if (FPainter) FPainter(dc, client);
    if (FIcon) {
        int x = FIconCentered ? (client.right - 32) / 2 : 0;
        int y = FIconCentered ? (client.bottom - 32) / 2 : 0;
        DrawIconEx(dc, x, y, FIcon, 32, 32, 0, nullptr, DI_NORMAL);
    }
}

LRESULT TPicture::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        RECT r;
        GetClientRect(FHandle, &r);
        // Drawn off screen first: gradients line by line would flicker.
        {
            TBackBuffer buffer(dc, r);
            PaintBackground(buffer.DC(), r);
            buffer.CopyTo(dc);
        }
        EndPaint(FHandle, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        if (FCursor && LOWORD(lp) == HTCLIENT) {
            ::SetCursor(FCursor);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return TContainer::WndProc(msg, wp, lp);
}

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(TContainer* parent, const TBounds& bounds, const std::wstring& caption)
    : TControl(parent), FWrapWidth(bounds.Width)
{
    RegisterClassOnce(L"PxLabel", nullptr);
    CreateChild(L"PxLabel", WS_CLIPSIBLINGS, 0, bounds, caption);
    AdjustSize();
}

void TLabel::SetText(const std::wstring& text)
{
    if (text == Text()) return;
    TControl::SetText(text);
    AdjustSize();
    Invalidate();
}

void TLabel::SetFont(const TFontSpec& font)
{
    TControl::SetFont(font);
    AdjustSize();
}

void TLabel::SetTransparent(bool transparent) { FTransparent = transparent; Invalidate(); }
void TLabel::SetColor(COLORREF background) { FBackground = background; Invalidate(); }
void TLabel::SetAlignment(TAlignment alignment) { FAlignment = alignment; Invalidate(); }
void TLabel::SetWordWrap(bool wrap) { FWordWrap = wrap; AdjustSize(); Invalidate(); }
void TLabel::SetAutoSize(bool autoSize) { FAutoSize = autoSize; AdjustSize(); }

void TLabel::SetBounds(const TBounds& bounds)
{
    FWrapWidth = bounds.Width;
    TControl::SetBounds(bounds);
    AdjustSize();
}

void TLabel::AdjustSize()
{
    if (!FAutoSize || !FHandle) return;
    std::wstring text = Text();
    TBounds b = Bounds();
    RECT r{0, 0, FWordWrap ? FWrapWidth : 0, 0};
    {
        TWindowDC dc(FHandle);
        TSelectGuard font(dc.Get(), GetFont(FFont));
        UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
        DrawTextW(dc.Get(), text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()),
                  &r, flags);
    }
    // Two pixels of slack: rendered glyphs may overhang the measured extent slightly.
    int width = FWordWrap ? FWrapWidth : (text.empty() ? 0 : r.right + 2);
    SetWindowPos(FHandle, nullptr, 0, 0, width, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The area the old text covered belongs to the container again.
    if (FParent && FParent->Handle()) {
        RECT old{b.Left, b.Top, b.Left + b.Width, b.Top + b.Height};
        InvalidateRect(FParent->Handle(), &old, TRUE);
    }
}

void TLabel::Paint(HDC dc)
{
    RECT r;
    GetClientRect(FHandle, &r);
    TBackBuffer buffer(dc, r);
    const HDC mem = buffer.DC();
    const int w = buffer.Width(), h = buffer.Height();
    if (FTransparent && FParent) {
        // What the container shows under the label, shifted to the label's origin.
        POINT origin{0, 0};
        MapWindowPoints(FHandle, FParent->Handle(), &origin, 1);
        SetViewportOrgEx(mem, -origin.x, -origin.y, nullptr);
        RECT area{origin.x, origin.y, origin.x + w, origin.y + h};
        FParent->PaintBackground(mem, area);
        SetViewportOrgEx(mem, 0, 0, nullptr);
    } else {
        COLORREF back = FBackground != CLR_DEFAULT ? FBackground : (FParent ? FParent->Color() : GetSysColor(COLOR_BTNFACE));
        SetBkColor(mem, back);
        ExtTextOutW(mem, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    }
    std::wstring text = Text();
    UINT format = DT_NOPREFIX | DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
    format |= FAlignment == TAlignment::Center ? DT_CENTER : FAlignment == TAlignment::Right ? DT_RIGHT : DT_LEFT;
    TFontSpec font = FFont;
    if (!IsWindowEnabled(FHandle)) font.Color = GetSysColor(COLOR_GRAYTEXT);
    DrawTextAt(mem, text, r, font, format);
    buffer.CopyTo(dc);
}

LRESULT TLabel::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        Paint(dc);
        EndPaint(FHandle, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(FHandle, msg, wp, lp);
        InvalidateRect(FHandle, nullptr, FALSE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(FHandle, nullptr, FALSE);
        return 0;
    case WM_NCHITTEST:
        // A plain label lets the mouse through to what lies under it.
        if (!OnClick && !FHasHint && !FCursor) return HTTRANSPARENT;
        return HTCLIENT;
    case WM_SETCURSOR:
        if (FCursor && LOWORD(lp) == HTCLIENT) {
            ::SetCursor(FCursor);
            return TRUE;
        }
        break;
    case WM_LBUTTONUP:
        if (OnClick) OnClick();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(FHandle, msg, wp, lp);
}

// ---------------------------------------------------------------- TBevelLine

TBevelLine::TBevelLine(TContainer* parent, const TBounds& bounds, bool vertical) : TControl(parent)
{
    CreateChild(L"STATIC", vertical ? SS_ETCHEDVERT : SS_ETCHEDHORZ, 0, bounds, L"");
}

