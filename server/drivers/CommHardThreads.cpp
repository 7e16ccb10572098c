// The seven indicator drivers and their factory. Everything but the БУ-4263-М poll cycle is
// the frame's; the model's keys, port settings and frames come from its protocol.
#include "server/drivers/CommHardThreads.h"

#include "server/drivers/CommHardBU4263MxT.h"
#include "win/SerialPort.h"
#include "win/WinTimer.h"

TCommHardWE2110Thread::TCommHardWE2110Thread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htWE2110, config)) {}

TCommHardCasCIThread::TCommHardCasCIThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htCasCI, config)) {}

TCommHardMicrosimThread::TCommHardMicrosimThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htMicrosim, config)) {}

TCommHardTenzoThread::TCommHardTenzoThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htTenzo, config)) {}

TCommHardFlintecThread::TCommHardFlintecThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htFlintec, config)) {}

TCommHardRiceLakeThread::TCommHardRiceLakeThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htRiceLake, config)) {}

TCommHardBU4263MxThread::TCommHardBU4263MxThread(const TDriverSlot& slot, TPublishSink publish,
    uint8_t comNumber, const TPortSettings& config)
    : TCommHardThread(slot, std::move(publish), comNumber, CreateFrameProtocol(htBU4263Mx, config))
{
    FRequestTimer = std::make_unique<TTimer>([this] { RequestTimer(); });
    FRequestTimer->SetInterval(FProtocol->RequestPeriodMs());
}

TCommHardBU4263MxThread::~TCommHardBU4263MxThread()
{
    StopThread();
    FTimeOutTimer.reset();
    FRequestTimer.reset();
    FCommands.clear();
    FComPort.reset();
    FProtocol.reset();   // with it the motion filter
}

bool TCommHardBU4263MxThread::OpenPort()
{
    bool opened = TCommHardThread::OpenPort();
    if (opened && FRequestTimer->Interval() > 0)
        FRequestTimer->SetEnabled(true);
    return opened;
}

void TCommHardBU4263MxThread::RequestTimer()
{
    // The timer keeps running: its next period counts from this tick, and switching it off
    // and on again would cost three trips through the system on every poll.
    std::exception_ptr failure;
    {
        TLockGuard guard(FLock);
        try {
            if (FCommands.empty())
                FCommands.emplace_back(TBU4263MxProtocol::RequestHex);
        } catch (...) {
            // This period's request is lost; the polling goes on.
            failure = std::current_exception();
        }
    }
    if (failure)
        ReportError(failure);   // outside the lock: the sink may show a window
    WakeUp();
}

void TCommHardBU4263MxThread::SendCommand()
{
    // Read without the lock: only the main thread switches the timer.
    if (!FRequestTimer || !FRequestTimer->Enabled())
        return;
    std::string request;
    {
        TLockGuard guard(FLock);
        if (FCommands.empty())
            return;
        request = HexToStr(FCommands.front());
        FCommands.pop_front();
    }
    // The write blocks until the bytes are out, up to about two seconds on a stuck line. It
    // runs outside the lock: the receive event and the request timer take that lock on the
    // main thread, which must never wait for the line. A request that cannot be written is
    // gone.
    if (!request.empty() && FComPort && FComPort->Connected())
        FComPort->WriteStr(request);
}

std::unique_ptr<TCommHardThread> CreateCommHardThread(int model, const TDriverSlot& slot,
                                                      TPublishSink publish, uint8_t comNumber,
                                                      const TPortSettings& config)
{
    std::unique_ptr<TCommHardThread> driver;
    switch (model) {
    case htBU4263Mx: driver = std::make_unique<TCommHardBU4263MxThread>(slot, std::move(publish), comNumber, config); break;
    case htWE2110:   driver = std::make_unique<TCommHardWE2110Thread>(slot, std::move(publish), comNumber, config); break;
    case htCasCI:    driver = std::make_unique<TCommHardCasCIThread>(slot, std::move(publish), comNumber, config); break;
    case htMicrosim: driver = std::make_unique<TCommHardMicrosimThread>(slot, std::move(publish), comNumber, config); break;
    case htTenzo:    driver = std::make_unique<TCommHardTenzoThread>(slot, std::move(publish), comNumber, config); break;
    case htFlintec:  driver = std::make_unique<TCommHardFlintecThread>(slot, std::move(publish), comNumber, config); break;
    case htRiceLake: driver = std::make_unique<TCommHardRiceLakeThread>(slot, std::move(publish), comNumber, config); break;
    default:         return nullptr;
    }
    driver->Start();
    return driver;
}
