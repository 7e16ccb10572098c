// An icon in the notification area (Shell_NotifyIconW) with a pop-up menu whose default
// item also answers a double click. It owns a hidden window that receives the icon's
// messages and the menu commands, and puts the icon back when Explorer restarts.
#pragma once
#include <windows.h>
#include "win/HiddenWindow.h"
#include <functional>
#include <optional>
#include <string>

class TTrayIcon {
public:
    // std::runtime_error when its window cannot be created.
    TTrayIcon(HICON icon, const std::wstring& hint);
    ~TTrayIcon();                 // removes the icon
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    // Adds a menu item; the default item is drawn bold and runs on a double click.
    void AddMenuItem(UINT id, const std::wstring& caption, bool isDefault, HBITMAP picture = nullptr);
    void SetOnCommand(std::function<void(UINT id)> onCommand) { FOnCommand = std::move(onCommand); }

    // Shows (true) or removes (false) the icon.
    void SetActive(bool active);
    bool Active() const { return FActive; }
    HWND Handle() const { return FWindow.Get(); }

    // The message that carries the icon's clicks to its window.
    static constexpr UINT CallbackMessage = WM_APP + 5;

    // Hides the application's window and its task-bar button, and shows it again.
    static void HideApplication(HWND mainWindow);
    static void ShowApplication(HWND mainWindow);

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    // A click or a menu command, as its message brought it.
    struct TAction {
        UINT Msg;
        WPARAM WParam;
        LPARAM LParam;
    };
    static bool IsClick(LPARAM lParam);
    void ActFromMainLoop(const TAction& action);
    static void RunPending(HWND hwnd);
    void Act(const TAction& action);
    bool Notify(DWORD message);
    void PopupMenu();

    THiddenWindowHandle FWindow;
    TMenuHandle FMenu;
    HICON FIcon;                  // the caller's
    std::wstring FHint;
    UINT FDefaultId = 0;
    bool FActive = false;
    UINT FTaskbarCreated = 0;
    std::function<void(UINT)> FOnCommand;
    std::optional<TAction> FPending;   // waits for the main loop
    unsigned FPendingDialogs = 0;      // ModalDialogsOpened() when it came
    bool FPendingQueued = false;       // the main loop has a call for it
};
