#pragma once

#include "engine/output/IAudioOutputBackend.h"
#include "engine/output/IPcmDevice.h"
#include "engine/output/WakeCounter.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The native engine's output to one PCM device (an exclusive hw: device, the
// shared default, a file or a test capture): a ring of eight device periods
// that the output pump fills (half the ring at a time) and a render thread
// drains, as many periods per device wake-up as the device says are due,
// counting under-runs and stamping every wake-up for the diagnostic file
// written when the stream stops. After a start or a flush the render thread
// plays silence until the ring holds a wake-up's worth (or the writer has
// stopped adding), so a slow first fill never splits the music; those periods
// are not under-runs.
// A flush while running wakes the render thread, which drops what waited at
// once, so the writer refills the whole ring before the next period is due;
// what the device itself holds goes too (IPcmDevice::discard), also when the
// flush comes while paused. A device that says what it holds is handed silence
// only when it would otherwise run dry: while it holds a couple of periods the
// render thread waits for the writer, so a writer that falls behind for a
// moment delays the music instead of breaking it.
// The device starts before the render thread does; a device whose descriptor
// hangs up, or that stays ready without ever taking a period, counts as lost
// (code 6) and is never asked in a busy loop.
// The device calls go through IPcmDevice, so a Windows device layer fits in
// beside the ALSA one without touching the ring, threads, statistics or file.
//
// Owned by the Player for its whole life and reopened for every file. Threads:
// see IAudioOutputBackend. The render thread takes no lock and allocates nothing.
class PcmDeviceOutput final : public IAudioOutputBackend {
public:
    static constexpr uint64_t kWakeCapacity = 2000000;
    static constexpr uint32_t kRingPeriods = 8;

    // The device is built at each open from the [output] setting.
    PcmDeviceOutput();
    // Always uses `device` (tests, benchmarks).
    explicit PcmDeviceOutput(std::unique_ptr<IPcmDevice> device);
    ~PcmDeviceOutput() override;
    PcmDeviceOutput(const PcmDeviceOutput &) = delete;
    PcmDeviceOutput &operator=(const PcmDeviceOutput &) = delete;

    int32_t open(const OutputFormat &request) override;
    uint32_t bufferFrameCount() const override { return m_bufferFrames; }
    OutputFormat format() const override;
    int32_t write(const void *data, uint32_t frames) override;
    void interruptWrite() override;
    void clearWriteInterrupt() override;
    int32_t start() override;
    int32_t stop() override;
    int32_t pause() override;
    void flush() override;
    bool playedOut() const override;
    uint64_t queuedFrames() const override;
    uint64_t playedFrames() const override { return m_playedFrames.load(std::memory_order_acquire); }
    uint64_t heardFrames() const override { return m_heardFrames.load(std::memory_order_acquire); }
    void setEventCallback(EventCallback callback, void *opaque) override;
    void close() override;
    QString name() const override;

    // Statistics, readable from any thread.
    uint64_t underrunCount() const { return m_underrunCount.load(); }
    uint64_t callbackCount() const { return m_callbackCount.load(); }
    uint64_t wakeCount() const { return m_wakeCount.load(); }
    uint64_t ringBytes() const { return m_ringBytes; }
    uint32_t bytesPerFrame() const { return m_bytesPerFrame; }
    bool isRunning() const { return m_running.load(); }

    // Where stop and pause write the diagnostic file; empty means
    // "wasapi_diag_v9.csv" in the per-user state folder. The file is written on
    // a thread of its own from a copy of the statistics, so stop and pause never
    // wait for it; waitForDiagnostics blocks until the last one is on disk.
    void setDiagnosticPath(const QString &path) { m_diagnosticPath = path; }
    QString diagnosticFileName() const;
    void waitForDiagnostics();

    // A device whose periods keep failing for this long counts as gone.
    static constexpr int kLostAfterMs = 1000;
    // Wake-ups a stream start or flush waits at most for the ring to fill.
    static constexpr uint32_t kMaxPrimingWakes = 8;

    struct DiagnosticStats {
        uint32_t sampleRate = 0;
        uint32_t bufferFrames = 0;
        uint64_t callbacks = 0;
        uint64_t underruns = 0;
        uint64_t wakeCount = 0;
        uint64_t wakeCapacity = kWakeCapacity;
        int64_t frequency = 0;
    };
    // The file's text for these statistics and stamps (the first
    // min(wakeCount, wakeCapacity) of `stamps`).
    static QByteArray renderDiagnostics(const DiagnosticStats &stats, const int64_t *stamps);

private:
    void renderLoop();
    // Render thread: true when the ring still lacks `need` bytes, the writer
    // then waking this thread once it adds some.
    bool waitForWriter(uint64_t need);
    // Render thread: how many periods the device still holds (its buffer depth
    // when it cannot tell), and heardFrames from that.
    uint32_t heldPeriods();
    void updateHeard(uint32_t behind);
    void joinRenderThread();
    void emptyRing();
    // Render thread: moves the read index to a flush point asked for; true when it did.
    bool applyPendingFlush();
    void writeDiagnostics();
    void wakeRenderThread();
    void drainWakeEvent();
    void releaseDevice();
    void wakeWriter() noexcept;
    // Render thread: wakes a writer waiting for room once the room it waits
    // for is there.
    void wakeWriterIfRoom() noexcept;

    // The device layer (stands for enumerator, device, audio and render client).
    std::unique_ptr<IPcmDevice> m_device;
    const bool m_fixedDevice;
    QString m_deviceSelection;
    OutputFormat m_proposed;  // the format proposed to the device

    uint32_t m_sampleRate = 44100;
    uint16_t m_channels = 2;
    uint32_t m_sampleFormat = 1;
    uint32_t m_bufferFrames = 0;
    uint32_t m_bytesPerFrame = 0;

    // Auto-reset event (an eventfd read once per wake) that gets the render
    // thread out of its wait: stop and pause (running false) or a flush.
    int m_wakeEvent = -1;

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_paused = false;
    bool m_open = false;

    std::vector<uint8_t> m_ring;
    uint64_t m_ringBytes = 0;
    std::atomic<uint64_t> m_writeIndex{0};
    std::atomic<uint64_t> m_readIndex{0};
    // A writer facing a full ring sleeps on this counter, which
    // the render thread bumps after every wake-up that took data (waking the
    // writer only once the room it waits for is there) and every emptying,
    // interrupt or stop bumps too: no wake-up can be missed, so the writer needs
    // no timed polling (hundreds of wake-ups a second saved) and the render
    // thread still takes no lock.
    WakeCounter m_wakeSeq;
    // Bytes of room a writer sleeping on m_wakeSeq waits for (0: none waits).
    std::atomic<uint64_t> m_writerWants{0};
    // The render thread waits for the writer (the device holds enough not to
    // need silence); the next write wakes it.
    std::atomic<bool> m_renderWantsData{false};

    // A write holds this while it copies and moves writeIndex; emptying the
    // ring takes it too, so no half-copied piece survives an emptying.
    std::mutex m_writerMutex;
    std::atomic<uint64_t> m_epoch{0};     // bumped by every emptying
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_flushPending{false};
    std::atomic<uint64_t> m_flushTo{0};

    EventCallback m_callback = nullptr;
    void *m_callbackOpaque = nullptr;

    std::atomic<uint64_t> m_underrunCount{0};
    std::atomic<uint64_t> m_callbackCount{0};
    std::unique_ptr<int64_t[]> m_wakeStamps;
    uint64_t m_wakeCapacity = 0;
    std::atomic<uint64_t> m_wakeCount{0};
    uint32_t m_latencyPeriods = 0;

    // Played frames per render wake-up, newest last (render thread only), so
    // that heardFrames can trail playedFrames by the device's buffer depth.
    static constexpr uint32_t kPlayedHistory = 64;
    uint64_t m_playedHistory[kPlayedHistory] = {};
    std::atomic<uint64_t> m_playedFrames{0};
    std::atomic<uint64_t> m_heardFrames{0};

    std::thread m_diagnosticWriter;

    const int64_t m_frequency = 1000000000;  // CLOCK_MONOTONIC, nanoseconds
    QString m_diagnosticPath;
};
