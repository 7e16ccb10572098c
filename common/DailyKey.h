// The key of the weight stream. Both ends set MultKey once to WeightMultKey and, before
// every packet, set AddKey to the day number of their local date and Password to that
// date as "dd.mm.yyyy". Both machines must therefore be on the same calendar date.
#pragma once
#include <cstdint>
#include <string>

class TCryptLib;

constexpr int32_t WeightMultKey = 53718264;

struct TLocalDate {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
};

// Days since 30 December 1899 (that day is 0, 1 January 1900 is 2): the OLE Automation count.
int32_t DayNumber(const TLocalDate& date);
// "dd.mm.yyyy": two-digit day and month, four-digit year.
std::string DateText(const TLocalDate& date);
// The machine's local date now.
TLocalDate LocalToday();
// AddKey := DayNumber, then Password := DateText.
void SetDailyKey(TCryptLib& crypt, const TLocalDate& date);
