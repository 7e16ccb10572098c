// WE2110 indicator: it streams its display as text frames between a configurable start
// character (none when its code is 0) and an end mark of one or two configurable
// characters: the shown number, optionally a unit word (" KG", " LB", " T") and the letter
// "M" while the weight is unstable.
//
// Without a start mark a frame is whatever came since the previous end mark, so the text in
// front of the first end mark after the port opened, or after the buffer was emptied, may be
// the tail of a frame whose front was missed ("34 KG" of "  1234 KG"): it is dropped unread.
#pragma once
#include "server/drivers/FrameProtocol.h"

class TWE2110Protocol : public IFrameProtocol {
public:
    explicit TWE2110Protocol(const TPortSettings& settings);

    uint32_t TimeOutMs() const override { return FTimeOutMs; }
    std::string ExtractFrame(std::string& buffer) override;
    bool Accept(const std::string& frame) const override { return !frame.empty(); }
    std::optional<TFrameResult> Decode(const std::string& frame) override;
    size_t BufferBound() const override { return 17; }

    const std::string& StartChars() const { return FStartChars; }
    const std::string& EndChars() const { return FEndChars; }
    bool MotionEnabled() const { return FMotionEnabled; }

private:
    std::string ExtractWithStart(std::string& buffer);
    std::string ExtractWithoutStart(std::string& buffer);

    bool FMotionEnabled;
    uint32_t FTimeOutMs;
    std::string FStartChars;  // empty or one character
    std::string FEndChars;    // one or two characters
    bool FTailPossible = true;  // without a start mark: the next frame may be a tail
};
