// The TCP weight broadcast: a listening socket on the port of PonderixSrv.conf and a
// thread that, once a second, builds the enciphered weight packet from a consistent
// snapshot of the totals and sends it to every client without ever waiting on a slow one.
// The thread sleeps on an event until the next send is due or the client list changes,
// and reports the client count when it changes. Whoever creates the thread says where
// the snapshot comes from and where the count goes: the thread knows no window.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "server/DMUConfig.h"
#include "win/CritSec.h"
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
    // Called on the creating thread (synchronised) with the new number of clients.
    using TClientCountFn = std::function<void(int)>;

    // Main thread; the thread body starts at once.
    TServerTCPThread(TSnapshotFn snapshot, TClientCountFn showClientCount);
    ~TServerTCPThread() override;
    bool Open();                 // false for port 0 and for any socket failure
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
    void ShowClientCount();
    void ServerClientError(SOCKET client, int& errorCode);
    void ServerClientRead(SOCKET client);

    const TSnapshotFn FSnapshot;
    const TClientCountFn FShowClientCount;
    std::atomic<bool> FStopping{false};
    ULONGLONG FLastSend;         // GetTickCount64: the clock's steps do not move it
    TCryptLib FCrypt;
    TServerSocket FServer;
    HANDLE FWake;                // stop request or a change of the client list
    int FShownCount = -1;        // TCP thread only
};

extern TServerTCPThread* ServerTCPThread;
