// The weight window: layout, position file, client start, the acceptance checks and the
// About link.
#include "addin/WeightU.h"

#include <shlobj.h>

#include "addin/AboutUnit.h"
#include "addin/ClientTCPThreadT.h"
#include "addin/WeightVerdict.h"
#include "win/IniFile.h"
#include "win/MsgBox.h"
#include "win/Placement.h"
#include "win/WinText.h"

TfrmWeight* frmWeight = nullptr;

namespace {
const int kWidth = 321;
const int kHeight = 158;
const COLORREF kSilver = RGB(192, 192, 192);
const COLORREF kLinkBlue = RGB(0, 0, 255);
const char kSection[] = "Position";
}  // namespace

std::wstring GetSpecialFolderPath(int folder)
{
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return path;
}

TfrmWeight::TfrmWeight()
    : TForm(nullptr, L"", kWidth, kHeight, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TfrmWeight")
{
    SetTopMost(true);

    Label_Info = Add<TLabel>(TBounds{8, 8, 305, 14}, L"Текущий вес на весах в тоннах:");
    Bevel = Add<TBevelLine>(TBounds{8, 26, 305, 2});
    const TBounds weightArea{8, 32, 305, 73};
    lbWeight = Add<TLabel>(weightArea, L".");
    lbWeight->SetAutoSize(false);
    lbWeight->SetBounds(weightArea);   // a label sizes itself to its text until told not to
    lbWeight->SetAlignment(TAlignment::Center);
    lbWeight->SetFont(TFontSpec{L"Arial Black", 48, true, false, false, kSilver});
    Bevel1 = Add<TBevelLine>(TBounds{8, 114, 305, 2});

    lbAbout = Add<TTaggedLabel>(TBounds{8, 130, 120, 14}, L"О компоненте...");
    lbAbout->SetFont(TFontSpec{L"Tahoma", 11, false, false, true, kLinkBlue});
    lbAbout->SetCursor(LoadCursorW(nullptr, IDC_HAND));
    lbAbout->OnClick = [this] { lbAboutClick(); };

    btOk = Add<TButton>(TBounds{150, 124, 78, 25}, L"Принять");
    btOk->SetDefault(true);
    btOk->OnClick = [this] { btOkClick(); };
    btCancel = Add<TButton>(TBounds{235, 124, 78, 25}, L"Отмена");
    btCancel->SetCancel(true);
    btCancel->SetModalResult(mrCancel);

    // FormCreate. With no local application-data folder the name stays "\Ponderix.ini".
    FIniFileName = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA) + L"\\Ponderix.ini";
    LoadPosition();
}

TfrmWeight::~TfrmWeight()
{
    // FormDestroy: the thread first (it paints lbWeight until it has stopped), then the
    // position of the window, which still exists here.
    delete ClientTCPThread;
    ClientTCPThread = nullptr;
    SavePosition();
}

void TfrmWeight::LoadPosition()
{
    TIniFile ini(FIniFileName);
    const int32_t left = ini.ReadInteger(kSection, "Left", -1);
    const int32_t top = ini.ReadInteger(kSection, "Top", -1);
    // -1 asks for the centre. So does a place where the caption bar is not on a screen (a
    // monitor was removed, the file was edited): the user could neither see nor move this
    // topmost modal window there.
    if (left == -1 || top == -1 || !CaptionBarOnScreenAt(Handle(), left, top)) {
        SetPosition(TFormPosition::ScreenCenter);
        ApplyPosition();
        return;
    }
    SetPosition(TFormPosition::Default);
    SetWindowPos(Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmWeight::SavePosition()
{
    if (!Handle()) return;
    RECT r{};
    GetWindowRect(Handle(), &r);
    TIniFile ini(FIniFileName);
    ini.WriteInteger(kSection, "Left", r.left);
    ini.WriteInteger(kSection, "Top", r.top);
    ini.UpdateFile();
}

int32_t TfrmWeight::StartClient()
{
    lbWeight->SetText(L".");
    ClientTCPThread = new TClientTCPThread(FHost, FPort, lbWeight);
    return ClientTCPThread->Connect() ? 0 : wrNoClient;
}

void TfrmWeight::btOkClick()
{
    const TClientTCPThread* client = ClientTCPThread;
    const std::string caption = A(lbWeight->Text());
    const TVerdict verdict = CheckWeight(TWeightCheck{client && client->Connected(), client && client->Online(),
                                                      client && client->Motion(), caption, FMinWeight});
    if (verdict.Code < 0) {
        // The window stays open: the user may try again or cancel.
        MsgBox(Handle(), W(WeightWindowMessage(verdict.Code, FMinWeight, SystemDecimalSeparator())), Caption(),
               MB_OK | MB_ICONERROR);
        return;
    }
    FWeight = verdict.Weight;
    SetModalResult(mrOk);
}

void TfrmWeight::lbAboutClick()
{
    if (lbAbout->Tag != 0) return;   // a box is open already
    lbAbout->Tag = 1;
    struct TTagReset {
        TTaggedLabel* Label;
        ~TTagReset() { Label->Tag = 0; }
    } reset{lbAbout};
    ShowAboutBox(frmWeight ? frmWeight->Handle() : Handle(), AddInAboutInfo());
}
