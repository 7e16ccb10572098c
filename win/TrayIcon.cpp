// The notification-area icon and its menu.
#include "win/TrayIcon.h"
#include "win/HiddenWindow.h"
#include "win/Module.h"
#include "win/MsgBox.h"
#include "win/WinApp.h"
#include <exception>
#include <shellapi.h>

namespace {
constexpr UINT IconId = 1;
const wchar_t ClassName[] = L"PxTrayWindow";
}

TTrayIcon::TTrayIcon(HICON icon, const std::wstring& hint) : FIcon(icon), FHint(hint)
{
    // A hidden top-level window: the pop-up menu needs a window that can take the foreground.
    FWindow.Reset(CreateHiddenWindow(ClassName, WndProc, this, THiddenWindowKind::TopLevel));
    if (!FWindow)
        ThrowLastError("TTrayIcon: creating its window");
    FMenu.Reset(CreatePopupMenu());
    if (!FMenu)
        ThrowLastError("TTrayIcon: creating its menu");
    FTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}

TTrayIcon::~TTrayIcon()
{
    SetActive(false);
}

void TTrayIcon::AddMenuItem(UINT id, const std::wstring& caption, bool isDefault, HBITMAP picture)
{
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_ID | MIIM_STRING | (picture ? MIIM_BITMAP : 0);
    item.wID = id;
    item.dwTypeData = const_cast<wchar_t*>(caption.c_str());
    item.hbmpItem = picture;
    InsertMenuItemW(FMenu.Get(), GetMenuItemCount(FMenu.Get()), TRUE, &item);
    if (isDefault) {
        SetMenuDefaultItem(FMenu.Get(), id, FALSE);
        FDefaultId = id;
    }
}

bool TTrayIcon::Notify(DWORD message)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = FWindow.Get();
    data.uID = IconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = CallbackMessage;
    data.hIcon = FIcon;
    lstrcpynW(data.szTip, FHint.c_str(), ARRAYSIZE(data.szTip));
    return Shell_NotifyIconW(message, &data) != FALSE;
}

void TTrayIcon::SetActive(bool active)
{
    if (active == FActive)
        return;
    FActive = active;
    Notify(active ? NIM_ADD : NIM_DELETE);
}

void TTrayIcon::PopupMenu()
{
    POINT pt;
    GetCursorPos(&pt);
    // The foreground switch lets the menu close when the user clicks elsewhere.
    SetForegroundWindow(FWindow.Get());
    TModalDialogScope modal;   // the menu's loop: clicks on the icon meanwhile are dropped
    UINT id = TrackPopupMenu(FMenu.Get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, FWindow.Get(),
                             nullptr);
    PostMessageW(FWindow.Get(), WM_NULL, 0, 0);
    if (id && FOnCommand)
        FOnCommand(id);
}

void TTrayIcon::HideApplication(HWND mainWindow)
{
    ShowWindow(mainWindow, SW_HIDE);
}

void TTrayIcon::ShowApplication(HWND mainWindow)
{
    if (IsIconic(mainWindow))
        ShowWindow(mainWindow, SW_RESTORE);
    ShowWindow(mainWindow, SW_SHOW);
}

bool TTrayIcon::IsClick(LPARAM lParam)
{
    switch (LOWORD(lParam)) {
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
    case WM_LBUTTONDBLCLK:
        return true;
    }
    return false;               // mouse moves, button downs: nothing to do
}

void TTrayIcon::Act(const TAction& action)
{
    if (action.Msg == CallbackMessage) {
        switch (LOWORD(action.LParam)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            PopupMenu();
            break;
        case WM_LBUTTONDBLCLK:
            if (FDefaultId && FOnCommand)
                FOnCommand(FDefaultId);
            break;
        }
    } else if (action.Msg == WM_COMMAND && FOnCommand) {
        FOnCommand(LOWORD(action.WParam));
    }
}

void TTrayIcon::RunPending(HWND hwnd)
{
    // The icon is found again through its window: it may have gone meanwhile.
    auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return;
    self->FPendingQueued = false;
    std::optional<TAction> action;
    action.swap(self->FPending);
    // A dialog that opened after the click took the user's attention: the click is stale.
    if (!action || self->FPendingDialogs != ModalDialogsOpened())
        return;
    try {
        self->Act(*action);
    } catch (...) {
        ShowException(nullptr, std::current_exception());
    }
}

void TTrayIcon::ActFromMainLoop(const TAction& action)
{
    // A click may come in the middle of anything: Windows relays the icon's clicks with a
    // sent message, served by every wait of the main thread, a stop of the services among
    // them. The menu is a message loop and a command may close the program or restart the
    // services, so both run only from the program's own message loop, between two messages.
    // While a dialog of the program is open the user's clicks belong to it: one on the
    // icon then is dropped, not kept to pop a menu up long after, and so is a click that
    // still waits when one opens (an error box after a stop of the services, say). Only the
    // last click waits, so clicks given during a long wait run once, not one after another.
    const unsigned dialogs = ModalDialogsOpened();
    if (ModalDialogOpen())
        return;
    FPending = action;
    FPendingDialogs = dialogs;
    if (!Application) {
        // A program without the application's loop: its own loop brought the message.
        RunPending(FWindow.Get());
        return;
    }
    if (FPendingQueued)
        return;
    FPendingQueued = true;
    HWND hwnd = FWindow.Get();
    Application->RunFromMainLoop([hwnd] { RunPending(hwnd); });
}

LRESULT CALLBACK TTrayIcon::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    // As in the forms' window procedures: no exception may leave a window procedure (with
    // DWARF unwinding, as in the 32-bit build, it would end the process).
    try {
        if (msg == CallbackMessage) {
            if (IsClick(lParam))
                self->ActFromMainLoop({msg, wParam, lParam});
            return 0;
        }
        if (msg == WM_COMMAND && self->FOnCommand) {
            self->ActFromMainLoop({msg, wParam, lParam});
            return 0;
        }
        if (msg == self->FTaskbarCreated && self->FActive) {
            self->Notify(NIM_ADD);
            return 0;
        }
    } catch (...) {
        ShowException(nullptr, std::current_exception());
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
