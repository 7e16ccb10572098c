// The top-level form: its window, position rules, tooltips for the controls' hints, and the
// modal show with its own message loop (Enter and Esc mapped to the default and cancel
// buttons, the other windows of the thread disabled meanwhile).
#include "win/Forms.h"

#include <commctrl.h>

#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/WinText.h"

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
    FTooltip.Reset();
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
        FTooltip.Reset(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                       WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                                       CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr, ThisModule(), nullptr));
        if (!FTooltip) return;
    }
    TOOLINFOW info{};
    info.cbSize = TTTOOLINFOW_V2_SIZE;   // accepted by every common-controls version
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = FHandle;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    SendMessageW(FTooltip.Get(), TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    if (hint.empty()) return;
    info.lpszText = const_cast<wchar_t*>(hint.c_str());
    SendMessageW(FTooltip.Get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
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
        TButton* button = FCancel;
        if (msg.wParam == VK_RETURN) {
            // Enter presses the focused button, otherwise the default button.
            button = dynamic_cast<TButton*>(TControl::FromHandle(focus));
            if (!button) button = FDefault;
        }
        if (button) ClickFromKey(*button);
        return true;
    }
    return IsDialogMessageW(FHandle, &msg) != FALSE;
}

void TForm::ClickFromKey(TButton& button)
{
    // The key is handled here, outside any window procedure: its handler's error is shown
    // as a click's would be, and the dialog stays open.
    try {
        button.Click();
    } catch (...) {
        ShowException(FHandle, std::current_exception());
    }
}

// Everything the modal show changed, put back on every way out of it: the windows it
// disabled enabled again (the owner before we hide, or Windows activates some other
// program), the form hidden, the owner active, the form no longer modal.
class TForm::TModalScope {
public:
    explicit TModalScope(TForm& form) : FForm(form)
    {
        FForm.FModalResult = mrNone;
        FForm.FModal = true;
        FDisabled = FForm.DisableOtherWindows();
    }
    ~TModalScope()
    {
        for (auto it = FDisabled.rbegin(); it != FDisabled.rend(); ++it)
            if (IsWindow(*it)) EnableWindow(*it, TRUE);
        if (FForm.FHandle) ShowWindow(FForm.FHandle, SW_HIDE);
        if (FForm.FOwner && IsWindowVisible(FForm.FOwner)) SetActiveWindow(FForm.FOwner);
        FForm.FModal = false;
    }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;

private:
    TForm& FForm;
    std::vector<HWND> FDisabled;
};

int TForm::ShowModal()
{
    TModalScope modal(*this);
    TModalDialogScope dialog;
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
