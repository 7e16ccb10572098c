// The library's entry point and the thread-local storage slots of its static runtime.
//
// The DLL carries its own copy of the POSIX-thread runtime (linked statically so that it needs
// no MinGW DLL beside it). That runtime takes a TLS slot of the host process with TlsAlloc on
// first use (the first C++ exception of a load is enough) and never gives it back. A process
// has about a thousand slots, so a host that loads and unloads the component that often would
// run out, and the runtime aborts the host when it finds none. The link routes the runtime's
// TlsAlloc calls through TrackedTlsAlloc (ld's --wrap on the import, see AddIn.cmake), which
// notes each slot; the entry point frees them when the DLL is unloaded, after the C runtime's
// static destructors (which may still throw and catch), so no code of the DLL uses a slot after
// it is freed. The runtime's own unload callback does not use its slot.
//
// Part of the runtime gives its slot back by itself (the C runtime's list of thread-local
// destructors frees its slot in its unload callback, which runs before the entry point).
// Its TlsFree calls are routed through TrackedTlsFree as well, which drops the slot from the
// table: by the time the entry point frees the rest, another module of the host may have
// been given that index, and freeing it again would wipe that module's values.
#include <windows.h>

#include <atomic>

namespace {

// The runtime takes one slot per load; a few more places cost nothing.
constexpr int MaxSlots = 8;
// Slot index + 1; 0 = empty. Constant-initialised: valid before any constructor runs.
std::atomic<DWORD> Slots[MaxSlots];
std::atomic<int> SlotCount{0};

}  // namespace

extern "C" {

// The real import, the one --wrap leaves to the name "__real_" + the import's name.
// Calls to TlsFree from this file reach the wrapper too, so the entry point uses the real one.
#if defined(_WIN64)
extern DWORD(WINAPI* RealTlsAlloc)() asm("__real___imp_TlsAlloc");
extern BOOL(WINAPI* RealTlsFree)(DWORD) asm("__real___imp_TlsFree");
#else
extern DWORD(WINAPI* RealTlsAlloc)() asm("___real__imp__TlsAlloc@0");
extern BOOL(WINAPI* RealTlsFree)(DWORD) asm("___real__imp__TlsFree@4");
#endif

DWORD WINAPI TrackedTlsAlloc()
{
    DWORD slot = RealTlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) {
        // A slot past the table stays with the process, as every slot did before.
        int k = SlotCount.fetch_add(1);
        if (k < MaxSlots) Slots[k] = slot + 1;
    }
    return slot;
}

// A slot the runtime frees itself leaves the table first: it is no longer the DLL's.
BOOL WINAPI TrackedTlsFree(DWORD slot)
{
    for (std::atomic<DWORD>& kept : Slots) {
        DWORD expected = slot + 1;
        if (kept.compare_exchange_strong(expected, 0)) break;
    }
    return RealTlsFree(slot);
}

// What the runtime's calls through its imports now reach.
#if defined(_WIN64)
DWORD(WINAPI* WrappedTlsAlloc)() asm("__wrap___imp_TlsAlloc") = TrackedTlsAlloc;
BOOL(WINAPI* WrappedTlsFree)(DWORD) asm("__wrap___imp_TlsFree") = TrackedTlsFree;
#else
DWORD(WINAPI* WrappedTlsAlloc)() asm("___wrap__imp__TlsAlloc@0") = TrackedTlsAlloc;
BOOL(WINAPI* WrappedTlsFree)(DWORD) asm("___wrap__imp__TlsFree@4") = TrackedTlsFree;
#endif

static void FreeRuntimeSlots()
{
    int n = SlotCount.exchange(0);
    for (int i = 0; i < n && i < MaxSlots; ++i)
        if (DWORD slot = Slots[i].exchange(0)) RealTlsFree(slot - 1);
}

// The C runtime's entry point, which runs the static constructors and destructors, the
// runtime's thread callbacks and DllMain.
BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The DLL's entry point (-e in AddIn.cmake). At process exit (reserved != null) the slots
// go with the process.
BOOL WINAPI PonderixEntry(HANDLE module, DWORD reason, LPVOID reserved)
{
    BOOL ok = DllMainCRTStartup(module, reason, reserved);
    if (reason == DLL_PROCESS_DETACH && !reserved) FreeRuntimeSlots();
    return ok;
}

}  // extern "C"
