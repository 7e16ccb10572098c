// The TCP weight broadcast: a listening socket on the port of PonderixSrv.conf and a
// thread that, once a second, builds the enciphered weight packet from a consistent
// snapshot of the totals and sends it to every client without ever waiting on a slow one.
// The thread sleeps on an event until the next send is due or the client list changes,
// and posts the client count to the creating thread when it changes, never waiting for
// that thread to show it. Whoever creates the thread says where the snapshot comes from,
// where the count goes and where a failure is reported: the thread knows no window of
// the program's.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "server/DMUConfig.h"
#include "win/CritSec.h"
#include "win/HiddenWindow.h"
#include "win/ServerSocket.h"
#include "win/WinThread.h"

// What one packet tells, taken at one instant.
struct TWeightSnapshot {
    bool AllConnected = false;
    bool AnyMotion = false;
    double Weight = 0.0;
};

// The totals of `block` read under `lock` (as the drivers' publish step writes them), or
// without a lock when there is none.
TWeightSnapshot TakeWeightSnapshot(const RBlockControl& block, TCriticalSection* lock);

class TServerTCPThread : public TThread {
public:
    // Called on the broadcast thread before each packet; must return a consistent snapshot.
    using TSnapshotFn = std::function<TWeightSnapshot()>;
    // Called on the creating thread, from its message loop, with the number of clients. The
    // count is posted: a busy creating thread delays the count, never a packet. A count
    // still queued when the thread object ends is dropped with it.
    using TClientCountFn = std::function<void(int)>;
    // Called on the creating thread (synchronised) with the first failure of a send pass or
    // of showing the count, once per thread: the packets of a failing pass are lost, the
    // thread goes on. Without it, and for later failures, the error goes to the debugger
    // output.
    using TErrorFn = std::function<void(const std::exception_ptr&)>;

    // Main thread; the thread body starts at once.
    TServerTCPThread(TSnapshotFn snapshot, TClientCountFn showClientCount, TErrorFn onError = nullptr);
    ~TServerTCPThread() override;
    // Listens on Port(): no error, or why not (WSAEINVAL for port 0, the socket's error with
    // the system's text otherwise, e.g. WSAEADDRINUSE for a port another program holds).
    TSocketError Open();
    uint16_t Port() const { return FServer.Port(); }

    // The local date of the daily key. The send pace never reads the wall clock, so a
    // clock set back (or forward) changes the key only, never the one-second rhythm.
    static TLocalDate (*Today)();

protected:
    void Execute() override;

private:
    static uint16_t ReadPort();
    void SendIfDue();
    std::string BuildPacket();
    void SendToAll(const std::string& packet);
    void PostClientCount();                               // TCP thread
    void ShowClientCount();                               // creating thread
    static LRESULT CALLBACK CountWndProc(HWND, UINT, WPARAM, LPARAM);
    void ReportError(const std::exception_ptr& error) noexcept;   // either thread
    void ServerClientError(SOCKET client, int& errorCode);
    void ServerClientRead(SOCKET client);

    const TSnapshotFn FSnapshot;
    const TClientCountFn FShowClientCount;
    const TErrorFn FOnError;
    std::atomic<bool> FErrorReported{false};
    std::atomic<bool> FStopping{false};
    ULONGLONG FLastSend;         // GetTickCount64: the clock's steps do not move it
    TCryptLib FCrypt;
    TServerSocket FServer;
    TKernelHandle FWake;         // stop request or a change of the client list
    int FShownCount = -1;        // TCP thread only: the count last posted
    std::atomic<bool> FCountQueued{false};   // a count message waits in the creating thread's queue
    THiddenWindowHandle FCountWindow;        // the creating thread's end of the posted count
};

extern TServerTCPThread* ServerTCPThread;
