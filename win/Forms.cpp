// Forms and controls over plain Win32 windows: each control object owns one window, finds
// itself again through a window property, and gets the notifications that Win32 sends to
// the parent window reflected back to it by its container. Own window classes (forms,
// panels, labels, pictures, tab pages) paint themselves; the rest are standard controls.
#include "win/Forms.h"

#include <commctrl.h>
#include <windowsx.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "common/NumberText.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/WinText.h"

namespace {

const wchar_t* const kControlProp = L"PxControl";

COLORREF TextColor(const TFontSpec& font)
{
    return font.Color == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : font.Color;
}

// GDI objects shared by every window of the layer. The cache is made on first use and
// deleted by FreeSharedGdiObjects: a static object would be destroyed under a DLL's
// loader lock. The lock lets windows of several threads share it.
struct TGdiCache {
    std::map<std::tuple<std::wstring, int, bool, bool, bool>, HFONT> Fonts;
    std::map<COLORREF, HBRUSH> Brushes;
};
TGdiCache* GdiCache = nullptr;
SRWLOCK GdiCacheLock = SRWLOCK_INIT;

class TGdiCacheGuard {
public:
    TGdiCacheGuard() { AcquireSRWLockExclusive(&GdiCacheLock); }
    ~TGdiCacheGuard() { ReleaseSRWLockExclusive(&GdiCacheLock); }
    TGdiCacheGuard(const TGdiCacheGuard&) = delete;
    TGdiCacheGuard& operator=(const TGdiCacheGuard&) = delete;
    TGdiCache& Cache()
    {
        if (!GdiCache) GdiCache = new TGdiCache;
        return *GdiCache;
    }
};

void RegisterControlClass(const wchar_t* name, WNDPROC proc, HCURSOR cursor, UINT classStyle)
{
    WNDCLASSEXW wc{};
    wc.style = CS_DBLCLKS | classStyle;
    wc.lpfnWndProc = proc;
    wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    if (!RegisterModuleClass(wc)) ThrowLastError(("RegisterClassEx " + A(name)).c_str());
}

// A bitmap of the client area's size, at least one pixel each way, to paint into off screen
// and then copy to the window in one step: a picture drawn in layers would flicker.
class TBackBuffer {
public:
    TBackBuffer(HDC target, const RECT& client)
        : FWidth(client.right > 0 ? client.right : 1), FHeight(client.bottom > 0 ? client.bottom : 1),
          FDC(CreateCompatibleDC(target)), FBitmap(CreateCompatibleBitmap(target, FWidth, FHeight)),
          FOld(SelectObject(FDC, FBitmap))
    {
    }
    ~TBackBuffer()
    {
        SelectObject(FDC, FOld);
        DeleteObject(FBitmap);
        DeleteDC(FDC);
    }
    TBackBuffer(const TBackBuffer&) = delete;
    TBackBuffer& operator=(const TBackBuffer&) = delete;

    HDC DC() const { return FDC; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void CopyTo(HDC target) const { BitBlt(target, 0, 0, FWidth, FHeight, FDC, 0, 0, SRCCOPY); }

private:
    int FWidth, FHeight;
    HDC FDC;
    HBITMAP FBitmap;
    HGDIOBJ FOld;
};

}  // namespace

HFONT GetFont(const TFontSpec& spec)
{
    auto key = std::make_tuple(spec.Face, spec.Height, spec.Bold, spec.Italic, spec.Underline);
    TGdiCacheGuard guard;
    auto& fonts = guard.Cache().Fonts;
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    LOGFONTW lf{};
    lf.lfHeight = -spec.Height;
    lf.lfWeight = spec.Bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = spec.Italic;
    lf.lfUnderline = spec.Underline;
    lf.lfCharSet = RUSSIAN_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    lstrcpynW(lf.lfFaceName, spec.Face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    fonts.emplace(key, font);
    return font;
}

HBRUSH GetSolidBrush(COLORREF color)
{
    TGdiCacheGuard guard;
    auto& brushes = guard.Cache().Brushes;
    auto it = brushes.find(color);
    if (it != brushes.end()) return it->second;
    HBRUSH brush = CreateSolidBrush(color);
    brushes.emplace(color, brush);
    return brush;
}

void FreeSharedGdiObjects()
{
    TGdiCacheGuard guard;
    if (!GdiCache) return;
    for (auto& f : GdiCache->Fonts) DeleteObject(f.second);
    for (auto& b : GdiCache->Brushes) DeleteObject(b.second);
    delete GdiCache;
    GdiCache = nullptr;
}

void EnsureCommonControls()
{
    static bool done = false;
    if (done) return;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS | ICC_TAB_CLASSES |
                                              ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    done = true;
}

int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)
{
    // A box owned by a control belongs to (and disables) the control's window.
    if (owner && (GetWindowLongW(owner, GWL_STYLE) & WS_CHILD)) owner = GetAncestor(owner, GA_ROOT);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

void FillGradient(HDC dc, const RECT& area, COLORREF from, COLORREF to, bool vertical)
{
    int span = vertical ? area.bottom - area.top : area.right - area.left;
    if (span <= 0) return;
    for (int i = 0; i < span; ++i) {
        auto mix = [&](int a, int b) { return a + (b - a) * i / (span > 1 ? span - 1 : 1); };
        COLORREF c = RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                         mix(GetBValue(from), GetBValue(to)));
        RECT line = area;
        if (vertical) { line.top = area.top + i; line.bottom = line.top + 1; }
        else { line.left = area.left + i; line.right = line.left + 1; }
        SetBkColor(dc, c);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
    }
}

void DrawTextAt(HDC dc, const std::wstring& text, const RECT& area, const TFontSpec& font, UINT format)
{
    HGDIOBJ old = SelectObject(dc, GetFont(font));
    SetTextColor(dc, TextColor(font));
    SetBkMode(dc, TRANSPARENT);
    RECT r = area;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    SelectObject(dc, old);
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TContainer* parent) : FParent(parent)
{
    if (parent) {
        FForm = parent->FForm;
        FFont = parent->FFont;
    }
}

TControl::~TControl()
{
    if (FHandle && IsWindow(FHandle)) {
        RemovePropW(FHandle, kControlProp);
        DestroyWindow(FHandle);
    }
}

void TControl::Attach(HWND window)
{
    FHandle = window;
    SetPropW(window, kControlProp, this);
}

TControl* TControl::FromHandle(HWND window)
{
    return window ? static_cast<TControl*>(GetPropW(window, kControlProp)) : nullptr;
}

void TControl::RegisterClassOnce(const wchar_t* name, HCURSOR cursor, UINT classStyle)
{
    RegisterControlClass(name, StaticWndProc, cursor, classStyle);
}

void TControl::CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, const TBounds& b,
                           const std::wstring& text)
{
    FId = FForm->NextId();
    HWND window = CreateWindowExW(exStyle, className, text.c_str(), style | WS_CHILD | WS_VISIBLE, b.Left, b.Top,
                                  b.Width, b.Height, FParent->Handle(),
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(FId)), ThisModule(), this);
    if (!window) ThrowLastError(("CreateWindowEx " + A(className)).c_str());
    if (!FHandle) Attach(window);   // own classes attach in WM_NCCREATE
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont(FFont)), FALSE);
}

LRESULT CALLBACK TControl::StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        if (auto* self = static_cast<TControl*>(cs->lpCreateParams)) self->Attach(hwnd);
    }
    TControl* self = FromHandle(hwnd);
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kControlProp);
        self->FHandle = nullptr;
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    try {
        return self->WndProc(msg, wp, lp);
    } catch (...) {
        // The error reaches the user as the framework's standard error display would; no
        // exception may leave a window procedure.
        ShowException(GetAncestor(hwnd, GA_ROOT), std::current_exception());
        return 0;
    }
}

LRESULT TControl::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcW(FHandle, msg, wp, lp);
}

void TControl::Subclass()
{
    FOriginalProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StaticSubclassProc)));
}

LRESULT CALLBACK TControl::StaticSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    TControl* self = FromHandle(hwnd);
    if (!self || self->FHandle != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
    WNDPROC original = self->FOriginalProc;
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kControlProp);
        self->FHandle = nullptr;
        return CallWindowProcW(original, hwnd, msg, wp, lp);
    }
    try {
        return self->SubclassProc(msg, wp, lp);
    } catch (...) {
        ShowException(GetAncestor(hwnd, GA_ROOT), std::current_exception());
        return 0;
    }
}

LRESULT TControl::SubclassProc(UINT msg, WPARAM wp, LPARAM lp) { return CallOriginal(msg, wp, lp); }

LRESULT TControl::CallOriginal(UINT msg, WPARAM wp, LPARAM lp)
{
    return CallWindowProcW(FOriginalProc, FHandle, msg, wp, lp);
}

void TControl::SetText(const std::wstring& text) { SetWindowTextW(FHandle, text.c_str()); }

std::wstring TControl::Text() const
{
    int n = GetWindowTextLengthW(FHandle);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(FHandle, s.data(), n + 1);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

void TControl::SetBounds(const TBounds& b)
{
    SetWindowPos(FHandle, nullptr, b.Left, b.Top, b.Width, b.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

TBounds TControl::Bounds() const
{
    RECT r;
    GetWindowRect(FHandle, &r);
    HWND parent = GetParent(FHandle);
    if (parent && (GetWindowLongW(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TControl::SetVisible(bool visible) { ShowWindow(FHandle, visible ? SW_SHOWNA : SW_HIDE); }
bool TControl::Visible() const { return (GetWindowLongW(FHandle, GWL_STYLE) & WS_VISIBLE) != 0; }
void TControl::SetEnabled(bool enabled) { EnableWindow(FHandle, enabled); }
bool TControl::Enabled() const { return IsWindowEnabled(FHandle) != FALSE; }

void TControl::SetFont(const TFontSpec& font)
{
    FFont = font;
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont(font)), TRUE);
    Invalidate();
}

void TControl::SetHint(const std::wstring& hint)
{
    FHasHint = !hint.empty();
    if (FForm) FForm->AddHint(FHandle, hint);
}

void TControl::SetFocus() { ::SetFocus(FHandle); }
void TControl::Invalidate() { if (FHandle) InvalidateRect(FHandle, nullptr, TRUE); }

HBRUSH TControl::OnCtlColor(HDC) { return nullptr; }

// ---------------------------------------------------------------- TContainer

void TContainer::SetColor(COLORREF color)
{
    FColor = color;
    if (FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

COLORREF TContainer::Color() const
{
    if (FColor != CLR_DEFAULT) return FColor;
    if (FParent) return FParent->Color();
    return GetSysColor(COLOR_BTNFACE);
}

void TContainer::PaintBackground(HDC dc, const RECT& area)
{
    SetBkColor(dc, Color());
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
}

bool TContainer::Reflect(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    switch (msg) {
    case WM_COMMAND:
        if (TControl* c = FromHandle(reinterpret_cast<HWND>(lp)); c && lp) {
            if (c->OnCommand(HIWORD(wp))) { result = 0; return true; }
        }
        return false;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        if (TControl* c = FromHandle(header->hwndFrom)) return c->OnNotify(header, result);
        return false;
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (TControl* c = FromHandle(item->hwndItem); c && c->OnDrawItem(item)) { result = TRUE; return true; }
        return false;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
        HDC dc = reinterpret_cast<HDC>(wp);
        TControl* c = FromHandle(reinterpret_cast<HWND>(lp));
        if (c) {
            if (HBRUSH brush = c->OnCtlColor(dc)) { result = reinterpret_cast<LRESULT>(brush); return true; }
        }
        if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) return false;
        if (c && c->Font().Color != CLR_DEFAULT) SetTextColor(dc, c->Font().Color);
        COLORREF back = Color();
        SetBkColor(dc, back);
        result = reinterpret_cast<LRESULT>(GetSolidBrush(back));
        return true;
    }
    default:
        return false;
    }
}

LRESULT TContainer::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    LRESULT result = 0;
    if (Reflect(msg, wp, lp, result)) return result;
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(FHandle, &r);
        PaintBackground(reinterpret_cast<HDC>(wp), r);
        return 1;
    }
    case WM_PRINTCLIENT: {
        RECT r;
        GetClientRect(FHandle, &r);
        PaintBackground(reinterpret_cast<HDC>(wp), r);
        return 0;
    }
    default:
        return DefWindowProcW(FHandle, msg, wp, lp);
    }
}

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

TPicture::~TPicture() { FreeImages(); }

void TPicture::FreeImages()
{
    if (FIcon && FIconOwned) DestroyIcon(FIcon);
    if (FBitmap && FBitmapOwned) DeleteObject(FBitmap);
    FIcon = nullptr;
    FBitmap = nullptr;
}

void TPicture::SetPainter(TPainter painter)
{
    FPainter = std::move(painter);
    Invalidate();
}

void TPicture::SetIcon(HICON icon, bool owned, bool centered)
{
    if (FIcon && FIconOwned && FIcon != icon) DestroyIcon(FIcon);
    FIcon = icon;
    FIconOwned = owned;
    FIconCentered = centered;
    Invalidate();
}

void TPicture::SetBitmap(HBITMAP bitmap, bool owned)
{
    if (FBitmap && FBitmapOwned && FBitmap != bitmap) DeleteObject(FBitmap);
    FBitmap = bitmap;
    FBitmapOwned = owned;
    Invalidate();
}

void TPicture::PaintBackground(HDC dc, const RECT& area)
{
    RECT client;
    GetClientRect(FHandle, &client);
    TContainer::PaintBackground(dc, area);
    if (FBitmap) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, FBitmap);
        BITMAP bm{};
        GetObjectW(FBitmap, sizeof(bm), &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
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
    HDC dc = GetDC(FHandle);
    HGDIOBJ old = SelectObject(dc, GetFont(FFont));
    RECT r{0, 0, FWordWrap ? FWrapWidth : 0, 0};
    UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : DT_SINGLELINE);
    DrawTextW(dc, text.empty() ? L" " : text.c_str(), text.empty() ? 1 : static_cast<int>(text.size()), &r, flags);
    SelectObject(dc, old);
    ReleaseDC(FHandle, dc);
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

// ---------------------------------------------------------------- TButton

TButton::TButton(TContainer* parent, const TBounds& bounds, const std::wstring& caption) : TControl(parent)
{
    CreateChild(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, bounds, caption);
}

void TButton::SetDefault(bool isDefault)
{
    if (isDefault) FForm->SetDefaultButton(this);
    else if (FForm->DefaultButton() == this) FForm->SetDefaultButton(nullptr);
    if (!FGlyph) SendMessageW(FHandle, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::SetCancel(bool isCancel)
{
    if (isCancel) FForm->SetCancelButton(this);
    else if (FForm->CancelButton() == this) FForm->SetCancelButton(nullptr);
}

void TButton::SetGlyph(std::function<void(HDC, const RECT&, bool)> painter, int glyphSize)
{
    FGlyph = std::move(painter);
    FGlyphSize = glyphSize;
    LONG style = GetWindowLongW(FHandle, GWL_STYLE);
    SetWindowLongW(FHandle, GWL_STYLE, (style & ~0x0F) | BS_OWNERDRAW);
    Invalidate();
}

void TButton::SetTabStop(bool tabStop)
{
    LONG style = GetWindowLongW(FHandle, GWL_STYLE);
    SetWindowLongW(FHandle, GWL_STYLE, tabStop ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP));
}

void TButton::Click()
{
    if (!IsWindowEnabled(FHandle) || !IsWindowVisible(FHandle)) return;
    if (OnClick) OnClick();
    if (FModalResult != mrNone && FForm) FForm->SetModalResult(FModalResult);
}

bool TButton::OnCommand(WORD code)
{
    if (code != BN_CLICKED) return false;
    Click();
    return true;
}

bool TButton::OnDrawItem(DRAWITEMSTRUCT* item)
{
    if (!FGlyph) return false;
    HDC dc = item->hDC;
    RECT r = item->rcItem;
    bool pushed = (item->itemState & ODS_SELECTED) != 0;
    bool enabled = (item->itemState & ODS_DISABLED) == 0;
    COLORREF back = FParent ? FParent->Color() : GetSysColor(COLOR_BTNFACE);
    SetBkColor(dc, back);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    if (FFlat) {
        if (pushed) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    } else {
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
    }
    int shift = pushed ? 1 : 0;
    std::wstring text = FFlat ? std::wstring() : Text();
    int textHeight = text.empty() ? 0 : FFont.Height + 6;
    int gx = (r.right - r.left - FGlyphSize) / 2 + shift;
    int gy = (r.bottom - r.top - FGlyphSize - textHeight) / 2 + shift;
    RECT glyph{gx, gy, gx + FGlyphSize, gy + FGlyphSize};
    FGlyph(dc, glyph, enabled);
    if (!text.empty()) {
        RECT tr{r.left + 2 + shift, glyph.bottom + 2, r.right - 2 + shift, r.bottom - 2};
        TFontSpec font = FFont;
        if (!enabled) font.Color = GetSysColor(COLOR_GRAYTEXT);
        DrawTextAt(dc, text, tr, font, DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    }
    if ((item->itemState & ODS_FOCUS) && !FFlat) {
        RECT fr = r;
        InflateRect(&fr, -4, -4);
        DrawFocusRect(dc, &fr);
    }
    return true;
}

// ---------------------------------------------------------------- TCheckBox

TCheckBox::TCheckBox(TContainer* parent, const TBounds& bounds, const std::wstring& caption) : TControl(parent)
{
    CreateChild(L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, bounds, caption);
}

bool TCheckBox::Checked() const { return SendMessageW(FHandle, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked)
{
    if (checked == Checked()) return;
    SendMessageW(FHandle, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if (OnClick) OnClick();
}

bool TCheckBox::OnCommand(WORD code)
{
    if (code != BN_CLICKED) return false;
    if (OnClick) OnClick();
    return true;
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(TContainer* parent, const TBounds& bounds, int dropDownHeight) : TControl(parent)
{
    TBounds b = bounds;
    b.Height = dropDownHeight;
    CreateChild(L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, b, L"");
}

void TComboBox::AddItem(const std::wstring& text)
{
    SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TComboBox::SetItems(const std::vector<std::wstring>& items)
{
    SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) AddItem(item);
}

int TComboBox::Count() const { return static_cast<int>(SendMessageW(FHandle, CB_GETCOUNT, 0, 0)); }

int TComboBox::ItemIndex() const { return static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0)); }

void TComboBox::SetItemIndex(int index)
{
    if (index < 0 || index >= Count()) index = -1;
    SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::wstring TComboBox::ItemText(int index) const
{
    LRESULT n = SendMessageW(FHandle, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (n == CB_ERR) return {};
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    SendMessageW(FHandle, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(n));
    return s;
}

bool TComboBox::OnCommand(WORD code)
{
    if (code != CBN_SELCHANGE) return false;
    if (OnChange) OnChange();
    return true;
}

// ---------------------------------------------------------------- TSpinEdit

namespace { const int kUpDownWidth = 16; }

TSpinEdit::TSpinEdit(TContainer* parent, const TBounds& bounds, int minValue, int maxValue, int value,
                     int increment, bool editorEnabled)
    : TControl(parent), FMin(minValue), FMax(maxValue), FIncrement(increment > 0 ? increment : 1),
      FValue(minValue), FEditorEnabled(editorEnabled)
{
    if (FMax < FMin) FMax = FMin;
    FValue = Clamp(value);
    DWORD style = ES_AUTOHSCROLL | WS_TABSTOP;
    if (!editorEnabled) style |= ES_READONLY;
    else if (FMin >= 0) style |= ES_NUMBER;
    TBounds edit = bounds;
    edit.Width = bounds.Width - kUpDownWidth;
    CreateChild(L"EDIT", style, WS_EX_CLIENTEDGE, edit, std::to_wstring(FValue));
    Subclass();
    FUpDown = CreateWindowExW(0, UPDOWN_CLASSW, L"", WS_CHILD | WS_VISIBLE, bounds.Left + edit.Width, bounds.Top,
                              kUpDownWidth, bounds.Height, FParent->Handle(),
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(FForm->NextId())), ThisModule(),
                              nullptr);
    if (FUpDown) {
        SetPropW(FUpDown, kControlProp, this);
        // The arrows never move the up-down's own position; every step is ours.
        SendMessageW(FUpDown, UDM_SETRANGE32, 0, 2);
        SendMessageW(FUpDown, UDM_SETPOS32, 0, 1);
    }
}

TSpinEdit::~TSpinEdit()
{
    if (FUpDown && IsWindow(FUpDown)) {
        RemovePropW(FUpDown, kControlProp);
        DestroyWindow(FUpDown);
    }
}

bool TSpinEdit::ParseText(int& value) const
{
    // Only ASCII can be a digit here; a number beyond 32 bits counts as the nearer end,
    // which Value() then holds in range.
    std::string text;
    for (wchar_t c : Text()) text += c < 0x80 ? static_cast<char>(c) : '?';
    std::optional<int32_t> v = ParseStrictInt(text, TIntOverflow::Saturate);
    if (!v) return false;
    value = *v;
    return true;
}

int TSpinEdit::Value() const
{
    int v;
    return ParseText(v) ? Clamp(v) : FValue;
}

void TSpinEdit::ShowValue()
{
    FSettingText = true;
    SetWindowTextW(FHandle, std::to_wstring(FValue).c_str());
    FSettingText = false;
}

void TSpinEdit::SetValue(int value)
{
    FValue = Clamp(value);
    ShowValue();
}

void TSpinEdit::SetMaxLength(int chars) { SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0); }

void TSpinEdit::Step(int direction)
{
    int old = Value();
    long long next = static_cast<long long>(old) + static_cast<long long>(direction) * FIncrement;
    FValue = Clamp(static_cast<int>(next < FMin ? FMin : (next > FMax ? FMax : next)));
    ShowValue();
    if (FValue != old && OnChange) OnChange();
}

void TSpinEdit::SetBounds(const TBounds& b)
{
    TBounds edit = b;
    edit.Width = b.Width - kUpDownWidth;
    TControl::SetBounds(edit);
    if (FUpDown)
        SetWindowPos(FUpDown, nullptr, b.Left + edit.Width, b.Top, kUpDownWidth, b.Height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

void TSpinEdit::SetVisible(bool visible)
{
    TControl::SetVisible(visible);
    if (FUpDown) ShowWindow(FUpDown, visible ? SW_SHOWNA : SW_HIDE);
}

void TSpinEdit::SetEnabled(bool enabled)
{
    TControl::SetEnabled(enabled);
    if (FUpDown) EnableWindow(FUpDown, enabled);
}

void TSpinEdit::SetHint(const std::wstring& hint)
{
    TControl::SetHint(hint);
    if (FForm && FUpDown) FForm->AddHint(FUpDown, hint);
}

bool TSpinEdit::OnCommand(WORD code)
{
    if (code == EN_CHANGE) {
        if (FSettingText) return true;
        int v;
        if (ParseText(v)) FValue = Clamp(v);
        if (OnChange) OnChange();
        return true;
    }
    if (code == EN_KILLFOCUS) {
        int shown;
        // Typed text out of range or no number shows the value it stands for.
        if (!ParseText(shown) || shown != Value()) {
            FValue = Value();
            ShowValue();
        }
        return true;
    }
    return false;
}

bool TSpinEdit::OnNotify(NMHDR* header, LRESULT& result)
{
    if (header->hwndFrom == FUpDown && header->code == UDN_DELTAPOS) {
        auto* ud = reinterpret_cast<NMUPDOWN*>(header);
        if (IsWindowEnabled(FHandle)) Step(ud->iDelta > 0 ? 1 : -1);
        result = 1;   // keep the up-down's own position
        return true;
    }
    return false;
}

HBRUSH TSpinEdit::OnCtlColor(HDC dc)
{
    // Entry by the arrows only still looks like an ordinary field.
    if (!FEditorEnabled && IsWindowEnabled(FHandle)) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return GetSysColorBrush(COLOR_WINDOW);
    }
    return nullptr;
}

LRESULT TSpinEdit::SubclassProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_KEYDOWN:
        if (wp == VK_UP || wp == VK_DOWN) {
            Step(wp == VK_UP ? 1 : -1);
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        Step(GET_WHEEL_DELTA_WPARAM(wp) > 0 ? 1 : -1);
        return 0;
    default:
        break;
    }
    return CallOriginal(msg, wp, lp);
}

// ---------------------------------------------------------------- TBevelLine

TBevelLine::TBevelLine(TContainer* parent, const TBounds& bounds, bool vertical) : TControl(parent)
{
    CreateChild(L"STATIC", vertical ? SS_ETCHEDVERT : SS_ETCHEDHORZ, 0, bounds, L"");
}

// ---------------------------------------------------------------- TTabPage / TPageControl

TTabPage::TTabPage(TContainer* parent, const std::wstring& caption)
    : TContainer(parent), FPages(static_cast<TPageControl*>(parent)), FCaption(caption)
{
    RegisterClassOnce(L"PxPage", nullptr);
    CreateChild(L"PxPage", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, TBounds{0, 0, 10, 10}, caption);
    ShowWindow(FHandle, SW_HIDE);
}

void TTabPage::SetTabVisible(bool visible)
{
    if (FTabVisible == visible) return;
    FTabVisible = visible;
    FPages->RebuildTabs();
}

void TTabPage::SetImageIndex(int index)
{
    FImageIndex = index;
    FPages->RebuildTabs();
}


TPageControl::TPageControl(TContainer* parent, const TBounds& bounds) : TContainer(parent)
{
    CreateChild(WC_TABCONTROLW, WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_CONTROLPARENT, bounds, L"");
}

TTabPage* TPageControl::AddPage(const std::wstring& caption)
{
    TTabPage* page = Add<TTabPage>(caption);
    FPages.push_back(page);
    RebuildTabs();
    return page;
}

RECT TPageControl::DisplayRect() const
{
    RECT r;
    GetClientRect(FHandle, &r);
    if (!FShown.empty()) {
        SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    } else {
        InflateRect(&r, -2, -2);
    }
    return r;
}

void TPageControl::ShowActive()
{
    // Every page gets the display area, shown or not, so its size is known when it is filled.
    RECT r = DisplayRect();
    for (TTabPage* page : FPages) {
        SetWindowPos(page->Handle(), HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     (page == FActive ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOACTIVATE);
    }
}

void TPageControl::RebuildTabs()
{
    SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
    FShown.clear();
    for (TTabPage* page : FPages) {
        if (!page->FTabVisible) continue;
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = const_cast<wchar_t*>(page->FCaption.c_str());
        item.iImage = page->FImageIndex;
        SendMessageW(FHandle, TCM_INSERTITEMW, FShown.size(), reinterpret_cast<LPARAM>(&item));
        FShown.push_back(page);
    }
    bool activeShown = false;
    for (size_t i = 0; i < FShown.size(); ++i) {
        if (FShown[i] == FActive) {
            SendMessageW(FHandle, TCM_SETCURSEL, i, 0);
            activeShown = true;
        }
    }
    if (!activeShown) {
        FActive = FShown.empty() ? nullptr : FShown.front();
        if (FActive) SendMessageW(FHandle, TCM_SETCURSEL, 0, 0);
    }
    ShowActive();
    InvalidateRect(FHandle, nullptr, TRUE);
}

void TPageControl::SetActivePage(TTabPage* page)
{
    for (size_t i = 0; i < FShown.size(); ++i) {
        if (FShown[i] == page) {
            FActive = page;
            SendMessageW(FHandle, TCM_SETCURSEL, i, 0);
            ShowActive();
            return;
        }
    }
}

void TPageControl::SetImageList(HIMAGELIST images)
{
    SendMessageW(FHandle, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    RebuildTabs();
}

void TPageControl::SetBounds(const TBounds& bounds)
{
    TControl::SetBounds(bounds);
    ShowActive();
}

bool TPageControl::OnNotify(NMHDR* header, LRESULT& result)
{
    if (header->hwndFrom != FHandle || header->code != static_cast<UINT>(TCN_SELCHANGE)) return false;
    int index = static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
    if (index >= 0 && index < static_cast<int>(FShown.size())) {
        FActive = FShown[static_cast<size_t>(index)];
        ShowActive();
        if (OnChange) OnChange();
    }
    result = 0;
    return true;
}

// ---------------------------------------------------------------- TGrid

TGrid::TGrid(TContainer* parent, const TBounds& bounds, int rowHeight) : TControl(parent)
{
    CreateChild(WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA | WS_TABSTOP,
                WS_EX_CLIENTEDGE, bounds, L"");
    SendMessageW(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The rows are as high as the small image list: a 1-pixel-wide list sets the height.
    FRowHeightImages = ImageList_Create(1, rowHeight, ILC_COLOR, 0, 1);
    SendMessageW(FHandle, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(FRowHeightImages));
    Subclass();
}

LRESULT TGrid::SubclassProc(UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
        LVHITTESTINFO hit{};
        hit.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (SendMessageW(FHandle, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0) {
            ::SetFocus(FHandle);
            if (msg == WM_LBUTTONDBLCLK && OnDblClick) OnDblClick();
            return 0;
        }
    }
    return CallOriginal(msg, wp, lp);
}

TGrid::~TGrid()
{
    if (FRowHeightImages) ImageList_Destroy(FRowHeightImages);
}

void TGrid::AddColumn(const std::wstring& title, int width)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.cx = width;
    column.iSubItem = FColumns;
    SendMessageW(FHandle, LVM_INSERTCOLUMNW, static_cast<WPARAM>(FColumns), reinterpret_cast<LPARAM>(&column));
    ++FColumns;
}

std::vector<int> TGrid::ColumnWidths() const
{
    std::vector<int> widths;
    for (int i = 0; i < FColumns; ++i)
        widths.push_back(static_cast<int>(SendMessageW(FHandle, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)));
    return widths;
}

void TGrid::SetColumnWidths(const std::vector<int>& widths)
{
    for (int i = 0; i < FColumns && i < static_cast<int>(widths.size()); ++i)
        SendMessageW(FHandle, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), MAKELPARAM(widths[static_cast<size_t>(i)], 0));
}

void TGrid::SetRowCount(int rows)
{
    FRows = rows < 0 ? 0 : rows;
    SendMessageW(FHandle, LVM_SETITEMCOUNT, static_cast<WPARAM>(FRows), 0);
    InvalidateRect(FHandle, nullptr, TRUE);
}

int TGrid::Selected() const
{
    return static_cast<int>(SendMessageW(FHandle, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void TGrid::SetSelected(int row)
{
    FSelecting = true;
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    if (row >= 0 && row < FRows) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(FHandle, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        SendMessageW(FHandle, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    }
    FSelecting = false;
}

bool TGrid::OnNotify(NMHDR* header, LRESULT& result)
{
    if (header->hwndFrom != FHandle) return false;
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        if (info->item.mask & LVIF_TEXT) {
            FCellBuffer = FCellText ? FCellText(info->item.iItem, info->item.iSubItem) : std::wstring();
            if (info->item.pszText && info->item.cchTextMax > 0)
                lstrcpynW(info->item.pszText, FCellBuffer.c_str(), info->item.cchTextMax);
        }
        if (info->item.mask & LVIF_IMAGE) info->item.iImage = -1;
        result = 0;
        return true;
    }
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        if (!FSelecting && change->iItem >= 0 && (change->uChanged & LVIF_STATE) &&
            (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) && OnSelect)
            OnSelect(change->iItem);
        result = 0;
        return true;
    }
    case NM_DBLCLK:
        if (OnDblClick) OnDblClick();
        result = 0;
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- TToolBar

TToolBar::TToolBar(TContainer* parent, const TBounds& bounds, int buttonSize) : TPanel(parent, bounds),
    FButtonSize(buttonSize)
{
}

TButton* TToolBar::AddButton(const std::wstring& hint, std::function<void(HDC, const RECT&, bool)> glyph)
{
    TBounds b = Bounds();
    int top = (b.Height - FButtonSize) / 2;
    TButton* button = Add<TButton>(TBounds{FNext, top > 0 ? top : 0, FButtonSize, FButtonSize}, hint);
    button->SetTabStop(false);
    button->SetGlyph(std::move(glyph), FButtonSize - 7);
    button->SetFlat(true);
    button->SetHint(hint);
    FNext += FButtonSize + 1;
    return button;
}

// ---------------------------------------------------------------- TForm

TForm::TForm(HWND owner, const std::wstring& caption, int clientWidth, int clientHeight, TFormBorder border,
             TFormPosition position, const wchar_t* className, UINT classStyle)
    : TContainer(nullptr), FOwner(owner ? GetAncestor(owner, GA_ROOT) : nullptr), FPosition(position)
{
    EnsureCommonControls();
    FForm = this;
    FFont = TFontSpec{};
    RegisterClassOnce(className, nullptr, classStyle);
    DWORD style = WS_CLIPCHILDREN;
    DWORD exStyle = WS_EX_CONTROLPARENT;
    switch (border) {
    case TFormBorder::Dialog:
        style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
        exStyle |= WS_EX_DLGMODALFRAME;
        break;
    case TFormBorder::Sizeable:
        style |= WS_OVERLAPPEDWINDOW;
        break;
    case TFormBorder::None:
        style |= WS_POPUP;
        break;
    }
    RECT r{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    HWND window = CreateWindowExW(exStyle, className, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                  r.right - r.left, r.bottom - r.top, FOwner, nullptr, ThisModule(), this);
    if (!window) ThrowLastError(("CreateWindowEx " + A(className)).c_str());
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont(FFont)), FALSE);
    ApplyPosition();
}

TForm::~TForm()
{
    if (FTooltip) DestroyWindow(FTooltip);
    if (FHandle) DestroyWindow(FHandle);
    // Every child window went with the form's window.
    for (auto& control : FControls) control->WindowGone();
    while (!FControls.empty()) FControls.pop_back();
}

void TForm::Own(std::unique_ptr<TControl> control) { FControls.push_back(std::move(control)); }

void TForm::SetClientSize(int width, int height)
{
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(FHandle, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(FHandle, GWL_EXSTYLE)));
    SetWindowPos(FHandle, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyPosition();
}

void TForm::SetTopMost(bool topMost)
{
    SetWindowPos(FHandle, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::ApplyPosition()
{
    if (FPosition == TFormPosition::Default) return;
    RECT w;
    GetWindowRect(FHandle, &w);
    RECT area;
    if (FPosition == TFormPosition::OwnerCenter && FOwner && IsWindowVisible(FOwner)) {
        GetWindowRect(FOwner, &area);
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    int x = area.left + ((area.right - area.left) - (w.right - w.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (w.bottom - w.top)) / 2;
    SetWindowPos(FHandle, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::AddHint(HWND tool, const std::wstring& hint)
{
    if (!tool) return;
    if (!FTooltip) {
        FTooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr,
                                   ThisModule(), nullptr);
        if (!FTooltip) return;
    }
    TOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;   // accepted by every common-controls version
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = FHandle;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    SendMessageW(FTooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    if (hint.empty()) return;
    info.lpszText = const_cast<wchar_t*>(hint.c_str());
    SendMessageW(FTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

namespace {
struct TDisableContext {
    HWND Self;
    std::vector<HWND> Disabled;
};
BOOL CALLBACK DisableProc(HWND window, LPARAM lp)
{
    auto* ctx = reinterpret_cast<TDisableContext*>(lp);
    if (window != ctx->Self && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        ctx->Disabled.push_back(window);
    }
    return TRUE;
}
}  // namespace

std::vector<HWND> TForm::DisableOtherWindows()
{
    TDisableContext ctx{FHandle, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableProc, reinterpret_cast<LPARAM>(&ctx));
    // The owner is disabled even when hidden, so nothing reaches it while we are shown.
    if (FOwner && IsWindowEnabled(FOwner)) {
        EnableWindow(FOwner, FALSE);
        ctx.Disabled.push_back(FOwner);
    }
    return ctx.Disabled;
}

bool TForm::PreTranslate(MSG& msg)
{
    if (!FHandle || !(msg.hwnd == FHandle || IsChild(FHandle, msg.hwnd))) return false;
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
        // Keyboard input goes to the focused control, so the message's window is it.
        HWND focus = msg.hwnd;
        // An open drop-down list takes its own Enter and Esc.
        wchar_t cls[32] = {};
        GetClassNameW(focus, cls, 32);
        if (lstrcmpiW(cls, L"ComboBox") == 0 && SendMessageW(focus, CB_GETDROPPEDSTATE, 0, 0)) return false;
        if (msg.wParam == VK_ESCAPE) {
            if (FCancel) FCancel->Click();
            return true;
        }
        // Enter presses the focused button, otherwise the default button.
        if (auto* button = dynamic_cast<TButton*>(TControl::FromHandle(focus))) {
            button->Click();
            return true;
        }
        if (FDefault) FDefault->Click();
        return true;
    }
    return IsDialogMessageW(FHandle, &msg) != FALSE;
}

int TForm::ShowModal()
{
    FModalResult = mrNone;
    FModal = true;
    std::vector<HWND> disabled = DisableOtherWindows();
    EnableWindow(FHandle, TRUE);
    ShowWindow(FHandle, SW_SHOW);
    SetForegroundWindow(FHandle);
    if (HWND first = GetNextDlgTabItem(FHandle, nullptr, FALSE)) ::SetFocus(first);
    while (FModalResult == mrNone) {
        MSG msg;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The program is ending: pass the quit on to the outer loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            FModalResult = mrCancel;
            break;
        }
        if (got == -1) {
            FModalResult = mrCancel;
            break;
        }
        if (!PreTranslate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!FHandle) break;
    }
    // The owner must be enabled before we hide, or Windows activates some other program.
    for (auto it = disabled.rbegin(); it != disabled.rend(); ++it)
        if (IsWindow(*it)) EnableWindow(*it, TRUE);
    if (FHandle) ShowWindow(FHandle, SW_HIDE);
    if (FOwner && IsWindowVisible(FOwner)) SetActiveWindow(FOwner);
    FModal = false;
    return FModalResult == mrNone ? mrCancel : FModalResult;
}

void TForm::SetModalResult(int result)
{
    FModalResult = result;
    // Wakes the modal loop when the result was set from a message sent by another thread.
    if (FHandle) PostMessageW(FHandle, WM_NULL, 0, 0);
}

void TForm::Show()
{
    ShowWindow(FHandle, SW_SHOWNORMAL);
    UpdateWindow(FHandle);
}

void TForm::Hide() { ShowWindow(FHandle, SW_HIDE); }

void TForm::Close() { SendMessageW(FHandle, WM_CLOSE, 0, 0); }

LRESULT TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_COMMAND:
        // Enter and Esc arriving as IDOK / IDCANCEL (IsDialogMessage, automation).
        if (lp == 0 || !TControl::FromHandle(reinterpret_cast<HWND>(lp))) {
            if (LOWORD(wp) == IDCANCEL) {
                if (FCancel) FCancel->Click();
                return 0;
            }
            if (LOWORD(wp) == IDOK) {
                if (FDefault) FDefault->Click();
                return 0;
            }
        }
        break;
    case DM_GETDEFID:
        return 0;
    case WM_CLOSE:
        if (OnCloseQuery && !OnCloseQuery()) return 0;
        if (FModal) {
            SetModalResult(mrCancel);
        } else {
            Hide();
            if (OnClose) OnClose();
        }
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(FHandle, focus)) FLastFocus = focus;
        } else if (FLastFocus && IsWindow(FLastFocus)) {
            ::SetFocus(FLastFocus);
            return 0;
        }
        break;
    default:
        break;
    }
    return TContainer::WndProc(msg, wp, lp);
}
