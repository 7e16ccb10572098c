// The Win32 layer as the server uses it, run under Wine with real threads, timers and
// loopback sockets. Each case pumps the main thread's messages itself, as the program's
// loop would. The sockets listen on ports taken free at run time.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tests/win/common/DebugOutput.h"
#include "tests/win/common/FreePort.h"
#include "tests/win/common/MessagePump.h"
#include "tests/win/common/ThreadCpu.h"
#include "tests/tools/IatPatch.h"
#include "win/Dispatcher.h"
#include "win/IniFile.h"
#include "win/ServerSocket.h"
#include "win/WinApp.h"
#include "win/WinText.h"
#include "win/WinThread.h"
#include "win/WinTimer.h"

namespace {

TApplication& App()
{
    static TApplication app(GetModuleHandleW(nullptr));
    return app;
}

// The shared pump, with the application object made before the first message.
template <class Pred>
bool PumpUntil(Pred done, DWORD timeoutMs)
{
    App();
    return pump::PumpUntil(done, timeoutMs);
}

void Pump(DWORD ms)
{
    App();
    pump::Pump(ms);
}

class FnThread : public TThread {
public:
    explicit FnThread(std::function<void(FnThread&)> body) : FBody(std::move(body)) { Start(); }
    ~FnThread() override { WaitFor(); }
    void Sync(const std::function<void()>& fn) { Synchronize(fn); }
    void SyncQueued(const std::function<void()>& fn) { SynchronizeQueued(fn); }
    // Either way of synchronising.
    void Sync(bool queued, const std::function<void()>& fn) { queued ? SynchronizeQueued(fn) : Synchronize(fn); }

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(FnThread&)> FBody;
};

} // namespace

TEST(WinThread, SynchronizeIsServedWhileTheMainThreadWaits)
{
    DWORD mainId = App().MainThreadId();
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "sent");
        int calls = 0;
        bool allOnMain = true;
        {
            FnThread worker([&](FnThread& self) {
                for (int i = 0; i < 200; ++i)
                    self.Sync(queued, [&] {
                        ++calls;
                        allOnMain = allOnMain && GetCurrentThreadId() == mainId;
                    });
            });
            worker.WaitFor();      // would dead-lock if the wait served no synchronised call
        }
        EXPECT_EQ(calls, 200);
        EXPECT_TRUE(allOnMain);
    }
}

TEST(WinThread, AQueuedCallAlreadyWaitingWhenTheWaitBeginsIsServed)
{
    // The call is queued while the main thread still looks at its queue for something else;
    // the wait that follows must not sleep past it (a wait wakes only for new messages).
    int calls = 0;
    FnThread worker([&](FnThread& self) {
        self.SyncQueued([&] { ++calls; });
    });
    const ULONGLONG end = GetTickCount64() + 5000;
    MSG msg;
    while (!(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) && GetTickCount64() < end)
        PeekMessageW(&msg, nullptr, WM_APP + 78, WM_APP + 78, PM_REMOVE);   // looks, takes nothing
    worker.WaitFor();
    EXPECT_EQ(calls, 1);
}

TEST(WinThread, WaitForServesCallsButLeavesOtherPostedMessagesQueuedWithoutSpinning)
{
    // A message for the real loop is already waiting when the main thread starts to wait
    // for a worker that synchronises now and then.
    const UINT other = WM_APP + 77;
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), other, 0, 0));
    const ULONGLONG cpuBefore = threadcpu::Ms();
    int calls = 0;
    {
        FnThread worker([&](FnThread& self) {
            for (int i = 0; i < 6; ++i) {
                Sleep(50);
                self.Sync(i % 2 == 1, [&] { ++calls; });
            }
        });
        worker.WaitFor();
    }
    const ULONGLONG cpuMs = threadcpu::Ms() - cpuBefore;
    EXPECT_EQ(calls, 6);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, other, other, PM_REMOVE));
    // About 300 ms of waiting; a wait that woke for the queued message again and again
    // would have burnt most of it.
    EXPECT_LT(cpuMs, 150u);
}

TEST(Dispatcher, ACallStillQueuedWhenItsDispatcherEndsFailsInTheCaller)
{
    std::string error;
    bool ran = false;
    std::thread owner([&] {
        auto dispatcher = std::make_unique<TDispatcher>();
        const TDispatcherLink link = dispatcher->Link();
        std::thread caller([&, link] {
            try {
                link.RunQueued([&] { ran = true; });
            } catch (const EDispatcherError& e) {
                error = e.what();
            }
        });
        // The owner never serves its queue: once the call waits there, the dispatcher ends.
        (void)pump::WaitQueued(QS_POSTMESSAGE, 5000);
        dispatcher.reset();
        caller.join();
    });
    owner.join();
    EXPECT_FALSE(ran);
    EXPECT_NE(error.find("after its dispatcher ended"), std::string::npos) << error;
}

TEST(WinThread, DestructorStopsABodyThatWatchesTerminated)
{
    std::atomic<int> passes{0};
    {
        FnThread worker([&](FnThread& self) {
            while (!self.Terminated()) {
                self.Sync([&] { ++passes; });
                Sleep(1);
            }
        });
        Sleep(50);
        worker.Terminate();
    }
    EXPECT_GT(passes.load(), 0);
}

TEST(WinThread, ExceptionOfASynchronisedCallReachesTheWorker)
{
    std::string caught;
    FnThread worker([&](FnThread& self) {
        try {
            self.Sync([] { throw std::runtime_error("boom"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
    });
    worker.WaitFor();
    EXPECT_EQ(caught, "boom");
}

TEST(WinTimer, FiresOnTheMainThreadAndStops)
{
    std::atomic<int> fired{0};
    DWORD mainId = App().MainThreadId();
    bool onMain = true;
    TTimer timer([&] {
        ++fired;
        onMain = onMain && GetCurrentThreadId() == mainId;
    });
    timer.SetInterval(50);
    timer.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return fired >= 3; }, 5000));
    timer.SetEnabled(false);
    int after = fired;
    Pump(200);
    EXPECT_EQ(fired.load(), after);
    EXPECT_TRUE(onMain);
}

TEST(WinTimer, RestartFromAnotherThreadRestartsTheFullInterval)
{
    App();                                   // the timer's dispatcher, when this test runs alone
    std::atomic<int> fired{0};
    TTimer timer([&] { ++fired; });
    timer.SetInterval(300);
    std::atomic<bool> done{false};
    // A worker keeps re-enabling the timer every 30 ms for about a second, as a driver's
    // receive watchdog does after every frame: it must never fire meanwhile, unless a busy
    // machine held the worker back for a whole interval between two restarts. Each restart
    // is timed from before its stop to after its start.
    std::vector<std::pair<ULONGLONG, ULONGLONG>> restarts;   // the worker's until done
    FnThread worker([&](FnThread&) {
        for (int i = 0; i < 30; ++i) {
            const ULONGLONG begin = GetTickCount64();
            timer.SetEnabled(false);
            timer.SetEnabled(true);
            restarts.emplace_back(begin, GetTickCount64());
            Sleep(30);
        }
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
    const int firedWhileRestarted = fired;
    // The longest the timer can have run untouched: from before one restart to after the
    // next, or from before the last one until now.
    ULONGLONG longest = GetTickCount64() - restarts.back().first;
    for (size_t i = 1; i < restarts.size(); ++i)
        longest = std::max(longest, restarts[i].second - restarts[i - 1].first);
    std::printf("[ figures ] longest run between restarts: %llu ms\n", longest);
    if (longest < 300) {
        EXPECT_EQ(firedWhileRestarted, 0);
    }
    EXPECT_TRUE(PumpUntil([&] { return fired >= 1; }, 3000));   // silence: it fires
    // Disabled from another thread: no more events.
    FnThread stopper([&](FnThread&) { timer.SetEnabled(false); });
    stopper.WaitFor();
    int after = fired;
    Pump(500);
    EXPECT_EQ(fired.load(), after);
}

TEST(Dispatcher, NestedOnOneThreadTheNewestIsCurrentAndThePreviousComesBack)
{
    TDispatcher* outer = &App().Dispatcher();
    EXPECT_EQ(TDispatcher::Current(), outer);
    {
        TDispatcher inner;
        EXPECT_EQ(TDispatcher::Current(), &inner);
        {
            TDispatcher innermost;
            EXPECT_EQ(TDispatcher::Current(), &innermost);
        }
        EXPECT_EQ(TDispatcher::Current(), &inner);
    }
    EXPECT_EQ(TDispatcher::Current(), outer);
    TDispatcher* elsewhere = outer;
    std::thread([&] { elsewhere = TDispatcher::Current(); }).join();
    EXPECT_EQ(elsewhere, nullptr);
}

TEST(Dispatcher, ThreadsAndTimersServeTheThreadThatCreatedThem)
{
    // A second window-owning thread, as the add-in's host thread is: a thread object and a
    // timer made there synchronise and fire there, never on the main thread; the worker
    // also switches the timer on from its side.
    const DWORD mainId = App().MainThreadId();
    DWORD ownerId = 0;
    int syncs = 0, syncsElsewhere = 0, ticks = 0, ticksElsewhere = 0;
    std::thread owner([&] {
        TDispatcher dispatcher;
        ownerId = GetCurrentThreadId();
        TTimer timer([&] {
            ++ticks;
            ticksElsewhere += GetCurrentThreadId() != ownerId;
        });
        timer.SetInterval(20);
        FnThread worker([&](FnThread& self) {
            for (int i = 0; i < 50; ++i)
                self.Sync([&] {
                    ++syncs;
                    syncsElsewhere += GetCurrentThreadId() != ownerId;
                });
            timer.SetEnabled(true);
        });
        worker.WaitFor();
        pump::PumpUntil([&] { return ticks >= 3; }, 5000);   // this thread's own messages
    });
    owner.join();
    EXPECT_NE(ownerId, mainId);
    EXPECT_EQ(syncs, 50);
    EXPECT_EQ(syncsElsewhere, 0);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(ticksElsewhere, 0);
}

namespace {

struct WinsockInit {
    WinsockInit()
    {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~WinsockInit() { WSACleanup(); }
};

SOCKET Connect(uint16_t port, int receiveBuffer = 0)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (receiveBuffer)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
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

std::string ReceiveAtLeast(SOCKET s, size_t bytes, DWORD timeoutMs)
{
    DWORD t = timeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    std::string got;
    char buf[4096];
    while (got.size() < bytes) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Opens the server on a port taken free now; returns that port, or 0 when it did not open.
uint16_t OpenOnFreePort(TServerSocket& server)
{
    const uint16_t port = testport::FreeTcpPort();
    if (port == 0)
        return 0;
    server.SetPort(port);
    return server.Open() ? 0 : port;   // Open gives an error, or none
}

} // namespace

TEST(ServerSocket, AcceptsSendsDropsReadsAndCounts)
{
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    int connects = 0, disconnects = 0;
    std::string received;
    server.OnClientConnect = [&](SOCKET) { ++connects; };
    server.OnClientDisconnect = [&](SOCKET) { ++disconnects; };
    server.OnClientRead = [&](SOCKET c) { received += server.ReceiveText(c); };

    SOCKET a = Connect(port), b = Connect(port), c = Connect(port);
    ASSERT_NE(a, INVALID_SOCKET);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 3; }, 5000));
    EXPECT_EQ(connects, 3);

    // A client's data is read and dropped; it stays connected.
    send(b, "garbage\x01\xFF", 9, 0);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 9; }, 5000));
    EXPECT_EQ(server.ClientCount(), 3);

    // Sending from another thread reaches everyone.
    FnThread sender([&](FnThread&) { server.SendToAll("{ABCD}"); });
    sender.WaitFor();
    for (SOCKET s : {a, b, c})
        EXPECT_EQ(ReceiveAtLeast(s, 6, 3000), "{ABCD}");

    // A client that goes away leaves the list.
    closesocket(a);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 2; }, 5000));
    EXPECT_EQ(disconnects, 1);

    // A second listener on the same port fails.
    TServerSocket other;
    other.SetPort(port);
    TSocketError busy = other.Open();
    EXPECT_EQ(busy.Code, WSAEADDRINUSE);
    EXPECT_FALSE(busy.Reason.empty());
    EXPECT_FALSE(other.Active());

    server.Close();
    EXPECT_EQ(server.ClientCount(), 0);
    closesocket(b);
    closesocket(c);
}

TEST(ServerSocket, ManyClientsConnectingAtOnceAreAllAccepted)
{
    // Every workstation reconnects at once after a restart: all the connection requests
    // arrive before the server accepts the first. A short listen queue turns most of them
    // away for seconds (or leaves them connected to nobody).
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    std::vector<SOCKET> clients;
    for (int i = 0; i < 64; ++i) {
        SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ioctlsocket(c, FIONBIO, &nonBlocking);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);   // completes in the background
        clients.push_back(c);
    }
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 64; }, 5000)) << server.ClientCount();
    server.SendToAll("{0123}");
    for (SOCKET c : clients) {
        u_long blocking = 0;
        ioctlsocket(c, FIONBIO, &blocking);
        EXPECT_EQ(ReceiveAtLeast(c, 6, 3000), "{0123}");
    }
    server.Close();
    for (SOCKET c : clients)
        closesocket(c);
}

TEST(ServerSocket, AClientThatNeverReadsSlowsNobody)
{
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    SOCKET stuck = Connect(port, 4096);
    SOCKET reader = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 2; }, 5000));

    const std::string packet = "{" + std::string(1022, 'A') + "}";
    const int passes = 20000;                // about 20 MB: far beyond any socket buffer
    std::atomic<size_t> readBytes{0};
    std::thread drain([&] {
        DWORD t = 3000;
        setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
        char buf[65536];
        for (;;) {
            int n = recv(reader, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            readBytes += n;
        }
    });
    std::atomic<bool> sent{false};
    ULONGLONG start = GetTickCount64();
    FnThread sender([&](FnThread&) {
        for (int i = 0; i < passes; ++i) {
            server.SendToAll(packet);
            if (i % 64 == 0)
                Sleep(1);                    // give the reader a chance, as a real pass does
        }
        sent = true;
    });
    // Never blocks: the whole loop ends even though one client reads nothing.
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }, 60000));
    ULONGLONG took = GetTickCount64() - start;
    sender.WaitFor();
    drain.join();
    std::printf("[ figures ] %d sends of %zu bytes to 2 clients took %llu ms; the reader got %zu bytes\n", passes,
                packet.size(), took, readBytes.load());
    EXPECT_GT(readBytes.load(), packet.size());
    EXPECT_EQ(server.ClientCount(), 2);      // the stuck client is kept, it only loses packets
    closesocket(stuck);
    closesocket(reader);
}

TEST(ServerSocket, AResetClientIsDroppedAndTheOthersGoOn)
{
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    int errors = 0;
    server.OnClientError = [&](SOCKET, int& code) {
        ++errors;
        code = 0;
    };
    SOCKET gone = Connect(port), stays = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 2; }, 5000));
    linger hard{1, 0};                       // close with a reset
    setsockopt(gone, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(gone);
    Sleep(100);
    // Whether the reset shows first as a failed send or as a close event, only that client goes.
    for (int i = 0; i < 5; ++i) {
        FnThread sender([&](FnThread&) { server.SendToAll("{01}"); });
        sender.WaitFor();
        Pump(50);
    }
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    EXPECT_EQ(ReceiveAtLeast(stays, 20, 3000), "{01}{01}{01}{01}{01}");
    std::printf("[ figures ] client errors reported: %d\n", errors);
    closesocket(stays);
}

// Socket handles are reused at once: a close or error event of a dropped connection may
// still wait in the queue when a new client gets the same handle. Such a late event must
// not drop the live client that now holds the handle.
TEST(ServerSocket, ALateEventOfAReusedHandleKeepsTheLiveClient)
{
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    SOCKET accepted = INVALID_SOCKET;
    int errors = 0;
    server.OnClientConnect = [&](SOCKET s) { accepted = s; };
    server.OnClientError = [&](SOCKET, int& code) {
        ++errors;
        code = 0;
    };
    SOCKET live = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    ASSERT_NE(accepted, INVALID_SOCKET);
    send(live, "hello", 5, 0);              // unread data must not make a late event look real
    Sleep(50);

    struct Case {
        int event, error;
    } late[] = {{FD_CLOSE, 0}, {FD_CLOSE, WSAECONNRESET}, {FD_READ, WSAECONNABORTED}, {FD_CLOSE, WSAECONNABORTED}};
    for (auto c : late)
        PostMessageW(server.Handle(), TServerSocket::EventMessage, static_cast<WPARAM>(accepted),
                     WSAMAKESELECTREPLY(c.event, c.error));
    Pump(300);
    EXPECT_EQ(server.ClientCount(), 1);
    EXPECT_EQ(errors, 0);
    FnThread sender([&](FnThread&) { server.SendToAll("{AB}"); });
    sender.WaitFor();
    EXPECT_EQ(ReceiveAtLeast(live, 4, 3000), "{AB}");

    // The real close still drops it.
    closesocket(live);
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }, 5000));
}

// A restart after a saved configuration closes the listener and every client, then listens
// again on the same port at once, while the closed connections still linger in the system
// (the clients have not closed their ends yet, or the server's ends wait out their time).
TEST(ServerSocket, ReopensAtOnceWhileOldConnectionsLinger)
{
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    SOCKET quiet = Connect(port);          // keeps its end open after the server closes
    SOCKET polite = Connect(port);         // closes its end when the server does
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 2; }, 5000));
    server.Close();
    EXPECT_EQ(ReceiveAtLeast(polite, 1, 3000), "");
    closesocket(polite);
    Sleep(100);
    EXPECT_FALSE(server.Open());   // no error
    SOCKET next = Connect(port);
    EXPECT_NE(next, INVALID_SOCKET);
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }, 5000));
    closesocket(next);
    closesocket(quiet);
}

TEST(ServerSocket, PortZeroAndBusyPortDoNotOpen)
{
    App();
    WinsockInit wsa;
    const uint16_t port = testport::FreeTcpPort();
    ASSERT_NE(port, 0);
    SOCKET plain = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(plain, 5), 0);
    TServerSocket server;
    server.SetPort(port);
    TSocketError busy = server.Open();
    EXPECT_EQ(busy.Code, WSAEADDRINUSE) << busy.Code;
    EXPECT_FALSE(server.Active());
    closesocket(plain);
}

TEST(IniFile, RoundTripAndReaders)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring file = std::wstring(dir) + L"px_core_test.ini";
    DeleteFileW(file.c_str());
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Setting", "TCPServerPort", 7), 7);   // no file
    EXPECT_FALSE(ini.SectionExists("Setting"));
    EXPECT_TRUE(ini.ReadSections().empty());

    ASSERT_TRUE(ini.WriteInteger("Setting", "TCPServerPort", 1901));
    ASSERT_TRUE(ini.WriteInteger("Setting", "ComCount", -3));
    ASSERT_TRUE(ini.WriteString("0", "Config", "RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;"));
    ASSERT_TRUE(ini.WriteString("0", "Name", "Scale 1"));
    ini.UpdateFile();

    EXPECT_EQ(ini.ReadInteger("setting", "tcpserverport", 0), 1901);   // names without case
    EXPECT_EQ(ini.ReadInteger("Setting", "ComCount", 0), -3);
    EXPECT_EQ(ini.ReadString("0", "Config", ""), "RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;");
    EXPECT_EQ(ini.ReadString("0", "Name", ""), "Scale 1");
    if (GetACP() == 1251) {    // the profile file is in the ANSI code page
        ini.WriteString("0", "Name", "Весы №1");
        EXPECT_EQ(ini.ReadString("0", "Name", ""), "Весы №1");
    }
    EXPECT_EQ(ini.ReadString("0", "Missing", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("0"));
    EXPECT_FALSE(ini.SectionExists("1"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Setting", "0"}));

    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {{"12x", -1}, {"", -1}, {"+5", 5}, {"2147483647", 2147483647}, {"2147483648", -1},
                 {"-2147483648", INT32_MIN}, {"0x10", -1}, {"99999999999999999999", -1}};
    for (auto c : cases) {
        ini.WriteString("N", "V", c.text);
        EXPECT_EQ(ini.ReadInteger("N", "V", -1), c.expected) << c.text;
    }

    // Long values are cut to 2047 characters.
    ini.WriteString("L", "V", std::string(3000, 'x'));
    EXPECT_EQ(ini.ReadString("L", "V", "").size(), 2047u);
    DeleteFileW(file.c_str());
}

TEST(WinText, ProgramFolderEndsWithADelimiter)
{
    std::wstring folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_EQ(W("Весы"), L"Весы");
    EXPECT_EQ(A(L"Весы"), "Весы");
}

TEST(ServerSocket, BurstsOfSimultaneousClientsAreAllServedRoundAfterRound)
{
    // Workstations that connect in the same moment, again and again. Under Wine an FD_ACCEPT
    // may come for a connection the accept loop has already taken; its accept then fails,
    // and unless the listener asks for its events again it announces no connection ever
    // after: every later client waits, connected to nobody.
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    constexpr int Rounds = 100, Clients = 8;
    for (int round = 1; round <= Rounds; ++round) {
        std::vector<SOCKET> clients(Clients, INVALID_SOCKET);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < Clients; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (!go)
                    std::this_thread::yield();
                clients[i] = Connect(port);
            });
        while (ready < Clients)
            std::this_thread::yield();
        go = true;
        // The main thread serves the socket's events while the connections arrive.
        const bool all = PumpUntil([&] { return server.ClientCount() == Clients; }, 5000);
        for (std::thread& t : threads)
            t.join();
        ASSERT_TRUE(all) << "round " << round << ": " << server.ClientCount() << " of " << Clients
                         << " connections accepted";
        server.SendToAll("{0123}");
        for (int i = 0; i < Clients; ++i)
            EXPECT_EQ(ReceiveAtLeast(clients[i], 6, 3000), "{0123}") << "round " << round << ", client " << i;
        for (SOCKET c : clients)
            closesocket(c);
        ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 0; }, 5000)) << "round " << round;
    }
}

namespace {

// accept as the listener sees it while the system is short of descriptors or buffers: every
// call fails, with codes that alternate as they may when both run short, and the connection
// stays waiting in the queue.
std::atomic<bool> AcceptShort{false};
std::atomic<int> AcceptCalls{0};

SOCKET WSAAPI ShortAccept(SOCKET s, sockaddr* addr, int* len)
{
    static const auto real = reinterpret_cast<SOCKET(WSAAPI*)(SOCKET, sockaddr*, int*)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ws2_32.dll"), "accept")));
    if (!AcceptShort)
        return real(s, addr, len);
    WSASetLastError(++AcceptCalls % 2 ? WSAEMFILE : WSAENOBUFS);
    return INVALID_SOCKET;
}

int MainTimerTicks = 0;
void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD) { ++MainTimerTicks; }

}  // namespace

TEST(ServerSocket, WhileAcceptKeepsFailingItRetriesSlowlyAndServesTheWaitingClientAfter)
{
    // Asking for the listener's events again at once after such a failure is answered at
    // once with the next event and the next failure: the main thread spins, and its timers
    // (the drivers' time-outs and polls) tick a few times in thirty.
    App();
    WinsockInit wsa;
    TServerSocket server;
    const uint16_t port = OpenOnFreePort(server);
    ASSERT_NE(port, 0) << "no free port could be listened on";
    iat::TIatPatch patch(GetModuleHandleW(nullptr), "ws2_32.dll", "accept", reinterpret_cast<void*>(&ShortAccept));
    ASSERT_TRUE(patch.Applied());
    TDebugOutput output;
    AcceptShort = true;
    AcceptCalls = 0;
    SOCKET waiting = Connect(port);          // the system completes it; it waits in the queue
    ASSERT_NE(waiting, INVALID_SOCKET);

    MainTimerTicks = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, CountTick);
    ASSERT_NE(timer, 0u);
    const ULONGLONG cpu0 = threadcpu::Ms();
    const ULONGLONG t0 = GetTickCount64();
    Pump(2000);
    const ULONGLONG elapsed = GetTickCount64() - t0, cpu = threadcpu::Ms() - cpu0;
    KillTimer(nullptr, timer);
    const int attempts = AcceptCalls, ticks = MainTimerTicks;
    std::printf("[ figures ] accept failing for %llu ms: %d attempts, main thread timer of 100 ms ticked %d "
                "times, main thread CPU %llu ms\n",
                elapsed, attempts, ticks, cpu);
    // A retry per pause, give or take the first attempt and the one under way at the end.
    EXPECT_GE(attempts, 2) << "the listener stopped trying";
    EXPECT_LE(attempts, static_cast<int>(elapsed / TServerSocket::AcceptRetryMs) + 3) << "the listener spins";
    EXPECT_GE(ticks, static_cast<int>(elapsed / 100 / 2)) << "the main thread's timer lost its period";
    EXPECT_EQ(server.ClientCount(), 0);
    // Told once for the whole run, though the codes alternate.
    EXPECT_EQ(TDebugOutput::Count("accept failed"), 1) << TDebugOutput::Text;

    // Descriptors free again: the client that waited is served, the recovery told once.
    AcceptShort = false;
    ASSERT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }, 5000)) << "the waiting client was not accepted";
    EXPECT_EQ(TDebugOutput::Count("accepted again"), 1) << TDebugOutput::Text;
    server.SendToAll("{0123}");
    EXPECT_EQ(ReceiveAtLeast(waiting, 6, 3000), "{0123}");

    // A close during a retry pause leaves nothing behind: listening again on the same port
    // accepts the next client at once, not when a stale pause would have ended.
    AcceptShort = true;
    SOCKET next = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return AcceptCalls > attempts; }, 5000)) << "the new failure never came";
    server.Close();
    AcceptShort = false;
    ASSERT_FALSE(server.Open());           // no error
    SOCKET after = Connect(port);
    EXPECT_TRUE(PumpUntil([&] { return server.ClientCount() == 1; }, 5000))
        << server.ClientCount();
    for (SOCKET s : {waiting, next, after})
        closesocket(s);
}
