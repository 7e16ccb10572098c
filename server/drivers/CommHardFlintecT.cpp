// Flintec FT protocol: message cutting and decoding; see CommHardFlintecT.h.
#include "server/drivers/CommHardFlintecT.h"

#include "server/PortSettings.h"
#include "server/drivers/DriverText.h"

std::string ExtractStxCrFrame(std::string& buffer, size_t minLength, size_t maxLength)
{
    if (buffer.size() <= minLength)
        return {};
    size_t p = buffer.find('\x02');
    size_t q = buffer.find('\r');
    if (q == std::string::npos) {
        if (buffer.size() > maxLength)
            buffer.clear();  // an STX whose CR never came, or noise
        return {};
    }
    std::string frame;
    if (p != std::string::npos && p < q)
        frame = buffer.substr(p + 1, q - p - 1);
    // A CR with no STX in front of it ends nothing: it goes with what precedes it.
    buffer.erase(0, q + 1);
    return frame;
}

TFlintecProtocol::TFlintecProtocol(const TPortSettings& settings)
    : FMotionEnabled(settings.Flag("FLINTEC_FT_MOTION")),
      FWeightUnit(settings.IntDef("FLINTEC_FT_ED", 0)),
      FTimeOutMs(TimeOutKeyMs(settings, "FLINTEC_FT_TIME_OUT", 3000))
{
}

// A message is 17 bytes; it is cut once at least one byte of the next one is there.
std::string TFlintecProtocol::ExtractFrame(std::string& buffer)
{
    return ExtractStxCrFrame(buffer, 17, 50);
}

std::optional<TFrameResult> TFlintecProtocol::Decode(const std::string& frame)
{
    if (frame.size() != 15)
        return std::nullopt;
    unsigned char status1 = static_cast<unsigned char>(frame[0]);
    unsigned char status2 = static_cast<unsigned char>(frame[1]);

    std::string digits = frame.substr(3, 6);
    KeepCharsInSet(digits, DigitChars());
    if (digits.empty())
        return std::nullopt;  // a weight field without a digit is no reading
    TFrameResult result;
    if (FMotionEnabled)
        result.Motion = (status2 & 8) != 0;
    double sign = (status2 & 2) != 0 ? -1.0 : 1.0;
    // Decimal-point code: 3 to 7 put the point in front of the last 1 to 5 digits.
    int code = status1 & 7;
    if (code >= 3) {
        size_t decimals = static_cast<size_t>(code - 2);
        if (digits.size() < decimals + 1)
            digits.insert(0, decimals + 1 - digits.size(), '0');
        digits.insert(digits.size() - decimals, 1, '.');
    }
    std::optional<double> number = ParseDecimal(digits);
    if (!number)
        return std::nullopt;
    double weight = *number * sign;
    result.Weight = FWeightUnit == 0 ? weight / 1000.0 : weight;
    return result;
}
