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
    // waits for the user. It never shows anything itself: with no window to post to, the
    // error goes to the debugger output.
    void ShowErrorLater(const std::exception_ptr& error);

    // Start (or, aStart false, the settings dialog and a restart after a save) and stop of
    // the services. Neither runs inside the other: a call that comes through one of their
    // message loops is refused (and says so in the debugger output).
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
    // The work of StopServer, also for StartServer's own restart.
    void StopServices();
    // The errors that no box will show any more go to the debugger output.
    void DropPendingErrors();
    // Start-up or a start or stop of the services is on the stack; at the end of the
    // outermost one a close that came meanwhile is posted again.
    class TBusy;
    void EndBusy();
    void SBtn_SettingsClick() { StartServer(false); }
    void SBtn_AboutClick();

    std::unique_ptr<TForm> FForm;
    bool FEndSession = false;
    int FBusy = 0;                  // TBusy scopes on the stack
    bool FInServices = false;       // StartServer or StopServer is on the stack
    bool FCloseWaiting = false;     // a close came while busy
    bool FClosing = false;          // the close question or the close sequence runs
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
