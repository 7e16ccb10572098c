// Flintec FT indicator: it streams messages STX, 15 characters, CR. Status character 1
// carries the decimal-point code in its three lowest bits, status character 2 the sign
// (bit value 2) and motion (bit value 8); characters 4 to 9 hold the digits. The indicator
// shows kilograms or tonnes as set in FLINTEC_FT_ED.
#pragma once
#include "server/drivers/FrameProtocol.h"

class TFlintecProtocol : public IFrameProtocol {
public:
    explicit TFlintecProtocol(const TPortSettings& settings);

    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return frame.size() == 15; }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 50; }

    bool MotionEnabled() const { return FMotionEnabled; }
    int32_t WeightUnit() const { return FWeightUnit; }

private:
    bool FMotionEnabled;
    int32_t FWeightUnit;  // 0: kilograms, anything else: tonnes
    uint32_t FTimeOutMs;
};

// Cuts the text between the first STX and the first CR behind it once the buffer holds
// more than `minLength` characters, dropping everything through that CR; empties a buffer
// of more than `maxLength` characters without CR. Shared by the STX ... CR indicators.
std::string ExtractStxCrFrame(std::string& buffer, size_t minLength, size_t maxLength);
