// Weight message and packet. The wire always carries a decimal comma, whatever the
// system's number settings are.
#include "server/WeightText.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "common/NumberText.h"

std::string WeightText(bool allConnected, bool anyMotion, double weight)
{
    std::string text;
    text += allConnected ? 'C' : 'X';
    text += anyMotion ? 'M' : 'X';
    text += FormatFixed2(weight, ',');
    return text;
}

std::string WeightPacket(TCryptLib& crypt, std::string_view weightText, const TLocalDate& date)
{
    // One reading of the date for both halves of the key, so a packet built at midnight
    // never mixes two dates.
    SetDailyKey(crypt, date);
    std::string packet(1, '{');
    packet += crypt.EncryptString(std::string(weightText));
    packet += '}';
    return packet;
}
