// Tenzo-Izmeritel BU 4263 weighing unit: it sends 3-byte packed-decimal frames by itself,
// with no start byte, end byte or checksum. The first byte carries a sign marker in its low
// nibble (0xE positive, 0xF negative) that no digit byte has, which is how frames are found
// in the stream. Five digits give the displayed figure; the port's DTR line is raised; the
// software motion filter judges the weights.
#pragma once
#include "server/drivers/FrameProtocol.h"
#include "server/drivers/MotionFilter.h"

class TTenzoProtocol : public IFrameProtocol {
public:
    explicit TTenzoProtocol(const TPortSettings& settings);

    bool Dtr() const override { return true; }
    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return frame.size() == 3; }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 2; }

    // The weight in tonnes of a frame (marker byte first), signed by FSign; nullopt when
    // one of its five digit nibbles is above 9.
    std::optional<double> ParseWeight(const std::string& frame) const;

    uint16_t Divider() const { return FDivider; }
    const TTenzoMotion& MotionFilter() const { return FMotionFilter; }

private:
    int32_t FSign = 0;  // from the marker of the frame being cut; 0 until one was seen
    uint32_t FTimeOutMs;
    uint16_t FDivider;
    TTenzoMotion FMotionFilter;
};
