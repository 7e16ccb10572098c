// The client thread. FLock guards only the received text, between the receive handler and
// the framing; both run on the caller's thread today, and the lock keeps it right should a
// receive ever come from elsewhere. The pacing thread never touches anything but
// FStopping and FWake: the display step is a synchronised call.
#include "addin/ClientTCPThreadT.h"
#include <exception>
#include "common/DailyKey.h"
#include "win/Forms.h"
#include "win/WinText.h"

TClientTCPThread* ClientTCPThread = nullptr;

namespace {
constexpr DWORD StepPauseMs = 300;

COLORREF ColourOf(TWeightColour colour)
{
    switch (colour) {
    case TWeightColour::Silver:
        return RGB(192, 192, 192);
    case TWeightColour::Maroon:
        return RGB(128, 0, 0);
    case TWeightColour::Gray:
        return RGB(128, 128, 128);
    case TWeightColour::WindowText:
        break;
    }
    return CLR_DEFAULT;          // the label paints it in the system's window-text colour
}
}

TClientTCPThread::TClientTCPThread(const std::string& host, uint16_t port, TLabel* label, UINT watchdogMs)
    : FLabel(label),
      FCrypt(std::make_unique<TCryptLib>()),
      FClient(std::make_unique<TClientTCP>(host, port, watchdogMs)),
      FWake(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    FCrypt->SetMultKey(WeightMultKey);
    FClient->OnReceive = [this](TClientTCP& sender, const std::string& chunk) { ClientReceive(sender, chunk); };
    FClient->OnConnect = [this](TClientTCP&) { StartAfresh(); };
    FClient->OnDisconnect = [this](TClientTCP&) { StartAfresh(); };
    FClient->AllowReading(ReadPerStep);
    Start();
}

TClientTCPThread::~TClientTCPThread()
{
    FStopping = true;
    if (FWake)
        SetEvent(FWake.Get());
    FClient->OnConnect = nullptr;
    FClient->OnDisconnect = nullptr;
    FClient->Disconnect();
    WaitFor();                   // serves a display step the thread is waiting for
    FCrypt.reset();
    FClient.reset();
    FWake.Reset();
    if (ClientTCPThread == this)
        ClientTCPThread = nullptr;
}

bool TClientTCPThread::Connect()
{
    try {
        FClient->Connect();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

size_t TClientTCPThread::BufferedBytes()
{
    TLockGuard guard(FLock);
    return FBuffer.size();
}

void TClientTCPThread::Execute()
{
    while (!Terminated()) {
        if (FStopping) {
            Terminate();
            break;
        }
        try {
            Synchronize([this] { UpdateDisplay(); });
        } catch (const std::exception&) {
            // A failed step costs only this step.
        }
        if (FWake)
            WaitForSingleObject(FWake.Get(), StepPauseMs);
        else
            Sleep(StepPauseMs);
    }
}

void TClientTCPThread::ClientReceive(TClientTCP&, const std::string& chunk)
{
    TLockGuard guard(FLock);
    try {
        AppendChunk(FBuffer, chunk);   // keeps only the newest ReceiveBufferCap bytes
    } catch (const std::exception&) {
        // Out of memory: this chunk is lost, the stream goes on.
    }
}

void TClientTCPThread::StartAfresh()
{
    {
        TLockGuard guard(FLock);
        FBuffer.clear();
    }
    FDisplay = TDisplayState{};
    ShowWaiting();
}

std::string TClientTCPThread::ExtractFrame()
{
    TLockGuard guard(FLock);
    try {
        return ::ExtractFrame(FBuffer);
    } catch (const std::exception&) {
        return {};               // counts as a step without a frame
    }
}

void TClientTCPThread::UpdateDisplay()
{
    // A step that was waiting when the destructor began runs inside its WaitFor, after the
    // connection was closed: it must not open a new one (nor renew the reading, nor paint)
    // just before the client goes.
    if (FStopping)
        return;
    // The next period's reading, however this step ends (a display step that throws must not
    // stop the reading for good); what waited for it is read then, for the next step.
    struct TReadingRenewal {
        TClientTCP& Client;
        ~TReadingRenewal()
        {
            try {
                Client.AllowReading(ReadPerStep);
            } catch (const std::exception&) {
                // What the reading delivered is lost; the next step allows it again.
            }
        }
    } renewal{*FClient};
    // A watchdog whose timer could not be started left the connection closed: each step
    // tries again, so the client recovers once the session has timers to spare.
    if (FClient->WatchdogFailed()) {
        try {
            FClient->Connect();
        } catch (const std::exception&) {
            // Still none: the window goes on showing the lost connection.
        }
    }
    if (!FClient->Connected()) {
        ShowWaiting();
    } else {
        std::string frame = ExtractFrame();
        if (std::optional<TShow> show = DisplayFrame(FDisplay, frame, *FCrypt, LocalToday()))
            ShowValue(show->Colour, show->Text);
    }
}

void TClientTCPThread::ShowWaiting()
{
    std::string caption = FLabel ? A(FLabel->Text()) : std::string();
    TShow show = WaitingDisplay(FDisplay, caption);
    ShowValue(show.Colour, show.Text);
}

void TClientTCPThread::ShowValue(TWeightColour colour, const std::string& text)
{
    if (!FLabel)
        return;
    TFontSpec font = FLabel->Font();
    if (font.Color != ColourOf(colour)) {
        font.Color = ColourOf(colour);
        FLabel->SetFont(font);
    }
    FLabel->SetText(W(text));
}
