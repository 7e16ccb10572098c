// The daily key: the OLE Automation day count and the "dd.mm.yyyy" text, on both sides.
#include <gtest/gtest.h>

#include <ctime>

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

TEST(DailyKey, LocalTodayIsTheMachinesDate)
{
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    const TLocalDate today = LocalToday();
    // Read one after the other: only a midnight in between could tell them apart.
    if (local->tm_hour == 23 && local->tm_min == 59)
        GTEST_SKIP() << "too close to midnight";
    EXPECT_EQ(today.Year, local->tm_year + 1900);
    EXPECT_EQ(today.Month, local->tm_mon + 1);
    EXPECT_EQ(today.Day, local->tm_mday);
    EXPECT_EQ(DateText(today).size(), 10u);
}
