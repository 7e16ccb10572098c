// Framing, weight text and display decisions of the add-in's weight label.
#include "addin/WeightDisplay.h"
#include <charconv>
#include <exception>
#include "common/CryptLib.h"
#include "common/DailyKey.h"

namespace {
// A packet is a few dozen characters; a "{" followed by more than this is no packet.
constexpr size_t MaxPending = 4096;
// Display steps in a row without a frame before the weight counts as lost.
constexpr int32_t MaxMisses = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps only a packet that is still arriving: the text from the last "{" on.
void KeepPending(std::string& buffer)
{
    size_t open = buffer.rfind('{');
    if (open == std::string::npos || buffer.size() - open > MaxPending)
        buffer.clear();
    else
        buffer.erase(0, open);
}

// The span of a number: blanks, sign, digits with an optional "," part, optional exponent,
// blanks. Empty optional when the text is not such a number.
std::optional<std::string> NumberText(std::string_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    std::string_view t = text.substr(b, e - b);
    size_t i = 0;
    std::string out;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        out += t[i++] == '-' ? "-" : "";
    size_t digits = 0;
    while (i < t.size() && IsDigit(t[i]))
        out += t[i++], ++digits;
    if (i < t.size() && t[i] == ',') {
        out += '.';
        ++i;
        while (i < t.size() && IsDigit(t[i]))
            out += t[i++], ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            out += t[i++];
        size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i]))
            out += t[i++], ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    return out;
}
}

std::string ExtractFrame(std::string& buffer)
{
    if (buffer.size() <= 2)
        return {};
    size_t close = buffer.rfind('}');
    if (close != std::string::npos) {
        size_t open = close == 0 ? std::string::npos : buffer.rfind('{', close - 1);
        if (open != std::string::npos) {
            std::string frame = buffer.substr(open + 1, close - open - 1);
            buffer.erase(0, close + 1);
            KeepPending(buffer);
            return frame;
        }
        buffer.erase(0, close + 1);
    }
    KeepPending(buffer);
    return {};
}

std::optional<double> ParseWeight(std::string_view text)
{
    std::optional<std::string> number = NumberText(text);
    if (!number)
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(number->data(), number->data() + number->size(), value);
    if (error != std::errc() || end != number->data() + number->size())
        return std::nullopt;
    return value;
}

bool IsValidWeight(std::string_view text)
{
    return ParseWeight(text).has_value();
}

std::optional<TShow> DisplayFrame(TDisplayState& state, const std::string& frame, TCryptLib& crypt,
                                  const TLocalDate& today)
{
    if (frame.size() < 3) {
        if (state.MissCount < INT32_MAX)
            ++state.MissCount;
        if (state.MissCount <= MaxMisses)
            return std::nullopt;
        state.Online = false;
        state.Motion = false;
        return TShow{TWeightColour::Maroon, "0,00"};
    }
    try {
        SetDailyKey(crypt, today);
        std::string text = crypt.DecryptString(frame);
        state.Online = !text.empty() && text[0] == 'C';
        state.Motion = text.size() > 1 && text[1] == 'M';
        std::string weight = text.size() > 2 ? text.substr(2) : std::string();
        state.MissCount = 0;
        if (!IsValidWeight(weight))
            return TShow{TWeightColour::Maroon, "--,--"};
        if (!state.Online)
            return TShow{TWeightColour::Maroon, weight};
        if (state.Motion)
            return TShow{TWeightColour::Gray, weight};
        return TShow{TWeightColour::WindowText, weight};
    } catch (const std::exception&) {
        return TShow{TWeightColour::Maroon, "--,--"};
    }
}

TShow WaitingDisplay(TDisplayState& state, std::string_view currentCaption)
{
    state.Online = false;
    state.Motion = false;
    if (currentCaption.find('.') != std::string_view::npos && currentCaption.size() <= 10)
        return TShow{TWeightColour::Silver, std::string(currentCaption) + "."};
    return TShow{TWeightColour::Silver, "."};
}
