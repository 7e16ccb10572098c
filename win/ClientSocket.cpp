// The asynchronous client socket. Socket events are window messages of the thread that
// opened it. A name is looked up by a short-lived thread of its own: Winsock's own
// asynchronous lookup writes into a caller's buffer that cannot be reclaimed safely when
// the attempt is abandoned (Wine cannot cancel such a lookup). The lookup thread shares
// only a reference-counted record with the socket, keeps Winsock started and its module
// loaded until it has ended (no thread starts without that reference), and posts its result
// to the attempt's window, which may be gone by then: the result is then simply lost.
#include "win/ClientSocket.h"
#include <ws2tcpip.h>
#include <algorithm>
#include <atomic>
#include "win/HiddenWindow.h"
#include "win/MsgBox.h"

namespace {
constexpr UINT WM_PX_LOOKUP = WM_APP + 7;
const wchar_t ClassName[] = L"PxClientSocketWindow";

TSocketError ErrorOf(int code)
{
    return SocketError(code);
}

std::string TrimBlanks(std::string text)
{
    const char* blanks = " \t";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int GetAddrInfoResolver(const char* host, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int error = getaddrinfo(host, nullptr, &hints, &found);
    if (error == 0 && found && found->ai_addr)
        address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    else if (error == 0)
        error = WSAHOST_NOT_FOUND;
    if (found)
        freeaddrinfo(found);
    return error;
}
}

// What the lookup thread and the socket share. The thread writes Address and Error, then
// sets Done; the socket reads them only after it has seen Done.
struct TClientSocket::TLookup {
    std::string Host;
    TResolver Resolver = nullptr;
    HWND Window = nullptr;
    HMODULE Module = nullptr;   // held for the thread; it frees it as it ends
    in_addr Address{};
    int Error = 0;
    std::atomic<bool> Done{false};
};

TClientSocket::TClientSocket(std::string host, uint16_t port, TResolver resolver)
    : FHost(TrimBlanks(std::move(host))), FPort(port), FResolver(resolver ? resolver : GetAddrInfoResolver)
{
}

TClientSocket::~TClientSocket()
{
    OnDisconnect = nullptr;
    Close();
}

TSocketError TClientSocket::Open()
{
    if (Active())
        return {};
    if (FWinsock.Error())
        return ErrorOf(FWinsock.Error());
    if (FHost.empty())
        return ErrorOf(WSAHOST_NOT_FOUND);
    HWND window = CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::MessageOnly);
    if (!window)
        return ErrorOf(static_cast<int>(GetLastError()));
    FWindow.Reset(window);
    ++FAttempt;
    FReadPaused = false;
    in_addr address{};
    TSocketError error = inet_pton(AF_INET, FHost.c_str(), &address) == 1 ? StartConnect(address) : StartLookup();
    if (error) {
        FSocket.Reset();
        FLookup.reset();
        FWindow.Reset();
        FState = TState::Idle;
    }
    return error;
}

TSocketError TClientSocket::StartConnect(const in_addr& address)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return ErrorOf(WSAGetLastError());
    FSocket.Reset(s);
    // Also makes the socket non-blocking.
    if (WSAAsyncSelect(s, FWindow.Get(), EventMessage, FD_CONNECT | FD_READ | FD_CLOSE) != 0)
        return ErrorOf(WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = address;
    addr.sin_port = htons(FPort);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return ErrorOf(error);
    }
    FState = TState::Connecting;
    return {};
}

TSocketError TClientSocket::StartLookup()
{
    auto lookup = std::make_shared<TLookup>();
    lookup->Host = FHost;
    lookup->Resolver = FResolver;
    lookup->Window = FWindow.Get();
    // The thread keeps Winsock and this module alive until it has ended; it releases both.
    // Without the module reference the thread's code could be unloaded under it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&LookupThread),
                            &lookup->Module))
        return ErrorOf(static_cast<int>(GetLastError()));
    WSADATA data;
    int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        FreeLibrary(lookup->Module);
        return ErrorOf(started);
    }
    auto* shared = new std::shared_ptr<TLookup>(lookup);
    TKernelHandle thread(CreateThread(nullptr, 0, LookupThread, shared, 0, nullptr));
    if (!thread) {
        int error = static_cast<int>(GetLastError());
        delete shared;
        FreeLibrary(lookup->Module);
        WSACleanup();
        return ErrorOf(error);
    }
    FLookup = std::move(lookup);
    FState = TState::Resolving;
    return {};
}

void TClientSocket::Resolve(TLookup& lookup)
{
    in_addr address{};
    int error = lookup.Resolver(lookup.Host.c_str(), address);
    if (error == 0)
        lookup.Address = address;
    else
        lookup.Error = error;
    lookup.Done = true;
    PostMessageW(lookup.Window, WM_PX_LOOKUP, 0, 0);
}

DWORD WINAPI TClientSocket::LookupThread(LPVOID param)
{
    HMODULE module;
    {
        std::unique_ptr<std::shared_ptr<TLookup>> lookup(static_cast<std::shared_ptr<TLookup>*>(param));
        module = (*lookup)->Module;
        Resolve(**lookup);
    }
    WSACleanup();
    // The code of this thread may belong to a DLL whose last other user lets go meanwhile.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void TClientSocket::LookupDone()
{
    if (FState != TState::Resolving || !FLookup || !FLookup->Done)
        return;
    std::shared_ptr<TLookup> lookup = std::move(FLookup);
    unsigned attempt = FAttempt;
    if (lookup->Error != 0) {
        Fail(lookup->Error, attempt);
        return;
    }
    if (TSocketError error = StartConnect(lookup->Address))
        Fail(error.Code, attempt);
}

void TClientSocket::Close()
{
    if (FState == TState::Idle)
        return;
    bool wasConnected = FState == TState::Connected;
    // Idle first: a handler that closes again returns at once.
    FState = TState::Idle;
    FReadPaused = false;
    FSocket.Reset();
    FLookup.reset();
    FWindow.Reset();
    if (wasConnected && OnDisconnect)
        OnDisconnect();
}

void TClientSocket::AllowReading(size_t bytes)
{
    FReadAllowance = bytes;
    if (!FReadPaused || FState != TState::Connected)
        return;
    // The read event that found no allowance was not answered with a recv, so no other one
    // follows by itself: read now, which re-arms the events.
    FReadPaused = false;
    ReadChunk(FAttempt);
}

TSocketError TClientSocket::Send(std::string_view data)
{
    if (FState != TState::Connected)
        return ErrorOf(WSAENOTCONN);
    if (send(FSocket.Get(), data.data(), static_cast<int>(data.size()), 0) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK)
            return ErrorOf(error);
    }
    return {};
}

void TClientSocket::Fail(int error, unsigned attempt)
{
    int code = error;
    if (OnError)
        OnError(code);
    // An error ends the attempt, whatever the handler made of the code.
    if (Current(attempt))
        Close();
}

bool TClientSocket::ReadChunk(unsigned attempt)
{
    std::string chunk;
    char buffer[8192];
    int error = 0;
    const size_t limit = std::min(MaxChunk, FReadAllowance);
    while (chunk.size() < limit) {
        int want = static_cast<int>(std::min(sizeof buffer, limit - chunk.size()));
        int n = recv(FSocket.Get(), buffer, want, 0);
        if (n > 0) {
            chunk.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)
            error = WSAGetLastError();
        break;                  // 0: the server closed, its close event follows
    }
    if (FReadAllowance != SIZE_MAX)
        FReadAllowance -= chunk.size();
    if (!chunk.empty() && OnRead)
        OnRead(chunk);
    if (!Current(attempt))
        return false;
    if (error != 0) {
        Fail(error, attempt);
        return false;
    }
    return !chunk.empty();
}

void TClientSocket::HandleEvent(SOCKET s, int event, int error)
{
    if (s != FSocket.Get() || FState == TState::Idle)
        return;
    unsigned attempt = FAttempt;
    switch (event) {
    case FD_CONNECT:
        if (FState != TState::Connecting)
            return;
        if (error != 0) {
            Fail(error, attempt);
            return;
        }
        FState = TState::Connected;
        if (OnConnect)
            OnConnect();
        return;
    case FD_READ:
        if (FState != TState::Connected)
            return;
        if (error != 0)
            Fail(error, attempt);
        else if (FReadAllowance == 0)
            FReadPaused = true;     // AllowReading reads on
        else
            ReadChunk(attempt);
        return;
    case FD_CLOSE:
        if (error != 0) {
            Fail(error, attempt);
            return;
        }
        // What the server sent before it closed comes first, as far as reading is allowed.
        if (FState == TState::Connected)
            while (ReadChunk(attempt)) {
            }
        if (Current(attempt))
            Close();
        return;
    default:
        return;
    }
}

LRESULT CALLBACK TClientSocket::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TClientSocket*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && (msg == EventMessage || msg == WM_PX_LOOKUP)) {
        try {
            if (msg == EventMessage)
                self->HandleEvent(static_cast<SOCKET>(wParam), WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
            else
                self->LookupDone();
        } catch (...) {
            // A failing handler must not unwind through the message loop; the socket
            // stays consistent, the handler's own work is what is lost, and the user sees why.
            ShowException(nullptr, std::current_exception());
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
