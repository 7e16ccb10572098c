// A worker thread in the manner of the GUI framework: the body starts when the owner calls
// Start() (after its own construction); Synchronize runs a call on the thread that owns the
// windows and waits for it; WaitFor on that thread keeps serving such calls, so a thread
// blocked in Synchronize can still finish. The destructor of a derived class must stop and
// wait for the thread before its members go.
//
// The thread object binds, when it is constructed, to the current TDispatcher of the
// constructing thread: that dispatcher's thread is where Synchronize runs its calls, and the
// dispatcher must outlive the thread object. A Synchronize with no dispatcher to go to is a
// programming error: it throws EDispatcherError, a std::logic_error, and writes its text to
// the debugger output. A body ended by an exception keeps it in FatalException() and
// reports it to the debugger output too.
#pragma once
#include <windows.h>
#include <atomic>
#include <exception>
#include <functional>
#include "win/Dispatcher.h"
#include "win/Handles.h"

class TThread {
public:
    TThread();
    virtual ~TThread();          // waits for the thread if the derived class did not
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Throws std::runtime_error (with the system's reason) when no thread can be made.
    void Start();
    // Sets Terminated(); the body looks at it.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits for the body to end; on a thread with a dispatcher it serves synchronised calls
    // meanwhile.
    void WaitFor();
    HANDLE Handle() const { return FHandle.Get(); }
    // The exception that ended the body, or null; read it after WaitFor.
    std::exception_ptr FatalException() const { return FFatalException; }

protected:
    virtual void Execute() = 0;
    // Runs fn on the thread of the dispatcher this object is bound to and waits for it;
    // directly when called there. An exception of fn is re-thrown here.
    void Synchronize(const std::function<void()>& fn);
    // The same, queued behind the messages already posted to that thread (see
    // TDispatcherLink::RunQueued): for a call made for every frame a thread receives.
    void SynchronizeQueued(const std::function<void()>& fn);

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    // A synchronised call either way; a call that had no dispatcher is also told to the
    // debugger output.
    void SynchronizeVia(void (TDispatcherLink::*run)(const std::function<void()>&) const,
                        const std::function<void()>& fn);
    TDispatcherLink FDispatcher;
    TKernelHandle FHandle;
    std::atomic<bool> FTerminated{false};
    std::exception_ptr FFatalException;
};
