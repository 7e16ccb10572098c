// PLACEHOLDER weight window. Behaviour the tests rely on: StartClient answers -2 for the
// host "unarmable.invalid", throws for "throw.invalid", else 0 and shows "host:port" in a
// label; "Принять" accepts FMinWeight as the weight (mrOk), "Отмена", Esc or the close box
// give mrCancel.
#include "addin/WeightU.h"

#include "common/PxError.h"
#include "win/WinText.h"

TfrmWeight* frmWeight = nullptr;

TfrmWeight::TfrmWeight()
    : TForm(nullptr, L"", 321, 158, TFormBorder::Dialog, TFormPosition::ScreenCenter, L"TfrmWeight")
{
    FTarget = Add<TLabel>(TBounds{8, 8, 305, 73}, L".");
    auto* ok = Add<TButton>(TBounds{150, 125, 75, 25}, L"Принять");
    ok->OnClick = [this] {
        FWeight = FMinWeight;
        SetModalResult(mrOk);
    };
    auto* cancel = Add<TButton>(TBounds{238, 125, 75, 25}, L"Отмена");
    cancel->SetModalResult(mrCancel);
    SetDefaultButton(ok);
    SetCancelButton(cancel);
}

int32_t TfrmWeight::StartClient()
{
    if (FHost == "unarmable.invalid") return -2;
    if (FHost == "throw.invalid") throw EPonderix("Окно веса не может начать работу.");
    FTarget->SetText(W(FHost) + L":" + std::to_wstring(FPort));
    return 0;
}
