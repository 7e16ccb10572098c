// The "0.00" pattern of weights. The rounding is decided on the decimal digits the value
// shows with 15 significant digits, not on its exact binary value: a scale's 12345 kg is
// 12.345 t, stored as 12.3449999..., and must still read "12,35". Also the strict reading
// of a whole decimal integer.
#include "common/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

std::string FormatFixed2(double value, char decimalSeparator)
{
    // No number to show: the usual names, never digits that could pass for a weight.
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";

    // d.dddddddddddddde±x: 15 significant digits, correctly rounded and the same on every
    // platform (std::to_chars does not depend on the C runtime).
    char shown[64];
    const auto conversion = std::to_chars(shown, shown + sizeof shown, std::fabs(value),
                                          std::chars_format::scientific, 14);
    *conversion.ptr = '\0';
    std::string digits;   // the 15 significant digits
    for (const char* p = shown; *p != 'e'; ++p)
        if (*p != '.')
            digits.push_back(*p);
    const int exponent = std::atoi(std::strchr(shown, 'e') + 1);

    // Hundredths as a digit string: the value times 100 has exponent + 3 integer digits.
    // Digits past the 15 shown are zeros, so 1e20 reads 100000000000000000000,00: never an
    // exponent form, which no reader of a weight would expect.
    const int integerDigits = exponent + 3;
    std::string hundredths;
    if (integerDigits >= static_cast<int>(digits.size())) {
        hundredths = digits + std::string(integerDigits - digits.size(), '0');
    } else if (integerDigits >= 0) {
        hundredths.assign(1, '0').append(digits, 0, integerDigits);
        // A half or more of the last kept digit goes up: away from zero, as the sign is apart.
        if (digits[integerDigits] >= '5') {
            std::size_t i = hundredths.size();
            while (hundredths[--i] == '9')
                hundredths[i] = '0';
            ++hundredths[i];
        }
    } else {
        hundredths = "0";
    }

    const std::size_t firstNonZero = hundredths.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
        return std::string("0") + decimalSeparator + "00";   // no "-0,00"
    hundredths.erase(0, firstNonZero);
    if (hundredths.size() < 3)
        hundredths.insert(0, 3 - hundredths.size(), '0');

    std::string text;
    if (value < 0)
        text.push_back('-');
    text.append(hundredths, 0, hundredths.size() - 2);
    text.push_back(decimalSeparator);
    text.append(hundredths, hundredths.size() - 2, 2);
    return text;
}

std::optional<int32_t> ParseStrictInt(std::string_view text, TIntOverflow overflow)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;
    // The magnitude may reach 2^31, which fits only with a minus sign (INT32_MIN); beyond
    // that it stays at 2^31 + 1, which fits neither way.
    constexpr int64_t beyond = int64_t(std::numeric_limits<int32_t>::max()) + 2;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), beyond);
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
        if (overflow == TIntOverflow::Reject)
            return std::nullopt;
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}
