// The driver thread frame shared by the seven indicator drivers: one object per configured
// COM port that owns the port, the receive buffer and its lock, the receive watchdog and a
// worker thread that cuts frames, decodes them through the model's protocol, writes the
// port's slot of BlockControl and publishes the totals on the main thread.
#pragma once
#include <cstdint>
#include <memory>

class TPortSettings;

class TCommHardThread {
public:
    virtual ~TCommHardThread();           // stops the thread, closes the port, waits
    // Opens the serial port; false when it cannot be opened.
    virtual bool OpenPort() = 0;
protected:
    TCommHardThread() = default;
};

// Creates the driver of a model number 0 to 6 for slot `index` on "COM<comNumber>"; nullptr
// for any other model. The thread runs when this returns; the port is not opened yet.
std::unique_ptr<TCommHardThread> CreateCommHardThread(int model, int32_t index, uint8_t comNumber,
                                                      const TPortSettings& config);
