// Message boxes through MessageBoxW.
#include "win/MsgBox.h"
#include "win/WinApp.h"

int MsgBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)
{
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

int AppMessageBox(const std::wstring& text, const std::wstring& caption, UINT flags)
{
    HWND owner = GetActiveWindow();
    if (!owner && Application)
        owner = Application->Handle();
    return MsgBox(owner, text, caption, flags);
}
