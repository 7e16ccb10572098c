// The software motion filter of the BU-4263-M and Tenzo drivers.
#include "server/drivers/MotionFilter.h"

#include "server/PortSettings.h"
#include "server/drivers/CommHardBU4263MxT.h"
#include "server/drivers/CommHardTenzoT.h"
#include "tests/unit/drivers/FrameLoopSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace {

TSoftMotionFilter Filter(int32_t count, int32_t difference, bool enabled = true)
{
    TSoftMotionFilter filter;
    filter.FArrayCount = count;
    filter.FDifference = difference;
    filter.FEnabled = enabled;
    return filter;
}

std::vector<bool> Feed(TSoftMotionFilter& filter, const std::vector<double>& weights)
{
    std::vector<bool> answers;
    for (double w : weights)
        answers.push_back(filter.IsMotion(w));
    return answers;
}

} // namespace

TEST(MotionFilter, OffAnswersNoMotionAndStoresNothing)
{
    TSoftMotionFilter filter = Filter(5, 150, false);
    EXPECT_EQ(Feed(filter, {1, 5, 9, 1, 100}), std::vector<bool>(5, false));
    EXPECT_TRUE(filter.Values().empty());
}

TEST(MotionFilter, Judges)
{
    struct Case {
        const char* name;
        int32_t count;
        int32_t difference;
        std::vector<double> weights;
        std::vector<bool> answers;
    };
    const Case cases[] = {
        {"window filling, then five equal weights are stable", 5, 150,
         {2, 2, 2, 2, 2, 2}, {true, true, true, true, false, false}},
        {"fifth weight judges all five", 5, 150,
         {1.0, 1.2, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, {true, true, true, true, true, true, false, false, false}},
        {"spread of exactly the limit is stable", 2, 500, {1.0, 1.5}, {true, false}},
        {"one kilogram above the limit moves", 2, 499, {1.0, 1.5}, {true, true}},
        // Readings as the units send them (hundredths or thousandths of a tonne): a spread of
        // exactly the limit is stable although the binary difference lands a hair above it.
        {"hundredths: 12.34 t to 12.49 t is exactly 150 kg", 2, 150, {12.34, 12.49}, {true, false}},
        {"hundredths: 0.02 t to 0.17 t is exactly 150 kg", 2, 150, {0.02, 0.17}, {true, false}},
        {"hundredths: 0.03 t to 0.04 t is exactly 10 kg", 2, 10, {0.03, 0.04}, {true, false}},
        {"thousandths: 1.001 t to 1.002 t is exactly 1 kg", 2, 1, {1.001, 1.002}, {true, false}},
        {"large readings: 9999.84 t to 9999.99 t is exactly 150 kg", 2, 150, {9999.84, 9999.99}, {true, false}},
        {"one reading step above the limit still moves", 2, 150, {12.34, 12.50}, {true, true}},
        {"one gram above the limit still moves", 2, 150, {1.0, 1.151}, {true, true}},
        {"window 2: only the last two weights count", 2, 100,
         {1.0, 5.0, 5.05, 5.2, 5.2}, {true, true, false, true, false}},
        {"window 1 never moves", 1, 0, {1, 100, -100}, {false, false, false}},
        {"window 0 never moves", 0, 0, {1, 100, -100}, {false, false, false}},
        {"negative window never moves", -3, 0, {1, 100}, {false, false}},
        {"negative limit: every judged window moves", 2, -1, {3, 3, 3}, {true, true, true}},
        {"mixed signs: plain maximum minus minimum", 3, 150,
         {-0.07, 0.07, 0.0, 0.08, 0.07}, {true, true, false, false, false}},
        {"mixed signs beyond the limit", 2, 150, {-0.1, 0.1}, {true, true}},
    };
    for (const Case& c : cases) {
        TSoftMotionFilter filter = Filter(c.count, c.difference);
        EXPECT_EQ(Feed(filter, c.weights), c.answers) << c.name;
    }
}

TEST(MotionFilter, WindowKeepsTheNewestWeights)
{
    TSoftMotionFilter filter = Filter(3, 150);
    Feed(filter, {1, 2, 3, 4, 5});
    EXPECT_EQ(std::vector<double>(filter.Values().begin(), filter.Values().end()),
              (std::vector<double>{3, 4, 5}));
    TSoftMotionFilter emptied = Filter(0, 150);
    Feed(emptied, {1, 2});
    EXPECT_TRUE(emptied.Values().empty());
}

TEST(MotionFilter, WindowSurvivesATimeOut)
{
    // The driver feeds the same filter before and after the port fell silent: the first
    // window-size-minus-one weights after a jump of the load are judged with the old ones.
    TSoftMotionFilter filter = Filter(5, 150);
    Feed(filter, {10, 10, 10, 10, 10});
    EXPECT_EQ(Feed(filter, {12, 12, 12, 12, 12, 12}),
              (std::vector<bool>{true, true, true, true, false, false}));
}

TEST(MotionFilter, KeepsFifteenSignificantDigits)
{
    // Readings that differ only beyond the 15th significant digit are the same weight.
    EXPECT_EQ(RoundTo15Digits(0.1 + 0.2), 0.3);
    EXPECT_EQ(RoundTo15Digits(12.3456789012345678), 12.3456789012346);
    EXPECT_EQ(RoundTo15Digits(-655.35), -655.35);
    EXPECT_EQ(RoundTo15Digits(0.0), 0.0);
    TSoftMotionFilter filter = Filter(2, 0);
    Feed(filter, {0.3});
    EXPECT_FALSE(filter.IsMotion(0.1 + 0.2));  // 0.30000000000000004 is 0.3 in the window
}

namespace {

// The C library's numeric locale switched to one with a decimal comma for the life of the
// object, as Windows' regional settings can switch it under a running server.
class TDecimalCommaLocale {
public:
    TDecimalCommaLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        FSaved = current ? current : "C";
#ifdef _WIN32
        const char* name = "Russian_Russia.1251";
#else
        const char* name = "ru_RU.UTF-8";   // scripts/setup builds it
#endif
        FName = name;
        FActive = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~TDecimalCommaLocale() { std::setlocale(LC_NUMERIC, FSaved.c_str()); }
    bool Active() const { return FActive; }
    const std::string& Name() const { return FName; }

private:
    std::string FSaved;
    std::string FName;
    bool FActive = false;
};

} // namespace

TEST(MotionFilter, RegionalDecimalSeparatorChangesNothing)
{
    // A window filled under one decimal separator is judged the same after the separator
    // changed: a window kept as text in the process's number format would no longer read
    // "1.25" back.
    TSoftMotionFilter filter = Filter(3, 150);
    Feed(filter, {1.25, 1.25});
    {
        TDecimalCommaLocale comma;
        ASSERT_TRUE(comma.Active()) << "the locale " << comma.Name() << " is missing";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        EXPECT_FALSE(filter.IsMotion(1.25));
        EXPECT_FALSE(filter.IsMotion(1.3));
        Feed(filter, {1.25, 1.25});
    }
    EXPECT_FALSE(filter.IsMotion(1.25));
}

TEST(MotionFilter, BothFilteredModelsJudgeAsTheSharedFilter)
{
    // The БУ-4263-М and the Тензо each set up their filter from their own keys and feed it
    // every weight they read: with the same settings, both must answer as the shared filter
    // fed the same weights.
    struct Case { const char* bu; const char* tenzo; int32_t count; int32_t difference; };
    const Case cases[] = {
        {"BU4263MX_MOTION=1\nBU4253MX_ARRAY_COUNT=2\nBU4253MX_DIFFERENCE=500",
         "TENZO_BU4263_MOTION=1\nTENZO_BU4263_ARRAY_COUNT=2\nTENZO_BU4263_DIFFERENCE=500", 2, 500},
        {"BU4263MX_MOTION=1", "TENZO_BU4263_MOTION=1", 5, 150},
        {"BU4263MX_MOTION=1\nBU4253MX_ARRAY_COUNT=3\nBU4253MX_DIFFERENCE=0",
         "TENZO_BU4263_MOTION=1\nTENZO_BU4263_ARRAY_COUNT=3\nTENZO_BU4263_DIFFERENCE=0", 3, 0},
    };
    const std::vector<int> readings = {100, 150, 250, 250, 250, 249, 250, 400, 400, 400, 400, 400, 400};
    for (const Case& c : cases) {
        TBU4263MxProtocol bu{TPortSettings(c.bu)};
        TTenzoProtocol tenzo{TPortSettings(c.tenzo)};
        TFrameLoopSim buLoop(bu), tenzoLoop(tenzo);
        TSoftMotionFilter shared = Filter(c.count, c.difference);
        std::vector<bool> expected;
        for (int r : readings) {
            expected.push_back(shared.IsMotion(r / 100.0));
            // БУ-4263-М: "#", C, L, H, S, "$"; Тензо: packed decimal digits behind a positive marker.
            buLoop.Feed(std::string{'#', 'J', static_cast<char>(r & 0xFF), static_cast<char>(r >> 8), '\0', '$'});
            tenzoLoop.Feed(std::string{static_cast<char>((r % 10) << 4 | 0xE),
                                       static_cast<char>((r / 100 % 10) << 4 | (r / 10 % 10)),
                                       static_cast<char>((r / 10000 % 10) << 4 | (r / 1000 % 10))});
        }
        ASSERT_EQ(buLoop.Published.size(), readings.size());
        ASSERT_EQ(tenzoLoop.Published.size(), readings.size());
        std::vector<bool> fromBu, fromTenzo;
        for (size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(buLoop.Published[i].Weight, readings[i] / 100.0);
            EXPECT_EQ(tenzoLoop.Published[i].Weight, readings[i] / 100.0);
            fromBu.push_back(buLoop.Published[i].Motion.value_or(false));
            fromTenzo.push_back(tenzoLoop.Published[i].Motion.value_or(false));
        }
        EXPECT_EQ(fromBu, expected) << c.bu;
        EXPECT_EQ(fromTenzo, expected) << c.tenzo;
        EXPECT_NE(std::count(expected.begin(), expected.end(), true), 0) << c.bu;
        EXPECT_NE(std::count(expected.begin(), expected.end(), false), 0) << c.bu;
    }
}
