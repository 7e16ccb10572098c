// Accepting a weight: the order of the checks, the minimum in tonnes, the texts of the
// refusals byte for byte in Windows-1251, and when the wait window decides.
#include "addin/WeightVerdict.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>

TEST(CheckWeight, FirstFailingCheckDecides)
{
    struct Case {
        bool connected, online, motion;
        const char* caption;
        double minWeight;
        int32_t code;
        double weight;
    } cases[] = {
        {false, false, true, "abc", 5, wrNoServer, 0},
        {false, true, false, "12,34", 0, wrNoServer, 0},
        {true, false, true, "abc", 5, wrNoUnits, 0},
        {true, false, false, "0,00", 0, wrNoUnits, 0},    // the label after six misses
        {true, true, true, "abc", 5, wrMotion, 0},
        {true, true, true, "12,34", 0, wrMotion, 0},
        {true, true, false, "--,--", 5, wrBadWeight, 0},
        {true, true, false, ".", 0, wrBadWeight, 0},      // waiting dots
        {true, true, false, "12.34", 0, wrBadWeight, 0},
        {true, true, false, "", 0, wrBadWeight, 0},
        {true, true, false, "1,49", 1.5, wrBelowMinimum, 0},
        {true, true, false, "0,45", 0.5, wrBelowMinimum, 0},
        {true, true, false, "-0,01", 0, wrBelowMinimum, 0},
        {true, true, false, "1,50", 1.5, 0, 1.5},         // equal to the minimum
        {true, true, false, "0,00", 0, 0, 0},
        {true, true, false, "12,34", 0, 0, 12.34},
        {true, true, false, "1234567,80", 1000, 0, 1234567.8},
    };
    for (const auto& c : cases) {
        const TVerdict v = CheckWeight({c.connected, c.online, c.motion, c.caption, c.minWeight});
        EXPECT_EQ(v.Code, c.code) << c.caption << " min " << c.minWeight;
        EXPECT_EQ(v.Weight, c.weight) << c.caption;
    }
}

TEST(CheckWeight, WeightEqualToTheMinimumInKilogramsIsAccepted)
{
    // The minimum comes in whole kilograms, the weight as text with two decimals: a weight
    // of exactly the minimum must never be refused by rounding, one 10 kg less always is.
    for (int32_t kg = 10; kg <= 200000; kg += 10) {
        auto text = [](int32_t grams10) {   // tens of kilograms as "t,hh"
            const std::string hundredths = std::to_string(100 + grams10 % 100).substr(1);
            return std::to_string(grams10 / 100) + "," + hundredths;
        };
        const std::string equal = text(kg / 10);
        const std::string below = text(kg / 10 - 1);
        const double min = MinimumTonnes(kg);
        ASSERT_EQ(CheckWeight({true, true, false, equal, min}).Code, 0) << equal << " kg " << kg;
        ASSERT_EQ(CheckWeight({true, true, false, below, min}).Code, wrBelowMinimum) << below << " kg " << kg;
    }
}

TEST(MinimumTonnes, KilogramsToTonnesWithoutNegatives)
{
    struct Case {
        int32_t kg;
        double tonnes;
    } cases[] = {
        {-5, 0}, {INT32_MIN, 0}, {0, 0}, {1, 0.001}, {500, 0.5}, {1500, 1.5}, {INT32_MAX, 2147483.647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinimumTonnes(c.kg), c.tonnes) << c.kg;
}

TEST(RefusalTexts, WeightWindowAndWaitWindow)
{
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {wrNoServer, "Отсутствует связь с сервером PonderixSrv."},
        {wrNoUnits, "Нет информации от блока весов."},
        {wrMotion, "Дождитесь фиксации веса."},
        {wrBadWeight, "Ошибка декодирования веса."},
        {wrBelowMinimum, "Вес должен быть больше или равен 1,50 т."},
        {0, ""}, {wrCancelled, ""}, {wrNoClient, ""}, {1, ""}, {-8, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WeightWindowMessage(c.code, 1.5, ','), c.text) << c.code;
        if (c.code != wrNoServer) {
            EXPECT_EQ(WaitVerdictMessage(c.code, 1.5, ',', "scales", 8080), c.text) << c.code;
        }
    }
    // The wait window's box names where it looked; the port as the script passed it.
    EXPECT_EQ(WaitVerdictMessage(wrNoServer, 0, ',', "scales.local", 70000),
              "Отсутствует связь с сервером PonderixSrv.\r\nХост: scales.local Порт: 70000");
    EXPECT_EQ(NoClientMessage("192.168.0.5", -1), "Не могу создать TCP клиента.\r\nХост: 192.168.0.5 Порт: -1");
    EXPECT_EQ(NoClientMessage("", 8080), "Не могу создать TCP клиента.\r\nХост:  Порт: 8080");

    // The minimum in the system's own separator, rounded to two decimals.
    EXPECT_EQ(WeightWindowMessage(wrBelowMinimum, 0.5, '.'), "Вес должен быть больше или равен 0.50 т.");
    EXPECT_EQ(WaitVerdictMessage(wrBelowMinimum, 0.005, ',', "h", 1), "Вес должен быть больше или равен 0,01 т.");
    EXPECT_EQ(WeightWindowMessage(wrBelowMinimum, 2147483.647, ','),
              "Вес должен быть больше или равен 2147483,65 т.");

    // Windows-1251 bytes, one byte a letter: "Дождитесь".
    EXPECT_EQ(WeightWindowMessage(wrMotion, 0, ',').substr(0, 9), "\xC4\xEE\xE6\xE4\xE8\xF2\xE5\xF1\xFC");
}

// The wait window's result is a weight of any size or a code: only the five codes have a
// box. A weight is never narrowed to an integer on the way (2^32 - 3 would be -3 in 32 bits).
TEST(RefusalTexts, WaitWindowBoxIsChosenFromTheWholeResult)
{
    const double results[] = {
        2147483647.0, 2147483648.0, 4294967293.0, 4294967296.0 - 7, 9007199254740989.0, 1e300,
        -2147483651.0, -4294967299.0, -3.5, -7.25, 0.5, 3.0, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    for (const double result : results)
        EXPECT_EQ(WaitVerdictMessage(result, 1.5, ',', "scales", 8080), "") << result;
    EXPECT_EQ(WaitVerdictMessage(-3.0, 1.5, ',', "h", 1), "Отсутствует связь с сервером PonderixSrv.\r\nХост: h Порт: 1");
    EXPECT_EQ(WaitVerdictMessage(-7.0, 1.5, ',', "h", 1), "Вес должен быть больше или равен 1,50 т.");
}

TEST(WaitTick, DecidesWhenGoodOrAtTheFifteenthTick)
{
    for (int32_t tick = 0; tick <= 14; ++tick) {
        for (int state = 0; state < 8; ++state) {
            const bool connected = state & 1, online = state & 2, motion = state & 4;
            const bool good = connected && online && !motion;
            EXPECT_EQ(WaitTickDecides(tick, connected, online, motion), good || tick == 14)
                << "tick " << tick << " state " << state;
        }
    }
    // Never good: the window re-arms 14 times and decides at the fifteenth tick, 5250 ms.
    int32_t count = 0;
    int ticks = 1;
    while (!WaitTickDecides(count, true, true, true)) {
        ++count;
        ++ticks;
    }
    EXPECT_EQ(ticks * 350, 5250);
}
