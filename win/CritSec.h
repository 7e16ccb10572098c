// RAII for Win32 critical sections.
#pragma once
#include <windows.h>

class TCriticalSection {
public:
    TCriticalSection() { InitializeCriticalSection(&FSection); }
    ~TCriticalSection() { DeleteCriticalSection(&FSection); }
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&FSection); }
    void Leave() { LeaveCriticalSection(&FSection); }
private:
    CRITICAL_SECTION FSection;
};

class TLockGuard {
public:
    explicit TLockGuard(TCriticalSection& section) : FSection(section) { FSection.Enter(); }
    ~TLockGuard() { FSection.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;
private:
    TCriticalSection& FSection;
};
