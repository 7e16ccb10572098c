// The broadcast thread. Lock discipline: the snapshot callback takes whatever lock guards
// the totals and releases it before the packet goes out; the synchronised client-count
// call happens outside it; the socket's own lock is taken inside the send pass and never
// waits on the main thread.
#include "server/ServerTCPThreadT.h"
#include "common/DailyKey.h"
#include "server/IniConfigReader.h"
#include "server/WeightText.h"
#include "win/IniFile.h"
#include "win/WinText.h"

TServerTCPThread* ServerTCPThread = nullptr;
TLocalDate (*TServerTCPThread::Today)() = LocalToday;

namespace {
constexpr ULONGLONG SendPeriodMs = 1000;
}

TWeightSnapshot TakeWeightSnapshot(const RBlockControl& block, TCriticalSection* lock)
{
    if (!lock)
        return {block.AllConnected, block.AnyMotion, block.Weight};
    TLockGuard guard(*lock);
    return {block.AllConnected, block.AnyMotion, block.Weight};
}

TServerTCPThread::TServerTCPThread(TSnapshotFn snapshot, TClientCountFn showClientCount)
    : FSnapshot(std::move(snapshot)), FShowClientCount(std::move(showClientCount)), FLastSend(GetTickCount64())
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
    TIniFile ini(ConfigFilePath());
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
    SendToAll(BuildPacket());
}

std::string TServerTCPThread::BuildPacket()
{
    TWeightSnapshot snapshot = FSnapshot ? FSnapshot() : TWeightSnapshot{};
    std::string text = WeightText(snapshot.AllConnected, snapshot.AnyMotion, snapshot.Weight);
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
        if (FShowClientCount)
            FShowClientCount(FServer.ClientCount());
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
