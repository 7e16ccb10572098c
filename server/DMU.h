// The data module: the shared weighing state BlockControl, the placement storage of the
// server's windows, the weight text of the main window's label and the port loader that
// starts one driver thread per configured COM port.
#pragma once
#include <windows.h>
#include <string>
#include "server/DMUConfig.h"
#include "win/Placement.h"

#include "win/IniFile.h"

extern RBlockControl BlockControl;

// PonderixSrv.conf as the loader reads it, through the profile functions.
class TIniConfigReader : public TConfigReader {
public:
    explicit TIniConfigReader(std::wstring fileName) : FIni(std::move(fileName)) {}
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const override
    {
        return FIni.ReadInteger(section, key, def);
    }
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const override
    {
        return FIni.ReadString(section, key, def);
    }
    bool SectionExists(std::string_view section) const override { return FIni.SectionExists(section); }
    std::vector<std::string> SectionNames() const override { return FIni.ReadSections(); }

private:
    TIniFile FIni;
};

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
