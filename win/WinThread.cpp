// The worker thread object. Synchronize goes through the application's sent message, and
// WaitFor on the main thread serves exactly those sent messages while it waits, so a worker
// that is blocked in a synchronised call can always finish.
#include "win/WinThread.h"
#include "win/WinApp.h"

TThread::TThread() = default;

TThread::~TThread()
{
    if (FHandle) {
        Terminate();
        WaitFor();
        CloseHandle(FHandle);
    }
}

void TThread::Start()
{
    if (FHandle)
        return;
    FHandle = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
}

DWORD WINAPI TThread::ThreadProc(LPVOID self)
{
    auto* thread = static_cast<TThread*>(self);
    try {
        thread->Execute();
    } catch (...) {
        // A worker's failure ends only its own body.
    }
    thread->FFinished = true;
    return 0;
}

void TThread::WaitFor()
{
    if (!FHandle || GetThreadId(FHandle) == GetCurrentThreadId())
        return;
    if (!Application || !Application->IsMainThread()) {
        WaitForSingleObject(FHandle, INFINITE);
        return;
    }
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &FHandle, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
            return;
        // Serves only the messages sent from other threads (synchronised calls, timer
        // changes); posted input waits for the real message loop.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    if (Application)
        Application->RunOnMainThread(fn);
    else
        fn();
}
