// CAS CI protocol: line cutting and decoding; see CommHardCasCIT.h.
#include "server/drivers/CommHardCasCIT.h"

#include "server/PortSettings.h"
#include "server/drivers/DriverText.h"

#include <limits>
#include <string_view>

std::string ExtractCrLfLine(std::string& buffer, size_t minLength, size_t maxLength)
{
    if (buffer.size() <= minLength)
        return {};
    size_t p = buffer.find("\r\n");
    if (p == std::string::npos) {
        if (buffer.size() > maxLength)
            buffer.clear();  // noise or a line whose end was lost
        return {};
    }
    std::string line = buffer.substr(0, p);
    buffer.erase(0, p + 2);
    return line;
}

TCasCIProtocol::TCasCIProtocol(const TPortSettings& settings)
    : FMotionEnabled(settings.Flag("CAS_MOTION")),
      FTimeOutMs(TimeOutKeyMs(settings, "CAS_TIME_OUT", 3000))
{
}

// A line is only cut once more than 21 characters are waiting, so a lone short line
// waits for the start of the next one.
std::string TCasCIProtocol::ExtractFrame(std::string& buffer)
{
    return ExtractCrLfLine(buffer, 21, 25);
}

namespace {

// The indicator's stability marks: the first field of every whole line.
constexpr std::string_view StabilityMarks[] = {"ST", "US"};

// The line begins with a stability mark and holds at least one more field in front of the
// weight field. A fragment that starts at a later field ("GS,NET,+ 1500 kg" after its "US,"
// was lost) has no stability mark: read as a line it would show a moving weight as stable.
bool HasStatusFields(const std::string& line)
{
    size_t first = line.find(',');
    if (first == std::string::npos)
        return false;
    std::string_view mark(line.data(), first);
    bool known = false;
    for (std::string_view m : StabilityMarks)
        known = known || mark == m;
    return known && line.find(',', first + 1) != std::string::npos;
}

} // namespace

std::optional<TFrameResult> TCasCIProtocol::Decode(const std::string& frame)
{
    std::string text = frame;
    KeepCharsInSet(text, PrintableChars());
    UpperCase1251(text);
    if (!HasStatusFields(text))
        return std::nullopt;
    TFrameResult result;
    if (FMotionEnabled)
        result.Motion = text.find("US") != std::string::npos;

    int32_t comma = FindLastBefore(",", text, std::numeric_limits<int32_t>::max());
    if (comma > 0)
        text.erase(0, static_cast<size_t>(comma));  // everything through the last ","
    bool kilograms = text.find("KG") != std::string::npos;

    KeepCharsInSet(text, NumberChars());
    std::optional<double> number = ParseDecimal(text);
    if (!number)
        return std::nullopt;  // no digit, two points, a "-" behind a digit
    result.Weight = kilograms ? *number / 1000.0 : *number;
    return result;
}
