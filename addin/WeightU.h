// PLACEHOLDER for the weight window: just enough for the weight method to link and for its
// tests to run. The real window (live weight, validation, position file, About link)
// replaces this file and WeightU.cpp; the public members below are what the weight method uses.
#pragma once
#include <cstdint>
#include <string>

#include "win/Forms.h"

class TfrmWeight : public TForm {
public:
    TfrmWeight();
    // Arms the window's client for FHost:FPort: 0, or -2 when the client cannot be armed.
    int32_t StartClient();

    double FWeight = 0;        // tonnes, valid after the modal result mrOk
    double FMinWeight = 0;     // tonnes
    std::string FHost;         // Windows-1251
    uint16_t FPort = 0;

private:
    TLabel* FTarget;
};

// The weight window of the running weight call.
extern TfrmWeight* frmWeight;
