// The core of the forms: the shared fonts and brushes, the drawing helpers, and the control
// and container base classes. Each control object owns one window, finds itself again through
// a window property, and gets the notifications that Win32 sends to the parent window
// reflected back to it by its container. Own window classes (forms, panels, labels, pictures,
// tab pages) paint themselves; the rest are standard controls.
#include "win/Forms.h"

#include <commctrl.h>
#include <windowsx.h>

#include <map>
#include <stdexcept>
#include <tuple>

#include "win/FormsPaint.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/WinText.h"

using namespace forms_detail;

namespace {

// GDI objects shared by every window of the layer. The cache is made on first use and
// deleted by FreeSharedGdiObjects: a static object would be destroyed under a DLL's
// loader lock. The lock lets windows of several threads share it.
struct TGdiCache {
    // Fonts are keyed by face, height and the three style flags only, so specs that differ only in
    // colour share one HFONT.
    std::map<std::tuple<std::wstring, int, bool, bool, bool>, TFontHandle> Fonts;
    std::map<COLORREF, TBrushHandle> Brushes;
};
// Null until the first GetFont or GetSolidBrush call; FreeSharedGdiObjects resets it to null, so
// the next call builds a fresh cache.
TGdiCache* GdiCache = nullptr;
SRWLOCK GdiCacheLock = SRWLOCK_INIT;

// Holds the exclusive lock for its own lifetime, so every lookup, creation and insertion in
// GetFont and GetSolidBrush happens as one step.
class TGdiCacheGuard {
public:
    TGdiCacheGuard() { AcquireSRWLockExclusive(&GdiCacheLock); }
    ~TGdiCacheGuard() { ReleaseSRWLockExclusive(&GdiCacheLock); }
    TGdiCacheGuard(const TGdiCacheGuard&) = delete;
    TGdiCacheGuard& operator=(const TGdiCacheGuard&) = delete;
    TGdiCache& Cache()
    {
        // The cache is created lazily under the lock, so the first caller from any thread makes
        // it.
        if (!GdiCache) GdiCache = new TGdiCache;
        return *GdiCache;
    }
};

void RegisterControlClass(const wchar_t* name, WNDPROC proc, HCURSOR cursor, UINT classStyle)
{
    WNDCLASSEXW wc{};
    wc.style = CS_DBLCLKS | classStyle;
    wc.lpfnWndProc = proc;
    // With no cursor given, the class uses the standard arrow.
    wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    if (!RegisterModuleClass(wc)) ThrowLastError(("RegisterClassEx " + A(name)).c_str());
}

}  // namespace

// Returns a font owned by the cache: callers must not delete it, and it stays valid until
// FreeSharedGdiObjects. A second call with an equal key returns the same handle.
HFONT GetFont(const TFontSpec& spec)
{
    auto key = std::make_tuple(spec.Face, spec.Height, spec.Bold, spec.Italic, spec.Underline);
    TGdiCacheGuard guard;
    auto& fonts = guard.Cache().Fonts;
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second.Get();
    LOGFONTW lf{};
    // A negative lfHeight asks for a character height, not a cell height, in device units.
    lf.lfHeight = -spec.Height;
    lf.lfWeight = spec.Bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = spec.Italic;
    lf.lfUnderline = spec.Underline;
    lf.lfCharSet = RUSSIAN_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    // lstrcpynW cuts a longer face name to fit LF_FACESIZE, terminator included.
    lstrcpynW(lf.lfFaceName, spec.Face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    fonts.emplace(key, TFontHandle(font));
    return font;
}

// Same ownership rule as GetFont: the brush belongs to the cache, one per colour, and callers
// never delete it.
HBRUSH GetSolidBrush(COLORREF color)
{
    TGdiCacheGuard guard;
    auto& brushes = guard.Cache().Brushes;
    auto it = brushes.find(color);
    if (it != brushes.end()) return it->second.Get();
    HBRUSH brush = CreateSolidBrush(color);
    brushes.emplace(color, TBrushHandle(brush));
    return brush;
}

// Paints one size-by-size image and adds it to the list. Pixels of the transparent colour become
// the mask. The result is false if the DC, the bitmap or the list insertion fails.
bool AddPaintedImage(HIMAGELIST images, int size, COLORREF transparent, const std::function<void(HDC)>& paint)
{
    TMemoryDC dc;
    TBitmapHandle bitmap;
    {
        // The screen DC only sets the colour format of the memory DC and bitmap, and it is
        // released at the end of this block.
        TWindowDC screen(nullptr);
        dc.Reset(CreateCompatibleDC(screen.Get()));
        bitmap.Reset(CreateCompatibleBitmap(screen.Get(), size, size));
    }
    if (!dc || !bitmap)
        return false;
    {
        // The bitmap leaves the DC before it goes into the list.
        TSelectGuard select(dc.Get(), bitmap.Get());
        RECT all{0, 0, size, size};
        // The transparent colour is filled in first, so every pixel the painter leaves untouched
        // ends up masked out.
        FillRect(dc.Get(), &all, GetSolidBrush(transparent));
        paint(dc.Get());
    }
    return ImageList_AddMasked(images, bitmap.Get(), transparent) >= 0;
}

void FreeSharedGdiObjects()
{
    TGdiCacheGuard guard;
    // The handles go with the cache.
    delete GdiCache;
    GdiCache = nullptr;
}

void EnsureCommonControls()
{
    // A process-wide flag: after the first call, later calls return at once.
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
    return MsgBox(owner, text, caption, flags);
}

void FillGradient(HDC dc, const RECT& area, COLORREF from, COLORREF to, bool vertical)
{
    int span = vertical ? area.bottom - area.top : area.right - area.left;
    if (span <= 0) return;
    for (int i = 0; i < span; ++i) {
        // Linear interpolation with both ends included. For span 3 from 0 to 255, the lines get 0,
        // 127 and 255. A one-line span avoids dividing by zero and gets the start colour.
        auto mix = [&](int a, int b) { return a + (b - a) * i / (span > 1 ? span - 1 : 1); };
        COLORREF c = RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
                         mix(GetBValue(from), GetBValue(to)));
        RECT line = area;
        if (vertical) { line.top = area.top + i; line.bottom = line.top + 1; }
        else { line.left = area.left + i; line.right = line.left + 1; }
        SetBkColor(dc, c);
        // ETO_OPAQUE with no text fills the rectangle with the background colour, so no brush is
        // created for each line.
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
    }
}

void DrawTextAt(HDC dc, const std::wstring& text, const RECT& area, const TFontSpec& font, UINT format)
{
    // The guard puts the previous font back when the function returns.
    TSelectGuard selected(dc, GetFont(font));
    SetTextColor(dc, TextColor(font));
    SetBkMode(dc, TRANSPARENT);
    // The area is copied because DrawTextW takes a writable rectangle.
    RECT r = area;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TContainer* parent) : FParent(parent)
{
    // Children take the form and the current font of their container. A font set on the container
    // later does not reach children made before.
    if (parent) {
        FForm = parent->FForm;
        FFont = parent->FFont;
    }
}

TControl::~TControl()
{
    if (FHandle && IsWindow(FHandle)) {
        // The property is removed before DestroyWindow, so the messages sent during destruction
        // find no object. Those messages go to DefWindowProc, or to the original procedure,
        // instead of reaching a half-destroyed object.
        RemovePropW(FHandle, kControlProp);
        DestroyWindow(FHandle);
    }
}

void TControl::Attach(HWND window)
{
    FHandle = window;
    // The property is how FromHandle, the window procedures and the container's reflection find
    // this object again from a bare HWND.
    SetPropW(window, kControlProp, this);
}

TControl* TControl::FromHandle(HWND window)
{
    // Returns null for a null window and for any window that never got the property.
    return window ? static_cast<TControl*>(GetPropW(window, kControlProp)) : nullptr;
}

void TControl::RegisterClassOnce(const wchar_t* name, HCURSOR cursor, UINT classStyle)
{
    RegisterControlClass(name, StaticWndProc, cursor, classStyle);
}

void TControl::CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, const TBounds& b,
                           const std::wstring& text)
{
    // The form's next id becomes the child's control id. CreateChild needs both FForm and FParent
    // to be set.
    FId = FForm->NextId();
    HWND window = CreateWindowExW(exStyle, className, text.c_str(), style | WS_CHILD | WS_VISIBLE, b.Left, b.Top,
                                  b.Width, b.Height, FParent->Handle(),
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(FId)), ThisModule(), this);
    if (!window) ThrowLastError(("CreateWindowEx " + A(className)).c_str());
    // Standard classes never see StaticWndProc, so they are attached here, after creation.
    if (!FHandle) Attach(window);   // own classes attach in WM_NCCREATE
    // FALSE means no redraw, because the window has not been painted yet.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont(FFont)), FALSE);
}

LRESULT CALLBACK TControl::StaticWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        // Attaching at WM_NCCREATE lets WM_NCCALCSIZE, WM_CREATE and the other messages sent
        // during creation reach the virtual WndProc.
        if (auto* self = static_cast<TControl*>(cs->lpCreateParams)) self->Attach(hwnd);
    }
    TControl* self = FromHandle(hwnd);
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    // WM_NCDESTROY is the last message a window gets. Clearing FHandle here keeps the destructor
    // from destroying the window a second time.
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
    // The original procedure is saved for CallOriginal. Subclass must run after Attach, because it
    // uses FHandle.
    FOriginalProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(FHandle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StaticSubclassProc)));
}

LRESULT CALLBACK TControl::StaticSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    TControl* self = FromHandle(hwnd);
    // Only the window this object owns goes through SubclassProc; another window carrying the same
    // property falls back to DefWindowProc.
    if (!self || self->FHandle != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
    // The original procedure is copied before any call, so it is still at hand after FHandle is
    // cleared below.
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
    // One extra character leaves room for the terminator. For "abc", n is 3, the buffer holds 4
    // and 3 characters are copied; a failed read leaves an empty string.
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
    // GetWindowRect gives screen coordinates.
    GetWindowRect(FHandle, &r);
    HWND parent = GetParent(FHandle);
    // Child windows are mapped into their parent's client coordinates, the same coordinates
    // SetBounds takes; top-level windows keep screen coordinates.
    if (parent && (GetWindowLongW(FHandle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// SW_SHOWNA shows the window without activating it.
void TControl::SetVisible(bool visible) { ShowWindow(FHandle, visible ? SW_SHOWNA : SW_HIDE); }
// Reads only this window's own style bit, so it can be true while a parent is hidden.
bool TControl::Visible() const { return (GetWindowLongW(FHandle, GWL_STYLE) & WS_VISIBLE) != 0; }
void TControl::SetEnabled(bool enabled) { EnableWindow(FHandle, enabled); }
bool TControl::Enabled() const { return IsWindowEnabled(FHandle) != FALSE; }

void TControl::SetFont(const TFontSpec& font)
{
    FFont = font;
    // TRUE makes standard controls redraw. The Invalidate call covers the own classes, which paint
    // from FFont.
    SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont(font)), TRUE);
    Invalidate();
}

void TControl::SetHint(const std::wstring& hint)
{
    // An empty hint is still handed to the form, with FHasHint false.
    FHasHint = !hint.empty();
    if (FForm) FForm->AddHint(FHandle, hint);
}

void TControl::SetFocus() { ::SetFocus(FHandle); }
void TControl::Invalidate() { if (FHandle) InvalidateRect(FHandle, nullptr, TRUE); }

// Null means the control has no colours of its own, and the container chooses them in Reflect.
HBRUSH TControl::OnCtlColor(HDC) { return nullptr; }

// ---------------------------------------------------------------- TContainer

void TContainer::SetColor(COLORREF color)
{
    FColor = color;
    // Children repaint too, since static controls and buttons take their background from this
    // colour through WM_CTLCOLOR.
    if (FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

COLORREF TContainer::Color() const
{
    // CLR_DEFAULT means the colour is inherited: the lookup walks up the parent chain and ends at
    // the system button-face colour.
    if (FColor != CLR_DEFAULT) return FColor;
    if (FParent) return FParent->Color();
    return GetSysColor(COLOR_BTNFACE);
}

void TContainer::PaintBackground(HDC dc, const RECT& area)
{
    SetBkColor(dc, Color());
    // Fills the area with the background colour without a brush.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
}

// Turns the notifications a child sends to this container back into calls on the child's own
// object. It returns true only when the message was handled, with the answer in result.
bool TContainer::Reflect(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
    switch (msg) {
    case WM_COMMAND:
        // Commands from menus and accelerators carry no control window, so they are left to the
        // caller; the notification code is the high word of wp.
        if (TControl* c = FromHandle(reinterpret_cast<HWND>(lp)); c && lp) {
            if (c->OnCommand(HIWORD(wp))) { result = 0; return true; }
        }
        return false;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lp);
        // Here the child's OnNotify decides both whether the message is handled and what result it
        // returns.
        if (TControl* c = FromHandle(header->hwndFrom)) return c->OnNotify(header, result);
        return false;
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        // TRUE tells Windows the item was drawn.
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
            // A brush returned by the control itself wins over everything else.
            if (HBRUSH brush = c->OnCtlColor(dc)) { result = reinterpret_cast<LRESULT>(brush); return true; }
        }
        // Without their own brush, edits and list boxes fall through to DefWindowProc and keep the
        // system colours.
        if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) return false;
        if (c && c->Font().Color != CLR_DEFAULT) SetTextColor(dc, c->Font().Color);
        COLORREF back = Color();
        SetBkColor(dc, back);
        // Static controls and buttons get the container colour and a cached brush, so they blend
        // into the background; the brush is never deleted by the caller.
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
    // Reflected notifications are handled before anything else.
    if (Reflect(msg, wp, lp, result)) return result;
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(FHandle, &r);
        PaintBackground(reinterpret_cast<HDC>(wp), r);
        // Returning 1 reports the background as erased.
        return 1;
    }
    // Handles a request to draw the client area into a given DC, such as a themed child asking for
    // its parent's background, with the same fill.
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
