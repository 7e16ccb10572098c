// The broadcast thread. Lock discipline: the synchronised client-count call happens
// before WeightLock is taken, never under it; the socket's own lock is taken inside the
// send pass and never waits on the main thread.
#include "server/ServerTCPThreadT.h"
#include "common/DailyKey.h"
#include "server/DMU.h"
#include "server/MFU.h"
#include "server/WeightText.h"
#include "win/IniFile.h"
#include "win/WinText.h"

TServerTCPThread* ServerTCPThread = nullptr;
TLocalDate (*TServerTCPThread::Today)() = LocalToday;

namespace {
constexpr ULONGLONG SendPeriodMs = 1000;
}

TServerTCPThread::TServerTCPThread() : FLastSend(GetTickCount64())
{
    FWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FCrypt.SetMultKey(WeightMultKey);
    FServer.OnClientError = [this](SOCKET s, int& code) { ServerClientError(s, code); };
    FServer.OnClientRead = [this](SOCKET s) { ServerClientRead(s); };
    FServer.OnClientConnect = [this](SOCKET) { SetEvent(FWake); };
    FServer.OnClientDisconnect = [this](SOCKET) { SetEvent(FWake); };
    FServer.SetPort(ReadPort());
    Start();
}

TServerTCPThread::~TServerTCPThread()
{
    FStopping = true;
    SetEvent(FWake);
    WaitFor();                   // serves a pending ShowClientCount meanwhile
    FServer.OnClientConnect = nullptr;
    FServer.OnClientDisconnect = nullptr;
    FServer.Close();
    CloseHandle(FWake);
    if (ServerTCPThread == this)
        ServerTCPThread = nullptr;
}

uint16_t TServerTCPThread::ReadPort()
{
    TIniFile ini(ProgramFolder() + L"PonderixSrv.conf");
    return static_cast<uint16_t>(ini.ReadInteger("Setting", "TCPServerPort", 0) & 0xFFFF);
}

bool TServerTCPThread::Open()
{
    if (FServer.Port() == 0)
        return false;
    try {
        return !FServer.Open();     // no error: listening
    } catch (...) {
        return false;
    }
}

void TServerTCPThread::Execute()
{
    while (!Terminated()) {
        if (FStopping) {
            Terminate();
            break;
        }
        int count = FServer.ClientCount();
        if (count != FShownCount) {
            FShownCount = count;
            Synchronize([this] { ShowClientCount(); });
        }
        try {
            SendIfDue();
        } catch (...) {
            // A failed pass costs only this second's packet.
        }
        ULONGLONG elapsed = GetTickCount64() - FLastSend;
        DWORD wait = elapsed >= SendPeriodMs ? 0 : static_cast<DWORD>(SendPeriodMs - elapsed);
        WaitForSingleObject(FWake, wait);
    }
}

void TServerTCPThread::SendIfDue()
{
    if (GetTickCount64() - FLastSend < SendPeriodMs)
        return;
    if (!WeightLock) {
        SendToAll(BuildPacket());
        return;
    }
    TLockGuard guard(*WeightLock);
    SendToAll(BuildPacket());
}

std::string TServerTCPThread::BuildPacket()
{
    std::string text = WeightText(BlockControl.AllConnected, BlockControl.AnyMotion, BlockControl.Weight);
    return WeightPacket(FCrypt, text, Today());
}

void TServerTCPThread::SendToAll(const std::string& packet)
{
    try {
        FLastSend = GetTickCount64();
        FServer.SendToAll(packet);
    } catch (...) {
        // The rest of this pass is lost; the next one comes a second later.
    }
}

void TServerTCPThread::ShowClientCount()
{
    try {
        if (PXSrv)
            PXSrv->SetConnectText(std::to_wstring(FServer.ClientCount()));
    } catch (...) {
    }
}

void TServerTCPThread::ServerClientError(SOCKET, int& errorCode)
{
    errorCode = 0;
}

void TServerTCPThread::ServerClientRead(SOCKET client)
{
    try {
        FServer.ReceiveText(client);
    } catch (...) {
    }
}
