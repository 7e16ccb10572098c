// The broadcast thread under Wine: its port from PonderixSrv.conf, one packet a second that
// deciphers to the weight message of a consistent snapshot, a client that never reads or
// sends garbage slows nobody, stopping closes every connection, a port it cannot listen on
// comes with the socket's reason, a failing pass is reported once and waits for the next
// second while the stream goes on, and a busy main thread delays the client count shown,
// never a packet.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>
#include "common/CryptLib.h"
#include "tests/win/common/MessagePump.h"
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

// The packets one client received, each with its arrival time, read on a thread of its own
// while the main thread serves the socket's events.
struct Client {
    SOCKET s = INVALID_SOCKET;
    std::string stream;
    std::vector<ULONGLONG> arrivals;
    HANDLE thread = nullptr;
    static DWORD WINAPI Run(LPVOID p)
    {
        auto* c = static_cast<Client*>(p);
        char buf[256];
        for (;;) {
            int n = recv(c->s, buf, sizeof buf, 0);
            if (n <= 0)
                return 0;
            c->stream.append(buf, n);
            c->arrivals.push_back(GetTickCount64());
        }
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
};

// The CPU time a thread has used so far, kernel and user, in milliseconds.
ULONGLONG ThreadCpuMs(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return ~0ull;
    auto ms = [](FILETIME f) { return ((ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000; };
    return ms(kernel) + ms(user);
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
    // counts it reports are kept.
    std::unique_ptr<TServerTCPThread> MakeThread()
    {
        return std::make_unique<TServerTCPThread>([] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                                                  [this](int count) { FCounts.push_back(count); });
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
    // Another program holds 19114.
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(19114);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    struct Case {
        const char* line;
        int code;
    } cases[] = {{"TCPServerPort=65536", WSAEINVAL},       // port 0 never listens
                 {"TCPServerPort=19114", WSAEADDRINUSE}};
    for (auto c : cases) {
        WriteConf(c.line);
        TSocketError error = MakeThread()->Open();
        EXPECT_EQ(error.Code, c.code) << c.line;
        EXPECT_EQ(error.Reason, SocketErrorText(c.code)) << c.line;
        EXPECT_FALSE(error.Reason.empty()) << c.line;
    }
    closesocket(holder);
    // Free again: it listens.
    WriteConf("TCPServerPort=19114");
    EXPECT_FALSE(MakeThread()->Open());   // no error
}

TEST_F(ServerTCPThreadTest, AFailingPassIsReportedOnceAndTheStreamGoesOn)
{
    WriteConf("TCPServerPort=19115");
    std::atomic<bool> fail{true};
    std::atomic<int> attempts{0};
    auto thread = std::make_unique<TServerTCPThread>(
        [&] {
            ++attempts;
            if (fail)
                throw std::runtime_error("the totals cannot be read");
            return TakeWeightSnapshot(BlockControl, WeightLock);
        },
        [this](int count) { FCounts.push_back(count); },
        RecordErrors());
    ASSERT_FALSE(thread->Open());   // no error
    Client reader(19115);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    Pump(3500);
    // Every pass failed and was lost, the first one was reported, on this thread. A failing
    // pass waits for the next second like a good one: about one a second, and the thread
    // sleeps in between instead of trying again at once with the totals' lock.
    const int failed = attempts;
    const ULONGLONG cpu = ThreadCpuMs(thread->Handle());
    std::printf("[ figures ] failing passes in 3.5 s: %d; broadcast thread CPU: %llu ms\n", failed, cpu);
    EXPECT_GE(failed, 3);
    EXPECT_LE(failed, 5);
    EXPECT_LT(cpu, 300u);           // generous: a pass retried at once burns the whole 3.5 s
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "the totals cannot be read");
    EXPECT_TRUE(reader.stream.empty());
    ASSERT_FALSE(FCounts.empty());
    EXPECT_EQ(FCounts.back(), 1);

    // The failure passes: the packets flow again, with no further report.
    fail = false;
    Pump(2300);
    thread.reset();
    EXPECT_TRUE(reader.WaitClosed(5000));
    EXPECT_EQ(FErrors.size(), 1u);
    std::vector<std::string> texts = Decipher(reader.stream);
    ASSERT_GE(texts.size(), 1u) << reader.stream;
    EXPECT_EQ(texts.back(), "XX0,00");
}

TEST_F(ServerTCPThreadTest, OnePacketASecondWithTheSnapshot)
{
    WriteConf("TCPServerPort=19111");
    auto thread = MakeThread();
    ServerTCPThread = thread.get();
    ASSERT_FALSE(thread->Open());       // no error

    Client reader(19111);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    SOCKET noisy = Connect(19111);      // sends garbage and never reads
    for (int i = 0; i < 50; ++i)
        send(noisy, "\x00\xFF{}garbage", 11, 0);
    Pump(2300);
    ASSERT_FALSE(FCounts.empty());
    EXPECT_EQ(FCounts.back(), 2);       // both clients reported on the main thread
    {
        TLockGuard guard(*WeightLock);  // as the drivers' publish step does
        BlockControl.AllConnected = true;
        BlockControl.Weight = 12.5;
    }
    Pump(2300);
    thread.reset();                     // stops the loop and closes every connection
    EXPECT_EQ(ServerTCPThread, nullptr);
    EXPECT_TRUE(reader.WaitClosed(5000));
    closesocket(noisy);

    std::vector<std::string> texts = Decipher(reader.stream);
    ASSERT_GE(texts.size(), 3u) << reader.stream;
    EXPECT_EQ(texts.front(), "XX0,00");
    EXPECT_EQ(texts.back(), "CX12,50");
    for (const std::string& t : texts)
        EXPECT_TRUE(t == "XX0,00" || t == "CX12,50") << t;
    for (size_t i = 1; i < reader.arrivals.size(); ++i) {
        ULONGLONG gap = reader.arrivals[i] - reader.arrivals[i - 1];
        std::printf("[ figures ] packet gap %llu ms\n", gap);
        EXPECT_GT(gap, 500u);           // never a burst: at most one packet per second
    }
}

TEST_F(ServerTCPThreadTest, IdleThreadDoesNotSpin)
{
    WriteConf("TCPServerPort=19112");
    auto owned = MakeThread();
    TServerTCPThread& thread = *owned;
    ASSERT_FALSE(thread.Open());        // no error
    Pump(3000);
    ULONGLONG cpu = ThreadCpuMs(thread.Handle());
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
    WriteConf("TCPServerPort=19113");
    TTodayOverride today(SteppingToday);
    auto thread = MakeThread();
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(19113);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    Pump(2300);
    size_t before = reader.arrivals.size();
    SteppedBack = true;                 // the local date goes back a day
    Pump(3300);
    thread.reset();
    ASSERT_TRUE(reader.WaitClosed(5000));

    // Packets go on once a second; the key follows the date that was set.
    EXPECT_GE(before, 2u);
    EXPECT_GE(reader.arrivals.size() - before, 3u);
    for (size_t i = 1; i < reader.arrivals.size(); ++i)
        EXPECT_LT(reader.arrivals[i] - reader.arrivals[i - 1], 1500u);
    std::vector<std::string> early = Decipher(reader.stream, TLocalDate{2026, 3, 2});
    std::vector<std::string> late = Decipher(reader.stream, TLocalDate{2026, 3, 1});
    ASSERT_EQ(early.size(), reader.arrivals.size());
    EXPECT_EQ(early.front(), "XX0,00");
    EXPECT_EQ(late.back(), "XX0,00");
}

TEST_F(ServerTCPThreadTest, ABusyMainThreadDelaysTheCountNeverAPacket)
{
    WriteConf("TCPServerPort=19116");
    const DWORD mainThread = GetCurrentThreadId();
    std::vector<DWORD> shownOn;         // main thread only
    auto thread = std::make_unique<TServerTCPThread>([] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                                                     [&](int count) {
                                                         FCounts.push_back(count);
                                                         shownOn.push_back(GetCurrentThreadId());
                                                     });
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(19116);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntil([&] { return !FCounts.empty() && FCounts.back() == 1; }, 5000));

    // A second client is accepted, and right after the accept the main thread is busy (a
    // restart opening slow ports, a long receive) and serves nothing for 3.5 s.
    Client second(19116);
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

    size_t during = 0;
    for (ULONGLONG t : reader.arrivals)
        during += t >= busyFrom && t <= busyTo;
    std::printf("[ figures ] packets while the main thread was busy for 3.5 s: %zu\n", during);
    EXPECT_GE(during, 2u);              // one a second, as if nothing happened
    for (size_t i = 1; i < reader.arrivals.size(); ++i)
        EXPECT_LT(reader.arrivals[i] - reader.arrivals[i - 1], 1500u);
    for (DWORD id : shownOn)
        EXPECT_EQ(id, mainThread);
}

TEST_F(ServerTCPThreadTest, ACountStillQueuedWhenTheThreadEndsIsDropped)
{
    WriteConf("TCPServerPort=19117");
    // What the count goes to ends with the thread: a count shown after that would write
    // into a gone object.
    auto counts = std::make_unique<std::vector<int>>();
    int after = 0;
    auto thread = std::make_unique<TServerTCPThread>([] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                                                     [&](int count) {
                                                         if (counts)
                                                             counts->push_back(count);
                                                         else
                                                             ++after;
                                                     });
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(19117);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntilMessage(IsAccept, 5000));
    Sleep(300);                         // the thread has seen the client and posted its count
    thread.reset();                     // before the main thread got to it
    counts.reset();
    Pump(500);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(reader.WaitClosed(5000));
}

// With DWARF unwinding (32-bit) an exception cannot cross the system's frames: one that
// leaves a window procedure ends the process. The count's window and the socket's window
// keep their handlers' failures inside.
TEST_F(ServerTCPThreadTest, AFailingCountIsReportedAndTheProcessGoesOn)
{
    WriteConf("TCPServerPort=19118");
    auto thread = std::make_unique<TServerTCPThread>(
        [] { return TakeWeightSnapshot(BlockControl, WeightLock); },
        [](int) { throw std::runtime_error("the count cannot be shown"); },
        RecordErrors());
    ASSERT_FALSE(thread->Open());       // no error
    Client reader(19118);
    ASSERT_NE(reader.s, INVALID_SOCKET);
    EXPECT_TRUE(pump::PumpUntil([&] { return !FErrors.empty(); }, 5000));
    Pump(1500);
    thread.reset();
    ASSERT_TRUE(reader.WaitClosed(5000));
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "the count cannot be shown");
    EXPECT_GE(Decipher(reader.stream).size(), 1u) << reader.stream;
}

namespace {
// Answers the first message box of `thread` with OK and keeps its text.
struct TBoxAnswerer {
    DWORD Thread;
    std::wstring Text;
    HANDLE Handle = nullptr;
    explicit TBoxAnswerer(DWORD thread) : Thread(thread)
    {
        Handle = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~TBoxAnswerer()
    {
        if (Handle) {
            WaitForSingleObject(Handle, 10000);
            CloseHandle(Handle);
        }
    }
    // True once the box has been answered or the answerer gave up; Text is then set.
    bool Done() const { return !Handle || WaitForSingleObject(Handle, 0) == WAIT_OBJECT_0; }
    static BOOL CALLBACK FindBox(HWND w, LPARAM found)
    {
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (std::wstring(cls) != L"#32770" || !IsWindowVisible(w))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = w;
        return FALSE;
    }
    static DWORD WINAPI Run(LPVOID p)
    {
        auto* self = static_cast<TBoxAnswerer*>(p);
        for (int i = 0; i < 400; ++i) {
            HWND box = nullptr;
            EnumThreadWindows(self->Thread, FindBox, reinterpret_cast<LPARAM>(&box));
            if (box) {
                wchar_t text[256] = {};
                GetDlgItemTextW(box, 0xFFFF, text, 256);
                self->Text = text;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return 0;
            }
            Sleep(25);
        }
        return 0;
    }
};
}  // namespace

TEST_F(ServerTCPThreadTest, AFailingSocketHandlerEndsNothing)
{
    TServerSocket server;
    server.SetPort(19119);
    ASSERT_FALSE(server.Open());        // no error
    int closed = 0;
    server.OnClientError = [](SOCKET, int& code) { code = 0; };
    server.OnClientDisconnect = [&](SOCKET) {
        ++closed;
        throw std::runtime_error("the handler failed");
    };
    SOCKET client = Connect(19119);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_TRUE(pump::PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    // The client resets its connection; the next send fails and the client is dropped, to
    // be closed on this thread, where the handler throws.
    linger hard{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(client);
    Sleep(200);
    server.SendToAll("{00}");
    server.SendToAll("{00}");
    EXPECT_EQ(server.ClientCount(), 0);
    {
        TBoxAnswerer answer(GetCurrentThreadId());
        EXPECT_TRUE(pump::PumpUntil([&] { return closed > 0 && answer.Done(); }, 12000));
        EXPECT_EQ(A(answer.Text), "the handler failed");   // the user is told why
    }
    EXPECT_EQ(closed, 1);
    server.OnClientDisconnect = nullptr;
    // The socket still serves.
    SOCKET next = Connect(19119);
    EXPECT_TRUE(pump::PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    closesocket(next);
}
