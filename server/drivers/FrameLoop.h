// The frame loop of a driver thread, free of Win32 so that tests and fuzzers run the very
// same loop: cut frames from the receive buffer until a cut comes back empty, decode each
// frame that passes the model's accept test and hand its reading on in buffer order; frames
// that fail the test, and frames that give no reading, are dropped and the loop goes on.
//
// An empty cut that still removed bytes (a drop of noise, or an empty frame) ends the pass
// although more frames may be waiting behind it. The thread must then run another pass
// without waiting for received bytes; ProcessFramesPass() reports that case.
#pragma once
#include "server/drivers/FrameProtocol.h"

#include <optional>
#include <string>
#include <utility>

// One cut under the caller's buffer lock; `shrank` tells whether the buffer lost bytes.
inline std::string CutFrame(IFrameProtocol& protocol, std::string& buffer, bool& shrank)
{
    const size_t before = buffer.size();
    std::string frame = protocol.ExtractFrame(buffer);
    shrank = buffer.size() < before;
    return frame;
}

// One pass of the frame loop. `cut(bool& shrank)` takes the buffer lock and calls CutFrame;
// `publish(const TFrameResult&)` runs for every reading, outside the lock; `stop()` is asked
// before every cut, and a pass that sees it set ends at once, leaving the rest of the buffer
// (a line faster than the publish steps must not hold up a stop). Returns true when the pass
// ended on an empty cut that changed the buffer: run another pass.
template <class Cut, class Publish, class Stop>
bool ProcessFramesPass(IFrameProtocol& protocol, Cut&& cut, Publish&& publish, Stop&& stop)
{
    for (;;) {
        if (stop())
            return false;
        bool shrank = false;
        std::string frame = cut(shrank);
        if (frame.empty())
            return shrank;
        if (!protocol.Accept(frame))
            continue;
        // A frame whose number cannot be read is no reading: nothing is published.
        if (std::optional<TFrameResult> reading = protocol.Decode(frame))
            publish(*reading);
    }
}

// The same pass for a loop that is never stopped from outside.
template <class Cut, class Publish>
bool ProcessFramesPass(IFrameProtocol& protocol, Cut&& cut, Publish&& publish)
{
    return ProcessFramesPass(protocol, std::forward<Cut>(cut), std::forward<Publish>(publish),
                             [] { return false; });
}
