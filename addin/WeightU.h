// The weight window: the live weight from the weight server in large letters, accepted by
// "Принять" after the checks (server reachable, every unit online, weight stable, readable,
// not below the minimum) or given up with "Отмена". It remembers its position per Windows
// user in Ponderix.ini and opens the add-in's About box from its link.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "win/Forms.h"

// A label with the framework's integer tag; the About link keeps "box open" in it.
class TTaggedLabel : public TLabel {
public:
    using TLabel::TLabel;
    int Tag = 0;
};

class TfrmWeight : public TForm {
public:
    // FormCreate: finds Ponderix.ini and restores the position.
    TfrmWeight();
    // FormDestroy: frees the client thread, then saves the position.
    ~TfrmWeight() override;

    // Shows "." and starts the client thread on lbWeight; 0, or -2 when the client cannot
    // be armed.
    int32_t StartClient();
    void LoadPosition();
    void SavePosition();
    // "Принять": the checks; a refusal is a message box, an acceptance ends with mrOk.
    void btOkClick();
    // "О компоненте...": one About box at a time.
    void lbAboutClick();

    TLabel* lbWeight = nullptr;
    TLabel* Label_Info = nullptr;
    TBevelLine* Bevel = nullptr;
    TBevelLine* Bevel1 = nullptr;
    TTaggedLabel* lbAbout = nullptr;
    TButton* btOk = nullptr;
    TButton* btCancel = nullptr;

    std::wstring FIniFileName;
    double FWeight = 0, FMinWeight = 0;
    std::string FHost;       // Windows-1251, as the script passed it
    uint16_t FPort = 0;
};

// The window of the running weight call (set by the weight method).
extern TfrmWeight* frmWeight;

// A shell folder's current path (CSIDL_...), or empty when the shell cannot tell.
std::wstring GetSpecialFolderPath(int folder);

