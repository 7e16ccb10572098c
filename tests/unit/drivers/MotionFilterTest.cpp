// The software motion filter of the BU-4263-M and Tenzo drivers.
#include "server/drivers/MotionFilter.h"

#include <gtest/gtest.h>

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

TEST(MotionFilter, RegionalDecimalSeparatorChangesNothing)
{
    // A window filled under one decimal separator is judged the same after Windows
    // switched to another one (here: the C library's locale).
    TSoftMotionFilter filter = Filter(3, 150);
    Feed(filter, {1.25, 1.25});
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
    EXPECT_FALSE(filter.IsMotion(1.25));
    EXPECT_FALSE(filter.IsMotion(1.3));
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_FALSE(filter.IsMotion(1.25));
}

TEST(MotionFilter, TheTwoDriverClassesBehaveAlike)
{
    TBU4263MxMotion bu;
    TTenzoMotion tenzo;
    for (TSoftMotionFilter* f : {static_cast<TSoftMotionFilter*>(&bu), static_cast<TSoftMotionFilter*>(&tenzo)}) {
        f->FEnabled = true;
        f->FArrayCount = 2;
        f->FDifference = 500;
    }
    for (double w : {1.0, 1.5, 2.5, 2.5})
        EXPECT_EQ(bu.IsMotion(w), tenzo.IsMotion(w)) << w;
}
