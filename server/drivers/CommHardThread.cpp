// The driver thread frame: construction, opening the port, the receive event, the thread loop,
// the frame loop, the publish step, the receive watchdog and the orderly stop. The model's
// protocol (portable code) cuts and decodes the frames; this file only moves bytes between
// the port, the buffer, the port's slot of BlockControl and the main window's weight label.
#include "server/drivers/CommHardThread.h"

#include <algorithm>

#include "server/DMU.h"
#include "server/MFU.h"
#include "win/SerialPort.h"
#include "win/WinText.h"
#include "win/WinTimer.h"

namespace {

// The slot arrays are sized by the loader before it creates a driver; a slot outside them
// is left alone rather than written out of bounds.
bool SlotValid(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < BlockControl.Weights.size() &&
           static_cast<size_t>(index) < BlockControl.Connected.size() &&
           static_cast<size_t>(index) < BlockControl.Motions.size();
}

} // namespace

TCommHardThread::TCommHardThread(int32_t index, uint8_t comNumber,
                                 std::unique_ptr<IFrameProtocol> protocol)
    : FIndex(index), FProtocol(std::move(protocol))
{
    if (SlotValid(FIndex)) {
        BlockControl.Motions[FIndex] = 0;
        BlockControl.Connected[FIndex] = 0;
        BlockControl.Weights[FIndex] = 0.0;
    }

    FTimeOutMs = FProtocol->TimeOutMs();
    FTimeOutTimer = std::make_unique<TTimer>([this] { TimeOutTimer(); });
    FTimeOutTimer->SetInterval(FTimeOutMs);

    // A port that cannot be prepared stays closed, and OpenPort then reports false.
    try {
        auto port = std::make_unique<TComPort>();
        port->SetPort(L"COM" + std::to_wstring(comNumber));
        port->SetBaudRate(FProtocol->BaudRate());
        port->SetDtr(FProtocol->Dtr());
        port->SetRts(false);
        port->SetOnRxChar([this](int count) { ComPortRxChar(count); });
        FComPort = std::move(port);
    } catch (...) {
        FComPort.reset();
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
    if (FComPort) {
        try {
            FComPort->Close();
        } catch (...) {
        }
    }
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
    try {
        return FComPort && FComPort->Open();
    } catch (...) {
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
            // the next cycle too: the port reports itself not connected, and the thread
            // waits before it tries again rather than spinning on the failure.
            ReportFailure();
            BackOff();
            continue;
        }
        if (moreWork)
            continue;
        WaitWake(INFINITE);
    }
}

std::string TCommHardThread::ExtractFrame(bool& bufferChanged)
{
    TLockGuard guard(FLock);
    size_t before = FBuffer.size();
    std::string frame;
    try {
        frame = FProtocol->ExtractFrame(FBuffer);
    } catch (...) {
        frame.clear();
    }
    bufferChanged = FBuffer.size() != before;
    return frame;
}

bool TCommHardThread::ProcessFrames()
{
    for (;;) {
        // A stop does not wait for the rest of the buffer: a line faster than the publish
        // steps (thousands of frames waiting) would otherwise hold up the stop for seconds.
        if (FStopping)
            return false;
        bool bufferChanged = false;
        std::string frame = ExtractFrame(bufferChanged);
        if (frame.empty())
            return bufferChanged;
        if (!FProtocol->Accept(frame))
            continue;   // dropped: nothing changes

        std::optional<TFrameResult> reading = FProtocol->Decode(frame);
        if (!reading)
            continue;   // garbled: as good as dropped, the watchdog keeps running
        const TFrameResult& result = *reading;
        {
            // From here until the publish step has run, an expiry leaves the slot alone.
            TLockGuard guard(FSlotLock);
            FPublishPending = true;
            if (SlotValid(FIndex)) {
                BlockControl.Connected[FIndex] = 1;
                BlockControl.Weights[FIndex] = result.Weight;
                if (result.Motion)
                    BlockControl.Motions[FIndex] = *result.Motion ? 1 : 0;
            }
        }
        // One cross-thread call per frame: the watchdog is rearmed inside it.
        Synchronize([this] { Publish(); });
    }
}

void TCommHardThread::ReportFailure()
{
    try {
        {
            // Whatever the failed cycle left half done, the port's slot now says "no data",
            // as after a receive time-out, so the totals and the stream show the failure.
            TLockGuard guard(FSlotLock);
            FPublishPending = false;
            if (SlotValid(FIndex)) {
                BlockControl.Connected[FIndex] = 0;
                BlockControl.Motions[FIndex] = 0;
                BlockControl.Weights[FIndex] = 0.0;
            }
        }
        Synchronize([this] { UpdateWeight(); });
    } catch (...) {
        // The publish step itself failed: the cleared slot goes out with the next publish
        // step of any port.
    }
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
        if (SlotValid(FIndex)) {
            BlockControl.Connected[FIndex] = 0;
            BlockControl.Motions[FIndex] = 0;
            BlockControl.Weights[FIndex] = 0.0;
        }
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

void TCommHardThread::UpdateWeight()
{
    // Main thread only. Never makes a synchronised call or waits for a thread while it holds
    // the lock: the TCP thread takes the same lock to read the totals.
    if (!WeightLock)
        return;
    TLockGuard guard(*WeightLock);
    try {
        BlockControl.AllConnected = AllTrue(BlockControl.Connected);
        BlockControl.Weight = SumValues(BlockControl.Weights);
        BlockControl.AnyMotion = AnyTrue(BlockControl.Motions);
        COLORREF colour = !BlockControl.AllConnected ? RGB(128, 0, 0)
                          : BlockControl.AnyMotion   ? RGB(128, 128, 128)
                                                     : GetSysColor(COLOR_WINDOWTEXT);
        if (PXSrv)
            PXSrv->PaintWeight(W(TDM::FormatWeight(BlockControl.Weight)), colour);
    } catch (...) {
        // The totals and the label keep what was assigned before the failure.
    }
}
