// Replaces one imported function in one loaded module, for tests that must make a system
// call fail inside code they cannot otherwise reach (an add-in DLL, a library linked into a
// test program). The module's import address table entry for DLL!NAME is pointed at a
// replacement; calls through other modules' tables are left alone. TIatPatch puts the
// original back when it ends.
#pragma once
#include <windows.h>
#include <cstring>

namespace iat {

// The address of the module's import table slot for `dll`!`name` (the DLL's name compared
// without case), or nullptr when the module does not import it by name.
inline void** FindSlot(HMODULE module, const char* dll, const char* name)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk
                                                                                          : desc->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Writes `value` into a slot of the (normally read-only) import table; the previous value.
inline void* WriteSlot(void** slot, void* value)
{
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old))
        return nullptr;
    void* previous = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
    return previous;
}

class TIatPatch {
public:
    TIatPatch(HMODULE module, const char* dll, const char* name, void* replacement)
        : FSlot(module ? FindSlot(module, dll, name) : nullptr)
    {
        if (FSlot)
            FOriginal = WriteSlot(FSlot, replacement);
    }
    ~TIatPatch()
    {
        if (FSlot && FOriginal)
            WriteSlot(FSlot, FOriginal);
    }
    TIatPatch(const TIatPatch&) = delete;
    TIatPatch& operator=(const TIatPatch&) = delete;
    bool Applied() const { return FSlot && FOriginal; }

private:
    void** FSlot;
    void* FOriginal = nullptr;
};

} // namespace iat
