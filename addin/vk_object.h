// The table of what a 1C script reaches in the component: the properties IconType and
// Title and the weight method. Every member is one handler that answers the action codes of
// TVkAction; values travel to and from the COM object through FValue.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>

#include "addin/OleTypes.h"

enum TVkAction : uint8_t {
    vaRusName = 0,      // the member's Russian name into the name output
    vaEngName = 1,      // its English name
    vaGet = 2,          // property: its value into FValue
    vaSet = 3,          // property: its new value from FValue
    vaParamCount = 4,   // method: its parameter count into FNParams
    vaCall = 5,         // method: run it with FParams, result into FValue
};

class T_vk_object {
public:
    // A member handler; the name output is touched only for vaRusName and vaEngName.
    using THandler = void (T_vk_object::*)(TVkAction action, std::wstring& name);

    T_vk_object() = default;
    T_vk_object(const T_vk_object&) = delete;
    T_vk_object& operator=(const T_vk_object&) = delete;

    TVariant FValue;               // the value exchanged with the host
    int32_t FNParams = 0;          // answer of vaParamCount
    SAFEARRAY* FParams = nullptr;  // the host's parameters, during one method call only
    int32_t FIconType = 0;
    std::wstring FTitle;

    // "Пиктограмма" / "IconType": a 32-bit integer.
    void PropIconType(TVkAction action, std::wstring& name);
    // "Заголовок" / "Title": a text.
    void PropTitle(TVkAction action, std::wstring& name);
    // "ПолучитьВес" / "Ponderix": four parameters, returns a double.
    void WeightMethod(TVkAction action, std::wstring& name);

    // Element `index` (from 0) of FParams as text or as a 32-bit integer, by the OLE variant
    // conversions. Throws EPonderix naming the parameter (index + 1) when it cannot.
    std::wstring ParamAsString(int32_t index);
    int32_t ParamAsInteger(int32_t index);

    // Runs the weight window (a caption given) or the wait window (an empty caption) and
    // answers the weight in tonnes or a result code from -1 to -7. Throws EPonderix when a
    // weight call of this process is already running (its window is still open).
    double AcquireWeight(const std::wstring& caption, const std::wstring& host, int32_t port, int32_t minimumKg);

private:
    // The weight or wait window of one call, minimum in tonnes.
    double RunWeightWindow(const std::wstring& caption, const std::wstring& host, int32_t port, double minimum);
};

// The reason for a failed OLE call as text (Windows-1251): the system's text for the result
// code with the code, or the code alone when the system has no text for it.
std::string OleErrorText(HRESULT hr);

// The members as the COM object numbers them for the host.
struct TVkMember {
    long Number;
    T_vk_object::THandler Handler;
};
inline constexpr TVkMember VkProperties[] = {{0, &T_vk_object::PropIconType}, {1, &T_vk_object::PropTitle}};
inline constexpr TVkMember VkMethods[] = {{1, &T_vk_object::WeightMethod}};
