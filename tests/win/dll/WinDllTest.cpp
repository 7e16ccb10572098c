// The Win32 layer inside a DLL, as the add-in runs inside its host: the program loads the
// probe DLL from a folder of its own, calls it twice (each call with its own dispatcher,
// windows, timer and pacing thread, ended by the layer's teardown), unloads it and loads it
// again. Between calls no window class of the DLL may remain; synchronised calls and timers
// without a dispatcher must fail with their reason.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/win/dll/WinDllProbe.h"

namespace {

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// The DLL copied into a folder of its own, so that its folder differs from the program's.
std::wstring ProbeDll()
{
    std::wstring folder = ExeFolder() + L"dll-probe\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring dll = folder + L"pxwinprobe.dll";
    EXPECT_TRUE(CopyFileW((ExeFolder() + L"pxwinprobe.dll").c_str(), dll.c_str(), FALSE)) << GetLastError();
    return dll;
}

// An export of the probe by name (through void(*)(), the neutral function pointer type).
template <class F>
F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Every window class that one call of the probe registers.
const wchar_t* const ProbeClasses[] = {L"PxDispatcher", L"PxTimerWindow", L"TProbeForm", L"PxLabel",
                                       L"TAboutForm",   L"PxPanel",       L"PxPicture",  L"PxPage"};

}  // namespace

TEST(WindowLayerInADll, CallsRunAndTheDllUnloadsAndLoadsAgain)
{
    const std::wstring dll = ProbeDll();
    for (int load = 0; load < 3; ++load) {
        HMODULE module = LoadLibraryW(dll.c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        auto call = Export<TProbeCallFn>(module, "ProbeWeightCall");
        ASSERT_NE(call, nullptr);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE("load " + std::to_string(load) + ", call " + std::to_string(n));
            TProbeCall r{};
            call(&r);
            EXPECT_STREQ(r.Error, L"");
            EXPECT_EQ(std::wstring(r.ProgramFolder) + L"pxwinprobe.dll", dll);
            EXPECT_TRUE(r.DispatcherWasCurrent);
            EXPECT_TRUE(r.DispatcherGoneAfter);
            EXPECT_TRUE(r.ClassesUnderDll);
            EXPECT_GE(r.Steps, 5);
            EXPECT_GE(r.StepsDuringAbout, 3);
            EXPECT_EQ(r.StepsOffThread, 0);
            EXPECT_GE(r.Ticks, 3);
            EXPECT_EQ(r.TicksOffThread, 0);
            EXPECT_TRUE(r.AboutClosedByTimer);
            EXPECT_EQ(r.ModalResult, 1);
            EXPECT_TRUE(r.DestroyServedWaitingStep);
            EXPECT_TRUE(r.ShutdownOk);
            for (const wchar_t* name : ProbeClasses) {
                WNDCLASSEXW wc{};
                wc.cbSize = sizeof wc;
                EXPECT_FALSE(GetClassInfoExW(module, name, &wc)) << "still registered: " << testing::PrintToString(std::wstring(name));
            }
        }
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(dll.c_str()), nullptr);   // really unloaded
    }
}

TEST(WindowLayerInADll, SynchronisedCallsAndTimersWithoutADispatcherFailWithTheirReason)
{
    HMODULE module = LoadLibraryW(ProbeDll().c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto misuse = Export<TProbeMisuseFn>(module, "ProbeMisuse");
    ASSERT_NE(misuse, nullptr);
    TProbeMisuse r{};
    misuse(&r);
    EXPECT_NE(std::wstring(r.NoDispatcherSync).find(L"without a dispatcher"), std::wstring::npos) << r.NoDispatcherSync;
    EXPECT_FALSE(r.NoDispatcherSyncRan);
    EXPECT_NE(std::wstring(r.EndedDispatcherSync).find(L"after its dispatcher ended"), std::wstring::npos)
        << r.EndedDispatcherSync;
    EXPECT_FALSE(r.EndedDispatcherSyncRan);
    EXPECT_NE(std::wstring(r.NoDispatcherTimer).find(L"without a TDispatcher"), std::wstring::npos) << r.NoDispatcherTimer;
    EXPECT_TRUE(FreeLibrary(module));
}
