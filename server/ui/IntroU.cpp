// The splash: a borderless picture with a status line, the program's icon and the
// version, description and rights read from the program file's own version resource.
// The core keeps the main thread busy while it shows, so every status change lets the
// pending window messages run at once.
#include "server/ui/IntroU.h"

#include <shellapi.h>
#include <winver.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "server/ui/UiPictures.h"
#include "server/ui/VersionText.h"
#include "win/Module.h"

TIntroForm* IntroForm = nullptr;

namespace {

std::unique_ptr<TIntroForm>& Holder()
{
    static std::unique_ptr<TIntroForm> holder;
    return holder;
}

void ProcessPendingMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));   // for the real loop
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring QueryString(const std::vector<BYTE>& block, const wchar_t* name)
{
    std::wstring path = std::wstring(L"\\StringFileInfo\\041904E3\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
        return {};
    std::wstring text(value, length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

const TFontSpec kSplashFont{L"Tahoma", 11};

}  // namespace

TVersionLabels ReadVersionLabels(const std::wstring& programPath)
{
    TVersionLabels labels;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(programPath.c_str(), &handle);
    if (size == 0) return labels;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(programPath.c_str(), 0, size, block.data())) return labels;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return labels;
    labels.Version = ShortVersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    labels.Description = QueryString(block, L"FileDescription");
    labels.Rights = QueryString(block, L"LegalCopyright");
    return labels;
}

TIntroForm::TIntroForm()
    : TForm(nullptr, L"", 470, 340, TFormBorder::None, TFormPosition::ScreenCenter, L"TIntroForm", CS_NOCLOSE)
{
    SetFont(kSplashFont);
    Image = Add<TPicture>(TBounds{0, 0, 470, 340});
    Image->SetPainter(PaintSplashPicture);
    Image->SetCursor(LoadCursorW(nullptr, IDC_WAIT));

    InfoLabel = Image->Add<TLabel>(TBounds{12, 10, 300, 14}, L"Загрузка программы...");
    InfoLabel->SetTransparent(true);
    InfoLabel->SetFont(TFontSpec{L"Tahoma", 11, true, false, false, RGB(255, 255, 255)});

    Image_Logo = Image->Add<TPicture>(TBounds{16, 222, 32, 32});

    Label_Description_02 = Image->Add<TLabel>(TBounds{58, 220, 300, 16}, L"");
    Label_Description_02->SetTransparent(true);
    Label_Description_02->SetFont(TFontSpec{L"Tahoma", 13, true, false, false, RGB(1, 215, 33)});
    Label_Version_02 = Image->Add<TLabel>(TBounds{58, 238, 300, 14}, L"");
    Label_Version_02->SetTransparent(true);
    Label_Version_02->SetFont(TFontSpec{L"Tahoma", 11, false, false, false, RGB(192, 192, 192)});
    Label_Rights_02 = Image->Add<TLabel>(TBounds{58, 253, 300, 14}, L"");
    Label_Rights_02->SetTransparent(true);
    Label_Rights_02->SetFont(TFontSpec{L"Tahoma", 11, false, false, false, RGB(255, 255, 255)});

    Label_Copyrights = Image->Add<TLabel>(TBounds{16, 282, 438, 48},
        L"Внимание! Эта программа защищена законами об авторском праве. Незаконное воспроизведение "
        L"или распространение программы или любой её части преследуется по закону.");
    Label_Copyrights->SetWordWrap(true);
    Label_Copyrights->SetTransparent(true);
    Label_Copyrights->SetFont(TFontSpec{L"Tahoma", 11, false, false, false, RGB(192, 192, 192)});
}

TIntroForm::~TIntroForm()
{
    if (IntroForm == this) IntroForm = nullptr;
}

void TIntroForm::FormShow()
{
    Label_Description_02->SetText(L"");
    Label_Version_02->SetText(L"");
    Label_Rights_02->SetText(L"");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    wchar_t full[MAX_PATH] = {};
    if (!GetFullPathNameW(path, MAX_PATH, full, nullptr)) lstrcpynW(full, path, MAX_PATH);
    FProgramPath = full;
    std::transform(FProgramPath.begin(), FProgramPath.end(), FProgramPath.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    LoadLogo();
    Show();
    ProcessPendingMessages();
}

void TIntroForm::LoadLogo()
{
    wchar_t path[MAX_PATH] = {};
    lstrcpynW(path, FProgramPath.c_str(), MAX_PATH);
    WORD index = 0;
    HICON icon = ExtractAssociatedIconW(ThisModule(), path, &index);
    if (icon) Image_Logo->SetIcon(icon, true);
    ReadVersionInfo();
}

void TIntroForm::ReadVersionInfo()
{
    TVersionLabels labels = ReadVersionLabels(FProgramPath);
    Label_Version_02->SetText(labels.Version);
    Label_Description_02->SetText(labels.Description);
    Label_Rights_02->SetText(labels.Rights);
}

void ShowIntro(const std::wstring& status)
{
    if (!IntroForm) {
        Holder() = std::make_unique<TIntroForm>();
        IntroForm = Holder().get();
        IntroForm->FormShow();
    }
    IntroForm->InfoLabel->SetText(status);
    RedrawWindow(IntroForm->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ProcessPendingMessages();
}

void CloseIntro()
{
    if (!IntroForm) return;
    IntroForm->Hide();
    Holder().reset();   // the destructor empties IntroForm
}
