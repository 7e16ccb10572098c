// The server's About box.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "win/Forms.h"

class TAboutForm : public TForm {
public:
    explicit TAboutForm(HWND owner);
    ~TAboutForm() override;      // FormDestroy: empties AboutForm

    void Label_TenzoClick();
    void XPBtn_CloseClick();

    TPageControl* PC_Main = nullptr;
    TTabPage* TS_Logo = nullptr;
    TTabPage* TS_Info = nullptr;
    TPicture* Image = nullptr;
    TLabel* Label_Version_03 = nullptr;
    TLabel* Label_Rights_03 = nullptr;
    TPanel* Panel = nullptr;
    TLabel* Label_Info = nullptr;
    TLabel* Label_Info2 = nullptr;
    TLabel* Label_Description_02 = nullptr;
    TLabel* Label_Version_02 = nullptr;
    TLabel* Label_Rights_02 = nullptr;
    TLabel* Label_Tenzo = nullptr;
    TPanel* Panel_Down = nullptr;
    TButton* XPBtn_Close = nullptr;

private:
    HIMAGELIST FTabImages = nullptr;   // the pages' tab icon, owned
};

// The maker's home page that the link opens.
extern const wchar_t* const MakerHomePage;
// How the link opens an address (the shell's "open"); tests replace it.
extern std::function<void(HWND parent, const std::wstring& address)> OpenAddress;

// Set exactly while the box exists.
extern TAboutForm* AboutForm;

// Creates the box owned by `owner`, shows it modally and frees it.
void ShowAboutBox(HWND owner);
