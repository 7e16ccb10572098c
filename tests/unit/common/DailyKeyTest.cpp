// The daily key: the OLE Automation day count and the "dd.mm.yyyy" text, on both sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "common/PxError.h"

TEST(DailyKey, DayNumberAndText)
{
    struct Case {
        TLocalDate date;
        int32_t day;
        const char* text;
    };
    const Case cases[] = {
        {{1899, 12, 30}, 0, "30.12.1899"},
        {{1899, 12, 31}, 1, "31.12.1899"},
        {{1900, 1, 1}, 2, "01.01.1900"},
        {{1900, 2, 28}, 60, "28.02.1900"},   // 1900 is no leap year
        {{1900, 3, 1}, 61, "01.03.1900"},
        {{1970, 1, 1}, 25569, "01.01.1970"},
        {{2000, 2, 29}, 36585, "29.02.2000"},
        {{2000, 3, 1}, 36586, "01.03.2000"},
        {{2024, 2, 29}, 45351, "29.02.2024"},
        {{2026, 12, 12}, 46368, "12.12.2026"},
        {{1, 1, 1}, -693593, "01.01.0001"},
        {{9999, 12, 31}, 2958465, "31.12.9999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DayNumber(c.date), c.day) << c.text;
        EXPECT_EQ(DateText(c.date), c.text);
    }
}

TEST(DailyKey, ConsecutiveDaysCountOnByOne)
{
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t expected = DayNumber({1899, 12, 31});
    for (int year = 1900; year <= 2400; ++year) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        for (int month = 1; month <= 12; ++month) {
            const int days = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
            for (int day = 1; day <= days; ++day)
                ASSERT_EQ(DayNumber({year, month, day}), ++expected) << day << '.' << month << '.' << year;
        }
    }
}

TEST(DailyKey, SetDailyKeySetsBothKeys)
{
    TCryptLib crypt;
    SetDailyKey(crypt, {2026, 12, 12});
    EXPECT_EQ(crypt.AddKey(), 46368);
    EXPECT_EQ(crypt.Password(), "12.12.2026");
    EXPECT_EQ(crypt.MultKey(), 3178);   // set once by the caller, not per day
}

namespace {

// Puts the process into the time zone given as a TZ rule ("AAA-14" is 14 hours east of UTC,
// without summer time) and back into its own zone when it goes.
class TZoneScope {
public:
    explicit TZoneScope(const char* rule)
    {
        const char* old = std::getenv("TZ");
        FHadZone = old != nullptr;
        if (old)
            FOldZone = old;
        Set(rule);
    }
    ~TZoneScope() { Set(FHadZone ? FOldZone.c_str() : nullptr); }
    TZoneScope(const TZoneScope&) = delete;
    TZoneScope& operator=(const TZoneScope&) = delete;

private:
    static void Set(const char* rule)
    {
#ifdef _WIN32
        _putenv_s("TZ", rule ? rule : "");
        _tzset();
#else
        if (rule)
            setenv("TZ", rule, 1);
        else
            unsetenv("TZ");
        tzset();
#endif
    }
    bool FHadZone = false;
    std::string FOldZone;
};

// The calendar date of a moment given in seconds since 1 January 1970 UTC, shifted by a
// zone's offset: counted forward a year and then a month at a time, without the C library.
TLocalDate DateAt(std::time_t utcSeconds, int offsetHours)
{
    int64_t days = (static_cast<int64_t>(utcSeconds) + offsetHours * 3600) / 86400;
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    TLocalDate date{1970, 1, 1};
    while (days >= (leap(date.Year) ? 366 : 365))
        days -= leap(date.Year) ? 366 : 365, ++date.Year;
    while (days >= monthDays[date.Month - 1] + (date.Month == 2 && leap(date.Year) ? 1 : 0))
        days -= monthDays[date.Month - 1] + (date.Month == 2 && leap(date.Year) ? 1 : 0), ++date.Month;
    date.Day = static_cast<int>(days) + 1;
    return date;
}

bool SameDate(const TLocalDate& a, const TLocalDate& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

} // namespace

TEST(DailyKey, LocalTodayIsTheDateOfTheLocalZone)
{
    // 14 hours east and 12 hours west of UTC are never on the same date, so a date taken
    // from UTC, or from any one fixed zone, cannot pass both.
    struct Case {
        const char* rule;
        int offsetHours;
    };
    const Case cases[] = {{"AAA-14", 14}, {"BBB+12", -12}};
    for (const Case& c : cases) {
        TZoneScope zone(c.rule);
        const std::time_t before = std::time(nullptr);
        const TLocalDate today = LocalToday();
        const std::time_t after = std::time(nullptr);
        const TLocalDate expected = DateAt(before, c.offsetHours);
        if (!SameDate(expected, DateAt(after, c.offsetHours)))
            GTEST_SKIP() << "midnight passed in " << c.rule << " while the date was read";
        EXPECT_EQ(today.Year, expected.Year) << c.rule;
        EXPECT_EQ(today.Month, expected.Month) << c.rule;
        EXPECT_EQ(today.Day, expected.Day) << c.rule;
    }
}
