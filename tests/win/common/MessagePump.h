// The message pump of the Wine tests and test tools: serves the calling thread's messages
// (socket events, timers, the dispatcher's calls, serial port notices) until a condition
// holds or a deadline passes. The condition and the clock are looked at after every
// message, so a stream of events cannot keep a test here beyond its bound.
#pragma once
#include <windows.h>

namespace pump {

namespace detail {
// The one loop: `seen` looks at each message before it is dispatched.
template <class Pred, class Seen>
bool Serve(Pred done, Seen seen, DWORD timeoutMs, DWORD idleMs)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            seen(msg);
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, idleMs, QS_ALLINPUT);
        }
    }
}
}  // namespace detail

// Pumps until `done()` or `timeoutMs` have passed; true when `done()` held. With nothing
// to serve it sleeps up to `idleMs` for the next message, so a condition that another
// thread makes true without a message is still seen within that time.
template <class Pred>
bool PumpUntil(Pred done, DWORD timeoutMs, DWORD idleMs = 2)
{
    return detail::Serve(done, [](const MSG&) {}, timeoutMs, idleMs);
}

// Serves messages for `ms` milliseconds.
inline void Pump(DWORD ms, DWORD idleMs = 2)
{
    PumpUntil([] { return false; }, ms, idleMs);
}

// Pumps until a message that `match` accepts has been dispatched, and serves none after
// it; false when none came within `timeoutMs`.
template <class Match>
bool PumpUntilMessage(Match match, DWORD timeoutMs)
{
    bool matched = false;
    return detail::Serve([&] { return matched; }, [&](const MSG& msg) { matched = matched || match(msg); },
                         timeoutMs, 2);
}

// Pumps like PumpUntil and shows each message to `seen` before it is dispatched: a test
// reads there when a timer actually ticked or an event was actually served.
template <class Pred, class Seen>
bool PumpUntilSeeing(Pred done, Seen seen, DWORD timeoutMs, DWORD idleMs = 2)
{
    return detail::Serve(done, seen, timeoutMs, idleMs);
}

// Waits without serving anything until the calling thread's queue holds a message of
// `kinds` (QS_POSTMESSAGE, QS_SENDMESSAGE, ...): a test sees a call arrive, then lets the
// code under test, not a pump, serve it. False when none came within `timeoutMs`.
inline bool WaitQueued(UINT kinds, DWORD timeoutMs)
{
    for (const ULONGLONG end = GetTickCount64() + timeoutMs;; Sleep(1)) {
        if (HIWORD(GetQueueStatus(kinds)) & kinds)
            return true;
        if (GetTickCount64() >= end)
            return false;
    }
}

}  // namespace pump
