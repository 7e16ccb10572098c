// The data module: the shared weighing state BlockControl, the placement storage of the
// server's windows, the weight text of the main window's label and the port loader that
// starts one driver thread per configured COM port.
#pragma once
#include <windows.h>
#include <string>
#include "server/DMUConfig.h"
#include "server/IniConfigReader.h"
#include "win/Placement.h"

extern RBlockControl BlockControl;

class TDM {
public:
    TDM();                      // zeroes the totals of BlockControl
    TPlacementStorage AppIniFileStorage;

    // Reads PonderixSrv.conf and starts the drivers into PXSrv's list; true when at least
    // one port opened and none failed. Shows its own messages.
    bool StartComThreads();
    // "0.00" with the system's decimal separator.
    static std::string FormatWeight(double value);
    // Reads the system's decimal separator again (on WM_SETTINGCHANGE).
    static void RefreshDecimalSeparator();
};

extern TDM* DM;

// Where the server's windows keep their places; nullptr while there is no data module.
inline TPlacementStorage* AppPlacementStorage() { return DM ? &DM->AppIniFileStorage : nullptr; }
