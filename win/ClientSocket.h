// A non-blocking TCP client socket bound to the message loop of the thread that uses it
// (WSAAsyncSelect on a message-only window). A host name is looked up in the background, a
// dotted address is used as it stands; the connect, every chunk of received bytes, the
// close by the server and errors arrive as events on that thread. Every connection attempt
// gets a window of its own, destroyed when the attempt is closed: events still queued for
// an earlier attempt (whose socket handle a later one may have got again) die with that
// window and never reach the later connection.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

// Why a socket operation failed: the Winsock (or system) error code and its text.
struct TSocketError {
    int Code = 0;
    std::wstring Reason;
    explicit operator bool() const { return Code != 0; }
};

class TClientSocket {
public:
    // `host`: a name or a dotted IPv4 address. Does not connect.
    TClientSocket(std::string host, uint16_t port);
    ~TClientSocket();           // closes without events
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    const std::string& Host() const { return FHost; }
    uint16_t Port() const { return FPort; }

    // Starts a connection attempt; its outcome comes later as OnConnect or OnError. An
    // error here means no attempt was started (the socket stays inactive). Nothing happens
    // while the socket is already active.
    TSocketError Open();
    // Ends the attempt or the connection. OnDisconnect follows when a connection had been
    // established; no other event comes afterwards. Closing a closed socket does nothing.
    void Close();
    // From Open until Close, an error or the server's close.
    bool Active() const { return FState != TState::Idle; }
    bool Connected() const { return FState == TState::Connected; }

    // One send call on an established connection; what the socket does not take at once
    // is lost. An error when not connected or when the send failed.
    TSocketError Send(std::string_view data);

    // The window and socket of the current attempt (nullptr / INVALID_SOCKET when inactive),
    // and the message that carries the socket events to that window.
    HWND Handle() const { return FWindow.get(); }
    SOCKET Socket() const { return FSocket.Get(); }
    static constexpr UINT EventMessage = WM_APP + 6;
    // A read event delivers at most this many bytes; the rest comes with the next event.
    static constexpr size_t MaxChunk = 64 * 1024;

    // Events, on the thread that called Open. A handler may call Close but must not
    // destroy the socket. After an error the socket closes itself (OnDisconnect follows
    // when a connection had been established); the handler may clear the code, which
    // changes nothing here.
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(const std::string& chunk)> OnRead;
    std::function<void(int& errorCode)> OnError;

private:
    enum class TState { Idle, Resolving, Connecting, Connected };
    struct TLookup;

    // WSAStartup for the object's life, WSACleanup at its end.
    class TWinsockUse {
    public:
        TWinsockUse();
        ~TWinsockUse();
        TWinsockUse(const TWinsockUse&) = delete;
        TWinsockUse& operator=(const TWinsockUse&) = delete;
        int Error() const { return FError; }
    private:
        int FError;
    };
    // A socket handle, closed (and detached from its window) on destruction.
    class TSocketHandle {
    public:
        TSocketHandle() = default;
        ~TSocketHandle() { Reset(); }
        TSocketHandle(const TSocketHandle&) = delete;
        TSocketHandle& operator=(const TSocketHandle&) = delete;
        SOCKET Get() const { return FSocket; }
        void Reset(SOCKET s = INVALID_SOCKET);
    private:
        SOCKET FSocket = INVALID_SOCKET;
    };
    struct TWindowCloser {
        void operator()(HWND window) const;
    };

    TSocketError StartLookup();
    TSocketError StartConnect(const in_addr& address);
    void HandleEvent(SOCKET s, int event, int error);
    void LookupDone();
    // Reads what is pending (at most MaxChunk) and delivers it; false once the attempt is over.
    bool ReadChunk(unsigned attempt);
    void Fail(int error, unsigned attempt);
    bool Current(unsigned attempt) const { return attempt == FAttempt && FState != TState::Idle; }
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    static DWORD WINAPI LookupThread(LPVOID lookup);
    static void Resolve(TLookup& lookup);

    std::string FHost;
    uint16_t FPort;
    TWinsockUse FWinsock;
    TState FState = TState::Idle;
    unsigned FAttempt = 0;                  // counts Open calls
    std::unique_ptr<std::remove_pointer_t<HWND>, TWindowCloser> FWindow;
    TSocketHandle FSocket;
    std::shared_ptr<TLookup> FLookup;       // shared with the lookup thread
};

// The system's text for a Winsock or Win32 error code (never empty).
std::wstring SocketErrorText(int code);
