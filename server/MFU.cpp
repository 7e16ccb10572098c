// The main window, a form of the forms toolkit. Everything here runs on the main thread;
// the worker threads reach the labels only through synchronised calls.
#include "server/MFU.h"
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include "common/NumberText.h"
#include "server/DMU.h"
#include "server/ProgramTitle.h"
#include "server/ServerTCPThreadT.h"
#include "server/drivers/CommHardThread.h"
#include "server/ui/AboutUnit.h"
#include "server/ui/IntroU.h"
#include "server/ui/frmSettingU.h"
#include "win/Dispatcher.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"
#include "win/WinText.h"

TPXSrv* PXSrv = nullptr;
TCriticalSection* WeightLock = nullptr;

namespace {
const wchar_t ClassName[] = L"TPXSrv";
// Shows the failures that ShowErrorLater keeps.
constexpr UINT WM_PX_SHOW_ERRORS = WM_APP + 20;
const wchar_t FormPath[] = L"Form\\";
const COLORREF HeaderColor = RGB(104, 140, 248);
const COLORREF NotConnectedColor = RGB(128, 0, 0);   // the weight label's maroon
constexpr int ClientWidth = 346, ClientHeight = 344;
const TFontSpec kFont{L"Tahoma", 11};
const TFontSpec kHeaderFont{L"Tahoma", 11, true, false, false, RGB(255, 255, 255)};
TFontSpec WeightFont(COLORREF color) { return TFontSpec{L"Arial Black", 48, true, false, false, color}; }

// Owners of what the globals point to.
std::unique_ptr<TDM> GDM;
std::unique_ptr<TServerTCPThread> GServerTCPThread;
std::unique_ptr<TCriticalSection> GWeightLock;

// A 32-bit picture of an icon for a menu item (alpha kept).
TBitmapHandle IconPicture(HICON icon, int size)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    TBitmapHandle bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    TMemoryDC dc(CreateCompatibleDC(nullptr));
    if (bitmap && dc) {
        TSelectGuard select(dc.Get(), bitmap.Get());
        DrawIconEx(dc.Get(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    }
    return bitmap;
}

const std::wstring& Title()
{
    static const std::wstring title = ProgramTitle;
    return Application ? Application->Title() : title;
}

// The main window's form: a minimizable, fixed-size application window whose own messages
// go to the main window object first.
class TMainForm : public TForm {
public:
    using THandler = std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)>;
    TMainForm()
        : TForm(nullptr, Title(), ClientWidth, ClientHeight, TFormBorder::Sizeable, TFormPosition::ScreenCenter,
                ClassName)
    {
        // The toolkit's borders: neither the dialog frame (no minimize box, which leads to
        // the tray here) nor a sizing frame. The window is still hidden.
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
        const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
        SetWindowLongPtrW(Handle(), GWL_STYLE, style);
        SetWindowLongPtrW(Handle(), GWL_EXSTYLE, exStyle);
        RECT r{0, 0, ClientWidth, ClientHeight};
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
        SetWindowPos(Handle(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        ApplyPosition();
    }
    THandler OnMessage;

protected:
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp) override
    {
        LRESULT result = 0;
        if (OnMessage && OnMessage(msg, wp, lp, result))
            return result;
        return TForm::WndProc(msg, wp, lp);
    }
};

void DrawGlyph(HDC dc, const RECT& area, HICON icon)
{
    DrawIconEx(dc, area.left, area.top, icon, area.right - area.left, area.bottom - area.top, 0, nullptr, DI_NORMAL);
}
}

// Marks start-up, a start or a stop as running; with services true also guards StartServer
// and StopServer against running inside one another.
class TPXSrv::TBusy {
public:
    explicit TBusy(TPXSrv& owner, bool services = false) : FOwner(owner), FServices(services)
    {
        ++FOwner.FBusy;
        if (FServices)
            FOwner.FInServices = true;
    }
    ~TBusy()
    {
        if (FServices)
            FOwner.FInServices = false;
        if (--FOwner.FBusy == 0)
            FOwner.EndBusy();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    TPXSrv& FOwner;
    const bool FServices;
};

namespace {
// A start or a stop asked for while one runs: refused, and the debugger output says so.
void RefuseReentry(const wchar_t* what)
{
    OutputDebugStringW((std::wstring(L"TPXSrv: ") + what +
                        L" refused: a start or stop of the services is still running\n").c_str());
}

#ifdef PX_TEST_HOOKS
// Test builds only: a whole number from the environment, 0 when it is not set or not one.
DWORD TestHook(const char* name)
{
    char value[32] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    std::optional<int32_t> number =
        n > 0 && n < sizeof value ? ParseStrictInt(std::string_view(value, n)) : std::nullopt;
    return number && *number > 0 ? static_cast<DWORD>(*number) : 0;
}
#endif
}

TPXSrv::TPXSrv()
{
    PXSrv = this;
}

void TPXSrv::EndBusy()
{
    // The close that was held back now runs once from the message loop, as if it came now:
    // with the question, unless Windows is ending the session. A program that is ending
    // anyway ("Выход") needs none.
    if (!FCloseWaiting)
        return;
    FCloseWaiting = false;
    if (HWND window = Handle(); window && !(Application && Application->Terminated()))
        PostMessageW(window, WM_CLOSE, 0, 0);
}

void TPXSrv::DropPendingErrors()
{
    std::vector<std::exception_ptr> errors;
    errors.swap(FPendingErrors);
    for (const std::exception_ptr& error : errors)
        OutputDebugStringW((L"TPXSrv: an error not shown: " + ExceptionText(error) + L"\n").c_str());
}

TPXSrv::~TPXSrv()
{
    // A program ended through "Выход" or by Windows skips the close sequence; what is
    // still running stops here without any window.
    StopServer();
    DropPendingErrors();
    GDM.reset();
    DM = nullptr;
    FTray.reset();
    // Destroyed while this object still answers the window's messages (WM_DESTROY ends the
    // message loop), then the form and its controls go.
    if (HWND window = Handle())
        DestroyWindow(window);
    FForm.reset();
    // The tray's menu, the form and its buttons that showed them are gone by now.
    FMenuPicture.Reset();
    FAppIcon.Reset();
    FAppIconSmall.Reset();
    if (PXSrv == this)
        PXSrv = nullptr;
}

void TPXSrv::CreateControls()
{
    TForm& form = *FForm;
    // The blue header strip with the information sign.
    TPanel* header = form.Add<TPanel>(TBounds{0, 0, ClientWidth, 43});
    header->SetColor(HeaderColor);
    header->Add<TPicture>(TBounds{4, 5, 32, 32})->SetIcon(LoadIconW(nullptr, IDI_INFORMATION), false);
    TLabel* labelInfo = header->Add<TLabel>(TBounds{44, 13, 260, 16}, L"Информация о работе программы");
    labelInfo->SetFont(kHeaderFont);
    labelInfo->SetTransparent(true);

    // Tool buttons: a picture above the caption; they take no focus from the window. Their
    // clicks are answered in HandleMessage, also while the window hides in the tray.
    auto toolButton = [&](int left, const wchar_t* caption, HICON icon) {
        TButton* button = form.Add<TButton>(TBounds{left, 49, 78, 78}, caption);
        button->SetFont(kFont);
        button->SetTabStop(false);
        button->SetGlyph([icon](HDC dc, const RECT& area, bool) { DrawGlyph(dc, area, icon); }, 32);
        return button;
    };
    SBtn_About = toolButton(4, L"О программе", LoadIconW(nullptr, IDI_INFORMATION));
    SBtn_Settings = toolButton(88, L"Настройки", FAppIcon.Get());

    TGroupBox* gbWeight = form.Add<TGroupBox>(TBounds{4, 133, 336, 109}, L" Текущие показания весового блока в тоннах: ");
    gbWeight->SetFont(kFont);
    // Fixed boxes: a label sizes itself to its text until told otherwise.
    const TBounds weightBox{9, 23, 313, 74};
    lbWeight = gbWeight->Add<TLabel>(weightBox, L"0,00");
    lbWeight->SetAutoSize(false);
    lbWeight->SetBounds(weightBox);
    lbWeight->SetAlignment(TAlignment::Center);
    lbWeight->SetFont(WeightFont(FWeightColor));

    TGroupBox* gbInfo = form.Add<TGroupBox>(TBounds{4, 251, 336, 70}, L" Информация ");
    gbInfo->SetFont(kFont);
    auto infoLabel = [&](int left, int top, int width, const wchar_t* caption) {
        const TBounds box{left, top, width, 14};
        TLabel* label = gbInfo->Add<TLabel>(box, caption);
        label->SetAutoSize(false);
        label->SetBounds(box);
        label->SetFont(kFont);
        return label;
    };
    infoLabel(11, 23, 190, L"Используемый TCP порт :");
    lblPortTCP = infoLabel(209, 23, 120, L"Не определен");
    infoLabel(11, 46, 190, L"Подключений через TCP порт :");
    lblConnectTCP = infoLabel(209, 46, 120, L"Не определены");

    // The status strip along the bottom edge.
    form.Add<TPanel>(TBounds{0, ClientHeight - 20, ClientWidth, 20})->SetBevel(TBevel::Lowered);
}

void TPXSrv::FormCreate()
{
    HINSTANCE inst = ThisModule();
    FAppIcon.Reset(static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0)));
    FAppIconSmall.Reset(static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0)));

    // 1. Created hidden: only the tray command shows it.
    auto form = std::make_unique<TMainForm>();
    TMainForm* mainForm = form.get();
    FForm = std::move(form);
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FAppIcon.Get()));
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FAppIconSmall.Get()));
    CreateControls();
    mainForm->OnMessage = [this](UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        return HandleMessage(msg, wp, lp, result);
    };
    FEndSession = false;

    FTray = std::make_unique<TTrayIcon>(FAppIconSmall.Get(), Title());
    FMenuPicture = IconPicture(FAppIconSmall.Get(), 16);
    FTray->AddMenuItem(idPmMain, L"Показать главное окно", true, FMenuPicture.Get());
    FTray->SetOnCommand([this](UINT id) {
        if (id == idPmMain)
            pmMainClick();
    });

    // A close that comes through one of start-up's message boxes or its dialog waits for
    // the end of start-up: it would free what start-up still uses.
    TBusy busy(*this);
    ShowIntro(L"Инициализации данных...");                               // 2
    GDM = std::make_unique<TDM>();                                       // 3
    DM = GDM.get();
    StartServer(true);                                                   // 4
    DM->AppIniFileStorage.SetFileName(ProgramFolder() + L"PonderixSrv.ini");   // 5
    DM->AppIniFileStorage.RestoreLocation(Handle(), FormPath);           // 6
    CloseIntro();                                                        // 7
    FTray->SetActive(true);                                              // 8
    TTrayIcon::HideApplication(Handle());                                // 9
}

void TPXSrv::PaintWeight(const std::wstring& caption, COLORREF color)
{
    if (!lbWeight || !lbWeight->Handle())
        return;   // the window has gone (a stop at the program's end)
    // A streaming indicator repeats the same reading many times a second: the label is only
    // rewritten and repainted when what it shows changes. Its text is compared with a copy
    // kept here: asking the window for it costs trips through the system on every frame.
    if (color == FWeightColor && caption == FWeightText)
        return;
    FWeightText = caption;
    if (color != FWeightColor) {
        FWeightColor = color;
        lbWeight->SetFont(WeightFont(color));
    }
    lbWeight->SetText(caption);
    lbWeight->Invalidate();
}

void TPXSrv::SetConnectText(const std::wstring& text)
{
    if (lblConnectTCP && lblConnectTCP->Handle())
        lblConnectTCP->SetText(text);
}

void TPXSrv::ShowErrorLater(const std::exception_ptr& error)
{
    // Called inside a service's synchronised call, which waits for it: a box here would
    // let a restart from the box wait for the very service that waits for this call.
    FPendingErrors.push_back(error);
    if (FPendingErrors.size() == 1 && !(Handle() && PostMessageW(Handle(), WM_PX_SHOW_ERRORS, 0, 0)))
        DropPendingErrors();
}

void TPXSrv::StartServer(bool aStart)
{
    if (FInServices) {
        RefuseReentry(L"StartServer");
        return;
    }
    TBusy busy(*this, true);
    for (;;) {
        if (aStart) {
            GWeightLock = std::make_unique<TCriticalSection>();
            WeightLock = GWeightLock.get();
            GServerTCPThread = std::make_unique<TServerTCPThread>(
                [] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                [this](int count) { SetConnectText(std::to_wstring(count)); },
                [this](const std::exception_ptr& error) { ShowErrorLater(error); });
            ServerTCPThread = GServerTCPThread.get();
            std::wstring port = std::to_wstring(ServerTCPThread->Port());
            if (TSocketError error = ServerTCPThread->Open()) {
                // Nothing listens now, whatever port an earlier run showed. The box names
                // the usual cause; the system's own reason goes to the debugger output.
                OutputDebugStringW((L"TCP server: port " + port + L": error " + std::to_wstring(error.Code) +
                                    L": " + error.Reason + L"\n").c_str());
                lblPortTCP->SetText(L"Не определен");
                MsgBox(Handle(),
                       L"Ошибка открытия сервера TCP с портом : " + port +
                           L". Возможно, какая-то другая программа уже инициализировала и использует этот порт TCP.",
                       Title(), MB_ICONERROR | MB_OK);
            } else {
                lblPortTCP->SetText(port);
                FComThreads = std::make_unique<std::vector<std::unique_ptr<TCommHardThread>>>();
                auto paint = [this](const std::wstring& text, COLORREF colour) { PaintWeight(text, colour); };
                auto failure = [this](const std::exception_ptr& error) { ShowErrorLater(error); };
                if (DM && DM->StartComThreads(*FComThreads, *WeightLock, paint, failure))
                    return;
            }
        }
        TSettingsResult result = srCancelled;
        try {
            result = RunSettingsDialog(Handle(), aStart, AppPlacementStorage());
        } catch (...) {
            // The dialog could not be shown: the user learns why, and it counts as cancelled.
            ShowException(Handle(), std::current_exception());
            result = srCancelled;
        }
        if (result == srSaved) {
            StopServices();
            aStart = true;
            continue;
        }
        if (result == srExit) {
            StopServices();
            if (Application)
                Application->Terminate();
        }
        return;
    }
}

void TPXSrv::StopServer()
{
    if (FInServices) {
        RefuseReentry(L"StopServer");
        return;
    }
    TBusy busy(*this, true);
    StopServices();
}

void TPXSrv::StopServices()
{
#ifdef PX_TEST_HOOKS
    if (FComThreads || GServerTCPThread) {
        // A driver that takes its time to stop: the same wait, serving sent messages.
        // The debugger output marks its begin and end, so a test acts while it runs.
        if (DWORD ms = TestHook("PX_TEST_STOP_WAIT_MS")) {
            OutputDebugStringW(L"test: the stop's wait begins\n");
            TKernelHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            TDispatcher::WaitServingCalls(never.Get(), ms);
            OutputDebugStringW(L"test: the stop's wait ends\n");
        }
        // A service that fails while it stops.
        if (TestHook("PX_TEST_STOP_FAILURE"))
            ShowErrorLater(std::make_exception_ptr(std::runtime_error("test: a failure during the stop")));
    }
#endif
    if (FComThreads) {
        // The last driver created goes first.
        while (!FComThreads->empty())
            FComThreads->pop_back();
        FComThreads.reset();
    }
    GServerTCPThread.reset();
    ServerTCPThread = nullptr;
    // Only after both: the drivers' publish step and the TCP thread take it.
    WeightLock = nullptr;
    GWeightLock.reset();
    // Nothing of a stopped run outlives it. The next run's totals change only when one of
    // its drivers publishes; until then the label and the stream show a cleared total, not
    // the last weight of ports that may no longer be read at all.
    BlockControl = RBlockControl{};
    PaintWeight(W(TDM::FormatWeight(BlockControl.Weight)), NotConnectedColor);
}

bool TPXSrv::FormCloseQuery()
{
    if (!FEndSession) {
        const std::wstring text =
            L"Вы пытаетесь закрыть программу \"TCP Сервер для компоненты 1С\", которая рассылает информацию о "
            L"показании веса в программы \"1С Компонента\". При закрытии, все программы \"1С Компонента\" перестанут "
            L"получать показания веса с весового блока.\n \n"
            L"Для того, чтобы скрыть программу (иконка программы будет отображаться в области System Tray), нажмите на "
            L"значек \"Свернуть\" сверху окна, справа.\n \n"
            L"Вы действительно хотите завершиь работу программы?";
        if (MsgBox(Handle(), text, L"Завершение работы TCP сервера", MB_ICONWARNING | MB_YESNO) != IDYES)
            return false;
    }
    ShowIntro(L"Завершение работы...");
    return true;
}

void TPXSrv::FormClose()
{
    if (DM)
        DM->AppIniFileStorage.SaveLocation(Handle(), FormPath);
    ShowIntro(L"Закрытие COM-портов и TCP сервера...");
    StopServer();
    // The window goes now: what the stop reported would never be shown.
    DropPendingErrors();
    GDM.reset();
    DM = nullptr;
    CloseIntro();
}

void TPXSrv::pmMainClick()
{
    if (AboutForm || frmSetting || FClosing)
        return;
    TTrayIcon::ShowApplication(Handle());
    if (IsWindowVisible(Handle()) && !IsIconic(Handle()))
        SetForegroundWindow(Handle());
    else
        TTrayIcon::ShowApplication(Handle());
}

void TPXSrv::SBtn_AboutClick()
{
    try {
        ShowAboutBox(Handle(), ServerAboutInfo());
    } catch (...) {
        ShowException(Handle(), std::current_exception());
    }
}

bool TPXSrv::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    HWND window = Handle();
    switch (msg) {
    case WM_COMMAND:
        // The form's own buttons act only while they are visible; these two are also pressed
        // while the window hides in the tray (by automation, as the program always allowed).
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            HWND from = reinterpret_cast<HWND>(lParam);
            if (from == SBtn_About->Handle() || from == SBtn_Settings->Handle()) {
                result = 0;
                // A click that reaches the disabled window while one of its dialogs is open
                // (automation, a posted message) or while it closes does nothing.
                if (AboutForm || frmSetting || FClosing)
                    return true;
                ::SetFocus(window);
                if (from == SBtn_About->Handle())
                    SBtn_AboutClick();
                else
                    SBtn_SettingsClick();
                result = 0;
                return true;
            }
        }
        return false;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {354, 371};
        result = 0;
        return true;
    }
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            TTrayIcon::HideApplication(window);   // minimized means back to the tray
            result = 0;
            return true;
        }
        return false;
    case WM_PX_SHOW_ERRORS: {
        std::vector<std::exception_ptr> errors;
        errors.swap(FPendingErrors);
        for (const std::exception_ptr& error : errors)
            ShowException(window, error);
        result = 0;
        return true;
    }
    case WM_SETTINGCHANGE:
        TDM::RefreshDecimalSeparator();
        return false;
    case WM_QUERYENDSESSION:
        FEndSession = true;
        result = TRUE;
        return true;
    case WM_ENDSESSION:
        if (wParam)
            ExitProcess(0);     // Windows is ending: no close sequence
        result = 0;
        return true;
    case WM_CLOSE:
        result = 0;
        if (FClosing)
            return true;            // the question is up, or the close sequence runs
        if (FBusy > 0) {
            FCloseWaiting = true;   // runs once start-up, the start or the stop has returned
            return true;
        }
        FClosing = true;
        try {
            if (FormCloseQuery()) {
                FormClose();
                DestroyWindow(window);
            } else {
                FClosing = false;
            }
        } catch (...) {
            FClosing = false;
            throw;
        }
        return true;
    case WM_DESTROY:
        if (Application)
            Application->Terminate();
        result = 0;
        return true;
    }
    return false;
}
