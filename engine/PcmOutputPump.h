#pragma once

#include "engine/output/IAudioOutputBackend.h"
#include "engine/PcmLevelTap.h"
#include "engine/PcmRing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Moves the engine's PCM to the output: takes blocks of one device period from
// the ring, passes them through the sample callback (the Player's DSP, as
// floats, unless bypassed) and writes them to the backend, which blocks while
// its ring is full (the backend lets it sleep until half its ring is free,
// so the pump wakes once per render wake-up, not once per period); while the
// ring lacks a block it sleeps until the decoder has pushed one. At the end of playback (ring below a block and the drain
// callback true) it writes the rest once, padded with zeros.
//
// Built by the Player for every file started on the native engine; configured
// before start and stopped (joined) before the engine is closed or reopened.
// Its stop gets the thread out of a backend write that waits on a paused output
// (interruptWrite) — the block being written is then dropped, so the caller
// empties the backend's ring next (stop or flush), as every stop path does.
class PcmOutputPump {
public:
    using SampleCallback = std::function<void(float *interleaved, size_t frames)>;
    using DrainCallback = std::function<bool()>;

    PcmOutputPump(PcmRing *ring, IAudioOutputBackend *backend);
    ~PcmOutputPump();
    PcmOutputPump(const PcmOutputPump &) = delete;
    PcmOutputPump &operator=(const PcmOutputPump &) = delete;

    void setSampleCallback(SampleCallback callback) { m_sampleCallback = std::move(callback); }
    void setDspBypass(bool bypass) { m_dspBypass = bypass; }
    void setDrainCallback(DrainCallback callback) { m_drainCallback = std::move(callback); }
    // Where the level of every block written goes (the VU meter); not owned.
    void setLevelTap(PcmLevelTap *tap) { m_levelTap = tap; }
    void start();
    void stop();

    bool isRunning() const { return m_running.load(); }
    // True while the pump holds no audio: it is waiting for a block. Read the
    // ring's emptiness first, then this.
    bool isIdle() const { return m_idle.load(); }
    // The padded final block has been written.
    bool hasDrained() const { return m_drainedFlag.load(); }
    uint64_t blockFrames() const { return m_blockFrames; }
    uint64_t blocksWritten() const { return m_blocksWritten.load(); }

private:
    void run();
    void processAndWrite(int32_t *block, std::vector<float> &floats);

    PcmRing *const m_ring;
    IAudioOutputBackend *const m_backend;
    SampleCallback m_sampleCallback;
    DrainCallback m_drainCallback;
    PcmLevelTap *m_levelTap = nullptr;
    bool m_dspBypass = true;
    std::atomic<bool> m_running{false};
    bool m_drained = false;
    std::atomic<bool> m_drainedFlag{false};
    std::atomic<bool> m_idle{true};
    std::atomic<uint64_t> m_blocksWritten{0};
    std::thread m_thread;
    const uint64_t m_blockFrames;
};
