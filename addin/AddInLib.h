// The interfaces of the 1C:Enterprise external-component protocol ("V7 AddIn 2.0"): the two
// the component implements (IInitDone, ILanguageExtender) and the three host services it
// asks the host's connection object for (IStatusLine, IAsyncEvent, IExtWndsSupport). The
// host's error log is the standard OLE IErrorLog. Method order is the vtable order, so it
// must not change; numbers are 32-bit, names are BSTRs, values are VARIANTs.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

// {AB634001-F13D-11D0-A459-004095E1DAEA}
inline constexpr IID IID_IInitDone = {0xAB634001, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
// {AB634003-F13D-11D0-A459-004095E1DAEA}
inline constexpr IID IID_ILanguageExtender = {0xAB634003, 0xF13D, 0x11D0,
                                              {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
// {AB634004-F13D-11D0-A459-004095E1DAEA}
inline constexpr IID IID_IAsyncEvent = {0xAB634004, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
// {AB634005-F13D-11D0-A459-004095E1DAEA}
inline constexpr IID IID_IStatusLine = {0xAB634005, 0xF13D, 0x11D0, {0xA4, 0x59, 0x00, 0x40, 0x95, 0xE1, 0xDA, 0xEA}};
// {EFE19EA0-09E4-11D2-A601-008048DA00DE}
inline constexpr IID IID_IExtWndsSupport = {0xEFE19EA0, 0x09E4, 0x11D2,
                                            {0xA6, 0x01, 0x00, 0x80, 0x48, 0xDA, 0x00, 0xDE}};

// Start, stop and version of a component.
struct IInitDone : public IUnknown {
    // The host hands over its connection object, through which the component reaches the
    // host's services.
    virtual HRESULT STDMETHODCALLTYPE Init(IDispatch* connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Done() = 0;
    // Element 0 of the host's array receives the protocol version the component speaks.
    virtual HRESULT STDMETHODCALLTYPE GetInfo(SAFEARRAY** info) = 0;
};

// The properties and methods a 1C script sees.
struct ILanguageExtender : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterExtensionAs(BSTR* extensionName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNProps(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindProp(BSTR name, long* number) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropName(long number, long alias, BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropVal(long number, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPropVal(long number, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPropReadable(long number, BOOL* readable) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPropWritable(long number, BOOL* writable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNMethods(long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindMethod(BSTR name, long* number) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMethodName(long number, long alias, BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNParams(long number, long* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamDefValue(long method, long param, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasRetVal(long number, BOOL* hasValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallAsProc(long number, SAFEARRAY** params) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallAsFunc(long number, VARIANT* result, SAFEARRAY** params) = 0;
};

// The host's status line.
struct IStatusLine : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetStatusLine(BSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetStatusLine() = 0;
};

// Events a component posts to the host's scripts.
struct IAsyncEvent : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetEventBufferDepth(long depth) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEventBufferDepth(long* depth) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExternalEvent(BSTR source, BSTR message, BSTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE CleanBuffer() = 0;
};

// The host's frame windows, for components that open windows inside the host.
struct IExtWndsSupport : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAppMainFrame(HWND* frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAppMDIFrame(HWND* frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAddInWindow(BSTR progId, BSTR name, long style, long exStyle,
                                                        RECT* bounds, long flags, HWND* window,
                                                        IDispatch** dispatch) = 0;
};
