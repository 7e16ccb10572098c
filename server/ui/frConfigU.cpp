// The configuration frame: builds its controls inside the settings dialog's panel, keeps
// the port table in memory while the dialog is open, and writes PonderixSrv.conf only on
// "Сохранить". The new file is written completely beside the old one and then swapped
// in, so a refused or interrupted write leaves the previous configuration whole.
#include "server/ui/frConfigU.h"

#include "server/DMUConfig.h"
#include "server/IniConfigReader.h"
#include "server/ProgramTitle.h"
#include "server/ui/UiPictures.h"
#include "server/ui/frConfigModel.h"
#include "win/IniFile.h"
#include "win/WinText.h"

#if __has_include("server/ui/frmAddEditCOMU.h")
#include "server/ui/frmAddEditCOMU.h"
#define PX_HAS_PORT_DIALOG 1
#endif


// Set by the constructor and cleared by the destructor; the port dialog reaches the table through
// it.
TfrConfig* frConfig = nullptr;

namespace {

// Adapts TIniFile to the writer interface, so WriteConfigData's key order is kept while writing to
// the file.
class TIniWriter : public TConfigWriter {
public:
    explicit TIniWriter(TIniFile& ini) : FIni(ini) {}
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value) override
    {
        return FIni.WriteInteger(section, key, value);
    }
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override
    {
        return FIni.WriteString(section, key, value);
    }
private:
    TIniFile& FIni;
};

const TFontSpec kBold{L"Tahoma", 11, true};

}  // namespace

TfrConfig::TfrConfig(TContainer* host, HWND mainWindow, TPlacementStorage* places)
    : FFileName(ConfigFilePath()), FMainWindow(mainWindow), FPlaces(places)
{
    TBounds hb = host->Bounds();
    int w = hb.Width, h = hb.Height;
    // The frame takes the host's whole client size; all other bounds below are relative to it.
    Frame = host->Add<TPanel>(TBounds{0, 0, w, h});

    // Header strip: the program's icon and the title on white.
    TPanel* header = Frame->Add<TPanel>(TBounds{0, 0, w, 48});
    header->SetColor(RGB(255, 255, 255));
    TPicture* icon = header->Add<TPicture>(TBounds{8, 8, 32, 32});
    bool owned = false;
    HICON programIcon = LoadProgramIcon(owned);
    // The owned flag goes with the icon, so the picture can tell an extracted icon from the shared
    // system one.
    icon->SetIcon(programIcon, owned);
    TLabel* title = header->Add<TLabel>(TBounds{52, 16, 300, 16}, L"Настройки портов TCP и COM");
    title->SetFont(TFontSpec{L"Tahoma", 12, true});
    Frame->Add<TBevelLine>(TBounds{0, 48, w, 2});

    // TCP port row.
    Frame->Add<TLabel>(TBounds{8, 64, 320, 14}, L"TCP порт для подключения программ \"1С Компонента\" :");
    // Starts at the default port; LoadConfig below replaces it with the file's value.
    sePort = Frame->Add<TSpinEdit>(TBounds{w - 96, 60, 88, 21}, 1, 65535, DefaultTCPServerPort, 1, true);
    sePort->SetHint(L"Диапазон 1 ... 65535");

    // Port area: tool bar, coloured title strip, grid.
    TToolBar* tools = Frame->Add<TToolBar>(TBounds{8, 92, w - 16, 28}, 26);
    // Each button paints its glyph with a function from UiPictures, called with the button's rect
    // and enabled state.
    tbAddCOM = tools->AddButton(L"Добавить блок управления", DrawAddGlyph);
    tbEditCOM = tools->AddButton(L"Редактировать блок управления", DrawEditGlyph);
    tbDelCOM = tools->AddButton(L"Удалить блок управления", DrawDeleteGlyph);
    tbAddCOM->OnClick = [this] { tbAddCOMClick(); };
    tbEditCOM->OnClick = [this] { tbEditCOMClick(); };
    tbDelCOM->OnClick = [this] { tbDelCOMClick(); };

    TPanel* strip = Frame->Add<TPanel>(TBounds{8, 122, w - 16, 20});
    strip->SetColor(RGB(104, 140, 248));
    TLabel* stripTitle = strip->Add<TLabel>(TBounds{6, 3, w - 30, 14}, L"Список оборудования, подключенного к СОМ-портам");
    stripTitle->SetFont(TFontSpec{L"Tahoma", 11, true, false, false, RGB(255, 255, 255)});

    DBGridCOM = Frame->Add<TGrid>(TBounds{8, 142, w - 16, h - 150}, 17);
    DBGridCOM->AddColumn(L"СОМ-порт", 89);
    DBGridCOM->AddColumn(L"Тип оборудования", 354);
    // The grid asks for texts on demand from mdCOM, so RefreshGrid only has to set the row count;
    // rows outside the table give empty cells.
    DBGridCOM->SetCellText([this](int row, int column) -> std::wstring {
        if (row < 0 || row >= static_cast<int>(mdCOM.size())) return {};
        const TPortRecord& r = mdCOM[static_cast<size_t>(row)];
        return column == 0 ? ComCellText(r.COM) : HardwareTypeCellText(r.HardwareType);
    });
    // Keeps FCurrent in step with the row the user selects.
    DBGridCOM->OnSelect = [this](int row) { FCurrent = row; };
    DBGridCOM->OnDblClick = [this] { DBGridCOMDblClick(); };

    // Published before LoadConfig, so frConfig is set whenever the table exists.
    frConfig = this;
    LoadConfig();
    if (TPlacementStorage* storage = FPlaces) {
        std::vector<int> widths = DBGridCOM->ColumnWidths();
        // Column widths come back only when the storage holds them; otherwise the widths 89 and
        // 354 stay.
        if (storage->RestoreColumns(widths, L"Hard\\")) DBGridCOM->SetColumnWidths(widths);
    }
}

TfrConfig::~TfrConfig()
{
    // Widths are stored only while the grid window still exists.
    if (TPlacementStorage* storage = FPlaces; storage && DBGridCOM && DBGridCOM->Handle())
        storage->SaveColumns(DBGridCOM->ColumnWidths(), L"Hard\\");
    if (frConfig == this) frConfig = nullptr;
}

void TfrConfig::LoadConfig()
{
    mdCOM.clear();
    TConfigData data = ReadConfigData(TIniConfigReader(FFileName));
    sePort->SetValue(data.TCPServerPort);
    mdCOM = std::move(data.Records);
    FCurrent = static_cast<int>(mdCOM.size()) - 1;
    RefreshGrid();
}

bool TfrConfig::SaveConfig()
{
    // A table without ports is refused before any file is touched.
    if (mdCOM.empty()) {
        ShowMessage(Handle(), L"Отсутствуют запрограммированные COM-порты.", L"Ошибка", MB_ICONERROR | MB_OK);
        return false;
    }
    // The new file is the configuration's name plus ".new" in the same folder, so the final move
    // stays on one volume.
    const std::wstring temp = FFileName + L".new";
    DeleteFileW(temp.c_str());   // a leftover of an interrupted save
    bool written;
    {
        // The scope ends the TIniFile before the new file is read back and moved.
        TIniFile ini(temp);
        TIniWriter writer(ini);
        written = WriteConfigData(writer, sePort->Value(), mdCOM);
        ini.UpdateFile();
    }
    // The new file must really be there and complete before it replaces the old one.
    if (written) {
        TIniConfigReader check(temp);
        // A missing file or key reads as -1, which never equals the count because the table here
        // has at least one record.
        written = check.ReadInteger("Setting", "ComCount", -1) == static_cast<int32_t>(mdCOM.size());
    }
    if (written)
        written = MoveFileExW(temp.c_str(), FFileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!written) {
        // A failed write, check or move removes the new file and leaves the old one as it was.
        DeleteFileW(temp.c_str());
        ShowMessage(GetAncestor(Handle(), GA_ROOT), L"Unable to write to " + FFileName,
                    ProgramTitle, MB_ICONERROR | MB_OK);
        return false;
    }
    return true;
}

void TfrConfig::SetCurrentIndex(int index)
{
    // An index out of range keeps the current one, or -1 on an empty table: with 3 records, index
    // 5 leaves FCurrent as it was.
    if (index < 0 || index >= static_cast<int>(mdCOM.size())) index = mdCOM.empty() ? -1 : FCurrent;
    FCurrent = index;
    if (DBGridCOM) DBGridCOM->SetSelected(FCurrent);
}

TPortRecord TfrConfig::CurrentRecord() const
{
    if (FCurrent < 0 || FCurrent >= static_cast<int>(mdCOM.size())) return {};
    return mdCOM[static_cast<size_t>(FCurrent)];
}

void TfrConfig::AppendRecord()
{
    mdCOM.push_back(TPortRecord{});
    FCurrent = static_cast<int>(mdCOM.size()) - 1;
    RefreshGrid();
}

void TfrConfig::SetCurrentRecord(const TPortRecord& record)
{
    if (FCurrent < 0 || FCurrent >= static_cast<int>(mdCOM.size())) return;
    mdCOM[static_cast<size_t>(FCurrent)] = record;
    RefreshGrid();
}

void TfrConfig::DeleteCurrentRecord()
{
    // Deleting index 2 of 3 records leaves 2 and makes index 1 current; deleting the only record
    // gives -1.
    if (FCurrent < 0 || FCurrent >= static_cast<int>(mdCOM.size())) return;
    mdCOM.erase(mdCOM.begin() + FCurrent);
    // The record after the deleted one becomes current, or the new last one.
    if (FCurrent >= static_cast<int>(mdCOM.size())) FCurrent = static_cast<int>(mdCOM.size()) - 1;
    RefreshGrid();
}

void TfrConfig::RefreshGrid()
{
    if (!DBGridCOM) return;
    // Row count first, so the selected row exists when SetSelected is called.
    DBGridCOM->SetRowCount(static_cast<int>(mdCOM.size()));
    DBGridCOM->SetSelected(FCurrent);
}

void TfrConfig::tbAddCOMClick()
{
#ifdef PX_HAS_PORT_DIALOG
    // Mode 0 adds: the dialog appends the record on OK; the grid is refreshed whatever the
    // outcome.
    RunPortDialog(Handle(), L"Добавить COM-порт", 0, FMainWindow);
    RefreshGrid();
#endif
}

void TfrConfig::tbEditCOMClick()
{
    if (mdCOM.empty()) {
        ShowMessage(Handle(), L"Нет СОМ-портов для редактирования.", L"Ошибка", MB_ICONWARNING | MB_OK);
        return;
    }
#ifdef PX_HAS_PORT_DIALOG
    // RunPortDialog still returns at once when there is no current record.
    RunPortDialog(Handle(), L"Редактировать COM-порт", 1, FMainWindow);
    RefreshGrid();
#endif
}

void TfrConfig::tbDelCOMClick()
{
    if (mdCOM.empty()) {
        ShowMessage(Handle(), L"Нет СОМ-портов для удаления.", L"Ошибка", MB_ICONERROR | MB_OK);
        return;
    }
    // MB_DEFBUTTON2 makes No the default, so only an explicit Yes deletes.
    if (ShowMessage(Handle(), L"Удалить этот COM-порт и оборудование?", L"Удаление",
                    MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES)
        DeleteCurrentRecord();
}

// A double click goes the edit button's way, with its empty-table check.
void TfrConfig::DBGridCOMDblClick() { tbEditCOM->Click(); }
