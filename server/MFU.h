// The server's main window TPXSrv: total weight, TCP port and client count, the two
// buttons (About, Settings), the tray icon; it starts, restarts and stops the services
// (TCP broadcast and driver threads) and runs the close sequence.
#pragma once
#include <windows.h>
#include <memory>
#include <string>
#include <vector>
#include "win/CritSec.h"

class TCommHardThread;
class TTrayIcon;

// Child control identifiers (UI automation finds the controls by these).
enum : int {
    idSBtnAbout = 101,
    idSBtnSettings = 102,
    idLabelInfo = 103,
    idGBWeight = 104,
    idLbWeight = 105,
    idGBInfo = 106,
    idLabelTCPCaption = 107,
    idLblPortTCP = 108,
    idLabelClients = 109,
    idLblConnectTCP = 110,
    idSBMain = 111,
    idPmMain = 201,
};

class TPXSrv {
public:
    TPXSrv();
    ~TPXSrv();
    TPXSrv(const TPXSrv&) = delete;
    TPXSrv& operator=(const TPXSrv&) = delete;

    // Creates the hidden window and runs the start-up.
    void FormCreate();
    HWND Handle() const { return FHandle; }

    // The publish step paints the weight label: caption and font colour.
    void PaintWeight(const std::wstring& caption, COLORREF color);
    // The TCP thread's client count (main thread).
    void SetConnectText(const std::wstring& text);
    // The loader appends drivers here (last created is destroyed first); nullptr while stopped.
    std::vector<std::unique_ptr<TCommHardThread>>* ComThreads() { return FComThreads.get(); }

    void StartServer(bool aStart);
    void StopServer();

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    HWND AddControl(const wchar_t* cls, const std::wstring& text, DWORD style, int id, int x, int y, int w, int h,
                    HFONT font);
    void DrawButton(const DRAWITEMSTRUCT& item);
    void PaintHeader(HDC dc);
    bool FormCloseQuery();
    void FormClose();
    void pmMainClick();
    void SBtn_SettingsClick() { StartServer(false); }
    void SBtn_AboutClick();

    HWND FHandle = nullptr;
    bool FEndSession = false;
    std::unique_ptr<std::vector<std::unique_ptr<TCommHardThread>>> FComThreads;
    std::unique_ptr<TTrayIcon> FTray;
    HWND FLbWeight = nullptr, FLblPortTCP = nullptr, FLblConnectTCP = nullptr, FLabelInfo = nullptr;
    COLORREF FWeightColor = RGB(128, 0, 0);
    HFONT FFont = nullptr, FBoldFont = nullptr, FWeightFont = nullptr;
    HBRUSH FHeaderBrush = nullptr;
    HBITMAP FMenuPicture = nullptr;
    HICON FAppIcon = nullptr, FAppIconSmall = nullptr;
};

extern TPXSrv* PXSrv;
// Guards Weight, AllConnected and AnyMotion of BlockControl; exists from StartServer to StopServer.
extern TCriticalSection* WeightLock;
