// PonderixSrv.conf read through the profile functions, behind the small reader interface
// of the port loader: the server's loader and the settings dialog read the file alike.
#pragma once
#include <string>
#include "server/DMUConfig.h"
#include "win/IniFile.h"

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
