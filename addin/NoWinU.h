// PLACEHOLDER for the wait window: just enough for the weight method to link and for its
// tests to run. The real window (live weight, decision timer) replaces this file and
// NoWinU.cpp; the public members below are what the weight method uses.
#pragma once
#include <cstdint>
#include <string>

#include "win/Forms.h"

class TfrmNoWin : public TForm {
public:
    TfrmNoWin();
    // Arms the window's client for FHost:FPort: 0, or -2 when the client cannot be armed.
    int32_t StartClient();

    double FWeight = 0;        // tonnes, or a result code -3 to -7, after the modal show
    double FMinWeight = 0;     // tonnes
    std::string FHost;         // Windows-1251
    uint16_t FPort = 0;

private:
    TLabel* FInfo;
};

// The wait window of the running weight call.
extern TfrmNoWin* frmNoWin;
