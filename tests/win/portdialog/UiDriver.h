// Drives the windows of the test's main thread from a second thread, as a user would:
// finds windows by caption and class, clicks buttons, picks list entries, types text and
// answers message boxes, all through window messages while the main thread sits in a
// modal loop. Every wait is bounded; a failed step throws, and the driver then closes
// whatever is still open so that the modal loops end and the test can report.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
            found = FindTopLevel([&](HWND w) {
                return Text(w) == caption && (!cls || ClassName(w) == cls);
            });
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
        Poll(ms, [&] {
            found = FindTopLevel([&](HWND w) { return ClassName(w) == L"#32770"; });
            return found != nullptr;
        });
        if (!found)
            throw TStepFailed("no message box");
        return found;
    }

    // Whether a message box appears within `ms`.
    bool MessageBoxOpen(int ms)
    {
        return Poll(ms, [&] { return FindTopLevel([&](HWND w) { return ClassName(w) == L"#32770"; }) != nullptr; });
    }

    static std::wstring MessageBoxText(HWND box) { return Text(GetDlgItem(box, 0xFFFF)); }

    // Presses the message box's OK (or its only button) and waits until it has gone.
    void AnswerMessageBox(HWND box, int button = IDOK)
    {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        WaitGone(box);
    }

    void WaitGone(HWND window, int ms = 10000)
    {
        if (!Poll(ms, [&] { return !IsWindow(window) || !IsWindowVisible(window); }))
            throw TStepFailed("window \"" + Narrow(Text(window)) + "\" stays open");
    }

    // A descendant window by its text (and class, if given).
    HWND Child(HWND parent, const std::wstring& text, const wchar_t* cls = nullptr, int ms = 5000)
    {
        HWND found = nullptr;
        Poll(ms, [&] {
            found = FindChild(parent, [&](HWND w) { return Text(w) == text && (!cls || ClassName(w) == cls); });
            return found != nullptr;
        });
        if (!found)
            throw TStepFailed("no control \"" + Narrow(text) + "\"");
        return found;
    }

    // The descendants of one class, in creation order.
    static std::vector<HWND> Children(HWND parent, const wchar_t* cls)
    {
        std::vector<HWND> found;
        FindChild(parent, [&](HWND w) {
            if (ClassName(w) == cls)
                found.push_back(w);
            return false;
        });
        return found;
    }

    // A click as the mouse gives it; posted, so a handler that opens a modal loop does
    // not hold the driver.
    static void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

    // Picks a list entry as the user does: the selection moves, the owner hears of it.
    static void Select(HWND combo, int index)
    {
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
    }

    static void Type(HWND edit, const std::wstring& text)
    {
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }

    static int Selection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
    static bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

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

    // The texts of the tabs a tab control shows.
    static std::vector<std::wstring> Tabs(HWND tabs)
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

    // A list view's cell text.
    static std::wstring Cell(HWND list, int row, int column)
    {
        wchar_t buffer[512] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = 512;
        SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return buffer;
    }
    static int Rows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

    static std::wstring Text(HWND w)
    {
        wchar_t buffer[1024] = {};
        DWORD_PTR n = 0;
        if (!SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &n))
            return {};
        return buffer;
    }
    static std::wstring ClassName(HWND w)
    {
        wchar_t buffer[128] = {};
        GetClassNameW(w, buffer, 128);
        return buffer;
    }

    // Closes every window of the UI thread, message boxes first, until none is left or
    // `ms` has passed: the way out after a failed step.
    void CloseAll(int ms = 10000)
    {
        Poll(ms, [&] {
            HWND box = FindTopLevel([&](HWND w) { return ClassName(w) == L"#32770"; });
            if (box) {
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return false;
            }
            HWND any = FindTopLevel([](HWND) { return true; });
            if (!any)
                return true;
            PostMessageW(any, WM_CLOSE, 0, 0);
            return false;
        });
    }

    // Polls `done` every 20 ms for up to `ms`.
    static bool Poll(int ms, const std::function<bool()>& done)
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

    static std::string Narrow(const std::wstring& text)
    {
        int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), s.data(), n, nullptr, nullptr);
        return s;
    }

private:
    // The first window that `Match` accepts ends the enumeration.
    struct TSearch {
        std::function<bool(HWND)> Match;
        HWND Found;
    };
    static BOOL CALLBACK SearchProc(HWND w, LPARAM lp)
    {
        auto* search = reinterpret_cast<TSearch*>(lp);
        if (!search->Match(w))
            return TRUE;
        search->Found = w;
        return FALSE;
    }

    HWND FindTopLevel(const std::function<bool(HWND)>& match) const
    {
        TSearch search{[&](HWND w) { return IsWindowVisible(w) && match(w); }, nullptr};
        EnumThreadWindows(FUiThread, SearchProc, reinterpret_cast<LPARAM>(&search));
        return search.Found;
    }

    static HWND FindChild(HWND parent, const std::function<bool(HWND)>& match)
    {
        TSearch search{match, nullptr};
        EnumChildWindows(parent, SearchProc, reinterpret_cast<LPARAM>(&search));
        return search.Found;
    }

    DWORD FUiThread;
};

// Runs `ui` on this thread (it opens a modal dialog) while `script` drives it from a
// second thread. Returns the script's failure text, empty when every step passed.
inline std::string RunDriven(const std::function<void()>& ui, const std::function<void(TUiDriver&)>& script)
{
    TUiDriver driver(GetCurrentThreadId());
    std::string failure;
    std::thread thread([&] {
        try {
            script(driver);
        } catch (const std::exception& e) {
            failure = e.what();
            driver.CloseAll();
        }
    });
    ui();
    thread.join();
    return failure;
}
