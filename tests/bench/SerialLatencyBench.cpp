// How long a frame takes from its last byte on the serial line to the driver's publish step
// on the main thread, measured on a real COM port pair under Wine. Prints figures, asserts
// nothing. Run through tests/bench/bench_server.py latency, which links the connected
// pseudo-terminals COM10 and COM11 (the indicator writes on COM10, the driver reads COM11).
//
// usage: serial_latency_bench.exe [FRAMES]   (default 200)
//
// The driver writes this program's slot arrays; its publish sink computes the totals as the
// server's does and notes the time of each publish step.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/DMUConfig.h"
#include "tests/win/common/MessagePump.h"
#include "server/PortSettings.h"
#include "server/drivers/CommHardThread.h"
#include "win/SerialPort.h"
#include "win/TrayIcon.h"
#include "win/WinApp.h"

namespace {

RBlockControl BlockControl;
TCriticalSection SlotLock;
std::vector<LARGE_INTEGER> PublishTimes;

void NotePublish()
{
    TLockGuard guard(SlotLock);
    TCommHardThread::UpdateTotals(BlockControl);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    PublishTimes.push_back(now);
}

double Ms(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// A БУ-4263-М response: "#", C, L, H, S, "$"; the reading is L + 256 H.
std::string BUFrame(int reading)
{
    std::string f = "#J";
    f += static_cast<char>(reading & 0xFF);
    f += static_cast<char>((reading >> 8) & 0xFF);
    f += '\0';
    f += '$';
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    TApplication app(GetModuleHandleW(nullptr));
    BlockControl.Count = 1;
    BlockControl.Weights.assign(1, 0.0);
    BlockControl.Connected.assign(1, 0);
    BlockControl.Motions.assign(1, 0);

    TComPort unit;
    unit.SetPort(L"COM10");
    unit.SetBaudRate(9600);
    if (!unit.Open()) {
        std::fprintf(stderr, "COM10 does not open (error %lu): run through bench_server.py latency\n",
                     static_cast<unsigned long>(unit.LastError()));
        return 2;
    }
    auto driver = CreateCommHardThread(htBU4263Mx, TDriverSlot{&BlockControl, &SlotLock, 0}, NotePublish, 11,
                                       TPortSettings("BU4253MX_TIME_OUT=0"));
    if (!driver || !driver->OpenPort()) {
        std::fprintf(stderr, "the driver could not open COM11\n");
        return 2;
    }

    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < frames; ++i) {
        size_t before = PublishTimes.size();
        if (!unit.WriteStr(BUFrame(i % 30000))) {   // returns when the bytes are out
            std::fprintf(stderr, "writing to COM10 failed\n");
            return 2;
        }
        LARGE_INTEGER sent;
        QueryPerformanceCounter(&sent);
        if (pump::PumpUntil([&] { return PublishTimes.size() > before; }, 3000))
            latencies.push_back(Ms(sent, PublishTimes.back()));
        else
            ++lost;
        pump::Pump(20);   // the frames stay apart: each is measured on its own
    }
    driver.reset();

    if (latencies.empty()) {
        std::printf("serial latency: no frame was published out of %d\n", frames);
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    std::printf("serial latency, last byte written to publish step, %zu frames (%d not published within 3 s): "
                "min %.2f ms, median %.2f ms, 90%% %.2f ms, max %.2f ms\n",
                latencies.size(), lost, latencies.front(), at(0.5), at(0.9), latencies.back());
    return 0;
}
