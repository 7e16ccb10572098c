// Message boxes through MessageBoxW, and the error display for exceptions that reach a
// window procedure or the program's entry point.
#include "win/MsgBox.h"
#include "win/WinApp.h"
#include "win/WinText.h"
#include <atomic>

namespace {
// Process-wide: a box that a worker thread shows is a dialog of the program all the same.
std::atomic<int> ModalDialogs{0};
std::atomic<unsigned> DialogsOpened{0};
}

// Open first, counted second: a caller that reads the count and then finds no dialog open
// has not missed one that opened in between.
TModalDialogScope::TModalDialogScope()
{
    ++ModalDialogs;
    ++DialogsOpened;
}
TModalDialogScope::~TModalDialogScope() { --ModalDialogs; }
bool ModalDialogOpen() { return ModalDialogs > 0; }
unsigned ModalDialogsOpened() { return DialogsOpened; }

int MsgBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)
{
    TModalDialogScope modal;
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

int AppMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags)
{
    HWND owner = GetActiveWindow();
    if (!owner && Application)
        owner = Application->Handle();
    return MsgBox(owner, text, caption, flags);
}

std::wstring ExceptionText(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return W(e.what());
    } catch (...) {
    }
    return L"Неизвестная ошибка.";
}

void ShowException(HWND owner, const std::exception_ptr& error)
{
    std::wstring caption = Application ? Application->Title() : std::wstring();
    ShowException(owner, error, caption.empty() ? L"Ошибка" : caption);
}

void ShowException(HWND owner, const std::exception_ptr& error, const std::wstring& caption)
{
    MsgBox(owner, ExceptionText(error), caption, MB_ICONERROR | MB_OK);
}
