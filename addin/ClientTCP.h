// The add-in's connection to the weight server: one non-blocking client socket that hands
// every received chunk to its owner and keeps itself alive with a watchdog timer. The
// watchdog retries every period while there is no connection, and reopens a connection
// that has been silent for two periods (or that never delivered anything within one). A
// host name lookup in flight is let finish, however many periods it takes. A connect starts
// a full period of its own, however long the lookup before it took.
// The watchdog is a system timer, and the session may have none left: a connection whose
// watchdog cannot be armed counts as lost (it would never be checked again), and the
// failure is written once per client to the debugger output, never shown from inside a
// socket or timer event. No event handler of this class throws.
// Everything runs on the thread that created the object, through its message loop.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include "win/ClientSocket.h"
#include "win/WinTimer.h"

class TClientTCP {
public:
    static constexpr UINT WatchdogPeriodMs = 15000;

    // Does not connect. `watchdogMs` is the watchdog's period; only tests shorten it, and
    // only tests give a `resolver` (the socket's name lookup).
    TClientTCP(const std::string& host, uint16_t port, UINT watchdogMs = WatchdogPeriodMs,
               TClientSocket::TResolver resolver = nullptr);
    // Disconnect (OnDisconnect fires when a connection was open), then the watchdog stops.
    ~TClientTCP();
    TClientTCP(const TClientTCP&) = delete;
    TClientTCP& operator=(const TClientTCP&) = delete;

    // Clears the data-seen mark, starts the watchdog and then a connection attempt (its
    // failure is silenced: the watchdog tries again). Throws when the watchdog's timer cannot
    // be started; no attempt is made then.
    void Connect();
    // Not connected any more; closes the socket. The watchdog keeps running.
    void Disconnect();
    void Reconnect();
    // Sends a non-empty text; a failed send disconnects.
    void Send(const std::string& text);

    bool Connected() const { return FConnected; }
    // The watchdog's timer could not be started again, so the connection was closed and
    // nothing retries it; the next Connect that arms the watchdog clears it.
    bool WatchdogFailed() const { return FWatchdogFailed; }
    // Reading takes at most `bytes` until the next call (see TClientSocket::AllowReading).
    void AllowReading(size_t bytes) { FSocket.AllowReading(bytes); }

    std::function<void(TClientTCP& sender)> OnConnect;
    std::function<void(TClientTCP& sender)> OnDisconnect;
    // Every received chunk except the server's keep-alive.
    std::function<void(TClientTCP& sender, const std::string& chunk)> OnReceive;

private:
    void SocketConnect();
    void SocketDisconnect();
    void SocketRead(const std::string& chunk);
    void SocketError(int& errorCode);
    void WatchdogTimer();
    void DoReceive(const std::string& chunk);
    // Starts a full watchdog period now; false (and the connection closed) when its timer
    // cannot be started.
    bool RearmWatchdog();
    void WatchdogLost(const char* reason);

    TClientSocket FSocket;
    TTimer FTimer;
    int FTimerTag = 0;           // the watchdog's data-seen mark: 1 when a chunk came since it was cleared
    bool FConnected = false;
    bool FWatchdogFailed = false;
    bool FWatchdogReported = false;   // the debugger output has the watchdog's failure
};
