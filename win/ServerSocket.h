// A listening TCP socket bound to the main thread's message loop (WSAAsyncSelect on a
// message-only window). Accepts, reads, closes and errors of client connections arrive
// on the main thread; SendToAll may run on any thread and never blocks: a client whose
// socket buffer is full loses the packet or its rest, and a failed send drops only that
// client. The client list is guarded by a lock. While accepting keeps failing (the system is
// out of descriptors or buffers) the listener tries again at a slow pace, not at once.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "win/CritSec.h"
#include "win/HiddenWindow.h"
#include "win/Winsock.h"

class TServerSocket {
public:
    TServerSocket();            // main thread
    ~TServerSocket();           // closes everything
    TServerSocket(const TServerSocket&) = delete;
    TServerSocket& operator=(const TServerSocket&) = delete;

    void SetPort(uint16_t port) { FPort = port; }
    uint16_t Port() const { return FPort; }
    // Binds to every local address at Port() and listens: no error, or the failed step's
    // error with the system's text (e.g. WSAEADDRINUSE when another listener holds the port).
    // Nothing happens while the socket is already listening.
    TSocketError Open();
    // Closes the listening socket and every client connection.
    void Close();
    bool Active() const { return FListen.Valid(); }
    // The message-only window that receives the socket events (EventMessage).
    HWND Handle() const { return FWindow.Get(); }
    static constexpr UINT EventMessage = WM_APP + 3;
    // The pause before the listener tries again after an accept that failed for want of a
    // resource: short enough that waiting clients hardly notice, long enough that the main
    // thread's timers and painting go on meanwhile.
    static constexpr UINT AcceptRetryMs = 250;

    int ClientCount();
    // One send call per client; any thread.
    void SendToAll(const std::string& data);
    // Reads and returns what a client has sent (main thread, from OnClientRead).
    std::string ReceiveText(SOCKET client);

    // Main thread, except OnClientError for a failed send, which runs on the sending
    // thread. The handler may clear the error code; the client is dropped either way.
    std::function<void(SOCKET)> OnClientConnect;
    std::function<void(SOCKET)> OnClientDisconnect;
    std::function<void(SOCKET)> OnClientRead;
    std::function<void(SOCKET, int& errorCode)> OnClientError;

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void HandleEvent(SOCKET s, int event, int error);
    void Accept();
    void AcceptEnded(int error);           // the accept loop's last accept failed with error
    void ListenAgain();                    // asks for the listener's events once more
    void RetryTimerFired();
    void StopRetry();
    void TellRetryTrouble(const std::wstring& text);   // once per run of failures
    void Tell(const std::wstring& text);   // debugger output
    bool StillOpen(SOCKET s);              // main thread: the connection is alive
    void DropClient(SOCKET s);             // main thread
    bool RemoveClient(SOCKET s);           // under the lock; true if it was listed
    void CloseDropped();                   // main thread
    void CloseAll(std::vector<SOCKET>& list);  // main thread; empties the list under the lock

    TWinsockUse FWinsock;
    THiddenWindowHandle FWindow;
    DWORD FWindowError = 0;                // why the window could not be made
    TSocketHandle FListen;
    uint16_t FPort = 0;
    // A run of failed accepts, from the first failure to the next accepted connection: told
    // once when it begins and once when it ends, however long it lasts.
    unsigned FAcceptFailures = 0;
    bool FRetryPending = false;            // the retry timer runs; FD_ACCEPT waits for it
    bool FToldRetryTrouble = false;        // a failing timer or re-arm already told
    TCriticalSection FLock;
    std::vector<SOCKET> FClients;
    std::vector<SOCKET> FDropped;          // failed a send, waiting to be closed
};
