// The asynchronous client socket under Wine against real loopback servers: connect by
// address and by name, chunks with every byte value, the server's close after its last
// data, failures with their reasons, closing at any moment, events of an earlier
// connection that are still queued, a flood read in bounded chunks, reading paused and
// resumed by its allowance, hosts padded with blanks, and a lookup that cannot hold its
// module. The servers listen on ports taken free at run time.
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>
#include "LoopbackRig.h"
#include "tests/tools/IatPatch.h"
#include "win/ClientSocket.h"

using namespace rig;

namespace {

// Everything a socket reported, in order of kind.
struct TEvents {
    int Connects = 0, Disconnects = 0, Errors = 0;
    int LastError = 0;
    std::string Data;
    size_t Chunks = 0, LargestChunk = 0;
    int Total() const { return Connects + Disconnects + Errors + static_cast<int>(Chunks); }
};

void Watch(TClientSocket& socket, TEvents& events)
{
    socket.OnConnect = [&events] { ++events.Connects; };
    socket.OnDisconnect = [&events] { ++events.Disconnects; };
    socket.OnError = [&events](int& code) {
        ++events.Errors;
        events.LastError = code;
    };
    socket.OnRead = [&events](const std::string& chunk) {
        events.Data += chunk;
        ++events.Chunks;
        events.LargestChunk = std::max(events.LargestChunk, chunk.size());
    };
}

// A name lookup that records what it was asked and answers the loopback address.
std::mutex LookupMutex;
std::vector<std::string> LookedUp;

int RecordingResolver(const char* host, in_addr& address)
{
    {
        std::lock_guard<std::mutex> guard(LookupMutex);
        LookedUp.push_back(host);
    }
    address.s_addr = htonl(INADDR_LOOPBACK);
    return 0;
}

std::vector<std::string> Lookups()
{
    std::lock_guard<std::mutex> guard(LookupMutex);
    return LookedUp;
}

BOOL WINAPI FailingGetModuleHandleEx(DWORD, LPCWSTR, HMODULE* module)
{
    if (module)
        *module = nullptr;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

} // namespace

TEST(ClientSocket, ConnectsByAddressOrNameReadsEveryByteAndSeesTheServerClose)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        TListener server(port);
        ASSERT_TRUE(server.Listening());
        TClientSocket socket(host, port);
        TEvents events;
        Watch(socket, events);
        ASSERT_FALSE(socket.Open());
        EXPECT_TRUE(socket.Active());
        SOCKET peer = server.Accept(5000);
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_TRUE(PumpUntil([&] { return socket.Connected(); }, 5000));
        EXPECT_EQ(events.Connects, 1);

        ASSERT_TRUE(SendAll(peer, allBytes));
        ASSERT_TRUE(PumpUntil([&] { return events.Data.size() >= allBytes.size(); }, 5000));
        EXPECT_EQ(events.Data, allBytes);

        // The last words before the close arrive before the close is reported.
        events.Data.clear();
        ASSERT_TRUE(SendAll(peer, "last words"));
        server.Drop(peer);
        ASSERT_TRUE(PumpUntil([&] { return events.Disconnects > 0; }, 5000));
        EXPECT_EQ(events.Data, "last words");
        EXPECT_FALSE(socket.Active());
        Pump(200);
        EXPECT_EQ(events.Disconnects, 1);
        EXPECT_EQ(events.Errors, 0);
    }
}

TEST(ClientSocket, FailuresComeWithTheirReason)
{
    const uint16_t port = FreePort();        // taken free, and nobody listens there
    ASSERT_NE(port, 0);
    // No host at all: no attempt starts, and the caller learns why.
    TClientSocket nameless("", port);
    TSocketError error = nameless.Open();
    EXPECT_NE(error.Code, 0);
    EXPECT_FALSE(error.Reason.empty());
    EXPECT_FALSE(nameless.Active());

    // Attempts that start and then fail report an error and end; nothing else is reported.
    struct Case {
        const char* host;
        uint16_t port;
    } cases[] = {
        {"127.0.0.1", port},                 // nobody listens
        {"no-such-host.invalid", port},      // the name does not resolve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TClientSocket socket(c.host, c.port);
        TEvents events;
        Watch(socket, events);
        ASSERT_FALSE(socket.Open());
        ASSERT_TRUE(PumpUntil([&] { return events.Errors > 0; }, 15000));
        EXPECT_NE(events.LastError, 0);
        EXPECT_FALSE(SocketErrorText(events.LastError).empty());
        EXPECT_FALSE(socket.Active());
        Pump(200);
        EXPECT_EQ(events.Total(), 1);
        // Sending without a connection fails with a reason too.
        EXPECT_TRUE(socket.Send("x"));
    }
}

TEST(ClientSocket, CloseAtAnyMomentEndsAllEvents)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    struct Case {
        const char* name;
        const char* host;
        bool waitForConnection;
        int disconnects;            // expected from the close itself
    } cases[] = {
        {"while the connect is pending", "127.0.0.1", false, 0},
        {"while the name is looked up", "localhost", false, 0},
        {"on an open connection", "127.0.0.1", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEvents events;
        {
            TClientSocket socket(c.host, port);
            Watch(socket, events);
            ASSERT_FALSE(socket.Open());
            if (c.waitForConnection) {
                SOCKET peer = server.Accept(5000);
                ASSERT_NE(peer, INVALID_SOCKET);
                ASSERT_TRUE(PumpUntil([&] { return socket.Connected(); }, 5000));
                SendAll(peer, "unread");
                Sleep(100);          // data and the server's close are on their way
                server.Drop(peer);
                Sleep(100);
            }
            int before = events.Total();
            socket.Close();
            socket.Close();
            EXPECT_EQ(events.Total() - before, c.disconnects);
            before = events.Total();
            Pump(500);
            EXPECT_EQ(events.Total(), before);
            EXPECT_FALSE(socket.Active());
        }
        Pump(300);                   // a lookup that ends after the socket is gone
        while (server.TryAccept() != INVALID_SOCKET) {
        }
    }
}

// Socket handles are reused at once: events of a closed connection may still wait in the
// queue when the next connection gets the same handle. They must not reach it.
TEST(ClientSocket, QueuedEventsOfAClosedConnectionMissTheNextOne)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    TClientSocket socket("127.0.0.1", port);
    TEvents events;
    Watch(socket, events);
    ASSERT_FALSE(socket.Open());
    ASSERT_NE(server.Accept(5000), INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return socket.Connected(); }, 5000));
    SOCKET first = socket.Socket();
    for (auto [event, error] : {std::pair{FD_CLOSE, 0}, {FD_CLOSE, WSAECONNRESET}, {FD_READ, WSAECONNABORTED}})
        PostMessageW(socket.Handle(), TClientSocket::EventMessage, static_cast<WPARAM>(first),
                     WSAMAKESELECTREPLY(event, error));
    socket.Close();
    ASSERT_FALSE(socket.Open());
    SOCKET peer = server.Accept(5000);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return socket.Connected(); }, 5000));
    std::printf("[ figures ] the second connection %s the first one's handle\n",
                socket.Socket() == first ? "reuses" : "does not reuse");
    Pump(300);
    EXPECT_TRUE(socket.Connected());
    EXPECT_EQ(events.Errors, 0);
    EXPECT_EQ(events.Disconnects, 1);       // the first connection's own close
    ASSERT_TRUE(SendAll(peer, "still here"));
    ASSERT_TRUE(PumpUntil([&] { return events.Data == "still here"; }, 5000));
}

TEST(ClientSocket, AFloodArrivesWholeInBoundedChunks)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const size_t total = 8u << 20;
    std::string pattern;
    for (size_t i = 0; i < 65521; ++i)       // a prime length, so chunk edges fall anywhere
        pattern += static_cast<char>(i * 7 + 3);
    TFeedServer server(port, [&](SOCKET c, const std::atomic<bool>&) {
        for (size_t sent = 0; sent < total; sent += pattern.size())
            if (!SendAll(c, pattern.substr(0, std::min(pattern.size(), total - sent))))
                return;
        ReceiveFor(c, 5000);                 // keep the connection until the client is done
    });
    ASSERT_TRUE(server.Listening());
    TClientSocket socket("127.0.0.1", port);
    TEvents events;
    Watch(socket, events);
    ASSERT_FALSE(socket.Open());
    ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(PumpUntil([&] { return events.Data.size() >= total; }, 60000)) << events.Data.size();
    std::printf("[ figures ] %zu bytes in %zu chunks (largest %zu) took %llu ms\n", events.Data.size(),
                events.Chunks, events.LargestChunk, GetTickCount64() - start);
    EXPECT_LE(events.LargestChunk, TClientSocket::MaxChunk);
    bool intact = events.Data.size() == total;
    for (size_t i = 0; intact && i < total; ++i)
        intact = events.Data[i] == pattern[i % pattern.size()];
    EXPECT_TRUE(intact);
    socket.Close();
    server.Stop();
}

TEST(ClientSocket, BlanksAroundTheHostAreIgnored)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TListener server(port);
    ASSERT_TRUE(server.Listening());
    struct Case {
        const char* host;
        std::vector<std::string> lookups;     // what the name lookup is asked
    } cases[] = {
        {"127.0.0.1   ", {}},                 // as a fixed-length text of the host brings it
        {" \t127.0.0.1", {}},
        {"  localhost  ", {"localhost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        {
            std::lock_guard<std::mutex> guard(LookupMutex);
            LookedUp.clear();
        }
        TClientSocket socket(c.host, port, RecordingResolver);
        TEvents events;
        Watch(socket, events);
        ASSERT_FALSE(socket.Open());
        ASSERT_NE(server.Accept(5000), INVALID_SOCKET);
        EXPECT_TRUE(PumpUntil([&] { return socket.Connected(); }, 5000));
        EXPECT_EQ(Lookups(), c.lookups);
        EXPECT_EQ(events.Errors, 0);
    }
    TClientSocket blank("   ", port, RecordingResolver);
    EXPECT_EQ(blank.Open().Code, WSAHOST_NOT_FOUND);
}

// The lookup thread holds a reference to the module its code is in; when that reference
// cannot be had, no thread starts and the attempt fails with the reason.
TEST(ClientSocket, NoLookupWithoutTheModuleReference)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    {
        std::lock_guard<std::mutex> guard(LookupMutex);
        LookedUp.clear();
    }
    TClientSocket socket("localhost", port, RecordingResolver);
    TEvents events;
    Watch(socket, events);
    TSocketError error;
    {
        iat::TIatPatch patch(GetModuleHandleW(nullptr), "kernel32.dll", "GetModuleHandleExW",
                             reinterpret_cast<void*>(&FailingGetModuleHandleEx));
        ASSERT_TRUE(patch.Applied());
        error = socket.Open();
    }
    EXPECT_EQ(error.Code, ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(error.Reason.empty());
    EXPECT_FALSE(socket.Active());
    Pump(300);
    EXPECT_TRUE(Lookups().empty());
    EXPECT_EQ(events.Total(), 0);
    // With the reference the next attempt looks the name up as usual.
    EXPECT_FALSE(socket.Open());
    EXPECT_TRUE(PumpUntil([&] { return !Lookups().empty(); }, 5000));
}

// Reading stops at its allowance and goes on with the next one, at once, even though no
// read event is pending by then; the stream stays whole.
TEST(ClientSocket, ReadingPausesAtItsAllowanceAndResumes)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>('a' + i % 26);
    TFeedServer server(port, [&](SOCKET c, const std::atomic<bool>& stop) {
        SendAll(c, data);
        Wait(stop, 20000);
    });
    ASSERT_TRUE(server.Listening());
    TClientSocket socket("127.0.0.1", port);
    TEvents events;
    Watch(socket, events);
    socket.AllowReading(3000);
    ASSERT_FALSE(socket.Open());
    ASSERT_TRUE(PumpUntil([&] { return events.Data.size() >= 3000; }, 5000));
    Pump(300);
    EXPECT_EQ(events.Data.size(), 3000u);
    socket.AllowReading(5000);
    EXPECT_EQ(events.Data.size(), 8000u);        // read within the call
    Pump(300);
    EXPECT_EQ(events.Data.size(), 8000u);
    socket.AllowReading(SIZE_MAX);
    EXPECT_TRUE(PumpUntil([&] { return events.Data.size() >= data.size(); }, 5000));
    EXPECT_EQ(events.Data, data);
    EXPECT_TRUE(socket.Connected());
    socket.Close();
    server.Stop();
}
