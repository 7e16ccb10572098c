// The text of one weight message and its enciphered packet on the TCP stream:
// "C"/"X" (all units deliver data), "M"/"X" (motion), the total in tonnes as "0.00" with a
// decimal comma; the packet is "{" + upper-case hexadecimal of the enciphered text + "}".
#pragma once
#include <string>
#include <string_view>

class TCryptLib;
struct TLocalDate;

std::string WeightText(bool allConnected, bool anyMotion, double weight);
// Sets the daily key of `date` on `crypt` (whose MultKey is WeightMultKey) and enciphers.
std::string WeightPacket(TCryptLib& crypt, std::string_view weightText, const TLocalDate& date);
