// The seven indicator drivers: the driver thread frame with each model's protocol. Six of
// them add nothing to the frame; the БУ-4263-М also polls its unit.
#pragma once
#include <deque>
#include <memory>
#include <string>

#include "server/drivers/CommHardThread.h"

class TTimer;

// Models that only listen to what the indicator streams.
class TCommHardWE2110Thread : public TCommHardThread {
public:
    TCommHardWE2110Thread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardWE2110Thread() override { StopThread(); }
};

class TCommHardCasCIThread : public TCommHardThread {
public:
    TCommHardCasCIThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardCasCIThread() override { StopThread(); }
};

class TCommHardMicrosimThread : public TCommHardThread {
public:
    TCommHardMicrosimThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardMicrosimThread() override { StopThread(); }
};

// Raises DTR; its protocol runs the software motion filter.
class TCommHardTenzoThread : public TCommHardThread {
public:
    TCommHardTenzoThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardTenzoThread() override { StopThread(); }
};

class TCommHardFlintecThread : public TCommHardThread {
public:
    TCommHardFlintecThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardFlintecThread() override { StopThread(); }
};

class TCommHardRiceLakeThread : public TCommHardThread {
public:
    TCommHardRiceLakeThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardRiceLakeThread() override { StopThread(); }
};

// The polled unit: every request period the main thread queues one request (never more than
// one waits), and the driver thread takes it from the queue under FLock and sends it, outside
// the lock, before its frame loop. Period 0: nothing is sent.
class TCommHardBU4263MxThread : public TCommHardThread {
public:
    TCommHardBU4263MxThread(const TDriverSlot& slot, TPublishSink publish, uint8_t comNumber,
                          const TPortSettings& config);
    ~TCommHardBU4263MxThread() override;
    // Also starts polling when the port opened and the period is above 0.
    bool OpenPort() override;

protected:
    void SendCommand() override;

private:
    void RequestTimer();

    std::unique_ptr<TTimer> FRequestTimer;
    std::deque<std::string> FCommands;    // hexadecimal request texts, oldest first; under FLock
};
