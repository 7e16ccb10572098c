// Accepting a weight: the checks that the weight window runs when the user presses
// "Принять" and the wait window runs on its deciding tick, the result codes of the weight
// method, the texts that tell the user why a weight was refused, and the wait window's
// rule for when to decide.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Result codes of the weight method.
enum : int32_t {
    wrCancelled = -1,      // a window was closed without accepting (the wait window: before its verdict)
    wrNoClient = -2,       // the TCP client could not be started
    wrNoServer = -3,       // not connected to the weight server
    wrNoUnits = -4,        // connected, but not every weighing unit delivers data
    wrMotion = -5,         // the weight is moving
    wrBadWeight = -6,      // the shown text is no number
    wrBelowMinimum = -7,   // the weight is below the minimum
};

struct TWeightCheck {
    bool Connected;            // the client's connection is open
    bool Online;               // the client thread's flags
    bool Motion;
    std::string_view Caption;  // what the weight label shows
    double MinWeight;          // tonnes
};

struct TVerdict {
    int32_t Code;    // 0 = accepted; else one of wrNoServer..wrBelowMinimum
    double Weight;   // tonnes when accepted, 0 otherwise
};

// The first failing check decides: not connected, not online, motion, the caption is no
// number, the number is below the minimum (a weight equal to the minimum is accepted).
TVerdict CheckWeight(const TWeightCheck& c);

// The weight window's refusal for codes -3..-7 (Windows-1251); empty for other codes. The
// minimum is written with two decimals and the system's decimal separator.
std::string WeightWindowMessage(int32_t code, double minWeight, char decimalSeparator);
// The weight method's box after the wait window, by its result: as above for the codes,
// except that -3 also names the host and the port as the script passed them. Empty for a
// result with no box (an accepted weight of any size, -1, -2).
std::string WaitVerdictMessage(double result, double minWeight, char decimalSeparator, std::string_view host,
                               int32_t port);
// The weight method's box when the TCP client cannot be started (code -2).
std::string NoClientMessage(std::string_view host, int32_t port);

// The wait window's 350 ms tick. It re-arms while its count of re-armed ticks is 13 or less
// and the client is not yet connected, online and stable; otherwise it decides now. So it
// decides at the first good tick, or at the fifteenth whatever the state.
bool WaitTickDecides(int32_t tickCount, bool connected, bool online, bool motion);

// The script's minimum in kilograms as tonnes; a negative minimum counts as 0.
double MinimumTonnes(int32_t minimumKg);
