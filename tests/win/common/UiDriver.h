// Drives the windows of this process as a user would while the main thread sits in a
// modal loop: a script thread finds windows by class and caption, posts clicks, keys and
// list picks, types text, answers message boxes, reads texts, lists and grids back, and
// saves pictures of windows from the screen. Every wait is bounded. A watch closes and
// counts the boxes and menus that open on the test's own thread.
//
// The free functions answer at once or return nullptr/false after their time-out; the
// TUiDriver steps wait for the windows of one UI thread and throw TStepFailed, and
// RunDriven then closes whatever is still open so that the modal loops end and the test
// can report.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace uitest {

// ---- Reading windows

inline std::wstring Text(HWND window)
{
    wchar_t buffer[4096] = {};
    // WM_GETTEXT through SendMessageTimeout: never hang on a busy window.
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &result);
    return buffer;
}

inline std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

// UTF-8, for failure messages.
inline std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Polls `done` every 20 ms for up to `ms`.
inline bool Poll(int ms, const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Polls for a visible top-level window of this process (another test program may show a
// window of the same class and caption at the same time); nullptr after the time-out.
inline HWND WaitWindow(const wchar_t* cls, const wchar_t* caption, int timeoutMs = 5000)
{
    HWND found = nullptr;
    Poll(timeoutMs, [&] {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, caption); w; w = FindWindowExW(nullptr, w, cls, caption)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(w)) {
                found = w;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Waits until the window is gone or hidden.
inline bool WaitGone(HWND window, int timeoutMs = 5000)
{
    return Poll(timeoutMs, [&] { return !IsWindow(window) || !IsWindowVisible(window); });
}

namespace detail {
// The first window that `Match` accepts ends the enumeration.
struct TSearch {
    std::function<bool(HWND)> Match;
    HWND Found;
};
inline BOOL CALLBACK SearchProc(HWND w, LPARAM lp)
{
    auto* search = reinterpret_cast<TSearch*>(lp);
    if (!search->Match(w))
        return TRUE;
    search->Found = w;
    return FALSE;
}
}  // namespace detail

// The first descendant that `match` accepts.
inline HWND FindChild(HWND parent, const std::function<bool(HWND)>& match)
{
    detail::TSearch search{match, nullptr};
    EnumChildWindows(parent, detail::SearchProc, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The first visible top-level window of a thread that `match` accepts.
inline HWND FindTopLevel(DWORD thread, const std::function<bool(HWND)>& match)
{
    detail::TSearch search{[&](HWND w) { return IsWindowVisible(w) && match(w); }, nullptr};
    EnumThreadWindows(thread, detail::SearchProc, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// A descendant by class and/or text (nullptr: any).
inline HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text)
{
    return FindChild(parent, [&](HWND w) { return (!cls || ClassOf(w) == cls) && (!text || Text(w) == text); });
}

// The descendants of one class, in creation order.
inline std::vector<HWND> Children(HWND parent, const wchar_t* cls)
{
    std::vector<HWND> found;
    FindChild(parent, [&](HWND w) {
        if (ClassOf(w) == cls)
            found.push_back(w);
        return false;
    });
    return found;
}

inline int Selection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
inline bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The texts of the tabs a tab control shows.
inline std::vector<std::wstring> Tabs(HWND tabs)
{
    std::vector<std::wstring> result;
    int n = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t buffer[256] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 256;
        SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        result.emplace_back(buffer);
    }
    return result;
}

// List view rows and cells (same process: the text buffer may be passed directly).
inline int GridRows(HWND grid)
{
    DWORD_PTR n = 0;
    // Right after a nested modal loop ends the window may briefly not answer: ask again.
    for (int i = 0; i < 50; ++i) {
        if (SendMessageTimeoutW(grid, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return static_cast<int>(n);
}
inline std::wstring GridCell(HWND grid, int row, int column)
{
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    DWORD_PTR r = 0;
    SendMessageTimeoutW(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item),
                        SMTO_ABORTIFHUNG, 2000, &r);
    return buffer;
}

// ---- Message boxes: class #32770, text in the static 65535, icon in the static 20.

inline bool IsMessageBox(HWND window) { return ClassOf(window) == L"#32770"; }
inline std::wstring BoxText(HWND box) { return Text(GetDlgItem(box, 0xFFFF)); }
inline HICON BoxIcon(HWND box)
{
    // The icon static is 20 on Windows and 1088 (stc1) in Wine's message box.
    HWND stat = GetDlgItem(box, 0x14);
    if (!stat) stat = GetDlgItem(box, 0x440);
    DWORD_PTR icon = 0;
    SendMessageTimeoutW(stat, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
    return reinterpret_cast<HICON>(icon);
}
// Presses a button of the box (posted: the box closes on the UI thread).
inline void Answer(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// ---- Boxes and menus that open on the test's own thread

// While it lives, closes what opens on the thread that made it and counts it: each message
// box (answered with `boxAnswer`, its text kept; left alone when boxAnswer is 0) and each
// pop-up menu (ended). A thread timer does it, which the box's or the menu's own loop
// serves, so the call that opened them returns. One watch at a time.
class TModalWatch {
public:
    explicit TModalWatch(int boxAnswer = IDOK) : FBoxAnswer(boxAnswer)
    {
        Current = this;
        FTimer = SetTimer(nullptr, 0, 50, Tick);
    }
    ~TModalWatch()
    {
        KillTimer(nullptr, FTimer);
        Current = nullptr;
    }
    TModalWatch(const TModalWatch&) = delete;
    TModalWatch& operator=(const TModalWatch&) = delete;

    int Boxes() const { return static_cast<int>(FBoxTexts.size()); }
    const std::vector<std::wstring>& BoxTexts() const { return FBoxTexts; }
    int Menus() const { return FMenus; }

private:
    static inline TModalWatch* Current = nullptr;

    static bool FirstSight(HWND window)
    {
        if (!IsWindowVisible(window) || GetPropW(window, L"PxTestSeen"))
            return false;
        SetPropW(window, L"PxTestSeen", reinterpret_cast<HANDLE>(1));
        return true;
    }
    static BOOL CALLBACK Look(HWND window, LPARAM)
    {
        TModalWatch* self = Current;
        if (!self)
            return FALSE;
        const std::wstring cls = ClassOf(window);
        if (cls == L"#32768" && FirstSight(window)) {
            ++self->FMenus;
            EndMenu();
        } else if (self->FBoxAnswer && cls == L"#32770" && FirstSight(window)) {
            self->FBoxTexts.push_back(BoxText(window));
            Answer(window, self->FBoxAnswer);
        }
        return TRUE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), Look, 0); }

    int FBoxAnswer;
    UINT_PTR FTimer = 0;
    int FMenus = 0;
    std::vector<std::wstring> FBoxTexts;
};

// ---- Acting as the user

// A click as the mouse gives it; posted, so a handler that opens a modal loop does not
// hold the script.
inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

inline void Key(HWND window, WPARAM vk)
{
    PostMessageW(window, WM_KEYDOWN, vk, 1);
    PostMessageW(window, WM_KEYUP, vk, 0xC0000001);
}

// Picks a list entry as the user does: the selection moves, the owner hears of it.
inline void Select(HWND combo, int index)
{
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

inline void Type(HWND edit, const std::wstring& text)
{
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// ---- Pictures

// The window as the screen shows it, into a 24-bit BMP file. False when the file could not
// be written or the picture is of one colour (nothing was drawn).
inline bool SaveScreenshot(HWND window, const std::wstring& path)
{
    RECT r;
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(h);
    const auto* p = static_cast<const unsigned char*>(bits);
    bool varied = false;
    for (DWORD i = 3; p && i < size && !varied; ++i)
        varied = p[i] != p[i % 3];
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    bool written = false;
    if (FILE* f = p ? _wfopen(path.c_str(), L"wb") : nullptr) {
        written = fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
                  fwrite(bits, size, 1, f) == 1;
        fclose(f);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return written && varied;
}

// Repaints the window, lets it settle and saves it as ui-screenshots\<name>.bmp.
inline bool Screenshot(HWND window, const std::wstring& name)
{
    CreateDirectoryW(L"ui-screenshots", nullptr);
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return SaveScreenshot(window, L"ui-screenshots\\" + name + L".bmp");
}

// ---- Scripts beside a modal loop

// Runs `script` on a second thread while the calling (main) thread runs `modal`; the
// script must end the modal loop. Returns what `modal` returned.
template <class F>
auto WhileModal(std::function<void()> script, F modal)
{
    std::thread driver(std::move(script));
    if constexpr (std::is_void_v<decltype(modal())>) {
        modal();
        driver.join();
    } else {
        auto result = modal();
        driver.join();
        return result;
    }
}

// A script's steps against the windows of one UI thread: each waits for what it needs and
// throws TStepFailed when it does not come.
class TUiDriver {
public:
    explicit TUiDriver(DWORD uiThread) : FUiThread(uiThread) {}

    struct TStepFailed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // A visible top-level window of the UI thread with this caption (and class, if given).
    HWND WaitWindow(const std::wstring& caption, const wchar_t* cls = nullptr, int ms = 10000)
    {
        HWND found = nullptr;
        Poll(ms, [&] {
            found = TopLevel([&](HWND w) { return Text(w) == caption && (!cls || ClassOf(w) == cls); });
            return found != nullptr;
        });
        if (!found)
            throw TStepFailed("no window \"" + Narrow(caption) + "\"");
        return found;
    }

    // The message box that is open on the UI thread.
    HWND WaitMessageBox(int ms = 10000)
    {
        HWND found = nullptr;
        if (!Poll(ms, [&] { return (found = TopLevel(IsMessageBox)) != nullptr; }))
            throw TStepFailed("no message box");
        return found;
    }

    // Whether a message box appears within `ms`.
    bool MessageBoxOpen(int ms)
    {
        return Poll(ms, [&] { return TopLevel(IsMessageBox) != nullptr; });
    }

    // Presses the message box's OK (or another button) and waits until it has gone.
    void AnswerMessageBox(HWND box, int button = IDOK)
    {
        Answer(box, button);
        WaitGone(box);
    }

    void WaitGone(HWND window, int ms = 10000)
    {
        if (!uitest::WaitGone(window, ms))
            throw TStepFailed("window \"" + Narrow(Text(window)) + "\" stays open");
    }

    // A descendant window by its text (and class, if given).
    HWND Child(HWND parent, const std::wstring& text, const wchar_t* cls = nullptr, int ms = 5000)
    {
        HWND found = nullptr;
        Poll(ms, [&] { return (found = uitest::Child(parent, cls, text.c_str())) != nullptr; });
        if (!found)
            throw TStepFailed("no control \"" + Narrow(text) + "\"");
        return found;
    }

    // The window that has the keyboard focus on the UI thread.
    HWND Focus() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(FUiThread, &info) ? info.hwndFocus : nullptr;
    }

    // Waits until `window` has the keyboard focus.
    bool WaitFocus(HWND window, int ms = 3000)
    {
        return Poll(ms, [&] { return Focus() == window; });
    }

    // Closes every window of the UI thread, message boxes first, until none is left or
    // `ms` has passed: the way out after a failed step.
    void CloseAll(int ms = 10000)
    {
        Poll(ms, [&] {
            if (HWND box = TopLevel(IsMessageBox)) {
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return false;
            }
            HWND any = TopLevel([](HWND) { return true; });
            if (!any)
                return true;
            PostMessageW(any, WM_CLOSE, 0, 0);
            return false;
        });
    }

private:
    HWND TopLevel(const std::function<bool(HWND)>& match) const { return FindTopLevel(FUiThread, match); }

    DWORD FUiThread;
};

// Runs `ui` on this thread (it opens a modal dialog) while `script` drives it from a
// second thread. Returns the script's failure text, empty when every step passed.
inline std::string RunDriven(const std::function<void()>& ui, const std::function<void(TUiDriver&)>& script)
{
    TUiDriver driver(GetCurrentThreadId());
    std::string failure;
    WhileModal(
        [&] {
            try {
                script(driver);
            } catch (const std::exception& e) {
                failure = e.what();
                driver.CloseAll();
            }
        },
        ui);
    return failure;
}

}  // namespace uitest
