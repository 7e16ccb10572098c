// The software motion filter; see MotionFilter.h.
#include "server/drivers/MotionFilter.h"

#include <charconv>
#include <cmath>

double RoundTo15Digits(double value)
{
    if (!std::isfinite(value))
        return value;
    // Shortest exact decimal round trip through 15 significant digits, locale-free.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    if (ec != std::errc())
        return value;
    double rounded = value;
    std::from_chars(text, end, rounded, std::chars_format::general);
    return rounded;
}

bool TSoftMotionFilter::IsMotion(double weight)
{
    if (!FEnabled)
        return false;

    FValues.push_back(RoundTo15Digits(weight));
    if (FValues.size() < static_cast<size_t>(FArrayCount > 0 ? FArrayCount : 0))
        return true;  // still filling: not yet enough weights to call the load stable

    // FArrayCount of 0 or less empties the window on every call.
    while (!FValues.empty() && static_cast<int64_t>(FValues.size()) > FArrayCount)
        FValues.pop_front();
    if (FValues.size() <= 1)
        return false;

    double lowest = FValues.front();
    double highest = FValues.front();
    for (double value : FValues) {
        // A weight that is no number cannot be judged: report motion until it has left
        // the window.
        if (!std::isfinite(value))
            return true;
        if (value < lowest)
            lowest = value;
        if (value > highest)
            highest = value;
    }
    // The weights are decimal readings; their binary difference can land a hair above the
    // decimal one (12.49 t - 12.34 t gives 150.00000000000034 kg). Rounded to the
    // milligram, a spread of exactly the limit stays stable.
    double spreadKg = std::round((highest - lowest) * 1000.0 * 1e6) / 1e6;
    return spreadKg > static_cast<double>(FDifference);
}
