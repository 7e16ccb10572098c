// The wait window: layout, client start and the timer's verdict.
#include "addin/NoWinU.h"

#include <exception>

#include "addin/ClientTCPThreadT.h"
#include "addin/WeightVerdict.h"
#include "win/WinText.h"

TfrmNoWin* frmNoWin = nullptr;

namespace {
const int kWidth = 231;
const int kHeight = 53;
const UINT kTickMs = 350;
}  // namespace

TfrmNoWin::TfrmNoWin()
    : TForm(nullptr, L"Получаю вес от сервера...", kWidth, kHeight, TFormBorder::Dialog,
            TFormPosition::ScreenCenter, L"TfrmNoWin", CS_NOCLOSE)
{
    // A tool window's small caption and no border icons at all: no system menu, no close box.
    HWND h = Handle();
    SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) & ~WS_SYSMENU);
    SetWindowLongW(h, GWL_EXSTYLE, (GetWindowLongW(h, GWL_EXSTYLE) & ~WS_EX_DLGMODALFRAME) | WS_EX_TOOLWINDOW);
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetClientSize(kWidth, kHeight);   // the frame changed; centres again
    SetTopMost(true);

    const TBounds labelArea{8, 14, kWidth - 16, 24};
    InfoLabel = Add<TLabel>(labelArea, L".");
    InfoLabel->SetAutoSize(false);
    InfoLabel->SetBounds(labelArea);   // a label sizes itself to its text until told not to
    InfoLabel->SetAlignment(TAlignment::Center);
    InfoLabel->SetFont(TFontSpec{L"MS Sans Serif", 19, true, false, false, RGB(192, 192, 192)});

    Timer = std::make_unique<TTaggedTimer>([this] { TimerTimer(); });
    Timer->SetInterval(kTickMs);
}

TfrmNoWin::~TfrmNoWin()
{
    // No tick may decide while the thread is being stopped.
    Timer->SetEnabled(false);
    delete ClientTCPThread;
    ClientTCPThread = nullptr;
}

int32_t TfrmNoWin::StartClient()
{
    InfoLabel->SetText(L".");
    ClientTCPThread = new TClientTCPThread(FHost, FPort, InfoLabel);
    return ClientTCPThread->Connect() ? 0 : wrNoClient;
}

void TfrmNoWin::FormShow()
{
    if (!StartTick()) Decide();
}

bool TfrmNoWin::StartTick()
{
    try {
        Timer->SetEnabled(true);
        return true;
    } catch (const std::exception& e) {
        // The session has no timer to spare: no later tick would come. Said once, to the
        // debugger; the user sees the verdict's own message.
        OutputDebugStringA((std::string("Ponderix: the wait window's tick cannot run: ") + e.what() + "\n").c_str());
        return false;
    }
}

void TfrmNoWin::TimerTimer()
{
    Timer->SetEnabled(false);
    const TWeightCheck state = StateNow();
    if (!WaitTickDecides(Timer->Tag, state.Connected, state.Online, state.Motion)) {
        ++Timer->Tag;
        if (StartTick()) return;
    }
    Decide();
}

TWeightCheck TfrmNoWin::StateNow() const
{
    const TClientTCPThread* client = ClientTCPThread;
    return TWeightCheck{client && client->Connected(), client && client->Online(), client && client->Motion(), {},
                        FMinWeight};
}

void TfrmNoWin::Decide()
{
    // The checks of an acceptance on the state as it is now. A tick that could not re-arm
    // decides on a state that was not good, so its verdict is a refusal.
    const std::string caption = A(InfoLabel->Text());
    TWeightCheck check = StateNow();
    check.Caption = caption;
    const TVerdict verdict = CheckWeight(check);
    FDecided = true;
    if (verdict.Code < 0) {
        FWeight = verdict.Code;
        SetModalResult(mrCancel);
    } else {
        FWeight = verdict.Weight;
        SetModalResult(mrOk);
    }
}

LRESULT TfrmNoWin::WndProc(UINT msg, WPARAM wp, LPARAM lp)
{
    // The show event: the window is about to become visible.
    if (msg == WM_SHOWWINDOW && wp) FormShow();
    return TForm::WndProc(msg, wp, lp);
}
