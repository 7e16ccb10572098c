// pxreload: loads and unloads the add-in many times in one process, as a host that creates
// the component, uses it and lets COM unload it again would over a long day, and checks that
// the process still has what every load borrows. Each cycle loads the DLL by path, creates
// the object through DllGetClassObject, hands Init a connection with an error log, calls the
// weight method with a port that is not a number (the component throws inside and reports it
// to the error log), calls Done, releases the object and frees the library once
// DllCanUnloadNow allows it.
//
//   pxreload DLL CYCLES
//
// Before the first load and after the last unload it counts the thread-local storage slots
// the process can still allocate (every one is freed again). Output, one line:
//   cycles=N errors=N ms=T slots_before=A slots_after=B tlsalloc=ok|failed
// errors counts the error-log reports (one per cycle when the component threw each time).
// Exit code 0 when every cycle went through with its error report, TlsAlloc still succeeds at
// the end and the cycles cost no more than a few slots in all; 1 when a cycle failed (a line
// "failed cycle=K step=... hr=..." or "aborted cycle=K" says where) or slots were lost; 2 on
// bad usage.
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "addin/AddInLib.h"

namespace {

// The connection object of a host that only keeps an error log: IDispatch for Init and
// IErrorLog for the component's reports. Lives on the stack of main; counts nothing but
// the reports.
class TConnection final : public IDispatch, public IErrorLog {
public:
    long Errors = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            *out = static_cast<IDispatch*>(this);
        else if (IsEqualIID(iid, IID_IErrorLog))
            *out = static_cast<IErrorLog*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR, EXCEPINFO* e) override
    {
        ++Errors;
        if (e) {
            SysFreeString(e->bstrSource);
            SysFreeString(e->bstrDescription);
            SysFreeString(e->bstrHelpFile);
        }
        return S_OK;
    }
};

// How many more thread-local storage slots this process can allocate (all freed again).
int FreeTlsSlots()
{
    std::vector<DWORD> taken;
    for (;;) {
        DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES) break;
        taken.push_back(index);
    }
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

// The four parameters of the weight method: caption, host, port, minimum; the port is a
// text that is not a number, which the component refuses by throwing.
SAFEARRAY* RefusedParams()
{
    SAFEARRAY* params = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    if (!params) return nullptr;
    const wchar_t* texts[] = {L"Reload", L"localhost", L"abc"};
    for (LONG i = 0; i < 4; ++i) {
        VARIANT v;
        VariantInit(&v);
        if (i < 3) {
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = SysAllocString(texts[i]);
        } else {
            V_VT(&v) = VT_I4;
            V_I4(&v) = 0;
        }
        SafeArrayPutElement(params, &i, &v);
        VariantClear(&v);
    }
    return params;
}

// The cycle under way; the runtime of the component aborts the process when it finds no
// slot left, and the handler says when that happened.
volatile long CurrentCycle = 0;

void OnAbort(int)
{
    printf("aborted cycle=%ld\n", static_cast<long>(CurrentCycle));
    fflush(stdout);
    _exit(1);
}

struct TFailure {
    const char* Step;
    HRESULT Hr;
};

// One load, use and unload; the failed step, or {nullptr, S_OK}.
TFailure Cycle(const wchar_t* path, TConnection& connection, SAFEARRAY* params)
{
    HMODULE library = LoadLibraryW(path);
    if (!library) return {"load", HRESULT_FROM_WIN32(GetLastError())};
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using TCanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject =
        reinterpret_cast<TGetClassObject>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    auto canUnloadNow =
        reinterpret_cast<TCanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
    if (!getClassObject || !canUnloadNow) return {"entry points", E_FAIL};

    CLSID clsid;
    HRESULT hr = CLSIDFromString(const_cast<LPOLESTR>(L"{DA014AAA-6BE4-4F43-9C71-840A6EE44594}"), &clsid);
    IClassFactory* factory = nullptr;
    if (SUCCEEDED(hr)) hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return {"DllGetClassObject", hr};
    IInitDone* object = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IInitDone, reinterpret_cast<void**>(&object));
    factory->Release();
    if (FAILED(hr)) return {"CreateInstance", hr};

    TFailure failure{nullptr, S_OK};
    ILanguageExtender* extender = nullptr;
    if (FAILED(hr = object->Init(static_cast<IDispatch*>(&connection))))
        failure = {"Init", hr};
    else if (FAILED(hr = object->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&extender))))
        failure = {"QueryInterface", hr};
    if (extender) {
        BSTR name = SysAllocString(L"Ponderix");
        long number = -1;
        hr = extender->FindMethod(name, &number);
        SysFreeString(name);
        if (hr != S_OK) {
            failure = {"FindMethod", hr};
        } else {
            VARIANT result;
            VariantInit(&result);
            hr = extender->CallAsFunc(number, &result, &params);
            VariantClear(&result);
            if (FAILED(hr)) failure = {"CallAsFunc", hr};
        }
        extender->Release();
    }
    object->Done();
    object->Release();

    if (!failure.Step && canUnloadNow() != S_OK) failure = {"DllCanUnloadNow", S_FALSE};
    FreeLibrary(library);
    if (!failure.Step && GetModuleHandleW(path)) failure = {"unload", E_FAIL};
    return failure;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3) {
        fprintf(stderr, "usage: pxreload DLL CYCLES\n");
        return 2;
    }
    const wchar_t* path = argv[1];
    const long cycles = wcstol(argv[2], nullptr, 10);
    if (cycles <= 0) {
        fprintf(stderr, "usage: pxreload DLL CYCLES\n");
        return 2;
    }

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    TConnection connection;
    SAFEARRAY* params = RefusedParams();
    const int slotsBefore = FreeTlsSlots();
    const ULONGLONG start = GetTickCount64();
    long done = 0;
    int rc = 0;
    signal(SIGABRT, OnAbort);
    for (; done < cycles; ++done) {
        CurrentCycle = done + 1;
        TFailure failure = Cycle(path, connection, params);
        if (failure.Step) {
            printf("failed cycle=%ld step=%s hr=0x%08lX\n", done + 1, failure.Step,
                   static_cast<unsigned long>(failure.Hr));
            rc = 1;
            break;
        }
    }
    const ULONGLONG elapsed = GetTickCount64() - start;
    const int slotsAfter = FreeTlsSlots();
    DWORD probe = TlsAlloc();
    const bool tlsOk = probe != TLS_OUT_OF_INDEXES;
    if (tlsOk) TlsFree(probe);
    // Wine may take a slot or two for itself on a first use; a load that keeps one would
    // cost one per cycle.
    constexpr int SlotsWineMayTake = 8;
    if (!tlsOk || connection.Errors != done || slotsBefore - slotsAfter > SlotsWineMayTake) rc = 1;
    printf("cycles=%ld errors=%ld ms=%llu slots_before=%d slots_after=%d tlsalloc=%s\n", done, connection.Errors,
           static_cast<unsigned long long>(elapsed), slotsBefore, slotsAfter, tlsOk ? "ok" : "failed");
    fflush(stdout);
    SafeArrayDestroy(params);
    CoUninitialize();
    LocalFree(argv);
    return rc;
}
