// AddInObject and the library's COM plumbing: the object's interfaces with their answers to
// the host, the multi-instance class factory, and the four entry points of an in-process
// server (class object, unload check, registration and its removal).
#include "addin/AddInObj.h"

#include <cwchar>
#include <exception>
#include <iterator>
#include <new>
#include <string_view>

#include "common/PxError.h"
#include "win/WinText.h"

namespace {

// The live objects and the factory locks: while either is above 0 the library must stay.
std::atomic<long> ObjectCount{0};
std::atomic<long> LockCount{0};

// A member of `members` by the number the host uses, or null.
template <size_t N>
const TVkMember* MemberByNumber(const TVkMember (&members)[N], long number)
{
    for (const TVkMember& m : members)
        if (m.Number == number) return &m;
    return nullptr;
}

void SetInt(VARIANT* value, long number)
{
    VariantClear(value);
    V_VT(value) = VT_I4;
    V_I4(value) = number;
}

// Keeps the object alive for the length of a call that may run a modal loop, in which the
// host could drop its last reference.
class TSelfReference {
public:
    explicit TSelfReference(IUnknown* self) : FSelf(self) { FSelf->AddRef(); }
    ~TSelfReference() { FSelf->Release(); }
    TSelfReference(const TSelfReference&) = delete;
    TSelfReference& operator=(const TSelfReference&) = delete;

private:
    IUnknown* FSelf;
};

// An exception that leaves a COM method would end the host process: every failure of member
// code becomes a report in the host's error log instead.
std::wstring ExceptionText()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return L"Недостаточно памяти.";
    } catch (const std::exception& e) {
        return W(e.what());
    } catch (...) {
        return L"Непредвиденная ошибка компоненты.";
    }
}

}  // namespace

// ---------------------------------------------------------------- AddInObject

AddInObject::AddInObject() { ++ObjectCount; }

AddInObject::~AddInObject() { --ObjectCount; }

HRESULT STDMETHODCALLTYPE AddInObject::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitDone))
        *object = static_cast<IInitDone*>(this);
    else if (IsEqualIID(iid, IID_ILanguageExtender))
        *object = static_cast<ILanguageExtender*>(this);
    else if (IsEqualIID(iid, IID_IDispatch))
        *object = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
        *object = static_cast<ISupportErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE AddInObject::AddRef() { return ++FRefCount; }

ULONG STDMETHODCALLTYPE AddInObject::Release()
{
    ULONG left = --FRefCount;
    if (left == 0) delete this;
    return left;
}

// ---------------------------------------------------------------- IInitDone

HRESULT STDMETHODCALLTYPE AddInObject::Init(IDispatch* connection)
{
    FConnection = TComRef<IDispatch>(connection);
    // Each service is optional: a host without it leaves the field empty.
    FErrorLog.QueryFrom(connection, IID_IErrorLog);
    FStatusLine.QueryFrom(connection, IID_IStatusLine);
    FAsyncEvent.QueryFrom(connection, IID_IAsyncEvent);
    FExtWndsSupport.QueryFrom(connection, IID_IExtWndsSupport);
    try {
        FVk = std::make_shared<T_vk_object>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AddInObject::Done()
{
    FStatusLine.Reset();
    FExtWndsSupport.Reset();
    FErrorLog.Reset();
    FAsyncEvent.Reset();
    // A member call still running (Done from inside its modal loop) holds its own share of
    // the table; the table goes when that call returns.
    FVk.reset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetInfo(SAFEARRAY** info)
{
    // The host's array receives the version; a store that fails is no failure of the call.
    if (info && *info && SafeArrayGetDim(*info) == 1 && ((*info)->fFeatures & FADF_VARIANT) &&
        (*info)->cbElements == sizeof(VARIANT)) {
        LONG first = 0;
        TVariant version;
        if (SUCCEEDED(SafeArrayGetLBound(*info, 1, &first)) && SUCCEEDED(version.SetText(L"2000")))
            SafeArrayPutElement(*info, &first, version.Ptr());
    }
    return S_OK;
}

// ---------------------------------------------------------------- ILanguageExtender

HRESULT STDMETHODCALLTYPE AddInObject::RegisterExtensionAs(BSTR* extensionName)
{
    if (!extensionName) return E_POINTER;
    *extensionName = nullptr;
    if (!FVk) return E_UNEXPECTED;
    *extensionName = SysAllocString(L"Ponderix");
    return *extensionName ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetNProps(long* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    if (!FVk) return E_UNEXPECTED;
    *count = 5;
    return S_OK;
}

long AddInObject::FindMember(const TVkMember* members, size_t count, BSTR name)
{
    // The host's name is UTF-16, and so are the members' names: the comparison does not
    // depend on the system's ANSI code page. Exact and case-sensitive.
    std::wstring_view wanted(name ? name : L"", SysStringLen(name));
    T_vk_object& vk = *FVk;
    for (size_t i = 0; i < count; ++i) {
        for (TVkAction which : {vaRusName, vaEngName}) {
            std::wstring own;
            (vk.*members[i].Handler)(which, own);
            if (own == wanted) return members[i].Number;
        }
    }
    return -1;
}

HRESULT STDMETHODCALLTYPE AddInObject::FindProp(BSTR name, long* number)
{
    if (!number) return E_POINTER;
    *number = -1;
    if (!FVk) return E_UNEXPECTED;
    try {
        *number = FindMember(VkProperties, std::size(VkProperties), name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *number >= 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetPropName(long number, long alias, BSTR* name)
{
    (void)number;
    (void)alias;
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!FVk) return E_UNEXPECTED;
    // The host finds members by FindProp; the names are not listed.
    *name = SysAllocString(L"");
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetPropVal(long number, VARIANT* value)
{
    if (!value) return E_POINTER;
    std::shared_ptr<T_vk_object> vk = FVk;
    if (!vk) {
        VariantClear(value);
        return E_UNEXPECTED;
    }
    try {
        vk->FValue.Clear();
        const TVkMember* member = MemberByNumber(VkProperties, number);
        std::wstring unused;
        if (member) (vk.get()->*member->Handler)(vaGet, unused);
        HRESULT hr = VariantCopy(value, vk->FValue.Ptr());
        if (FAILED(hr)) throw EPonderix(OleErrorText(hr));
        return member ? S_OK : S_FALSE;
    } catch (...) {
        VariantClear(value);
        AddError(L"Ошибка чтения свойства: " + ExceptionText());
        return S_FALSE;
    }
}

HRESULT STDMETHODCALLTYPE AddInObject::SetPropVal(long number, VARIANT* value)
{
    if (!value) return E_POINTER;
    std::shared_ptr<T_vk_object> vk = FVk;
    if (!vk) return E_UNEXPECTED;
    try {
        HRESULT hr = VariantCopyInd(vk->FValue.Ptr(), value);
        if (FAILED(hr)) throw EPonderix(OleErrorText(hr));
        const TVkMember* member = MemberByNumber(VkProperties, number);
        if (!member) return S_FALSE;
        std::wstring unused;
        (vk.get()->*member->Handler)(vaSet, unused);
        return S_OK;
    } catch (...) {
        AddError(L"Ошибка изменения свойства: " + ExceptionText());
        return S_FALSE;
    }
}

// Both properties are readable and writable; the host's answer variable is left as it is.
HRESULT STDMETHODCALLTYPE AddInObject::IsPropReadable(long number, BOOL* readable)
{
    (void)number;
    (void)readable;
    return FVk ? S_OK : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE AddInObject::IsPropWritable(long number, BOOL* writable)
{
    (void)number;
    (void)writable;
    return FVk ? S_OK : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetNMethods(long* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    if (!FVk) return E_UNEXPECTED;
    *count = 5;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AddInObject::FindMethod(BSTR name, long* number)
{
    if (!number) return E_POINTER;
    *number = -1;
    if (!FVk) return E_UNEXPECTED;
    try {
        *number = FindMember(VkMethods, std::size(VkMethods), name);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *number >= 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetMethodName(long number, long alias, BSTR* name)
{
    (void)number;
    (void)alias;
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!FVk) return E_UNEXPECTED;
    *name = SysAllocString(L"");
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetNParams(long number, long* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    if (!FVk) return E_UNEXPECTED;
    FVk->FNParams = 0;
    if (const TVkMember* member = MemberByNumber(VkMethods, number)) {
        std::wstring unused;
        (FVk.get()->*member->Handler)(vaParamCount, unused);
    }
    *count = FVk->FNParams;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AddInObject::GetParamDefValue(long method, long param, VARIANT* value)
{
    (void)method;
    (void)param;
    if (!value) return E_POINTER;
    VariantClear(value);
    return FVk ? S_OK : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE AddInObject::HasRetVal(long number, BOOL* hasValue)
{
    (void)number;
    if (!hasValue) return E_POINTER;
    *hasValue = FALSE;
    if (!FVk) return E_UNEXPECTED;
    *hasValue = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AddInObject::CallAsProc(long number, SAFEARRAY** params)
{
    (void)number;
    (void)params;
    // Every method returns a value: nothing runs as a procedure.
    return FVk ? S_FALSE : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE AddInObject::CallAsFunc(long number, VARIANT* result, SAFEARRAY** params)
{
    if (!result) return E_POINTER;
    SetInt(result, 0);
    std::shared_ptr<T_vk_object> vk = FVk;
    if (!vk) return E_UNEXPECTED;
    const TVkMember* member = MemberByNumber(VkMethods, number);
    if (!member) return S_FALSE;

    TSelfReference alive(static_cast<IInitDone*>(this));
    vk->FValue.SetInt(0);
    vk->FParams = params ? *params : nullptr;
    try {
        std::wstring unused;
        (vk.get()->*member->Handler)(vaCall, unused);
        HRESULT hr = VariantCopy(result, vk->FValue.Ptr());
        if (FAILED(hr)) throw EPonderix(OleErrorText(hr));
    } catch (...) {
        SetInt(result, 0);
        AddError(ExceptionText());
    }
    // The array is the host's and lives only for this call.
    vk->FParams = nullptr;
    return S_OK;
}

// ---------------------------------------------------------------- IDispatch

HRESULT STDMETHODCALLTYPE AddInObject::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE AddInObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE AddInObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE AddInObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    return E_NOTIMPL;
}

// ---------------------------------------------------------------- ISupportErrorInfo

HRESULT STDMETHODCALLTYPE AddInObject::InterfaceSupportsErrorInfo(REFIID iid)
{
    for (const IID* own : {&IID_IUnknown, &IID_IInitDone, &IID_ILanguageExtender, &IID_IDispatch,
                           &IID_ISupportErrorInfo})
        if (IsEqualIID(iid, *own)) return S_OK;
    return S_FALSE;
}

// ---------------------------------------------------------------- error log

void AddInObject::AddError(const std::wstring& message)
{
    bool blank = true;
    for (wchar_t c : message)
        if (static_cast<unsigned>(c) > 32) blank = false;
    if (blank || !FErrorLog) return;
    // The host may call back into the object while it records the error: the reference
    // used for the call is our own.
    TComRef<IErrorLog> log = FErrorLog;
    TBstr source(L"Ponderix"), description(message);
    EXCEPINFO error{};
    error.wCode = 1006;
    error.bstrSource = source.Get();
    error.bstrDescription = description.Get();
    error.scode = E_FAIL;
    log->AddError(nullptr, &error);
}

// ---------------------------------------------------------------- class factory

namespace {

// One factory for the process; its references do not keep the library loaded (a host that
// keeps the factory locks it with LockServer).
class TAddInFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Multi-instance: every request makes a new object.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* created = new (std::nothrow) AddInObject();
        if (!created) return E_OUTOFMEMORY;
        HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++LockCount;
        else
            --LockCount;
        return S_OK;
    }
};

TAddInFactory Factory;

// ---------------------------------------------------------------- registration

// "{DA014AAA-6BE4-4F43-9C71-840A6EE44594}": braced, upper-case hexadecimal.
std::wstring GuidText(const GUID& g)
{
    wchar_t text[40];
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
             g.Data4[7]);
    return text;
}

// This library's full path (not the host program's); empty on failure.
std::wstring LibraryPath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GuidText), &self))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The path as the registry keeps it: its 8.3 form when it holds a blank, so that a host
// that splits the value at blanks still finds the library. Empty on failure.
std::wstring RegisteredPath()
{
    std::wstring path = LibraryPath();
    if (path.empty() || path.find(L' ') == std::wstring::npos) return path;
    DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring shortPath(size, L'\0');
    DWORD n = GetShortPathNameW(path.c_str(), shortPath.data(), size);
    if (n == 0 || n >= size) return {};
    shortPath.resize(n);
    return shortPath;
}

class TRegKey {
public:
    TRegKey() = default;
    ~TRegKey()
    {
        if (FKey) RegCloseKey(FKey);
    }
    TRegKey(const TRegKey&) = delete;
    TRegKey& operator=(const TRegKey&) = delete;
    HKEY* Out() { return &FKey; }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

// Creates HKEY_CLASSES_ROOT\key (or opens it) and sets its default value.
bool WriteKey(const std::wstring& key, const std::wstring& value)
{
    TRegKey handle;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        handle.Out(), nullptr) != ERROR_SUCCESS)
        return false;
    DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(handle.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

// Deletes HKEY_CLASSES_ROOT\key; a key that is already gone counts as deleted.
bool DeleteKey(const std::wstring& key)
{
    LSTATUS rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

enum class TRead { Found, Missing, Failed };

// The default value (text) of HKEY_CLASSES_ROOT\key in this process's registry view; a
// REG_EXPAND_SZ value comes expanded (RegGetValueW does that for RRF_RT_REG_SZ).
TRead ReadDefault(const std::wstring& key, std::wstring& value)
{
    const DWORD types = RRF_RT_REG_SZ;
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD bytes = 0;
        LSTATUS rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, types, nullptr, nullptr, &bytes);
        if (rc == ERROR_FILE_NOT_FOUND) return TRead::Missing;
        if (rc != ERROR_SUCCESS) return TRead::Failed;
        value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        rc = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, types, nullptr, value.data(), &bytes);
        if (rc == ERROR_SUCCESS) {
            value.resize(wcslen(value.c_str()));
            return TRead::Found;
        }
        if (rc == ERROR_FILE_NOT_FOUND) return TRead::Missing;
        if (rc != ERROR_MORE_DATA) return TRead::Failed;   // else it grew meanwhile: again
    }
    return TRead::Failed;
}

// The path in its long form; as given when it names no file (any more).
std::wstring LongPath(const std::wstring& path)
{
    DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring result(size, L'\0');
    DWORD n = GetLongPathNameW(path.c_str(), result.data(), size);
    if (n == 0 || n >= size) return path;
    result.resize(n);
    return result;
}

// Whether two paths name the same file however they spell it: a registered path may be the
// 8.3 form (whose names the file system makes up, so it cannot be guessed) and Windows paths
// ignore case.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    std::wstring longA = LongPath(a), longB = LongPath(b);
    return CompareStringOrdinal(longA.c_str(), static_cast<int>(longA.size()), longB.c_str(),
                                static_cast<int>(longB.size()), TRUE) == CSTR_EQUAL;
}

// Whether the 32-bit or the 64-bit registry view still has the class key. On 64-bit Windows
// the two views keep their own CLSID keys but share the ProgID keys; a key that cannot be
// read counts as there.
bool ClassInAnyView(const std::wstring& classKey)
{
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_QUERY_VALUE | view, &key);
        if (key) RegCloseKey(key);
        if (rc != ERROR_FILE_NOT_FOUND) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- entry points

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_AddInObject)) return CLASS_E_CLASSNOTAVAILABLE;
    return Factory.QueryInterface(iid, object);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return ObjectCount == 0 && LockCount == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer()
{
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_AddInObject);
    const std::wstring progId = AddInProgID;
    const std::wstring path = RegisteredPath();
    if (path.empty()) return E_FAIL;
    bool ok = WriteKey(clsid, AddInDescription) && WriteKey(clsid + L"\\InprocServer32", path) &&
              WriteKey(progId, AddInDescription) && WriteKey(progId + L"\\Clsid", GuidText(CLSID_AddInObject)) &&
              WriteKey(clsid + L"\\ProgID", progId);
    return ok ? S_OK : E_FAIL;
}

HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_AddInObject);
    const std::wstring progId = AddInProgID;
    const std::wstring self = LibraryPath();
    if (self.empty()) return E_FAIL;
    bool ok = true;
    // The class of this bitness' view, only when it is this copy's: a copy in another folder
    // may have registered it since, and its registration must survive an old copy's removal.
    std::wstring server;
    switch (ReadDefault(clsid + L"\\InprocServer32", server)) {
    case TRead::Found:
        if (SamePath(server, self))
            for (const std::wstring& key : {clsid + L"\\ProgID", clsid + L"\\InprocServer32", clsid})
                ok = DeleteKey(key) && ok;
        break;
    case TRead::Missing: break;
    case TRead::Failed: ok = false; break;
    }
    // The ProgID is shared by both views: it goes with the last class that uses it.
    if (!ClassInAnyView(clsid))
        for (const std::wstring& key : {progId + L"\\Clsid", progId})
            ok = DeleteKey(key) && ok;
    return ok ? S_OK : E_FAIL;
}

}  // extern "C"
