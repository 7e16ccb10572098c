// The configuration frame of the settings dialog: the TCP port field, the port table mdCOM
// (one record per configured COM port, in file order) shown by the grid DBGridCOM, the
// three port commands, and the reading and safe writing of PonderixSrv.conf.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "server/IniConfigReader.h"
#include "server/ui/AddEditCOMModel.h"
#include "win/Forms.h"
#include "win/Placement.h"

class TfrConfig {
public:
    // Creates the frame filling `host` (the settings dialog's Panel), loads the file and
    // restores the grid's column layout ("Hard\") from `places` (none: nothing kept). The
    // port dialog opens centred over `mainWindow` while that one is not minimized.
    TfrConfig(TContainer* host, HWND mainWindow, TPlacementStorage* places);
    // Saves the grid's column layout, then clears frConfig.
    ~TfrConfig();
    TfrConfig(const TfrConfig&) = delete;
    TfrConfig& operator=(const TfrConfig&) = delete;

    // Fills sePort and mdCOM from the file; the last record becomes the current one.
    void LoadConfig();
    // Writes the file (complete new file beside the old, then swapped in); true when written.
    bool SaveConfig();

    // The port table mdCOM.
    const std::vector<TPortRecord>& Records() const { return mdCOM; }
    int CurrentIndex() const { return FCurrent; }              // -1 when the table is empty
    void SetCurrentIndex(int index);
    TPortRecord CurrentRecord() const;                         // empty record when none
    // Appends an empty record at the end; it becomes the current one.
    void AppendRecord();
    // Posts the values into the current record (no-op when there is none).
    void SetCurrentRecord(const TPortRecord& record);
    void DeleteCurrentRecord();
    // Redraws the grid from the table and shows the current record selected.
    void RefreshGrid();

    HWND Handle() const { return Frame ? Frame->Handle() : nullptr; }
    const std::wstring& FileName() const { return FFileName; }

    // Command handlers.
    void tbAddCOMClick();
    void tbEditCOMClick();
    void tbDelCOMClick();
    void DBGridCOMDblClick();

    TPanel* Frame = nullptr;
    TSpinEdit* sePort = nullptr;
    TButton* tbAddCOM = nullptr;
    TButton* tbEditCOM = nullptr;
    TButton* tbDelCOM = nullptr;
    TGrid* DBGridCOM = nullptr;

private:
    std::vector<TPortRecord> mdCOM;
    int FCurrent = -1;
    std::wstring FFileName;
    HWND FMainWindow = nullptr;
    TPlacementStorage* FPlaces = nullptr;
};

// The one frame while the settings dialog exists.
extern TfrConfig* frConfig;
