#pragma once

#include <cstdint>

// Where the level meter hears what the default output device plays (the
// sound server's monitor of it). Used only by the level meter's thread: open,
// then read until it fails or the meter leaves capture, then close.
class ILevelCapture {
public:
    // One read's worth of audio, as sums of squares in −1…1 units.
    struct Block {
        double sumLeft = 0;
        double sumRight = 0;
        uint64_t frames = 0;  // 0: the block was digital silence (adds nothing)
    };

    virtual ~ILevelCapture() = default;
    // Connects to the default device's monitor. Blocks for the connection;
    // false (after a "[WasapiLevelMeter]" warning) when there is none.
    virtual bool open() = 0;
    // Blocks until 20 ms of audio have arrived and sums them; false when the
    // capture failed (the meter then stops capturing).
    virtual bool read(Block &block) = 0;
    virtual void close() = 0;
};
