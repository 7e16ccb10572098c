// The per-day key of the weight stream, built by server and add-in alike from their own
// local date: the day number counts days from 30 December 1899 (the OLE Automation date,
// proleptic Gregorian calendar), the password is the date as "dd.mm.yyyy".
#include "common/DailyKey.h"

#include <cstdio>
#include <ctime>

#include "common/CryptLib.h"

namespace {
// Days from 1 January 1970 in the proleptic Gregorian calendar, for any year: eras of
// 400 years (146097 days) make the leap-year rule exact without a table.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

constexpr int64_t OleEpochFromUnixEpoch = 25569;   // 30.12.1899 .. 01.01.1970
}

int32_t DayNumber(const TLocalDate& date)
{
    return static_cast<int32_t>(DaysFromCivil(date.Year, date.Month, date.Day) + OleEpochFromUnixEpoch);
}

std::string DateText(const TLocalDate& date)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", date.Day, date.Month, date.Year);
    return text;
}

TLocalDate LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return TLocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SetDailyKey(TCryptLib& crypt, const TLocalDate& date)
{
    crypt.SetAddKey(DayNumber(date));
    crypt.SetPassword(DateText(date));
}
