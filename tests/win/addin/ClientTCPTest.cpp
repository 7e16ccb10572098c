// The add-in's TCP client under Wine against real loopback servers, with a short watchdog
// period: chunks and the keep-alive, retries without a server, reopening a silent
// connection after the right number of periods, the server's close, destruction in the
// middle of a connect, and a name lookup slower than the period. The servers listen on
// ports taken free at run time; the watchdog's pace is read from the moments its timer
// actually ticked.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>
#include "LoopbackRig.h"
#include "tests/win/common/FreePort.h"
#include "addin/ClientTCP.h"

using namespace rig;

namespace {

// A client and everything it reported.
struct TProbe {
    TProbe(const char* host, uint16_t port, UINT periodMs, TClientSocket::TResolver resolver = nullptr)
        : Client(std::make_unique<TClientTCP>(host, port, periodMs, resolver))
    {
        Client->OnConnect = [this](TClientTCP&) { ++Connects; };
        Client->OnDisconnect = [this](TClientTCP&) { ++Disconnects; };
        Client->OnReceive = [this](TClientTCP&, const std::string& chunk) {
            Chunks.push_back(chunk);
            LastChunkAt = GetTickCount64();
        };
    }
    std::unique_ptr<TClientTCP> Client;
    int Connects = 0, Disconnects = 0;
    std::vector<std::string> Chunks;
    ULONGLONG LastChunkAt = 0;   // when the client handed on its last chunk
};

// The moments the watchdog's timer ticked, as this thread dispatched them: a tick is where
// the client decides, and when it reconnects, where its next attempt starts. The watchdog
// is the only timer of these tests.
struct TTicks {
    std::vector<ULONGLONG> At;

    void Seen(const MSG& msg)
    {
        wchar_t cls[32] = {};
        if (msg.message == WM_TIMER && GetClassNameW(msg.hwnd, cls, 32) && std::wstring(cls) == L"PxTimerWindow")
            At.push_back(GetTickCount64());
    }
    template <class Pred>
    bool PumpUntil(Pred done, DWORD timeoutMs)
    {
        App();
        return pump::PumpUntilSeeing(done, [this](const MSG& msg) { Seen(msg); }, timeoutMs);
    }
    // Waits for the next connection, noting the ticks meanwhile; INVALID_SOCKET if none came.
    SOCKET Accept(TListener& server, DWORD timeoutMs)
    {
        SOCKET c = INVALID_SOCKET;
        PumpUntil([&] { return (c = server.TryAccept()) != INVALID_SOCKET; }, timeoutMs);
        return c;
    }
    // The ticks after `from` up to `to`.
    std::vector<ULONGLONG> Between(ULONGLONG from, ULONGLONG to) const
    {
        std::vector<ULONGLONG> found;
        for (ULONGLONG t : At)
            if (t > from && t <= to)
                found.push_back(t);
        return found;
    }
};

// A name server that takes its time: every lookup answers the loopback address after
// SlowLookupMs. Counts the lookups started and those running.
constexpr DWORD SlowLookupMs = 2500;
std::atomic<int> LookupsStarted{0}, LookupsRunning{0}, MostLookupsRunning{0};

int SlowResolver(const char*, in_addr& address)
{
    ++LookupsStarted;
    int running = ++LookupsRunning;
    for (int most = MostLookupsRunning; running > most && !MostLookupsRunning.compare_exchange_weak(most, running);) {
    }
    Sleep(SlowLookupMs);
    address.s_addr = htonl(INADDR_LOOPBACK);
    --LookupsRunning;
    return 0;
}

} // namespace

TEST(ClientTCP, PassesEveryChunkButTheKeepAliveAndSendsOnlyText)
{
    const uint16_t port = FreePort();
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TProbe probe("127.0.0.1", port, 10000);
    probe.Client->Connect();
    SOCKET peer = server.Accept(5000);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return probe.Client->Connected(); }, 5000));
    EXPECT_EQ(probe.Connects, 1);

    struct Case {
        std::string chunk;
        bool passed;
    } cases[] = {
        {"\xFF\xFF\xFF", false},
        {"\xFF\xFF", true},
        {"\xFF\xFF\xFF" "A", true},
        {"\xFF\xFF\xFF\xFF", true},
        {"{0123ABCD}", true},
        {std::string("\0\x01\xFF", 3), true},
    };
    for (const Case& c : cases) {
        probe.Chunks.clear();
        ASSERT_TRUE(SendAll(peer, c.chunk));
        // One chunk, never joined to the next: a chunk passed on is waited for; the one
        // dropped is given a second to come through wrongly.
        PumpUntil([&] { return !probe.Chunks.empty(); }, c.passed ? 5000 : 1000);
        EXPECT_EQ(probe.Chunks, c.passed ? std::vector<std::string>{c.chunk} : std::vector<std::string>{})
            << testing::PrintToString(c.chunk);
    }

    // Nothing goes out for an empty text; a text does.
    probe.Client->Send("");
    EXPECT_EQ(ReceiveFor(peer, 200), "");
    probe.Client->Send("hello");
    EXPECT_EQ(ReceiveFor(peer, 2000), "hello");
    EXPECT_TRUE(probe.Client->Connected());
}

TEST(ClientTCP, WithoutAServerItRetriesEveryPeriod)
{
    const UINT period = 300;
    const uint16_t port = FreePort();
    TProbe probe("127.0.0.1", port, period);
    TTicks ticks;
    probe.Client->Connect();
    bool everConnected = false;
    ticks.PumpUntil([&] { return everConnected = everConnected || probe.Client->Connected(); }, 4 * period);
    EXPECT_FALSE(everConnected);

    // A server that turns up is found by the next attempt, and one that closes every
    // connection at once sees one attempt a period: each made by a tick of its own (never
    // at once on the close), the ticks a period apart, and never giving up.
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    std::vector<ULONGLONG> accepts;
    for (int i = 0; i < 6; ++i) {
        SOCKET c = ticks.Accept(server, 10 * period);
        ASSERT_NE(c, INVALID_SOCKET) << "attempt " << i;
        accepts.push_back(GetTickCount64());
        server.Drop(c);
    }
    EXPECT_GE(probe.Disconnects, 1);
    for (size_t i = 1; i < accepts.size(); ++i)
        EXPECT_EQ(ticks.Between(accepts[i - 1], accepts[i]).size(), 1u) << "attempt " << i;
    for (size_t i = 1; i < ticks.At.size(); ++i) {
        const ULONGLONG gap = ticks.At[i] - ticks.At[i - 1];
        std::printf("[ figures ] tick gap %llu ms (period %u ms)\n", gap, period);
        EXPECT_GE(gap, period * 9 / 10);
        EXPECT_LE(gap, period * 3);
    }
}

TEST(ClientTCP, ReopensASilentConnectionAfterTheRightNumberOfPeriods)
{
    const UINT period = 600;
    struct Case {
        const char* name;
        bool sendOnce;      // one chunk right after the connect, then silence
        int periods;        // from the last chunk (or the connect) to the next connection
    } cases[] = {
        {"silent after one chunk", true, 2},
        {"never sends", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = FreePort();
        TListener server(port);
        ASSERT_TRUE(server.Listening());
        TProbe probe("127.0.0.1", port, period);
        TTicks ticks;
        ULONGLONG last = GetTickCount64();   // the watchdog starts with the attempt
        probe.Client->Connect();
        SOCKET first = ticks.Accept(server, 5000);
        ASSERT_NE(first, INVALID_SOCKET);
        ASSERT_TRUE(ticks.PumpUntil([&] { return probe.Client->Connected(); }, 5000));
        if (c.sendOnce) {
            ASSERT_TRUE(SendAll(first, "x"));
            ASSERT_TRUE(ticks.PumpUntil([&] { return !probe.Chunks.empty(); }, 5000));
            last = probe.LastChunkAt;        // a full period starts with the chunk
        }
        ASSERT_NE(ticks.Accept(server, 10 * period), INVALID_SOCKET);
        // The reconnect came with the tick that ended the right number of silent periods,
        // the ticks before it let the connection be.
        const std::vector<ULONGLONG> silent = ticks.Between(last, GetTickCount64());
        ASSERT_FALSE(silent.empty());
        const ULONGLONG silence = silent.back() - last;
        std::printf("[ figures ] %s: reconnect after %llu ms, %zu tick(s) (period %u ms)\n", c.name, silence,
                    silent.size(), period);
        EXPECT_EQ(silent.size(), static_cast<size_t>(c.periods));
        EXPECT_GE(silence, period * c.periods * 9 / 10);
        // The old connection was closed by the client.
        EXPECT_EQ(ReceiveFor(first, 1000), "");
    }
}

TEST(ClientTCP, ASteadyStreamKeepsTheConnection)
{
    // The keep-alive chunk is not passed on, but it is data: it keeps the watchdog quiet.
    const UINT period = 400;
    const uint16_t port = FreePort();
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TProbe probe("127.0.0.1", port, period);
    probe.Client->Connect();
    SOCKET peer = server.Accept(5000);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return probe.Client->Connected(); }, 5000));
    // A keep-alive every half period; the longest pause between two is measured, since a
    // busy machine may hold this thread back.
    ULONGLONG longestPause = 0, sent = GetTickCount64();
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(SendAll(peer, "\xFF\xFF\xFF"));
        const ULONGLONG now = GetTickCount64();
        longestPause = std::max(longestPause, now - sent);
        sent = now;
        Pump(period / 2);
    }
    std::printf("[ figures ] longest pause between keep-alives: %llu ms (period %u ms)\n", longestPause, period);
    if (longestPause < period) {           // the watchdog never had a silent period
        EXPECT_EQ(server.TryAccept(), INVALID_SOCKET);
        EXPECT_TRUE(probe.Client->Connected());
        EXPECT_EQ(probe.Connects, 1);
    }
    EXPECT_TRUE(probe.Chunks.empty());
}

TEST(ClientTCP, TheServersCloseDisconnectsAtOnce)
{
    const uint16_t port = FreePort();
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TProbe probe("127.0.0.1", port, 20000);
    probe.Client->Connect();
    SOCKET peer = server.Accept(5000);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return probe.Client->Connected(); }, 5000));
    server.Drop(peer);
    // Long before the watchdog's period: the close itself is seen.
    EXPECT_TRUE(PumpUntil([&] { return !probe.Client->Connected(); }, 3000));
    EXPECT_EQ(probe.Disconnects, 1);
}

TEST(ClientTCP, DestroyedMidConnectItReportsNothingMore)
{
    const UINT period = 200;
    const uint16_t port = FreePort();
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    struct Case {
        const char* name;
        const char* host;
        bool connected;
    } cases[] = {
        {"connect pending", "127.0.0.1", false},
        {"name lookup pending", "localhost", false},
        {"connected", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_unique<TProbe>(c.host, port, period);
        probe->Client->Connect();
        if (c.connected) {
            ASSERT_NE(server.Accept(5000), INVALID_SOCKET);
            ASSERT_TRUE(PumpUntil([&] { return probe->Client->Connected(); }, 5000));
        }
        int connects = probe->Connects;
        probe->Client.reset();
        EXPECT_EQ(probe->Disconnects, c.connected ? 1 : 0);    // the close that destruction made
        Pump(5 * period);
        EXPECT_EQ(probe->Connects, connects);
        EXPECT_EQ(probe->Disconnects, c.connected ? 1 : 0);
        EXPECT_TRUE(probe->Chunks.empty());
        // The watchdog died with the client: at most the one pending attempt reached the server.
        int attempts = 0;
        while (server.TryAccept() != INVALID_SOCKET)
            ++attempts;
        EXPECT_LE(attempts, 1);
    }
}

// A lookup that outlasts several watchdog periods is waited for: it is neither dropped nor
// started again, so a slow name server still leads to a connection, with one lookup thread.
TEST(ClientTCP, ALookupSlowerThanThePeriodIsLetFinish)
{
    const UINT period = 1000;
    const uint16_t port = FreePort();
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TProbe probe("slow-name-server.test", port, period, SlowResolver);
    ULONGLONG start = GetTickCount64();
    probe.Client->Connect();
    SOCKET peer = server.Accept(3 * SlowLookupMs);
    ASSERT_NE(peer, INVALID_SOCKET) << LookupsStarted << " lookups started, at most " << MostLookupsRunning
                                    << " at once";
    ASSERT_TRUE(SendAll(peer, "{0123}"));
    ASSERT_TRUE(PumpUntil([&] { return probe.Client->Connected(); }, 5000));
    std::printf("[ figures ] connected %llu ms after the start, %d lookup(s) started\n", GetTickCount64() - start,
                LookupsStarted.load());
    EXPECT_EQ(LookupsStarted, 1);
    EXPECT_EQ(MostLookupsRunning, 1);
    // The connection then lives by the usual rules: kept while the server sends.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(SendAll(peer, "{0123}"));
        Pump(period / 2);
    }
    EXPECT_TRUE(probe.Client->Connected());
    EXPECT_EQ(probe.Connects, 1);
}

// The first period of a connection that a slow lookup delayed is a full one: the watchdog
// starts it at the connect. (Counted from the lookup's start, a silent connection would be
// dropped well before a period of its own had passed.)
TEST(ClientTCP, AConnectAfterASlowLookupGetsAFullPeriod)
{
    const UINT period = 2000;          // the lookup (SlowLookupMs) ends a quarter into the second period
    App();                             // Winsock, for the port's check
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TProbe probe("slow-name-server.test", port, period, SlowResolver);
    ULONGLONG connectedAt = 0, droppedAt = 0;
    probe.Client->OnConnect = [&](TClientTCP&) { connectedAt = GetTickCount64(); };
    probe.Client->OnDisconnect = [&](TClientTCP&) {
        if (!droppedAt)
            droppedAt = GetTickCount64();
    };
    probe.Client->Connect();
    SOCKET peer = server.Accept(3 * SlowLookupMs);
    ASSERT_NE(peer, INVALID_SOCKET);
    // The server stays silent: the watchdog reopens the connection after one period.
    ASSERT_TRUE(PumpUntil([&] { return droppedAt != 0; }, 3 * period));
    ASSERT_NE(connectedAt, 0u);
    std::printf("[ figures ] silent connection dropped %llu ms after its connect (period %u ms)\n",
                droppedAt - connectedAt, period);
    EXPECT_GE(droppedAt - connectedAt, period - period / 10);
}
