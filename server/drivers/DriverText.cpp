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

std::optional<double> ParseSingleNumber(std::string_view text)
{
    constexpr std::string_view numberChars = "+-.0123456789";
    size_t pos = text.find_first_of(numberChars);
    if (pos == std::string_view::npos)
        return std::nullopt;
    bool negative = false;
    if (text[pos] == '-' || text[pos] == '+') {
        negative = text[pos] == '-';
        pos = text.find_first_not_of(' ', pos + 1);
        if (pos == std::string_view::npos)
            return std::nullopt;
    }
    size_t end = text.find_first_not_of(".0123456789", pos);
    if (end == std::string_view::npos)
        end = text.size();
    if (text.find_first_of(numberChars, end) != std::string_view::npos)
        return std::nullopt;   // a second number, or a sign behind the digits
    std::optional<double> value = ParseDecimal(text.substr(pos, end - pos));
    if (value && negative)
        *value = -*value;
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
