// The port dialog's values without its windows: what every control of the seven model
// pages holds (with the initial values of a fresh dialog), its range, label and hint, the
// key orders in which a model's controls are written to and read from a port settings
// list, and the checks of the OK button. The Win32 form builds its fields from these
// tables and only copies the values into its controls and back.
// Portable: unit tested natively and under Wine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "server/DMUConfig.h"
#include "server/PortSettings.h"

// The list of cbHardwareType; the position is the model code (THardwareType).
inline constexpr int ModelCount = 7;

// The names a model goes by, position = model code: its cell in the settings grid, its
// item in the port dialog's model list, its page tab there and the bold title atop the page.
struct TModelNames {
    const wchar_t* GridText;
    const wchar_t* ListText;
    const wchar_t* TabText;
    const wchar_t* PageTitle;
};
extern const TModelNames ModelNames[ModelCount];
// The range of seCOM.
inline constexpr int32_t MinCOM = 1;
inline constexpr int32_t MaxCOM = 255;

// The values that the dialog's controls show. A list position of -1 is "no selection".
struct TPortDialogValues {
    int32_t COM = 1;              // seCOM, 1..255
    int32_t HardwareType = -1;    // cbHardwareType position, -1 none

    // tsBU4263MX
    int32_t BU4263MxTimeOut = 5;
    int32_t BU4263MxIntervalWeigh = 0;
    int32_t BU4263MxFloat = 2;
    bool BU4263MxMotion = false;
    int32_t BU4263MxArrayCount = 4;
    int32_t BU4263MxDifference = 150;
    bool BU4263MxFilterEnabled = false;   // seBU4263MxArrayCount and seBU4263MxDifference

    // tsWE2110
    int32_t WE2110StChr = 2;
    int32_t WE2110EndCh1 = 3;
    int32_t WE2110EndCh2 = 0;
    int32_t WE2110TimeOut = 3;
    bool WE2110Motion = false;

    // tsCAS
    int32_t CASTimeOut = 3;
    bool CASMotion = false;

    // tsMicrosim0601
    int32_t MicrosimBaudRate = 3;   // "9600"
    int32_t MicrosimTimeOut = 3;
    bool MicrosimMotion = false;

    // tsTenzoBU4263
    int32_t TenzoTimeOut = 3;
    int32_t TenzoFloat = 2;
    bool TenzoMotion = false;
    int32_t TenzoArrayCount = 4;
    int32_t TenzoDifference = 150;
    bool TenzoFilterEnabled = false;      // seTenzoArrayCount and seTenzoDifference

    // tsFlintecFT
    int32_t FlintecTimeOut = 3;
    bool FlintecMotion = false;
    int32_t FlintecED = 0;          // "килограммах"

    // tsRiceLake
    int32_t RiceLakeTimeOut = 3;
    bool RiceLakeMotion = false;

    bool operator==(const TPortDialogValues&) const = default;
};

enum class TControlKind { Spin, Check, List };

// One model control: the key it writes, how its value is kept and limited, and what the
// page shows of it (its first value is that of TPortDialogValues{}).
struct TModelControl {
    const char* Key;
    TControlKind Kind;
    int32_t TPortDialogValues::*Number;   // Spin and List
    bool TPortDialogValues::*Checked;     // Check
    int32_t Min;                          // Spin: range; List: 0 .. item count - 1
    int32_t Max;
    int32_t Step;                         // Spin only
    int32_t Fallback;                     // reading without stop: value when missing or unreadable
    const wchar_t* Label;                 // Spin and List: the label left of it; Check: its caption
    const wchar_t* Hint;                  // Spin: the hint it shows
    bool Typed;                           // Spin: typed entry besides the arrows
    std::span<const wchar_t* const> Items;   // List: its entries
};

// The model's controls in the order in which ControlsToConfig writes their keys.
std::span<const TModelControl> WriteOrder(int model);
// The order in which ConfigToControls reads them.
std::span<const TModelControl> ReadOrder(int model);
// Models whose reading stops at the first missing or unreadable number (0 to 4); the
// others take each control's fallback and go on.
bool StopsAtBadNumber(int model);
// The spin edit or list of a value, or the check box of a flag, found by its member;
// nullptr for another member.
const TModelControl* FindControl(int32_t TPortDialogValues::*number);
const TModelControl* FindControl(bool TPortDialogValues::*checked);

// The settings list of the selected model; no selection gives an empty list. Disabled
// controls are written too.
TPortSettings ControlsToConfig(const TPortDialogValues& values);
// Sets the selected model's controls from the list (see ReadOrder and StopsAtBadNumber),
// then the enabling of the motion filter fields. No selection reads nothing.
void ConfigToControls(const TPortSettings& config, TPortDialogValues& values);

// The two filter fields of a page are usable exactly when its motion box is ticked.
void ApplyFilterEnabling(TPortDialogValues& values);

// A spin edit's value as its control shows it: held within the range.
int32_t ClampToRange(const TModelControl& control, int32_t value);

// The port table's records are TPortRecord (server/DMUConfig.h), as the file holds them.

// The record into the controls: COM (held within the range of seCOM), model (a code outside 0..6 leaves no selection),
// then ConfigToControls over the record's settings list.
void LoadFromRecord(const TPortRecord& record, TPortDialogValues& values);
// The controls into a record: the selected model's settings list, each line followed by
// CR LF, the COM number and the model position.
TPortRecord SaveToRecord(const TPortDialogValues& values);

enum class TOkCheck { Accept, NoModel, DuplicateCOM };
// What OK does with the values: refuse without a model, refuse a COM number that another
// record of the table already holds (editIndex: the record being edited, -1 when adding).
TOkCheck CheckOk(const TPortDialogValues& values, std::span<const TPortRecord> table, int editIndex);
