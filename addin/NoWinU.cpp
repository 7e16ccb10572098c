// PLACEHOLDER wait window. Behaviour the tests rely on: StartClient answers -2 for the
// host "unarmable.invalid", throws for "throw.invalid", else 0; the modal show then ends at
// once with FWeight = the number after "verdict:" in the host (e.g. "verdict:-5",
// "verdict:0.75"), or -3 (no connection) for any other host.
#include "addin/NoWinU.h"

#include <cstdlib>

#include "common/PxError.h"
#include "win/WinText.h"

TfrmNoWin* frmNoWin = nullptr;

TfrmNoWin::TfrmNoWin()
    : TForm(nullptr, L"Получаю вес от сервера...", 231, 53, TFormBorder::Dialog, TFormPosition::ScreenCenter,
            L"TfrmNoWin", CS_NOCLOSE)
{
    FInfo = Add<TLabel>(TBounds{8, 8, 215, 37}, L".");
}

int32_t TfrmNoWin::StartClient()
{
    if (FHost == "unarmable.invalid") return -2;
    if (FHost == "throw.invalid") throw EPonderix("Окно ожидания не может начать работу.");
    FInfo->SetText(W(FHost) + L":" + std::to_wstring(FPort));
    const std::string verdict = "verdict:";
    FWeight = FHost.rfind(verdict, 0) == 0 ? std::strtod(FHost.c_str() + verdict.size(), nullptr) : -3;
    // The decision is already taken: the modal show ends with its first message.
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
    return 0;
}
