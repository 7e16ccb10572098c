// What the add-in client's tests share: the application object of the test's main thread,
// the shared message pump (bounded in time even under a flood of socket events), and plain
// Winsock servers on the loopback interface, driven from the main thread (TListener) or
// from a thread of their own (TFeedServer) when they must send while the main thread pumps.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "tests/win/common/FreePort.h"
#include "tests/win/common/MessagePump.h"
#include "win/WinApp.h"

namespace rig {

inline TApplication& App()
{
    struct TWinsock {
        TWinsock()
        {
            WSADATA d;
            WSAStartup(MAKEWORD(2, 2), &d);
        }
        ~TWinsock() { WSACleanup(); }
    };
    static TWinsock winsock;
    static TApplication app(GetModuleHandleW(nullptr));
    return app;
}

// The shared pump, with the application object (and Winsock) made before the first message.
template <class Pred>
bool PumpUntil(Pred done, DWORD timeoutMs)
{
    App();
    return pump::PumpUntil(done, timeoutMs);
}

inline void Pump(DWORD ms)
{
    App();
    pump::Pump(ms);
}

// A port nobody listens on yet, taken free at run time (Winsock is started first); 0 when
// none was found. A test that needs a port where nobody listens takes one and keeps it empty.
inline uint16_t FreePort()
{
    App();
    return testport::FreeTcpPort();
}

inline void SetBlocking(SOCKET s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
}

// A listening socket on the loopback interface; every accepted connection is closed with it.
class TListener {
public:
    explicit TListener(uint16_t port) { Listen(port); }
    ~TListener()
    {
        for (SOCKET c : FAccepted)
            closesocket(c);
        Stop();
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    bool Listening() const { return FListen != INVALID_SOCKET; }
    void Stop()
    {
        if (FListen != INVALID_SOCKET)
            closesocket(FListen);
        FListen = INVALID_SOCKET;
    }
    // A waiting connection (blocking, kept for closing), or INVALID_SOCKET.
    SOCKET TryAccept()
    {
        SOCKET c = accept(FListen, nullptr, nullptr);
        if (c != INVALID_SOCKET) {
            SetBlocking(c, true);
            FAccepted.push_back(c);
        }
        return c;
    }
    // Waits for a connection while the main thread's messages are served.
    SOCKET Accept(DWORD timeoutMs)
    {
        SOCKET c = INVALID_SOCKET;
        PumpUntil([&] { return (c = TryAccept()) != INVALID_SOCKET; }, timeoutMs);
        return c;
    }
    // Closes one accepted connection now (with a reset when `hard`).
    void Drop(SOCKET c, bool hard = false)
    {
        if (hard) {
            linger l{1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        for (auto it = FAccepted.begin(); it != FAccepted.end(); ++it)
            if (*it == c) {
                FAccepted.erase(it);
                break;
            }
        closesocket(c);
    }

private:
    void Listen(uint16_t port)
    {
        App();
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
            closesocket(s);
            return;
        }
        SetBlocking(s, false);
        FListen = s;
    }
    SOCKET FListen = INVALID_SOCKET;
    std::vector<SOCKET> FAccepted;
};

// Reads what has arrived on a blocking socket within `ms`; empty when nothing came.
inline std::string ReceiveFor(SOCKET s, DWORD ms)
{
    DWORD t = ms;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    char buf[4096];
    int n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A server on a thread of its own: accepts connections and runs `feed` on each, one after
// the other, until stopped; a connection is closed when its feed returns. Sends time out after a few seconds, so a client that stops
// reading cannot keep the feed (or the test) waiting.
class TFeedServer {
public:
    using TFeed = std::function<void(SOCKET client, const std::atomic<bool>& stop)>;
    TFeedServer(uint16_t port, TFeed feed) : FListener(port), FFeed(std::move(feed))
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TFeedServer() { Stop(); }
    TFeedServer(const TFeedServer&) = delete;
    TFeedServer& operator=(const TFeedServer&) = delete;

    bool Listening() const { return FListener.Listening(); }
    int Accepted() const { return FAcceptedCount; }
    bool FeedsDone() const { return FFeedsDone == FAcceptedCount; }
    void Stop()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }

private:
    void Run()
    {
        while (!FStop) {
            SOCKET c = FListener.TryAccept();
            if (c == INVALID_SOCKET) {
                Sleep(5);
                continue;
            }
            ++FAcceptedCount;
            DWORD t = 5000;
            setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
            FFeed(c, FStop);
            FListener.Drop(c);
            ++FFeedsDone;
        }
    }
    TListener FListener;
    TFeed FFeed;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAcceptedCount{0};
    std::atomic<int> FFeedsDone{0};
    std::thread FThread;
};

// Sends all of `data` (blocking socket); false when the connection failed or timed out.
inline bool SendAll(SOCKET s, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        int n = send(s, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 16)), 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sleeps until `ms` have passed by the clock (small sleeps on a busy machine add up to
// more than they ask for); false when `stop` was set meanwhile.
inline bool Wait(const std::atomic<bool>& stop, DWORD ms)
{
    for (const ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end;) {
        if (stop)
            return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(10, end - GetTickCount64())));
    }
    return !stop;
}

} // namespace rig
