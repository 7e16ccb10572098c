// The wait window: opened by the weight method when the script passes no caption. It shows
// the live weight for a few seconds and decides by itself on a 350 ms timer: the weight in
// tonnes, or a negative code that says what was wrong (-3 to -7).
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "addin/WeightVerdict.h"
#include "win/Forms.h"
#include "win/WinTimer.h"

// A timer with the framework's integer tag; the wait window counts its undecided ticks in it.
class TTaggedTimer : public TTimer {
public:
    using TTimer::TTimer;
    int Tag = 0;
};

class TfrmNoWin : public TForm {
public:
    // A tool window without a close command (CS_NOCLOSE, no system menu), on top, centred.
    TfrmNoWin();
    // FormDestroy: stops the timer and frees the client thread.
    ~TfrmNoWin() override;

    // Shows "." and starts the client thread on InfoLabel; 0, or -2 when the client cannot
    // be armed.
    int32_t StartClient();
    // Enables the timer: the first tick comes 350 ms after the show. When the timer cannot
    // be started the window decides at once.
    void FormShow();
    // One tick: wait for a good state for at most fourteen re-arms, then decide. A tick
    // that cannot re-arm decides at once.
    void TimerTimer();

    TLabel* InfoLabel = nullptr;
    std::unique_ptr<TTaggedTimer> Timer;

    double FWeight = 0, FMinWeight = 0;
    bool FDecided = false;   // the deciding tick has set FWeight
    std::string FHost;       // Windows-1251, as the script passed it
    uint16_t FPort = 0;

protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    // Starts the next tick; false, said once to the debugger, when the timer cannot start.
    bool StartTick();
    // The client's state now, as the checks of an acceptance take it (the caption left empty:
    // the label's text is the caller's to keep alive).
    TWeightCheck StateNow() const;
    // The verdict on the client's state now: FWeight, FDecided and the modal result.
    void Decide();
};

// The window of the running weight call (set by the weight method).
extern TfrmNoWin* frmNoWin;
