// The module that holds the Win32 layer's code: the .exe of the server or the add-in's DLL
// inside a host process. Window classes, resources and the program folder belong to this
// module, never to the process's main executable. The classes the layer registers are
// listed here so that a DLL can take them all back before it is unloaded.
#pragma once
#include <windows.h>
#include <string>

// This module's handle: the DLL's own when the layer is linked into a DLL.
HINSTANCE ThisModule();

// Registers a window class of this module (its hInstance is set here) and lists it for
// ShutdownWindowLayer. A class of that name that this module has already registered counts
// as registered. False on failure, with GetLastError() telling why.
bool RegisterModuleClass(WNDCLASSEXW wc);

// The system's own text for an error code, without the line break; empty when it has none.
std::wstring SystemMessage(DWORD code);
// The system's text for an error code: "error 1410: Class already exists." (Windows-1251).
std::string WindowsErrorText(DWORD code);
// Throws std::runtime_error "<what> failed, error N: <system text>" for GetLastError().
[[noreturn]] void ThrowLastError(const char* what);

// Takes back what the layer holds for the process: unregisters every window class this
// module registered and deletes the shared fonts and brushes of the forms. Call it when no
// window, timer, thread or dispatcher of the layer exists any more (the server at exit, the
// add-in at the end of each call into it, and always before the DLL is unloaded). The layer
// keeps working afterwards: classes are registered again on their next use. False when a
// class could not be taken back (it still has windows); it stays listed and a later call
// tries again.
bool ShutdownWindowLayer();
