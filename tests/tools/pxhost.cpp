// pxhost: loads the add-in the way the 1C:Enterprise host loads an external component and
// runs commands against it, for the add-in's tests under Wine. It initialises COM as a
// single-threaded apartment, creates the object by ProgID (after regsvr32) or straight from
// a DLL path, hands Init a connection object of its own (IDispatch answering IErrorLog,
// IStatusLine, IAsyncEvent and IExtWndsSupport, each with its own reference count), calls
// GetInfo and RegisterExtensionAs, runs the commands of its command line through
// ILanguageExtender on its main thread, then calls Done and releases the object.
//
//   pxhost [--dll PATH | --progid ID] [--no-errorlog] [--no-auto] [--msgbox-auto MS] COMMAND...
//
// Every COMMAND is one argument; its words are separated by blanks. A text word is plain or
// "hex:" + its UTF-8 bytes in hexadecimal (so Cyrillic and blanks pass any locale intact).
// Typed values: i:N (VT_I4), r:X (VT_R8), s:TEXT (VT_BSTR), b:0|1 (VT_BOOL), empty, null,
// nulls (VT_BSTR holding a null BSTR), err (VT_ERROR, a missing parameter), disp (an
// IDispatch without a value).
//
// Object life:   new (create + init + getinfo + register), create, init, getinfo, register,
//                done, release, free (done + release), use K (select object K, counted from
//                0 in creation order), refs
// Members:       findprop NAME, findmethod NAME, nprops, nmethods, propname N ALIAS,
//                methodname N ALIAS, getprop N, setprop N VALUE, readable N, writable N,
//                nparams N, defvalue M P, hasret N, call N VALUE..., callproc N VALUE...
//                (call/callproc: "@null" as first word passes a null array, "@nullptr" no
//                array pointer at all, "@bstr" an array of BSTRs instead of VARIANTs). Out
//                variables are preset to something the component must overwrite (numbers and
//                flags 12345, values s:preset), so an untouched output shows.
// During calls:  at MS COMMAND (a one-shot timer of this thread, armed now: COMMAND runs in
//                whatever message loop runs MS ms later, e.g. inside a weight call's modal
//                window or message box), wait MS (runs this thread's message loop), windows
//                (lists the thread's visible top-level windows and their children), press TEXT
//                (clicks the button with that text in the thread's message box or enabled
//                window), close (WM_CLOSE to that window), quit (PostQuitMessage(0), as a
//                host that is ending), escape (the Esc key pressed and released on that
//                window's focused control, as posted keyboard input), msgbox (reports the
//                thread's message box and presses its OK button)
// Library:       canunload, lock 1|0 (IClassFactory.LockServer), unload (with --dll:
//                FreeLibrary after DllCanUnloadNow = S_OK, and the next create loads the
//                library again; by ProgID: CoFreeUnusedLibrariesEx), dllregister,
//                dllunregister (the entry points called directly)
// Faults:        settimer fail|pass (points the add-in module's import of user32!SetTimer
//                at a replacement that fails with ERROR_NOT_ENOUGH_QUOTA, or back at the
//                system's own; the answer's "patched" is 1 when the import was found)
// Measures:      cpu (the process's CPU time so far in "cpu", milliseconds), clock (this
//                program's clock now in "t", milliseconds; "window" records carry the same
//                clock), packet TEXT (the weight server's enciphered packet of TEXT under
//                today's key, in "data")
// Registry:      regkey KEY (a key of HKEY_CLASSES_ROOT in this program's registry view:
//                default value, value names with "@" for the default one, subkeys),
//                regadd KEY, regdel KEY, longpath PATH (GetLongPathNameW)
//
// Without --no-auto the program runs "new" first and, at the end, "done" and "release" for
// every object still alive. --no-errorlog: the connection object has no IErrorLog.
// --msgbox-auto MS: every message box of this thread is reported and closed with OK once it
// has been open MS ms.
//
// Output: one record a line, UTF-8: a kind, then tab-separated key=value fields, texts
// escaped as \t \n \r \\. Answers: "<command>\tobj=K\thr=0x........\t...\tms=N\tdepth=D",
// where depth counts the commands around this one (1 or more for a command run by a timer
// inside a call, or by "new" and "free"). init, done, release and refs add the references
// the component holds on each part of the host's connection object (connection, errorlog,
// statusline, asyncevent, extwnds) and on the "disp" value object (value). Other records:
// host (start: bits, acp, decimal separator, the primary work area as left,top,right,bottom),
// error (every IErrorLog.AddError, all fields of the record), msgbox (caption, text, owner,
// icon, buttons as id:label), window (from "windows", with its rect as above) and child,
// quit, timer (an "at" command fires), pending (an "at" command that never
// fired), usage (a command that could not be read). Values print in the typed form above
// (r: in the shortest form that reads back the same double, nulls for a null BSTR, vt:N for
// other types).
// Exit code 0 after all commands, 2 on bad usage.
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "addin/AddInLib.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "tests/tools/IatPatch.h"
#include "tests/tools/ToolText.h"
#include "tests/win/common/MessagePump.h"

namespace {

using namespace tooltext;

// ---------------------------------------------------------------- text

std::string Hex32(unsigned long v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lX", v);
    return buf;
}

std::string HexPtr(const void* p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

int Depth = 0;   // commands running at the moment; a timer's command runs inside another

// One output record: Record("findprop").Add("hr", ...).Emit().
class Record {
public:
    explicit Record(const std::string& kind) : FLine(kind) {}
    Record& Add(const std::string& key, const std::string& value)
    {
        FLine += "\t" + key + "=" + value;
        return *this;
    }
    Record& Add(const std::string& key, long long value) { return Add(key, std::to_string(value)); }
    Record& Text(const std::string& key, const std::wstring& value) { return Add(key, Escape(value)); }
    Record& Hr(HRESULT hr) { return Add("hr", Hex32(static_cast<unsigned long>(hr))); }
    void Emit() { Out(FLine); }

private:
    std::string FLine;
};

// ---------------------------------------------------------------- values

std::string Shortest(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string FormatValue(const VARIANT& v)
{
    switch (V_VT(&v)) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I4: return "i:" + std::to_string(V_I4(&v));
    case VT_I2: return "i2:" + std::to_string(V_I2(&v));
    case VT_R8: return "r:" + Shortest(V_R8(&v));
    case VT_BOOL: return std::string("b:") + (V_BOOL(&v) ? "1" : "0");
    case VT_ERROR: return "err:" + Hex32(static_cast<unsigned long>(V_ERROR(&v)));
    case VT_DISPATCH: return "disp";
    case VT_BSTR: {
        BSTR s = V_BSTR(&v);
        return s ? "s:" + Escape(std::wstring(s, SysStringLen(s))) : "nulls";
    }
    default: return "vt:" + std::to_string(V_VT(&v));
    }
}

std::string FormatBstr(BSTR s)
{
    return s ? "s:" + Escape(std::wstring(s, SysStringLen(s))) : "nulls";
}

// A dispatch object with no members: a value that no conversion can read. It counts the
// references others hold, so a test sees when the component lets go of a value it kept.
class TNoValue final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--Refs); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
    long Refs = 0;
};
TNoValue NoValue;

// Parses a typed value into v (initialised); false when the word is no typed value.
bool ParseValue(const std::wstring& word, VARIANT& v)
{
    VariantInit(&v);
    auto rest = [&](size_t n) { return word.substr(n); };
    if (word == L"empty") return true;
    if (word == L"null") {
        V_VT(&v) = VT_NULL;
        return true;
    }
    if (word == L"nulls") {
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = nullptr;
        return true;
    }
    if (word == L"err") {
        V_VT(&v) = VT_ERROR;
        V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
        return true;
    }
    if (word == L"disp") {
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = &NoValue;
        NoValue.AddRef();
        return true;
    }
    if (word.rfind(L"i:", 0) == 0) {
        V_VT(&v) = VT_I4;
        V_I4(&v) = static_cast<LONG>(wcstol(rest(2).c_str(), nullptr, 10));
        return true;
    }
    if (word.rfind(L"r:", 0) == 0) {
        V_VT(&v) = VT_R8;
        V_R8(&v) = wcstod(rest(2).c_str(), nullptr);
        return true;
    }
    if (word.rfind(L"b:", 0) == 0) {
        V_VT(&v) = VT_BOOL;
        V_BOOL(&v) = rest(2) == L"1" ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    if (word.rfind(L"s:", 0) == 0) {
        std::wstring text = ArgText(rest(2));
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- the host's connection

// Reference counts the component holds on each part of the host's connection object.
struct TRefs {
    long Connection = 0, ErrorLog = 0, StatusLine = 0, AsyncEvent = 0, ExtWnds = 0;
};

class THostConnection;

// A part of the connection object with its own reference count; other interfaces are asked
// of the connection.
template <class I>
class THostPart : public I {
public:
    THostPart(THostConnection* owner, const IID& iid, long& refs) : FOwner(owner), FIid(iid), FRefs(refs) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--FRefs); }

protected:
    THostConnection* FOwner;
    const IID& FIid;
    long& FRefs;
};

class THostErrorLog final : public THostPart<IErrorLog> {
public:
    THostErrorLog(THostConnection* owner, long& refs, int& slot)
        : THostPart(owner, IID_IErrorLog, refs), FSlot(slot) {}
    HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR property, EXCEPINFO* e) override
    {
        Record r("error");
        r.Add("obj", FSlot).Add("property", property ? "s:" + Escape(property) : "null");
        if (!e) {
            r.Add("record", "null").Emit();
            return S_OK;
        }
        r.Add("code", e->wCode)
            .Add("source", FormatBstr(e->bstrSource))
            .Add("description", FormatBstr(e->bstrDescription))
            .Add("scode", Hex32(static_cast<unsigned long>(e->scode)))
            .Add("reserved", e->wReserved)
            .Add("helpfile", FormatBstr(e->bstrHelpFile))
            .Add("helpcontext", e->dwHelpContext)
            .Add("pvreserved", HexPtr(e->pvReserved))
            .Add("deferred", HexPtr(reinterpret_cast<const void*>(e->pfnDeferredFillIn)))
            .Add("depth", Depth)
            .Emit();
        return S_OK;
    }

private:
    int& FSlot;
};

class THostStatusLine final : public THostPart<IStatusLine> {
public:
    THostStatusLine(THostConnection* owner, long& refs) : THostPart(owner, IID_IStatusLine, refs) {}
    HRESULT STDMETHODCALLTYPE SetStatusLine(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetStatusLine() override { return S_OK; }
};

class THostAsyncEvent final : public THostPart<IAsyncEvent> {
public:
    THostAsyncEvent(THostConnection* owner, long& refs) : THostPart(owner, IID_IAsyncEvent, refs) {}
    HRESULT STDMETHODCALLTYPE SetEventBufferDepth(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEventBufferDepth(long* depth) override
    {
        if (depth) *depth = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExternalEvent(BSTR, BSTR, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CleanBuffer() override { return S_OK; }
};

class THostExtWnds final : public THostPart<IExtWndsSupport> {
public:
    THostExtWnds(THostConnection* owner, long& refs) : THostPart(owner, IID_IExtWndsSupport, refs) {}
    HRESULT STDMETHODCALLTYPE GetAppMainFrame(HWND* frame) override
    {
        if (frame) *frame = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAppMDIFrame(HWND* frame) override
    {
        if (frame) *frame = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateAddInWindow(BSTR, BSTR, long, long, RECT*, long, HWND* window,
                                                IDispatch** dispatch) override
    {
        if (window) *window = nullptr;
        if (dispatch) *dispatch = nullptr;
        return E_NOTIMPL;
    }
};

// The connection object given to Init. It is owned by the host program, never freed by its
// counts, so a component that releases too often shows up as a negative count, not a crash.
class THostConnection final : public IDispatch {
public:
    THostConnection(int slot, bool withErrorLog)
        : Slot(slot), WithErrorLog(withErrorLog), Log(this, Refs.ErrorLog, Slot), Status(this, Refs.StatusLine),
          Async(this, Refs.AsyncEvent), Wnds(this, Refs.ExtWnds)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            *out = static_cast<IDispatch*>(this);
        else if (IsEqualIID(iid, IID_IErrorLog) && WithErrorLog)
            *out = static_cast<IErrorLog*>(&Log);
        else if (IsEqualIID(iid, IID_IStatusLine))
            *out = static_cast<IStatusLine*>(&Status);
        else if (IsEqualIID(iid, IID_IAsyncEvent))
            *out = static_cast<IAsyncEvent*>(&Async);
        else if (IsEqualIID(iid, IID_IExtWndsSupport))
            *out = static_cast<IExtWndsSupport*>(&Wnds);
        else
            return E_NOINTERFACE;
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs.Connection); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--Refs.Connection); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n) *n = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    TRefs Refs;
    int Slot;
    bool WithErrorLog;
    THostErrorLog Log;
    THostStatusLine Status;
    THostAsyncEvent Async;
    THostExtWnds Wnds;
};

template <class I>
HRESULT STDMETHODCALLTYPE THostPart<I>::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, FIid)) {
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    return FOwner->QueryInterface(iid, out);
}

// ---------------------------------------------------------------- the host

struct TObject {
    IUnknown* Unknown = nullptr;
    IInitDone* InitDone = nullptr;
    ILanguageExtender* Extender = nullptr;
    std::unique_ptr<THostConnection> Connection;
};

struct TOptions {
    std::wstring Dll;                        // empty: by ProgID
    std::wstring ProgId = L"AddIn.Ponderix";
    bool ErrorLog = true;
    bool Auto = true;
    long MsgBoxAuto = -1;                    // ms a message box stays before OK; -1 never
};

TOptions Options;
HMODULE Library = nullptr;
std::vector<std::unique_ptr<TObject>> Objects;
int Current = -1;
std::map<UINT_PTR, std::wstring> Pending;   // "at" commands by timer id

void RunCommand(const std::wstring& command);

double Millis()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::vector<std::wstring> Split(const std::wstring& command)
{
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && command[i] == L' ') ++i;
        size_t start = i;
        while (i < command.size() && command[i] != L' ') ++i;
        if (i > start) words.push_back(command.substr(start, i - start));
    }
    return words;
}

std::wstring LibraryName()
{
    if (Options.Dll.empty()) return L"Ponderix.dll";
    size_t slash = Options.Dll.find_last_of(L"\\/");
    return slash == std::wstring::npos ? Options.Dll : Options.Dll.substr(slash + 1);
}

// The add-in's module: the one this program loaded, or the one COM loaded.
HMODULE AddInModule()
{
    return Library ? Library : GetModuleHandleW(LibraryName().c_str());
}

template <class F>
F Entry(const char* name)
{
    HMODULE module = AddInModule();
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The add-in's SetTimer fails while "settimer fail" is in force.
UINT_PTR WINAPI FailingSetTimer(HWND, UINT_PTR, UINT, TIMERPROC)
{
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
}

std::unique_ptr<iat::TIatPatch> SetTimerPatch;

HRESULT GetFactory(IClassFactory** factory)
{
    *factory = nullptr;
    if (Options.Dll.empty()) {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(Options.ProgId.c_str(), &clsid);
        if (FAILED(hr)) return hr;
        return CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory));
    }
    if (!Library) {
        Library = LoadLibraryW(Options.Dll.c_str());
        if (!Library) return HRESULT_FROM_WIN32(GetLastError());
    }
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = Entry<TGetClassObject>("DllGetClassObject");
    if (!get) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    // The class identifier as the registration writes it; a DLL path alone does not name it.
    CLSID clsid;
    HRESULT hr = CLSIDFromString(const_cast<LPOLESTR>(L"{DA014AAA-6BE4-4F43-9C71-840A6EE44594}"), &clsid);
    if (FAILED(hr)) return hr;
    return get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

TObject* CurrentObject() { return Current >= 0 && Current < static_cast<int>(Objects.size()) ? Objects[Current].get() : nullptr; }

Record Answer(const std::string& kind, int slot) { return std::move(Record(kind).Add("obj", slot)); }

void EmitRefs(Record& r, const TObject* o)
{
    r.Add("value", NoValue.Refs);
    if (!o || !o->Connection) return;
    const TRefs& c = o->Connection->Refs;
    r.Add("connection", c.Connection).Add("errorlog", c.ErrorLog).Add("statusline", c.StatusLine)
        .Add("asyncevent", c.AsyncEvent).Add("extwnds", c.ExtWnds);
}

// SAFEARRAY of VARIANTs (or of BSTRs with "@bstr") from typed words.
struct TParams {
    SAFEARRAY* Array = nullptr;
    SAFEARRAY** Pointer = nullptr;
    bool Ok = true;
    ~TParams()
    {
        if (Array) SafeArrayDestroy(Array);
    }
};

void BuildParams(const std::vector<std::wstring>& words, size_t first, TParams& p)
{
    p.Pointer = &p.Array;
    if (first < words.size() && words[first] == L"@nullptr") {
        p.Pointer = nullptr;
        return;
    }
    if (first < words.size() && words[first] == L"@null") return;
    bool bstrs = first < words.size() && words[first] == L"@bstr";
    if (bstrs) ++first;
    ULONG count = static_cast<ULONG>(words.size() - first);
    p.Array = SafeArrayCreateVector(bstrs ? VT_BSTR : VT_VARIANT, 0, count);
    for (ULONG i = 0; i < count; ++i) {
        VARIANT v;
        if (!ParseValue(words[first + i], v)) {
            p.Ok = false;
            return;
        }
        LONG index = static_cast<LONG>(i);
        if (bstrs) {
            SafeArrayPutElement(p.Array, &index, V_VT(&v) == VT_BSTR ? V_BSTR(&v) : nullptr);
        } else {
            SafeArrayPutElement(p.Array, &index, &v);
        }
        VariantClear(&v);
    }
}

// ---------------------------------------------------------------- windows of this thread

BOOL CALLBACK Collect(HWND h, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

std::vector<HWND> ThreadWindows()
{
    std::vector<HWND> list;
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&list));
    return list;
}

std::wstring TextOf(HWND h)
{
    int n = GetWindowTextLengthW(h);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<size_t>(n > 0 ? n : 0));
    return s;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> list;
    EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&list));
    return list;
}

HWND ThreadMessageBox()
{
    for (HWND h : ThreadWindows())
        if (IsWindowVisible(h) && ClassOf(h) == L"#32770") return h;
    return nullptr;
}

// The window the user would act on: visible and enabled, message boxes first.
// "left,top,right,bottom" in screen pixels.
std::string RectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

HWND ActiveThreadWindow()
{
    if (HWND box = ThreadMessageBox()) return box;
    for (HWND h : ThreadWindows())
        if (IsWindowVisible(h) && IsWindowEnabled(h)) return h;
    return nullptr;
}

std::string IconKind(HWND box)
{
    for (HWND c : Children(box)) {
        if (ClassOf(c) != L"Static" || (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
        HICON icon = reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0));
        if (!icon) return "none";
        if (icon == LoadIconW(nullptr, IDI_HAND)) return "error";
        if (icon == LoadIconW(nullptr, IDI_EXCLAMATION)) return "warning";
        if (icon == LoadIconW(nullptr, IDI_ASTERISK)) return "information";
        if (icon == LoadIconW(nullptr, IDI_QUESTION)) return "question";
        return "other";
    }
    return "none";
}

// Reports a message box and presses its OK (or only) button.
void ReportAndCloseMessageBox(HWND box, int depth)
{
    std::wstring text, buttons;
    HWND ok = nullptr;
    for (HWND c : Children(box)) {
        int id = GetDlgCtrlID(c);
        if (id == 0xFFFF && ClassOf(c) == L"Static") text = TextOf(c);
        if (ClassOf(c) == L"Button" && IsWindowVisible(c)) {
            if (!buttons.empty()) buttons += L",";
            buttons += std::to_wstring(id) + L":" + TextOf(c);
            if (id == IDOK || !ok) ok = c;
        }
    }
    Record("msgbox")
        .Text("caption", TextOf(box))
        .Text("text", text)
        .Add("owner", HexPtr(GetWindow(box, GW_OWNER)))
        .Add("icon", IconKind(box))
        .Text("buttons", buttons)
        .Add("depth", depth)
        .Emit();
    int id = ok ? GetDlgCtrlID(ok) : IDOK;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

std::map<HWND, double> BoxSeen;

void CALLBACK MsgBoxWatch(HWND, UINT, UINT_PTR, DWORD)
{
    HWND box = ThreadMessageBox();
    if (!box) return;
    double now = Millis();
    auto it = BoxSeen.find(box);
    if (it == BoxSeen.end()) it = BoxSeen.emplace(box, now).first;
    if (now - it->second >= static_cast<double>(Options.MsgBoxAuto)) {
        BoxSeen.erase(it);
        ReportAndCloseMessageBox(box, Depth);
    }
}

void CALLBACK AtTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    auto it = Pending.find(id);
    if (it == Pending.end()) return;
    std::wstring command = it->second;
    Pending.erase(it);
    Record("timer").Text("command", command).Add("depth", Depth).Emit();
    RunCommand(command);
}

// ---------------------------------------------------------------- registry

void RegKey(const std::wstring& key)
{
    Record r("regkey");
    r.Text("key", key);
    HKEY h = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) {
        r.Add("exists", 0).Add("rc", rc).Emit();
        return;
    }
    r.Add("exists", 1);
    std::wstring values, subkeys, defaultValue = L"(none)";
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256, type = 0, bytes = 0;
        if (RegEnumValueW(h, i, name, &nameLen, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
        if (!values.empty()) values += L",";
        values += nameLen ? std::wstring(name, nameLen) : L"@";
    }
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
        defaultValue = buf.c_str();
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256;
        if (RegEnumKeyExW(h, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!subkeys.empty()) subkeys += L",";
        subkeys += std::wstring(name, nameLen);
    }
    RegCloseKey(h);
    r.Text("default", defaultValue).Text("values", values).Text("subkeys", subkeys).Emit();
}

// ---------------------------------------------------------------- commands

bool ParseLong(const std::wstring& word, long& value)
{
    if (word.empty()) return false;
    wchar_t* end = nullptr;
    value = wcstol(word.c_str(), &end, 10);
    return end && *end == 0;
}

void Usage(const std::wstring& command, const char* why)
{
    Record("usage").Text("command", command).Add("reason", why).Emit();
}

void Create()
{
    double t0 = Millis();
    auto o = std::make_unique<TObject>();
    IClassFactory* factory = nullptr;
    HRESULT hr = GetFactory(&factory);
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&o->Unknown));
        factory->Release();
    }
    HRESULT hrInit = E_FAIL, hrExt = E_FAIL;
    if (SUCCEEDED(hr)) {
        hrInit = o->Unknown->QueryInterface(IID_IInitDone, reinterpret_cast<void**>(&o->InitDone));
        hrExt = o->Unknown->QueryInterface(IID_ILanguageExtender, reinterpret_cast<void**>(&o->Extender));
    }
    Objects.push_back(std::move(o));
    Current = static_cast<int>(Objects.size()) - 1;
    Objects.back()->Connection = std::make_unique<THostConnection>(Current, Options.ErrorLog);
    Answer("create", Current)
        .Hr(hr)
        .Add("via", Options.Dll.empty() ? "progid" : "dll")
        .Add("initdone", Hex32(static_cast<unsigned long>(hrInit)))
        .Add("extender", Hex32(static_cast<unsigned long>(hrExt)))
        .Add("ms", static_cast<long long>(Millis() - t0))
        .Add("depth", Depth - 1)
        .Emit();
}

void RunWords(const std::wstring& command, const std::vector<std::wstring>& w)
{
    const std::wstring& name = w[0];
    auto argLong = [&](size_t i, long& v) { return i < w.size() && ParseLong(w[i], v); };
    TObject* o = CurrentObject();
    // The object the command was given to, even if a timer inside it selects another.
    const int slot = Current;
    auto answer = [slot](const std::string& kind) { return Answer(kind, slot); };
    double t0 = Millis();
    auto finish = [&](Record& r) {
        r.Add("ms", static_cast<long long>(Millis() - t0)).Add("depth", Depth - 1).Emit();
    };
    auto needObject = [&](bool extender) {
        if (!o || !o->InitDone || (extender && !o->Extender)) {
            answer(Utf8(name)).Add("error", "no object").Emit();
            return false;
        }
        return true;
    };

    if (name == L"create") {
        Create();
    } else if (name == L"new") {
        RunCommand(L"create");
        RunCommand(L"init");
        RunCommand(L"getinfo");
        RunCommand(L"register");
    } else if (name == L"init") {
        if (!needObject(false)) return;
        HRESULT hr = o->InitDone->Init(static_cast<IDispatch*>(o->Connection.get()));
        Record r = answer("init");
        r.Hr(hr);
        EmitRefs(r, o);
        finish(r);
    } else if (name == L"done") {
        if (!needObject(false)) return;
        HRESULT hr = o->InitDone->Done();
        Record r = answer("done");
        r.Hr(hr);
        EmitRefs(r, o);
        finish(r);
    } else if (name == L"release") {
        if (!needObject(false)) return;
        if (o->Extender) o->Extender->Release();
        o->InitDone->Release();
        ULONG left = o->Unknown->Release();
        o->Extender = nullptr;
        o->InitDone = nullptr;
        o->Unknown = nullptr;
        Record r = answer("release");
        r.Add("left", static_cast<long long>(left));
        EmitRefs(r, o);
        finish(r);
    } else if (name == L"free") {
        RunCommand(L"done");
        RunCommand(L"release");
    } else if (name == L"use") {
        long k = 0;
        if (!argLong(1, k) || k < 0 || k >= static_cast<long>(Objects.size())) return Usage(command, "no such object");
        Current = static_cast<int>(k);
        Answer("use", Current).Emit();
    } else if (name == L"refs") {
        Record r = answer("refs");
        EmitRefs(r, o);
        r.Emit();
    } else if (name == L"getinfo") {
        if (!needObject(false)) return;
        SAFEARRAY* info = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        HRESULT hr = o->InitDone->GetInfo(&info);
        VARIANT v;
        VariantInit(&v);
        LONG index = 0;
        if (info) SafeArrayGetElement(info, &index, &v);
        Record r = answer("getinfo");
        r.Hr(hr).Add("value", FormatValue(v));
        VariantClear(&v);
        if (info) SafeArrayDestroy(info);
        finish(r);
    } else if (name == L"register") {
        if (!needObject(true)) return;
        BSTR s = nullptr;
        HRESULT hr = o->Extender->RegisterExtensionAs(&s);
        Record r = answer("register");
        r.Hr(hr).Add("name", FormatBstr(s));
        SysFreeString(s);
        finish(r);
    } else if (name == L"findprop" || name == L"findmethod") {
        if (!needObject(true)) return;
        std::wstring text = w.size() > 1 ? ArgText(w[1]) : L"";
        BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        long number = 12345;
        HRESULT hr = name == L"findprop" ? o->Extender->FindProp(s, &number) : o->Extender->FindMethod(s, &number);
        SysFreeString(s);
        Record r = answer(Utf8(name));
        r.Hr(hr).Text("name", text).Add("number", number);
        finish(r);
    } else if (name == L"nprops" || name == L"nmethods") {
        if (!needObject(true)) return;
        long count = 12345;
        HRESULT hr = name == L"nprops" ? o->Extender->GetNProps(&count) : o->Extender->GetNMethods(&count);
        Record r = answer(Utf8(name));
        r.Hr(hr).Add("count", count);
        finish(r);
    } else if (name == L"propname" || name == L"methodname") {
        if (!needObject(true)) return;
        long n = 0, alias = 0;
        if (!argLong(1, n) || !argLong(2, alias)) return Usage(command, "N ALIAS");
        BSTR s = nullptr;
        HRESULT hr = name == L"propname" ? o->Extender->GetPropName(n, alias, &s)
                                         : o->Extender->GetMethodName(n, alias, &s);
        Record r = answer(Utf8(name));
        r.Hr(hr).Add("number", n).Add("alias", alias).Add("name", FormatBstr(s));
        SysFreeString(s);
        finish(r);
    } else if (name == L"getprop") {
        if (!needObject(true)) return;
        long n = 0;
        if (!argLong(1, n)) return Usage(command, "N");
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocString(L"preset");
        HRESULT hr = o->Extender->GetPropVal(n, &v);
        Record r = answer("getprop");
        r.Hr(hr).Add("number", n).Add("value", FormatValue(v));
        VariantClear(&v);
        finish(r);
    } else if (name == L"setprop") {
        if (!needObject(true)) return;
        long n = 0;
        VARIANT v;
        if (!argLong(1, n) || w.size() < 3 || !ParseValue(w[2], v)) return Usage(command, "N VALUE");
        HRESULT hr = o->Extender->SetPropVal(n, &v);
        VariantClear(&v);
        Record r = answer("setprop");
        r.Hr(hr).Add("number", n);
        finish(r);
    } else if (name == L"readable" || name == L"writable" || name == L"hasret") {
        if (!needObject(true)) return;
        long n = 0;
        if (!argLong(1, n)) return Usage(command, "N");
        BOOL flag = 12345;
        HRESULT hr = name == L"readable"   ? o->Extender->IsPropReadable(n, &flag)
                     : name == L"writable" ? o->Extender->IsPropWritable(n, &flag)
                                           : o->Extender->HasRetVal(n, &flag);
        Record r = answer(Utf8(name));
        r.Hr(hr).Add("number", n).Add("answer", flag);
        finish(r);
    } else if (name == L"nparams") {
        if (!needObject(true)) return;
        long n = 0, count = 12345;
        if (!argLong(1, n)) return Usage(command, "N");
        HRESULT hr = o->Extender->GetNParams(n, &count);
        Record r = answer("nparams");
        r.Hr(hr).Add("number", n).Add("count", count);
        finish(r);
    } else if (name == L"defvalue") {
        if (!needObject(true)) return;
        long m = 0, p = 0;
        if (!argLong(1, m) || !argLong(2, p)) return Usage(command, "M P");
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_I4;
        V_I4(&v) = 12345;
        HRESULT hr = o->Extender->GetParamDefValue(m, p, &v);
        Record r = answer("defvalue");
        r.Hr(hr).Add("method", m).Add("param", p).Add("value", FormatValue(v));
        VariantClear(&v);
        finish(r);
    } else if (name == L"call" || name == L"callproc") {
        if (!needObject(true)) return;
        long n = 0;
        if (!argLong(1, n)) return Usage(command, "N VALUE...");
        TParams params;
        BuildParams(w, 2, params);
        if (!params.Ok) return Usage(command, "bad value");
        Record r = answer(Utf8(name));
        if (name == L"call") {
            VARIANT result;
            VariantInit(&result);
            V_VT(&result) = VT_BSTR;
            V_BSTR(&result) = SysAllocString(L"preset");
            HRESULT hr = o->Extender->CallAsFunc(n, &result, params.Pointer);
            r.Hr(hr).Add("number", n).Add("result", FormatValue(result));
            VariantClear(&result);
        } else {
            HRESULT hr = o->Extender->CallAsProc(n, params.Pointer);
            r.Hr(hr).Add("number", n);
        }
        finish(r);
    } else if (name == L"at") {
        long ms = 0;
        if (!argLong(1, ms) || w.size() < 3) return Usage(command, "MS COMMAND");
        size_t start = command.find(w[2], command.find(w[1]) + w[1].size());
        UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms), AtTimer);
        Pending[id] = command.substr(start);
    } else if (name == L"wait") {
        long ms = 0;
        if (!argLong(1, ms)) return Usage(command, "MS");
        pump::Pump(ms > 0 ? static_cast<DWORD>(ms) : 0);
        Record r("wait");
        finish(r);
    } else if (name == L"windows") {
        for (HWND h : ThreadWindows()) {
            if (!IsWindowVisible(h)) continue;
            RECT place{};
            GetWindowRect(h, &place);
            Record("window")
                .Add("t", static_cast<long long>(Millis()))
                .Add("hwnd", HexPtr(h))
                .Text("class", ClassOf(h))
                .Text("caption", TextOf(h))
                .Add("enabled", IsWindowEnabled(h) ? 1 : 0)
                .Add("owner", HexPtr(GetWindow(h, GW_OWNER)))
                .Add("rect", RectText(place))
                .Add("depth", Depth - 1)
                .Emit();
            for (HWND c : Children(h))
                Record("child")
                    .Add("parent", HexPtr(h))
                    .Text("class", ClassOf(c))
                    .Add("id", GetDlgCtrlID(c))
                    .Text("text", TextOf(c))
                    .Emit();
        }
    } else if (name == L"press") {
        std::wstring text = w.size() > 1 ? ArgText(w[1]) : L"";
        HWND button = nullptr;
        if (HWND top = ActiveThreadWindow())
            for (HWND c : Children(top))
                if (ClassOf(c) == L"Button" && TextOf(c) == text) button = c;
        if (button) PostMessageW(button, BM_CLICK, 0, 0);
        Record("press").Text("text", text).Add("found", button ? 1 : 0).Add("depth", Depth - 1).Emit();
    } else if (name == L"close") {
        HWND top = ActiveThreadWindow();
        if (top) PostMessageW(top, WM_CLOSE, 0, 0);
        Record r("close");
        r.Text("class", top ? ClassOf(top) : L"").Add("found", top ? 1 : 0).Add("depth", Depth - 1).Emit();
    } else if (name == L"quit") {
        PostQuitMessage(0);
        Record("quit").Add("depth", Depth - 1).Emit();
    } else if (name == L"escape") {
        HWND top = ActiveThreadWindow();
        HWND target = GetFocus();
        if (top && !(target && (target == top || IsChild(top, target)))) target = top;
        if (top) {
            const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
            PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, scan | 1);
            PostMessageW(target, WM_KEYUP, VK_ESCAPE, scan | 1 | (LPARAM(3) << 30));
        }
        Record r("escape");
        r.Text("class", top ? ClassOf(top) : L"").Add("found", top ? 1 : 0).Add("depth", Depth - 1).Emit();
    } else if (name == L"msgbox") {
        if (HWND box = ThreadMessageBox())
            ReportAndCloseMessageBox(box, Depth - 1);
        else
            Record("msgbox").Add("none", 1).Add("depth", Depth - 1).Emit();
    } else if (name == L"canunload") {
        using TCanUnload = HRESULT(STDAPICALLTYPE*)();
        auto can = Entry<TCanUnload>("DllCanUnloadNow");
        Record r("canunload");
        if (can)
            r.Hr(can());
        else
            r.Add("loaded", 0);
        finish(r);
    } else if (name == L"lock") {
        long lock = 0;
        if (!argLong(1, lock)) return Usage(command, "1|0");
        IClassFactory* factory = nullptr;
        HRESULT hr = GetFactory(&factory);
        if (SUCCEEDED(hr)) {
            hr = factory->LockServer(lock ? TRUE : FALSE);
            factory->Release();
        }
        Record r("lock");
        r.Hr(hr).Add("lock", lock);
        finish(r);
    } else if (name == L"unload") {
        SetTimerPatch.reset();
        Record r("unload");
        if (Library) {
            using TCanUnload = HRESULT(STDAPICALLTYPE*)();
            HRESULT can = Entry<TCanUnload>("DllCanUnloadNow")();
            r.Add("canunload", Hex32(static_cast<unsigned long>(can)));
            if (can == S_OK) {
                FreeLibrary(Library);
                Library = nullptr;
            }
        } else {
            CoFreeUnusedLibrariesEx(0, 0);
        }
        r.Add("loaded", AddInModule() ? 1 : 0);
        finish(r);
    } else if (name == L"dllregister" || name == L"dllunregister") {
        if (!Library && !Options.Dll.empty()) Library = LoadLibraryW(Options.Dll.c_str());
        using TEntry = HRESULT(STDAPICALLTYPE*)();
        auto entry = Entry<TEntry>(name == L"dllregister" ? "DllRegisterServer" : "DllUnregisterServer");
        Record r(Utf8(name));
        if (entry)
            r.Hr(entry());
        else
            r.Add("loaded", 0);
        finish(r);
    } else if (name == L"regkey") {
        if (w.size() < 2) return Usage(command, "KEY");
        RegKey(ArgText(w[1]));
    } else if (name == L"regadd" || name == L"regdel") {
        if (w.size() < 2) return Usage(command, "KEY");
        std::wstring key = ArgText(w[1]);
        LSTATUS rc;
        if (name == L"regadd") {
            HKEY h = nullptr;
            rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
            if (h) RegCloseKey(h);
        } else {
            rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
        }
        Record(Utf8(name)).Text("key", key).Add("rc", rc).Emit();
    } else if (name == L"settimer") {
        if (w.size() < 2 || (w[1] != L"fail" && w[1] != L"pass")) return Usage(command, "fail|pass");
        SetTimerPatch.reset();
        if (w[1] == L"fail")
            SetTimerPatch = std::make_unique<iat::TIatPatch>(AddInModule(), "user32.dll", "SetTimer",
                                                             reinterpret_cast<void*>(&FailingSetTimer));
        Record r("settimer");
        r.Add("patched", SetTimerPatch && SetTimerPatch->Applied() ? 1 : 0);
        finish(r);
    } else if (name == L"cpu") {
        FILETIME created, ended, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
        auto ms = [](const FILETIME& t) { return ((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000; };
        Record r("cpu");
        r.Add("cpu", static_cast<long long>(ms(kernel) + ms(user)));
        finish(r);
    } else if (name == L"clock") {
        Record r("clock");
        r.Add("t", static_cast<long long>(Millis()));
        finish(r);
    } else if (name == L"packet") {
        if (w.size() < 2) return Usage(command, "TEXT");
        TCryptLib crypt;
        crypt.SetMultKey(WeightMultKey);
        SetDailyKey(crypt, LocalToday());
        std::wstring text = ArgText(w[1]);
        std::string packet = "{" + crypt.EncryptString(std::string(text.begin(), text.end())) + "}";
        Record r("packet");
        r.Add("data", packet);
        finish(r);
    } else if (name == L"longpath") {
        if (w.size() < 2) return Usage(command, "PATH");
        std::wstring path = ArgText(w[1]);
        wchar_t buf[4096] = {};
        DWORD n = GetLongPathNameW(path.c_str(), buf, 4096);
        Record("longpath").Text("path", path).Text("long", std::wstring(buf, n < 4096 ? n : 0)).Emit();
    } else {
        Usage(command, "unknown command");
    }
}

void RunCommand(const std::wstring& command)
{
    std::vector<std::wstring> words = Split(command);
    if (words.empty()) return;
    ++Depth;
    RunWords(command, words);
    --Depth;
}

}  // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> commands;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--dll" && i + 1 < argc) {
            Options.Dll = ArgText(argv[++i]);
        } else if (a == L"--progid" && i + 1 < argc) {
            Options.ProgId = ArgText(argv[++i]);
        } else if (a == L"--no-errorlog") {
            Options.ErrorLog = false;
        } else if (a == L"--no-auto") {
            Options.Auto = false;
        } else if (a == L"--msgbox-auto" && i + 1 < argc) {
            Options.MsgBoxAuto = wcstol(argv[++i], nullptr, 10);
        } else if (a.rfind(L"--", 0) == 0) {
            fprintf(stderr, "unknown option %s\n", Utf8(a).c_str());
            return 2;
        } else {
            commands.push_back(a);
        }
    }
    LocalFree(argv);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t decimal[8] = L"";
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
    RECT workArea{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    Record("host")
        .Add("bits", static_cast<long long>(sizeof(void*) * 8))
        .Add("acp", static_cast<long long>(GetACP()))
        .Text("decimal", decimal)
        .Add("coinit", Hex32(static_cast<unsigned long>(hr)))
        .Add("workarea", RectText(workArea))
        .Emit();
    if (Options.MsgBoxAuto >= 0) SetTimer(nullptr, 0, 50, MsgBoxWatch);

    if (Options.Auto) RunCommand(L"new");
    for (const std::wstring& c : commands) RunCommand(c);
    SetTimerPatch.reset();   // while the add-in module is surely still loaded
    if (Options.Auto) {
        for (size_t k = 0; k < Objects.size(); ++k) {
            if (!Objects[k]->Unknown) continue;
            Current = static_cast<int>(k);
            RunCommand(L"done");
            RunCommand(L"release");
        }
    }
    for (auto& p : Pending) Record("pending").Text("command", p.second).Emit();
    CoUninitialize();
    return 0;
}
