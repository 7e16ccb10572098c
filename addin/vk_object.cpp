// The component's members and the weight method: parameter conversion by the OLE variant
// rules, the weight or wait window shown modally on the caller's thread, and the message
// boxes that explain a refusal.
#include "addin/vk_object.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "addin/NoWinU.h"
#include "addin/WeightU.h"
#include "addin/WeightVerdict.h"
#include "common/PxError.h"
#include "win/Dispatcher.h"
#include "win/Forms.h"
#include "win/Module.h"
#include "win/WinText.h"

std::string OleErrorText(HRESULT hr)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason(text ? text : L"", n);
    if (text) LocalFree(text);
    while (!reason.empty() && static_cast<unsigned>(reason.back()) <= 32) reason.pop_back();
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    if (reason.empty()) return std::string("Ошибка преобразования значения (") + code + ").";
    return A(reason) + " (" + code + ")";
}

namespace {

// Converts `source` to `type` into `target`; throws the conversion's error.
void ChangeType(const VARIANT& source, VARTYPE type, TVariant& target)
{
    target.Clear();
    HRESULT hr = VariantChangeType(target.Ptr(), const_cast<VARIANT*>(&source), 0, type);
    if (FAILED(hr)) throw EPonderix(OleErrorText(hr));
}

// Copies element `index` (counted from the array's lower bound) of a one-dimensional array
// of VARIANTs into `out`. An array of anything else is not read: its elements are no VARIANTs.
bool ReadParam(SAFEARRAY* params, int32_t index, TVariant& out)
{
    if (!params || SafeArrayGetDim(params) != 1 || !(params->fFeatures & FADF_VARIANT) ||
        params->cbElements != sizeof(VARIANT))
        return false;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(params, 1, &lower)) || FAILED(SafeArrayGetUBound(params, 1, &upper)))
        return false;
    if (index < 0 || index > static_cast<int64_t>(upper) - lower) return false;
    LONG at = lower + index;
    out.Clear();
    return SUCCEEDED(SafeArrayGetElement(params, &at, out.Ptr()));
}

std::string ParamError(int32_t index, const char* what)
{
    return "Параметр номер " + std::to_string(static_cast<int64_t>(index) + 1) + " не может быть преобразован в " +
           what + ".";
}

// One weight call at a time in the process: the windows and their client are single
// globals. A host that calls again from inside the modal loop of a running call (a timer,
// another component object) is refused instead of replacing the open window's state.
std::atomic<bool> WeightCallRunning{false};

class TWeightCallScope {
public:
    TWeightCallScope()
    {
        if (WeightCallRunning.exchange(true)) throw EPonderix("Получение веса уже выполняется.");
    }
    ~TWeightCallScope() { WeightCallRunning = false; }
    TWeightCallScope(const TWeightCallScope&) = delete;
    TWeightCallScope& operator=(const TWeightCallScope&) = delete;
};

// Holds a window of the call in its global reference for as long as the call has it.
template <class T>
class TGlobalWindow {
public:
    explicit TGlobalWindow(T*& global) : FGlobal(global) {}
    ~TGlobalWindow() { FGlobal = nullptr; }
    TGlobalWindow(const TGlobalWindow&) = delete;
    TGlobalWindow& operator=(const TGlobalWindow&) = delete;

private:
    T*& FGlobal;
};

void ShowWeightError(const std::wstring& text)
{
    ShowMessage(nullptr, text, L"Ponderix", MB_OK | MB_ICONERROR);
}

}  // namespace

void T_vk_object::PropIconType(TVkAction action, std::wstring& name)
{
    switch (action) {
    case vaRusName: name = L"Пиктограмма"; break;
    case vaEngName: name = L"IconType"; break;
    case vaGet: FValue.SetInt(FIconType); break;
    case vaSet: {
        TVariant converted;
        ChangeType(FValue.Value(), VT_I4, converted);
        FIconType = V_I4(converted.Ptr());
        break;
    }
    default: break;
    }
}

void T_vk_object::PropTitle(TVkAction action, std::wstring& name)
{
    switch (action) {
    case vaRusName: name = L"Заголовок"; break;
    case vaEngName: name = L"Title"; break;
    case vaGet:
        if (FAILED(FValue.SetText(FTitle))) throw EPonderix("Недостаточно памяти.");
        break;
    case vaSet: {
        TVariant converted;
        ChangeType(FValue.Value(), VT_BSTR, converted);
        BSTR text = V_BSTR(converted.Ptr());
        FTitle.assign(text ? text : L"", SysStringLen(text));
        break;
    }
    default: break;
    }
}

void T_vk_object::WeightMethod(TVkAction action, std::wstring& name)
{
    switch (action) {
    case vaRusName: name = L"ПолучитьВес"; break;
    case vaEngName: name = L"Ponderix"; break;
    case vaParamCount: FNParams = 4; break;
    case vaCall: {
        std::wstring caption = ParamAsString(0);
        std::wstring host = ParamAsString(1);
        int32_t port = ParamAsInteger(2);
        int32_t minimum = ParamAsInteger(3);
        FValue.SetDouble(AcquireWeight(caption, host, port, minimum));
        break;
    }
    default: break;
    }
}

std::wstring T_vk_object::ParamAsString(int32_t index)
{
    TVariant param, text;
    if (!ReadParam(FParams, index, param) ||
        FAILED(VariantChangeType(text.Ptr(), param.Ptr(), 0, VT_BSTR)))
        throw EPonderix(ParamError(index, "строку"));
    BSTR value = V_BSTR(text.Ptr());
    return std::wstring(value ? value : L"", SysStringLen(value));
}

int32_t T_vk_object::ParamAsInteger(int32_t index)
{
    TVariant param, number;
    if (!ReadParam(FParams, index, param) || FAILED(VariantChangeType(number.Ptr(), param.Ptr(), 0, VT_I4)))
        throw EPonderix(ParamError(index, "целое число"));
    return V_I4(number.Ptr());
}

double T_vk_object::AcquireWeight(const std::wstring& caption, const std::wstring& host, int32_t port,
                                  int32_t minimumKg)
{
    TWeightCallScope onlyCall;
    // Nothing of the window layer stays registered between calls (also when an error passes
    // through), so the host may unload the library once the call has returned.
    struct TWindowLayerScope {
        ~TWindowLayerScope() { ShutdownWindowLayer(); }
    } windowLayer;
    // The windows' client thread paces its display through synchronised calls to this, the
    // host's, thread: the dispatcher serves them during the modal show and lives exactly as
    // long as the windows, their timers and their thread.
    TDispatcher dispatcher;
    return RunWeightWindow(caption, host, port, MinimumTonnes(minimumKg));
}

double T_vk_object::RunWeightWindow(const std::wstring& caption, const std::wstring& host, int32_t port,
                                    double minimum)
{
    double result = -1;
    if (!caption.empty()) {
        TGlobalWindow<TfrmWeight> hold(frmWeight);
        auto form = std::make_unique<TfrmWeight>();
        frmWeight = form.get();
        form->SetCaption(caption);
        form->FMinWeight = minimum;
        form->FHost = A(host);
        form->FPort = static_cast<uint16_t>(port);
        if (form->StartClient() == -2) {
            result = -2;
            ShowWeightError(W(NoClientMessage(A(host), port)));
        } else if (form->ShowModal() == mrOk) {
            result = form->FWeight;
        }
    } else {
        TGlobalWindow<TfrmNoWin> hold(frmNoWin);
        auto form = std::make_unique<TfrmNoWin>();
        frmNoWin = form.get();
        form->FMinWeight = minimum;
        form->FHost = A(host);
        form->FPort = static_cast<uint16_t>(port);
        if (form->StartClient() == -2) {
            result = -2;
            ShowWeightError(W(NoClientMessage(A(host), port)));
        } else {
            form->ShowModal();
            // A show ended from outside (a close, a quit) before the window decided is a
            // window closed without accepting: no weight, and nothing to explain.
            if (form->FDecided) {
                result = form->FWeight;
                std::string refusal =
                    WaitVerdictMessage(result, form->FMinWeight, SystemDecimalSeparator(), A(host), port);
                if (!refusal.empty()) ShowWeightError(W(refusal));
            }
        }
    }
    return result;
}
