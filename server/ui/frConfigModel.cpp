// The configuration frame's file rules and cell texts, without Windows.
#include "server/ui/frConfigModel.h"

TConfigData ReadConfigData(const TConfigReader& ini)
{
    TConfigData data;
    // ReadInteger's third argument is the value used when the key is missing.
    data.TCPServerPort = ini.ReadInteger("Setting", "TCPServerPort", DefaultTCPServerPort);
    data.Records = ReadPortRecords(ini);
    return data;
}

// ComCount is written before the records; SaveConfig reads it back from the new file to check it.
bool WriteConfigData(TConfigWriter& out, int32_t tcpPort, std::span<const TPortRecord> records)
{
    if (!out.WriteInteger("Setting", "TCPServerPort", tcpPort))
        return false;
    if (!out.WriteInteger("Setting", "ComCount", static_cast<int32_t>(records.size())))
        return false;
    for (size_t n = 0; n < records.size(); ++n) {
        // Sections are named by position: two records go to sections "0" and "1", with ComCount 2.
        std::string section = std::to_string(n);
        const TPortRecord& record = records[n];
        if (!out.WriteInteger(section, "ComPort", record.COM) ||
            !out.WriteInteger(section, "HardwareType", record.HardwareType) ||
            !out.WriteString(section, "Config", EncodeConfigText(record.Config)))
            return false;
    }
    return true;
}

std::wstring ComCellText(int32_t com)
{
    return L"COM" + std::to_wstring(com);
}

std::wstring HardwareTypeCellText(int32_t hardwareType)
{
    // Codes outside ModelNames are rejected before indexing, so a bad code in the file shows an
    // empty cell.
    if (hardwareType < 0 || hardwareType >= ModelCount)
        return {};
    return ModelNames[hardwareType].GridText;
}
