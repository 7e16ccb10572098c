// The add-in's client thread: owns the connection to the weight server and the decipherer,
// collects the received text, and about every 300 ms runs one display step on the thread
// that owns the windows (the 1C caller's thread): it takes a weight packet from the
// received text, deciphers it with the daily key, keeps the two status letters and shows
// the weight in the window's label in a colour that tells the state. The thread itself
// only paces those steps; socket events and display steps run on the caller's thread.
// Each step also allows the next period's reading, so a server that never pauses cannot
// crowd the caller's timers, painting and input out of its message loop. Every connect and
// every disconnect starts from an empty buffer and the not-connected display: a packet of
// an earlier connection is never shown as live.
#pragma once
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "addin/ClientTCP.h"
#include "addin/WeightDisplay.h"
#include "common/CryptLib.h"
#include "win/CritSec.h"
#include "win/WinThread.h"

class TLabel;

class TClientTCPThread final : public TThread {
public:
    // Most bytes read from the socket per display step. The real server sends about 30 bytes
    // a second. A burst (a junk frame of megabytes, a backlog after a stall) is read through
    // within a step or two, as a step may take more than the socket buffers usually hold:
    // the packet after it shows at the next step, not minutes behind. Only the newest
    // ReceiveBufferCap bytes stay. The bound keeps a server that never pauses from holding
    // the caller's thread: reading 4 MB takes a fraction of a step, then reading waits for
    // the next step and the message loop serves timers, painting and input meanwhile.
    static constexpr size_t ReadPerStep = 4u << 20;

    // On the caller's thread; the pacing starts as soon as construction is complete. Does
    // not connect. `label` shows the weight; it must outlive the thread. Only tests shorten
    // the client's watchdog period.
    TClientTCPThread(const std::string& host, uint16_t port, TLabel* label,
                     UINT watchdogMs = TClientTCP::WatchdogPeriodMs);
    // Stops the pacing, closes the connection, waits for the thread while serving its
    // pending display step (which then does nothing), then frees the client; empties
    // ClientTCPThread.
    ~TClientTCPThread() override;

    // Starts the connection and its watchdog; false when that could not be done.
    bool Connect();

    // What the windows test, on the caller's thread.
    bool Connected() const { return FClient->Connected(); }
    bool Online() const { return FDisplay.Online; }
    bool Motion() const { return FDisplay.Motion; }

    // Received text is kept up to ReceiveBufferCap (its newest part): a server that sends
    // faster than the display steps take packets, or sends no packets at all, cannot fill memory.
    // The received text not framed yet, in bytes.
    size_t BufferedBytes();

protected:
    void Execute() override;

private:
    void ClientReceive(TClientTCP& sender, const std::string& chunk);
    void StartAfresh();
    std::string ExtractFrame();
    void UpdateDisplay();
    void ShowWaiting();
    void ShowValue(TWeightColour colour, const std::string& text);

    TLabel* FLabel;
    std::atomic<bool> FStopping{false};
    std::string FBuffer;                 // guarded by FLock
    std::unique_ptr<TCryptLib> FCrypt;
    TDisplayState FDisplay;              // the miss count and the flags FOnline, FMotion
    TCriticalSection FLock;
    std::unique_ptr<TClientTCP> FClient;
    TKernelHandle FWake;                 // cuts the pause between steps short at a stop
};

// The running client thread of the open weight or wait window; empty otherwise.
extern TClientTCPThread* ClientTCPThread;
