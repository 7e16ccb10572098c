// libFuzzer target for the add-in's reading of the weight stream: the input is a series of
// received chunks (raw bytes, packets the fuzzer's own text enciphered as the server does,
// or floods of one chunk repeated) that go through the keep-alive filter, the receive
// buffer, the framing and the display step exactly as the client thread runs them, with
// not-connected steps in between. Any crash, undefined behaviour, a buffer above its cap,
// or a label whose colour and text disagree with the flags aborts.
#include "addin/ClientWatchdog.h"
#include "addin/WeightDisplay.h"
#include "addin/WeightVerdict.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

const TLocalDate Today{2026, 3, 14};
const TLocalDate Tomorrow{2026, 3, 15};

struct TClientSide {
    TCryptLib Crypt;
    TDisplayState State;
    std::string Buffer;
    std::string Caption = ".";
    TClientSide() { Crypt.SetMultKey(WeightMultKey); }
};

void CheckShown(const TClientSide& c, const TShow& show)
{
    const bool valid = IsValidWeight(show.Text);
    switch (show.Colour) {
    case TWeightColour::WindowText:
        Check(c.State.Online && !c.State.Motion && valid, "window text only for a stable number online");
        break;
    case TWeightColour::Gray:
        Check(c.State.Online && c.State.Motion && valid, "gray only for a moving number online");
        break;
    case TWeightColour::Maroon:
        Check(show.Text == "--,--" || (show.Text == "0,00" && !c.State.Online && !c.State.Motion) ||
                  (!c.State.Online && valid),
              "maroon only for no number, no messages or not online");
        break;
    case TWeightColour::Silver:
        Check(false, "silver only while not connected");
        break;
    }
    Check(c.State.MissCount >= 0, "miss count");

    // What the windows would decide on this label.
    const TVerdict v = CheckWeight({true, c.State.Online, c.State.Motion, show.Text, 0.5});
    if (v.Code == 0)
        Check(std::isfinite(v.Weight) && v.Weight >= 0.5, "accepted weight is a number at the minimum or above");
    else
        Check(v.Code >= wrBelowMinimum && v.Code <= wrNoUnits && !WeightWindowMessage(v.Code, 0.5, ',').empty(),
              "refusal with its text");
}

void ConnectedStep(TClientSide& c)
{
    const std::string frame = ExtractFrame(c.Buffer);
    Check(c.Buffer.size() <= ReceiveBufferCap, "buffer within its cap after framing");
    Check(frame.find_first_of("{}") == std::string::npos, "a frame holds no brace");
    const std::optional<TShow> show = DisplayFrame(c.State, frame, c.Crypt, Today);
    if (show) {
        CheckShown(c, *show);
        c.Caption = show->Text;
    }
}

void Receive(TClientSide& c, const std::string& chunk)
{
    if (IsKeepAliveChunk(chunk))
        return;
    AppendChunk(c.Buffer, chunk);
    Check(c.Buffer.size() <= ReceiveBufferCap, "buffer within its cap after a chunk");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The server's date: the client's own, or the next day's (packets it cannot read).
    const TLocalDate& serverDay = data[0] & 1 ? Tomorrow : Today;
    ++data;
    --size;

    TClientSide client;
    TCryptLib server;
    server.SetMultKey(WeightMultKey);
    while (size > 0) {
        // One control byte: length 1..32, what the chunk is (bits 5-6), a display step after it (bit 7).
        const uint8_t control = data[0];
        const size_t length = std::min<size_t>(control % 32 + 1, size - 1);
        const std::string bytes(reinterpret_cast<const char*>(data + 1), length);
        data += length + 1;
        size -= length + 1;

        switch ((control >> 5) & 3) {
        case 0:   // raw bytes
            Receive(client, bytes);
            break;
        case 1:   // a packet of the server, its text from the input
            SetDailyKey(server, serverDay);
            Receive(client, "{" + server.EncryptString(bytes) + "}");
            break;
        case 2: {   // a flood: the chunk many times over in one read
            std::string flood;
            for (int i = 0; i < 300; ++i)
                flood += bytes;
            Receive(client, flood);
            break;
        }
        case 3: {   // a display step while not connected
            const TShow show = WaitingDisplay(client.State, client.Caption);
            Check(show.Colour == TWeightColour::Silver && !client.State.Online && !client.State.Motion,
                  "waiting is silver with the flags clear");
            Check(show.Text.size() >= 1 && show.Text.size() <= 11 &&
                      show.Text.find_first_not_of('.') == std::string::npos,
                  "one to eleven dots");
            client.Caption = show.Text;
            continue;
        }
        }
        if (control & 0x80)
            ConnectedStep(client);
    }
    return 0;
}
