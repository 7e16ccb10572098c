// Modal message boxes with the system's Russian texts. Texts are wide (UTF-16).
#pragma once
#include <windows.h>
#include <exception>
#include <string>

// Counts a modal dialog of the program (a message box, a modal form, a pop-up menu's loop)
// for as long as it lives.
class TModalDialogScope {
public:
    TModalDialogScope();
    ~TModalDialogScope();
    TModalDialogScope(const TModalDialogScope&) = delete;
    TModalDialogScope& operator=(const TModalDialogScope&) = delete;
};
// A modal dialog of the program is open: on the main thread, its message loop runs beneath
// the caller.
bool ModalDialogOpen();
// How many dialogs of the program have opened so far. What waits for the main loop keeps the
// count it was queued at: a different count there means a dialog opened in between, and the
// user's click from before it is stale once it closes.
unsigned ModalDialogsOpened();

// A message box owned by `owner` (may be null).
int MsgBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
// The application's message box: owned by the main thread's active window, else by the
// application window.
int AppMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags);

// What an error box says about an exception: the message of a standard exception
// (Windows-1251 text), a general text for anything else.
std::wstring ExceptionText(const std::exception_ptr& error);
// The application's standard error display: an error box owned by `owner` with the
// exception's text, captioned with the application's title ("Ошибка" while there is no
// application object or it has no title yet).
void ShowException(HWND owner, const std::exception_ptr& error);
// The same with a caption of the caller's (the program's title once the application
// object has gone).
void ShowException(HWND owner, const std::exception_ptr& error, const std::wstring& caption);
