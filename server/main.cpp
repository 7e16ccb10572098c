// PonderixSrv entry point: one instance per desktop session (a second start finds the
// first one's hidden "TApplication" window by its title and leaves), then the main window
// and the message loop.
#include <windows.h>
#include <commctrl.h>
#include "server/MFU.h"
#include "win/Module.h"
#include "win/WinApp.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const wchar_t title[] = L"Сервер для 1С Компоненты Ponderix";
    // Our own application window does not exist yet, so this never finds itself.
    if (FindWindowW(L"TApplication", title)) {
        MessageBoxW(nullptr, L"Приложение \"Сервер для 1С Компоненты Ponderix\" уже запущено.", L"Предупреждение",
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
        // Nothing left to show; the program ends as it would after its window closed.
    }
    ShutdownWindowLayer();
    return 0;
}
