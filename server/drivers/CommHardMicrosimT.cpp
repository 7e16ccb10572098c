// Mikrosim 0601-B protocol: line cutting and decoding; see CommHardMicrosimT.h.
#include "server/drivers/CommHardMicrosimT.h"

#include "server/PortSettings.h"
#include "server/drivers/CommHardCasCIT.h"
#include "server/drivers/DriverText.h"

#include <iterator>

namespace {

// The rates of the port dialog's list, by position.
uint32_t BaudRateAt(int32_t position)
{
    static const uint32_t rates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400};
    uint32_t index = static_cast<uint32_t>(position) & 0xFF;
    return index < std::size(rates) ? rates[index] : 9600;
}

} // namespace

TMicrosimProtocol::TMicrosimProtocol(const TPortSettings& settings)
    : FMotionEnabled(settings.Flag("MICROSIM_0601_MOTION")),
      FTimeOutMs(TimeOutKeyMs(settings, "MICROSIM_0601_TIME_OUT", 3000)),
      FBaudRate(BaudRateAt(settings.IntDef("MICROSIM_0601_BAUD_RATE", 3)))
{
}

// A whole line with its CR LF is 15 characters: it is cut the moment its LF arrives.
std::string TMicrosimProtocol::ExtractFrame(std::string& buffer)
{
    return ExtractCrLfLine(buffer, 14, 25);
}

std::optional<TFrameResult> TMicrosimProtocol::Decode(const std::string& frame)
{
    if (frame.size() != 13)
        return std::nullopt;
    std::string line = frame;
    UpperCase1251(line);
    TFrameResult result;
    if (FMotionEnabled)
        result.Motion = line[9] == '?';
    if (line[10] != 'B' || line[12] != ' ')
        return result;  // not a weight the indicator offers for taking: 0

    std::string field = RemoveChar(std::string_view(line).substr(2, 7), ' ');
    // The field may carry a sign in front; "+" is a sign like "-".
    std::string_view digits = field;
    if (!digits.empty() && digits[0] == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits[0] == '-')
            return std::nullopt;  // two signs
    }
    std::optional<double> number = ParseDecimal(digits);
    if (!number)
        return std::nullopt;  // a garbled weight field is no reading
    result.Weight = *number;
    return result;
}
