#pragma once

#include <cstdint>

// The part of a file a lane plays, in frames at the file's own rate (one
// frame = one sample per channel): a track of a single-file album, or the
// whole file. A plain value, passed from the Player to the engine.
struct FrameSpan {
    uint64_t start = 0;
    uint64_t end = 0;  // one past the last frame; 0 = to the end of the file

    bool isWholeFile() const { return start == 0 && end == 0; }

    friend bool operator==(const FrameSpan &, const FrameSpan &) = default;
};
