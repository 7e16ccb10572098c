// The add-in's client thread under Wine: a real server thread sends enciphered weight
// packets, the client thread shows them in a label of a real window, and the test's main
// thread plays the 1C caller's thread (it pumps messages as the modal window would, or
// blocks). Colours and flags per message, dots without a connection, a one-a-second
// stream against the miss count, destruction while a display step waits, hostile servers,
// a server that never pauses, a reconnect after a last packet, and a display step that the
// destructor serves after the connection was closed. The servers listen on ports taken free
// at run time.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <vector>
#include "LoopbackRig.h"
#include "addin/ClientTCPThreadT.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "server/WeightText.h"
#include "tests/tools/IatPatch.h"
#include "tests/win/common/ThreadCpu.h"
#include "win/Forms.h"
#include "win/WinText.h"
#include "win/WinTimer.h"

using namespace rig;

namespace {

// The pace of the test servers: faster than the real one, slower than the display steps,
// so a new message shows within a step or two whichever packet a step takes.
constexpr DWORD StreamMs = 400;

const COLORREF Silver = RGB(192, 192, 192), Maroon = RGB(128, 0, 0), Gray = RGB(128, 128, 128),
               WindowText = CLR_DEFAULT;

// The owner of the test windows: none, once the application object exists.
HWND NoOwner()
{
    App();
    return nullptr;
}

// A window with a weight label, as the weight window has.
struct TLabelWindow {
    TLabelWindow() : Form(NoOwner(), L"Вес", 240, 80)
    {
        Label = Form.Add<TLabel>(TBounds{8, 8, 200, 40}, L"");
    }
    std::string Caption() const { return A(Label->Text()); }
    COLORREF Colour() const { return Label->Font().Color; }
    TForm Form;
    TLabel* Label;
};

// The server's packet of a weight text under today's key.
std::string Packet(const std::string& weightText)
{
    TCryptLib crypt;
    crypt.SetMultKey(WeightMultKey);
    return WeightPacket(crypt, weightText, LocalToday());
}

// A server that sends the packet of the current text every `periodMs`, each pass timed
// from the start of the one before, as the real server does; an empty text sends nothing
// and keeps the connection. It keeps the moments it sent.
class TWeightServer {
public:
    TWeightServer(uint16_t port, const std::string& text, DWORD periodMs)
        : FText(text), FServer(port, [this, periodMs](SOCKET c, const std::atomic<bool>& stop) {
              do {
                  const ULONGLONG start = GetTickCount64();
                  std::string text = Text();
                  if (!text.empty()) {
                      if (!SendAll(c, Packet(text)))
                          return;
                      std::lock_guard<std::mutex> guard(FMutex);
                      FSent.push_back(start);
                  }
                  const ULONGLONG took = GetTickCount64() - start;
                  if (took >= periodMs)
                      continue;
                  if (!Wait(stop, static_cast<DWORD>(periodMs - took)))
                      return;
              } while (!stop);
          })
    {
    }
    // The longest time between two packets sent from `from` to `to`, the ends included.
    ULONGLONG LongestGap(ULONGLONG from, ULONGLONG to)
    {
        std::lock_guard<std::mutex> guard(FMutex);
        ULONGLONG longest = 0, last = from;
        for (ULONGLONG t : FSent)
            if (t > from && t <= to) {
                longest = std::max(longest, t - last);
                last = t;
            }
        return std::max(longest, to - last);
    }
    void SetText(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(FMutex);
        FText = text;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(FMutex);
        return FText;
    }
    TFeedServer& Server() { return FServer; }

private:
    std::mutex FMutex;
    std::string FText;
    std::vector<ULONGLONG> FSent;
    TFeedServer FServer;
};

std::unique_ptr<TClientTCPThread> StartClient(uint16_t port, TLabel* label)
{
    auto thread = std::make_unique<TClientTCPThread>("127.0.0.1", port, label);
    ClientTCPThread = thread.get();
    EXPECT_TRUE(thread->Connect());
    return thread;
}

// Ends the test program with a message when what it guards has not ended in time: a dead
// lock would otherwise only show as the test's time-out.
class THangGuard {
public:
    THangGuard(const char* what, DWORD ms) : FWhat(what), FMs(ms), FDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        FThread = std::thread([this] {
            if (WaitForSingleObject(FDone, FMs) == WAIT_TIMEOUT) {
                std::fprintf(stderr, "hung: %s\n", FWhat);
                std::fflush(stderr);
                ExitProcess(3);
            }
        });
    }
    ~THangGuard()
    {
        SetEvent(FDone);
        FThread.join();
        CloseHandle(FDone);
    }

private:
    const char* FWhat;
    DWORD FMs;
    HANDLE FDone;
    std::thread FThread;
};

// Destroys the client thread from the main thread, as the window's destruction does.
ULONGLONG Destroy(std::unique_ptr<TClientTCPThread>& thread)
{
    THangGuard guard("destroying the client thread", 20000);
    ULONGLONG start = GetTickCount64();
    thread.reset();
    return GetTickCount64() - start;
}

// Sends `head`, `count` bytes `fill` and `tail`, without holding them all in memory: the
// process's memory is what the client may use.
void SendRepeated(SOCKET c, const std::string& head, char fill, size_t count, const std::string& tail)
{
    if (!SendAll(c, head))
        return;
    const std::string block(64 * 1024, fill);
    for (size_t sent = 0; sent < count; sent += block.size())
        if (!SendAll(c, block.substr(0, std::min(block.size(), count - sent))))
            return;
    SendAll(c, tail);
}

// The process's committed private memory (Wine reports it as the page-file usage only).
size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

// Makes this program's SetTimer calls fail, as in a session that has no timers left, while
// it lives: Wine never runs out of timers. It swaps the program's import of SetTimer.
class TTimersRefused {
public:
    TTimersRefused() : FPatch(GetModuleHandleW(nullptr), "user32.dll", "SetTimer", reinterpret_cast<void*>(&Refuse)) {}
    bool Active() const { return FPatch.Applied(); }

private:
    static UINT_PTR WINAPI Refuse(HWND, UINT_PTR, UINT, TIMERPROC)
    {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    }
    iat::TIatPatch FPatch;
};

} // namespace

TEST(ClientThread, ShowsEachMessageInTheColourOfItsState)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TLabelWindow window;
    TWeightServer server(port, "CX12,34", StreamMs);
    ASSERT_TRUE(server.Server().Listening());
    auto client = StartClient(port, window.Label);
    struct Case {
        const char* message;
        const char* shown;
        COLORREF colour;
        bool online, motion;
    } cases[] = {
        {"CX12,34", "12,34", WindowText, true, false},
        {"CM12,34", "12,34", Gray, true, true},
        {"XX12,34", "12,34", Maroon, false, false},
        {"XM-0,25", "-0,25", Maroon, false, true},
        {"CX1234,50", "1234,50", WindowText, true, false},
        {"CX12.34", "--,--", Maroon, true, false},      // a point is no decimal separator here
        {"CXabc", "--,--", Maroon, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        server.SetText(c.message);
        EXPECT_TRUE(PumpUntil([&] { return window.Caption() == c.shown && window.Colour() == c.colour; }, 5000))
            << window.Caption() << " colour " << std::hex << window.Colour();
        EXPECT_TRUE(client->Connected());
        EXPECT_EQ(client->Online(), c.online);
        EXPECT_EQ(client->Motion(), c.motion);
    }
    Destroy(client);
    EXPECT_EQ(ClientTCPThread, nullptr);
}

TEST(ClientThread, ALostConnectionShowsGrowingSilverDots)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TLabelWindow window;
    auto server = std::make_unique<TWeightServer>(port, "CM3,00", StreamMs);
    ASSERT_TRUE(server->Server().Listening());
    auto client = StartClient(port, window.Label);
    ASSERT_TRUE(PumpUntil([&] { return window.Caption() == "3,00"; }, 5000));
    EXPECT_TRUE(client->Online());
    EXPECT_TRUE(client->Motion());

    server.reset();              // the connection closes, and nobody listens any more
    std::vector<std::string> shown;
    PumpUntil([&] {
        if (shown.empty() || shown.back() != window.Caption())
            shown.push_back(window.Caption());
        return shown.size() >= 4;
    }, 5000);
    EXPECT_EQ(shown, (std::vector<std::string>{"3,00", ".", "..", "..."}));
    EXPECT_EQ(window.Colour(), Silver);
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(client->Online());
    EXPECT_FALSE(client->Motion());
    Destroy(client);
}

TEST(ClientThread, AMessageASecondKeepsTheWeightAndSilenceShowsZero)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TLabelWindow window;
    TWeightServer server(port, "CX5,00", 1000);
    ASSERT_TRUE(server.Server().Listening());
    auto client = StartClient(port, window.Label);
    ASSERT_TRUE(PumpUntil([&] { return window.Caption() == "5,00"; }, 5000));
    // Two or three steps of every second find no packet; the weight stays. Six empty steps
    // in a row (about 1.8 s) would end it: when a busy machine held the server back for
    // 1.5 s or more, the weight may rightly go.
    std::vector<std::string> shown;
    const ULONGLONG watchFrom = GetTickCount64();
    PumpUntil([&] {
        if (std::find(shown.begin(), shown.end(), window.Caption()) == shown.end())
            shown.push_back(window.Caption());
        return false;
    }, 4500);
    const ULONGLONG longestGap = server.LongestGap(watchFrom, GetTickCount64());
    std::printf("[ figures ] longest pause between packets while watched: %llu ms\n", longestGap);
    if (longestGap < 1500) {
        EXPECT_EQ(shown, std::vector<std::string>{"5,00"});
    }

    // The server stays connected but falls silent: after six empty steps the weight is gone.
    server.SetText("");
    ULONGLONG silent = GetTickCount64();
    ASSERT_TRUE(PumpUntil([&] { return window.Caption() == "0,00"; }, 6000));
    std::printf("[ figures ] \"0,00\" %llu ms after the last message was due\n", GetTickCount64() - silent);
    EXPECT_EQ(window.Colour(), Maroon);
    EXPECT_TRUE(client->Connected());
    EXPECT_FALSE(client->Online());
    EXPECT_FALSE(client->Motion());
    server.SetText("CX5,00");
    EXPECT_TRUE(PumpUntil([&] { return window.Caption() == "5,00" && window.Colour() == WindowText; }, 5000));
    Destroy(client);
}

TEST(ClientThread, DestructionEndsEvenWhileADisplayStepWaits)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TWeightServer server(port, "CX8,00", StreamMs);
    ASSERT_TRUE(server.Server().Listening());
    struct Case {
        const char* name;
        bool connect;
        const char* shownFirst;      // pumped until the label shows it; nullptr: no pumping
        DWORD blockedMs;             // then the caller's thread does not pump for so long
    } cases[] = {
        {"right after creation", true, nullptr, 0},
        {"while the caller is blocked, connected", true, "8,00", 1000},
        {"while the caller is blocked, never connected", false, ".", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLabelWindow window;
        auto client = std::make_unique<TClientTCPThread>("127.0.0.1", port, window.Label);
        ClientTCPThread = client.get();
        if (c.connect) {
            ASSERT_TRUE(client->Connect());
        }
        if (c.shownFirst) {
            ASSERT_TRUE(PumpUntil([&] { return window.Caption() == c.shownFirst; }, 5000));
        }
        Sleep(c.blockedMs);          // the pacing thread now waits in its display step
        ULONGLONG took = Destroy(client);
        std::printf("[ figures ] %s: destroyed in %llu ms\n", c.name, took);
        EXPECT_EQ(ClientTCPThread, nullptr);
        std::string caption = window.Caption();
        Pump(700);                   // nothing is left to touch the label
        EXPECT_EQ(window.Caption(), caption);
    }
}

TEST(ClientThread, HostileServersNeitherCrashItNorFillItsMemory)
{
    std::string randomBytes(8u << 20, '\0');
    std::mt19937 random(20240517);
    for (char& b : randomBytes)
        b = static_cast<char>(random());
    const std::string flood = Packet("CX7,77");
    // Each feed sends what it can: the client reads only so much per display step, so a send
    // that finds no room for a second gives up. Then the connection is held open until the
    // test has seen the label it expects.
    struct Case {
        const char* name;
        std::function<void(SOCKET)> send;
        bool hold;                   // false: the server closes as soon as it has sent
        const char* shownAtEnd;      // nullptr: any text
    } cases[] = {
        {"random bytes", [&](SOCKET c) { SendAll(c, randomBytes); }, true, nullptr},
        {"an endless run of {", [](SOCKET c) { SendRepeated(c, "", '{', 32u << 20, ""); }, true, "0,00"},
        {"a packet that never ends", [](SOCKET c) { SendRepeated(c, "{", 'A', 32u << 20, ""); }, true, "0,00"},
        {"a giant packet", [](SOCKET c) { SendRepeated(c, "{", 'A', 4u << 20, "}"); }, true, nullptr},
        {"a flood of packets", [&](SOCKET c) {
             std::string burst;
             for (int i = 0; i < 4096; ++i)
                 burst += flood;
             for (ULONGLONG end = GetTickCount64() + 2000; GetTickCount64() < end;)
                 if (!SendAll(c, burst))
                     return;
         }, true, "7,77"},
        {"a close at once", [](SOCKET) {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLabelWindow window;
        std::atomic<bool> sent{false};
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        TFeedServer server(port, [&](SOCKET s, const std::atomic<bool>& stop) {
            DWORD t = 1000;
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
            c.send(s);
            sent = true;
            if (c.hold)
                Wait(stop, 60000);
        });
        ASSERT_TRUE(server.Listening());
        size_t baseline = PrivateBytes(), peakMemory = baseline, peakBuffer = 0;
        auto client = StartClient(port, window.Label);
        ULONGLONG start = GetTickCount64();
        auto watch = [&] {
            peakBuffer = std::max(peakBuffer, client->BufferedBytes());
            peakMemory = std::max(peakMemory, PrivateBytes());
        };
        EXPECT_TRUE(PumpUntil([&] { watch(); return bool(sent); }, 60000));
        ULONGLONG fed = GetTickCount64() - start;
        // The last bytes sent still wait to be read: the label gets its final state within a
        // few display steps, whenever the clock lets them run.
        if (c.shownAtEnd) {
            EXPECT_TRUE(PumpUntil([&] { watch(); return window.Caption() == c.shownAtEnd; }, 5000));
        }
        std::printf("[ figures ] %s: fed in %llu ms, buffer at most %zu bytes, private memory grew %zu KB, label %s%s\n",
                    c.name, fed, peakBuffer, (peakMemory - baseline) / 1024, window.Caption().c_str(),
                    client->Connected() ? "" : " (disconnected)");
        EXPECT_LE(peakBuffer, ReceiveBufferCap);
        EXPECT_LT(peakMemory - baseline, size_t(16) << 20);
        if (c.shownAtEnd) {
            EXPECT_EQ(window.Caption(), c.shownAtEnd);
        }
        Destroy(client);
        server.Stop();
    }
}

// A server that streams valid packets without a pause: the caller's timers still tick (the
// read events are posted messages, which go before WM_TIMER, painting and input), its
// thread stays mostly idle, and the label shows the weight as with a normal server.
TEST(ClientThread, AServerThatNeverPausesLeavesTheCallerItsTimers)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const std::string packet = Packet("CX12,34");
    std::string burst;
    while (burst.size() < 256 * 1024)
        burst += packet;
    TFeedServer server(port, [&](SOCKET c, const std::atomic<bool>& stop) {
        DWORD t = 0;             // no time-out: the client's end ends the feed
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
        while (!stop && SendAll(c, burst)) {
        }
    });
    ASSERT_TRUE(server.Listening());
    TLabelWindow window;
    ULONGLONG start = GetTickCount64();
    auto client = StartClient(port, window.Label);
    std::vector<ULONGLONG> ticks;            // when the caller's timer actually ticked
    TTimer ticker([&] { ticks.push_back(GetTickCount64()); });
    ticker.SetInterval(100);
    ticker.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return window.Caption() == "12,34" && window.Colour() == WindowText; }, 5000));
    ULONGLONG shown = GetTickCount64() - start;
    const DWORD floodMs = 3000;
    ticks.clear();
    const ULONGLONG floodFrom = GetTickCount64();
    ULONGLONG cpu = threadcpu::Ms();
    Pump(floodMs);
    cpu = threadcpu::Ms() - cpu;
    const ULONGLONG floodTo = GetTickCount64();
    // The timer keeps ticking all through the flood: the longest time without a tick,
    // from the flood's start to its end, stays within a few of its periods (a starved
    // timer would not tick for the whole flood).
    ULONGLONG longest = 0, last = floodFrom;
    for (ULONGLONG t : ticks) {
        longest = std::max(longest, t - last);
        last = t;
    }
    longest = std::max(longest, floodTo - last);
    std::printf("[ figures ] weight shown %llu ms after the start; in %llu ms of flood: %zu timer ticks, longest "
                "without one %llu ms, caller's thread CPU %llu ms\n", shown, floodTo - floodFrom, ticks.size(),
                longest, cpu);
    EXPECT_LT(longest, 1000u);
    EXPECT_LE(cpu, (floodTo - floodFrom) / 4);
    EXPECT_TRUE(client->Connected());
    EXPECT_TRUE(client->Online());
    EXPECT_FALSE(client->Motion());
    EXPECT_LE(client->BufferedBytes(), ReceiveBufferCap);
    ticker.SetEnabled(false);
    Destroy(client);
    server.Stop();
}

// The server sends one packet and closes at once; the watchdog reconnects to a server that
// stays silent. The packet of the closed connection must not come back as a live weight.
TEST(ClientThread, AReconnectNeverShowsAPacketOfTheLastConnection)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const std::string last = Packet("CX55,55");
    std::atomic<int> connections{0};
    TFeedServer server(port, [&](SOCKET c, const std::atomic<bool>& stop) {
        if (connections++ == 0) {
            SendAll(c, last);
            return;
        }
        Wait(stop, 60000);
    });
    ASSERT_TRUE(server.Listening());
    TLabelWindow window;
    auto client = std::make_unique<TClientTCPThread>("127.0.0.1", port, window.Label, 1500);
    ClientTCPThread = client.get();
    ASSERT_TRUE(client->Connect());
    ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(PumpUntil([&] { return connections >= 2 && client->Connected(); }, 10000));
    std::printf("[ figures ] reconnected %llu ms after the start\n", GetTickCount64() - start);
    std::vector<std::string> shown;
    bool everOnline = false;
    PumpUntil([&] {
        everOnline = everOnline || client->Online();
        if (shown.empty() || shown.back() != window.Caption())
            shown.push_back(window.Caption());
        return false;
    }, 2500);
    // Dots while a connection starts, "0,00" once the silent one has missed six steps.
    for (const std::string& text : shown)
        EXPECT_TRUE(text == "0,00" || text.find_first_not_of('.') == std::string::npos) << text;
    EXPECT_FALSE(everOnline);
    Destroy(client);
    server.Stop();
}

// A display step that waits for the caller's thread when the window closes is served inside
// the destructor, after the connection was closed: it must do nothing. Here the watchdog's
// timer had been refused, so each step tries to connect again, and the timers are back by
// the time the destructor runs: such a step would open a new connection to the server just
// before the client goes, and show the lost connection's dots once more.
TEST(ClientThread, AStepServedByTheDestructorNeitherReconnectsNorShows)
{
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    TListener listener(port);
    ASSERT_TRUE(listener.Listening());
    TLabelWindow window;
    auto client = StartClient(port, window.Label);
    SOCKET first = listener.Accept(5000);
    ASSERT_NE(first, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return client->Connected(); }, 5000));
    {
        TTimersRefused refused;
        ASSERT_TRUE(refused.Active()) << "this program imports no SetTimer";
        // A received chunk rearms the watchdog, which fails: the connection is closed, and
        // every step tries to connect again, which fails too while the timers are refused.
        ASSERT_TRUE(SendAll(first, "x"));
        ASSERT_TRUE(PumpUntil([&] { return !client->Connected(); }, 5000)) << "the refused watchdog kept the connection";
        const std::string atLoss = window.Caption();
        ASSERT_TRUE(PumpUntil([&] { return window.Caption() != atLoss; }, 5000)) << "no display step ran";
        EXPECT_EQ(listener.TryAccept(), INVALID_SOCKET) << "a step connected without a watchdog";
        // The client thread's next display step waits in a call sent to this thread.
        ASSERT_TRUE(pump::WaitQueued(QS_SENDMESSAGE, 5000)) << "no display step came to wait for this thread";
    }
    const std::string caption = window.Caption();
    Destroy(client);
    EXPECT_EQ(window.Caption(), caption) << "the destructor's display step painted";
    EXPECT_EQ(listener.Accept(1000), INVALID_SOCKET) << "the destructor's display step connected again";
}
