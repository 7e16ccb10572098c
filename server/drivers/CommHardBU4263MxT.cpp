// BU-4263-M protocol: request, frame cutting and decoding; see CommHardBU4263MxT.h.
#include "server/drivers/CommHardBU4263MxT.h"

#include "common/HexDigits.h"
#include "server/PortSettings.h"
#include "server/drivers/DriverText.h"

namespace {

uint16_t DividerOf(const std::string& floatKey)
{
    if (floatKey == "1")
        return 10;
    if (floatKey == "3")
        return 1000;
    return 100;
}

} // namespace

std::string HexToStr(std::string_view hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int byte = HexPairValue(hex[i], hex[i + 1]);
        if (byte < 0)
            return {};
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

TBU4263MxProtocol::TBU4263MxProtocol(const TPortSettings& settings)
    : FTimeOutMs(TimeOutKeyMs(settings, "BU4253MX_TIME_OUT", 5000)),
      FRequestPeriodMs(static_cast<uint32_t>(settings.IntDef("BU4253MX_INTERVAL_WEIGHT", 0))),
      FDivider(DividerOf(settings.Value("BU4253MX_FLOAT")))
{
    FMotionFilter.FEnabled = settings.Flag("BU4263MX_MOTION");
    FMotionFilter.FArrayCount = settings.IntDef("BU4253MX_ARRAY_COUNT", 5);
    FMotionFilter.FDifference = settings.IntDef("BU4253MX_DIFFERENCE", 150);
}

std::string TBU4263MxProtocol::Request() const
{
    return HexToStr(RequestHex);
}

// A frame needs six bytes; the "#" is searched first and the fixed offsets behind it are
// checked, so a stray "#" costs only itself and what lies in front of it.
std::string TBU4263MxProtocol::ExtractFrame(std::string& buffer)
{
    if (buffer.size() <= 5)
        return {};
    size_t p = buffer.find('#');
    if (p == std::string::npos) {
        buffer.clear();
        return {};
    }
    if (buffer.size() - p - 1 < 5) {
        buffer.erase(0, p);  // keep the "#" and wait for the rest of its frame
        return {};
    }
    char c = buffer[p + 1];
    unsigned char sign = static_cast<unsigned char>(buffer[p + 4]);
    bool valid = buffer[p + 5] == '$' && (c == 'J' || c == 'M' || c == 'N' || c == 'Q') &&
                 (sign == 0x00 || sign == 0xFF);
    if (!valid) {
        buffer.erase(0, p + 1);
        return {};
    }
    std::string frame = buffer.substr(p + 2, 3);
    buffer.erase(0, p + 6);
    return frame;
}

double TBU4263MxProtocol::ParseWeight(const std::string& frame) const
{
    if (frame.size() < 3)
        return 0.0;
    int32_t value = static_cast<unsigned char>(frame[0]) + 256 * static_cast<unsigned char>(frame[1]);
    if (frame[2] != 0)
        value -= 65536;
    return static_cast<double>(value) / FDivider;
}

std::optional<TFrameResult> TBU4263MxProtocol::Decode(const std::string& frame)
{
    // Every cut frame passed the tests of ExtractFrame: its three bytes always read.
    TFrameResult result;
    result.Weight = ParseWeight(frame);
    result.Motion = FMotionFilter.IsMotion(result.Weight);
    return result;
}
