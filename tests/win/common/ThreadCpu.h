// The CPU time a thread has used, kernel and user together, for the Wine tests that show a
// waiting thread sleeps instead of spinning. CPU time, unlike the wall clock, does not grow
// when other programs keep the machine busy.
#pragma once
#include <windows.h>

namespace threadcpu {

// Milliseconds of CPU used so far by `thread` (the calling thread by default); ~0 when the
// system cannot tell.
inline ULONGLONG Ms(HANDLE thread = GetCurrentThread())
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return ~0ull;
    auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000;   // 100 ns units
}

}  // namespace threadcpu
