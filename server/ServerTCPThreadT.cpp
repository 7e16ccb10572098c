// The broadcast thread. Lock discipline: the snapshot callback takes whatever lock guards
// the totals and releases it before the packet goes out; the socket's own lock is taken
// inside the send pass and never waits on the main thread. The client count goes to the
// creating thread as a posted message to a window of the thread object's own, so the
// send pass never waits for that thread; the window dies with the object, and a count
// still queued for it then dies with it.
#include "server/ServerTCPThreadT.h"
#include "common/DailyKey.h"
#include "server/IniConfigReader.h"
#include "server/WeightText.h"
#include "win/IniFile.h"
#include "win/Module.h"
#include "win/WinText.h"

TServerTCPThread* ServerTCPThread = nullptr;
TLocalDate (*TServerTCPThread::Today)() = LocalToday;

namespace {
constexpr ULONGLONG SendPeriodMs = 1000;
constexpr UINT WM_PX_CLIENT_COUNT = WM_APP + 1;
const wchar_t CountClassName[] = L"PxClientCountWindow";
}

TWeightSnapshot TakeWeightSnapshot(const RBlockControl& block, TCriticalSection* lock)
{
    if (!lock)
        return {block.AllConnected, block.AnyMotion, block.Weight};
    TLockGuard guard(*lock);
    return {block.AllConnected, block.AnyMotion, block.Weight};
}

TServerTCPThread::TServerTCPThread(TSnapshotFn snapshot, TClientCountFn showClientCount, TErrorFn onError)
    : FSnapshot(std::move(snapshot)), FShowClientCount(std::move(showClientCount)), FOnError(std::move(onError)),
      FLastSend(GetTickCount64()), FWake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!FWake)
        ThrowLastError("CreateEvent");
    FCountWindow.Reset(CreateHiddenWindow(CountClassName, CountWndProc, this, THiddenWindowKind::MessageOnly));
    if (!FCountWindow)
        ThrowLastError("TServerTCPThread: creating the client count's window");
    FCrypt.SetMultKey(WeightMultKey);
    FServer.OnClientError = [this](SOCKET s, int& code) { ServerClientError(s, code); };
    FServer.OnClientRead = [this](SOCKET s) { ServerClientRead(s); };
    FServer.OnClientConnect = [this](SOCKET) { SetEvent(FWake.Get()); };
    FServer.OnClientDisconnect = [this](SOCKET) { SetEvent(FWake.Get()); };
    FServer.SetPort(ReadPort());
    Start();
}

TServerTCPThread::~TServerTCPThread()
{
    FStopping = true;
    SetEvent(FWake.Get());
    WaitFor();
    FCountWindow.Reset();        // a count still queued is dropped: nothing reaches this object now
    FServer.OnClientConnect = nullptr;
    FServer.OnClientDisconnect = nullptr;
    FServer.Close();
    if (ServerTCPThread == this)
        ServerTCPThread = nullptr;
}

uint16_t TServerTCPThread::ReadPort()
{
    TIniFile ini(ConfigFilePath());
    return static_cast<uint16_t>(ini.ReadInteger("Setting", "TCPServerPort", 0) & 0xFFFF);
}

TSocketError TServerTCPThread::Open()
{
    if (FServer.Port() == 0)
        return SocketError(WSAEINVAL);   // no port is set: nothing to listen on
    return FServer.Open();
}

void TServerTCPThread::Execute()
{
    while (!Terminated()) {
        if (FStopping) {
            Terminate();
            break;
        }
        try {
            int count = FServer.ClientCount();
            if (count != FShownCount) {
                FShownCount = count;
                PostClientCount();
            }
            SendIfDue();
        } catch (...) {
            // A failed pass costs only this second's packet (or the count shown); the
            // thread goes on, and the failure is reported.
            ReportError(std::current_exception());
        }
        ULONGLONG elapsed = GetTickCount64() - FLastSend;
        DWORD wait = elapsed >= SendPeriodMs ? 0 : static_cast<DWORD>(SendPeriodMs - elapsed);
        WaitForSingleObject(FWake.Get(), wait);
    }
}

void TServerTCPThread::SendIfDue()
{
    const ULONGLONG now = GetTickCount64();
    if (now - FLastSend < SendPeriodMs)
        return;
    // The pass counts from its start: one that fails while it builds the packet (the
    // snapshot, the weight text, the cipher) waits for the next second like a good one,
    // instead of being tried again at once, for ever, with the totals' lock in a tight loop.
    FLastSend = now;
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
    FServer.SendToAll(packet);
}

void TServerTCPThread::PostClientCount()
{
    // One message at a time: the creating thread reads the latest count when it gets to it.
    if (FCountQueued.exchange(true))
        return;
    if (!PostMessageW(FCountWindow.Get(), WM_PX_CLIENT_COUNT, 0, 0)) {
        FCountQueued = false;
        FShownCount = -1;        // a full queue: posted again on the next pass
    }
}

void TServerTCPThread::ShowClientCount()
{
    // Cleared before the count is read: a change after this read posts a new message.
    FCountQueued = false;
    if (FShowClientCount)
        FShowClientCount(FServer.ClientCount());
}

LRESULT CALLBACK TServerTCPThread::CountWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TServerTCPThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_PX_CLIENT_COUNT) {
        // No exception may leave a window procedure: it would end the process.
        try {
            self->ShowClientCount();
        } catch (...) {
            self->ReportError(std::current_exception());
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void TServerTCPThread::ReportError(const std::exception_ptr& error) noexcept
{
    // It runs in the loop's handler and in a window procedure: nothing may leave it.
    std::string text;
    try {
        text = "weight broadcast: ";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown error";
        }
        text += "\n";
        if (!FOnError || FStopping || FErrorReported.exchange(true)) {
            OutputDebugStringA(text.c_str());
            return;
        }
        Synchronize([this, &error] { FOnError(error); });
    } catch (...) {
        OutputDebugStringA(text.empty() ? "weight broadcast: a failure that could not be told\n" : text.c_str());
    }
}

void TServerTCPThread::ServerClientError(SOCKET, int& errorCode)
{
    errorCode = 0;
}

void TServerTCPThread::ServerClientRead(SOCKET client)
{
    // What a client sends is read and dropped: the stream goes one way.
    FServer.ReceiveText(client);
}
