// Config encoding and the port loader's section rules.
#include "server/DMUConfig.h"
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
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name.front() == '0'))
        return std::nullopt;
    int64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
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

TLoadResult LoadPortSections(const TConfigReader& ini, RBlockControl& block, const TDriverStarter& startDriver)
{
    TLoadResult result;
    block.Count = 0;
    TPortSettings config;
    int32_t count = ini.ReadInteger("Setting", "ComCount", 0);
    for (int32_t number : PortSectionNumbers(ini, count)) {
        std::string section = std::to_string(number);
        if (!ini.SectionExists(section))
            continue;
        int32_t comPort = ini.ReadInteger(section, "ComPort", -1);
        int32_t hardwareType = ini.ReadInteger(section, "HardwareType", -1);
        config.SetText(DecodeConfigText(ini.ReadString(section, "Config", "")));
        uint8_t comNumber = static_cast<uint8_t>(comPort & 0xFF);
        uint8_t model = static_cast<uint8_t>(hardwareType & 0xFF);
        if (comPort < 0 || hardwareType < 0 || comNumber == 0)
            continue;
        // The slot comes before the model is looked at: an unknown model keeps a slot.
        block.Count += 1;
        block.Weights.resize(block.Count, 0.0);
        block.Connected.resize(block.Count, 0);
        block.Motions.resize(block.Count, 0);
        if (model > 6)
            continue;
        std::optional<bool> opened = startDriver(model, block.Count - 1, comNumber, config);
        if (!opened)
            continue;
        if (*opened) {
            result.Opened = true;
        } else {
            result.Opened = false;
            result.FailedPort = comNumber;
            break;
        }
    }
    return result;
}
