// The port dialog's values, key orders and OK checks; see AddEditCOMModel.h.
#include "server/ui/AddEditCOMModel.h"

#include <algorithm>
#include <array>

const TModelNames ModelNames[ModelCount] = {
    {L"Модуль весов БУ-4263-М(1,2,3)", L"Модуль весов БУ-4263-М (1,2,3)", L"Модуль весов БУ-4263-М",
     L"Настройки для модуля весов БУ-4263-М1, М2, М3 в статическом режиме"},
    {L"Модуль весов WE2110", L"Модуль весов WE2110", L"Модуль весов WE2110", L"Настройки для модуля весов WE2110"},
    {L"Модуль весов CAS CI-XXXX", L"Модуль весов CAS CI-XXXX", L"Модуль весов CAS CI-XXXX",
     L"Настройки для модуля весов CAS CI-6XXX (5XXX, 2XXX, 8XXX)"},
    {L"Модуль весов Микросим 0601-Б", L"Модуль весов Микросим 0601-Б", L"Модуль весов Микросим 0601-Б",
     L"Настройки для модуля весов Микросим 0601-Б"},
    {L"Модуль весов Тензо-Измеритель БУ 4263", L"Модуль весов Тензо-Измеритель БУ 4263",
     L"Модуль весов Тензо-Измеритель БУ 4263", L"Настройки для модуля весов Тензо-Измеритель БУ 4263"},
    {L"Модуль весов Flintec FT-XX", L"Модуль весов Flintec FT-XX", L"Модуль весов Flintec FT-XX",
     L"Настройки для модуля весов Flintec FT-XX"},
    {L"Модуль весов RiceLake 520-XX", L"Модуль весов RiceLake 520-XX", L"Модуль весов RiceLake 520-XX",
     L"Настройки для модуля весов RiceLake 520-XX"},
};

namespace {

using V = TPortDialogValues;

enum TEntry : bool { ArrowsOnly = false, Typed = true };

constexpr TModelControl Spin(const char* key, int32_t V::*number, int32_t min, int32_t max, const wchar_t* label,
                             const wchar_t* hint, TEntry entry = ArrowsOnly, int32_t step = 1, int32_t fallback = 0)
{
    return {key, TControlKind::Spin, number, nullptr, min, max, step, fallback, label, hint, entry, {}};
}
constexpr TModelControl Check(const char* key, bool V::*checked, const wchar_t* caption)
{
    return {key, TControlKind::Check, nullptr, checked, 0, 1, 1, 0, caption, nullptr, false, {}};
}
constexpr TModelControl List(const char* key, int32_t V::*number, std::span<const wchar_t* const> items,
                             const wchar_t* label, int32_t fallback = 0)
{
    return {key,   TControlKind::List, number, nullptr, 0, static_cast<int32_t>(items.size()) - 1, 1, fallback,
            label, nullptr,            false,  items};
}

// Texts that several pages share.
constexpr const wchar_t* TimeOutHint = L"мин. время=1 (0 - откл.), макс. время=600";
constexpr const wchar_t* BlockTimeOutLabel = L"Тайм-аут приема информации от блока весов (секунд) :";
constexpr const wchar_t* UnitTimeOutLabel = L"Тайм-аут приема информации от БУ весов (секунд) :";
constexpr const wchar_t* FloatLabel = L"Количество цифр после запятой отображаемых весовым блоком :";
constexpr const wchar_t* FloatHint = L"Количество цифр после запятой отображаемых весовым блоком";
constexpr const wchar_t* ArrayCountLabel = L"Сохранять количество последних значений веса (шт.) :";
constexpr const wchar_t* ArrayCountHint = L"мин. = 2, макс. = 10";
constexpr const wchar_t* DifferenceLabel =
    L"Стабильность - разница между макс и мин значением не должна превышать (кг) :";
constexpr const wchar_t* DifferenceHint = L"мин. = 50 кг, макс. = 1000 кг";
constexpr const wchar_t* FilterMotionLabel = L"Запретить снятие показаний с весов при обнаружении нестабильности";
constexpr const wchar_t* MotionLabel = L"Запретить снятие показаний весов при нестабильности веса";
constexpr const wchar_t* CharHint = L"десятичный номер ASCII символа (0 - не посылать)";

constexpr const wchar_t* BaudRates[] = {L"1200", L"2400", L"4800", L"9600", L"14400", L"19200", L"38400"};
constexpr const wchar_t* WeightUnits[] = {L"килограммах", L"тоннах"};

// БУ-4263-М: five keys spell "4253", the motion key "4263"; the drivers read exactly these.
constexpr TModelControl BU_TimeOut =
    Spin("BU4253MX_TIME_OUT", &V::BU4263MxTimeOut, 0, 600, BlockTimeOutLabel, TimeOutHint);
constexpr TModelControl BU_Interval =
    Spin("BU4253MX_INTERVAL_WEIGHT", &V::BU4263MxIntervalWeigh, 0, 2000,
         L"Период запроса веса у блока весов (миллисекунд) :", L"мин. = 0 (0 - запрос отключен), макс. = 2000",
         ArrowsOnly, 500);
constexpr TModelControl BU_Motion = Check("BU4263MX_MOTION", &V::BU4263MxMotion, FilterMotionLabel);
constexpr TModelControl BU_ArrayCount =
    Spin("BU4253MX_ARRAY_COUNT", &V::BU4263MxArrayCount, 2, 10, ArrayCountLabel, ArrayCountHint);
constexpr TModelControl BU_Difference =
    Spin("BU4253MX_DIFFERENCE", &V::BU4263MxDifference, 50, 1000, DifferenceLabel, DifferenceHint, ArrowsOnly, 50);
constexpr TModelControl BU_Float = Spin("BU4253MX_FLOAT", &V::BU4263MxFloat, 1, 3, FloatLabel, FloatHint);

// The WE2110 fields take typed numbers as well.
constexpr TModelControl WE_TimeOut =
    Spin("WE2110_TIME_OUT", &V::WE2110TimeOut, 0, 600, UnitTimeOutLabel, TimeOutHint, Typed);
constexpr TModelControl WE_Motion =
    Check("WE2110_MOTION", &V::WE2110Motion,
          L"Запретить снятие показаний весов при состоянии 'motion' (нестабильность веса)");
constexpr TModelControl WE_StChr =
    Spin("WE2110_ST_CHR", &V::WE2110StChr, 0, 31,
         L"Первый символ в начале автом. посылки (меню [SEriAL] => [AUt.OPt] => [St.Chr]) :", CharHint, Typed);
constexpr TModelControl WE_EndCh1 =
    Spin("WE2110_END_CH1", &V::WE2110EndCh1, 1, 31,
         L"Первый символ в конце автом. посылки (меню [SEriAL] => [AUt.OPt] => [End.ch1]) :",
         L"десятичный номер ASCII символа", Typed);
constexpr TModelControl WE_EndCh2 =
    Spin("WE2110_END_CH2", &V::WE2110EndCh2, 0, 31,
         L"Второй символ в конце автом. посылки (меню [SEriAL] => [AUt.OPt] => [End.ch2]) :", CharHint, Typed);

constexpr TModelControl CAS_TimeOut = Spin("CAS_TIME_OUT", &V::CASTimeOut, 0, 600, UnitTimeOutLabel, TimeOutHint);
constexpr TModelControl CAS_Motion =
    Check("CAS_MOTION", &V::CASMotion, L"Запретить снятие показаний весов при состоянии 'US' (нестабильность веса)");

constexpr TModelControl MS_TimeOut =
    Spin("MICROSIM_0601_TIME_OUT", &V::MicrosimTimeOut, 0, 600,
         L"Тайм-аут приема информации от прибора весов (секунд) :", TimeOutHint);
constexpr TModelControl MS_Motion =
    Check("MICROSIM_0601_MOTION", &V::MicrosimMotion,
          L"Запретить снятие показаний весов при нестабильности веса (мигание 'СТАБ')");
constexpr TModelControl MS_BaudRate = List("MICROSIM_0601_BAUD_RATE", &V::MicrosimBaudRate, BaudRates,
                                           L"Скорость обмена данными (бит/с) (смотри настройку PE.0) :");

constexpr TModelControl TZ_TimeOut =
    Spin("TENZO_BU4263_TIME_OUT", &V::TenzoTimeOut, 0, 600, BlockTimeOutLabel, TimeOutHint);
constexpr TModelControl TZ_Motion = Check("TENZO_BU4263_MOTION", &V::TenzoMotion, FilterMotionLabel);
constexpr TModelControl TZ_ArrayCount =
    Spin("TENZO_BU4263_ARRAY_COUNT", &V::TenzoArrayCount, 2, 10, ArrayCountLabel, ArrayCountHint);
constexpr TModelControl TZ_Difference =
    Spin("TENZO_BU4263_DIFFERENCE", &V::TenzoDifference, 50, 1000, DifferenceLabel, DifferenceHint, ArrowsOnly, 50);
constexpr TModelControl TZ_Float = Spin("TENZO_BU4263_FLOAT", &V::TenzoFloat, 1, 3, FloatLabel, FloatHint);

// Flintec FT and RiceLake 520 never stop reading: a bad time-out shows 3 s, a bad unit kg.
constexpr TModelControl FT_TimeOut =
    Spin("FLINTEC_FT_TIME_OUT", &V::FlintecTimeOut, 0, 600, UnitTimeOutLabel, TimeOutHint, ArrowsOnly, 1, 3);
constexpr TModelControl FT_Motion = Check("FLINTEC_FT_MOTION", &V::FlintecMotion, MotionLabel);
constexpr TModelControl FT_ED = List("FLINTEC_FT_ED", &V::FlintecED, WeightUnits, L"Прибор отображает вес в:", 0);

constexpr TModelControl RL_TimeOut =
    Spin("RICELAKE_TIME_OUT", &V::RiceLakeTimeOut, 0, 600, UnitTimeOutLabel, TimeOutHint, ArrowsOnly, 1, 3);
constexpr TModelControl RL_Motion = Check("RICELAKE_MOTION", &V::RiceLakeMotion, MotionLabel);

constexpr std::array W0{BU_TimeOut, BU_Interval, BU_Motion, BU_ArrayCount, BU_Difference, BU_Float};
constexpr std::array W1{WE_TimeOut, WE_Motion, WE_StChr, WE_EndCh1, WE_EndCh2};
constexpr std::array W2{CAS_TimeOut, CAS_Motion};
constexpr std::array W3{MS_TimeOut, MS_Motion, MS_BaudRate};
constexpr std::array W4{TZ_TimeOut, TZ_Motion, TZ_ArrayCount, TZ_Difference, TZ_Float};
constexpr std::array W5{FT_TimeOut, FT_Motion, FT_ED};
constexpr std::array W6{RL_TimeOut, RL_Motion};

// Reading follows the write order except on Микросим 0601-Б, whose flag comes first.
constexpr std::array R3{MS_Motion, MS_TimeOut, MS_BaudRate};

constexpr std::array<std::span<const TModelControl>, ModelCount> Writes{W0, W1, W2, W3, W4, W5, W6};
constexpr std::array<std::span<const TModelControl>, ModelCount> Reads{W0, W1, W2, R3, W4, W5, W6};

bool ValidModel(int model) { return model >= 0 && model < ModelCount; }

// A list position that lies outside the list leaves the list without selection.
int32_t ListPosition(const TModelControl& control, int32_t value)
{
    return value >= control.Min && value <= control.Max ? value : -1;
}

} // namespace

std::span<const TModelControl> WriteOrder(int model)
{
    return ValidModel(model) ? Writes[model] : std::span<const TModelControl>{};
}

std::span<const TModelControl> ReadOrder(int model)
{
    return ValidModel(model) ? Reads[model] : std::span<const TModelControl>{};
}

bool StopsAtBadNumber(int model) { return model >= 0 && model <= 4; }

const TModelControl* FindControl(int32_t TPortDialogValues::*number)
{
    for (const auto& page : Writes)
        for (const auto& control : page)
            if (control.Number && control.Number == number)
                return &control;
    return nullptr;
}

const TModelControl* FindControl(bool TPortDialogValues::*checked)
{
    for (const auto& page : Writes)
        for (const auto& control : page)
            if (control.Checked && control.Checked == checked)
                return &control;
    return nullptr;
}

int32_t ClampToRange(const TModelControl& control, int32_t value)
{
    return std::clamp(value, control.Min, control.Max);
}

TPortSettings ControlsToConfig(const TPortDialogValues& values)
{
    TPortSettings config;
    for (const auto& control : WriteOrder(values.HardwareType)) {
        if (control.Kind == TControlKind::Check)
            config.Add(control.Key, values.*control.Checked ? "1" : "0");
        else
            config.Add(control.Key, std::to_string(values.*control.Number));
    }
    return config;
}

void ConfigToControls(const TPortSettings& config, TPortDialogValues& values)
{
    const int model = values.HardwareType;
    const bool strict = StopsAtBadNumber(model);
    for (const auto& control : ReadOrder(model)) {
        if (control.Kind == TControlKind::Check) {
            values.*control.Checked = config.Flag(control.Key);
            continue;
        }
        std::optional<int32_t> number = config.Int(control.Key);
        if (!number) {
            if (strict)
                break;   // this and every later control keep their values
            number = control.Fallback;
        }
        values.*control.Number = control.Kind == TControlKind::List ? ListPosition(control, *number)
                                                                    : ClampToRange(control, *number);
    }
    ApplyFilterEnabling(values);
}

void ApplyFilterEnabling(TPortDialogValues& values)
{
    values.BU4263MxFilterEnabled = values.BU4263MxMotion;
    values.TenzoFilterEnabled = values.TenzoMotion;
}

void LoadFromRecord(const TPortRecord& record, TPortDialogValues& values)
{
    values.COM = std::clamp(record.COM, MinCOM, MaxCOM);
    values.HardwareType = ValidModel(record.HardwareType) ? record.HardwareType : -1;
    ConfigToControls(TPortSettings(record.Config), values);
}

TPortRecord SaveToRecord(const TPortDialogValues& values)
{
    return {values.COM, values.HardwareType, ControlsToConfig(values).Text()};
}

TOkCheck CheckOk(const TPortDialogValues& values, std::span<const TPortRecord> table, int editIndex)
{
    if (!ValidModel(values.HardwareType))
        return TOkCheck::NoModel;
    for (size_t i = 0; i < table.size(); ++i)
        if (static_cast<int>(i) != editIndex && table[i].COM == values.COM)
            return TOkCheck::DuplicateCOM;
    return TOkCheck::Accept;
}
