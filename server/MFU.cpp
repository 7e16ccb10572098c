// The main window, built from plain Win32 controls. Everything here runs on the main
// thread; the worker threads reach the labels only through synchronised calls.
#include "server/MFU.h"
#include <commctrl.h>
#include <string_view>
#include "server/DMU.h"
#include "server/ProgramTitle.h"
#include "server/ServerTCPThreadT.h"
#include "server/drivers/CommHardThread.h"
#include "server/ui/AboutUnit.h"
#include "server/ui/IntroU.h"
#include "server/ui/frmSettingU.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"
#include "win/WinText.h"

TPXSrv* PXSrv = nullptr;
TCriticalSection* WeightLock = nullptr;

namespace {
const wchar_t ClassName[] = L"TPXSrv";
const wchar_t FormPath[] = L"Form\\";
const COLORREF HeaderColor = RGB(104, 140, 248);
const COLORREF NotConnectedColor = RGB(128, 0, 0);   // the weight label's maroon
constexpr int ClientWidth = 346, ClientHeight = 344;

// Owners of what the globals point to.
std::unique_ptr<TDM> GDM;
std::unique_ptr<TServerTCPThread> GServerTCPThread;
std::unique_ptr<TCriticalSection> GWeightLock;

HFONT MakeFont(const wchar_t* face, int height, bool bold)
{
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

// A 32-bit picture of an icon for a menu item (alpha kept).
HBITMAP IconPicture(HICON icon, int size)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

const std::wstring& Title()
{
    static const std::wstring title = ProgramTitle;
    return Application ? Application->Title() : title;
}
}

TPXSrv::TPXSrv()
{
    PXSrv = this;
}

TPXSrv::~TPXSrv()
{
    // A program ended through "Выход" or by Windows skips the close sequence; what is
    // still running stops here without any window.
    StopServer();
    GDM.reset();
    DM = nullptr;
    FTray.reset();
    if (FHandle)
        DestroyWindow(FHandle);
    for (HFONT f : {FFont, FBoldFont, FWeightFont})
        if (f)
            DeleteObject(f);
    if (FHeaderBrush)
        DeleteObject(FHeaderBrush);
    if (FMenuPicture)
        DeleteObject(FMenuPicture);
    if (PXSrv == this)
        PXSrv = nullptr;
}

HWND TPXSrv::AddControl(const wchar_t* cls, const std::wstring& text, DWORD style, int id, int x, int y, int w,
                        int h, HFONT font)
{
    HWND control = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, FHandle,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void TPXSrv::CreateControls()
{
    FLabelInfo = AddControl(L"STATIC", L"Информация о работе программы", SS_LEFT, idLabelInfo, 44, 13, 260, 16, FBoldFont);
    AddControl(L"BUTTON", L"О программе", BS_OWNERDRAW, idSBtnAbout, 4, 49, 78, 78, FFont);
    AddControl(L"BUTTON", L"Настройки", BS_OWNERDRAW, idSBtnSettings, 88, 49, 78, 78, FFont);
    // Labels first: the first children are on top, so the group boxes never paint over them.
    FLbWeight = AddControl(L"STATIC", L"0,00", SS_CENTER, idLbWeight, 4 + 9, 133 + 23, 313, 74, FWeightFont);
    AddControl(L"STATIC", L"Используемый TCP порт :", SS_LEFT, idLabelTCPCaption, 4 + 11, 251 + 23, 190, 14, FFont);
    FLblPortTCP = AddControl(L"STATIC", L"Не определен", SS_LEFT, idLblPortTCP, 4 + 209, 251 + 23, 120, 14, FFont);
    AddControl(L"STATIC", L"Подключений через TCP порт :", SS_LEFT, idLabelClients, 4 + 11, 251 + 46, 190, 14, FFont);
    FLblConnectTCP = AddControl(L"STATIC", L"Не определены", SS_LEFT, idLblConnectTCP, 4 + 209, 251 + 46, 120, 14, FFont);
    AddControl(L"BUTTON", L" Текущие показания весового блока в тоннах: ", BS_GROUPBOX, idGBWeight, 4, 133, 336, 109, FFont);
    AddControl(L"BUTTON", L" Информация ", BS_GROUPBOX, idGBInfo, 4, 251, 336, 70, FFont);
    AddControl(STATUSCLASSNAMEW, L"", 0, idSBMain, 0, 0, 0, 0, FFont);
}

void TPXSrv::FormCreate()
{
    HINSTANCE inst = ThisModule();
    FAppIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    FAppIconSmall = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    FFont = MakeFont(L"Tahoma", -11, false);
    FBoldFont = MakeFont(L"Tahoma", -11, true);
    FWeightFont = MakeFont(L"Arial Black", -48, true);
    FHeaderBrush = CreateSolidBrush(HeaderColor);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.hIcon = FAppIcon;
    wc.hIconSm = FAppIconSmall;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = ClassName;
    RegisterClassExW(&wc);

    // 1. Created hidden: only the tray command shows it.
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    DWORD exStyle = WS_EX_APPWINDOW;
    RECT r{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    FHandle = CreateWindowExW(exStyle, ClassName, Title().c_str(), style, x, y, w, h, nullptr, nullptr, inst, nullptr);
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    CreateControls();
    FEndSession = false;

    FTray = std::make_unique<TTrayIcon>(FAppIconSmall, Title());
    FMenuPicture = IconPicture(FAppIconSmall, 16);
    FTray->AddMenuItem(idPmMain, L"Показать главное окно", true, FMenuPicture);
    FTray->SetOnCommand([this](UINT id) {
        if (id == idPmMain)
            pmMainClick();
    });

    ShowIntro(L"Инициализации данных...");                               // 2
    GDM = std::make_unique<TDM>();                                       // 3
    DM = GDM.get();
    StartServer(true);                                                   // 4
    DM->AppIniFileStorage.SetFileName(ProgramFolder() + L"PonderixSrv.ini");   // 5
    DM->AppIniFileStorage.RestoreLocation(FHandle, FormPath);            // 6
    CloseIntro();                                                        // 7
    FTray->SetActive(true);                                              // 8
    TTrayIcon::HideApplication(FHandle);                                 // 9
}

void TPXSrv::PaintWeight(const std::wstring& caption, COLORREF color)
{
    if (!FLbWeight || !IsWindow(FLbWeight))
        return;   // the window has gone (a stop at the program's end)
    // A streaming indicator repeats the same reading many times a second: the label is only
    // rewritten and repainted when what it shows changes.
    wchar_t shown[64] = L"";
    int length = GetWindowTextW(FLbWeight, shown, 64);
    if (color == FWeightColor && length < 63 && caption == std::wstring_view(shown, length))
        return;
    FWeightColor = color;
    SetWindowTextW(FLbWeight, caption.c_str());
    InvalidateRect(FLbWeight, nullptr, TRUE);
}

void TPXSrv::SetConnectText(const std::wstring& text)
{
    SetWindowTextW(FLblConnectTCP, text.c_str());
}

void TPXSrv::StartServer(bool aStart)
{
    for (;;) {
        if (aStart) {
            GWeightLock = std::make_unique<TCriticalSection>();
            WeightLock = GWeightLock.get();
            GServerTCPThread = std::make_unique<TServerTCPThread>(
                [] { return TakeWeightSnapshot(BlockControl, WeightLock); },
                [this](int count) { SetConnectText(std::to_wstring(count)); });
            ServerTCPThread = GServerTCPThread.get();
            std::wstring port = std::to_wstring(ServerTCPThread->Port());
            if (!ServerTCPThread->Open()) {
                // Nothing listens now, whatever port an earlier run showed.
                SetWindowTextW(FLblPortTCP, L"Не определен");
                MsgBox(FHandle,
                       L"Ошибка открытия сервера TCP с портом : " + port +
                           L". Возможно, какая-то другая программа уже инициализировала и использует этот порт TCP.",
                       Title(), MB_ICONERROR | MB_OK);
            } else {
                SetWindowTextW(FLblPortTCP, port.c_str());
                FComThreads = std::make_unique<std::vector<std::unique_ptr<TCommHardThread>>>();
                if (DM && DM->StartComThreads())
                    return;
            }
        }
        TSettingsResult result = srCancelled;
        try {
            result = RunSettingsDialog(FHandle, aStart, AppPlacementStorage());
        } catch (...) {
            // The dialog could not be shown: the user learns why, and it counts as cancelled.
            ShowException(FHandle, std::current_exception());
            result = srCancelled;
        }
        if (result == srSaved) {
            StopServer();
            aStart = true;
            continue;
        }
        if (result == srExit) {
            StopServer();
            if (Application)
                Application->Terminate();
        }
        return;
    }
}

void TPXSrv::StopServer()
{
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
        if (MsgBox(FHandle, text, L"Завершение работы TCP сервера", MB_ICONWARNING | MB_YESNO) != IDYES)
            return false;
    }
    ShowIntro(L"Завершение работы...");
    return true;
}

void TPXSrv::FormClose()
{
    if (DM)
        DM->AppIniFileStorage.SaveLocation(FHandle, FormPath);
    ShowIntro(L"Закрытие COM-портов и TCP сервера...");
    StopServer();
    GDM.reset();
    DM = nullptr;
    CloseIntro();
}

void TPXSrv::pmMainClick()
{
    if (AboutForm || frmSetting)
        return;
    TTrayIcon::ShowApplication(FHandle);
    if (IsWindowVisible(FHandle) && !IsIconic(FHandle))
        SetForegroundWindow(FHandle);
    else
        TTrayIcon::ShowApplication(FHandle);
}

void TPXSrv::SBtn_AboutClick()
{
    try {
        ShowAboutBox(FHandle, ServerAboutInfo());
    } catch (...) {
        ShowException(FHandle, std::current_exception());
    }
}

void TPXSrv::PaintHeader(HDC dc)
{
    RECT header{0, 0, ClientWidth, 43};
    FillRect(dc, &header, FHeaderBrush);
    HICON info = LoadIconW(nullptr, IDI_INFORMATION);
    DrawIconEx(dc, 4, 5, info, 32, 32, 0, nullptr, DI_NORMAL);
}

void TPXSrv::DrawButton(const DRAWITEMSTRUCT& item)
{
    // A flat tool button: picture above the caption, a sunken frame while pressed.
    RECT rc = item.rcItem;
    bool pressed = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &rc, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(item.hDC, &rc, pressed ? EDGE_SUNKEN : BDR_RAISEDINNER, BF_RECT);
    HICON picture = item.CtlID == idSBtnAbout ? LoadIconW(nullptr, IDI_INFORMATION) : FAppIcon;
    int shift = pressed ? 1 : 0;
    DrawIconEx(item.hDC, (rc.right - rc.left - 32) / 2 + shift, 10 + shift, picture, 32, 32, 0, nullptr, DI_NORMAL);
    wchar_t text[64];
    GetWindowTextW(item.hwndItem, text, 64);
    RECT textRect{rc.left + 2 + shift, 48 + shift, rc.right - 2 + shift, rc.bottom - 4 + shift};
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(item.hDC, FFont);
    DrawTextW(item.hDC, text, -1, &textRect, DT_CENTER | DT_TOP | DT_WORDBREAK);
    SelectObject(item.hDC, old);
}

LRESULT TPXSrv::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == idSBtnAbout || LOWORD(wParam) == idSBtnSettings) {
                SetFocus(FHandle);       // the buttons take no focus
                if (LOWORD(wParam) == idSBtnAbout)
                    SBtn_AboutClick();
                else
                    SBtn_SettingsClick();
                return 0;
            }
        }
        break;
    case WM_DRAWITEM:
        DrawButton(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        PaintHeader(dc);
        EndPaint(FHandle, &ps);
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        if (control == FLabelInfo) {
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkColor(dc, HeaderColor);
            return reinterpret_cast<LRESULT>(FHeaderBrush);
        }
        if (control == FLbWeight) {
            SetTextColor(dc, FWeightColor);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {354, 371};
        return 0;
    }
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            TTrayIcon::HideApplication(FHandle);   // minimized means back to the tray
            return 0;
        }
        SendMessageW(GetDlgItem(FHandle, idSBMain), WM_SIZE, 0, 0);
        break;
    case WM_SETTINGCHANGE:
        TDM::RefreshDecimalSeparator();
        break;
    case WM_QUERYENDSESSION:
        FEndSession = true;
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            ExitProcess(0);     // Windows is ending: no close sequence
        return 0;
    case WM_CLOSE:
        if (FormCloseQuery()) {
            FormClose();
            DestroyWindow(FHandle);
        }
        return 0;
    case WM_DESTROY:
        FHandle = nullptr;
        if (Application)
            Application->Terminate();
        return 0;
    }
    return DefWindowProcW(FHandle, msg, wParam, lParam);
}

LRESULT CALLBACK TPXSrv::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TPXSrv*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || !self->FHandle)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    try {
        return self->HandleMessage(msg, wParam, lParam);
    } catch (...) {
        // No exception may leave a window procedure; the user sees what failed.
        ShowException(hwnd, std::current_exception());
        return 0;
    }
}
