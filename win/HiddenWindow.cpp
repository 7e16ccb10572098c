// Creation and destruction of the Win32 layer's hidden windows. Their classes belong to the
// module that holds this code and are listed for ShutdownWindowLayer.
#include "win/HiddenWindow.h"
#include "win/Module.h"

HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, void* owner, THiddenWindowKind kind)
{
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    if (!RegisterModuleClass(wc))
        return nullptr;
    const bool topLevel = kind == THiddenWindowKind::TopLevel;
    HWND window = CreateWindowExW(topLevel ? WS_EX_TOOLWINDOW : 0, className, L"", topLevel ? WS_POPUP : 0,
                                  0, 0, 0, 0, topLevel ? nullptr : HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

void DestroyHiddenWindow(HWND window)
{
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}
