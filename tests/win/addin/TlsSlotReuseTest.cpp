// The add-in's entry point frees the TLS slots its static runtime took, at unload. A slot the
// runtime gave back itself before that is no longer the DLL's: the host may have handed the
// index to another module at once. The probe DLL (TlsProbeDll.cpp, linked with the add-in's
// DllEntry.cpp) is loaded and unloaded with its kernel32!TlsFree import pointed at a
// replacement here that takes the first freed index for this program, as that other module,
// and stores a value in it; the unload must leave both alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/IatPatch.h"

namespace {

DWORD TakenSlot = TLS_OUT_OF_INDEXES;
int FreesAfterTaking = 0;        // frees of the taken index that came after it changed hands
void* const TakenMark = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5107));

void TakeSlot(DWORD index)
{
    std::vector<DWORD> others;
    for (DWORD got; (got = TlsAlloc()) != TLS_OUT_OF_INDEXES;) {
        if (got == index) {
            TakenSlot = index;
            TlsSetValue(index, TakenMark);
            break;
        }
        others.push_back(got);
    }
    for (DWORD other : others)
        TlsFree(other);
}

// The DLL's TlsFree: the real one (through this program's own import), then the first freed
// index changes hands.
BOOL WINAPI FreeAndTake(DWORD index)
{
    if (index == TakenSlot)
        ++FreesAfterTaking;
    BOOL ok = TlsFree(index);
    if (ok && TakenSlot == TLS_OUT_OF_INDEXES)
        TakeSlot(index);
    return ok;
}

int (*ProbeUse)() = nullptr;
int ProbeUsed = 0;

DWORD WINAPI UseOnThread(void*)
{
    ProbeUsed = ProbeUse();
    return 0;
}

std::wstring ProbePath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"px_tls_probe.dll";
}

}  // namespace

TEST(AddInTlsSlots, ASlotTheRuntimeGaveBackIsNotFreedAgainAtUnload)
{
    HMODULE probe = LoadLibraryW(ProbePath().c_str());
    ASSERT_NE(probe, nullptr) << "error " << GetLastError();
    auto use = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeUse")));
    ASSERT_NE(use, nullptr);
    // On a thread of its own: the thread_local's destructor keeps the module loaded until
    // its thread has ended.
    ProbeUse = use;
    HANDLE thread = CreateThread(nullptr, 0, UseOnThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_GT(ProbeUsed, 0);
    // Left in place: the table goes with the module.
    ASSERT_NE(iat::WriteSlot(iat::FindSlot(probe, "kernel32.dll", "TlsFree"), reinterpret_cast<void*>(&FreeAndTake)),
              nullptr);
    ASSERT_TRUE(FreeLibrary(probe));
    ASSERT_EQ(GetModuleHandleW(ProbePath().c_str()), nullptr) << "the probe stayed loaded";
    ASSERT_NE(TakenSlot, TLS_OUT_OF_INDEXES) << "the unload freed no slot";
    EXPECT_EQ(FreesAfterTaking, 0) << "slot " << TakenSlot << " freed again after it changed hands";
    EXPECT_EQ(TlsGetValue(TakenSlot), TakenMark);
    TlsFree(TakenSlot);
}
