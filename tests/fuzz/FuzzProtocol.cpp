// libFuzzer target for one indicator protocol (chosen at build time by PX_FUZZ_MODEL): the
// input configures the model's settings, then arrives as chunks of random bytes that go
// through the frame loop exactly as the driver thread runs it. Any crash, undefined
// behaviour, a buffer that outgrows the model's bound, or a weight that is no number
// aborts.
#include "server/PortSettings.h"
#include "server/drivers/FrameProtocol.h"
#include "server/drivers/FrameLoop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#ifndef PX_FUZZ_MODEL
#error "PX_FUZZ_MODEL must name the model number"
#endif

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A character code for WE2110's marks: mostly the usual ones, sometimes any byte.
int MarkCode(uint8_t b)
{
    static const int usual[] = {0, 2, 3, 10, 13, 124, 2, 3};
    return b < 200 ? usual[b % 8] : b - 200;
}

TPortSettings Settings(const uint8_t* cfg)
{
    TPortSettings s;
    auto num = [&](const char* key, int value) { s.Add(key, std::to_string(value)); };
    switch (PX_FUZZ_MODEL) {
    case htBU4263Mx:
        s.Add("BU4263MX_MOTION", cfg[0] & 1 ? "1" : "0");
        num("BU4253MX_ARRAY_COUNT", cfg[1] % 14 - 2);
        num("BU4253MX_DIFFERENCE", (cfg[2] - 16) * 10);
        num("BU4253MX_FLOAT", cfg[3] % 4);
        break;
    case htWE2110:
        s.Add("WE2110_MOTION", cfg[0] & 1 ? "1" : "0");
        num("WE2110_ST_CHR", MarkCode(cfg[1]));
        num("WE2110_END_CH1", MarkCode(cfg[2]));
        num("WE2110_END_CH2", MarkCode(cfg[3]) & (cfg[0] & 2 ? 0xFF : 0));
        break;
    case htCasCI:
        s.Add("CAS_MOTION", cfg[0] & 1 ? "1" : "0");
        break;
    case htMicrosim:
        s.Add("MICROSIM_0601_MOTION", cfg[0] & 1 ? "1" : "0");
        num("MICROSIM_0601_BAUD_RATE", cfg[1]);
        break;
    case htTenzo:
        s.Add("TENZO_BU4263_MOTION", cfg[0] & 1 ? "1" : "0");
        num("TENZO_BU4263_ARRAY_COUNT", cfg[1] % 14 - 2);
        num("TENZO_BU4263_DIFFERENCE", (cfg[2] - 16) * 10);
        num("TENZO_BU4263_FLOAT", cfg[3] % 4);
        break;
    case htFlintec:
        s.Add("FLINTEC_FT_MOTION", cfg[0] & 1 ? "1" : "0");
        num("FLINTEC_FT_ED", cfg[1] % 3);
        break;
    case htRiceLake:
        s.Add("RICELAKE_MOTION", cfg[0] & 1 ? "1" : "0");
        break;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    std::unique_ptr<IFrameProtocol> protocol = CreateFrameProtocol(PX_FUZZ_MODEL, Settings(data));
    Check(protocol != nullptr, "protocol");
    const size_t bound = protocol->BufferBound();
    data += 4;
    size -= 4;

    std::string buffer;
    while (size > 0) {
        // One length byte, then a chunk of up to 64 bytes as one receive event delivers it.
        size_t chunk = std::min<size_t>(data[0] % 64 + 1, size - 1);
        ++data;
        --size;
        buffer.append(reinterpret_cast<const char*>(data), chunk);
        data += chunk;
        size -= chunk;

        // The thread's passes until one ends with nothing more to cut.
        auto cut = [&](bool& shrank) {
            const size_t length = buffer.size();
            std::string frame = CutFrame(*protocol, buffer, shrank);
            Check(buffer.size() <= bound + chunk, "buffer within bound plus one chunk");
            Check(buffer.size() + frame.size() <= length, "a cut only removes bytes");
            return frame;
        };
        auto publish = [](const TFrameResult& result) {
            Check(std::isfinite(result.Weight), "weight is a number");
        };
        while (ProcessFramesPass(*protocol, cut, publish)) {
        }
        Check(buffer.size() <= bound, "settled buffer within bound");
    }
    return 0;
}
