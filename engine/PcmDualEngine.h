#pragma once

#include "engine/output/IAudioOutputBackend.h"
#include "engine/decode/IPcmDecoder.h"
#include "engine/PcmRing.h"
#include "engine/dsp/PolyphaseResampler.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Turns files into one continuous stream of native PCM in a ring for the output
// pump. Two lanes: the current decoder, read by the decode thread, and at most
// one armed next decoder; when the current one ends with a next one armed the
// decode thread swaps it in under the engine mutex and goes on writing into the
// same ring, so the tracks meet without a gap. A lane whose native rate differs
// from the output rate carries a resampler.
//
// Owned by the Player for its whole life. Every operation is called from the
// Player's thread; the current lane is touched only by the decode thread while
// it runs, and by open/seek/setOutputRate/close only after stop has joined it.
// armNext opens its file on the calling thread (blocking on file I/O) before it
// takes the engine mutex. Failures are results: false / ok false.
class PcmDualEngine {
public:
    struct NextTrackInfo {
        bool ok = false;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t totalFrames = 0;
    };
    struct SwapInfo {
        bool ok = true;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t totalFrames = 0;
        uint64_t backlogFrames = 0;
    };

    static constexpr uint64_t kReadFrames = 4096;
    static constexpr uint64_t kRingPeriods = 512;
    static constexpr uint64_t kRingFramesWithoutBackend = 2097152;

    PcmDualEngine() = default;
    ~PcmDualEngine();
    PcmDualEngine(const PcmDualEngine &) = delete;
    PcmDualEngine &operator=(const PcmDualEngine &) = delete;

    // `extension` is the lower-case suffix without the dot.
    bool open(const QString &path, const QString &extension);
    void setOutputRate(uint32_t rate);
    // Only for sizing the ring at the next open.
    void attachBackend(IAudioOutputBackend *backend) { m_backend = backend; }
    void start();
    void stop();
    bool seek(double seconds);
    NextTrackInfo armNext(const QString &path, const QString &extension);
    void setNextOutputRate(uint32_t rate);
    void cancelNext();
    void close();

    SwapInfo lastSwap() const;
    uint64_t swapCount() const { return m_swapCount.load(); }
    bool eofReached() const { return m_eofReached.load(); }
    bool isRunning() const { return m_running.load(); }
    bool hasNext() const;

    uint32_t nativeRate() const { return m_nativeRate; }
    uint32_t outputRate() const { return m_outputRate; }
    uint32_t channels() const { return m_channels; }
    uint32_t bitsPerSample() const { return m_bitsPerSample; }
    uint64_t totalFrames() const { return m_totalFrames; }
    bool isResampling() const { return m_resampling; }
    // The ring the pump reads; replaced at every successful open.
    PcmRing *ring() const { return m_ring.get(); }

private:
    void decodeLoop();
    // Pushes into the ring, waiting in 1 ms steps while it is full. When the
    // engine is stopped midway (a pause) the rest is kept for the next start.
    bool pushAll(const int32_t *samples, uint64_t count);
    void swapLanes(std::vector<int32_t> &outBlock);
    void clearNextLocked();
    // At the end of the current file: waits (briefly) until the armed lane's
    // rate is settled. False when it cannot play at the output rate.
    bool nextLaneFits(std::unique_lock<std::mutex> &lock);

    std::unique_ptr<IPcmDecoder> m_current;
    uint32_t m_nativeRate = 0;
    uint32_t m_outputRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint64_t m_totalFrames = 0;
    bool m_resampling = false;
    PolyphaseResampler m_resampler;
    std::unique_ptr<PcmRing> m_ring;
    IAudioOutputBackend *m_backend = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_eofReached{false};
    std::vector<int32_t> m_pending;  // decoded samples a stop kept from the ring

    mutable std::mutex m_mutex;  // the next lane and lastSwap
    std::unique_ptr<IPcmDecoder> m_next;
    uint32_t m_nextNativeRate = 0;
    uint32_t m_nextBits = 0;
    uint64_t m_nextTotalFrames = 0;
    bool m_nextResampling = false;
    uint32_t m_nextProducedRate = 0;  // the rate the armed lane delivers as set up now
    PolyphaseResampler m_nextResampler;
    SwapInfo m_lastSwap;
    std::atomic<uint64_t> m_swapCount{0};
};
