// RiceLake 520 protocol: message cutting and decoding; see CommHardRiceLakeT.h.
#include "server/drivers/CommHardRiceLakeT.h"

#include "server/PortSettings.h"
#include "server/drivers/CommHardFlintecT.h"
#include "server/drivers/DriverText.h"

TRiceLakeProtocol::TRiceLakeProtocol(const TPortSettings& settings)
    : FMotionEnabled(settings.Flag("RICELAKE_MOTION")),
      FTimeOutMs(TimeOutKeyMs(settings, "RICELAKE_TIME_OUT", 3000))
{
}

// A message is 13 bytes, but it is cut only once more than 17 characters are waiting,
// that is after part of the next message has arrived.
std::string TRiceLakeProtocol::ExtractFrame(std::string& buffer)
{
    return ExtractStxCrFrame(buffer, 17, 30);
}

std::optional<TFrameResult> TRiceLakeProtocol::Decode(const std::string& frame)
{
    if (frame.size() != 11)
        return std::nullopt;
    std::string text = frame;
    UpperCase1251(text);
    TFrameResult result;
    if (FMotionEnabled)
        result.Motion = text[10] == 'M';
    double divisor = text[8] == 'K' ? 1000.0 : 1.0;
    KeepCharsInSet(text, NumberChars());
    std::optional<double> number = ParseDecimal(text);
    if (!number)
        return std::nullopt;  // no digit, two points, a "-" behind a digit: no reading
    result.Weight = *number / divisor;
    return result;
}
