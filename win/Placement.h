// Window and grid placement kept in an INI file (PonderixSrv.ini) under a storage path
// such as "Form\". Without a file name nothing is read or written.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

class TPlacementStorage {
public:
    void SetFileName(const std::wstring& fileName) { FFileName = fileName; }
    const std::wstring& FileName() const { return FFileName; }

    // The window's location (left, top) only.
    void SaveLocation(HWND window, const std::wstring& path) const;
    void RestoreLocation(HWND window, const std::wstring& path) const;
    // Column widths of a grid.
    void SaveColumns(const std::vector<int>& widths, const std::wstring& path) const;
    bool RestoreColumns(std::vector<int>& widths, const std::wstring& path) const;

private:
    std::wstring FFileName;
};

// Whether `window`, moved with its top-left corner to (left, top), would show its caption bar
// on one monitor's work area (CaptionBarOnWorkArea): a stored place that fails is no place
// to restore.
bool CaptionBarOnScreenAt(HWND window, int left, int top);
