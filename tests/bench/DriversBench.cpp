// Decode throughput of the seven indicator protocols: a stream of typical frames is fed in
// 64-byte receive chunks through the frame loop (cut, accept, decode). Prints bytes per
// second, readings per second and the multiple of a 38400-baud line (3840 bytes per second).
// The loop is the driver thread's own (FrameLoop.h). Each row bears the model's name from the
// server's table of model names (the port dialog's).
#include "server/PortSettings.h"
#include "server/drivers/FrameLoop.h"
#include "server/drivers/FrameProtocol.h"
#include "server/ui/AddEditCOMModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

// The model's name from the server's table, in UTF-8 for the console, without the words
// "Модуль весов " ("weighing module") that every name begins with.
std::string ModelName(int model)
{
    std::wstring_view name = ModelNames[model].TabText;
    constexpr std::wstring_view common = L"Модуль весов ";
    if (name.starts_with(common))
        name.remove_prefix(common.size());
    std::string utf8;
    for (wchar_t c : name) {
        const auto u = static_cast<uint32_t>(c);   // the names hold no surrogate pairs
        if (u < 0x80) {
            utf8 += static_cast<char>(u);
        } else if (u < 0x800) {
            utf8 += static_cast<char>(0xC0 | u >> 6);
            utf8 += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | u >> 12);
            utf8 += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}

std::string Stream(int model)
{
    std::string s;
    char text[64];
    for (int i = 0; i < 2000; ++i) {
        int w = (i * 37) % 20000;
        switch (model) {
        case htBU4263Mx:
            s += std::string{'#', 'J', static_cast<char>(w & 0xFF), static_cast<char>(w >> 8), 0, '$'};
            break;
        case htWE2110:
            std::snprintf(text, sizeof text, "\x02%7d KG%s\x03", w, i % 7 ? "" : " M");
            s += text;
            break;
        case htCasCI:
            std::snprintf(text, sizeof text, "%s,GS,+%8d kg\r\n", i % 7 ? "ST" : "US", w);
            s += text;
            break;
        case htMicrosim:
            std::snprintf(text, sizeof text, "01%3d.%03d%cBT \r\n", w / 1000, w % 1000, i % 7 ? ' ' : '?');
            s += text;
            break;
        case htTenzo: {
            int d[5] = {w / 10000 % 10, w / 1000 % 10, w / 100 % 10, w / 10 % 10, w % 10};
            s += static_cast<char>(d[4] << 4 | 0xE);
            s += static_cast<char>(d[2] << 4 | d[3]);
            s += static_cast<char>(d[0] << 4 | d[1]);
            break;
        }
        case htFlintec:
            std::snprintf(text, sizeof text, "\x02" "3%c %06dkg  00\r", i % 7 ? ' ' : '(', w);
            s += text;
            break;
        case htRiceLake:
            std::snprintf(text, sizeof text, "\x02%6d.%dKG%c\r", w / 10, w % 10, i % 7 ? ' ' : 'M');
            s += text;
            break;
        }
    }
    return s;
}

void BM_Decode(benchmark::State& state, int model)
{
    const std::string stream = Stream(model);
    TPortSettings settings("BU4263MX_MOTION=1\r\nTENZO_BU4263_MOTION=1\r\nWE2110_MOTION=1\r\n"
                           "CAS_MOTION=1\r\nMICROSIM_0601_MOTION=1\r\nFLINTEC_FT_MOTION=1\r\n"
                           "RICELAKE_MOTION=1\r\n");
    size_t frames = 0;
    for (auto _ : state) {
        std::unique_ptr<IFrameProtocol> protocol = CreateFrameProtocol(model, settings);
        std::string buffer;
        double sink = 0;
        auto cut = [&](bool& shrank) { return CutFrame(*protocol, buffer, shrank); };
        auto publish = [&](const TFrameResult& reading) {
            sink += reading.Weight;
            ++frames;
        };
        for (size_t pos = 0; pos < stream.size(); pos += 64) {
            buffer.append(stream, pos, 64);
            // The driver thread runs passes until one ends with nothing more to cut.
            while (ProcessFramesPass(*protocol, cut, publish)) {
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    const double bytes = static_cast<double>(stream.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x38400baud"] = benchmark::Counter(bytes / 3840.0, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

} // namespace

// The console table with the names' columns counted in characters: the library pads the name
// column by bytes, and each Cyrillic letter takes two in UTF-8.
class TUtf8ConsoleReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

protected:
    void PrintRunData(const Run& report) override
    {
        const std::string name = report.benchmark_name();
        auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
        const auto extra = static_cast<size_t>(std::count_if(name.begin(), name.end(), continuation));
        name_field_width_ += extra;
        ConsoleReporter::PrintRunData(report);
        name_field_width_ -= extra;
    }
};

int main(int argc, char** argv)
{
    for (int model = htBU4263Mx; model <= htRiceLake; ++model) {
        const std::string name = "BM_Decode/" + ModelName(model);
        benchmark::RegisterBenchmark(name.c_str(), BM_Decode, model)->Unit(benchmark::kMicrosecond);
    }
    // The table above in place of the library's own console output; other formats as asked.
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console")
            console = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (console) {
        TUtf8ConsoleReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Color
                                                              : benchmark::ConsoleReporter::OO_None);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
