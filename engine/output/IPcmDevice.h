#pragma once

#include "engine/output/IAudioOutputBackend.h"

#include <QString>
#include <cstdint>
#include <poll.h>

// The device under the exclusive output backend: a sound card (ALSA), a WAV file
// paced by its own clock, or an in-memory capture for tests.
//
// Threads: open, start, pause, resume, stop and close come from the backend's
// owner thread while the render thread is not running; pollDescriptors,
// periodsReady, getBuffer and releaseBuffer come only from the render thread.
//
// A period is the unit of the device's buffer, of the backend's ring and of
// its statistics; a wake-up may find several of them due (a device asks to be
// woken only once a few periods are free, so that the render thread wakes a
// few dozen times a second, not hundreds).
// Nothing here blocks longer than a device open or close.
class IPcmDevice {
public:
    // Periods a real device (a card, the WAV file) serves per wake-up: half the
    // backend's ring, so that one half is refilled while the other plays.
    static constexpr uint32_t kWakePeriods = 4;

    virtual ~IPcmDevice() = default;

    // Opens with exactly `format`. Codes as the backend's open: 0 success,
    // 1 no device, 2 format refused, 3 setup failed, 5 other failure. On success
    // `periodFrames` is the device period, the unit of every transfer.
    virtual int32_t open(const OutputFormat &format, uint32_t &periodFrames) = 0;
    // Begins (or, after pause, continues) the stream; false when it cannot.
    virtual bool start() = 0;
    // Halts the stream, keeping what the device still holds when it can.
    virtual void pause() = 0;
    // Halts the stream and drops what the device holds.
    virtual void stop() = 0;
    virtual void close() = 0;

    // Descriptors that become ready when a period may be written; at most `max`.
    // A descriptor that reports a hang-up or an invalid descriptor (POLLHUP,
    // POLLNVAL) means the device is gone: the backend stops using it (code 6).
    virtual int pollDescriptors(pollfd *fds, int max) = 0;
    // After poll: consumes the readiness and tells how many periods are due now
    // (0: none, a spurious wake-up). The render thread then hands over that many
    // periods, one getBuffer/releaseBuffer pair each. Also asked when poll
    // timed out or woke for the backend's own reasons (then every revents is
    // 0): a device whose buffer it can query answers from that, so a wake-up
    // it failed to signal costs nothing. A device that fails here says so
    // through isLost once it is gone; the backend never asks again at once
    // after a 0 that came with readiness (no busy loop).
    virtual uint32_t periodsReady(pollfd *fds, int count) = 0;
    // Space for one period of `frames` frames, or null when the device cannot
    // take it now; releaseBuffer hands it over.
    virtual uint8_t *getBuffer(uint32_t frames) = 0;
    virtual void releaseBuffer(uint32_t frames) = 0;

    // True once the device is gone for good (unplugged, or its recovery keeps
    // failing): nothing written to it will ever sound. Render thread only.
    virtual bool isLost() const { return false; }

    // How many periods after the last data left the ring until the device has
    // sounded it (its own buffer depth in periods).
    virtual uint32_t latencyPeriods() const = 0;
    // Frames handed over that the device has not sounded yet, or -1 when it
    // cannot tell (latencyPeriods then stands for it). A device that can tell
    // is not handed silence while it still holds a few periods: the render
    // thread waits for the writer instead. Render thread only.
    virtual int64_t heldFrames() { return -1; }
    // Drops what the device holds (a seek): the stream goes on with the next
    // period handed over, which the device takes at once. Render thread while
    // the backend runs, the owner thread while it does not.
    virtual void discard() {}
    // The device actually used (for the backend's name).
    virtual QString description() const = 0;
};
