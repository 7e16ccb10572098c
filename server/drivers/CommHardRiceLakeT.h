// RiceLake 520 indicator: it streams messages STX, 11 characters, CR. Character 9 "K" marks
// kilograms (anything else: tonnes), character 11 "M" motion; every "-", "." and digit of
// the message makes up the number.
#pragma once
#include "server/drivers/FrameProtocol.h"

class TRiceLakeProtocol : public IFrameProtocol {
public:
    explicit TRiceLakeProtocol(const TPortSettings& settings);

    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return frame.size() == 11; }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 30; }

    bool MotionEnabled() const { return FMotionEnabled; }

private:
    bool FMotionEnabled;
    uint32_t FTimeOutMs;
};
