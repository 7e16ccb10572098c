// Tenzo-Izmeritel BU 4263 protocol: frame cutting and decoding; see CommHardTenzoT.h.
#include "server/drivers/CommHardTenzoT.h"

#include "server/PortSettings.h"
#include "server/drivers/DriverText.h"

namespace {

bool IsMarker(unsigned char byte)
{
    return (byte & 0x0F) >= 0x0E;
}

} // namespace

TTenzoProtocol::TTenzoProtocol(const TPortSettings& settings)
    : FTimeOutMs(TimeOutKeyMs(settings, "TENZO_BU4263_TIME_OUT", 5000))
{
    FMotionFilter.FEnabled = settings.Flag("TENZO_BU4263_MOTION");
    FMotionFilter.FArrayCount = settings.IntDef("TENZO_BU4263_ARRAY_COUNT", 5);
    FMotionFilter.FDifference = settings.IntDef("TENZO_BU4263_DIFFERENCE", 150);
    std::string floatKey = settings.Value("TENZO_BU4263_FLOAT");
    FDivider = floatKey == "1" ? 10 : floatKey == "3" ? 1000 : 100;
}

// Realigns on the first marker byte. The two bytes behind it are taken untested: when a
// digit byte was lost, the next frame's marker ends up inside this frame, which then fails
// the digit test (a marker's low nibble is no digit) and gives no reading, and the marker
// after it realigns the stream.
std::string TTenzoProtocol::ExtractFrame(std::string& buffer)
{
    size_t marker = 0;
    while (marker < buffer.size() && !IsMarker(static_cast<unsigned char>(buffer[marker])))
        ++marker;
    if (marker == buffer.size()) {
        buffer.clear();
        return {};
    }
    FSign = 29 - 2 * (static_cast<unsigned char>(buffer[marker]) & 0x0F);
    buffer.erase(0, marker);
    if (buffer.size() < 3)
        return {};
    std::string frame = buffer.substr(0, 3);
    buffer.erase(0, 3);
    return frame;
}

std::optional<double> TTenzoProtocol::ParseWeight(const std::string& frame) const
{
    if (frame.size() < 3)
        return std::nullopt;
    auto byte = [&](int i) { return static_cast<unsigned char>(frame[i]); };
    // Ten-thousands down to units.
    const int nibbles[5] = {byte(2) >> 4, byte(2) & 0x0F, byte(1) >> 4, byte(1) & 0x0F, byte(0) >> 4};
    int32_t value = 0;
    for (int nibble : nibbles) {
        if (nibble > 9)
            return std::nullopt;  // not a decimal digit: a garbled frame or a lost byte
        value = value * 10 + nibble;
    }
    return static_cast<double>(value * FSign) / FDivider;
}

std::optional<TFrameResult> TTenzoProtocol::Decode(const std::string& frame)
{
    // A frame without a reading stays out of the motion filter's window as well.
    std::optional<double> weight = ParseWeight(frame);
    if (!weight)
        return std::nullopt;
    TFrameResult result;
    result.Weight = *weight;
    result.Motion = FMotionFilter.IsMotion(result.Weight);
    return result;
}
