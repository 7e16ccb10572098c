// Software motion detection for the indicators whose frames carry no motion mark
// (BU-4263-M and Tenzo-Izmeritel BU 4263): a window of the port's most recent weights;
// the load counts as moving while the window fills and whenever the spread between its
// highest and lowest weight exceeds a limit in kilograms. One behaviour under the two
// class names of the drivers; each driver owns its own instance. Used by the driver thread
// only, so it has no lock.
#pragma once
#include <cstdint>
#include <deque>

class TSoftMotionFilter {
public:
    // Set once by the owning driver before its thread starts.
    int32_t FArrayCount = 0;   // window size
    int32_t FDifference = 0;   // largest stable spread, kilograms
    bool FEnabled = false;

    // Feeds one weight in tonnes and answers whether the port is in motion.
    bool IsMotion(double weight);

    // The window, oldest first (for tests).
    const std::deque<double>& Values() const { return FValues; }

private:
    // Each weight is kept rounded to 15 significant digits, the precision of the text
    // form the readings used to be compared in. Kept as numbers, the window no longer
    // depends on the regional decimal separator.
    std::deque<double> FValues;
};

class TBU4263MxMotion : public TSoftMotionFilter {};
class TTenzoMotion : public TSoftMotionFilter {};

// `value` rounded to 15 significant decimal digits.
double RoundTo15Digits(double value);
