// The component's COM object "AddIn.Ponderix": the 1C host creates it through the class
// factory, starts it with IInitDone.Init and reaches its members (vk_object) through
// ILanguageExtender. Failures inside member calls go to the host's error log.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include <atomic>
#include <memory>
#include <string>

#include "addin/AddInLib.h"
#include "addin/OleTypes.h"
#include "addin/vk_object.h"

// The class identifier of AddInObject: {DA014AAA-6BE4-4F43-9C71-840A6EE44594}.
inline constexpr CLSID CLSID_AddInObject = {0xDA014AAA, 0x6BE4, 0x4F43,
                                            {0x9C, 0x71, 0x84, 0x0A, 0x6E, 0xE4, 0x45, 0x94}};
inline constexpr const wchar_t* AddInProgID = L"AddIn.Ponderix";
inline constexpr const wchar_t* AddInDescription = L"V7 AddIn 2.0";

class AddInObject final : public IInitDone, public ILanguageExtender, public IDispatch, public ISupportErrorInfo {
public:
    AddInObject();
    AddInObject(const AddInObject&) = delete;
    AddInObject& operator=(const AddInObject&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IInitDone
    HRESULT STDMETHODCALLTYPE Init(IDispatch* connection) override;
    HRESULT STDMETHODCALLTYPE Done() override;
    HRESULT STDMETHODCALLTYPE GetInfo(SAFEARRAY** info) override;

    // ILanguageExtender. Without a member table (before Init, after Done) every one answers
    // E_UNEXPECTED with its outputs set to "nothing": -1 for a number, 0 for a count, an
    // empty name or value.
    HRESULT STDMETHODCALLTYPE RegisterExtensionAs(BSTR* extensionName) override;
    HRESULT STDMETHODCALLTYPE GetNProps(long* count) override;
    HRESULT STDMETHODCALLTYPE FindProp(BSTR name, long* number) override;
    HRESULT STDMETHODCALLTYPE GetPropName(long number, long alias, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetPropVal(long number, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetPropVal(long number, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE IsPropReadable(long number, BOOL* readable) override;
    HRESULT STDMETHODCALLTYPE IsPropWritable(long number, BOOL* writable) override;
    HRESULT STDMETHODCALLTYPE GetNMethods(long* count) override;
    HRESULT STDMETHODCALLTYPE FindMethod(BSTR name, long* number) override;
    HRESULT STDMETHODCALLTYPE GetMethodName(long number, long alias, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetNParams(long number, long* count) override;
    HRESULT STDMETHODCALLTYPE GetParamDefValue(long method, long param, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE HasRetVal(long number, BOOL* hasValue) override;
    HRESULT STDMETHODCALLTYPE CallAsProc(long number, SAFEARRAY** params) override;
    HRESULT STDMETHODCALLTYPE CallAsFunc(long number, VARIANT* result, SAFEARRAY** params) override;

    // IDispatch: the object offers no automation; all four answer E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* error, UINT* argError) override;

    // ISupportErrorInfo: S_OK for the interfaces above, S_FALSE for any other.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // Reports `message` to the host's error log (code 1006, source "Ponderix", E_FAIL);
    // nothing when the message is blank or the host gave no error log.
    void AddError(const std::wstring& message);

private:
    ~AddInObject();
    // Looks a name up among the Russian and English names of `members`: its number, or -1.
    long FindMember(const TVkMember* members, size_t count, BSTR name);

    std::atomic<ULONG> FRefCount{1};
    TComRef<IDispatch> FConnection;
    TComRef<IStatusLine> FStatusLine;
    TComRef<IExtWndsSupport> FExtWndsSupport;
    TComRef<IErrorLog> FErrorLog;
    TComRef<IAsyncEvent> FAsyncEvent;
    // Shared so that a member call in progress keeps the table it runs on, even when the
    // host calls Done (or Init again) from inside that call's modal loop.
    std::shared_ptr<T_vk_object> FVk;
};
