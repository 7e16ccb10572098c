// The hidden windows that the Win32 layer's objects receive their messages through: the
// listening socket, the timers, the serial port's reader and the tray icon. Each object
// registers a class of its own with its window procedure and finds itself again through
// GWLP_USERDATA.
#pragma once
#include <windows.h>

#include "win/Handles.h"

enum class THiddenWindowKind {
    MessageOnly,   // under HWND_MESSAGE: gets sent and posted messages, nothing else
    TopLevel,      // a never shown tool window, e.g. for a pop-up menu that needs the foreground
};

// Registers `className` with `proc` for this module (again registering the same class is
// harmless), creates the window and points its GWLP_USERDATA at `owner`. nullptr when the
// class could not be registered or the window not created; GetLastError() tells why. The
// procedure sees a null owner for the messages of the creation itself.
HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, void* owner, THiddenWindowKind kind);

// Detaches the owner, so that no message reaches it any more, and destroys the window.
void DestroyHiddenWindow(HWND window);

namespace handle_traits {
struct THiddenWindow {
    using TValue = HWND;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue window) { DestroyHiddenWindow(window); }
};
}  // namespace handle_traits

// A hidden window of this layer, destroyed (after its owner is detached) at the end.
using THiddenWindowHandle = TUniqueHandle<handle_traits::THiddenWindow>;
