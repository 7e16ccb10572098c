// Creation and destruction of the Win32 layer's hidden windows.
#include "win/HiddenWindow.h"

HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, void* owner, THiddenWindowKind kind)
{
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    const bool topLevel = kind == THiddenWindowKind::TopLevel;
    HWND window = CreateWindowExW(topLevel ? WS_EX_TOOLWINDOW : 0, className, L"", topLevel ? WS_POPUP : 0,
                                  0, 0, 0, 0, topLevel ? nullptr : HWND_MESSAGE, nullptr, inst, nullptr);
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
}

void DestroyHiddenWindow(HWND window)
{
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}
