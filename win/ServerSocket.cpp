// The asynchronous listening socket. Socket events are window messages on the main thread;
// the client list is shared with the broadcasting thread under FLock. A client that fails
// a send is removed from the list at once and closed later on the main thread, so the
// sender never waits and never closes a handle that the main thread might be using.
#include "win/ServerSocket.h"
#include "win/HiddenWindow.h"
#include "win/MsgBox.h"
#include <algorithm>

namespace {
constexpr UINT WM_PX_SOCKET = TServerSocket::EventMessage;
constexpr UINT WM_PX_DROP = WM_APP + 4;
constexpr UINT_PTR RetryTimerId = 1;
// What the listening socket reports as its window messages.
constexpr long ListenEvents = FD_ACCEPT | FD_CLOSE;
const wchar_t ClassName[] = L"PxServerSocketWindow";

// Client connections stay plain handles in the lists (they are the clients' names in the
// events); they are closed the way a socket owner closes its own.
void CloseClientSocket(SOCKET s)
{
    handle_traits::TSocket::Close(s);
}
}

TServerSocket::TServerSocket()
    : FWindow(CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::MessageOnly))
{
    if (!FWindow)
        FWindowError = GetLastError();
}

TServerSocket::~TServerSocket()
{
    Close();
}

TSocketError TServerSocket::Open()
{
    if (Active())
        return {};
    if (FWinsock.Error())
        return SocketError(FWinsock.Error());
    if (!FWindow)
        return SocketError(static_cast<int>(FWindowError ? FWindowError : ERROR_INVALID_WINDOW_HANDLE));
    TSocketHandle s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s)
        return SocketError(WSAGetLastError());
    // Plain binding: a port that another listener holds makes bind fail. No exclusive use:
    // on Windows it keeps the port blocked while connections of the previous run still
    // close, so a restart right after a saved configuration would fail to listen.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(FPort);
    // The system's largest queue, not a handful: when many clients connect at once (every
    // 1C workstation reconnecting after a restart), a full queue leaves some of them with a
    // connection their side thinks is open and the server never accepts, so they wait in
    // silence until their own watchdog gives up.
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s.Get(), SOMAXCONN) != 0 ||
        WSAAsyncSelect(s.Get(), FWindow.Get(), WM_PX_SOCKET, ListenEvents) != 0)
        return SocketError(WSAGetLastError());
    FListen = std::move(s);
    FAcceptFailures = 0;
    FToldRetryTrouble = false;
    return {};
}

// Closes and reports every connection of the list, which is taken over under the lock.
void TServerSocket::CloseAll(std::vector<SOCKET>& list)
{
    std::vector<SOCKET> sockets;
    {
        TLockGuard guard(FLock);
        sockets.swap(list);
    }
    for (SOCKET c : sockets) {
        CloseClientSocket(c);
        if (OnClientDisconnect)
            OnClientDisconnect(c);
    }
}

void TServerSocket::CloseDropped()
{
    // Clients that failed a send: already out of the list, only their handles are left.
    CloseAll(FDropped);
}

void TServerSocket::Close()
{
    CloseDropped();
    CloseAll(FClients);
    StopRetry();
    FListen.Reset();
}

int TServerSocket::ClientCount()
{
    TLockGuard guard(FLock);
    return static_cast<int>(FClients.size());
}

bool TServerSocket::RemoveClient(SOCKET s)
{
    for (auto it = FClients.begin(); it != FClients.end(); ++it) {
        if (*it == s) {
            FClients.erase(it);
            return true;
        }
    }
    return false;
}

void TServerSocket::SendToAll(const std::string& data)
{
    TLockGuard guard(FLock);
    // Walk a copy: a failing client leaves the list during the walk.
    std::vector<SOCKET> clients = FClients;
    for (SOCKET c : clients) {
        int sent = send(c, data.data(), static_cast<int>(data.size()), 0);
        if (sent != SOCKET_ERROR)
            continue;           // a short send loses the rest of the packet
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            continue;           // buffer full: this client loses the packet
        if (OnClientError)
            OnClientError(c, error);
        RemoveClient(c);
        FDropped.push_back(c);
        PostMessageW(FWindow.Get(), WM_PX_DROP, 0, 0);
    }
}

std::string TServerSocket::ReceiveText(SOCKET client)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > (1u << 20))
            break;              // no client gets to fill the memory; FD_READ comes again
    }
    return text;
}

void TServerSocket::Accept()
{
    for (;;) {
        TSocketHandle accepted(accept(FListen.Get(), nullptr, nullptr));
        if (!accepted) {
            int error = WSAGetLastError();
            if (error == WSAECONNRESET)
                continue;       // that client gave up while it waited; the next may not
            AcceptEnded(error);
            return;
        }
        if (FAcceptFailures != 0) {
            Tell(L"a connection accepted again after " + std::to_wstring(FAcceptFailures) + L" failed attempts");
            FAcceptFailures = 0;
            FToldRetryTrouble = false;
        }
        if (WSAAsyncSelect(accepted.Get(), FWindow.Get(), WM_PX_SOCKET, FD_READ | FD_CLOSE) != 0)
            continue;           // closed by its owner
        SOCKET c = accepted.Release();
        {
            TLockGuard guard(FLock);
            FClients.push_back(c);
        }
        if (OnClientConnect)
            OnClientConnect(c);
    }
}

void TServerSocket::AcceptEnded(int error)
{
    // Nothing waits: the loop took every connection, or the event was a stale one. Wine may
    // post an FD_ACCEPT for a connection the loop already took, and after such a failed
    // accept it announces no connection ever again unless the listener asks for its events
    // once more; Windows needs no such help and takes no harm from it.
    if (error == WSAEWOULDBLOCK) {
        ListenAgain();
        return;
    }
    // Any other failure leaves the waiting connections waiting: the system is short of
    // descriptors or buffers, or the listener itself is broken. Asking again at once would
    // be answered at once with the same failure, a loop that takes the main thread and the
    // system's socket service with it; a timer spaces the attempts instead. FD_ACCEPT
    // events that Windows posts meanwhile are left to the timer.
    if (FAcceptFailures++ == 0)
        Tell(L"accept failed, error " + std::to_wstring(error) + L" (" + SocketErrorText(error) +
             L"); trying again every " + std::to_wstring(AcceptRetryMs) + L" ms until a connection is accepted");
    if (SetTimer(FWindow.Get(), RetryTimerId, AcceptRetryMs, nullptr) != 0) {
        FRetryPending = true;
        return;
    }
    // No timer to wait with: a listener that spins is better than one that goes deaf.
    TellRetryTrouble(L"the retry timer could not be started, error " + std::to_wstring(GetLastError()) +
                     L"; trying again at once");
    ListenAgain();
}

void TServerSocket::ListenAgain()
{
    // Re-enables FD_ACCEPT, and posts it at once if a connection already waits.
    if (WSAAsyncSelect(FListen.Get(), FWindow.Get(), WM_PX_SOCKET, ListenEvents) != 0)
        TellRetryTrouble(L"asking for the listener's events failed, error " + std::to_wstring(WSAGetLastError()));
}

void TServerSocket::RetryTimerFired()
{
    StopRetry();
    if (Active())
        Accept();               // takes what waits, or fails and waits again
}

void TServerSocket::StopRetry()
{
    if (!FRetryPending)
        return;
    KillTimer(FWindow.Get(), RetryTimerId);
    FRetryPending = false;
}

void TServerSocket::TellRetryTrouble(const std::wstring& text)
{
    if (FToldRetryTrouble)
        return;                 // once until a connection is accepted again
    FToldRetryTrouble = true;
    Tell(text);
}

void TServerSocket::Tell(const std::wstring& text)
{
    OutputDebugStringW((L"TServerSocket: listening on port " + std::to_wstring(FPort) + L": " + text + L"\n").c_str());
}

void TServerSocket::DropClient(SOCKET s)
{
    bool listed;
    {
        TLockGuard guard(FLock);
        listed = RemoveClient(s);
    }
    if (!listed)
        return;
    CloseClientSocket(s);
    if (OnClientDisconnect)
        OnClientDisconnect(s);
}

bool TServerSocket::StillOpen(SOCKET s)
{
    // Whatever the client sent is dropped anyway; read it, then look whether the
    // connection still waits for more (closed or failed ones answer 0 or an error).
    for (int round = 0; round < 64; ++round) {
        char byte;
        int n = recv(s, &byte, 1, MSG_PEEK);
        if (n == SOCKET_ERROR)
            return WSAGetLastError() == WSAEWOULDBLOCK;
        if (n == 0)
            return false;
        if (OnClientRead)
            OnClientRead(s);
        else
            ReceiveText(s);
    }
    return true;                // still delivering: not closed
}

void TServerSocket::HandleEvent(SOCKET s, int event, int error)
{
    if (s == FListen.Get()) {
        // A failed event is answered by the accept too: it fails and asks again. While the
        // retry timer runs, the timer accepts.
        if (event == FD_ACCEPT && !FRetryPending)
            Accept();
        return;
    }
    bool listed;
    {
        TLockGuard guard(FLock);
        listed = std::find(FClients.begin(), FClients.end(), s) != FClients.end();
    }
    if (!listed)
        return;                 // a late event of a client already dropped
    // Handles are reused at once: a close or error event may belong to an earlier
    // connection that held this handle number. The live one keeps its place.
    if ((error != 0 || event == FD_CLOSE) && StillOpen(s))
        return;
    if (error != 0) {
        int code = error;
        if (OnClientError)
            OnClientError(s, code);
        DropClient(s);
        return;
    }
    if (event == FD_READ) {
        if (OnClientRead)
            OnClientRead(s);
        else
            ReceiveText(s);
    } else if (event == FD_CLOSE) {
        DropClient(s);
    }
}

LRESULT CALLBACK TServerSocket::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TServerSocket*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const bool retry = msg == WM_TIMER && wParam == RetryTimerId;
    if (!self || (msg != WM_PX_SOCKET && msg != WM_PX_DROP && !retry))
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // No exception may leave a window procedure: with DWARF unwinding (32-bit) it cannot
    // cross the system's frames and ends the process. The client list stays consistent,
    // the handler's own work is what is lost, and the user sees why.
    try {
        if (msg == WM_PX_SOCKET)
            self->HandleEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
        else if (retry)
            self->RetryTimerFired();
        else
            self->CloseDropped();
    } catch (...) {
        ShowException(nullptr, std::current_exception());
    }
    return 0;
}
