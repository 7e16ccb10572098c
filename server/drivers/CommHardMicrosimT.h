// Mikrosim 0601-B indicator: it streams fixed-width lines of 13 characters ending in
// CR LF: the weight in tonnes in characters 3 to 9, "?" in character 10 while unstable,
// the mode letter "B" in character 11 and a blank in character 13 for a weight to take.
// The only model whose baud rate is a setting.
#pragma once
#include "server/drivers/FrameProtocol.h"

class TMicrosimProtocol : public IFrameProtocol {
public:
    explicit TMicrosimProtocol(const TPortSettings& settings);

    uint32_t BaudRate() const override { return FBaudRate; }
    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return frame.size() == 13; }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 25; }

    bool MotionEnabled() const { return FMotionEnabled; }

private:
    bool FMotionEnabled;
    uint32_t FTimeOutMs;
    uint32_t FBaudRate;
};
