// What the add-in shows of the weight stream: cutting packets out of the received text,
// deciphering them with the daily key, the two status letters and the coloured weight text
// of the window's label, the waiting dots while there is no connection, and the reading of
// a weight text with a decimal comma. No Win32 here: the client thread calls these on the
// window's thread and paints what they return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TCryptLib;
struct TLocalDate;

enum class TWeightColour { Silver, Maroon, Gray, WindowText };

// Most characters the receive buffer keeps. A packet is "{" + hexadecimal of "CX" + weight +
// "}", about 20 to 30 characters; even the longest number a double can spell keeps a packet
// under 700. Older text beyond the cap can never be part of the newest usable packet.
constexpr std::size_t ReceiveBufferCap = 4096;

// Appends a received chunk to the buffer and keeps only its newest ReceiveBufferCap
// characters: a server that floods, or one that opens a packet and never closes it, costs
// at most the cap. A "{" cut off this way leaves its tail without an opening brace, so the
// over-long packet is dropped as text outside any packet, never deciphered.
void AppendChunk(std::string& buffer, std::string_view chunk);

// Takes the newest complete packet out of the buffer and returns the text between its
// braces; empty when there is none. A complete packet is a "{" and the next "}" with no
// brace between them. When one is found, it and everything before it leave the buffer
// (older packets of a burst are stale by then); text after it stays. A buffer of 2
// characters or fewer is left alone; a buffer with no "{" is emptied; a "{" still waiting
// for its "}" keeps the buffer as it is. A buffer above the cap loses its oldest text first.
std::string ExtractFrame(std::string& buffer);

// Reads a weight text: optional blanks, an optional sign, digits with "," as the decimal
// separator (no thousands separator, at least one digit), an optional exponent, optional
// blanks. The same whatever the process's locale. A number beyond the range of a double is
// no number. -0 reads as 0.
std::optional<double> ParseWeight(std::string_view text);
bool IsValidWeight(std::string_view text);

struct TDisplayState {
    int32_t MissCount = 0;   // display steps in a row without a usable frame
    bool Online = false;     // the last message's first letter was "C": every unit delivers data
    bool Motion = false;     // its second letter was "M": the weight is moving
};

struct TShow {
    TWeightColour Colour;
    std::string Text;   // Windows-1251
};

// One display step while connected, given the frame ExtractFrame returned. A frame of fewer
// than 3 characters is a miss: from the sixth miss in a row both flags clear and the label
// shows "0,00" in maroon (again at every further miss); before that std::nullopt, the label
// keeps what it shows. Otherwise the frame is deciphered with the daily key of `today`
// (`crypt`'s MultKey must be WeightMultKey, set once by its owner), the flags are taken from
// the first two letters, and the rest is shown exactly as received: maroon "--,--" when it
// is no number, maroon when not online, gray in motion, the window-text colour when stable.
// A frame that does not decipher shows maroon "--,--" and leaves the state unchanged.
std::optional<TShow> DisplayFrame(TDisplayState& state, const std::string& frame, TCryptLib& crypt,
                                  const TLocalDate& today);

// The display while not connected: both flags clear, silver, and the dots grow by one from
// the label's current caption up to 11, then start again at one (a caption without "." also
// restarts at one dot).
TShow WaitingDisplay(TDisplayState& state, std::string_view currentCaption);
