// The server's main window TPXSrv: total weight, TCP port and client count, the two
// buttons (About, Settings), the tray icon; it starts, restarts and stops the services
// (TCP broadcast and driver threads) and runs the close sequence. The window itself is a
// form of the forms toolkit (window class "TPXSrv"), like every other window of the server.
#pragma once
#include <windows.h>
#include <exception>
#include <memory>
#include <string>
#include <vector>
#include "win/CritSec.h"
#include "win/Forms.h"
#include "win/Handles.h"

class TCommHardThread;
class TTrayIcon;

// The tray menu's command.
enum : int { idPmMain = 201 };

class TPXSrv {
public:
    TPXSrv();
    ~TPXSrv();
    TPXSrv(const TPXSrv&) = delete;
    TPXSrv& operator=(const TPXSrv&) = delete;

    // Creates the hidden window and runs the start-up.
    void FormCreate();
    HWND Handle() const { return FForm ? FForm->Handle() : nullptr; }

    // The publish step paints the weight label: caption and font colour.
    void PaintWeight(const std::wstring& caption, COLORREF color);
    // The TCP thread's client count (main thread).
    void SetConnectText(const std::wstring& text);
    // A failure of a service (the TCP thread, a driver), main thread: shown in the standard
    // error box once the current message is done, so the service that reports it never
    // waits for the user.
    void ShowErrorLater(const std::exception_ptr& error);

    void StartServer(bool aStart);
    void StopServer();

private:
    // The form's messages that the main window answers itself; false leaves a message to
    // the form.
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void CreateControls();
    bool FormCloseQuery();
    void FormClose();
    void pmMainClick();
    void SBtn_SettingsClick() { StartServer(false); }
    void SBtn_AboutClick();

    std::unique_ptr<TForm> FForm;
    bool FEndSession = false;
    // The running drivers (the last created is destroyed first); nullptr while stopped.
    std::unique_ptr<std::vector<std::unique_ptr<TCommHardThread>>> FComThreads;
    std::unique_ptr<TTrayIcon> FTray;
    TButton* SBtn_About = nullptr;
    TButton* SBtn_Settings = nullptr;
    TLabel* lbWeight = nullptr;
    TLabel* lblPortTCP = nullptr;
    TLabel* lblConnectTCP = nullptr;
    COLORREF FWeightColor = RGB(128, 0, 0);
    std::wstring FWeightText = L"0,00";   // what lbWeight shows
    std::vector<std::exception_ptr> FPendingErrors;   // waiting for ShowErrorLater's message
    TBitmapHandle FMenuPicture;                 // the tray menu item's picture
    TIconHandle FAppIcon, FAppIconSmall;
};

extern TPXSrv* PXSrv;
// Guards Weight, AllConnected and AnyMotion of BlockControl; exists from StartServer to StopServer.
extern TCriticalSection* WeightLock;
