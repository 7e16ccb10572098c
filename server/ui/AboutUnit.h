// The About box of both deliverables: one layout and one set of handlers, with the texts and
// settings that differ between the weight server and the add-in given by a TAboutInfo.
// Built into px_about, which the server's windows and the add-in's DLL both link.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include "win/Forms.h"
#include "win/Handles.h"

// What differs between the deliverables' boxes. Plain constants, so that each deliverable
// keeps its info as a constant table without any start-up code.
struct TAboutInfo {
    const wchar_t* Caption;           // window caption
    bool TopMost;                     // always on top of other windows
    const wchar_t* VersionLower;      // over the picture: "версия 3.0.1"
    const wchar_t* Version;           // on the information page: "Версия 3.0.1"
    const wchar_t* Description;       // bold line of the information page
    HIMAGELIST (*CreateTabImages)();  // the pages' 16 x 16 tab icons; the box destroys the list
    int CloseModalResult;             // modal result of "Закрыть" (its click closes either way)
};

// The weight server's box.
const TAboutInfo& ServerAboutInfo();

class TAboutForm : public TForm {
public:
    TAboutForm(HWND owner, const TAboutInfo& info);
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
    TImageListHandle FTabImages;       // the pages' tab icons
};

// The maker's home page that the link opens.
extern const wchar_t* const MakerHomePage;
// How the link opens an address (the shell's "open"); tests replace it.
extern void (*OpenAddress)(HWND parent, const wchar_t* address);

// Set exactly while the box exists.
extern TAboutForm* AboutForm;

// Creates the box owned by `owner`, shows it modally and frees it.
void ShowAboutBox(HWND owner, const TAboutInfo& info);
