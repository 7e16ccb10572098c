// Modal message boxes with the system's Russian texts. Texts are wide (UTF-16).
#pragma once
#include <windows.h>
#include <string>

// A message box owned by `owner` (may be null).
int MsgBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
// The application's message box: owned by the main thread's active window, else by the
// application window.
int AppMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);
