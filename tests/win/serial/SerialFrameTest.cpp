// The serial port and the driver thread frame against real COM ports under Wine. The runner
// script links pairs of connected pseudo-terminals as COM10/COM11, COM12/COM13, COM14/COM15
// and COM16/COM17 (COM19 is left missing): the test plays the indicator on the even port and
// runs the port or the driver on the odd one.
//
// The drivers write the test's own slot arrays and publish through a sink that computes the
// totals as the server's does and records every publish step; the failures they report are
// recorded too.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/DMUConfig.h"
#include "tests/win/common/MessagePump.h"
#include "server/PortSettings.h"
#include "server/drivers/CommHardThread.h"
#include "win/Dispatcher.h"
#include "win/SerialPort.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"

namespace {

// The slot arrays of the drivers under test, and their lock.
RBlockControl BlockControl;
TCriticalSection SlotLock;

struct TPublish {
    std::wstring Caption;
    COLORREF Colour;
    double Weight;          // the total
    bool AllConnected;
    bool AnyMotion;
    LARGE_INTEGER Time;
};
std::vector<TPublish> Published;

// The publish sink: the totals under the slot lock, as the server computes them, and the
// label's caption and colour recorded with the time of the step.
void RecordPublish()
{
    TLockGuard guard(SlotLock);
    COLORREF colour = TCommHardThread::UpdateTotals(BlockControl);
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", BlockControl.Weight);
    TPublish p{std::wstring(text, text + std::strlen(text)), colour, BlockControl.Weight,
               BlockControl.AllConnected, BlockControl.AnyMotion, {}};
    QueryPerformanceCounter(&p.Time);
    Published.push_back(p);
}

TDriverSlot Slot(int32_t index = 0) { return TDriverSlot{&BlockControl, &SlotLock, index}; }

// The failures the drivers report (main thread), by their text.
std::vector<std::string> Failures;
void RecordFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Failures.push_back(e.what());
    } catch (...) {
        Failures.push_back("?");
    }
}

} // namespace

namespace {

const COLORREF Maroon = RGB(128, 0, 0);
const COLORREF Gray = RGB(128, 128, 128);

double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return (to.QuadPart - from.QuadPart) * 1000.0 / f.QuadPart;
}

std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// A test-side port that collects what it receives, and when (main thread).
struct TPeer {
    explicit TPeer(const wchar_t* name, DWORD baud = 9600)
    {
        Port.SetPort(name);
        Port.SetBaudRate(baud);
        Port.SetOnRxChar([this](int count) {
            Received += Port.ReadStr(count);
            Arrivals.emplace_back(GetTickCount64(), Received.size());
        });
    }
    // When the first `bytes` bytes had all arrived; 0 when they have not.
    ULONGLONG ArrivedAt(size_t bytes) const
    {
        for (const auto& [at, total] : Arrivals)
            if (total >= bytes)
                return at;
        return 0;
    }
    TComPort Port;
    std::string Received;
    std::vector<std::pair<ULONGLONG, size_t>> Arrivals;   // the time and the bytes so far
};

// A БУ-4263-М response: "#", C, L, H, S, "$"; the reading is L + 256 H (negative with S 0xFF).
std::string BUFrame(int reading, char c = 'J')
{
    int v = reading < 0 ? reading + 65536 : reading;
    std::string f = "#";
    f += c;
    f += static_cast<char>(v & 0xFF);
    f += static_cast<char>((v >> 8) & 0xFF);
    f += static_cast<char>(reading < 0 ? 0xFF : 0x00);
    f += "$";
    return f;
}

const std::string BURequest("\x23\x30\x03\x33\x00\x24", 6);

// ---- The serial port ----

// Both ways of reading: whole chunks (Wine's reads wait for the first byte) and one byte
// then the count waiting (where they do not, as on Windows).
const bool ReadWays[] = {true, false};

TEST(ComPort, EveryByteValueArrivesIntactBothWays)
{
    for (bool wholeChunks : ReadWays) {
        SCOPED_TRACE(wholeChunks ? "whole-chunk reads" : "one byte, then the count waiting");
        TPeer a(L"COM10"), b(L"COM11");
        a.Port.SetWholeChunkReads(wholeChunks);
        b.Port.SetWholeChunkReads(wholeChunks);
        ASSERT_TRUE(a.Port.Open()) << a.Port.LastError();
        ASSERT_TRUE(b.Port.Open()) << b.Port.LastError();
        std::string all = AllBytes();
        std::string both = all + all;   // 512 bytes: more than one chunk of the reader
        ASSERT_TRUE(a.Port.WriteStr(both));
        ASSERT_TRUE(b.Port.WriteStr(both));
        pump::PumpUntil([&] { return a.Received.size() >= 512 && b.Received.size() >= 512; }, 5000);
        EXPECT_EQ(b.Received, both);
        EXPECT_EQ(a.Received, both);
        // Writes in a row reuse what the first one prepared; each arrives whole.
        b.Received.clear();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(a.Port.WriteStr(BURequest));
        pump::PumpUntil([&] { return b.Received.size() >= 20 * BURequest.size(); }, 5000);
        std::string twenty;
        for (int i = 0; i < 20; ++i)
            twenty += BURequest;
        EXPECT_EQ(b.Received, twenty);
    }
}

TEST(ComPort, SecondOpenOfAPortInUseFails)
{
    TPeer first(L"COM11"), second(L"COM11");
    ASSERT_TRUE(first.Port.Open());
    EXPECT_FALSE(second.Port.Open());
    EXPECT_FALSE(second.Port.Connected());
    EXPECT_EQ(second.Port.LastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(second.Port.LastErrorText().rfind(L"error 5: ", 0), 0u);
    // The refused second open must not take the bytes of the first.
    TPeer peer(L"COM10");
    ASSERT_TRUE(peer.Port.Open());
    ASSERT_TRUE(peer.Port.WriteStr("abc"));
    pump::PumpUntil([&] { return first.Received.size() >= 3; }, 3000);
    EXPECT_EQ(first.Received, "abc");
    EXPECT_EQ(second.Received, "");
}

TEST(ComPort, MissingPortDoesNotOpen)
{
    TPeer missing(L"COM19");
    EXPECT_FALSE(missing.Port.Open());
    EXPECT_NE(missing.Port.LastError(), 0u);
    // The reason carries the system's code (and its text where the system has one).
    EXPECT_EQ(missing.Port.LastErrorText().rfind(L"error " + std::to_wstring(missing.Port.LastError()), 0), 0u);
}

TEST(ComPort, CloseThenReopenAtOnce)
{
    TPeer peer(L"COM10"), port(L"COM11");
    ASSERT_TRUE(peer.Port.Open());
    for (int round = 0; round < 6; ++round) {
        port.Port.SetWholeChunkReads(ReadWays[round % 2]);
        ASSERT_TRUE(port.Port.Open()) << "round " << round << " error " << port.Port.LastError();
        port.Received.clear();
        std::string text = "round " + std::to_string(round);
        ASSERT_TRUE(peer.Port.WriteStr(text));
        pump::PumpUntil([&] { return port.Received.size() >= text.size(); }, 3000);
        EXPECT_EQ(port.Received, text);
        DWORD start = GetTickCount();
        port.Port.Close();   // a read is pending: it must be cancelled, not waited for
        EXPECT_LT(GetTickCount() - start, 2000u);
        EXPECT_FALSE(port.Port.Connected());
    }
    // Writes to a closed port fail instead of blocking.
    EXPECT_FALSE(port.Port.WriteStr("x"));
}

TEST(ComPort, ModemLinesRefusedByThePortDoNotStopOpening)
{
    TPeer port(L"COM11");
    port.Port.SetDtr(true);
    port.Port.SetRts(true);
    EXPECT_TRUE(port.Port.Open()) << port.Port.LastError();
}

// A thread with a message queue that opens a port on itself and serves its messages only
// when told to: the port's window and its queued deliveries belong to this thread. It
// tells when a delivery waits in its queue.
struct TPortOwner {
    TComPort* Port = nullptr;
    bool Opened = false;
    std::atomic<int> Events{0};
    std::atomic<bool> Serve{false};
    HANDLE Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Queued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE Thread = nullptr;
    DWORD ThreadId = 0;

    TPortOwner() { Thread = CreateThread(nullptr, 0, &Proc, this, 0, &ThreadId); }
    ~TPortOwner()
    {
        SetEvent(Go);
        WaitForSingleObject(Thread, INFINITE);
        CloseHandle(Thread);
        CloseHandle(Ready);
        CloseHandle(Queued);
        CloseHandle(Go);
    }
    static DWORD WINAPI Proc(LPVOID self)
    {
        auto* o = static_cast<TPortOwner*>(self);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the thread's message queue
        o->Port = new TComPort;
        o->Port->SetPort(L"COM11");
        o->Port->SetOnRxChar([o](int) { ++o->Events; });
        o->Opened = o->Port->Open();
        SetEvent(o->Ready);
        // Looks at the queue without serving it, until a delivery waits there or the test
        // goes on without one.
        while (!(HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) &&
               WaitForSingleObject(o->Go, 1) == WAIT_TIMEOUT) {
        }
        if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE)
            SetEvent(o->Queued);
        WaitForSingleObject(o->Go, INFINITE);
        if (!o->Serve)
            return 0;
        pump::Pump(300);
        return 0;
    }
};

// The message-only window of a TComPort opened on the thread `threadId`.
HWND PortWindowOf(DWORD threadId)
{
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"PxComPortWindow", nullptr)) != nullptr;)
        if (GetWindowThreadProcessId(w, nullptr) == threadId)
            return w;
    return nullptr;
}

TEST(ComPort, CloseOnAnotherThreadLeavesNoWindowPointingAtThePort)
{
    TPeer peer(L"COM10");
    ASSERT_TRUE(peer.Port.Open());
    TPortOwner owner;
    ASSERT_EQ(WaitForSingleObject(owner.Ready, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(owner.Opened);
    HWND window = PortWindowOf(owner.ThreadId);
    ASSERT_NE(window, nullptr);

    // Bytes arrive; their delivery waits in the owner's queue, which nobody serves yet.
    ASSERT_TRUE(peer.Port.WriteStr("abc"));
    EXPECT_EQ(WaitForSingleObject(owner.Queued, 5000), WAIT_OBJECT_0) << "no delivery came";
    delete owner.Port;   // closed and freed on this thread
    owner.Port = nullptr;
    // Whatever the owner's queue still holds must not reach the freed port.
    ASSERT_TRUE(!IsWindow(window) || GetWindowLongPtrW(window, GWLP_USERDATA) == 0)
        << "the window still points at the freed port";

    owner.Serve = true;
    SetEvent(owner.Go);
    WaitForSingleObject(owner.Thread, 5000);
    EXPECT_EQ(owner.Events, 0);
    EXPECT_FALSE(IsWindow(window)) << "the window outlived its port";

    // The port opens again at once, here.
    TPeer again(L"COM11");
    EXPECT_TRUE(again.Port.Open()) << again.Port.LastError();
}

// ---- The driver thread frame ----

class DriverFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        BlockControl = RBlockControl{};
        BlockControl.Count = 2;
        BlockControl.Weights.assign(2, 0.0);
        BlockControl.Connected.assign(2, 0);
        BlockControl.Motions.assign(2, 0);
        // A second port that is connected with 1 t, so the totals show the sum of both.
        BlockControl.Connected[1] = 1;
        BlockControl.Weights[1] = 1.0;
        Published.clear();
        Failures.clear();
    }
    void TearDown() override { Drivers.clear(); }

    TCommHardThread* Start(int model, const char* config, uint8_t com = 11, int32_t index = 0)
    {
        Drivers.push_back(CreateCommHardThread(model, Slot(index), RecordPublish, com, TPortSettings(config)));
        return Drivers.back().get();
    }

    std::vector<std::unique_ptr<TCommHardThread>> Drivers;
};

TEST_F(DriverFrame, AcceptedFramesPublishInBufferOrder)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=0")->OpenPort());
    EXPECT_EQ(BlockControl.Connected[0], 0);

    // Three frames in one write, a bad one (S byte 0x01) between the second and third, and
    // the weights use the bytes 0x00, 0x23 ("#") and 0xFF.
    std::string bad = BUFrame(500);
    bad[4] = 0x01;
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(1234) + BUFrame(0xFF23) + bad + BUFrame(-1234)));
    pump::PumpUntil([] { return Published.size() >= 3; }, 3000);
    pump::Pump(200);
    ASSERT_EQ(Published.size(), 3u);
    EXPECT_EQ(Published[0].Caption, L"13.340");   // 12.34 t + the other port's 1 t
    EXPECT_EQ(Published[1].Caption, L"654.150");   // 0xFF23 = 65315
    EXPECT_EQ(Published[2].Caption, L"-11.340");
    for (const TPublish& p : Published) {
        EXPECT_TRUE(p.AllConnected);
        EXPECT_EQ(p.Colour, GetSysColor(COLOR_WINDOWTEXT));
    }
    EXPECT_EQ(BlockControl.Connected[0], 1);
    EXPECT_DOUBLE_EQ(BlockControl.Weights[0], -12.34);
}

TEST_F(DriverFrame, BytesLeftAfterADropAreCutWithoutWaitingForMore)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=0")->OpenPort());
    // A copy of the request ("#0...") is dropped; the frame after it must still be published
    // although no further byte arrives.
    ASSERT_TRUE(unit.Port.WriteStr(BURequest + BUFrame(100)));
    EXPECT_TRUE(pump::PumpUntil([] { return !Published.empty(); }, 3000));
    ASSERT_EQ(Published.size(), 1u);
    EXPECT_EQ(Published[0].Caption, L"2.000");
}

TEST_F(DriverFrame, TimeOutClearsTheSlotOnceAndTheNextFrameReconnects)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=1")->OpenPort());
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(250)));
    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 1; }, 3000));
    LARGE_INTEGER published = Published[0].Time;
    EXPECT_EQ(BlockControl.Connected[0], 1);

    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 2; }, 5000));
    double after = Ms(published, Published[1].Time);
    std::printf("[ info ] time-out of 1 s fired %.0f ms after the publish step\n", after);
    EXPECT_GE(after, 900.0);
    EXPECT_EQ(Published[1].Colour, Maroon);
    EXPECT_FALSE(Published[1].AllConnected);
    EXPECT_EQ(Published[1].Caption, L"1.000");
    EXPECT_EQ(BlockControl.Connected[0], 0);
    EXPECT_EQ(BlockControl.Weights[0], 0.0);
    EXPECT_EQ(BlockControl.Motions[0], 0);

    pump::Pump(2500);   // silence goes on: no second time-out
    EXPECT_EQ(Published.size(), 2u);

    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(300)));
    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 3; }, 3000));
    EXPECT_TRUE(Published[2].AllConnected);
    EXPECT_EQ(Published[2].Caption, L"4.000");
    EXPECT_EQ(BlockControl.Connected[0], 1);
    // And the watchdog is armed again.
    EXPECT_TRUE(pump::PumpUntil([] { return Published.size() >= 4; }, 3000));
    EXPECT_EQ(Published.size(), 4u);
}

TEST_F(DriverFrame, TimeOutZeroNeverFires)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=0")->OpenPort());
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(250)));
    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 1; }, 3000));
    pump::Pump(2000);
    EXPECT_EQ(Published.size(), 1u);
    EXPECT_EQ(BlockControl.Connected[0], 1);
    EXPECT_DOUBLE_EQ(BlockControl.Weights[0], 2.5);
}

TEST_F(DriverFrame, PortThatNeverDeliversStaysNotConnected)
{
    BlockControl.Connected[0] = 1;   // construction resets the slot
    BlockControl.Weights[0] = 7.0;
    BlockControl.Motions[0] = 1;
    ASSERT_TRUE(Start(htRiceLake, "RICELAKE_TIME_OUT=1")->OpenPort());
    EXPECT_EQ(BlockControl.Connected[0], 0);
    EXPECT_EQ(BlockControl.Weights[0], 0.0);
    EXPECT_EQ(BlockControl.Motions[0], 0);
    pump::Pump(2000);   // the watchdog is never armed
    EXPECT_TRUE(Published.empty());
    EXPECT_EQ(BlockControl.Connected[0], 0);
}

TEST_F(DriverFrame, PortInUseOrMissingMakesOpenPortFalse)
{
    TCommHardThread* opened = Start(htCasCI, "");
    ASSERT_TRUE(opened->OpenPort());
    EXPECT_EQ(opened->OpenErrorText(), L"");
    // Each refusal carries the system's reason: the port in use, the port that is not there.
    struct Case {
        int model;
        uint8_t com;
        std::wstring reason;   // how the text begins
    } cases[] = {{htRiceLake, 11, L"error 5: "}, {htFlintec, 19, L"error "}};
    for (const Case& c : cases) {
        TCommHardThread* driver = Start(c.model, "", c.com, 1);
        EXPECT_FALSE(driver->OpenPort()) << "COM" << int(c.com);
        EXPECT_EQ(driver->OpenErrorText().rfind(c.reason, 0), 0u) << "COM" << int(c.com);
        EXPECT_GT(driver->OpenErrorText().size(), c.reason.size()) << "COM" << int(c.com);
    }
    // The idle drivers are destroyed like the others.
    Drivers.clear();
    // And the port is free again.
    EXPECT_TRUE(Start(htWE2110, "")->OpenPort());
}

TEST_F(DriverFrame, EveryModelOpensItsPortTenzoWithDtr)
{
    for (int model = htBU4263Mx; model <= htRiceLake; ++model) {
        TCommHardThread* driver = Start(model, "");
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->OpenPort()) << "model " << model;
        Drivers.clear();
    }
    EXPECT_EQ(CreateCommHardThread(7, Slot(), RecordPublish, 11, TPortSettings()), nullptr);
}

TEST_F(DriverFrame, MotionColoursTheLabelGray)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=0\r\nBU4263MX_MOTION=1\r\nBU4253MX_ARRAY_COUNT=2")
                    ->OpenPort());
    // The filter's window fills with the first weight: motion; then two equal weights: still.
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(100)));
    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 1; }, 3000));
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(100)));
    ASSERT_TRUE(pump::PumpUntil([] { return Published.size() >= 2; }, 3000));
    EXPECT_EQ(Published[0].Colour, Gray);
    EXPECT_TRUE(Published[0].AnyMotion);
    EXPECT_EQ(Published[1].Colour, GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_FALSE(Published[1].AnyMotion);
}

TEST_F(DriverFrame, PollRequestsGoOutEveryPeriodAndNeverWithPeriodZero)
{
    TPeer silentUnit(L"COM12"), polledUnit(L"COM10");
    ASSERT_TRUE(silentUnit.Port.Open());
    ASSERT_TRUE(polledUnit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=0", 13, 1)->OpenPort());
    const ULONGLONG opened = GetTickCount64();
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=200")->OpenPort());
    // Five requests, timed as they arrived: the first after a period, the next four a period
    // apart on average (the line and a busy machine move single ones).
    const size_t requests = 5;
    EXPECT_TRUE(pump::PumpUntil([&] { return polledUnit.Received.size() >= requests * BURequest.size(); }, 10000))
        << polledUnit.Received.size() / BURequest.size() << " requests";
    EXPECT_EQ(silentUnit.Received, "");
    const ULONGLONG first = polledUnit.ArrivedAt(BURequest.size());
    const ULONGLONG fifth = polledUnit.ArrivedAt(requests * BURequest.size());
    ASSERT_NE(fifth, 0u);
    std::printf("[ info ] first request %llu ms after the open, the next four in %llu ms, period 200 ms\n",
                first - opened, fifth - first);
    EXPECT_GE(first - opened, 150u);                  // not at once
    EXPECT_GE(fifth - first, 4 * 200u * 3 / 4);       // never faster than the period
    EXPECT_LE(fifth - first, 4 * 200u * 5 / 2);       // nor much slower
    EXPECT_EQ(polledUnit.Received.size() % BURequest.size(), 0u);
    for (size_t i = 0; i + BURequest.size() <= polledUnit.Received.size(); i += BURequest.size())
        EXPECT_EQ(polledUnit.Received.substr(i, BURequest.size()), BURequest);

    // Answers are decoded and published.
    ASSERT_TRUE(polledUnit.Port.WriteStr(BUFrame(420)));
    ASSERT_TRUE(pump::PumpUntil([] { return !Published.empty(); }, 3000));
    EXPECT_DOUBLE_EQ(BlockControl.Weights[0], 4.2);
}

TEST_F(DriverFrame, FramesWithoutAReadingChangeNothingAndThePortTimesOutAsASilentOne)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htCasCI, "CAS_TIME_OUT=1\r\nCAS_MOTION=1")->OpenPort());
    // One good line (2.5 t, in motion), then for 2.5 s only lines whose number is garbled:
    // they neither lower the total nor clear the motion, and the port goes silent after its
    // time-out of 1 s as if nothing came at all.
    ASSERT_TRUE(unit.Port.WriteStr("US,GS,+  2500 kg\r\n"));
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(unit.Port.WriteStr(i % 2 ? "ST,GS,+ 1.2.3 kg\r\n" : "ST,GS,+ 12-5 kg\r\n"));
        pump::Pump(100);
    }
    ASSERT_EQ(Published.size(), 2u);
    EXPECT_EQ(Published[0].Caption, L"3.500");   // + the other port's 1 t
    EXPECT_TRUE(Published[0].AnyMotion);
    EXPECT_TRUE(Published[0].AllConnected);
    EXPECT_GE(Ms(Published[0].Time, Published[1].Time), 900.0);
    EXPECT_EQ(Published[1].Caption, L"1.000");
    EXPECT_FALSE(Published[1].AllConnected);
    EXPECT_EQ(Published[1].Colour, Maroon);
    EXPECT_EQ(BlockControl.Connected[0], 0);
}

// A driver whose cycle fails whenever the test says so.
class TFailingDriver : public TCommHardThread {
public:
    TFailingDriver(uint8_t com, const char* config)
        : TCommHardThread(Slot(), RecordPublish, com, CreateFrameProtocol(htRiceLake, TPortSettings(config)))
    {
    }
    ~TFailingDriver() override { StopThread(); }

    std::atomic<bool> Fail{false};
    std::atomic<long> Failures{0};
    // When the failing cycles ran (the driver thread's clock).
    std::vector<ULONGLONG> FailedAt()
    {
        TLockGuard guard(FTimesLock);
        return FFailedAt;
    }

protected:
    void SendCommand() override
    {
        if (Fail) {
            {
                TLockGuard guard(FTimesLock);
                FFailedAt.push_back(GetTickCount64());
            }
            ++Failures;
            throw std::runtime_error("a failure in every cycle");
        }
    }

private:
    TCriticalSection FTimesLock;
    std::vector<ULONGLONG> FFailedAt;
};

TEST_F(DriverFrame, AFailingCycleMakesThePortNotConnectedAndPausesTheThread)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    auto owned = std::make_unique<TFailingDriver>(11, "RICELAKE_TIME_OUT=0");
    TFailingDriver* driver = owned.get();
    Drivers.push_back(std::move(owned));
    driver->SetOnFailure(RecordFailure);
    driver->Start();
    ASSERT_TRUE(driver->OpenPort());
    const std::string frame = "\x02" "  2500.0KG \r";
    // The slot is written before its publish step runs: wait for the publish step.
    ASSERT_TRUE(unit.Port.WriteStr(frame + frame));
    ASSERT_TRUE(pump::PumpUntil([] { return !Published.empty() && Published.back().AllConnected; }, 3000));
    EXPECT_EQ(Published.back().Caption, L"3.500");

    // From now on every cycle fails: the port reads as not connected (no receive time-out
    // is set, so only the failure can say so), and the thread does not spin on it.
    driver->Fail = true;
    ASSERT_TRUE(unit.Port.WriteStr(frame));
    // The failing cycles come again after a pause of a second each, never at once.
    EXPECT_TRUE(pump::PumpUntil([&] { return driver->Failures >= 2; }, 10000));
    const std::vector<ULONGLONG> failed = driver->FailedAt();
    for (size_t i = 1; i < failed.size(); ++i) {
        std::printf("[ info ] failing cycle %zu ms after the one before\n", size_t(failed[i] - failed[i - 1]));
        EXPECT_GE(failed[i] - failed[i - 1], 900u) << "cycle " << i;
    }
    EXPECT_EQ(BlockControl.Connected[0], 0);
    ASSERT_FALSE(Published.empty());
    EXPECT_FALSE(Published.back().AllConnected);
    EXPECT_EQ(Published.back().Caption, L"1.000");
    // The owner heard of it once, with the reason, however many cycles failed.
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], "a failure in every cycle");

    // The failure passes: the port reads again after the pause.
    driver->Fail = false;
    ASSERT_TRUE(unit.Port.WriteStr(frame + frame));
    EXPECT_TRUE(pump::PumpUntil([] { return Published.back().AllConnected; }, 3000));
    EXPECT_EQ(BlockControl.Connected[0], 1);
    EXPECT_EQ(Failures.size(), 1u);
}

TEST_F(DriverFrame, AFailingPublishSinkIsReportedOnceAndTheDriverGoesOn)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    bool fail = true;   // main thread, where the sink runs
    int calls = 0;
    Drivers.push_back(CreateCommHardThread(
        htRiceLake, Slot(),
        [&] {
            ++calls;
            if (fail)
                throw std::runtime_error("the label cannot be painted");
            RecordPublish();
        },
        11, TPortSettings("RICELAKE_TIME_OUT=0")));
    TCommHardThread* driver = Drivers.back().get();
    driver->SetOnFailure(RecordFailure);
    ASSERT_TRUE(driver->OpenPort());
    const std::string frame = "\x02" "  2500.0KG \r";

    // Every publish step fails; the first failure is reported, the rest are not. (A frame
    // is cut when the next one begins.)
    ASSERT_TRUE(unit.Port.WriteStr(frame + frame));
    ASSERT_TRUE(pump::PumpUntil([&] { return calls >= 1; }, 3000));
    ASSERT_TRUE(unit.Port.WriteStr(frame + frame));
    ASSERT_TRUE(pump::PumpUntil([&] { return calls >= 3; }, 3000));
    pump::Pump(200);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], "the label cannot be painted");
    EXPECT_TRUE(Published.empty());

    // The sink works again: the next frame is published, the driver never stopped.
    fail = false;
    ASSERT_TRUE(unit.Port.WriteStr(frame));
    ASSERT_TRUE(pump::PumpUntil([] { return !Published.empty(); }, 3000));
    EXPECT_TRUE(Published.back().AllConnected);
    EXPECT_EQ(Published.back().Caption, L"3.500");
    EXPECT_EQ(Failures.size(), 1u);
}

TEST_F(DriverFrame, APollRequestOnAStuckLineDoesNotHoldUpTheMainThread)
{
    // COM18 is a line whose output is full: every write blocks until the port gives up on it
    // (about 2 s). Meanwhile the main thread keeps running the request timer and the receive
    // events of every port.
    {
        TComPort probe;
        probe.SetPort(L"COM18");
        ASSERT_TRUE(probe.Open()) << probe.LastError();
        DWORD start = GetTickCount();
        EXPECT_FALSE(probe.WriteStr(BURequest));
        ASSERT_GE(GetTickCount() - start, 1500u) << "COM18 is not stuck";
    }
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_INTERVAL_WEIGHT=50\r\nBU4253MX_TIME_OUT=0", 18)->OpenPort());
    DWORD longest = 0;
    DWORD last = GetTickCount();
    pump::PumpUntil([&] {
        DWORD now = GetTickCount();
        longest = std::max<DWORD>(longest, now - last);
        last = now;
        return false;
    }, 3000);
    std::printf("[ info ] longest pause of the main thread: %lu ms\n", longest);
    EXPECT_LT(longest, 1000u);
}

DWORD WINAPI StopGuard(LPVOID done)
{
    if (WaitForSingleObject(static_cast<HANDLE>(done), 10000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "destroying the driver deadlocked\n");
        ExitProcess(3);
    }
    return 0;
}

TEST_F(DriverFrame, DestroyWhileThePublishStepWaitsDoesNotDeadlock)
{
    TPeer unit(L"COM10");
    ASSERT_TRUE(unit.Port.Open());
    ASSERT_TRUE(Start(htBU4263Mx, "BU4253MX_TIME_OUT=5")->OpenPort());
    ASSERT_TRUE(unit.Port.WriteStr(BUFrame(100)));

    // Let the port hand the bytes to the driver, then stop serving the main thread's loop:
    // the driver thread is left waiting for the main thread.
    // Test side and driver side use the same window class; the driver's port is the one
    // whose bytes come from COM10's writes.
    const bool delivered = pump::PumpUntilMessage(
        [](const MSG& msg) {
            wchar_t className[64] = L"";
            GetClassNameW(msg.hwnd, className, 64);
            return std::wstring(className) == L"PxComPortWindow";
        },
        3000);
    ASSERT_TRUE(delivered);
    // The driver's publish step comes as a call posted to this thread's dispatcher window,
    // where nothing else is posted: wait until it is there, looking at the queue without
    // serving any of it.
    const HWND dispatcher = TDispatcher::Current()->Handle();
    bool queued = false;
    for (const ULONGLONG end = GetTickCount64() + 5000; !queued && GetTickCount64() < end; Sleep(1)) {
        MSG msg;
        queued = PeekMessageW(&msg, dispatcher, 0, 0, PM_NOREMOVE | PM_QS_POSTMESSAGE) != FALSE;
    }
    ASSERT_TRUE(queued) << "the driver's publish step never came to wait in the main thread's queue";
    EXPECT_TRUE(Published.empty());

    // A guard that ends the process if the stop hangs, so the test fails rather than stalls.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE guard = CreateThread(nullptr, 0, &StopGuard, done, 0, nullptr);
    DWORD before = GetTickCount();
    Drivers.clear();
    SetEvent(done);
    WaitForSingleObject(guard, INFINITE);
    CloseHandle(guard);
    CloseHandle(done);
    std::printf("[ info ] stop with a waiting publish step took %lu ms\n", GetTickCount() - before);
    // The waiting publish step ran during the stop; the slot and totals stay as they were.
    ASSERT_EQ(Published.size(), 1u);
    EXPECT_EQ(BlockControl.Connected[0], 1);
    EXPECT_DOUBLE_EQ(BlockControl.Weight, 2.0);
    pump::Pump(200);
    EXPECT_EQ(Published.size(), 1u);
}

DWORD WINAPI FloodPort(LPVOID port)
{
    // Random bytes as fast as the line takes them, until the port is closed under us.
    auto* unit = static_cast<TComPort*>(port);
    uint32_t seed = 12345;
    std::string chunk(256, '\0');
    for (int round = 0; round < 400; ++round) {
        for (char& c : chunk) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        if (!unit->WriteStr(chunk))
            break;
    }
    return 0;
}

TEST_F(DriverFrame, EveryModelSurvivesNoiseThenReadsAndStopsUnderAFlood)
{
    // One valid frame of each model, all worth 2.5 t.
    const std::string tenzo("\x0E\x25\x00", 3);   // digits 00250, divider 100
    const struct { int model; std::string frame; } models[] = {
        {htBU4263Mx, BUFrame(250)},
        {htWE2110, "\x02" "2500 KG\x03"},
        {htCasCI, "ST,GS,+  2500 kg\r\n"},
        {htMicrosim, "01  2.500 BT \r\n"},
        {htTenzo, tenzo},
        {htFlintec, "\x02" "20 002500000000\r"},
        {htRiceLake, "\x02" "  2500.0KG \r"},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        Published.clear();
        TPeer unit(L"COM10");
        ASSERT_TRUE(unit.Port.Open());
        ASSERT_TRUE(Start(m.model, "")->OpenPort());

        // Noise of every byte value first, then the model's frames: the driver realigns.
        std::string noise;
        uint32_t seed = 7u + static_cast<uint32_t>(m.model);
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1103515245u + 12345u;
            noise += static_cast<char>(seed >> 16);
        }
        std::string frames;
        for (int i = 0; i < 6; ++i)
            frames += m.frame;
        ASSERT_TRUE(unit.Port.WriteStr(noise));
        pump::Pump(100);
        ASSERT_TRUE(unit.Port.WriteStr(frames));
        ASSERT_TRUE(pump::PumpUntil([] {
            return !Published.empty() && BlockControl.Weights[0] == 2.5 && BlockControl.Connected[0];
        }, 3000)) << "last weight " << BlockControl.Weights[0];

        // Stopping while the indicator floods the line: the driver may finish the publish
        // step it waits for, but does not work through the bytes still in its buffer.
        HANDLE flood = CreateThread(nullptr, 0, &FloodPort, &unit.Port, 0, nullptr);
        pump::Pump(300);
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE guard = CreateThread(nullptr, 0, &StopGuard, done, 0, nullptr);
        size_t publishedBefore = Published.size();
        DWORD before = GetTickCount();
        Drivers.clear();
        DWORD stopped = GetTickCount() - before;
        SetEvent(done);
        WaitForSingleObject(guard, INFINITE);
        CloseHandle(guard);
        CloseHandle(done);
        std::printf("[ info ] model %d: stop under a flood took %lu ms\n", m.model, stopped);
        EXPECT_LE(Published.size() - publishedBefore, 1u);
        unit.Port.Close();   // ends the flood's blocked write
        WaitForSingleObject(flood, INFINITE);
        CloseHandle(flood);
    }
}

} // namespace

int main(int argc, char** argv)
{
    TApplication app(GetModuleHandleW(nullptr));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
