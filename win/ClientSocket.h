// A non-blocking TCP client socket bound to the message loop of the thread that uses it
// (WSAAsyncSelect on a message-only window). A host name is looked up in the background, a
// dotted address is used as it stands (blanks around either are ignored, as fixed-length
// texts of a host program bring them); the connect, every chunk of received bytes, the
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

#include "win/HiddenWindow.h"
#include "win/Winsock.h"

class TClientSocket {
public:
    // Looks a host name up on the lookup thread: 0 and the address, or a Winsock error code.
    // Must stay callable after the socket is gone (a plain function, no state of the socket).
    using TResolver = int (*)(const char* host, in_addr& address);

    // `host`: a name or a dotted IPv4 address; blanks and tabs around it are dropped. Does
    // not connect. `resolver`: the name lookup, getaddrinfo when empty (tests slow it down).
    TClientSocket(std::string host, uint16_t port, TResolver resolver = nullptr);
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
    // A name lookup of the current attempt is still running.
    bool Resolving() const { return FState == TState::Resolving; }

    // Read events take at most `bytes` from now on, then reading pauses until the next call,
    // which reads at once what waited for it. The owner calls it once per period of its own:
    // a peer that never pauses then cannot keep the thread's queue full of read events, which
    // are posted messages and go before its timers, painting and input. Unlimited until the
    // first call. Kept across attempts; a pause ends with the attempt.
    void AllowReading(size_t bytes);
    // One send call on an established connection; what the socket does not take at once
    // is lost. An error when not connected or when the send failed.
    TSocketError Send(std::string_view data);

    // The window and socket of the current attempt (nullptr / INVALID_SOCKET when inactive),
    // and the message that carries the socket events to that window.
    HWND Handle() const { return FWindow.Get(); }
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

    TSocketError StartLookup();
    TSocketError StartConnect(const in_addr& address);
    void HandleEvent(SOCKET s, int event, int error);
    void LookupDone();
    // Reads what is pending (at most MaxChunk and what reading is still allowed) and delivers
    // it; false once the attempt is over or nothing was read.
    bool ReadChunk(unsigned attempt);
    void Fail(int error, unsigned attempt);
    bool Current(unsigned attempt) const { return attempt == FAttempt && FState != TState::Idle; }
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    static DWORD WINAPI LookupThread(LPVOID lookup);
    static void Resolve(TLookup& lookup);

    std::string FHost;
    uint16_t FPort;
    TResolver FResolver;
    size_t FReadAllowance = SIZE_MAX;       // bytes read events may still take
    bool FReadPaused = false;               // a read event found no allowance left
    TWinsockUse FWinsock;
    TState FState = TState::Idle;
    unsigned FAttempt = 0;                  // counts Open calls
    THiddenWindowHandle FWindow;
    TSocketHandle FSocket;              // closed (and cut off from its window) on destruction
    std::shared_ptr<TLookup> FLookup;       // shared with the lookup thread
};
