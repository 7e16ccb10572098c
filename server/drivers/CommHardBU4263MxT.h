// BU-4263-M weighing unit: a polled unit. Every BU4253MX_INTERVAL_WEIGHT milliseconds the
// driver sends a fixed 6-byte request; the unit answers with 6-byte frames
// "#", C, L, H, S, "$" holding a 24-bit two's-complement reading (L + 256 H, S 0x00 or
// 0xFF) that is the displayed figure without its decimal point. The frame has no motion
// mark, so the software motion filter judges the weights.
#pragma once
#include "server/drivers/FrameProtocol.h"
#include "server/drivers/MotionFilter.h"

#include <string>
#include <string_view>

// The bytes that a hexadecimal text spells, two digits a byte; an odd last digit is
// ignored; empty when any pair is not hexadecimal.
std::string HexToStr(std::string_view hex);

class TBU4263MxProtocol : public IFrameProtocol {
public:
    explicit TBU4263MxProtocol(const TPortSettings& settings);

    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return frame.size() == 3; }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    uint32_t RequestPeriodMs() const override { return FRequestPeriodMs; }
    std::string Request() const override;
    size_t BufferBound() const override { return 5; }

    // The weight in tonnes of the three bytes L, H, S.
    double ParseWeight(const std::string& frame) const;

    uint16_t Divider() const { return FDivider; }
    const TBU4263MxMotion& MotionFilter() const { return FMotionFilter; }

    static constexpr const char* RequestHex = "233003330024";

private:
    uint32_t FTimeOutMs;
    uint32_t FRequestPeriodMs;
    uint16_t FDivider;
    TBU4263MxMotion FMotionFilter;
};
