// A timer serviced by the main thread's message loop. Interval in milliseconds, 0 never
// fires; enabling restarts the full interval. SetEnabled may be called from any thread:
// the change is made on the main thread before the call returns.
#pragma once
#include <windows.h>
#include <functional>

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
    void Apply();                 // main thread: SetTimer / KillTimer
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    std::function<void()> FOnTimer;
    UINT FInterval = 1000;
    volatile bool FEnabled = false;
    HWND FWindow = nullptr;       // a message-only window owned by the main thread
};
