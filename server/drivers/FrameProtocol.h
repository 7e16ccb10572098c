// What one indicator model adds to the driver frame: its port settings, its receive
// time-out, how a frame is cut from the receive buffer, which frames count, and how a
// frame becomes a weight in tonnes with, for some models, a motion state. Portable code:
// the Win32 driver thread (CommHardThread) runs it, the unit tests and fuzzers call it
// directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TPortSettings;

// The reading of one frame.
struct TFrameResult {
    double Weight = 0.0;               // tonnes
    std::optional<bool> Motion;        // set when the model writes the port's motion entry
};

class IFrameProtocol {
public:
    virtual ~IFrameProtocol() = default;

    virtual uint32_t BaudRate() const { return 9600; }
    virtual bool Dtr() const { return false; }
    // Receive watchdog in milliseconds; 0 switches it off.
    virtual uint32_t TimeOutMs() const = 0;

    // One cut (or one drop) from the receive buffer; the caller holds the buffer's lock.
    // Empty when no frame was cut, which ends the frame loop's cycle.
    virtual std::string ExtractFrame(std::string& buffer) = 0;
    // The model's accept test on a non-empty frame.
    virtual bool Accept(const std::string& frame) const = 0;
    // Decodes an accepted frame; never throws. For the two models with the software
    // motion filter, the filter's verdict is the Motion of the result. No result when the
    // frame's number cannot be read (garbled on the line, or the tail of a frame whose front
    // was missed): such a frame is no reading at all. It changes neither the weight nor the
    // connection nor the motion of the port and does not restart its receive watchdog, so a
    // port that sends nothing else falls silent like one that sends nothing.
    virtual std::optional<TFrameResult> Decode(const std::string& frame) = 0;

    // Polled models: the request and its period (0: never asks).
    virtual uint32_t RequestPeriodMs() const { return 0; }
    virtual std::string Request() const { return {}; }

    // Largest length the buffer keeps between two cuts (bytes appended later come on top).
    virtual size_t BufferBound() const = 0;
};

// The model numbers as stored under HardwareType.
enum THardwareType : int32_t {
    htBU4263Mx = 0, htWE2110 = 1, htCasCI = 2, htMicrosim = 3,
    htTenzo = 4, htFlintec = 5, htRiceLake = 6
};

// The protocol of a model number 0 to 6 (nullptr for any other), configured from the
// port's settings list.
std::unique_ptr<IFrameProtocol> CreateFrameProtocol(int model, const TPortSettings& settings);
