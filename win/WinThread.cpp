// The worker thread object. Synchronize goes through the bound dispatcher, and WaitFor on a
// thread with a dispatcher serves the synchronised calls while it waits, so a worker that is
// blocked in a synchronised call can always finish.
#include "win/WinThread.h"

#include <string>

#include "win/Module.h"
#include "win/WinText.h"

namespace {

// A thread's failure is never silent: the debugger output (WINEDEBUG=+debugstr under Wine)
// shows it even when the body's own handler drops the exception.
void ReportToDebugger(const char* what)
{
    OutputDebugStringW((L"TThread: " + W(what) + L"\n").c_str());
}

} // namespace

TThread::TThread()
{
    if (TDispatcher* dispatcher = TDispatcher::Current())
        FDispatcher = dispatcher->Link();
}

TThread::~TThread()
{
    if (FHandle) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start()
{
    if (FHandle)
        return;
    FHandle.Reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    if (!FHandle)
        ThrowLastError("CreateThread");
}

DWORD WINAPI TThread::ThreadProc(LPVOID self)
{
    auto* thread = static_cast<TThread*>(self);
    // A worker's failure ends only its own body; it is kept for the owner and reported.
    try {
        thread->Execute();
    } catch (const std::exception& e) {
        thread->FFatalException = std::current_exception();
        ReportToDebugger((std::string("the thread body ended with an error: ") + e.what()).c_str());
    } catch (...) {
        thread->FFatalException = std::current_exception();
        ReportToDebugger("the thread body ended with an unknown exception");
    }
    return 0;
}

void TThread::WaitFor()
{
    if (!FHandle || GetThreadId(FHandle.Get()) == GetCurrentThreadId())
        return;
    TDispatcher::WaitServingCalls(FHandle.Get());
}

void TThread::Synchronize(const std::function<void()>& fn)
{
    SynchronizeVia(&TDispatcherLink::Run, fn);
}

void TThread::SynchronizeQueued(const std::function<void()>& fn)
{
    SynchronizeVia(&TDispatcherLink::RunQueued, fn);
}

void TThread::SynchronizeVia(void (TDispatcherLink::*run)(const std::function<void()>&) const,
                             const std::function<void()>& fn)
{
    try {
        (FDispatcher.*run)(fn);
    } catch (const EDispatcherError& e) {
        ReportToDebugger(e.what());
        throw;
    }
}
