// The TCP weight broadcast: a listening socket on the port of PonderixSrv.conf and a
// thread that, once a second, builds the enciphered weight packet from a consistent
// snapshot of BlockControl under WeightLock and sends it to every client without ever
// waiting on a slow one. The thread sleeps on an event until the next send is due or
// the client list changes, and shows the client count when it changes.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include <string>
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "win/ServerSocket.h"
#include "win/WinThread.h"

class TServerTCPThread : public TThread {
public:
    TServerTCPThread();          // main thread; the thread body starts at once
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

    std::atomic<bool> FStopping{false};
    ULONGLONG FLastSend;         // GetTickCount64: the clock's steps do not move it
    TCryptLib FCrypt;
    TServerSocket FServer;
    HANDLE FWake;                // stop request or a change of the client list
    int FShownCount = -1;        // TCP thread only
};

extern TServerTCPThread* ServerTCPThread;
