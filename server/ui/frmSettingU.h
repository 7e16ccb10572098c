// The server's settings dialog: TCP port and the table of configured COM ports, saved to
// PonderixSrv.conf.
#pragma once
#include <windows.h>
#include <memory>
#include "win/Forms.h"
#include "win/Placement.h"

enum TSettingsResult { srSaved = 1, srCancelled = 2, srExit = 3 };

class TfrConfig;

class TfrmSetting : public TForm {
public:
    // FormCreate: the frame (loaded from the file) and the location stored in `places`
    // ("Setting\"; none: nothing kept). The owner is the server's main window.
    TfrmSetting(HWND owner, TPlacementStorage* places);
    // FormDestroy: saves the location, frees the frame (which saves the grid layout).
    ~TfrmSetting() override;

    TPanel* Panel = nullptr;
    TButton* btnSave = nullptr;
    TButton* btnClose = nullptr;
    std::unique_ptr<TfrConfig> Config;
    TPlacementStorage* const Places;

    void btnSaveClick();
    void btnCloseClick();
};

// Set exactly while the dialog exists.
extern TfrmSetting* frmSetting;

// Creates the dialog owned by `owner`, shows it modally and frees it. exitMode puts
// "Выход" on the cancel button (the dialog after a start failure); `places` keeps the
// dialog's location and grid layout (nullptr: nothing kept).
TSettingsResult RunSettingsDialog(HWND owner, bool exitMode, TPlacementStorage* places);
