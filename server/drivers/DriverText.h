// Small text helpers that several indicator models share: the strict reading of an
// indicator's number with "." as decimal point (never the system's regional settings),
// the character sets the drivers clean frames with, and the watchdog interval of a model's
// time-out key.
#pragma once
#include "common/QStrings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TPortSettings;

// An optional leading "-", then digits with at most one "." among them, at least one digit;
// nothing else (no blanks, no exponent, no "+"). "." is the decimal point whatever the
// locale. nullopt when the text is not such a number or is too large for a double.
std::optional<double> ParseDecimal(std::string_view text);

// The one number of an indicator's display text. Other characters (blanks, the unit, status
// letters) may stand around it, but the digits must make up one number: an optional sign
// ("-" or "+", blanks may follow it), then digits with at most one "." among them. nullopt
// when there is no digit, or when a digit, "." or sign stands anywhere else in the text
// ("7  1234 KG", "12-3", "1.2.3", "50 KG 3"): such a text is garbled and means no weight.
std::optional<double> ParseSingleNumber(std::string_view text);

// Printable ASCII, codes 32 to 126.
const TCharSet& PrintableChars();
// "-", "." and the ten digits: what an indicator's number is made of.
const TCharSet& NumberChars();
// The ten digits.
const TCharSet& DigitChars();

// Upper-cases the Windows-1251 letters of `text` in place.
void UpperCase1251(std::string& text);

// Receive watchdog in milliseconds from a time-out key in seconds: key x 1000 in unsigned
// 32-bit arithmetic (a negative or huge key wraps as the timer's interval would), or
// `fallbackMs` when the key is missing or not a decimal integer.
uint32_t TimeOutKeyMs(const TPortSettings& settings, std::string_view key, uint32_t fallbackMs);
