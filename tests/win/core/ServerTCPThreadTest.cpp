// The broadcast thread under Wine: its port from PonderixSrv.conf, one packet a second that
// deciphers to the weight message of a consistent snapshot, a client that never reads or
// sends garbage slows nobody, stopping closes every connection, a port it cannot listen on
// comes with the socket's reason, a failing pass is reported once and waits for the next
// second while the stream goes on, and a busy main thread delays the client count shown,
// never a packet. Each test listens on a port taken free at run time, and its pace is read
// from the moments the thread's own passes began, not from when a reader woke.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>
#include "common/CryptLib.h"
#include "tests/win/common/FreePort.h"
#include "tests/win/common/MessagePump.h"
#include "tests/win/common/ThreadCpu.h"
#include "tests/win/common/UiDriver.h"
#include "common/DailyKey.h"
#include "server/DMU.h"
#include "server/MFU.h"
#include "server/ServerTCPThreadT.h"
#include "win/WinApp.h"
#include "win/WinText.h"

namespace {

TApplication& App()
{
    static TApplication app(GetModuleHandleW(nullptr));
    return app;
}

void WriteConf(const std::string& portLine)
{
    std::ofstream f(A(ProgramFolder()) + "PonderixSrv.conf", std::ios::binary | std::ios::trunc);
    f << "[Setting]\r\n" << portLine << "\r\n";
}

std::string PortLine(uint16_t port)
{
    return "TCPServerPort=" + std::to_string(port);
}

void Pump(DWORD ms)
{
    App();
    pump::Pump(ms);
}

struct Wsa {
    Wsa()
    {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Wsa() { WSACleanup(); }
};

SOCKET Connect(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// What one client received, read on a thread of its own while the main thread serves the
// socket's events.
struct Client {
    SOCKET s = INVALID_SOCKET;
    HANDLE thread = nullptr;
    static DWORD WINAPI Run(LPVOID p)
    {
        auto* c = static_cast<Client*>(p);
        char buf[256];
        for (;;) {
            int n = recv(c->s, buf, sizeof buf, 0);
            if (n <= 0)
                return 0;
            TLockGuard guard(c->lock);
            c->stream.append(buf, n);
        }
    }
    // The bytes so far; the reader may still be adding to them.
    std::string Stream()
    {
        TLockGuard guard(lock);
        return stream;
    }
    explicit Client(uint16_t port) : s(Connect(port))
    {
        if (s != INVALID_SOCKET)
            thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    // Waits for the reader to see the server close the connection.
    bool WaitClosed(DWORD ms) { return thread && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
    ~Client()
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
        if (thread) {
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
    }

private:
    TCriticalSection lock;
    std::string stream;
};

// When each pass of the broadcast thread began: the snapshot is taken once per pass, on
// that thread, right after the pass is found due. The server's own pace, however late a
// busy machine lets a reader wake.
class TPassLog {
public:
    void Mark()
    {
        const ULONGLONG now = GetTickCount64();
        TLockGuard guard(FLock);
        FTimes.push_back(now);
    }
    std::vector<ULONGLONG> Times()
    {
        TLockGuard guard(FLock);
        return FTimes;
    }
    size_t Count() { return Times().size(); }

private:
    TCriticalSection FLock;
    std::vector<ULONGLONG> FTimes;
};

// A packet a second and never two close together: every pass began at least 900 ms after
// the one before (the thread waits 1000 ms; 100 ms for a pass held up between its start and
// its snapshot). The gaps are printed as figures.
void ExpectOneSecondApart(const std::vector<ULONGLONG>& passes)
{
    for (size_t i = 1; i < passes.size(); ++i) {
        const ULONGLONG gap = passes[i] - passes[i - 1];
        std::printf("[ figures ] pass gap %llu ms\n", gap);
        if (gap < 900u) {
            ADD_FAILURE() << "pass " << i << " began " << gap << " ms after the one before";
            return;
        }
    }
}

// The listening socket's accept event, as the main thread's loop dispatches it.
bool IsAccept(const MSG& msg)
{
    return msg.message == TServerSocket::EventMessage && WSAGETSELECTEVENT(msg.lParam) == FD_ACCEPT;
}

std::vector<std::string> Decipher(const std::string& stream, TLocalDate day = LocalToday())
{
    TCryptLib crypt;
    crypt.SetMultKey(WeightMultKey);
    SetDailyKey(crypt, day);
    std::vector<std::string> texts;
    std::regex packet(R"(\{([0-9A-F]+)\})");
    for (std::sregex_iterator it(stream.begin(), stream.end(), packet), end; it != end; ++it)
        texts.push_back(crypt.DecryptString((*it)[1]));
    return texts;
}

class ServerTCPThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        FLock = std::make_unique<TCriticalSection>();
        WeightLock = FLock.get();
        BlockControl = RBlockControl{};
    }
    void TearDown() override
    {
        WeightLock = nullptr;
        DeleteFileW((ProgramFolder() + L"PonderixSrv.conf").c_str());
    }
    // The thread as the main window creates it: the shared totals under WeightLock; the
    // counts it reports and the moments of its passes are kept.
    std::unique_ptr<TServerTCPThread> MakeThread()
    {
        return std::make_unique<TServerTCPThread>(
            [this] {
                FPasses.Mark();
                return TakeWeightSnapshot(BlockControl, WeightLock);
            },
            [this](int count) { FCounts.push_back(count); });
    }
    // Serves the main thread until `passes` more passes have begun than `from`: the pass
    // before the last of them has then sent its packet. False after `timeoutMs`.
    bool PumpPasses(size_t from, size_t passes, DWORD timeoutMs = 10000)
    {
        return pump::PumpUntil([&] { return FPasses.Count() >= from + passes; }, timeoutMs);
    }
    // A failure sink that keeps what each reported failure says.
    auto RecordErrors()
    {
        return [this](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                FErrors.push_back(e.what());
            }
        };
    }
    std::unique_ptr<TCriticalSection> FLock;
    std::vector<int> FCounts;           // main thread only
    std::vector<std::string> FErrors;   // the failures reported, main thread only
    TPassLog FPasses;
    Wsa FWsa;
};

} // namespace

TEST_F(ServerTCPThreadTest, PortIsTheLow16BitsOfTheSetting)
{
    struct Case {
        const char* line;
        uint16_t port;
    } cases[] = {{"", 0}, {"TCPServerPort=1901", 1901}, {"TCPServerPort=-1", 65535},
                 {"TCPServerPort=65536", 0},  {"TCPServerPort=70000", 4464}, {"TCPServerPort=abc", 0}};
    for (auto c : cases) {
        WriteConf(c.line);
        EXPECT_EQ(MakeThread()->Port(), c.port) << c.line;
    }
}

TEST_F(ServerTCPThreadTest, OpenThatCannotListenSaysWhy)
{
    // Another program holds a port.
    const uint16_t held = testport::FreeTcpPort();
    ASSERT_NE(held, 0);
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(held);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    struct Case {
        std::string line;
        int code;
    } cases[] = {{"TCPServerPort=65536", WSAEINVAL},       // port 0 never listens
                 {PortLine(held), WSAEADDRINUSE}};
    for (const auto& c : cases) {
        WriteConf(c.line);
        TSocketError error = MakeThread()->Open();
        EXPECT_EQ(error.Code, c.code) << c.line;
        EXPECT_EQ(error.Reason, SocketErrorText(c.code)) << c.line;
        EXPECT_FALSE(error.Reason.empty()) << c.line;
    }
    closesocket(holder);
    // Free again: it listens.
    WriteConf(PortLine(held));
    EXPECT_FALSE(MakeThread()->Open());   // no error
}

TEST_F(ServerTCPThreadTest, AFailingPassIsReportedOnceAndTheStreamGoesOn)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    std::atomic<bool> fail{true};
    auto thread = std::make_unique<TServerTCPThread>(
        [&] {
            FPasses.Mark();
            if (fail)
                throw std::runtime_error("the totals cannot be read");
            return TakeWeightSnapshot(BlockControl, WeightLock);
        },
        [this](int count) { FCounts.push_back(count); },
        RecordErrors());
    ASSERT_FALSE(thread->Open());   // no error
    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    // Three failing passes, the first one's report and the client's count served here.
    EXPECT_TRUE(pump::PumpUntil(
        [&] { return FPasses.Count() >= 3 && !FErrors.empty() && !FCounts.empty() && FCounts.back() == 1; }, 10000));
    // Every pass failed and was lost, the first one was reported, on this thread. A failing
    // pass waits for the next second like a good one, and the thread sleeps in between
    // instead of trying again at once with the totals' lock; it goes on after the failure.
    const std::vector<ULONGLONG> failed = FPasses.Times();
    const ULONGLONG cpu = threadcpu::Ms(thread->Handle());
    std::printf("[ figures ] failing passes: %zu over %llu ms; broadcast thread CPU: %llu ms\n", failed.size(),
                failed.empty() ? 0ull : failed.back() - failed.front(), cpu);
    ASSERT_GE(failed.size(), 2u);
    ExpectOneSecondApart(failed);
    EXPECT_LT(cpu, 300u);           // generous: a pass retried at once burns whole seconds
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "the totals cannot be read");
    EXPECT_TRUE(reader.Stream().empty());
    ASSERT_FALSE(FCounts.empty());
    EXPECT_EQ(FCounts.back(), 1);

    // The failure passes: the packets flow again, with no further report. Of two passes
    // begun after the switch, the first has sent its packet.
    fail = false;
    EXPECT_TRUE(PumpPasses(FPasses.Count(), 2));
    thread.reset();
    EXPECT_TRUE(reader.WaitClosed(5000));
    EXPECT_EQ(FErrors.size(), 1u);
    std::vector<std::string> texts = Decipher(reader.Stream());
    ASSERT_GE(texts.size(), 1u) << reader.Stream();
    EXPECT_EQ(texts.back(), "XX0,00");
}

TEST_F(ServerTCPThreadTest, OnePacketASecondWithTheSnapshot)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    auto thread = MakeThread();
    ServerTCPThread = thread.get();
    ASSERT_FALSE(thread->Open());       // no error

    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    SOCKET noisy = Connect(port);       // sends garbage and never reads
    for (int i = 0; i < 50; ++i)
        send(noisy, "\x00\xFF{}garbage", 11, 0);
    // Both clients reported on the main thread; then two passes, the first sent to both.
    EXPECT_TRUE(pump::PumpUntil([&] { return !FCounts.empty() && FCounts.back() == 2; }, 5000));
    ASSERT_FALSE(FCounts.empty());
    EXPECT_EQ(FCounts.back(), 2);
    EXPECT_TRUE(PumpPasses(FPasses.Count(), 2));
    {
        TLockGuard guard(*WeightLock);  // as the drivers' publish step does
        BlockControl.AllConnected = true;
        BlockControl.Weight = 12.5;
    }
    EXPECT_TRUE(PumpPasses(FPasses.Count(), 2));
    thread.reset();                     // stops the loop and closes every connection
    EXPECT_EQ(ServerTCPThread, nullptr);
    EXPECT_TRUE(reader.WaitClosed(5000));
    closesocket(noisy);

    const std::vector<ULONGLONG> passes = FPasses.Times();
    std::vector<std::string> texts = Decipher(reader.Stream());
    ASSERT_GE(texts.size(), 2u) << reader.Stream();
    EXPECT_EQ(texts.front(), "XX0,00");
    EXPECT_EQ(texts.back(), "CX12,50");
    for (const std::string& t : texts)
        EXPECT_TRUE(t == "XX0,00" || t == "CX12,50") << t;
    // Never a burst: one packet per pass, the garbage read makes none, and the passes keep
    // their second.
    EXPECT_LE(texts.size(), passes.size());
    ExpectOneSecondApart(passes);
}

TEST_F(ServerTCPThreadTest, IdleThreadDoesNotSpin)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    auto owned = MakeThread();
    TServerTCPThread& thread = *owned;
    ASSERT_FALSE(thread.Open());        // no error
    Pump(3000);
    ULONGLONG cpu = threadcpu::Ms(thread.Handle());
    std::printf("[ figures ] broadcast thread CPU over 3 s idle: %llu ms\n", cpu);
    // Generous: a 1 ms polling loop burns hundreds of ms here.
    EXPECT_LT(cpu, 300u);
}

namespace {
// Puts the daily key's date source back however the test ends.
struct TTodayOverride {
    explicit TTodayOverride(TLocalDate (*today)()) { TServerTCPThread::Today = today; }
    ~TTodayOverride() { TServerTCPThread::Today = LocalToday; }
    TTodayOverride(const TTodayOverride&) = delete;
    TTodayOverride& operator=(const TTodayOverride&) = delete;
};

std::atomic<bool> SteppedBack{false};
TLocalDate SteppingToday()
{
    return SteppedBack ? TLocalDate{2026, 3, 1} : TLocalDate{2026, 3, 2};
}
}

TEST_F(ServerTCPThreadTest, ClockSetBackKeepsTheRhythm)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    SteppedBack = false;
    TTodayOverride today(SteppingToday);
    auto thread = MakeThread();
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    EXPECT_TRUE(pump::PumpUntil([&] { return !FCounts.empty() && FCounts.back() == 1; }, 5000));
    EXPECT_TRUE(PumpPasses(FPasses.Count(), 2));   // a packet of the old date is out
    SteppedBack = true;                 // the local date goes back a day
    const size_t before = FPasses.Count();
    // Three more passes come, one a second, as before the step.
    EXPECT_TRUE(PumpPasses(before, 3, 3 * 1000 + 7000)) << FPasses.Count() - before << " passes after the step";
    thread.reset();
    ASSERT_TRUE(reader.WaitClosed(5000));

    const std::vector<ULONGLONG> passes = FPasses.Times();
    ExpectOneSecondApart(passes);
    for (size_t i = before; i < passes.size(); ++i)
        EXPECT_LT(passes[i] - passes[i - 1], 2500u) << "a second skipped after the step, pass " << i;
    // The key follows the date that was set.
    const std::string stream = reader.Stream();
    std::vector<std::string> early = Decipher(stream, TLocalDate{2026, 3, 2});
    std::vector<std::string> late = Decipher(stream, TLocalDate{2026, 3, 1});
    ASSERT_GE(early.size(), 2u) << stream;
    EXPECT_EQ(early.front(), "XX0,00");
    EXPECT_EQ(late.back(), "XX0,00");
}

TEST_F(ServerTCPThreadTest, ABusyMainThreadDelaysTheCountNeverAPacket)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    const DWORD mainThread = GetCurrentThreadId();
    std::vector<DWORD> shownOn;         // main thread only
    auto thread = std::make_unique<TServerTCPThread>(
        [this] {
            FPasses.Mark();
            return TakeWeightSnapshot(BlockControl, WeightLock);
        },
        [&](int count) {
            FCounts.push_back(count);
            shownOn.push_back(GetCurrentThreadId());
        });
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntil([&] { return !FCounts.empty() && FCounts.back() == 1; }, 5000));

    // A second client is accepted, and right after the accept the main thread is busy (a
    // restart opening slow ports, a long receive) and serves nothing for 3.5 s.
    Client second(port);
    ASSERT_NE(second.s, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntilMessage(IsAccept, 5000));
    const size_t countsBefore = FCounts.size();
    const ULONGLONG busyFrom = GetTickCount64();
    Sleep(3500);
    const ULONGLONG busyTo = GetTickCount64();
    // The count comes once the main thread serves its messages again, on that thread.
    EXPECT_TRUE(pump::PumpUntil([&] { return FCounts.size() > countsBefore && FCounts.back() == 2; }, 3000));
    thread.reset();
    ASSERT_TRUE(reader.WaitClosed(5000));

    // The passes went on while the main thread served nothing: one a second, as if nothing
    // happened (a pass that waited for the count would have stopped for the whole time).
    const std::vector<ULONGLONG> passes = FPasses.Times();
    size_t during = 0;
    for (ULONGLONG t : passes)
        during += t >= busyFrom && t <= busyTo;
    std::printf("[ figures ] passes while the main thread was busy for %llu ms: %zu\n", busyTo - busyFrom, during);
    EXPECT_GE(during, 2u);
    ExpectOneSecondApart(passes);
    EXPECT_GE(Decipher(reader.Stream()).size(), during);   // and their packets reached the client
    for (DWORD id : shownOn)
        EXPECT_EQ(id, mainThread);
}

namespace {
// Waits, serving nothing, until this thread's queue holds a posted or a sent message.
bool MessageWaiting(DWORD timeoutMs)
{
    const UINT kinds = QS_POSTMESSAGE | QS_SENDMESSAGE;
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!(HIWORD(GetQueueStatus(kinds)) & kinds)) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(1);
    }
    return true;
}
}  // namespace

TEST_F(ServerTCPThreadTest, ACountStillQueuedWhenTheThreadEndsIsDropped)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    // What the count goes to ends with the thread: a count shown once the thread object has
    // begun to end, in its destructor or after it, would write into a gone object.
    bool ending = false;
    int shownWhileEnding = 0;
    auto thread = std::make_unique<TServerTCPThread>([] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                                                     [&](int count) {
                                                         if (ending)
                                                             ++shownWhileEnding;
                                                         else
                                                             FCounts.push_back(count);
                                                     });
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntilMessage(IsAccept, 5000));
    // From here this thread serves nothing. The thread sees the new client and hands its
    // count over; the count then waits in this thread's queue.
    ASSERT_TRUE(MessageWaiting(5000)) << "the client's count never came";
    EXPECT_TRUE(std::find(FCounts.begin(), FCounts.end(), 1) == FCounts.end());   // not shown yet
    ending = true;
    thread.reset();
    Pump(500);
    EXPECT_EQ(shownWhileEnding, 0);
    EXPECT_TRUE(reader.WaitClosed(5000));
}

// With DWARF unwinding (32-bit) an exception cannot cross the system's frames: one that
// leaves a window procedure ends the process. The count's window and the socket's window
// keep their handlers' failures inside.
TEST_F(ServerTCPThreadTest, AFailingCountIsReportedAndTheProcessGoesOn)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    WriteConf(PortLine(port));
    auto thread = std::make_unique<TServerTCPThread>(
        [this] {
            FPasses.Mark();
            return TakeWeightSnapshot(BlockControl, WeightLock);
        },
        [](int) { throw std::runtime_error("the count cannot be shown"); },
        RecordErrors());
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(port);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    EXPECT_TRUE(pump::PumpUntil([&] { return !FErrors.empty(); }, 5000));
    EXPECT_TRUE(PumpPasses(FPasses.Count(), 2));   // a packet goes out after the failure
    thread.reset();
    ASSERT_TRUE(reader.WaitClosed(5000));
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "the count cannot be shown");
    EXPECT_GE(Decipher(reader.Stream()).size(), 1u) << reader.Stream();
}

TEST_F(ServerTCPThreadTest, AFailingSocketHandlerEndsNothing)
{
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    TServerSocket server;
    server.SetPort(port);
    ASSERT_FALSE(server.Open());        // no error
    int closed = 0;
    server.OnClientError = [](SOCKET, int& code) { code = 0; };
    server.OnClientDisconnect = [&](SOCKET) {
        ++closed;
        throw std::runtime_error("the handler failed");
    };
    SOCKET client = Connect(port);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    // The client resets its connection; a send fails once the reset has come and the client
    // is dropped, to be closed on this thread, where the handler throws.
    linger hard{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(client);
    for (const ULONGLONG end = GetTickCount64() + 5000; server.ClientCount() > 0 && GetTickCount64() < end;) {
        server.SendToAll("{00}");
        Sleep(10);
    }
    EXPECT_EQ(server.ClientCount(), 0);
    // The user is told why, in a message box on this thread.
    std::wstring text;
    std::string missing;
    std::atomic<bool> answered{false};
    const DWORD ui = GetCurrentThreadId();
    uitest::WhileModal(
        [&] {
            uitest::TUiDriver driver(ui);
            try {
                HWND box = driver.WaitMessageBox(12000);
                text = uitest::BoxText(box);
                driver.AnswerMessageBox(box);
            } catch (const std::exception& e) {
                missing = e.what();
            }
            answered = true;
        },
        [&] { EXPECT_TRUE(pump::PumpUntil([&] { return closed > 0 && answered; }, 15000)); });
    EXPECT_EQ(missing, "");
    EXPECT_EQ(A(text), "the handler failed");
    EXPECT_EQ(closed, 1);
    server.OnClientDisconnect = nullptr;
    // The socket still serves.
    SOCKET next = Connect(port);
    EXPECT_TRUE(pump::PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    closesocket(next);
}
