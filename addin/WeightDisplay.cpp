// Framing, deciphering and display rules of the add-in's weight label.
#include "addin/WeightDisplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "common/PxError.h"

namespace {

// Drops the oldest characters beyond the cap.
void KeepNewest(std::string& buffer)
{
    if (buffer.size() > ReceiveBufferCap)
        buffer.erase(0, buffer.size() - ReceiveBufferCap);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The label's captions while the weight is unusable.
constexpr const char* NoWeightText = "--,--";
constexpr const char* NoMessagesText = "0,00";
// Misses in a row that still leave the last weight on the label: the server sends once a
// second and the label is painted every 300 ms, so up to three steps a second find nothing.
constexpr int32_t MissesTolerated = 5;
constexpr std::size_t MaxDots = 11;

} // namespace

void AppendChunk(std::string& buffer, std::string_view chunk)
{
    if (chunk.size() >= ReceiveBufferCap) {
        buffer.assign(chunk.substr(chunk.size() - ReceiveBufferCap));
        return;
    }
    // Room first, then the chunk: the buffer never holds more than the cap.
    const std::size_t total = buffer.size() + chunk.size();
    if (total > ReceiveBufferCap)
        buffer.erase(0, total - ReceiveBufferCap);
    buffer.append(chunk);
}

std::string ExtractFrame(std::string& buffer)
{
    KeepNewest(buffer);
    if (buffer.size() <= 2)
        return {};

    // From the last "}" backwards: the first one whose nearest brace before it is a "{"
    // closes the newest complete packet.
    std::size_t close = buffer.rfind('}');
    while (close != std::string::npos && close > 0) {
        const std::size_t brace = buffer.find_last_of("{}", close - 1);
        if (brace == std::string::npos)
            break;
        if (buffer[brace] == '{') {
            std::string frame = buffer.substr(brace + 1, close - brace - 1);
            buffer.erase(0, close + 1);
            return frame;
        }
        close = brace;
    }

    // No complete packet: text without any "{" can never become one.
    if (buffer.find('{') == std::string::npos)
        buffer.clear();
    return {};
}

std::optional<double> ParseWeight(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;

    // The same number spelt for std::from_chars, which reads "." and never looks at the locale.
    std::string number;
    std::size_t i = begin;
    auto takeDigits = [&] {
        std::size_t count = 0;
        for (; i < end && IsDigit(text[i]); ++i, ++count)
            number.push_back(text[i]);
        return count;
    };
    auto takeSign = [&] {
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-')
                number.push_back('-');
            ++i;
        }
    };

    takeSign();
    std::size_t digits = takeDigits();
    if (i < end && text[i] == ',') {
        number.push_back('.');
        ++i;
        digits += takeDigits();
    }
    if (digits == 0)
        return std::nullopt;
    if (i < end && (text[i] == 'E' || text[i] == 'e')) {
        number.push_back('e');
        ++i;
        takeSign();
        if (takeDigits() == 0)
            return std::nullopt;
    }
    if (i != end)
        return std::nullopt;

    double value = 0;
    const char* first = number.data();
    const char* last = first + number.size();
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value == 0 ? 0.0 : value;
}

bool IsValidWeight(std::string_view text)
{
    return ParseWeight(text).has_value();
}

std::optional<TShow> DisplayFrame(TDisplayState& state, const std::string& frame, TCryptLib& crypt,
                                  const TLocalDate& today)
{
    if (frame.size() < 3) {
        // Not capped in meaning (every further miss repaints), only kept from overflowing.
        if (state.MissCount < std::numeric_limits<int32_t>::max())
            ++state.MissCount;
        if (state.MissCount <= MissesTolerated)
            return std::nullopt;
        state.Online = false;
        state.Motion = false;
        return TShow{TWeightColour::Maroon, NoMessagesText};
    }

    std::string text;
    try {
        SetDailyKey(crypt, today);
        text = crypt.DecryptString(frame);
    } catch (const EPonderix&) {
        // Not hexadecimal (or a date the key cannot be built from): nothing was read, so the
        // flags and the miss count stay as they were.
        return TShow{TWeightColour::Maroon, NoWeightText};
    }

    state.Online = !text.empty() && text[0] == 'C';
    state.Motion = text.size() >= 2 && text[1] == 'M';
    text.erase(0, std::min<std::size_t>(2, text.size()));
    state.MissCount = 0;

    if (!IsValidWeight(text))
        return TShow{TWeightColour::Maroon, NoWeightText};
    if (!state.Online)
        return TShow{TWeightColour::Maroon, std::move(text)};
    if (state.Motion)
        return TShow{TWeightColour::Gray, std::move(text)};
    return TShow{TWeightColour::WindowText, std::move(text)};
}

TShow WaitingDisplay(TDisplayState& state, std::string_view currentCaption)
{
    state.Online = false;
    state.Motion = false;
    if (currentCaption.find('.') != std::string_view::npos && currentCaption.size() < MaxDots)
        return TShow{TWeightColour::Silver, std::string(currentCaption) + "."};
    return TShow{TWeightColour::Silver, "."};
}
