// Text helpers shared by the indicator protocols; see DriverText.h.
#include "server/drivers/DriverText.h"

#include "server/PortSettings.h"

#include <charconv>

std::optional<double> ParseDecimal(std::string_view text)
{
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '-')
        ++pos;
    int digits = 0;
    int points = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1)
        return std::nullopt;
    // The text is now a plain fixed-point number, which from_chars reads exactly and
    // without looking at any locale.
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

namespace {

TCharSet MakeRange(int first, int last)
{
    TCharSet set;
    for (int c = first; c <= last; ++c)
        set.set(static_cast<size_t>(c));
    return set;
}

} // namespace

const TCharSet& PrintableChars()
{
    static const TCharSet set = MakeRange(32, 126);
    return set;
}

const TCharSet& NumberChars()
{
    static const TCharSet set = MakeCharSet("-.0123456789");
    return set;
}

const TCharSet& DigitChars()
{
    static const TCharSet set = MakeCharSet("0123456789");
    return set;
}

void UpperCase1251(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(UpperCaseTable1251[static_cast<unsigned char>(c)]);
}

uint32_t TimeOutKeyMs(const TPortSettings& settings, std::string_view key, uint32_t fallbackMs)
{
    std::optional<int32_t> seconds = settings.Int(key);
    if (!seconds)
        return fallbackMs;
    return static_cast<uint32_t>(*seconds) * 1000u;
}
