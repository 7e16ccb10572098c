// The driver thread frame: construction, opening the port, the receive event, the thread loop,
// the frame loop, the publish step, the receive watchdog and the orderly stop. The model's
// protocol (portable code) cuts and decodes the frames; this file only moves bytes between
// the port, the buffer and the port's slot, and hands every change of the slot to the
// publish sink its owner gave it.
#include "server/drivers/CommHardThread.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "server/drivers/FrameLoop.h"

#include "server/DMUConfig.h"
#include "win/SerialPort.h"
#include "win/WinText.h"
#include "win/WinTimer.h"

namespace {

// The text of an error for the debugger output and for the open error.
std::string ErrorText(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

void ToDebugger(const std::exception_ptr& error)
{
    OutputDebugStringA(("indicator driver: " + ErrorText(error) + "\n").c_str());
}

// The slot arrays are sized by the loader before it creates a driver; a slot outside them
// (or no arrays at all) is left alone rather than written out of bounds.
bool SlotValid(const TDriverSlot& slot)
{
    const RBlockControl* block = slot.Block;
    const int32_t index = slot.Index;
    return block && index >= 0 && static_cast<size_t>(index) < block->Weights.size() &&
           static_cast<size_t>(index) < block->Connected.size() &&
           static_cast<size_t>(index) < block->Motions.size();
}

// Holds the slot lock, when the owner gave one, for one write of the port's entries: the
// main thread reads every slot under it to make the totals.
class TSlotLockGuard {
public:
    explicit TSlotLockGuard(TCriticalSection* lock) : FLock(lock)
    {
        if (FLock)
            FLock->Enter();
    }
    ~TSlotLockGuard()
    {
        if (FLock)
            FLock->Leave();
    }
    TSlotLockGuard(const TSlotLockGuard&) = delete;
    TSlotLockGuard& operator=(const TSlotLockGuard&) = delete;

private:
    TCriticalSection* FLock;
};

} // namespace

TCommHardThread::TCommHardThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                                 std::unique_ptr<IFrameProtocol> protocol)
    : FIndex(slot.Index), FProtocol(std::move(protocol)), FSlot(slot), FPublishSink(std::move(publish))
{
    ClearSlot();

    FTimeOutMs = FProtocol->TimeOutMs();
    FTimeOutTimer = std::make_unique<TTimer>([this] { TimeOutTimer(); });
    FTimeOutTimer->SetInterval(FTimeOutMs);

    // A port that cannot be prepared stays closed, and OpenPort then reports false with the
    // reason.
    try {
        auto port = std::make_unique<TComPort>();
        port->SetPort(L"COM" + std::to_wstring(comNumber));
        port->SetBaudRate(FProtocol->BaudRate());
        port->SetDtr(FProtocol->Dtr());
        port->SetRts(false);
        port->SetOnRxChar([this](int count) { ComPortRxChar(count); });
        port->SetOnReaderFailure([this](const std::exception_ptr& error) { ComPortReaderFailure(error); });
        FComPort = std::move(port);
    } catch (const std::exception& e) {
        FComPort.reset();
        FOpenError = W(e.what());
    }
}

TCommHardThread::~TCommHardThread()
{
    StopThread();
    FTimeOutTimer.reset();
    FComPort.reset();
    FProtocol.reset();   // the motion filter of the two filtered models goes with it
}

void TCommHardThread::StopThread()
{
    if (FStopped)
        return;
    FStopped = true;
    FStopping = true;
    // No further receive events; a write in progress is cancelled.
    if (FComPort)
        FComPort->Close();
    WakeUp();
    // Serves the thread's pending publish step, so it reaches its stop test.
    WaitFor();
}

void TCommHardThread::WakeUp()
{
    AcquireSRWLockExclusive(&FWakeLock);
    FWakePending = true;
    ReleaseSRWLockExclusive(&FWakeLock);
    WakeConditionVariable(&FWakeSignal);
}

bool TCommHardThread::WaitWake(DWORD timeoutMs)
{
    AcquireSRWLockExclusive(&FWakeLock);
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    while (!FWakePending) {
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            ULONGLONG now = GetTickCount64();
            if (now >= until)
                break;
            left = static_cast<DWORD>(until - now);
        }
        SleepConditionVariableSRW(&FWakeSignal, &FWakeLock, left, 0);
    }
    const bool woken = FWakePending;
    FWakePending = false;
    ReleaseSRWLockExclusive(&FWakeLock);
    return woken;
}

bool TCommHardThread::OpenPort()
{
    if (!FComPort)
        return false;   // FOpenError says why it could not be prepared
    try {
        const bool opened = FComPort->Open();
        FOpenError = FComPort->LastErrorText();
        return opened;
    } catch (const std::exception& e) {
        FOpenError = W(e.what());
        return false;
    }
}

void TCommHardThread::Execute()
{
    while (!Terminated()) {
        if (FStopping) {
            Terminate();
            break;
        }
        bool moreWork = false;
        try {
            SendCommand();
            moreWork = ProcessFrames();
        } catch (...) {
            // Nothing in a cycle is meant to throw, so a failure here may well come back in
            // the next cycle too: the port reports itself not connected, the error is
            // reported, and the thread waits before it tries again rather than spinning on
            // the failure.
            ReportFailure(std::current_exception());
            BackOff();
            continue;
        }
        if (FCutFailure)
            ReportFromThread(std::exchange(FCutFailure, nullptr));
        if (moreWork)
            continue;
        WaitWake(INFINITE);
    }
}

bool TCommHardThread::ProcessFrames()
{
    return ProcessFramesPass(
        *FProtocol,
        [this](bool& shrank) { return ExtractFrame(shrank); },
        [this](const TFrameResult& result) {
            WriteSlot(result);
            // One cross-thread call per frame: the watchdog is rearmed inside it. Queued
            // behind the receive events already waiting on the main thread, which costs
            // less per frame than a call that goes ahead of them.
            SynchronizeQueued([this] { Publish(); });
        },
        [this] { return FStopping.load(); });
}

std::string TCommHardThread::ExtractFrame(bool& shrank)
{
    TLockGuard guard(FLock);
    const size_t before = FBuffer.size();
    try {
        return CutFrame(*FProtocol, FBuffer, shrank);
    } catch (...) {
        // No frame this time; whatever the cut dropped before it failed stays dropped. The
        // failure is reported once the pass is over: the main thread may be waiting for
        // this lock.
        FCutFailure = std::current_exception();
        shrank = FBuffer.size() < before;
        return {};
    }
}

void TCommHardThread::WriteSlot(const TFrameResult& result)
{
    // From here until the publish step has run, an expiry leaves the slot alone.
    TLockGuard guard(FSlotLock);
    FPublishPending = true;
    if (SlotValid(FSlot)) {
        TSlotLockGuard slotGuard(FSlot.Lock);
        RBlockControl& block = *FSlot.Block;
        block.Connected[FIndex] = 1;
        block.Weights[FIndex] = result.Weight;
        if (result.Motion)
            block.Motions[FIndex] = *result.Motion ? 1 : 0;
    }
}

void TCommHardThread::ClearSlot()
{
    if (!SlotValid(FSlot))
        return;
    TSlotLockGuard slotGuard(FSlot.Lock);
    RBlockControl& block = *FSlot.Block;
    block.Connected[FIndex] = 0;
    block.Motions[FIndex] = 0;
    block.Weights[FIndex] = 0.0;
}

void TCommHardThread::ReportFailure(const std::exception_ptr& error)
{
    {
        // Whatever the failed cycle left half done, the port's slot now says "no data",
        // as after a receive time-out, so the totals and the stream show the failure.
        TLockGuard guard(FSlotLock);
        FPublishPending = false;
        ClearSlot();
    }
    try {
        Synchronize([this, &error] {
            UpdateWeight();
            ReportError(error);
        });
    } catch (...) {
        // No way to the main thread (the program is ending): the cleared slot goes out with
        // the next publish step of any port, the error to the debugger output.
        ToDebugger(error);
        ToDebugger(std::current_exception());
    }
}

void TCommHardThread::ReportFromThread(const std::exception_ptr& error)
{
    try {
        Synchronize([this, &error] { ReportError(error); });
    } catch (...) {
        ToDebugger(error);
        ToDebugger(std::current_exception());
    }
}

void TCommHardThread::ReportError(const std::exception_ptr& error)
{
    if (FFailureReported || !FFailureSink) {
        ToDebugger(error);
        return;
    }
    FFailureReported = true;
    try {
        FFailureSink(error);
    } catch (...) {
        ToDebugger(error);
        ToDebugger(std::current_exception());
    }
}

void TCommHardThread::ComPortReaderFailure(const std::exception_ptr& error)
{
    // No byte arrives any more: the port reads as not connected at once, whatever its
    // receive time-out (0 never times out).
    {
        TLockGuard guard(FSlotLock);
        FPublishPending = false;
        ClearSlot();
    }
    UpdateWeight();
    ReportError(error);
}

void TCommHardThread::BackOff()
{
    // Received bytes wake the thread as usual; only a stop ends the pause early.
    const ULONGLONG until = GetTickCount64() + FailureBackOffMs;
    for (ULONGLONG now = GetTickCount64(); now < until && !FStopping; now = GetTickCount64())
        WaitWake(static_cast<DWORD>(until - now));
}

void TCommHardThread::Publish()
{
    {
        TLockGuard guard(FSlotLock);
        FPublishPending = false;
    }
    UpdateWeight();
    // The full interval counts from the end of this publish step. A running timer is left
    // alone (killing and setting it again for every frame is what a streaming port paid
    // most for); when it fires before the interval since this moment is over, it is set
    // again for the rest.
    FLastPublish = std::chrono::steady_clock::now();   // finer than the 10-16 ms system tick
    if (FTimeOutMs > 0 && !FTimeOutTimer->Enabled()) {
        FTimeOutTimer->SetInterval(FTimeOutMs);
        FTimeOutTimer->SetEnabled(true);
    }
}

void TCommHardThread::ComPortRxChar(int count)
{
    try {
        std::string data = FComPort->ReadStr(count);   // outside the lock
        {
            TLockGuard guard(FLock);
            FBuffer += data;
        }
        WakeUp();
    } catch (...) {
        // Those bytes are lost; the buffer keeps what it had.
        ReportError(std::current_exception());
    }
}

void TCommHardThread::TimeOutTimer()
{
    FTimeOutTimer->SetEnabled(false);
    auto left = FLastPublish + std::chrono::milliseconds(FTimeOutMs) - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) {
        // Frames were published since the timer was set: wait out the rest of the interval.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        FTimeOutTimer->SetInterval(static_cast<UINT>(std::max<long long>(ms, 1)));
        FTimeOutTimer->SetEnabled(true);
        return;
    }
    {
        TLockGuard guard(FSlotLock);
        if (FPublishPending)
            return;   // a frame is on its way to its publish step, which sets the timer again
        ClearSlot();
    }
    UpdateWeight();
}

bool TCommHardThread::AllTrue(const std::vector<unsigned char>& values)
{
    for (unsigned char v : values)
        if (!v)
            return false;
    return true;
}

bool TCommHardThread::AnyTrue(const std::vector<unsigned char>& values)
{
    for (unsigned char v : values)
        if (v)
            return true;
    return false;
}

double TCommHardThread::SumValues(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return sum;
}

COLORREF TCommHardThread::UpdateTotals(RBlockControl& block)
{
    block.AllConnected = AllTrue(block.Connected);
    block.Weight = SumValues(block.Weights);
    block.AnyMotion = AnyTrue(block.Motions);
    return !block.AllConnected ? RGB(128, 0, 0)
           : block.AnyMotion   ? RGB(128, 128, 128)
                               : GetSysColor(COLOR_WINDOWTEXT);
}

void TCommHardThread::UpdateWeight()
{
    // Main thread only: the owner's sink recomputes the totals and shows them.
    if (!FPublishSink)
        return;
    try {
        FPublishSink();
    } catch (...) {
        // The totals and the label keep what was assigned before the failure; the driver
        // goes on, and the next publish step tries again.
        ReportError(std::current_exception());
    }
}
