// A timer served by the message loop of the thread that owns the windows. Interval in
// milliseconds, 0 never fires; enabling restarts the full interval. The timer binds, when it
// is constructed, to the current TDispatcher of the constructing thread (std::logic_error
// when there is none): its events come on that dispatcher's thread, and the dispatcher must
// outlive it. SetEnabled and SetInterval may be called from any thread: the change is made
// on the owner thread before the call returns. When the system refuses the timer (it has a
// limit per session), those calls throw std::runtime_error with the reason and the timer
// stays disabled: a timer that silently never fires would leave its owner waiting forever.
#pragma once
#include <windows.h>
#include <functional>
#include "win/Dispatcher.h"

class TTimer {
public:
    explicit TTimer(std::function<void()> onTimer = {});
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    void SetInterval(UINT ms);
    UINT Interval() const { return FInterval; }
    void SetEnabled(bool enabled);
    bool Enabled() const { return FEnabled; }
    void SetOnTimer(std::function<void()> onTimer) { FOnTimer = std::move(onTimer); }

private:
    void Apply();                 // owner thread: SetTimer / KillTimer; throws when SetTimer fails
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    TDispatcherLink FDispatcher;
    std::function<void()> FOnTimer;
    UINT FInterval = 1000;
    volatile bool FEnabled = false;
    HWND FWindow = nullptr;       // a message-only window of the owner thread
};
