// Owners of the OLE values the add-in keeps: a counted interface reference, a VARIANT and a
// BSTR, each released exactly once by its destructor or by an explicit reset.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

// A counted reference to an interface: AddRef when taken from a borrowed pointer, Release
// when reset or destroyed.
template <class T>
class TComRef {
public:
    TComRef() = default;
    explicit TComRef(T* borrowed) : FPtr(borrowed)
    {
        if (FPtr) FPtr->AddRef();
    }
    TComRef(const TComRef& other) : TComRef(other.FPtr) {}
    TComRef& operator=(const TComRef& other)
    {
        TComRef copy(other);
        std::swap(FPtr, copy.FPtr);
        return *this;
    }
    ~TComRef() { Reset(); }

    // Releases the reference (once) and leaves the holder empty.
    void Reset()
    {
        if (T* p = std::exchange(FPtr, nullptr)) p->Release();
    }
    // Empties the holder, then asks `source` for interface `iid` into it. The query's result
    // is returned; on failure the holder stays empty.
    HRESULT QueryFrom(IUnknown* source, REFIID iid)
    {
        Reset();
        if (!source) return E_POINTER;
        void* out = nullptr;
        HRESULT hr = source->QueryInterface(iid, &out);
        if (SUCCEEDED(hr)) FPtr = static_cast<T*>(out);
        return hr;
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// An owned VARIANT, cleared on destruction.
class TVariant {
public:
    TVariant() { VariantInit(&FValue); }
    ~TVariant() { VariantClear(&FValue); }
    TVariant(const TVariant&) = delete;
    TVariant& operator=(const TVariant&) = delete;

    void Clear() { VariantClear(&FValue); }
    void SetInt(long value)
    {
        VariantClear(&FValue);
        V_VT(&FValue) = VT_I4;
        V_I4(&FValue) = value;
    }
    void SetDouble(double value)
    {
        VariantClear(&FValue);
        V_VT(&FValue) = VT_R8;
        V_R8(&FValue) = value;
    }
    // A wide-string value; E_OUTOFMEMORY leaves the variant empty.
    HRESULT SetText(const std::wstring& text)
    {
        VariantClear(&FValue);
        BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!s) return E_OUTOFMEMORY;
        V_VT(&FValue) = VT_BSTR;
        V_BSTR(&FValue) = s;
        return S_OK;
    }
    VARIANT* Ptr() { return &FValue; }
    const VARIANT& Value() const { return FValue; }
    VARIANT& Value() { return FValue; }

private:
    VARIANT FValue;
};

// An owned BSTR, freed on destruction.
class TBstr {
public:
    TBstr() = default;
    explicit TBstr(const std::wstring& text)
        : FValue(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())))
    {
    }
    ~TBstr() { SysFreeString(FValue); }
    TBstr(const TBstr&) = delete;
    TBstr& operator=(const TBstr&) = delete;
    BSTR Get() const { return FValue; }
    // Hands the string over to a caller that frees it.
    BSTR Detach() { return std::exchange(FValue, nullptr); }

private:
    BSTR FValue = nullptr;
};
