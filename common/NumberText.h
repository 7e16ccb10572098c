// Numbers as text. The "0.00" number pattern of weights: optional "-", at least one
// integer digit, no grouping, the given decimal separator, exactly two decimals. Rounds to
// the nearer value, a half away from zero, decided on the value as shown with 15
// significant digits (12.345 gives 12,35; 1.005 gives 1,01). A result that rounds to zero
// carries no sign. And the strict integer of the port settings and the INI files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string FormatFixed2(double value, char decimalSeparator);

// What a number beyond 32 bits gives: nothing, or the nearer end of the range (an edit
// field's typed value, which the field then holds within its own range).
enum class TIntOverflow { Reject, Saturate };

// Reads an optionally signed decimal integer that fills the whole text and fits 32 bits.
std::optional<int32_t> ParseStrictInt(std::string_view text, TIntOverflow overflow = TIntOverflow::Reject);
