// The application object: one hidden top-level window of class "TApplication" that a second
// start of the program finds by its text, the main message loop, and the cross-thread call
// that worker threads use to run code on the main thread (a sent message, so every message
// loop of the main thread serves it, modal ones and thread waits included).
#include "win/WinApp.h"
#include <exception>

TApplication* Application = nullptr;

namespace {
constexpr UINT WM_PX_SYNC = WM_APP + 1;
const wchar_t ClassName[] = L"TApplication";

// One synchronised call: the function and the exception it may raise on the main thread.
struct SyncCall {
    const std::function<void()>* Fn;
    std::exception_ptr Error;
};
}

TApplication::TApplication(HINSTANCE instance) : FInstance(instance), FMainThreadId(GetCurrentThreadId())
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = ClassName;
    RegisterClassW(&wc);
    // A hidden, never shown top-level popup: FindWindow sees it, the task bar does not.
    FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
    Application = this;
}

TApplication::~TApplication()
{
    if (FHandle)
        DestroyWindow(FHandle);
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const std::wstring& title)
{
    FTitle = title;
    if (FHandle)
        SetWindowTextW(FHandle, title.c_str());
}

void TApplication::Run()
{
    MSG msg;
    while (!FTerminated) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            FTerminated = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::ProcessMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            FTerminated = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::Terminate()
{
    FTerminated = true;
    PostThreadMessageW(FMainThreadId, WM_QUIT, 0, 0);
}

void TApplication::RunOnMainThread(const std::function<void()>& fn)
{
    if (IsMainThread() || !FHandle) {
        fn();
        return;
    }
    SyncCall call{&fn, nullptr};
    SendMessageW(FHandle, WM_PX_SYNC, 0, reinterpret_cast<LPARAM>(&call));
    if (call.Error)
        std::rethrow_exception(call.Error);
}

LRESULT CALLBACK TApplication::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PX_SYNC) {
        auto* call = reinterpret_cast<SyncCall*>(lParam);
        // The caller's thread rethrows; an exception must not cross the window procedure.
        try {
            (*call->Fn)();
        } catch (...) {
            call->Error = std::current_exception();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
