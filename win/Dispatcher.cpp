// Synchronised calls through a message-only window of the owner thread. Living dispatchers
// form one list, newest first, under a slim lock; a thread's current dispatcher is the
// first of its own in that list. No thread-local storage: a DLL's thread_local variables
// outlive the DLL in threads that the host keeps.
#include "win/Dispatcher.h"

#include <exception>

#include "win/HiddenWindow.h"
#include "win/Module.h"

namespace {

constexpr UINT WM_PX_SYNC = WM_APP + 1;
const wchar_t* const ClassName = L"PxDispatcher";

TDispatcher* Dispatchers = nullptr;
SRWLOCK DispatchersLock = SRWLOCK_INIT;

// One synchronised call: the function, the exception it raised on the owner thread, and
// whether the owner ran it at all (a window that is gone answers a sent message with 0).
struct TSyncCall {
    const std::function<void()>* Fn;
    std::exception_ptr Error;
    bool Ran = false;
};

}  // namespace

void TDispatcherLink::Run(const std::function<void()>& fn) const
{
    if (!FWindow)
        throw EDispatcherError("synchronised call without a dispatcher: no TDispatcher was alive on the thread "
                               "that created the calling object");
    if (GetCurrentThreadId() == FThreadId) {
        fn();
        return;
    }
    TSyncCall call{&fn, nullptr};
    SendMessageW(FWindow, WM_PX_SYNC, 0, reinterpret_cast<LPARAM>(&call));
    if (!call.Ran)
        throw EDispatcherError("synchronised call after its dispatcher ended: the TDispatcher of the owner "
                               "thread must outlive every thread and timer bound to it");
    if (call.Error)
        std::rethrow_exception(call.Error);
}

TDispatcher::TDispatcher()
{
    HWND window = CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::MessageOnly);
    if (!window)
        ThrowLastError("TDispatcher: creating its window");
    FLink.FWindow = window;
    FLink.FThreadId = GetCurrentThreadId();
    AcquireSRWLockExclusive(&DispatchersLock);
    FNext = Dispatchers;
    Dispatchers = this;
    ReleaseSRWLockExclusive(&DispatchersLock);
}

TDispatcher::~TDispatcher()
{
    AcquireSRWLockExclusive(&DispatchersLock);
    for (TDispatcher** p = &Dispatchers; *p; p = &(*p)->FNext) {
        if (*p == this) {
            *p = FNext;
            break;
        }
    }
    ReleaseSRWLockExclusive(&DispatchersLock);
    DestroyHiddenWindow(FLink.FWindow);
}

TDispatcher* TDispatcher::Current()
{
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockShared(&DispatchersLock);
    TDispatcher* found = Dispatchers;
    while (found && found->FLink.FThreadId != self)
        found = found->FNext;
    ReleaseSRWLockShared(&DispatchersLock);
    return found;
}

DWORD TDispatcher::WaitServingCalls(HANDLE handle, DWORD timeoutMs)
{
    if (!Current())
        return WaitForSingleObject(handle, timeoutMs);
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG now = GetTickCount64();
            left = now >= end ? 0 : static_cast<DWORD>(end - now);
        }
        DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
        // Serves only what other threads sent; posted input stays queued.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

LRESULT CALLBACK TDispatcher::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PX_SYNC) {
        auto* call = reinterpret_cast<TSyncCall*>(lParam);
        call->Ran = true;
        // The caller's thread re-throws; an exception must not cross the window procedure.
        try {
            (*call->Fn)();
        } catch (...) {
            call->Error = std::current_exception();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
