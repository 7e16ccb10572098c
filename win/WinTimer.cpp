// Timers on the main thread's message loop. Each timer owns a message-only window of the
// main thread; a change from another thread is sent to that window, so SetTimer and
// KillTimer always run on the thread whose loop delivers WM_TIMER.
#include "win/WinTimer.h"
#include "win/HiddenWindow.h"
#include "win/WinApp.h"

namespace {
constexpr UINT WM_PX_APPLY = WM_APP + 2;
constexpr UINT_PTR TimerId = 1;
const wchar_t ClassName[] = L"PxTimerWindow";

// Window creation and destruction belong to the main thread.
void RunOnMainThread(const std::function<void()>& fn)
{
    if (Application && !Application->IsMainThread())
        Application->RunOnMainThread(fn);
    else
        fn();
}
}

TTimer::TTimer(std::function<void()> onTimer) : FOnTimer(std::move(onTimer))
{
    RunOnMainThread([this] {
        FWindow = CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::MessageOnly);
    });
}

TTimer::~TTimer()
{
    if (!FWindow)
        return;
    HWND window = FWindow;
    RunOnMainThread([window] {
        KillTimer(window, TimerId);
        DestroyWindow(window);
    });
}

void TTimer::SetInterval(UINT ms)
{
    if (ms == FInterval)
        return;
    FInterval = ms;
    if (FEnabled)
        SendMessageW(FWindow, WM_PX_APPLY, 0, 0);
}

void TTimer::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    // Sent, not posted: the timer is set or killed before this returns.
    SendMessageW(FWindow, WM_PX_APPLY, 0, 0);
}

void TTimer::Apply()
{
    KillTimer(FWindow, TimerId);
    if (FEnabled && FInterval > 0)
        SetTimer(FWindow, TimerId, FInterval, nullptr);
}

LRESULT CALLBACK TTimer::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (timer && msg == WM_PX_APPLY) {
        timer->Apply();
        return 0;
    }
    if (timer && msg == WM_TIMER && wParam == TimerId) {
        if (timer->FEnabled && timer->FOnTimer) {
            try {
                timer->FOnTimer();
            } catch (...) {
                // A failing handler must not unwind through the message loop.
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
