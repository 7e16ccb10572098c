// The application object: one hidden top-level window of class "TApplication" that a second
// start of the program finds by its text, the main message loop, and the main thread's
// dispatcher for the calls of worker threads.
#include "win/WinApp.h"
#include "win/Module.h"

TApplication* Application = nullptr;

namespace {
const wchar_t ClassName[] = L"TApplication";
}

TApplication::TApplication(HINSTANCE instance) : FInstance(instance)
{
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = ClassName;
    if (!RegisterModuleClass(wc))
        ThrowLastError("RegisterClassEx TApplication");
    // A hidden, never shown top-level popup: FindWindow sees it, the task bar does not.
    FHandle.Reset(CreateWindowExW(WS_EX_TOOLWINDOW, ClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, ThisModule(), nullptr));
    if (!FHandle)
        ThrowLastError("CreateWindowEx TApplication");
    Application = this;
}

TApplication::~TApplication()
{
    FHandle.Reset();
    if (Application == this)
        Application = nullptr;
}

void TApplication::SetTitle(const std::wstring& title)
{
    FTitle = title;
    SetWindowTextW(FHandle.Get(), title.c_str());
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
    PostThreadMessageW(MainThreadId(), WM_QUIT, 0, 0);
}
