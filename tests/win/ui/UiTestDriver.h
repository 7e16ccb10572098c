// Drives the windows of this process as a user would while the main thread sits in a
// modal loop: a script thread finds windows by class and caption, posts clicks and keys,
// reads texts back, and saves screenshots from the screen.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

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

// Polls for a visible top-level window of this process (another test program may show a
// window of the same class and caption at the same time); nullptr after the time-out.
inline HWND WaitWindow(const wchar_t* cls, const wchar_t* caption, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, caption); w; w = FindWindowExW(nullptr, w, cls, caption)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// Waits until the window is gone or hidden.
inline bool WaitGone(HWND window, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct TFind {
    const wchar_t* Cls;
    const wchar_t* Text;
    HWND Found;
};
inline BOOL CALLBACK FindChildProc(HWND w, LPARAM lp)
{
    auto* f = reinterpret_cast<TFind*>(lp);
    if ((!f->Cls || ClassOf(w) == f->Cls) && (!f->Text || Text(w) == f->Text)) {
        f->Found = w;
        return FALSE;
    }
    return TRUE;
}
// A descendant by class and/or text.
inline HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text)
{
    TFind f{cls, text, nullptr};
    EnumChildWindows(parent, FindChildProc, reinterpret_cast<LPARAM>(&f));
    return f.Found;
}

// Message boxes: class #32770, text in the static 65535, icon in the static 20.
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
inline void Answer(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

inline void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }
inline void Key(HWND window, WPARAM vk)
{
    PostMessageW(window, WM_KEYDOWN, vk, 1);
    PostMessageW(window, WM_KEYUP, vk, 0xC0000001);
}

// Saves what the screen shows of the window as a 24-bit BMP into ui-screenshots/.
inline bool Screenshot(HWND window, const std::wstring& name)
{
    CreateDirectoryW(L"ui-screenshots", nullptr);
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RECT r;
    GetWindowRect(window, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    int stride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * h);
    std::wstring path = L"ui-screenshots\\" + name + L".bmp";
    FILE* f = _wfopen(path.c_str(), L"wb");
    bool ok = f != nullptr;
    if (f) {
        fwrite(&fh, sizeof(fh), 1, f);
        fwrite(&bi.bmiHeader, sizeof(bi.bmiHeader), 1, f);
        fwrite(bits, static_cast<size_t>(stride) * h, 1, f);
        fclose(f);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Runs `script` on a second thread while the calling (main) thread runs `modal`; the
// script must end the modal loop. Returns what `modal` returned.
template <class F>
auto WhileModal(std::function<void()> script, F modal)
{
    std::thread driver(std::move(script));
    auto result = modal();
    driver.join();
    return result;
}

// ListView cells (same process: the text buffer may be passed directly).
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
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 256;
    DWORD_PTR r = 0;
    SendMessageTimeoutW(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item),
                        SMTO_ABORTIFHUNG, 2000, &r);
    return buffer;
}

}  // namespace uitest
