// The application object of the server program: the hidden top-level window of class
// "TApplication" that carries the program title (a second start finds it), the message
// loop, ProcessMessages, and the dispatcher through which other threads run calls on the
// main thread. Only a program that owns its main thread has one; code that runs inside a
// host process makes a TDispatcher of its own instead.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "win/Dispatcher.h"
#include "win/Handles.h"

class TApplication {
public:
    // Creates the hidden "TApplication" window with an empty text and the main thread's
    // dispatcher; std::runtime_error when a window cannot be created.
    TApplication(HINSTANCE instance);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    HINSTANCE Instance() const { return FInstance; }
    HWND Handle() const { return FHandle.Get(); }
    DWORD MainThreadId() const { return FDispatcher.ThreadId(); }
    bool IsMainThread() const { return FDispatcher.IsOwnerThread(); }
    TDispatcher& Dispatcher() { return FDispatcher; }

    void SetTitle(const std::wstring& title);   // the hidden window's text
    const std::wstring& Title() const { return FTitle; }

    // Runs the message loop until Terminate() or WM_QUIT.
    void Run();
    // Handles every pending message, then returns.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Runs fn from the message loop of Run itself, between two messages (main thread): never
    // inside the handling of another message, a message box, a dialog or a wait that serves
    // sent messages, where fn's own message loop would let a close or a restart run beneath
    // the call in progress. Queued until Run gets there; dropped if the loop never does.
    // An exception that leaves fn goes to the debugger output.
    void RunFromMainLoop(std::function<void()> fn);

    // Runs fn on the main thread and waits for it (directly when already there).
    void RunOnMainThread(const std::function<void()>& fn) { FDispatcher.Run(fn); }

private:
    HINSTANCE FInstance;
    TDispatcher FDispatcher;
    TWindowHandle FHandle;
    std::wstring FTitle;
    bool FTerminated = false;
    std::vector<std::function<void()>> FQueued;   // RunFromMainLoop's calls still waiting
    void RunQueued();
};

// The one application object of the process; set by its constructor.
extern TApplication* Application;
