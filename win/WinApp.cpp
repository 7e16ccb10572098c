// The application object: one hidden top-level window of class "TApplication" that a second
// start of the program finds by its text, the main message loop, and the main thread's
// dispatcher for the calls of worker threads.
#include "win/WinApp.h"
#include "win/Module.h"
#include <exception>
#include <string>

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
        RunQueued();
        if (FTerminated)
            break;
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            FTerminated = true;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void TApplication::RunFromMainLoop(std::function<void()> fn)
{
    FQueued.push_back(std::move(fn));
    // Wakes Run when it waits in GetMessage (the call came with a sent message); a message
    // loop further in that takes this message instead leaves the queue to Run all the same.
    PostMessageW(FHandle.Get(), WM_NULL, 0, 0);
}

void TApplication::RunQueued()
{
    // Calls queued by a queued call wait for the next turn of the loop.
    std::vector<std::function<void()>> calls;
    calls.swap(FQueued);
    for (auto& fn : calls) {
        if (FTerminated)
            break;
        try {
            fn();
        } catch (const std::exception& e) {
            OutputDebugStringA((std::string("TApplication: a queued call failed: ") + e.what() + "\n").c_str());
        } catch (...) {
            OutputDebugStringA("TApplication: a queued call failed\n");
        }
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
