// WE2110 protocol: frame cutting and decoding; see CommHardWE2110T.h.
#include "server/drivers/CommHardWE2110T.h"

#include "server/PortSettings.h"
#include "server/drivers/DriverText.h"

TWE2110Protocol::TWE2110Protocol(const TPortSettings& settings)
    : FMotionEnabled(settings.Flag("WE2110_MOTION")),
      FTimeOutMs(TimeOutKeyMs(settings, "WE2110_TIME_OUT", 3000))
{
    // The three marks are one setting: if any of them does not read, all three take the
    // indicator's factory marks STX ... ETX.
    std::optional<int32_t> start = settings.Int("WE2110_ST_CHR");
    std::optional<int32_t> end1 = settings.Int("WE2110_END_CH1");
    std::optional<int32_t> end2 = settings.Int("WE2110_END_CH2");
    if (!start || !end1 || !end2) {
        start = 2;
        end1 = 3;
        end2 = 0;
    }
    char startChar = static_cast<char>(*start & 0xFF);
    if (startChar != 0)
        FStartChars = startChar;
    FEndChars = static_cast<char>(*end1 & 0xFF);
    char end2Char = static_cast<char>(*end2 & 0xFF);
    if (end2Char != 0)
        FEndChars += end2Char;
}

std::string TWE2110Protocol::ExtractFrame(std::string& buffer)
{
    if (buffer.size() <= 9)
        return {};
    return FStartChars.empty() ? ExtractWithoutStart(buffer) : ExtractWithStart(buffer);
}

// Positions below are 0-based; npos means not found.
std::string TWE2110Protocol::ExtractWithStart(std::string& buffer)
{
    const size_t npos = std::string::npos;
    size_t s = buffer.find(FStartChars[0]);
    if (s == npos) {
        buffer.clear();
        return {};
    }
    size_t e = buffer.find(FEndChars);
    if (e == s) {
        // The start character is also the first end character. With a one-character end
        // mark it opens the frame and the frame's own end mark is the next one behind it.
        // With a two-character end mark, a start character followed by the second end
        // character is the end mark of a frame whose start was lost: it is dropped with
        // everything before it, as any end mark in front of a start character is.
        if (FEndChars.size() == 2) {
            buffer.erase(0, e + 2);
            return {};
        }
        e = buffer.find(FEndChars, s + 1);
    }
    if (e == npos && buffer.size() - s - 1 > 16) {
        buffer.clear();  // too long to be a frame: noise or a lost end mark
        return {};
    }
    if (e == npos || e < s) {
        buffer.erase(0, s);  // wait for the end mark; nothing before the start counts
        return {};
    }
    std::string frame = buffer.substr(s + 1, e - s - 1);
    buffer.erase(0, e + FEndChars.size());
    return frame;
}

std::string TWE2110Protocol::ExtractWithoutStart(std::string& buffer)
{
    size_t e = buffer.find(FEndChars);
    if (e == std::string::npos) {
        if (buffer.size() > 17) {
            buffer.clear();
            FTailPossible = true;   // what comes next may continue the thrown-away bytes
        }
        return {};
    }
    // Whatever came since the previous end mark is the frame, noise included.
    std::string frame = buffer.substr(0, e);
    buffer.erase(0, e + FEndChars.size());
    if (FTailPossible) {
        FTailPossible = false;
        return {};   // the bytes were taken out: the loop cuts the next frame at once
    }
    return frame;
}

std::optional<TFrameResult> TWE2110Protocol::Decode(const std::string& frame)
{
    std::string text = frame;
    KeepCharsInSet(text, PrintableChars());
    UpperCase1251(text);
    // The shown number, with its sign, blanks, unit and motion letter around it. A text whose
    // digits are not one number is garbled (noise joined to the frame, a lost byte).
    std::optional<double> number = ParseSingleNumber(text);
    if (!number)
        return std::nullopt;

    TFrameResult result;
    if (FMotionEnabled)
        result.Motion = text.find('M') != std::string::npos;

    enum { Kilograms, Pounds, Tonnes } unit;
    if (text.find(" KG") != std::string::npos)
        unit = Kilograms;
    else if (text.find(" LB") != std::string::npos)
        unit = Pounds;
    else if (text.find(" T") != std::string::npos)
        unit = Tonnes;
    else
        unit = text.find('.') != std::string::npos ? Tonnes : Kilograms;

    switch (unit) {
    case Kilograms: result.Weight = *number / 1000.0; break;
    case Pounds:    result.Weight = *number * 0.453599 / 1000.0; break;  // the indicator's factor
    case Tonnes:    result.Weight = *number; break;
    }
    return result;
}
