// The application object: the hidden top-level window of class "TApplication" that carries
// the program title (a second start finds it), the message loop, ProcessMessages, and the
// main-thread services that other threads reach through it (synchronised calls, timers).
#pragma once
#include <windows.h>
#include <functional>
#include <string>

class TApplication {
public:
    // Creates the hidden "TApplication" window with an empty text.
    TApplication(HINSTANCE instance);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    HINSTANCE Instance() const { return FInstance; }
    HWND Handle() const { return FHandle; }
    DWORD MainThreadId() const { return FMainThreadId; }
    bool IsMainThread() const { return GetCurrentThreadId() == FMainThreadId; }

    void SetTitle(const std::wstring& title);   // the hidden window's text
    const std::wstring& Title() const { return FTitle; }

    // Runs the message loop until Terminate() or WM_QUIT.
    void Run();
    // Handles every pending message, then returns.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Runs fn on the main thread and waits for it (directly when already there).
    // Served by every message loop of the main thread, modal ones included.
    void RunOnMainThread(const std::function<void()>& fn);

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    HINSTANCE FInstance;
    HWND FHandle = nullptr;
    DWORD FMainThreadId;
    std::wstring FTitle;
    bool FTerminated = false;
};

// The one application object of the process; set by its constructor.
extern TApplication* Application;
