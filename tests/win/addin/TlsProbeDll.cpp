// A DLL linked like Ponderix.dll (DllEntry.cpp's entry point and tracked TLS slots) whose
// static runtime also gives a slot back by itself: the C runtime's list of thread-exit
// destructors takes a slot when the DLL is loaded and frees it in its own unload callback.
// Ponderix.dll does not use that list today; a thread_local object with a destructor could
// bring it in. TlsSlotReuseTest.cpp loads and unloads the probe.
#include <windows.h>

extern "C" {
// The C runtime's thread-exit registration (mingw-w64's CRT), and this module's handle.
int __mingw_cxa_thread_atexit(void (*dtor)(void*), void* object, void* dso);
extern void* __dso_handle;
}

namespace {
int Uses = 0;
void Forget(void* object) { *static_cast<int*>(object) = 0; }
}

// Registers a thread-exit destructor for the calling thread.
extern "C" __declspec(dllexport) int ProbeUse()
{
    __mingw_cxa_thread_atexit(Forget, &Uses, &__dso_handle);
    return ++Uses;
}
