// The port dialog as a user meets it: the settings dialog is opened on a configuration
// file of the test's own, the port commands of its frame open the port dialog, and a
// second thread clicks, picks and types through window messages while the modal loops
// run. The saved file is then read back the way the server's loader does and handed to
// the drivers. A picture of every model page goes to portdialog-shots beside the program.
#include "server/DMUConfig.h"
#include "server/IniConfigReader.h"
#include "server/PortSettings.h"
#include "server/drivers/FrameProtocol.h"
#include "server/ui/frConfigU.h"
#include "server/ui/frmAddEditCOMU.h"
#include "server/ui/frmSettingU.h"
#include "tests/win/common/UiDriver.h"
#include "win/Forms.h"
#include "win/IniFile.h"
#include "win/WinText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace uitest;

namespace {

using V = TPortDialogValues;

// A value as a fresh dialog shows it, and as a list without a readable entry falls back to it.
std::wstring Fresh(int32_t V::*value) { return std::to_wstring(V{}.*value); }
int32_t FallbackOf(int32_t V::*value) { return FindControl(value)->Fallback; }

const wchar_t* const AddCaption = L"Добавить COM-порт";
const wchar_t* const EditCaption = L"Редактировать COM-порт";
const wchar_t* const NoModelText = L"Не введен тип оборудования.";
const wchar_t* const DuplicateText = L"Такой COM-порт уже существует в базе данных.";

// The settings dialog's windows that the tests use.
struct TSettingsWindows {
    HWND Dialog, Add, Edit, Save, Cancel, Grid;
};

TSettingsWindows OpenSettings(TUiDriver& d)
{
    TSettingsWindows w{};
    w.Dialog = d.WaitWindow(L"Настройки сервера");
    w.Add = d.Child(w.Dialog, L"Добавить блок управления");
    w.Edit = d.Child(w.Dialog, L"Редактировать блок управления");
    w.Save = d.Child(w.Dialog, L"Сохранить", L"Button");
    w.Cancel = d.Child(w.Dialog, L"Отмена", L"Button");
    auto grids = Children(w.Dialog, L"SysListView32");
    if (grids.size() != 1)
        throw TUiDriver::TStepFailed("no port grid");
    w.Grid = grids[0];
    return w;
}

// The port dialog's windows, read from the dialog object once its window is up.
struct TPortWindows {
    HWND Dialog, COM, Model, Pages, Ok, Cancel;
    TfrmAddEditCOM* Form;
};

TPortWindows OpenPortDialog(TUiDriver& d, HWND command, const wchar_t* caption)
{
    Click(command);
    TPortWindows w{};
    w.Dialog = d.WaitWindow(caption, L"TfrmAddEditCOM");   // found by class like the other forms
    w.Form = frmAddEditCOM;
    if (!w.Form || w.Form->Handle() != w.Dialog)
        throw TUiDriver::TStepFailed("frmAddEditCOM does not hold the open dialog");
    w.COM = w.Form->seCOM->Handle();
    w.Model = w.Form->cbHardwareType->Handle();
    w.Pages = w.Form->tsModule->Handle();
    w.Ok = w.Form->btOk->Handle();
    w.Cancel = w.Form->btCancel->Handle();
    return w;
}

std::string Utf8(const std::wstring& text) { return Narrow(text); }

// Fails the step unless `condition` holds.
void Check(bool condition, const std::string& what)
{
    if (!condition)
        throw TUiDriver::TStepFailed(what);
}
void CheckText(HWND window, const std::wstring& expected, const std::string& what)
{
    std::wstring text = Text(window);
    Check(text == expected, what + ": \"" + Utf8(text) + "\" instead of \"" + Utf8(expected) + "\"");
}

// Presses OK, expects the refusal box with `text` and the dialog's caption, answers it.
void ExpectRefusal(TUiDriver& d, const TPortWindows& w, const wchar_t* text, const wchar_t* caption)
{
    Click(w.Ok);
    HWND box = d.WaitMessageBox();
    CheckText(box, caption, "refusal caption");
    Check(BoxText(box) == text, "refusal text: " + Utf8(BoxText(box)));
    // The error icon: its static is 20 on Windows and 1088 in Wine's message box.
    HWND iconStatic = GetDlgItem(box, 0x14) ? GetDlgItem(box, 0x14) : GetDlgItem(box, 0x440);
    Check(reinterpret_cast<HICON>(SendMessageW(iconStatic, STM_GETICON, 0, 0)) == LoadIconW(nullptr, IDI_ERROR),
          "refusal with the error icon");
    d.AnswerMessageBox(box);
    Check(IsWindowVisible(w.Dialog) != FALSE, "the port dialog stays open after a refusal");
}

// Saves the settings dialog and waits until it has closed.
void SaveSettings(TUiDriver& d, const TSettingsWindows& s)
{
    Click(s.Save);
    d.WaitGone(s.Dialog);
}
void CancelSettings(TUiDriver& d, const TSettingsWindows& s)
{
    Click(s.Cancel);
    d.WaitGone(s.Dialog);
}

// One driver as the loader would start it.
struct TStartedDriver {
    int Model;
    int32_t Index;
    int Com;
    uint32_t TimeOutMs;
    uint32_t BaudRate;
    std::string Settings;
};

class PortDialogUi : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureCommonControls();
        FPath = ProgramFolder() + L"portdialog-ui.conf";
        SetConfigFilePath(FPath);
        // The server opens the settings dialog over its hidden main window.
        FOwner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(FOwner);
        DeleteFileW(FPath.c_str());
        SetConfigFilePath(L"");
    }

    // The configuration file's lines (CR LF or LF ends), blank lines left out.
    void WriteConfig(const std::string& text)
    {
        std::ofstream f(A(FPath), std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::vector<std::string> ConfigLines() const
    {
        std::ifstream f(A(FPath), std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(f, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                lines.push_back(line);
        }
        return lines;
    }

    // Opens the settings dialog and runs `script` against it; returns the dialog's result.
    TSettingsResult Run(const std::function<void(TUiDriver&)>& script)
    {
        TSettingsResult result = srCancelled;
        std::string failure = RunDriven([&] { result = RunSettingsDialog(FOwner, false, nullptr); }, script);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(frmAddEditCOM, nullptr);   // cleared once the dialog is freed
        return result;
    }

    // The drivers that the server's loader would start from the file.
    std::vector<TStartedDriver> LoadedDrivers() const
    {
        TIniConfigReader ini(FPath);
        RBlockControl block;
        std::vector<TStartedDriver> started;
        LoadPortSections(ini, block, [&](int model, int32_t index, uint8_t com, const TPortSettings& config) {
            auto protocol = CreateFrameProtocol(model, config);
            if (!protocol)
                return std::optional<bool>();
            started.push_back({model, index, com, protocol->TimeOutMs(), protocol->BaudRate(), config.Text()});
            return std::optional<bool>(true);
        });
        return started;
    }

    std::wstring FPath;
    HWND FOwner = nullptr;
};

// A fresh "add" on an empty table, RiceLake 520 chosen, OK at once, then "Сохранить".
TEST_F(PortDialogUi, AddRiceLakeOnCom1AndSave)
{
    DeleteFileW(FPath.c_str());
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        Check(GridRows(s.Grid) == 0, "empty table");
        TPortWindows w = OpenPortDialog(d, s.Add, AddCaption);
        // A fresh dialog: COM 1, no model, no page.
        CheckText(w.COM, L"1", "seCOM");
        Check(Selection(w.Model) == -1, "no model selected");
        Check(Tabs(w.Pages).empty(), "no page visible");
        Check(SendMessageW(w.Model, CB_GETCOUNT, 0, 0) == ModelCount, "seven models");
        for (int i = 0; i < ModelCount; ++i) {
            wchar_t item[128] = {};
            SendMessageW(w.Model, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
            Check(ModelNames[i].ListText == std::wstring(item), "list text " + std::to_string(i));
        }
        Select(w.Model, 6);
        Check(Tabs(w.Pages) == std::vector<std::wstring>{ModelNames[6].TabText}, "RiceLake page only");
        CheckText(w.Form->seRiceLakeTimeOut->Handle(), Fresh(&V::RiceLakeTimeOut), "RiceLake time-out");
        Check(!Checked(w.Form->cbRiceLakeMotion->Handle()), "RiceLake motion clear");
        Click(w.Ok);
        d.WaitGone(w.Dialog);
        Check(GridRows(s.Grid) == 1, "one record");
        Check(GridCell(s.Grid, 0, 0) == L"COM1", "COM cell");
        Check(GridCell(s.Grid, 0, 1) == ModelNames[6].GridText, "model cell");
        SaveSettings(d, s);
    });
    EXPECT_EQ(result, srSaved);
    EXPECT_EQ(ConfigLines(), (std::vector<std::string>{"[Setting]", "TCPServerPort=1901", "ComCount=1", "[0]",
                                                        "ComPort=1", "HardwareType=6",
                                                        "Config=RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;"}));
    // The server's loader reads it back and starts a RiceLake 520 driver on COM1.
    auto drivers = LoadedDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].Model, htRiceLake);
    EXPECT_EQ(drivers[0].Com, 1);
    EXPECT_EQ(drivers[0].TimeOutMs, 3000u);
    EXPECT_EQ(drivers[0].Settings, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n");
}

// OK without a model: refused, the focus on the model list; Esc then leaves without storing.
TEST_F(PortDialogUi, NoModelRefused)
{
    DeleteFileW(FPath.c_str());
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        TPortWindows w = OpenPortDialog(d, s.Add, AddCaption);
        ExpectRefusal(d, w, NoModelText, AddCaption);
        Check(d.WaitFocus(w.Model), "focus on the model list");
        PostMessageW(w.COM, WM_KEYDOWN, VK_ESCAPE, 0);
        d.WaitGone(w.Dialog);
        Check(GridRows(s.Grid) == 0, "nothing appended");
        CancelSettings(d, s);
    });
    EXPECT_EQ(result, srCancelled);
}

// Adding on a number the table holds is refused with the focus on the number; another
// number is then accepted and appended at the end.
TEST_F(PortDialogUi, DuplicateComRefused)
{
    WriteConfig("[Setting]\r\nTCPServerPort=1902\r\nComCount=1\r\n[0]\r\nComPort=1\r\nHardwareType=6\r\n"
                "Config=RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;\r\n");
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        TPortWindows w = OpenPortDialog(d, s.Add, AddCaption);
        Select(w.Model, 2);
        ExpectRefusal(d, w, DuplicateText, AddCaption);
        Check(d.WaitFocus(w.COM), "focus on the COM number");
        Check(GridRows(s.Grid) == 1, "nothing appended");
        Type(w.COM, L"2");
        Click(w.Ok);
        d.WaitGone(w.Dialog);
        Check(GridRows(s.Grid) == 2, "appended");
        Check(GridCell(s.Grid, 1, 0) == L"COM2", "new record last");
        Check(GridCell(s.Grid, 1, 1) == ModelNames[2].GridText, "its model");
        SaveSettings(d, s);
    });
    EXPECT_EQ(result, srSaved);
    EXPECT_EQ(ConfigLines(),
              (std::vector<std::string>{"[Setting]", "TCPServerPort=1902", "ComCount=2", "[0]", "ComPort=1",
                                        "HardwareType=6", "Config=RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;", "[1]",
                                        "ComPort=2", "HardwareType=2", "Config=CAS_TIME_OUT=3;CAS_MOTION=0;"}));
}

// Editing shows the record; switching the model shows the new page's initial values, and
// OK (the record keeps its own number) replaces every key by the new model's.
TEST_F(PortDialogUi, EditAndSwitchModelReplacesKeys)
{
    WriteConfig("[Setting]\r\nTCPServerPort=1901\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=6\r\n"
                "Config=RICELAKE_TIME_OUT=10;RICELAKE_MOTION=1;\r\n");
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        TPortWindows w = OpenPortDialog(d, s.Edit, EditCaption);
        CheckText(w.COM, L"3", "seCOM");
        Check(Selection(w.Model) == 6, "RiceLake selected");
        Check(Tabs(w.Pages) == std::vector<std::wstring>{ModelNames[6].TabText}, "RiceLake page");
        CheckText(w.Form->seRiceLakeTimeOut->Handle(), L"10", "loaded time-out");
        Check(Checked(w.Form->cbRiceLakeMotion->Handle()), "loaded motion");
        Select(w.Model, 1);
        Check(Tabs(w.Pages) == std::vector<std::wstring>{ModelNames[1].TabText}, "WE2110 page");
        CheckText(w.Form->seWE2110TimeOut->Handle(), Fresh(&V::WE2110TimeOut), "WE2110 initial time-out");
        Click(w.Ok);
        d.WaitGone(w.Dialog);
        Check(GridRows(s.Grid) == 1, "still one record");
        Check(GridCell(s.Grid, 0, 1) == ModelNames[1].GridText, "model changed");
        SaveSettings(d, s);
    });
    EXPECT_EQ(result, srSaved);
    EXPECT_EQ(ConfigLines(),
              (std::vector<std::string>{"[Setting]", "TCPServerPort=1901", "ComCount=1", "[0]", "ComPort=3",
                                        "HardwareType=1",
                                        "Config=WE2110_TIME_OUT=3;WE2110_MOTION=0;WE2110_ST_CHR=2;"
                                        "WE2110_END_CH1=3;WE2110_END_CH2=0;"}));
    auto drivers = LoadedDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].Model, htWE2110);
    EXPECT_EQ(drivers[0].Com, 3);
}

// Editing a record onto another record's number is refused; Cancel leaves the table alone.
TEST_F(PortDialogUi, EditOntoAnotherNumberRefused)
{
    WriteConfig("[Setting]\r\nComCount=2\r\n[0]\r\nComPort=1\r\nHardwareType=2\r\nConfig=\r\n"
                "[1]\r\nComPort=2\r\nHardwareType=5\r\nConfig=\r\n");
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        // The last loaded record is the current one.
        TPortWindows w = OpenPortDialog(d, s.Edit, EditCaption);
        CheckText(w.COM, L"2", "seCOM");
        // An empty Flintec FT list: 3 s and kilograms.
        CheckText(w.Form->seFlintecTimeOut->Handle(), std::to_wstring(FallbackOf(&V::FlintecTimeOut)),
                  "Flintec time-out fallback");
        Check(Selection(w.Form->cbFlintecED->Handle()) == FallbackOf(&V::FlintecED), "Flintec unit fallback");
        Type(w.COM, L"1");
        ExpectRefusal(d, w, DuplicateText, EditCaption);
        Click(w.Cancel);
        d.WaitGone(w.Dialog);
        Check(GridCell(s.Grid, 0, 0) == L"COM1" && GridCell(s.Grid, 1, 0) == L"COM2", "table unchanged");
        CancelSettings(d, s);
    });
    EXPECT_EQ(result, srCancelled);
}

// Stored values that the pages cannot show: a baud rate outside the list loads without
// selection and OK writes -1; a БУ-4263-М list without its first number loads nothing.
TEST_F(PortDialogUi, UnreadableSettingsLoadAsDialogShows)
{
    WriteConfig("[Setting]\r\nComCount=2\r\n"
                "[0]\r\nComPort=4\r\nHardwareType=0\r\n"
                "Config=BU4253MX_INTERVAL_WEIGHT=1000;BU4263MX_MOTION=1;BU4253MX_FLOAT=3;\r\n"
                "[1]\r\nComPort=5\r\nHardwareType=3\r\n"
                "Config=MICROSIM_0601_TIME_OUT=7;MICROSIM_0601_MOTION=1;MICROSIM_0601_BAUD_RATE=9;\r\n");
    TSettingsResult result = Run([](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        TPortWindows w = OpenPortDialog(d, s.Edit, EditCaption);
        Check(Selection(w.Form->cbMicrosimBaudRate->Handle()) == -1, "no baud rate");
        CheckText(w.Form->seMicrosimTimeOut->Handle(), L"7", "Microsim time-out");
        Check(Checked(w.Form->cbMicrosimMotion->Handle()), "Microsim motion");
        Click(w.Ok);
        d.WaitGone(w.Dialog);

        // The user picks the first row, then edits it.
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(s.Grid, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
        w = OpenPortDialog(d, s.Edit, EditCaption);
        CheckText(w.COM, L"4", "seCOM");
        CheckText(w.Form->seBU4263MxIntervalWeigh->Handle(), Fresh(&V::BU4263MxIntervalWeigh), "interval not loaded");
        CheckText(w.Form->seBU4263MxFloat->Handle(), Fresh(&V::BU4263MxFloat), "float not loaded");
        Check(!Checked(w.Form->cbBU4263MxMotion->Handle()), "motion not loaded");
        Check(!IsWindowEnabled(w.Form->seBU4263MxArrayCount->Handle()), "array count disabled");
        Check(!IsWindowEnabled(w.Form->seBU4263MxDifference->Handle()), "difference disabled");
        Click(w.Cancel);
        d.WaitGone(w.Dialog);
        SaveSettings(d, s);
    });
    EXPECT_EQ(result, srSaved);
    auto lines = ConfigLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[6], "Config=BU4253MX_INTERVAL_WEIGHT=1000;BU4263MX_MOTION=1;BU4253MX_FLOAT=3;");
    EXPECT_EQ(lines[10], "Config=MICROSIM_0601_TIME_OUT=7;MICROSIM_0601_MOTION=1;MICROSIM_0601_BAUD_RATE=-1;");
}

// Every model page in turn: its tab and title, the filter fields following their box, and
// a picture of the page.
TEST_F(PortDialogUi, EveryModelPage)
{
    DeleteFileW(FPath.c_str());
    const std::wstring shots = ProgramFolder() + L"portdialog-shots\\";
    CreateDirectoryW(shots.c_str(), nullptr);
    std::vector<std::string> badShots;
    TSettingsResult result = Run([&](TUiDriver& d) {
        TSettingsWindows s = OpenSettings(d);
        TPortWindows w = OpenPortDialog(d, s.Add, AddCaption);
        for (int model = 0; model < ModelCount; ++model) {
            Select(w.Model, model);
            Check(Tabs(w.Pages) == std::vector<std::wstring>{ModelNames[model].TabText},
                  "tab of model " + std::to_string(model));
            HWND title = d.Child(w.Dialog, ModelNames[model].PageTitle);
            Check(IsWindowVisible(title) != FALSE, "title of model " + std::to_string(model) + " visible");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));   // let the page paint
            std::wstring file = shots + L"page-" + std::to_wstring(model) + L".bmp";
            if (!SaveScreenshot(w.Dialog, file))
                badShots.push_back(Utf8(file));
        }
        // The filter fields of БУ-4263-М and Тензо follow their motion box.
        struct {
            TCheckBox* Box;
            TSpinEdit* Count;
            TSpinEdit* Difference;
            int Model;
        } filters[] = {
            {w.Form->cbBU4263MxMotion, w.Form->seBU4263MxArrayCount, w.Form->seBU4263MxDifference, 0},
            {w.Form->cbTenzoMotion, w.Form->seTenzoArrayCount, w.Form->seTenzoDifference, 4},
        };
        for (auto& f : filters) {
            Select(w.Model, f.Model);
            Check(!IsWindowEnabled(f.Count->Handle()) && !IsWindowEnabled(f.Difference->Handle()),
                  "filter fields start disabled");
            SendMessageW(f.Box->Handle(), BM_CLICK, 0, 0);
            Check(IsWindowEnabled(f.Count->Handle()) && IsWindowEnabled(f.Difference->Handle()),
                  "ticking enables the filter fields");
            SendMessageW(f.Box->Handle(), BM_CLICK, 0, 0);
            Check(!IsWindowEnabled(f.Count->Handle()) && !IsWindowEnabled(f.Difference->Handle()),
                  "clearing disables them");
        }
        // The page lists start on 9600 baud and kilograms.
        Check(Selection(w.Form->cbMicrosimBaudRate->Handle()) == V{}.MicrosimBaudRate, "9600 baud");
        Check(Selection(w.Form->cbFlintecED->Handle()) == V{}.FlintecED, "kilograms");
        // A change that leaves a list without selection falls back to those entries.
        Select(w.Form->cbMicrosimBaudRate->Handle(), 1);
        Check(Selection(w.Form->cbMicrosimBaudRate->Handle()) == 1, "2400 baud chosen");
        Select(w.Form->cbMicrosimBaudRate->Handle(), -1);
        Check(Selection(w.Form->cbMicrosimBaudRate->Handle()) == V{}.MicrosimBaudRate, "back to 9600 baud");
        Select(w.Form->cbFlintecED->Handle(), -1);
        Check(Selection(w.Form->cbFlintecED->Handle()) == V{}.FlintecED, "back to kilograms");
        Click(w.Cancel);
        d.WaitGone(w.Dialog);
        Check(GridRows(s.Grid) == 0, "Cancel stores nothing");
        CancelSettings(d, s);
    });
    EXPECT_EQ(result, srCancelled);
    EXPECT_TRUE(badShots.empty()) << "pictures not written or blank: " << testing::PrintToString(badShots);
}

} // namespace

// ---- Every control of a fresh port dialog against the model's tables, model by model:
// range, step, initial value, typed entry, enabled state, hint, the label beside it, list
// entries and box captions; no field on a page that its table does not hold.

namespace {

struct TFindTip {
    HWND Owner;
    HWND Tip;
};
BOOL CALLBACK FindTipProc(HWND w, LPARAM lp)
{
    auto* f = reinterpret_cast<TFindTip*>(lp);
    if (ClassOf(w) == TOOLTIPS_CLASSW && GetWindow(w, GW_OWNER) == f->Owner) {
        f->Tip = w;
        return FALSE;
    }
    return TRUE;
}

// The hints that the dialog's tooltip holds, by control window.
std::map<HWND, std::wstring> Hints(HWND dialog)
{
    std::map<HWND, std::wstring> hints;
    TFindTip find{dialog, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindTipProc, reinterpret_cast<LPARAM>(&find));
    if (!find.Tip)
        return hints;
    const int count = static_cast<int>(SendMessageW(find.Tip, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        TOOLINFOW info{};
        info.cbSize = TTTOOLINFOW_V2_SIZE;
        info.lpszText = text;
        if (SendMessageW(find.Tip, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&info)) &&
            (info.uFlags & TTF_IDISHWND))
            hints[reinterpret_cast<HWND>(info.uId)] = text;
    }
    return hints;
}

// A window among the descendants of `parent` by its text.
HWND Descendant(HWND parent, const std::wstring& text) { return Child(parent, nullptr, text.c_str()); }

std::vector<std::wstring> Items(TComboBox* list)
{
    std::vector<std::wstring> items;
    for (int i = 0; i < list->Count(); ++i)
        items.push_back(list->ItemText(i));
    return items;
}

}  // namespace

TEST(PortDialogControls, FreshDialogMatchesItsTables)
{
    TfrmAddEditCOM form(nullptr);
    HWND dialog = form.Handle();
    EXPECT_EQ(ClassOf(dialog), L"TfrmAddEditCOM");
    EXPECT_EQ(Text(dialog), L"Настройка оборудования");
    // Single fixed border with the system menu only.
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_NE(Descendant(dialog, L"Настройка оборудования подключенного к COM-порту"), nullptr);
    EXPECT_EQ(form.btOk->Text(), L"ОК");
    EXPECT_EQ(form.DefaultButton(), form.btOk);
    EXPECT_EQ(form.btCancel->Text(), L"Отмена");
    EXPECT_EQ(form.CancelButton(), form.btCancel);

    const auto hints = Hints(dialog);
    auto hintOf = [&](HWND w) {
        auto it = hints.find(w);
        return it == hints.end() ? std::wstring(L"(none)") : it->second;
    };
    // A field's label, found on `parent`, sits left of it on its row.
    auto expectLabelBeside = [](HWND parent, const std::wstring& label, HWND field) {
        HWND caption = Descendant(parent, label);
        ASSERT_NE(caption, nullptr) << Narrow(label);
        RECT l, f;
        GetWindowRect(caption, &l);
        GetWindowRect(field, &f);
        EXPECT_LT(l.left, f.left);
        EXPECT_LT(std::abs((l.top + l.bottom) / 2 - (f.top + f.bottom) / 2), 8);
    };
    auto typed = [](HWND edit) { return (GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) == 0; };
    auto dropDownList = [](TComboBox* list) {   // selection only, no typing
        return (GetWindowLongW(list->Handle(), GWL_STYLE) & 3) == CBS_DROPDOWNLIST;
    };

    // The common rows: the COM number and the model list of the model-name table.
    {
        SCOPED_TRACE("seCOM");
        HWND edit = form.seCOM->Handle();
        EXPECT_EQ(form.seCOM->MinValue(), MinCOM);
        EXPECT_EQ(form.seCOM->MaxValue(), MaxCOM);
        EXPECT_EQ(form.seCOM->Increment(), 1);
        EXPECT_EQ(form.seCOM->Value(), V{}.COM);
        EXPECT_EQ(Text(edit), Fresh(&V::COM));
        EXPECT_TRUE(typed(edit));
        EXPECT_TRUE(IsWindowEnabled(edit));
        EXPECT_EQ(hintOf(edit), L"Диапазон 1 ... 255");
        expectLabelBeside(dialog, L"Номер СОМ-порта :", edit);
    }
    {
        SCOPED_TRACE("cbHardwareType");
        std::vector<std::wstring> names;
        for (const TModelNames& n : ModelNames)
            names.push_back(n.ListText);
        EXPECT_EQ(Items(form.cbHardwareType), names);
        EXPECT_EQ(form.cbHardwareType->ItemIndex(), V{}.HardwareType);
        EXPECT_TRUE(dropDownList(form.cbHardwareType));
        expectLabelBeside(dialog, L"Тип оборудования на СОМ-порте :", form.cbHardwareType->Handle());
    }

    // Which of the form's fields shows which value of the model.
    struct Shown {
        const char* name;
        TControl* control;
        int32_t V::*number;
        bool V::*flag;
    };
    const Shown shown[] = {
        {"seBU4263MxTimeOut", form.seBU4263MxTimeOut, &V::BU4263MxTimeOut, nullptr},
        {"seBU4263MxIntervalWeigh", form.seBU4263MxIntervalWeigh, &V::BU4263MxIntervalWeigh, nullptr},
        {"seBU4263MxFloat", form.seBU4263MxFloat, &V::BU4263MxFloat, nullptr},
        {"cbBU4263MxMotion", form.cbBU4263MxMotion, nullptr, &V::BU4263MxMotion},
        {"seBU4263MxArrayCount", form.seBU4263MxArrayCount, &V::BU4263MxArrayCount, nullptr},
        {"seBU4263MxDifference", form.seBU4263MxDifference, &V::BU4263MxDifference, nullptr},
        {"seWE2110StChr", form.seWE2110StChr, &V::WE2110StChr, nullptr},
        {"seWE2110EndCh1", form.seWE2110EndCh1, &V::WE2110EndCh1, nullptr},
        {"seWE2110EndCh2", form.seWE2110EndCh2, &V::WE2110EndCh2, nullptr},
        {"seWE2110TimeOut", form.seWE2110TimeOut, &V::WE2110TimeOut, nullptr},
        {"cbWE2110Motion", form.cbWE2110Motion, nullptr, &V::WE2110Motion},
        {"seCASTimeOut", form.seCASTimeOut, &V::CASTimeOut, nullptr},
        {"cbCASMotion", form.cbCASMotion, nullptr, &V::CASMotion},
        {"cbMicrosimBaudRate", form.cbMicrosimBaudRate, &V::MicrosimBaudRate, nullptr},
        {"seMicrosimTimeOut", form.seMicrosimTimeOut, &V::MicrosimTimeOut, nullptr},
        {"cbMicrosimMotion", form.cbMicrosimMotion, nullptr, &V::MicrosimMotion},
        {"seTenzoTimeOut", form.seTenzoTimeOut, &V::TenzoTimeOut, nullptr},
        {"seTenzoFloat", form.seTenzoFloat, &V::TenzoFloat, nullptr},
        {"cbTenzoMotion", form.cbTenzoMotion, nullptr, &V::TenzoMotion},
        {"seTenzoArrayCount", form.seTenzoArrayCount, &V::TenzoArrayCount, nullptr},
        {"seTenzoDifference", form.seTenzoDifference, &V::TenzoDifference, nullptr},
        {"seFlintecTimeOut", form.seFlintecTimeOut, &V::FlintecTimeOut, nullptr},
        {"cbFlintecMotion", form.cbFlintecMotion, nullptr, &V::FlintecMotion},
        {"cbFlintecED", form.cbFlintecED, &V::FlintecED, nullptr},
        {"seRiceLakeTimeOut", form.seRiceLakeTimeOut, &V::RiceLakeTimeOut, nullptr},
        {"cbRiceLakeMotion", form.cbRiceLakeMotion, nullptr, &V::RiceLakeMotion},
    };
    // The motion filter's fields wait for their box on a fresh page.
    const auto filterField = [](int32_t V::*number) {
        for (int32_t V::*f : {&V::BU4263MxArrayCount, &V::BU4263MxDifference, &V::TenzoArrayCount, &V::TenzoDifference})
            if (f == number)
                return true;
        return false;
    };
    TTabPage* const pages[ModelCount] = {form.tsBU4263MX, form.tsWE2110, form.tsCAS, form.tsMicrosim0601,
                                         form.tsTenzoBU4263, form.tsFlintecFT, form.tsRiceLake};

    // Every model's page shows its table: title, and per control its kind, range, step,
    // first value, typed entry, enabling, hint, label or caption, list entries.
    size_t tableControls = 0;
    for (int model = 0; model < ModelCount; ++model) {
        SCOPED_TRACE("model " + std::to_string(model));
        HWND page = pages[model]->Handle();
        EXPECT_NE(Descendant(page, ModelNames[model].PageTitle), nullptr);
        size_t spins = 0, lists = 0, boxes = 0;
        for (const TModelControl& c : WriteOrder(model)) {
            SCOPED_TRACE(c.Key);
            ++tableControls;
            const Shown* s = nullptr;
            for (const Shown& candidate : shown)
                if ((c.Number && candidate.number == c.Number) || (c.Checked && candidate.flag == c.Checked))
                    s = &candidate;
            ASSERT_NE(s, nullptr) << "no field of the form shows it";
            SCOPED_TRACE(s->name);
            HWND w = s->control->Handle();
            EXPECT_TRUE(IsChild(page, w)) << "on its model's page";
            switch (c.Kind) {
            case TControlKind::Spin: {
                ++spins;
                auto* spin = dynamic_cast<TSpinEdit*>(s->control);
                ASSERT_NE(spin, nullptr);
                EXPECT_EQ(spin->MinValue(), c.Min);
                EXPECT_EQ(spin->MaxValue(), c.Max);
                EXPECT_EQ(spin->Increment(), c.Step);
                EXPECT_EQ(spin->Value(), V{}.*c.Number);
                EXPECT_EQ(Text(w), Fresh(c.Number));
                EXPECT_EQ(typed(w), c.Typed);
                // Typed entry takes up to 3 characters.
                if (c.Typed) {
                    EXPECT_EQ(SendMessageW(w, EM_GETLIMITTEXT, 0, 0), 3);
                }
                EXPECT_EQ(IsWindowEnabled(w) != FALSE, !filterField(c.Number));
                EXPECT_EQ(hintOf(w), c.Hint ? c.Hint : L"(none)");
                expectLabelBeside(page, c.Label, w);
                break;
            }
            case TControlKind::List: {
                ++lists;
                auto* list = dynamic_cast<TComboBox*>(s->control);
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(Items(list), std::vector<std::wstring>(c.Items.begin(), c.Items.end()));
                EXPECT_EQ(list->Count(), c.Max + 1);
                EXPECT_EQ(list->ItemIndex(), V{}.*c.Number);
                EXPECT_TRUE(dropDownList(list));
                expectLabelBeside(page, c.Label, w);
                break;
            }
            case TControlKind::Check: {
                ++boxes;
                auto* box = dynamic_cast<TCheckBox*>(s->control);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->Text(), c.Label);
                EXPECT_EQ(box->Checked(), V{}.*c.Checked);
                break;
            }
            }
        }
        // Nothing on the page that its table does not hold.
        EXPECT_EQ(Children(page, UPDOWN_CLASSW).size(), spins);
        EXPECT_EQ(Children(page, WC_COMBOBOXW).size(), lists);
        size_t pageBoxes = 0;
        for (HWND b : Children(page, WC_BUTTONW))
            pageBoxes += (GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        EXPECT_EQ(pageBoxes, boxes);
    }
    // And no field of the form outside the tables.
    EXPECT_EQ(tableControls, std::size(shown));

    // The filter group of БУ-4263-М and Тензо-Измеритель БУ 4263.
    for (TTabPage* page : {form.tsBU4263MX, form.tsTenzoBU4263}) {
        EXPECT_NE(Descendant(page->Handle(), L" Программная обработка нестабильности веса "), nullptr);
        EXPECT_NE(Descendant(page->Handle(), L" Параметры для программного обнаружения нестабильности веса"), nullptr);
    }
    // No model and no page until one is chosen.
    EXPECT_EQ(SendMessageW(form.tsModule->Handle(), TCM_GETITEMCOUNT, 0, 0), 0);
}
