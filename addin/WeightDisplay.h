// The add-in's reading of the weight stream without Win32: cutting packets out of the
// received text, the weight text test, and what the weight label shows after each display
// step (colour and text) together with the status flags of the last message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TCryptLib;
struct TLocalDate;

enum class TWeightColour { Silver, Maroon, Gray, WindowText };

// Takes the newest complete packet's inner text out of `buffer` and drops everything up to
// its "}"; text that can no longer become a packet is dropped too, so the buffer stays
// small. Empty when the buffer holds no complete packet (or an empty one).
std::string ExtractFrame(std::string& buffer);

// The weight text as the stream carries it: a number with "," as decimal separator.
bool IsValidWeight(std::string_view text);
std::optional<double> ParseWeight(std::string_view text);

// The flags of the last deciphered message and the display steps in a row without a frame.
struct TDisplayState {
    int32_t MissCount = 0;
    bool Online = false;
    bool Motion = false;
};

struct TShow {
    TWeightColour Colour;
    std::string Text;
};

// One display step with a connection: deciphers `frame` under the daily key of `today`
// and updates `state`. nullopt: leave the label as it is.
std::optional<TShow> DisplayFrame(TDisplayState& state, const std::string& frame, TCryptLib& crypt,
                                  const TLocalDate& today);
// One display step without a connection: one more waiting dot after `currentCaption`.
TShow WaitingDisplay(TDisplayState& state, std::string_view currentCaption);
