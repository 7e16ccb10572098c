// The add-in's TCP client. Socket errors never surface: each one becomes a disconnection,
// and the watchdog's next tick opens a new connection.
#include "addin/ClientTCP.h"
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
    // A failure to start is silenced like any socket error: the watchdog retries.
    (void)FSocket.Open();
    FTimerTag = 0;
    FTimer.SetEnabled(true);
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
    FTimer.SetEnabled(false);
    FTimer.SetEnabled(true);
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
        FTimer.SetEnabled(true);
        return;
    }
    Reconnect();
}

void TClientTCP::DoReceive(const std::string& chunk)
{
    if (IsKeepAliveChunk(chunk) || !OnReceive)
        return;
    OnReceive(*this, chunk);
}
