// CAS CI indicator: it streams its display as text lines ending in CR LF, fields separated
// by ",", the weight and its unit in the last field ("KG" for kilograms, anything else
// tonnes) and the letters "US" while the weight is unstable.
//
// A whole line starts with its status fields: the stability field ("ST", or "US" while
// unstable) and at least one more field before the weight field ("GS", "NT"). A line that
// lacks them, or starts with any other field, is the end of a line whose front was missed
// (the port opened in the middle of it, the buffer was emptied, a byte was dropped): its
// number may be cut short and its motion mark lost, so it is no reading.
#pragma once
#include "server/drivers/FrameProtocol.h"

class TCasCIProtocol : public IFrameProtocol {
public:
    explicit TCasCIProtocol(const TPortSettings& settings);

    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return !frame.empty(); }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 25; }

    bool MotionEnabled() const { return FMotionEnabled; }

private:
    bool FMotionEnabled;
    uint32_t FTimeOutMs;
};

// Cuts the text before the first CR LF once the buffer holds more than `minLength`
// characters; empties a buffer of more than `maxLength` characters without CR LF. Shared by
// the line-oriented indicators.
std::string ExtractCrLfLine(std::string& buffer, size_t minLength, size_t maxLength);
