#pragma once

#include <QString>
#include <cstdint>

// The format asked of an output device and the one it settled on.
struct OutputFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint32_t sampleFormat = 0;  // 0 = 16-bit, 1 = 24-bit, 2 = 32-bit; anything else counts as 24-bit

    bool operator==(const OutputFormat &) const = default;
};

// Where the native engine's finished PCM goes: a device that takes interleaved
// integer frames in exactly the negotiated format, through a ring of a few device
// periods that an output thread of the backend drains.
//
// Threads: the Player's thread calls open, start, pause, stop, flush and close;
// the output pump calls write from its own thread; interruptWrite may come from
// any thread. Failures are small integer codes (0 = success), never exceptions.
class IAudioOutputBackend {
public:
    // Called on a backend thread on device trouble (code 4: a period could not be
    // handed to the device, 5: the stream could not start, 6: the device is gone
    // and the output thread has ended; only close or a new open helps then).
    // Must not block.
    using EventCallback = void (*)(int32_t code, void *opaque);

    // What write reports.
    static constexpr int32_t kWriteDone = 0;         // every frame is in the ring
    static constexpr int32_t kWriteInterrupted = 1;  // interruptWrite, stop, flush or close ended it; the rest is dropped

    virtual ~IAudioOutputBackend() = default;

    // Opens the device with exactly `request` (no conversion anywhere below).
    // 0 on success; 1 no device, 2 format refused, 3 device setup failed,
    // 5 other device failure. Blocks only for the device open itself.
    virtual int32_t open(const OutputFormat &request) = 0;
    // One device period in frames (0 before a successful open).
    virtual uint32_t bufferFrameCount() const = 0;
    virtual OutputFormat format() const = 0;

    // Copies frames × bytes-per-frame bytes into the ring, waiting while it is
    // full (also while the output is paused). Returns kWriteInterrupted, with the
    // rest dropped, when interruptWrite is in force or when stop, flush or close
    // empties the ring during the call. Single writer.
    virtual int32_t write(const void *data, uint32_t frames) = 0;
    // Makes every current and future write return at once until
    // clearWriteInterrupt; how the pump's stop gets out of a write that waits on a
    // paused output.
    virtual void interruptWrite() = 0;
    virtual void clearWriteInterrupt() = 0;

    // Starts the stream, then the output thread; 0, or 5 (and the callback
    // with 5) when the device cannot start, with no output thread left running.
    virtual int32_t start() = 0;
    // Stops the output thread and the stream, empties the ring (the writer is told
    // through kWriteInterrupted, so no half block survives) and writes the
    // diagnostic file. 0.
    virtual int32_t stop() = 0;
    // Like stop, but keeps every byte that has not been played: a later start goes
    // on with the first frame that was not heard. 0.
    virtual int32_t pause() = 0;
    // Drops what waits in the ring, and what the device still holds, without
    // stopping (used at a seek; also while paused). Safe while the output runs.
    virtual void flush() = 0;
    // True when everything written so far has left the ring and the device has
    // had the periods it needs to sound it (a running output only).
    virtual bool playedOut() const = 0;
    // Frames waiting in the ring.
    virtual uint64_t queuedFrames() const = 0;
    // Frames of written audio handed to the device since open (silence put in
    // for an under-run does not count; what a flush dropped never gets there),
    // and how many of them the device has sounded by now: playedFrames minus
    // what its own buffer still holds. Any thread; both only grow until the
    // next open.
    virtual uint64_t playedFrames() const = 0;
    virtual uint64_t heardFrames() const = 0;

    virtual void setEventCallback(EventCallback callback, void *opaque) = 0;
    // stop, then releases the device.
    virtual void close() = 0;
    virtual QString name() const = 0;
};
