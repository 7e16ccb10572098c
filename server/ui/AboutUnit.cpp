// The About box: a picture page and an information page with the maker's link, closed by
// "Закрыть" (Enter and Esc press it too) or the close box. The deliverable's TAboutInfo gives
// the caption, the version texts, the description, the tab icons and the button's result.
// No object here needs start-up or clean-up code: the unit runs inside a host's process.
#include "server/ui/AboutUnit.h"

#include <shellapi.h>

#include <memory>

#include "server/ProgramTitle.h"
#include "server/ui/UiPictures.h"

TAboutForm* AboutForm = nullptr;

const wchar_t* const MakerHomePage = L"http://www.ponderix-vesy.example/";

namespace {
const int kWidth = 478;
const int kHeight = 368;
const int kBottom = 44;
const wchar_t* const kRights = L"© 2026 Весы и Системы Пондерикс. Все права защищены.";

void ShellOpen(HWND parent, const wchar_t* address)
{
    // No browser or no network: nothing is reported, the box stays open.
    ShellExecuteW(parent, L"open", address, nullptr, nullptr, SW_SHOW);
}

// The server's tab icon is the blue "i" of the main window's About button.
constexpr TAboutInfo ServerInfo{
    ProgramTitle,
    false,
    L"версия 3.0.1",
    L"Версия 3.0.1",
    ProgramTitle,
    CreateAboutTabImages,
    mrNone,
};
}  // namespace

void (*OpenAddress)(HWND, const wchar_t*) = ShellOpen;

const TAboutInfo& ServerAboutInfo() { return ServerInfo; }

TAboutForm::TAboutForm(HWND owner, const TAboutInfo& info)
    : TForm(owner, info.Caption, kWidth, kHeight, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TAboutForm")
{
    if (info.TopMost) SetTopMost(true);
    const int pagesHeight = kHeight - kBottom;
    PC_Main = Add<TPageControl>(TBounds{0, 0, kWidth, pagesHeight});
    TS_Logo = PC_Main->AddPage(L"О программе");
    TS_Info = PC_Main->AddPage(L"Информация");
    PC_Main->SetActivePage(TS_Logo);
    // Both tabs show the first icon of the deliverable's list.
    FTabImages.Reset(info.CreateTabImages ? info.CreateTabImages() : nullptr);
    PC_Main->SetImageList(FTabImages.Get());
    TS_Logo->SetImageIndex(0);
    TS_Info->SetImageIndex(0);
    TBounds page = TS_Logo->Bounds();

    // First page: the picture with the version and the rights over it.
    Image = TS_Logo->Add<TPicture>(TBounds{0, 0, page.Width, page.Height});
    Image->SetPainter(PaintAboutPicture);
    Label_Version_03 = Image->Add<TLabel>(TBounds{28, 118, 200, 14}, info.VersionLower);
    Label_Version_03->SetTransparent(true);
    Label_Version_03->SetFont(TFontSpec{L"Tahoma", 11, false, false, false, RGB(255, 255, 255)});
    Label_Rights_03 = Image->Add<TLabel>(TBounds{28, page.Height - 26, 400, 14}, kRights);
    Label_Rights_03->SetTransparent(true);
    Label_Rights_03->SetFont(TFontSpec{L"Tahoma", 11, false, false, false, RGB(255, 255, 255)});

    // Second page: header, description, version, rights and the maker's link.
    TBounds infoPage = TS_Info->Bounds();
    Panel = TS_Info->Add<TPanel>(TBounds{0, 0, infoPage.Width, 57});
    Panel->SetColor(RGB(6, 98, 152));
    Label_Info = Panel->Add<TLabel>(TBounds{16, 8, 300, 16}, L"ПРОГРАММНЫЙ КОМПЛЕКС");
    Label_Info->SetFont(TFontSpec{L"Tahoma", 12, false, false, false, RGB(255, 255, 255)});
    Label_Info2 = Panel->Add<TLabel>(TBounds{16, 26, 300, 24}, L"Ponderix");
    Label_Info2->SetFont(TFontSpec{L"Tahoma", 19, true, false, false, RGB(255, 255, 255)});
    TS_Info->Add<TBevelLine>(TBounds{0, 57, infoPage.Width, 2});
    Label_Description_02 = TS_Info->Add<TLabel>(TBounds{16, 74, 400, 14}, info.Description);
    Label_Description_02->SetFont(TFontSpec{L"Tahoma", 11, true});
    Label_Version_02 = TS_Info->Add<TLabel>(TBounds{16, 96, 300, 14}, info.Version);
    Label_Rights_02 = TS_Info->Add<TLabel>(TBounds{16, 118, 440, 14}, kRights);
    Label_Tenzo = TS_Info->Add<TLabel>(TBounds{16, 146, 300, 14}, MakerHomePage);
    Label_Tenzo->SetTransparent(true);
    Label_Tenzo->SetFont(TFontSpec{L"Tahoma", 11, false, false, true, RGB(95, 91, 249)});
    Label_Tenzo->SetCursor(LoadCursorW(nullptr, IDC_HAND));
    Label_Tenzo->SetHint(L"Открыть домашнюю страницу разработчика");
    Label_Tenzo->OnClick = [this] { Label_TenzoClick(); };

    // Bottom strip with the one button, reachable from both pages.
    Panel_Down = Add<TPanel>(TBounds{0, pagesHeight, kWidth, kBottom});
    Panel_Down->Add<TBevelLine>(TBounds{0, 0, kWidth, 2});
    XPBtn_Close = Panel_Down->Add<TButton>(TBounds{kWidth - 95, 10, 85, 25}, L"Закрыть");
    XPBtn_Close->SetDefault(true);
    XPBtn_Close->SetCancel(true);
    XPBtn_Close->SetModalResult(info.CloseModalResult);
    XPBtn_Close->OnClick = [this] { XPBtn_CloseClick(); };
}

TAboutForm::~TAboutForm()
{
    // The tabs let go of the list before it is destroyed.
    if (PC_Main && PC_Main->Handle()) SendMessageW(PC_Main->Handle(), TCM_SETIMAGELIST, 0, 0);
    FTabImages.Reset();
    if (AboutForm == this) AboutForm = nullptr;
}

void TAboutForm::Label_TenzoClick()
{
    if (OpenAddress) OpenAddress(Handle(), MakerHomePage);
}

void TAboutForm::XPBtn_CloseClick() { Close(); }

void ShowAboutBox(HWND owner, const TAboutInfo& info)
{
    auto box = std::make_unique<TAboutForm>(owner, info);
    AboutForm = box.get();
    box->ShowModal();
}   // freed here, also when the modal show ends by an exception; that empties AboutForm
