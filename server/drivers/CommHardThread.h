// The driver thread frame shared by the seven indicator drivers: one object per configured
// COM port that owns the port, the receive buffer and its lock, the receive watchdog and a
// worker thread that cuts frames, decodes them through the model's protocol, writes the
// port's slot and has the totals published on the main thread. The slot (entries of the
// shared BlockControl arrays and their lock) and the publish sink come from whoever creates
// the driver: the drivers know nothing of the main window or the data module.
//
// Threads: the constructor, OpenPort, the receive event, the watchdog and the destructor run
// on the main thread; Execute and the frame loop on the driver's own thread, which sleeps until
// it is woken: bytes arrive, a poll request is queued or the driver stops. A cycle that
// fails with an exception makes the port read as not connected, and the thread pauses a
// second before its next cycle. Failures (a cycle, the publish sink, the port's reader) go to
// the failure sink the owner gives, once per driver; later ones to the debugger output.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/drivers/FrameProtocol.h"
#include "win/CritSec.h"
#include "win/WinThread.h"

class TPortSettings;
class TComPort;
class TTimer;
struct RBlockControl;

// Where a driver writes its readings: entry `Index` of the slot arrays of `Block` (sized by
// the loader), guarded by `Lock`, the lock under which the totals are computed and read.
struct TDriverSlot {
    RBlockControl* Block = nullptr;
    TCriticalSection* Lock = nullptr;
    int32_t Index = 0;
};

// Called on the main thread after every change of a slot: recomputes the totals under the
// slot lock and shows them (UpdateTotals gives the label's colour). It must not make a
// synchronised call or wait for a driver while it holds the lock.
using TPublishSink = std::function<void()>;

// Called on the main thread with a failure the user should learn of. Neither the slot lock
// nor the driver's own lock is held.
using TFailureSink = std::function<void(const std::exception_ptr&)>;

class TCommHardThread : public TThread {
public:
    ~TCommHardThread() override;          // stops the thread, closes the port, waits
    // Opens the serial port; false when it cannot be opened, and OpenErrorText() tells why.
    virtual bool OpenPort();
    // Why the last OpenPort failed: the port's "error N: <system text>", or the error that
    // kept the port from being prepared; empty after an OpenPort that succeeded.
    const std::wstring& OpenErrorText() const { return FOpenError; }
    // Main thread, before OpenPort: where failures go (see TFailureSink). Without a sink they
    // go to the debugger output.
    void SetOnFailure(TFailureSink sink) { FFailureSink = std::move(sink); }

    // The totals of the publish step over every slot of every driver.
    static bool AllTrue(const std::vector<unsigned char>& values);    // empty: true
    static bool AnyTrue(const std::vector<unsigned char>& values);    // empty: false
    static double SumValues(const std::vector<double>& values);       // first to last
    // Under the slot lock: Weight, AllConnected and AnyMotion of `block` from its slots, and
    // the weight label's colour for them (maroon: a port without data, gray: in motion).
    static COLORREF UpdateTotals(RBlockControl& block);

protected:
    // Main thread. Builds the driver around the model's protocol (its keys already read):
    // resets the port's slot, creates the watchdog disabled and prepares, without opening,
    // the port "COM<comNumber>". The owner starts the thread afterwards.
    TCommHardThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                    std::unique_ptr<IFrameProtocol> protocol);

    // Stop flag, close the port, wait for the thread while serving its synchronised calls.
    // Every derived destructor calls it first, before its own members go; repeated calls do
    // nothing.
    void StopThread();
    // Makes the driver thread look at its work now (from any thread).
    void WakeUp();

    void Execute() override;
    // The polled model sends its queued request here, on the driver thread, before the frame
    // loop of each cycle.
    virtual void SendCommand() {}
    // Main thread: hands a failure to the failure sink, the first one only; later ones, and
    // one the sink itself fails on, go to the debugger output.
    void ReportError(const std::exception_ptr& error);

    TCriticalSection FLock;               // FBuffer (and the poll queue of the polled model)
    int32_t FIndex;
    std::unique_ptr<TComPort> FComPort;
    std::string FBuffer;
    std::atomic<bool> FStopping{false};
    std::unique_ptr<TTimer> FTimeOutTimer;
    std::unique_ptr<IFrameProtocol> FProtocol;

private:
    // One pass of the shared frame loop (FrameLoop.h) over the receive buffer: each reading
    // is written to the port's slot and published. True when the last, empty, cut still
    // dropped bytes: the rest of the buffer is then cut in the next cycle at once rather than
    // after the next receive.
    bool ProcessFrames();
    std::string ExtractFrame(bool& shrank);         // one cut under FLock
    void WriteSlot(const TFrameResult& result);     // driver thread, under FSlotLock
    void ClearSlot();                               // under FSlotLock: "no data"
    void UpdateWeight();                            // main thread: the publish sink
    void Publish();                       // main thread: the publish step of one frame
    // A cycle failed: clears the port's slot and publishes, so the port reads as not connected,
    // and reports the error (driver thread).
    void ReportFailure(const std::exception_ptr& error);
    // ReportError on the main thread, from the driver thread.
    void ReportFromThread(const std::exception_ptr& error);
    // The port's reader thread ended: the port reads as not connected (main thread).
    void ComPortReaderFailure(const std::exception_ptr& error);
    // Waits FailureBackOffMs, or less when the driver stops.
    void BackOff();
    static constexpr ULONGLONG FailureBackOffMs = 1000;
    void ComPortRxChar(int count);
    void TimeOutTimer();

    // The wake-up: a flag under a slim lock and a condition variable. Unlike an event they
    // need no trip through the system's object manager (Wine's wineserver), and a streaming
    // port wakes the thread for every frame.
    bool WaitWake(DWORD timeoutMs);       // false when the time ran out
    SRWLOCK FWakeLock = SRWLOCK_INIT;
    CONDITION_VARIABLE FWakeSignal = CONDITION_VARIABLE_INIT;
    bool FWakePending = false;            // auto reset: a wait consumes it
    // The watchdog runs on the main thread and is not restarted by every frame: the publish
    // step records its time and the timer, when it fires early, waits out the rest.
    uint32_t FTimeOutMs = 0;              // 0: never times out
    std::chrono::steady_clock::time_point FLastPublish;   // main thread: end of the last publish step
    // Between a frame's slot write (driver thread) and its publish step an expiry must not
    // clear the slot: the write marks the publish as pending under this lock.
    TCriticalSection FSlotLock;
    bool FPublishPending = false;
    bool FStopped = false;
    TDriverSlot FSlot;
    TPublishSink FPublishSink;
    TFailureSink FFailureSink;
    bool FFailureReported = false;        // main thread
    std::wstring FOpenError;              // main thread
    std::exception_ptr FCutFailure;       // driver thread: a cut failed, reported after the pass
};

// Creates the driver of a model number 0 to 6 for `slot` on "COM<comNumber>", publishing
// through `publish`; nullptr for any other model. The thread runs when this returns; the
// port is not opened yet.
std::unique_ptr<TCommHardThread> CreateCommHardThread(int model, const TDriverSlot& slot,
                                                      TPublishSink publish, uint8_t comNumber,
                                                      const TPortSettings& config);
