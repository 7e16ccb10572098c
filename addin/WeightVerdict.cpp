// The checks before a weight goes back to the script, and the texts of its refusals.
// The texts are written as UTF-16 and turned into Windows-1251 bytes here, so this unit
// reads the same whatever narrow character set its compiler produces.
#include "addin/WeightVerdict.h"

#include <charconv>

#include "addin/WeightDisplay.h"
#include "common/Cp1251.h"
#include "common/NumberText.h"

namespace {
// Re-armed ticks after which the wait window decides whatever the state (15 ticks, ~5.25 s).
constexpr int32_t LastRearmedTick = 13;

std::string HostAndPort(std::string_view host, int32_t port)
{
    return Utf16ToCp1251(u"\r\nХост: ") + std::string(host) + Utf16ToCp1251(u" Порт: ") + std::to_string(port);
}
} // namespace

TVerdict CheckWeight(const TWeightCheck& c)
{
    if (!c.Connected)
        return {wrNoServer, 0};
    if (!c.Online)
        return {wrNoUnits, 0};
    if (c.Motion)
        return {wrMotion, 0};
    const std::optional<double> weight = ParseWeight(c.Caption);
    if (!weight)
        return {wrBadWeight, 0};
    if (*weight < c.MinWeight)
        return {wrBelowMinimum, 0};
    return {0, *weight};
}

std::string WeightWindowMessage(int32_t code, double minWeight, char decimalSeparator)
{
    switch (code) {
    case wrNoServer:
        return Utf16ToCp1251(u"Отсутствует связь с сервером PonderixSrv.");
    case wrNoUnits:
        return Utf16ToCp1251(u"Нет информации от блока весов.");
    case wrMotion:
        return Utf16ToCp1251(u"Дождитесь фиксации веса.");
    case wrBadWeight:
        return Utf16ToCp1251(u"Ошибка декодирования веса.");
    case wrBelowMinimum:
        return Utf16ToCp1251(u"Вес должен быть больше или равен ") + FormatFixed2(minWeight, decimalSeparator) +
               Utf16ToCp1251(u" т.");
    default:
        return {};
    }
}

std::string WaitVerdictMessage(double result, double minWeight, char decimalSeparator, std::string_view host,
                               int32_t port)
{
    // An accepted weight may be of any size, so the result is compared with the codes and
    // never converted to an integer.
    for (const int32_t code : {wrNoServer, wrNoUnits, wrMotion, wrBadWeight, wrBelowMinimum}) {
        if (result != code)
            continue;
        const std::string text = WeightWindowMessage(code, minWeight, decimalSeparator);
        return code == wrNoServer ? text + HostAndPort(host, port) : text;
    }
    return {};
}

std::string NoClientMessage(std::string_view host, int32_t port)
{
    return Utf16ToCp1251(u"Не могу создать TCP клиента.") + HostAndPort(host, port);
}

bool WaitTickDecides(int32_t tickCount, bool connected, bool online, bool motion)
{
    const bool good = connected && online && !motion;
    return good || tickCount > LastRearmedTick;
}

double MinimumTonnes(int32_t minimumKg)
{
    if (minimumKg <= 0)
        return 0.0;
    // Read as the decimal number it is ("1500e-3"): the double nearest to the exact tonnes,
    // the same one a weight text of that value reads as. A division could differ in the last
    // bit where the 32-bit build's x87 unit rounds twice.
    const std::string text = std::to_string(minimumKg) + "e-3";
    double tonnes = 0;
    std::from_chars(text.data(), text.data() + text.size(), tonnes);
    return tonnes;
}
