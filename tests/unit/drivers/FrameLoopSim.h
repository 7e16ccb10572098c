// Feeds received chunks through the driver thread's own frame loop (ProcessFramesPass of
// FrameLoop.h), for tests and fuzzers: chunks are appended to the buffer, and the loop cuts
// frames until a cut comes back empty, decoding every accepted frame in buffer order and
// recording its reading, if it has one.
// Between chunks the thread keeps looking at its buffer, so Feed() runs passes until one
// ends with nothing more to cut.
#pragma once
#include "server/PortSettings.h"
#include "server/drivers/FrameLoop.h"
#include "server/drivers/FrameProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TPublished {
    double Weight = 0.0;
    std::optional<bool> Motion;
};

class TFrameLoopSim {
public:
    explicit TFrameLoopSim(IFrameProtocol& protocol) : Protocol(protocol) {}

    // One pass of the driver's frame loop; true when another pass may cut more.
    bool Cycle()
    {
        return ProcessFramesPass(
            Protocol,
            [&](bool& shrank) {
                std::string frame = CutFrame(Protocol, Buffer, shrank);
                if (!frame.empty() && !Protocol.Accept(frame))
                    ++Dropped;
                return frame;
            },
            [&](const TFrameResult& result) { Published.push_back({result.Weight, result.Motion}); });
    }

    // The thread keeps running passes while they make progress.
    void Settle()
    {
        while (Cycle()) {
        }
    }

    void Feed(std::string_view chunk)
    {
        Buffer.append(chunk);
        Settle();
    }

    void FeedBytewise(std::string_view bytes)
    {
        for (char c : bytes)
            Feed(std::string_view(&c, 1));
    }

    std::vector<double> Weights() const
    {
        std::vector<double> weights;
        for (const TPublished& p : Published)
            weights.push_back(p.Weight);
        return weights;
    }

    IFrameProtocol& Protocol;
    std::string Buffer;
    std::vector<TPublished> Published;
    int Dropped = 0;
};

// A protocol of `model` configured from settings lines separated by ";" ("A=1;B=2").
inline std::unique_ptr<IFrameProtocol> MakeProtocol(int model, std::string_view config)
{
    std::string text(config);
    for (char& c : text)
        if (c == ';')
            c = '\n';
    return CreateFrameProtocol(model, TPortSettings(text));
}
