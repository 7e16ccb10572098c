// PonderixSrv entry point: one instance per desktop session (a second start finds the
// first one's instance mutex or its hidden "TApplication" window and leaves), then the main
// window and the message loop. A start-up that fails says why and ends with exit code 1.
#include <windows.h>
#include <commctrl.h>
#include <exception>
#include <string>
#include "server/MFU.h"
#include "server/ProgramTitle.h"
#include "win/Handles.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/WinApp.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const std::wstring title = ProgramTitle;
    // The window test alone misses a start at the same instant: each program looks before
    // its own window carries the title. The first to create the mutex is the one that runs;
    // it holds the mutex until it ends. The window test stays as well.
    TKernelHandle instanceMutex(CreateMutexW(nullptr, FALSE, L"PonderixSrv.SingleInstance"));
    bool another = instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS;
    if (another || FindWindowW(L"TApplication", title.c_str())) {
        MessageBoxW(nullptr, (L"Приложение \"" + title + L"\" уже запущено.").c_str(), L"Предупреждение",
                    MB_ICONWARNING | MB_OK);
        return 0;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    try {
        TApplication app(instance);
        app.SetTitle(title);
        TPXSrv form;
        form.FormCreate();
        app.Run();
    } catch (...) {
        // The windows are gone by now; the box has no owner and carries the title itself.
        ShowException(nullptr, std::current_exception(), title);
        return 1;
    }
    ShutdownWindowLayer();
    return 0;
}
