// The dispatcher of a thread that owns windows: a hidden message-only window through which
// other threads run calls on that thread and wait for them (synchronised calls). The call is
// a message to that window, so every message loop of the owner thread serves it: its own, a
// modal form's, a message box's, a host program's, and the waits of
// TDispatcher::WaitServingCalls.
//
// A dispatcher is made on the thread that owns the windows and lives as long as it is needed
// there: the server's TApplication owns one for the program's life; the add-in makes one on
// the host's calling thread for the duration of each call into it (`TDispatcher dispatcher;`),
// before it creates its windows, timers and threads, which bind to it. While a dispatcher
// lives it is its thread's current one; dispatchers nest on one thread (the newest is
// current, the previous one is current again when the newest ends).
#pragma once
#include <windows.h>
#include <functional>
#include <stdexcept>

// A synchronised call that had no dispatcher to go to: a programming error of the caller.
class EDispatcherError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What a thread or timer keeps of the dispatcher it was bound to: the dispatcher's window
// and owner thread, never a pointer to it. It stays safe to use after that dispatcher ended:
// a call from another thread then fails with EDispatcherError.
class TDispatcherLink {
public:
    TDispatcherLink() = default;
    explicit operator bool() const { return FWindow != nullptr; }
    DWORD ThreadId() const { return FThreadId; }
    bool IsOwnerThread() const { return FWindow && GetCurrentThreadId() == FThreadId; }
    // Runs fn on the owner thread and waits for it; directly when already there. An exception
    // of fn is re-thrown here. EDispatcherError when the link is empty or its dispatcher ended
    // before it could run the call.
    void Run(const std::function<void()>& fn) const;
    // The same, but the call waits its turn behind the messages already posted to the owner
    // thread instead of going ahead of them. It costs the calling thread a few trips through
    // the system less per call: for a thread that synchronises for every frame it receives,
    // whose owner thread is never flooded with posted messages.
    void RunQueued(const std::function<void()>& fn) const;

private:
    friend class TDispatcher;
    // Runs fn at once on the owner thread (true); EDispatcherError when the link is empty.
    bool RunHere(const std::function<void()>& fn) const;
    HWND FWindow = nullptr;
    DWORD FThreadId = 0;
};

class TDispatcher {
public:
    // Makes the calling thread's dispatcher; std::runtime_error when its window cannot be
    // created.
    TDispatcher();
    // On the owner thread, after every thread and timer bound to it has ended.
    ~TDispatcher();
    TDispatcher(const TDispatcher&) = delete;
    TDispatcher& operator=(const TDispatcher&) = delete;

    // The calling thread's current dispatcher, nullptr when it has none.
    static TDispatcher* Current();

    DWORD ThreadId() const { return FLink.ThreadId(); }
    bool IsOwnerThread() const { return FLink.IsOwnerThread(); }
    HWND Handle() const { return FLink.FWindow; }
    TDispatcherLink Link() const { return FLink; }

    // Runs fn on the owner thread and waits for it (directly when already there); an
    // exception of fn is re-thrown in the caller.
    void Run(const std::function<void()>& fn) const { FLink.Run(fn); }

    // Waits until `handle` is signalled or the time is up (WaitForSingleObject's results). On
    // a thread that has a dispatcher it keeps serving the messages other threads send to the
    // thread's windows and the synchronised calls (timer changes included) meanwhile, so a
    // thread that waits in a synchronised call can still finish; other posted messages wait
    // for the real message loop.
    static DWORD WaitServingCalls(HANDLE handle, DWORD timeoutMs = INFINITE);

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    TDispatcherLink FLink;
    TDispatcher* FNext = nullptr;   // the list of living dispatchers, newest first
};
