// The configuration frame's file rules and cell texts, without Windows.
#include "server/ui/frConfigModel.h"

TConfigData ReadConfigData(const TConfigReader& ini)
{
    TConfigData data;
    data.TCPServerPort = ini.ReadInteger("Setting", "TCPServerPort", DefaultTCPServerPort);
    data.Records = ReadPortRecords(ini);
    return data;
}

bool WriteConfigData(TConfigWriter& out, int32_t tcpPort, std::span<const TPortRecord> records)
{
    if (!out.WriteInteger("Setting", "TCPServerPort", tcpPort))
        return false;
    if (!out.WriteInteger("Setting", "ComCount", static_cast<int32_t>(records.size())))
        return false;
    for (size_t n = 0; n < records.size(); ++n) {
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
    static const wchar_t* const texts[] = {
        L"Модуль весов БУ-4263-М(1,2,3)",
        L"Модуль весов WE2110",
        L"Модуль весов CAS CI-XXXX",
        L"Модуль весов Микросим 0601-Б",
        L"Модуль весов Тензо-Измеритель БУ 4263",
        L"Модуль весов Flintec FT-XX",
        L"Модуль весов RiceLake 520-XX",
    };
    if (hardwareType < 0 || hardwareType > 6)
        return {};
    return texts[hardwareType];
}
