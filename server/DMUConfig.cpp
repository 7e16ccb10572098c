// Config encoding and the port loader's section rules.
#include "server/DMUConfig.h"
#include "common/NumberText.h"
#include "server/PortSettings.h"
#include <algorithm>
#include <optional>

std::string EncodeConfigText(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            result += ';';
        else if (c != '\r')
            result += c;
    }
    return result;
}

std::string DecodeConfigText(std::string_view value)
{
    std::string result;
    result.reserve(value.size() + 8);
    for (char c : value) {
        if (c == ';')
            result += "\r\n";
        else
            result += c;
    }
    return result;
}

namespace {
// A section name that the loop "0" .. "N-1" would ask for: canonical decimal, no sign,
// no leading zero. Blanks around the name are the INI service's, not the name's.
std::optional<int32_t> SectionNumber(std::string_view name)
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    // The loop writes no sign and no leading zero; the digits themselves are the strict
    // integer's.
    if (name.empty() || name.front() == '-' || name.front() == '+' || (name.size() > 1 && name.front() == '0'))
        return std::nullopt;
    return ParseStrictInt(name);
}
}

std::vector<int32_t> PortSectionNumbers(const TConfigReader& ini, int32_t count)
{
    std::vector<int32_t> numbers;
    if (count <= 0)
        return numbers;
    for (const std::string& name : ini.SectionNames()) {
        auto n = SectionNumber(name);
        if (n && *n < count)
            numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::vector<TPortRecord> ReadPortRecords(const TConfigReader& ini)
{
    std::vector<TPortRecord> records;
    int32_t count = ini.ReadInteger("Setting", "ComCount", 0);
    for (int32_t number : PortSectionNumbers(ini, count)) {
        std::string section = std::to_string(number);
        if (!ini.SectionExists(section))
            continue;
        TPortRecord record;
        record.COM = ini.ReadInteger(section, "ComPort", -1);
        record.HardwareType = ini.ReadInteger(section, "HardwareType", -1);
        record.Config = DecodeConfigText(ini.ReadString(section, "Config", ""));
        records.push_back(std::move(record));
    }
    return records;
}

TLoadResult LoadPortSections(const TConfigReader& ini, RBlockControl& block, const TDriverStarter& startDriver)
{
    // First the sections that get a slot, with what their drivers need.
    struct TUsedSection {
        uint8_t ComNumber;
        uint8_t Model;
        std::string Config;
    };
    std::vector<TUsedSection> used;
    for (TPortRecord& record : ReadPortRecords(ini)) {
        uint8_t comNumber = static_cast<uint8_t>(record.COM & 0xFF);
        uint8_t model = static_cast<uint8_t>(record.HardwareType & 0xFF);
        if (record.COM < 0 || record.HardwareType < 0 || comNumber == 0)
            continue;
        // An unknown model gets a slot too, but no driver.
        used.push_back({comNumber, model, std::move(record.Config)});
    }

    // New zeroed slots, all of them before the first driver starts: nothing of the previous
    // run's ports carries over, and a started driver, which writes its slot from its own
    // thread, never sees the arrays grow or move.
    block.Count = static_cast<int32_t>(used.size());
    block.Weights.assign(used.size(), 0.0);
    block.Connected.assign(used.size(), 0);
    block.Motions.assign(used.size(), 0);

    TLoadResult result;
    TPortSettings config;
    for (int32_t index = 0; index < block.Count; ++index) {
        const TUsedSection& section = used[index];
        if (section.Model > 6)
            continue;
        config.SetText(section.Config);
        std::optional<bool> opened = startDriver(section.Model, index, section.ComNumber, config);
        if (!opened)
            continue;
        if (*opened) {
            result.Opened = true;
        } else {
            // The loop stops at the first port that fails; later sections keep an empty slot.
            result.Opened = false;
            result.FailedPort = section.ComNumber;
            break;
        }
    }
    return result;
}
