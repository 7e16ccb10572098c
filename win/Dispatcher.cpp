// Synchronised calls through a message-only window of the owner thread. Living dispatchers
// form one list, newest first, under a slim lock; a thread's current dispatcher is the
// first of its own in that list. No thread-local storage: a DLL's thread_local variables
// outlive the DLL in threads that the host keeps.
//
// A call is a sent message, or, for RunQueued, a posted one while the caller sleeps on a
// condition variable until the owner has run it. The sent message goes ahead of everything
// posted to the owner thread, but it costs the caller four more trips through the system
// per call (under Wine: the send, two queue-mask changes and the wait for the reply), which
// a driver thread would pay for every frame. Posted calls are also listed: a dispatcher that
// ends fails the calls still waiting for it, since the system drops the messages of a
// destroyed window.
#include "win/Dispatcher.h"

#include <atomic>
#include <exception>

#include "win/HiddenWindow.h"
#include "win/Module.h"

namespace {

const wchar_t* const ClassName = L"PxDispatcher";
// A message number of its own, so that a wait can fetch synchronised calls alone from a
// queue whose other posted messages must wait for the real message loop.
std::atomic<UINT> SyncMessage{0};

UINT WM_PX_SYNC()
{
    UINT id = SyncMessage.load(std::memory_order_relaxed);
    if (id == 0) {
        id = RegisterWindowMessageW(L"Ponderix.SynchronisedCall");
        if (id == 0)
            id = WM_APP + 0x3F51;   // no atom left: a private number that nothing else uses
        SyncMessage.store(id, std::memory_order_relaxed);
    }
    return id;
}

TDispatcher* Dispatchers = nullptr;
SRWLOCK DispatchersLock = SRWLOCK_INIT;

// One synchronised call: the function, the exception it raised on the owner thread, and
// whether the owner ran it at all. A posted call waits in the pending list until it is
// finished, by the owner thread that ran it or by the end of its dispatcher.
struct TSyncCall {
    const std::function<void()>* Fn = nullptr;
    HWND Window = nullptr;
    std::exception_ptr Error;
    bool Ran = false;
    bool Finished = false;
    CONDITION_VARIABLE Done = CONDITION_VARIABLE_INIT;
    TSyncCall* Next = nullptr;
};

enum : WPARAM { SentCall = 0, PostedCall = 1 };

TSyncCall* PendingCalls = nullptr;   // under CallsLock
SRWLOCK CallsLock = SRWLOCK_INIT;

// Under CallsLock: false when the call is no longer listed (already finished).
bool Unlink(TSyncCall* call)
{
    for (TSyncCall** p = &PendingCalls; *p; p = &(*p)->Next) {
        if (*p == call) {
            *p = call->Next;
            return true;
        }
    }
    return false;
}

// Under CallsLock. The wake happens under the lock: the caller cannot leave (and free the
// call) before it is done. A call that is no longer listed may be gone already.
void Finish(TSyncCall* call)
{
    if (!Unlink(call))
        return;
    call->Finished = true;
    WakeConditionVariable(&call->Done);
}

void RunCall(TSyncCall* call)
{
    call->Ran = true;
    // The caller's thread re-throws; an exception must not cross the window procedure.
    try {
        (*call->Fn)();
    } catch (...) {
        call->Error = std::current_exception();
    }
}

}  // namespace

bool TDispatcherLink::RunHere(const std::function<void()>& fn) const
{
    if (!FWindow)
        throw EDispatcherError("synchronised call without a dispatcher: no TDispatcher was alive on the thread "
                               "that created the calling object");
    if (GetCurrentThreadId() != FThreadId)
        return false;
    fn();
    return true;
}

namespace {

void Conclude(const TSyncCall& call)
{
    if (!call.Ran)
        throw EDispatcherError("synchronised call after its dispatcher ended: the TDispatcher of the owner "
                               "thread must outlive every thread and timer bound to it");
    if (call.Error)
        std::rethrow_exception(call.Error);
}

}  // namespace

void TDispatcherLink::Run(const std::function<void()>& fn) const
{
    if (RunHere(fn))
        return;
    TSyncCall call;
    call.Fn = &fn;
    call.Window = FWindow;
    // A window that is gone answers with 0, leaving the call not run.
    SendMessageW(FWindow, WM_PX_SYNC(), SentCall, reinterpret_cast<LPARAM>(&call));
    Conclude(call);
}

void TDispatcherLink::RunQueued(const std::function<void()>& fn) const
{
    if (RunHere(fn))
        return;
    TSyncCall call;
    call.Fn = &fn;
    call.Window = FWindow;
    AcquireSRWLockExclusive(&CallsLock);
    call.Next = PendingCalls;
    PendingCalls = &call;
    ReleaseSRWLockExclusive(&CallsLock);
    const bool posted = PostMessageW(FWindow, WM_PX_SYNC(), PostedCall, reinterpret_cast<LPARAM>(&call));
    AcquireSRWLockExclusive(&CallsLock);
    if (posted) {
        while (!call.Finished)
            SleepConditionVariableSRW(&call.Done, &CallsLock, INFINITE, 0);
    } else if (!call.Finished) {
        Unlink(&call);
    }
    ReleaseSRWLockExclusive(&CallsLock);
    // A full message queue refuses the post; a sent message still gets through.
    if (!posted && !call.Ran && IsWindow(FWindow))
        SendMessageW(FWindow, WM_PX_SYNC(), SentCall, reinterpret_cast<LPARAM>(&call));
    Conclude(call);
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
    // Destroying the window drops the calls still queued for it: their callers are told.
    DestroyHiddenWindow(FLink.FWindow);
    AcquireSRWLockExclusive(&CallsLock);
    for (TSyncCall* call = PendingCalls; call;) {
        TSyncCall* next = call->Next;
        if (call->Window == FLink.FWindow)
            Finish(call);
        call = next;
    }
    ReleaseSRWLockExclusive(&CallsLock);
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
    const UINT sync = WM_PX_SYNC();
    for (;;) {
        // Serves what other threads sent and the synchronised calls already queued, before
        // the wait: the wait only wakes for messages that arrive after the queue was last
        // looked at. Other posted messages stay queued for the real message loop.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        while (PeekMessageW(&msg, nullptr, sync, sync, PM_REMOVE))
            DispatchMessageW(&msg);
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG now = GetTickCount64();
            left = now >= end ? 0 : static_cast<DWORD>(end - now);
        }
        DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_SENDMESSAGE | QS_POSTMESSAGE);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
    }
}

LRESULT CALLBACK TDispatcher::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PX_SYNC() && lParam != 0) {
        auto* call = reinterpret_cast<TSyncCall*>(lParam);
        RunCall(call);
        if (wParam == PostedCall) {
            AcquireSRWLockExclusive(&CallsLock);
            Finish(call);
            ReleaseSRWLockExclusive(&CallsLock);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
