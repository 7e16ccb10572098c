// PonderixSrv.conf read through the profile functions, behind the small reader interface
// of the port loader: the server's loader, the broadcast thread and the settings dialog
// read the one file alike, at the one path ConfigFilePath gives.
#pragma once
#include <string>
#include "server/DMUConfig.h"
#include "win/IniFile.h"
#include "win/WinText.h"

namespace ConfigFileDetail {
inline std::wstring& PathOverride()
{
    static std::wstring path;
    return path;
}
}

// PonderixSrv.conf in the program's folder (another path only for tests).
inline std::wstring ConfigFilePath()
{
    const std::wstring& path = ConfigFileDetail::PathOverride();
    return path.empty() ? ProgramFolder() + L"PonderixSrv.conf" : path;
}
// An empty path returns to the program's folder.
inline void SetConfigFilePath(const std::wstring& path) { ConfigFileDetail::PathOverride() = path; }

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
