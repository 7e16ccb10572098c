// The settings dialog under Wine, driven as a user would: load, cancel and exit modes,
// saving (exact key order, renumbered sections), refusals, the port commands and the
// safe replace of PonderixSrv.conf when the write fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/win/common/UiDriver.h"
#include "server/DMU.h"
#include "server/ui/frConfigU.h"
#include "server/ui/frmSettingU.h"

using namespace uitest;

namespace {

// The dialog's caption, used to find it in every test.
const wchar_t* const kCaption = L"Настройки сервера";
// The caption of the question that exit mode asks before exiting.
const wchar_t* const kExitCaption = L"Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )";

// The file is read in binary mode, so "\r\n" line ends are compared byte for byte. A file that
// can't be opened gives an empty string.
std::string ReadBytes(const std::wstring& path)
{
    std::string data;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
        fclose(f);
    }
    return data;
}

// The ASSERT returns from this function when the file can't be created. The test goes on, and its
// later checks fail.
void WriteBytes(const std::wstring& path, const std::string& data)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The file's non-blank lines with blanks around "=" removed: the profile service decides
// about blank lines and spacing.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Using <= lets text that ends without a newline give its last line. A newline found at the
    // end leaves an empty tail line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            while (!key.empty() && key.back() == ' ') key.pop_back();
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            line = key + "=" + value;
        }
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The pair holds the form to match and, once found, the tooltip it owns. Returning FALSE stops the
// enumeration at the first match.
BOOL CALLBACK FindTooltipProc(HWND window, LPARAM lp)
{
    auto* found = reinterpret_cast<std::pair<HWND, HWND>*>(lp);
    if (ClassOf(window) == TOOLTIPS_CLASSW && GetWindow(window, GW_OWNER) == found->first) {
        found->second = window;
        return FALSE;
    }
    return TRUE;
}

// The hints that a form's tooltip holds, by control window.
std::map<HWND, std::wstring> Hints(HWND form)
{
    std::map<HWND, std::wstring> hints;
    std::pair<HWND, HWND> found{form, nullptr};
    // The search covers only the windows of the form's own thread, which is where the form creates
    // its tooltip.
    EnumThreadWindows(GetWindowThreadProcessId(form, nullptr), FindTooltipProc, reinterpret_cast<LPARAM>(&found));
    if (!found.second) return hints;
    // A form with no tooltip gives an empty map, so every control then reads as having no hint.
    const int count = static_cast<int>(SendMessageW(found.second, TTM_GETTOOLCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        TOOLINFOW info{};
        // TTTOOLINFOW_V2_SIZE is one of the cbSize values that tooltip messages accept.
        info.cbSize = TTTOOLINFOW_V2_SIZE;
        info.lpszText = text;
        // Only tools registered by window handle are kept, keyed by the control's handle. Text
        // longer than the 512-character buffer can't be read here.
        if (SendMessageW(found.second, TTM_ENUMTOOLSW, i, reinterpret_cast<LPARAM>(&info)) &&
            (info.uFlags & TTF_IDISHWND))
            hints[reinterpret_cast<HWND>(info.uId)] = text;
    }
    return hints;
}

// Two records: COM1 with model 6 and a setting string, and COM4 with model 7 and an empty Config.
const char* const kTwoPorts =
    "[Setting]\r\nTCPServerPort=2100\r\nComCount=2\r\n"
    "[0]\r\nComPort=1\r\nHardwareType=6\r\nConfig=RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;\r\n"
    "[1]\r\nComPort=4\r\nHardwareType=7\r\nConfig=\r\n";

class SettingsDialog : public ::testing::Test {
protected:
    // Each process gets its own folder, and leftovers are cleared before the dialog is pointed at
    // Conf. DM starts null, and only the placement test sets it.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        Dir = std::wstring(temp) + L"px-ui-settings-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(Dir.c_str(), nullptr);
        Conf = Dir + L"PonderixSrv.conf";
        Cleanup();
        SetConfigFilePath(Conf);
        DM = nullptr;
    }
    void TearDown() override
    {
        Cleanup();
        RemoveDirectoryW(Dir.c_str());
        // After each test the dialog must have cleared both of its globals.
        EXPECT_EQ(frmSetting, nullptr);
        EXPECT_EQ(frConfig, nullptr);
    }
    // The attribute is reset first, so a read-only file can still be deleted. The ".new" path is
    // removed both as a folder and as a file, since one test makes it a folder.
    void Cleanup()
    {
        SetFileAttributesW(Conf.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(Conf.c_str());
        RemoveDirectoryW((Conf + L".new").c_str());
        DeleteFileW((Conf + L".new").c_str());
        DeleteFileW((Dir + L"PonderixSrv.ini").c_str());
    }
    TSettingsResult Run(bool exitMode, std::function<void()> script)
    {
        // The dialog runs with no owner, the given mode and the application's placement storage,
        // and its result is what Run returns.
        return WhileModal(std::move(script), [&] { return RunSettingsDialog(nullptr, exitMode, AppPlacementStorage()); });
    }
    std::wstring Dir, Conf;
};

}  // namespace

TEST_F(SettingsDialog, LoadsTheFileAndCancelLeavesItUntouched)
{
    WriteBytes(Conf, kTwoPorts);
    bool seen = false;
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        // Both globals must be set while the dialog is up.
        seen = frmSetting != nullptr && frConfig != nullptr;
        HWND grid = Child(dialog, L"SysListView32", nullptr);
        EXPECT_EQ(GridRows(grid), 2);
        EXPECT_EQ(GridCell(grid, 0, 0), L"COM1");
        EXPECT_EQ(GridCell(grid, 0, 1), L"Модуль весов RiceLake 520-XX");
        EXPECT_EQ(GridCell(grid, 1, 0), L"COM4");
        EXPECT_EQ(GridCell(grid, 1, 1), L"");   // model 7 has no name
        EXPECT_EQ(Text(frConfig->sePort->Handle()), L"2100");
        EXPECT_EQ(frConfig->CurrentIndex(), 1);  // the last loaded record
        EXPECT_NE(Child(dialog, nullptr, L"TCP порт для подключения программ \"1С Компонента\" :"), nullptr);
        EXPECT_NE(Child(dialog, nullptr, L"Список оборудования, подключенного к СОМ-портам"), nullptr);
        EXPECT_EQ(Text(Child(dialog, L"Button", L"Отмена")), L"Отмена");
        Screenshot(dialog, L"settings-dialog");
        Key(grid, VK_ESCAPE);   // Esc is "Отмена"
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(result, srCancelled);
    // Cancel must leave the file's bytes exactly as they were written.
    EXPECT_EQ(ReadBytes(Conf), kTwoPorts);
}

TEST_F(SettingsDialog, MissingFileOffersPort1901AndAnEmptyTable)
{
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        // With no file, the port shows the default 1901.
        EXPECT_EQ(Text(frConfig->sePort->Handle()), L"1901");
        HWND grid = Child(dialog, L"SysListView32", nullptr);
        EXPECT_EQ(GridRows(grid), 0);

        // The frame's controls as the dialog shows them.
        EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME);   // fixed dialog border
        EXPECT_NE(Child(dialog, nullptr, L"Настройки портов TCP и COM"), nullptr);
        EXPECT_EQ(frConfig->sePort->MinValue(), 1);
        EXPECT_EQ(frConfig->sePort->MaxValue(), 65535);
        EXPECT_FALSE(GetWindowLongW(frConfig->sePort->Handle(), GWL_STYLE) & ES_READONLY);   // typed entry
        EXPECT_EQ(frmSetting->DefaultButton(), frmSetting->btnSave);
        EXPECT_EQ(frmSetting->btnSave->Text(), L"Сохранить");
        EXPECT_EQ(frmSetting->CancelButton(), frmSetting->btnClose);
        const std::map<HWND, std::wstring> hints = Hints(dialog);
        // A control with no hint reads "(none)", so a missing hint shows up plainly in the
        // failure.
        auto hintOf = [&](HWND w) { return hints.count(w) ? hints.at(w) : std::wstring(L"(none)"); };
        EXPECT_EQ(hintOf(frConfig->sePort->Handle()), L"Диапазон 1 ... 65535");
        const std::pair<TButton*, const wchar_t*> tools[] = {
            {frConfig->tbAddCOM, L"Добавить блок управления"},
            {frConfig->tbEditCOM, L"Редактировать блок управления"},
            {frConfig->tbDelCOM, L"Удалить блок управления"}};
        for (const auto& [button, hint] : tools) EXPECT_EQ(hintOf(button->Handle()), hint);
        // Read-only report grid: whole rows, selection always shown, grid lines, 17-pixel rows.
        const LONG style = GetWindowLongW(grid, GWL_STYLE);
        EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
        EXPECT_TRUE(style & LVS_SHOWSELALWAYS);
        EXPECT_FALSE(style & LVS_EDITLABELS);
        const DWORD ex = static_cast<DWORD>(SendMessageW(grid, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
        EXPECT_TRUE(ex & LVS_EX_FULLROWSELECT);
        EXPECT_TRUE(ex & LVS_EX_GRIDLINES);
        const std::pair<const wchar_t*, int> columns[] = {{L"СОМ-порт", 89}, {L"Тип оборудования", 354}};
        for (int i = 0; i < 2; ++i) {
            wchar_t title[64] = {};
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = title;
            column.cchTextMax = 64;
            ASSERT_TRUE(SendMessageW(grid, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
            EXPECT_EQ(std::wstring(title), columns[i].first);
            EXPECT_EQ(column.cx, columns[i].second);
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(result, srCancelled);
    // Cancelling without a file must not create one.
    EXPECT_EQ(GetFileAttributesW(Conf.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsDialog, ExitModeAsksBeforeExitingAndNoKeepsTheDialogOpen)
{
    TSettingsResult result = Run(true, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        // In exit mode the dialog's close button reads "Выход".
        HWND exitButton = Child(dialog, L"Button", L"Выход");
        ASSERT_NE(exitButton, nullptr);
        // Esc in exit mode asks the exit question instead of closing right away.
        Key(exitButton, VK_ESCAPE);
        HWND box = WaitWindow(L"#32770", kExitCaption);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box),
                  L"Программа не смогла инициализировать один или несколько компонентов:\n- TCP порт\n"
                  L"- СОМ порт весового блока\n \nВозможно, этот TCP-порт или СОМ-порт сейчас уже используется "
                  L"какой то другой программой. Сейчас, вы завершаете работу программы, но можно попробовать "
                  L"указать новый TCP-порт или СОМ-порт.\n \nВы действительно хотите завершить работу программы?");
        EXPECT_EQ(BoxIcon(box), LoadIconW(nullptr, IDI_WARNING));
        // The low four bits of a button's style are its type, and only the default push button has
        // BS_DEFPUSHBUTTON there.
        EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDYES), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);   // Yes is the default
        EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
        Answer(box, IDNO);
        ASSERT_TRUE(WaitGone(box));
        // Answering No keeps the dialog up, and the second attempt below uses a mouse click.
        EXPECT_TRUE(IsWindowVisible(dialog));
        Click(exitButton);
        box = WaitWindow(L"#32770", kExitCaption);
        ASSERT_NE(box, nullptr);
        Answer(box, IDYES);
    });
    // Answering Yes ends the dialog with srExit.
    EXPECT_EQ(result, srExit);
}

TEST_F(SettingsDialog, ExitModeClosedByTheTitleBarButtonIsCancelled)
{
    TSettingsResult result = Run(true, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        // Closing from the title bar in exit mode asks nothing and gives srCancelled.
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(result, srCancelled);
}

TEST_F(SettingsDialog, SavingAnEmptyTableIsRefusedAndTheFileKeepsItsContent)
{
    // A valid file that lists no ports. Saving it must be refused.
    const std::string old = "[Setting]\r\nTCPServerPort=2100\r\nComCount=0\r\n";
    WriteBytes(Conf, old);
    TSettingsResult result = Run(true, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        Key(frConfig->sePort->Handle(), VK_RETURN);   // Enter is "Сохранить"
        HWND box = WaitWindow(L"#32770", L"Ошибка");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box), L"Отсутствуют запрограммированные COM-порты.");
        EXPECT_EQ(BoxIcon(box), LoadIconW(nullptr, IDI_ERROR));
        Answer(box, IDOK);
        ASSERT_TRUE(WaitGone(box));
        EXPECT_TRUE(IsWindowVisible(dialog));
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(result, srCancelled);
    // The refusal must leave the file unchanged.
    EXPECT_EQ(ReadBytes(Conf), old);
}

TEST_F(SettingsDialog, SaveWritesKeysInOrderAndRenumbersTheSections)
{
    // ComCount 3 with sections "0", "2" and "5": "0" and "2" are loaded; the junk goes on
    // saving, and a port without settings is written with an empty Config.
    WriteBytes(Conf,
               "[Junk]\r\nA=1\r\n[Setting]\r\nComCount=3\r\nTCPServerPort=2100\r\nExtra=1\r\n"
               "[5]\r\nComPort=9\r\nHardwareType=1\r\n"
               "[2]\r\nComPort=7\r\nHardwareType=6\r\n"
               "[0]\r\nHardwareType=2\r\nConfig=CAS_TIME_OUT=3;CAS_MOTION=1;\r\n");
    // A leftover of an interrupted save must not leak into the new file.
    WriteBytes(Conf + L".new", "[Leftover]\r\nX=1\r\n");
    // The dialog runs in normal mode. Saving ends it with srSaved, as checked below.
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        HWND port = frConfig->sePort->Handle();
        // WM_SETTEXT puts 2200 into the port entry just as typing would, and the save reads it
        // from there.
        SendMessageW(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"2200"));
        // Section "0" has no ComPort key, so the port reads as -1 and the cell shows "COM-1". It
        // is written back as ComPort=-1.
        EXPECT_EQ(GridCell(Child(dialog, L"SysListView32", nullptr), 0, 0), L"COM-1");
        Click(Child(dialog, L"Button", L"Сохранить"));
    });
    EXPECT_EQ(result, srSaved);
    // TCPServerPort comes before ComCount even though the file listed them the other way round.
    // The old section "2" becomes "1".
    std::vector<std::string> expected = {"[Setting]", "TCPServerPort=2200", "ComCount=2",
                                         "[0]", "ComPort=-1", "HardwareType=2", "Config=CAS_TIME_OUT=3;CAS_MOTION=1;",
                                         "[1]", "ComPort=7", "HardwareType=6", "Config="};
    EXPECT_EQ(Lines(ReadBytes(Conf)), expected);
    // A successful save leaves no ".new" file behind, and the old leftover is gone too.
    EXPECT_EQ(GetFileAttributesW((Conf + L".new").c_str()), INVALID_FILE_ATTRIBUTES);
    // The services read the file through the profile API in this same process next.
    EXPECT_EQ(GetPrivateProfileIntW(L"Setting", L"TCPServerPort", 0, Conf.c_str()), 2200u);
    EXPECT_EQ(GetPrivateProfileIntW(L"0", L"HardwareType", 0, Conf.c_str()), 2u);
}

TEST_F(SettingsDialog, ARefusedReplaceKeepsThePreviousFileWholeAndTheDialogOpen)
{
    WriteBytes(Conf, kTwoPorts);
    // Another program holds the file open without letting it be deleted or renamed.
    HANDLE held = CreateFileW(Conf.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        SendMessageW(frConfig->sePort->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"3000"));
        Click(Child(dialog, L"Button", L"Сохранить"));
        HWND box = WaitWindow(L"#32770", L"Сервер для 1С Компоненты Ponderix");
        ASSERT_NE(box, nullptr);
        // The message names the full path of the file that could not be replaced.
        EXPECT_EQ(BoxText(box), L"Unable to write to " + Conf);
        Answer(box, IDOK);
        ASSERT_TRUE(WaitGone(box));
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(GridRows(Child(dialog, L"SysListView32", nullptr)), 2);   // the table stays
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    // The handle is closed only after the dialog has ended, so the replace was refused for the
    // whole save.
    CloseHandle(held);
    EXPECT_EQ(result, srCancelled);
    // The previous content survives byte for byte, and no ".new" is left behind.
    EXPECT_EQ(ReadBytes(Conf), kTwoPorts);
    EXPECT_EQ(GetFileAttributesW((Conf + L".new").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsDialog, ANewFileThatCannotBeWrittenKeepsThePreviousFileWhole)
{
    WriteBytes(Conf, kTwoPorts);
    // A folder where the new file would go: the profile service cannot write it.
    CreateDirectoryW((Conf + L".new").c_str(), nullptr);
    // The save below writes with the port text unchanged, so any change to the file would come
    // from the save itself.
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        Click(Child(dialog, L"Button", L"Сохранить"));
        HWND box = WaitWindow(L"#32770", L"Сервер для 1С Компоненты Ponderix");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box), L"Unable to write to " + Conf);
        Answer(box, IDOK);
        ASSERT_TRUE(WaitGone(box));
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(result, srCancelled);
    // The folder in the way stops the save, and the old file keeps its bytes.
    EXPECT_EQ(ReadBytes(Conf), kTwoPorts);
}

TEST_F(SettingsDialog, DeleteAsksWithNoAsDefaultAndEmptyTableCommandsRefuse)
{
    WriteBytes(Conf, kTwoPorts);
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        HWND grid = Child(dialog, L"SysListView32", nullptr);
        HWND del = Child(dialog, L"Button", L"Удалить блок управления");
        HWND edit = Child(dialog, L"Button", L"Редактировать блок управления");
        ASSERT_TRUE(del && edit);

        Click(del);
        HWND box = WaitWindow(L"#32770", L"Удаление");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box), L"Удалить этот COM-порт и оборудование?");
        EXPECT_FALSE(IsWindowEnabled(dialog));   // the question is modal over the dialog
        EXPECT_EQ(BoxIcon(box), LoadIconW(nullptr, IDI_QUESTION));
        // No is the default button, so pressing Enter on the question deletes nothing.
        EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
        Answer(box, IDNO);
        ASSERT_TRUE(WaitGone(box));
        // After No, both rows are still there.
        EXPECT_EQ(GridRows(grid), 2);

        for (int left = 2; left > 0; --left) {   // current is the last record: COM4, then COM1
            Click(del);
            box = WaitWindow(L"#32770", L"Удаление");
            ASSERT_NE(box, nullptr);
            Answer(box, IDYES);
            ASSERT_TRUE(WaitGone(box));
        }
        // Both deletions took effect in the table only.
        EXPECT_EQ(GridRows(grid), 0);

        Click(del);
        box = WaitWindow(L"#32770", L"Ошибка");
        ASSERT_NE(box, nullptr);
        // With an empty table, delete refuses with an error icon and edit refuses with a warning
        // icon.
        EXPECT_EQ(BoxText(box), L"Нет СОМ-портов для удаления.");
        EXPECT_EQ(BoxIcon(box), LoadIconW(nullptr, IDI_ERROR));
        Answer(box, IDOK);
        ASSERT_TRUE(WaitGone(box));

        Click(edit);
        box = WaitWindow(L"#32770", L"Ошибка");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(BoxText(box), L"Нет СОМ-портов для редактирования.");
        EXPECT_EQ(BoxIcon(box), LoadIconW(nullptr, IDI_WARNING));
        Answer(box, IDOK);
        ASSERT_TRUE(WaitGone(box));
        Key(grid, VK_ESCAPE);
    });
    EXPECT_EQ(result, srCancelled);
    EXPECT_EQ(ReadBytes(Conf), kTwoPorts);   // deletions reach the file only through a save
}

TEST_F(SettingsDialog, AddEditAndDoubleClickOpenThePortDialog)
{
    WriteBytes(Conf, kTwoPorts);
    TSettingsResult result = Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        HWND grid = Child(dialog, L"SysListView32", nullptr);
        // Each case pairs what opens the port dialog with the caption that dialog must carry. Add
        // gives an add caption; edit and a double click on a row give the edit caption.
        struct Case { HWND trigger; const wchar_t* caption; };
        Case cases[] = {{Child(dialog, L"Button", L"Добавить блок управления"), L"Добавить COM-порт"},
                        {Child(dialog, L"Button", L"Редактировать блок управления"), L"Редактировать COM-порт"},
                        {grid, L"Редактировать COM-порт"}};
        for (const Case& c : cases) {
            if (c.trigger == grid) {
                // LVM_GETITEMRECT takes the rectangle kind in the rect's left field on input, so
                // LVIR_BOUNDS asks for the whole of row 0.
                RECT row{LVIR_BOUNDS, 0, 0, 0};
                SendMessageW(grid, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
                LPARAM at = MAKELPARAM(row.left + 20, (row.top + row.bottom) / 2);
                // Down, up, double click, up is the message order the system gives for a double
                // click, so the grid sees a real double click on row 0.
                PostMessageW(grid, WM_LBUTTONDOWN, MK_LBUTTON, at);
                PostMessageW(grid, WM_LBUTTONUP, 0, at);
                PostMessageW(grid, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
                PostMessageW(grid, WM_LBUTTONUP, 0, at);
            } else {
                Click(c.trigger);
            }
            HWND port = WaitWindow(L"TfrmAddEditCOM", c.caption);
            ASSERT_NE(port, nullptr) << c.caption;
            EXPECT_FALSE(IsWindowEnabled(dialog));   // the port dialog is modal over us
            PostMessageW(port, WM_CLOSE, 0, 0);
            ASSERT_TRUE(WaitGone(port));
        }
        // Closing each port dialog without saving leaves both rows as they were.
        EXPECT_EQ(GridRows(grid), 2);   // closing the port dialog changes nothing
        Key(grid, VK_ESCAPE);
    });
    EXPECT_EQ(result, srCancelled);
}

TEST_F(SettingsDialog, LocationAndGridLayoutAreKeptInThePlacementFile)
{
    // A data module whose INI storage points at the test folder. DM is set so that the dialog
    // keeps its placement there, and it is reset to null after the runs.
    TDM dm;
    dm.AppIniFileStorage.SetFileName(Dir + L"PonderixSrv.ini");
    DM = &dm;
    WriteBytes(Conf, kTwoPorts);
    Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        // The dialog is moved to 40, 30 and column 1 is widened to 300. Closing it must save both.
        SetWindowPos(dialog, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(Child(dialog, L"SysListView32", nullptr), LVM_SETCOLUMNWIDTH, 1, 300);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    // The second show must restore both the place and the column width from the placement file.
    Run(false, [&] {
        HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
        ASSERT_NE(dialog, nullptr);
        RECT r;
        GetWindowRect(dialog, &r);
        EXPECT_EQ(r.left, 40);
        EXPECT_EQ(r.top, 30);
        EXPECT_EQ(SendMessageW(Child(dialog, L"SysListView32", nullptr), LVM_GETCOLUMNWIDTH, 1, 0), 300);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    DM = nullptr;
    std::string ini = ReadBytes(Dir + L"PonderixSrv.ini");
    // The place is kept in the "Setting" section and the grid's columns in the "Hard" section.
    EXPECT_NE(ini.find("[Setting]"), std::string::npos);
    EXPECT_NE(ini.find("[Hard]"), std::string::npos);
}

TEST_F(SettingsDialog, DamagedFilesOpenWithTheDefaults)
{
    std::string random;
    // The fixed seed makes the same 4000 bytes in every run. Each byte is taken from bits 16 and
    // up of the state.
    unsigned seed = 12345;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        random.push_back(static_cast<char>(seed >> 16));
    }
    struct Case {
        const char* name;
        std::string file;
        const wchar_t* port;
        int rows;
    };
    // Expected results: a port of 99999999999 can't be read, so the default 1901 is used. A huge
    // ComCount with two sections gives 2 rows. 70000 is clamped to 65535 and -1 to 1. A ComCount
    // of -5 gives no rows.
    const Case cases[] = {
        {"random bytes", random, L"1901", 0},
        {"huge ComCount, two sections",
         "[Setting]\r\nTCPServerPort=99999999999\r\nComCount=2147483647\r\n[0]\r\nComPort=1\r\n[1]\r\nComPort=2\r\n",
         L"1901", 2},
        {"port out of range", "[Setting]\r\nTCPServerPort=70000\r\nComCount=-5\r\n", L"65535", 0},
        {"negative port", "[Setting]\r\nTCPServerPort=-1\r\n", L"1", 0},
        {"3000-character line",
         "[Setting]\r\nComCount=1\r\n[0]\r\nComPort=3\r\nHardwareType=6\r\nConfig=" + std::string(3000, 'A') + "\r\n",
         L"1901", 1},
    };
    for (const Case& c : cases) {
        WriteBytes(Conf, c.file);
        size_t configLength = 0;
        TSettingsResult result = Run(false, [&] {
            HWND dialog = WaitWindow(L"TfrmSetting", kCaption);
            ASSERT_NE(dialog, nullptr) << c.name;
            EXPECT_EQ(Text(frConfig->sePort->Handle()), c.port) << c.name;
            EXPECT_EQ(GridRows(Child(dialog, L"SysListView32", nullptr)), c.rows) << c.name;
            // The length is read while the dialog is up, from the last loaded record.
            if (!frConfig->Records().empty()) configLength = frConfig->Records().back().Config.size();
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(result, srCancelled) << c.name;
        EXPECT_LE(configLength, 2047u) << c.name;   // a value is read up to 2047 characters
    }
}
