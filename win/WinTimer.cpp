// Timers on the owner thread's message loop. Each timer owns a message-only window of the
// thread of its dispatcher; creation, destruction and every change run there through the
// dispatcher, so SetTimer and KillTimer always run on the thread whose loop delivers WM_TIMER.
#include "win/WinTimer.h"
#include "win/HiddenWindow.h"
#include "win/Module.h"
#include "win/MsgBox.h"

namespace {
constexpr UINT_PTR TimerId = 1;
const wchar_t ClassName[] = L"PxTimerWindow";

TDispatcherLink CurrentDispatcher()
{
    TDispatcher* dispatcher = TDispatcher::Current();
    if (!dispatcher)
        throw EDispatcherError("TTimer created on a thread without a TDispatcher: its events would have no "
                               "message loop to come through");
    return dispatcher->Link();
}
}

TTimer::TTimer(std::function<void()> onTimer) : FDispatcher(CurrentDispatcher()), FOnTimer(std::move(onTimer))
{
    FDispatcher.Run([this] {
        FWindow = CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::MessageOnly);
        if (!FWindow)
            ThrowLastError("TTimer: creating its window");
    });
}

TTimer::~TTimer()
{
    HWND window = FWindow;
    // The owner thread kills the timer and destroys the window; when that thread can no
    // longer be reached, the window is cut off from this object and dies with its thread.
    try {
        FDispatcher.Run([window] {
            KillTimer(window, TimerId);
            DestroyHiddenWindow(window);
        });
    } catch (const EDispatcherError& e) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        OutputDebugStringA(e.what());
    }
}

void TTimer::SetInterval(UINT ms)
{
    if (ms == FInterval)
        return;
    FInterval = ms;
    if (FEnabled)
        FDispatcher.Run([this] { Apply(); });
}

void TTimer::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    FDispatcher.Run([this] { Apply(); });
}

void TTimer::Apply()
{
    KillTimer(FWindow, TimerId);
    if (FEnabled && FInterval > 0 && SetTimer(FWindow, TimerId, FInterval, nullptr) == 0) {
        FEnabled = false;
        ThrowLastError("TTimer: starting the timer");
    }
}

LRESULT CALLBACK TTimer::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* timer = reinterpret_cast<TTimer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (timer && msg == WM_TIMER && wParam == TimerId) {
        if (timer->FEnabled && timer->FOnTimer) {
            try {
                timer->FOnTimer();
            } catch (...) {
                // A failing handler must not unwind through the message loop; its error is
                // shown as any other error of the program.
                ShowException(nullptr, std::current_exception());
            }
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
