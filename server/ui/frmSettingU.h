// The server's settings dialog: TCP port and the table of configured COM ports, saved to
// PonderixSrv.conf.
#pragma once
#include <windows.h>

enum TSettingsResult { srSaved = 1, srCancelled = 2, srExit = 3 };

class TfrmSetting;
// Set exactly while the dialog exists.
extern TfrmSetting* frmSetting;

// Creates the dialog owned by `owner`, shows it modally and frees it. exitMode puts
// "Выход" on the cancel button (the dialog after a start failure).
TSettingsResult RunSettingsDialog(HWND owner, bool exitMode);
