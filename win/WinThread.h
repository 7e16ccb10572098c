// A worker thread in the manner of the GUI framework: the body starts when the owner calls
// Start() (after its own construction), Synchronize runs a call on the main thread and
// waits for it, and WaitFor on the main thread keeps serving such calls so that a thread
// blocked in Synchronize can still finish. The destructor of a derived class must stop and
// wait for the thread before its members go.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>

class TThread {
public:
    TThread();
    virtual ~TThread();          // waits for the thread if the derived class did not
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Sets Terminated(); the body looks at it.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits for the body to end; on the main thread it serves synchronised calls meanwhile.
    void WaitFor();
    HANDLE Handle() const { return FHandle; }

protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits for it.
    void Synchronize(const std::function<void()>& fn);

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    HANDLE FHandle = nullptr;
    std::atomic<bool> FTerminated{false};
    bool FFinished = false;
};
