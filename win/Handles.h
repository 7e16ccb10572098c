// Owners of the Win32 layer's handles: each wrapper holds one handle and gives it back to the
// system when it goes, so no path (early return, exception) leaks one. Move-only. Kernel
// objects (threads, events, mutexes), files, GDI objects, memory DCs, icons, image lists,
// and windows (sockets: win/SocketHandle.h), plus a guard that keeps an object selected into a DC for a scope.
// Header-only and free of static objects: the layer is linked into a DLL too.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <utility>

// One handle of the kind that Traits describe: Traits::Invalid() is the empty value,
// Traits::Close(h) gives a valid handle back.
template <class Traits>
class TUniqueHandle {
public:
    using TValue = typename Traits::TValue;

    TUniqueHandle() = default;
    explicit TUniqueHandle(TValue handle) : FHandle(handle) {}
    ~TUniqueHandle() { Reset(); }
    TUniqueHandle(TUniqueHandle&& other) noexcept : FHandle(other.Release()) {}
    TUniqueHandle& operator=(TUniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    TUniqueHandle(const TUniqueHandle&) = delete;
    TUniqueHandle& operator=(const TUniqueHandle&) = delete;

    TValue Get() const { return FHandle; }
    bool Valid() const { return FHandle != Traits::Invalid(); }
    explicit operator bool() const { return Valid(); }
    // Gives up ownership without closing.
    TValue Release() { return std::exchange(FHandle, Traits::Invalid()); }
    // Closes the held handle (if any) and takes `handle`.
    void Reset(TValue handle = Traits::Invalid())
    {
        TValue old = std::exchange(FHandle, handle);
        if (old != Traits::Invalid() && old != handle)
            Traits::Close(old);
    }

private:
    TValue FHandle = Traits::Invalid();
};

namespace handle_traits {

// Threads, events, mutexes: empty is null.
struct TKernel {
    using TValue = HANDLE;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { CloseHandle(h); }
};
// Files and devices (CreateFile): empty is INVALID_HANDLE_VALUE.
struct TFile {
    using TValue = HANDLE;
    static TValue Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(TValue h) { CloseHandle(h); }
};
template <class T>
struct TGdi {
    using TValue = T;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { DeleteObject(h); }
};
struct TMemoryDC {
    using TValue = HDC;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { DeleteDC(h); }
};
struct TIcon {
    using TValue = HICON;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { DestroyIcon(h); }
};
struct TImageList {
    using TValue = HIMAGELIST;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { ImageList_Destroy(h); }
};
struct TMenu {
    using TValue = HMENU;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { DestroyMenu(h); }
};
struct TWindow {
    using TValue = HWND;
    static TValue Invalid() { return nullptr; }
    static void Close(TValue h) { DestroyWindow(h); }
};
}  // namespace handle_traits

using TKernelHandle = TUniqueHandle<handle_traits::TKernel>;
using TFileHandle = TUniqueHandle<handle_traits::TFile>;
template <class T>
using TGdiObject = TUniqueHandle<handle_traits::TGdi<T>>;
using TFontHandle = TGdiObject<HFONT>;
using TBrushHandle = TGdiObject<HBRUSH>;
using TPenHandle = TGdiObject<HPEN>;
using TBitmapHandle = TGdiObject<HBITMAP>;
using TMemoryDC = TUniqueHandle<handle_traits::TMemoryDC>;
using TIconHandle = TUniqueHandle<handle_traits::TIcon>;
using TImageListHandle = TUniqueHandle<handle_traits::TImageList>;
using TMenuHandle = TUniqueHandle<handle_traits::TMenu>;
using TWindowHandle = TUniqueHandle<handle_traits::TWindow>;

// A window's DC from GetDC, released at the end of the scope.
class TWindowDC {
public:
    explicit TWindowDC(HWND window) : FWindow(window), FDC(GetDC(window)) {}
    ~TWindowDC()
    {
        if (FDC)
            ReleaseDC(FWindow, FDC);
    }
    TWindowDC(const TWindowDC&) = delete;
    TWindowDC& operator=(const TWindowDC&) = delete;
    HDC Get() const { return FDC; }

private:
    HWND FWindow;
    HDC FDC;
};

// Keeps a GDI object selected into a DC for the guard's scope, then selects back what was there.
class TSelectGuard {
public:
    TSelectGuard(HDC dc, HGDIOBJ object) : FDC(dc), FOld(SelectObject(dc, object)) {}
    ~TSelectGuard() { SelectObject(FDC, FOld); }
    TSelectGuard(const TSelectGuard&) = delete;
    TSelectGuard& operator=(const TSelectGuard&) = delete;

private:
    HDC FDC;
    HGDIOBJ FOld;
};
