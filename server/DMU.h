// The data module: the shared weighing state BlockControl, the placement storage of the
// server's windows, the weight text of the main window's label and the port loader that
// starts one driver thread per configured COM port.
#pragma once
#include <windows.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "server/DMUConfig.h"
#include "server/IniConfigReader.h"
#include "server/drivers/CommHardThread.h"
#include "win/CritSec.h"
#include "win/Placement.h"

extern RBlockControl BlockControl;
using TCommHardThreadList = std::vector<std::unique_ptr<TCommHardThread>>;

class TDM {
public:
    TDM();                      // zeroes the totals of BlockControl
    TPlacementStorage AppIniFileStorage;

    // Shows the total weight (the label's text and colour); main thread, under the weight lock.
    using TWeightPainter = std::function<void(const std::wstring& text, COLORREF colour)>;
    // Reads PonderixSrv.conf and starts the drivers into `list`. Their slots are written under
    // `weightLock`, every publish step of theirs ends in `paint`, and a driver's failure goes
    // to `onFailure` (main thread, once per driver). True when at least one port opened and
    // none failed. Shows its own messages.
    bool StartComThreads(TCommHardThreadList& list, TCriticalSection& weightLock, TWeightPainter paint,
                         TFailureSink onFailure);
    // "0.00" with the system's decimal separator.
    static std::string FormatWeight(double value);
    // Reads the system's decimal separator again (on WM_SETTINGCHANGE).
    static void RefreshDecimalSeparator();
};

extern TDM* DM;

// Where the server's windows keep their places; nullptr while there is no data module.
inline TPlacementStorage* AppPlacementStorage() { return DM ? &DM->AppIniFileStorage : nullptr; }
