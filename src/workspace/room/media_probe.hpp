#pragma once
// What the classroom media check reads of a room view's call and board in one go.
#include <cstdint>
#include <string>

namespace workspace::room {

struct MediaProbe {
    std::uint64_t phase = 0;   // the call's status "phase" (2: in the room)
    std::uint64_t frames = 0;  // highest frame sequence number cached of another user
    std::uint64_t audio = 0;   // status "decodedAudioFrames"
    bool peer = false;         // status "remotePresent"
    std::string notice;        // the room view's call notice
};

struct InkSummary {
    std::uint64_t strokes = 0;
    bool gesture = false;          // a pointer gesture runs on the board
    std::uint64_t visible = 0;     // strokes whose frame the board can compute now
};

}  // namespace workspace::room
