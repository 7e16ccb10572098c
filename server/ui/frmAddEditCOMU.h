// The port settings dialog: COM number, indicator model and one settings page per model.
// It edits one record of the settings dialog's port table (reached through frConfig):
// "add" appends a record, "edit" changes the current one. The values, key orders and
// checks live in the portable AddEditCOMModel; this unit holds the windows.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "server/PortSettings.h"
#include "server/ui/AddEditCOMModel.h"
#include "win/Forms.h"

class TfrmAddEditCOM : public TForm {
public:
    // FormCreate: every control at its initial value, no model, no page visible.
    explicit TfrmAddEditCOM(HWND owner);
    ~TfrmAddEditCOM() override;

    // Makes the model's page the only visible one; any other value hides them all.
    void ShowModelPage(int32_t model);
    // The selected model's controls into FConfig, and back.
    void ControlsToConfig();
    void ConfigToControls();
    // The dialog and the current record of the port table.
    void LoadFromRecord();
    void SaveToRecord();

    // The values the controls show, and setting them (the filter fields follow their box).
    TPortDialogValues Values() const;
    void SetValues(const TPortDialogValues& values);

    uint8_t FEditMode = 0;   // 0 add (append a record), 1 edit (change the current one)

    // Common controls.
    TSpinEdit* seCOM = nullptr;
    TComboBox* cbHardwareType = nullptr;
    TPageControl* tsModule = nullptr;
    TButton* btOk = nullptr;
    TButton* btCancel = nullptr;
    // One page per model, in the order of cbHardwareType.
    TTabPage* tsBU4263MX = nullptr;
    TTabPage* tsWE2110 = nullptr;
    TTabPage* tsCAS = nullptr;
    TTabPage* tsMicrosim0601 = nullptr;
    TTabPage* tsTenzoBU4263 = nullptr;
    TTabPage* tsFlintecFT = nullptr;
    TTabPage* tsRiceLake = nullptr;

    TSpinEdit* seBU4263MxTimeOut = nullptr;
    TSpinEdit* seBU4263MxIntervalWeigh = nullptr;
    TSpinEdit* seBU4263MxFloat = nullptr;
    TCheckBox* cbBU4263MxMotion = nullptr;
    TSpinEdit* seBU4263MxArrayCount = nullptr;
    TSpinEdit* seBU4263MxDifference = nullptr;

    TSpinEdit* seWE2110StChr = nullptr;
    TSpinEdit* seWE2110EndCh1 = nullptr;
    TSpinEdit* seWE2110EndCh2 = nullptr;
    TSpinEdit* seWE2110TimeOut = nullptr;
    TCheckBox* cbWE2110Motion = nullptr;

    TSpinEdit* seCASTimeOut = nullptr;
    TCheckBox* cbCASMotion = nullptr;

    TComboBox* cbMicrosimBaudRate = nullptr;
    TSpinEdit* seMicrosimTimeOut = nullptr;
    TCheckBox* cbMicrosimMotion = nullptr;

    TSpinEdit* seTenzoTimeOut = nullptr;
    TSpinEdit* seTenzoFloat = nullptr;
    TCheckBox* cbTenzoMotion = nullptr;
    TSpinEdit* seTenzoArrayCount = nullptr;
    TSpinEdit* seTenzoDifference = nullptr;

    TSpinEdit* seFlintecTimeOut = nullptr;
    TCheckBox* cbFlintecMotion = nullptr;
    TComboBox* cbFlintecED = nullptr;

    TSpinEdit* seRiceLakeTimeOut = nullptr;
    TCheckBox* cbRiceLakeMotion = nullptr;

private:
    void CreateHeader();
    void CreateCommonControls();
    void CreatePages();
    void CreateButtons();
    void CreateBU4263MxPage();
    void CreateWE2110Page();
    void CreateCASPage();
    void CreateMicrosimPage();
    void CreateTenzoPage();
    void CreateFlintecPage();
    void CreateRiceLakePage();
    void Bind(int32_t TPortDialogValues::*member, TSpinEdit* spin);
    void Bind(int32_t TPortDialogValues::*member, TComboBox* list);
    void Bind(bool TPortDialogValues::*member, TCheckBox* box);

    void btOkClick();
    void cbHardwareTypeChange();
    void cbBU4263MxMotionClick();
    void cbTenzoMotionClick();
    void cbMicrosimBaudRateChange();
    void cbFlintecEDChange();

    TPortSettings FConfig;   // the edited port's settings list

    // Which control shows which value.
    struct TNumberBinding {
        int32_t TPortDialogValues::*Member;
        TSpinEdit* Spin;
        TComboBox* List;
    };
    struct TFlagBinding {
        bool TPortDialogValues::*Member;
        TCheckBox* Box;
    };
    std::vector<TNumberBinding> FNumbers;
    std::vector<TFlagBinding> FFlags;
};

// Set before each showing of the dialog; cleared again once it is freed.
extern TfrmAddEditCOM* frmAddEditCOM;

// Opens the port dialog over the settings frame; editMode 0 add, 1 edit (current record).
// It is centred over `mainWindow` (the server's main window, also while it hides in the
// tray) unless that is missing or minimized; then over the settings dialog.
void RunPortDialog(HWND owner, const std::wstring& caption, int editMode, HWND mainWindow);
