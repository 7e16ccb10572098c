// The add-in's TCP client. Socket errors never surface: each one becomes a disconnection,
// and the watchdog's next tick opens a new connection.
#include "addin/ClientTCP.h"
#include <exception>
#include "addin/ClientWatchdog.h"

TClientTCP::TClientTCP(const std::string& host, uint16_t port, UINT watchdogMs, TClientSocket::TResolver resolver)
    : FSocket(host, port, resolver)
{
    FTimer.SetEnabled(false);
    FTimer.SetInterval(watchdogMs);
    FTimer.SetOnTimer([this] { WatchdogTimer(); });
    FSocket.OnError = [this](int& code) { SocketError(code); };
    FSocket.OnConnect = [this] { SocketConnect(); };
    FSocket.OnDisconnect = [this] { SocketDisconnect(); };
    FSocket.OnRead = [this](const std::string& chunk) { SocketRead(chunk); };
}

TClientTCP::~TClientTCP()
{
    Disconnect();
    FTimer.SetEnabled(false);
}

void TClientTCP::Connect()
{
    FTimerTag = 0;
    FTimer.SetEnabled(true);
    FWatchdogFailed = false;
    // A failure to start is silenced like any socket error: the watchdog retries.
    (void)FSocket.Open();
}

void TClientTCP::Disconnect()
{
    FConnected = false;
    FSocket.Close();
}

void TClientTCP::Reconnect()
{
    Disconnect();
    Connect();
}

void TClientTCP::Send(const std::string& text)
{
    if (text.empty())
        return;
    if (FSocket.Send(text))
        Disconnect();
}

void TClientTCP::SocketConnect()
{
    // The period that ends in a check of this connection starts now, not when a name
    // lookup that may have taken most of a period began.
    FTimerTag = 0;
    if (!RearmWatchdog())
        return;
    FConnected = true;
    if (OnConnect)
        OnConnect(*this);
}

void TClientTCP::SocketDisconnect()
{
    Disconnect();
    if (OnDisconnect)
        OnDisconnect(*this);
}

void TClientTCP::SocketRead(const std::string& chunk)
{
    FTimerTag = 1;
    DoReceive(chunk);
    // A full period starts now.
    (void)RearmWatchdog();
}

void TClientTCP::SocketError(int& errorCode)
{
    errorCode = 0;
    Disconnect();
}

void TClientTCP::WatchdogTimer()
{
    FTimer.SetEnabled(false);
    if (WatchdogTick(FConnected, FTimerTag != 0, FSocket.Resolving()) == TWatchdogAction::Rearm) {
        FTimerTag = 0;
        (void)RearmWatchdog();
        return;
    }
    try {
        Reconnect();
    } catch (const std::exception& e) {
        WatchdogLost(e.what());
    }
}

bool TClientTCP::RearmWatchdog()
{
    try {
        FTimer.SetEnabled(false);
        FTimer.SetEnabled(true);
        return true;
    } catch (const std::exception& e) {
        WatchdogLost(e.what());
        return false;
    }
}

void TClientTCP::WatchdogLost(const char* reason)
{
    // Unwatched, a connection could fall silent for good while it still looked live.
    Disconnect();
    FWatchdogFailed = true;
    if (FWatchdogReported)
        return;
    FWatchdogReported = true;
    OutputDebugStringA((std::string("Ponderix: the connection's watchdog cannot run: ") + reason + "\n").c_str());
}

void TClientTCP::DoReceive(const std::string& chunk)
{
    if (IsKeepAliveChunk(chunk) || !OnReceive)
        return;
    OnReceive(*this, chunk);
}
