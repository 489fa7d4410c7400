#pragma once

#include "engine/output/IAudioOutputBackend.h"
#include "engine/decode/IPcmDecoder.h"
#include "engine/FrameSpan.h"
#include "engine/PcmRing.h"
#include "engine/dsp/PolyphaseResampler.h"

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PcmSpanDecoder;

// Turns files into one continuous stream of native PCM in a ring for the output
// pump. The current decoder is read by the decode thread; behind it waits a
// queue of armed decoders. When the current one ends the decode thread takes
// the first armed one under the engine mutex and goes on writing into the same
// ring, so the tracks meet without a gap, however short they are, as long as
// the Player keeps the queue filled ahead of the decode position. A lane whose
// native rate differs from the output rate carries its own resampler.
//
// Owned by the Player for its whole life. Every operation is called from the
// Player's thread; the current lane is touched only by the decode thread while
// it runs, and by open/seek/setOutputRate/close only after stop has joined it.
// The current lane's rate, bits and length are atomics because a swap changes
// them under the Player's eyes. armNext/queueNext open their file on the
// calling thread (blocking on file I/O) before they take the engine mutex.
// Failures are results: false / ok false.
//
// A lane may play a span of its file (a track of a single-file album): its
// length, position and end are the span's. A span queued right behind the
// span of the same file that ends where it starts reads on through that
// lane's decoder: no second open, no seek, and with a resampler the stream
// goes on through the same filter state, so the tracks of an image play as
// the one continuous stream they are.
class PcmDualEngine {
public:
    struct NextTrackInfo {
        bool ok = false;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t totalFrames = 0;
        // queueNext: the rate the file would need, and whether it was queued
        // (false when that rate is not the output rate in force).
        uint32_t targetRate = 0;
        bool queued = false;
        uint64_t token = 0;  // names the lane in the SwapInfo that installs it
    };
    struct SwapInfo {
        bool ok = true;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t totalFrames = 0;
        uint64_t backlogFrames = 0;
        uint64_t sequence = 0;    // swapCount after this swap
        uint64_t token = 0;       // the armed lane's token
        // Output frames delivered to the ring since the last open or seek when
        // the new lane's first frame follows: where it begins in the stream
        // (a resampler that runs on from the lane before still holds frames of
        // that lane; they count before it).
        uint64_t startFrame = 0;
    };
    // The output rate a file of the given native rate needs.
    using RateRule = std::function<uint32_t(uint32_t nativeRate)>;
    // Makes an unopened decoder for a lower-case extension, null when none
    // plays it. Called on the Player's thread.
    using DecoderFactory = std::function<std::unique_ptr<IPcmDecoder>(const QString &extension)>;

    static constexpr uint64_t kReadFrames = 4096;
    static constexpr uint64_t kRingPeriods = 512;
    static constexpr uint64_t kRingFramesWithoutBackend = 2097152;
    static constexpr size_t kSwapLogLength = 1024;

    PcmDualEngine() = default;
    ~PcmDualEngine();
    PcmDualEngine(const PcmDualEngine &) = delete;
    PcmDualEngine &operator=(const PcmDualEngine &) = delete;

    // `extension` is the lower-case suffix without the dot. With a span other
    // than the whole file the lane plays that span: totalFrames is its length,
    // seek counts from its start and is cut to its length, the lane ends at its
    // end. False also when the span starts at or past the end of a file that
    // states its length, or ends at or before its start; an end past the
    // file's end is cut to it.
    bool open(const QString &path, const QString &extension, const FrameSpan &span = {});
    void setOutputRate(uint32_t rate);
    // Sizes the ring from the backend's period: at the next open, and at once
    // when a file is open but decoding has not started (the first file after
    // start-up would otherwise keep a ring of 2,097,152 frames).
    void attachBackend(IAudioOutputBackend *backend);
    void start();
    void stop();
    bool seek(double seconds);
    // Replaces the whole queue with this file; its rate is set by
    // setNextOutputRate (the decode thread waits briefly for it at the end of
    // the current file).
    NextTrackInfo armNext(const QString &path, const QString &extension);
    void setNextOutputRate(uint32_t rate);
    // Appends a file to the queue, ready to play: `targetRate` says what the file
    // needs; it is queued only when that is the output rate in force (with its
    // resampler prepared), otherwise it is closed and `queued` is false.
    // `span` as for open; the figures in the answer are the span's. When the
    // lane before it (the last queued one, else the current one) is a span of
    // the same path and extension that ends where this span starts, the new
    // lane shares that lane's decoder: nothing is opened, the file is read on
    // across the boundary without a seek, and a resampler runs on from the
    // lane before without a flush. Any other span (a repeat of the same one)
    // opens the file again.
    NextTrackInfo queueNext(const QString &path, const QString &extension, const RateRule &targetRate,
                            const FrameSpan &span = {});
    // Drops every armed file. A lane sharing the current lane's decoder lets go
    // of it; the current lane plays on to its end.
    void cancelNext();
    void close();
    // Where the decoders come from (createPcmDecoder unless set; null restores
    // it): a test seam to watch opens and seeks. Player's thread, before open.
    void setDecoderFactory(DecoderFactory factory) { m_decoderFactory = std::move(factory); }

    SwapInfo lastSwap() const;
    // The swaps whose sequence is above `seen`, oldest first (the most recent
    // kSwapLogLength are kept).
    std::vector<SwapInfo> swapsAfter(uint64_t seen) const;
    uint64_t swapCount() const { return m_swapCount.load(); }
    bool eofReached() const { return m_eofReached.load(); }
    bool isRunning() const { return m_running.load(); }
    bool hasNext() const;
    size_t queuedCount() const;
    // Output frames of the armed files (their lengths at the output rate).
    uint64_t queuedOutputFrames() const;

    uint32_t nativeRate() const { return m_nativeRate.load(); }
    uint32_t outputRate() const { return m_outputRate; }
    uint32_t channels() const { return m_channels; }
    uint32_t bitsPerSample() const { return m_bitsPerSample.load(); }
    uint64_t totalFrames() const { return m_totalFrames.load(); }
    bool isResampling() const { return m_resampling; }
    // The ring the pump reads; replaced at every successful open.
    PcmRing *ring() const { return m_ring.get(); }
    uint64_t ringFrames() const { return m_ring && m_channels ? (m_ring->capacity() - 1) / m_channels : 0; }

private:
    struct Lane {
        std::unique_ptr<IPcmDecoder> decoder;
        PcmSpanDecoder *span = nullptr;  // the decoder when it plays a span
        QString path;
        QString extension;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t totalFrames = 0;
        bool resampling = false;
        uint32_t producedRate = 0;  // the rate the lane delivers as set up now
        std::unique_ptr<PolyphaseResampler> resampler;
        uint64_t token = 0;
    };

    struct OpenedDecoder {
        std::unique_ptr<IPcmDecoder> decoder;
        PcmSpanDecoder *span = nullptr;
    };

    void decodeLoop();
    // Pushes into the ring, waiting while it is full. When the engine is
    // stopped midway (a pause) the rest is kept for the next start.
    bool pushAll(const int32_t *samples, uint64_t count);
    // `keepResampler`: the new lane reads on from where the current one ended
    // in its file, so the current filter state carries on into it.
    void swapLanes(std::vector<int32_t> &outBlock, bool keepResampler);
    void buildRing();
    OpenedDecoder openDecoder(const QString &path, const QString &extension, const FrameSpan &span) const;
    // Under m_mutex: a decoder for `span` sharing the lane before's file, or
    // none when that lane is not the span of this file that ends there.
    OpenedDecoder shareLaneBefore(const QString &path, const QString &extension, const FrameSpan &span) const;
    // Under m_mutex, on the decode thread: `next` is the span that follows the
    // current one in its file, read to its end, at the same rates.
    bool continuesCurrentLane(const Lane &next) const;
    // At the end of the current file: waits (briefly) until the first armed
    // lane's rate is settled. False when it cannot play at the output rate.
    bool nextLaneFits(std::unique_lock<std::mutex> &lock);

    std::unique_ptr<IPcmDecoder> m_current;
    // What the current lane plays, for a span queued behind it. Changed by a
    // swap under m_mutex, and read under it.
    PcmSpanDecoder *m_currentSpan = nullptr;
    QString m_currentPath;
    QString m_currentExtension;
    DecoderFactory m_decoderFactory;
    std::atomic<uint32_t> m_nativeRate{0};
    uint32_t m_outputRate = 0;
    uint32_t m_channels = 0;
    std::atomic<uint32_t> m_bitsPerSample{0};
    std::atomic<uint64_t> m_totalFrames{0};
    bool m_resampling = false;
    PolyphaseResampler m_resampler;
    std::unique_ptr<PcmRing> m_ring;
    IAudioOutputBackend *m_backend = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_eofReached{false};
    std::vector<int32_t> m_pending;  // decoded samples a stop kept from the ring
    uint64_t m_framesPushed = 0;     // output frames into the ring since open/seek (decode thread)

    mutable std::mutex m_mutex;  // the queue, the swap log
    std::deque<Lane> m_queue;
    uint64_t m_nextToken = 1;
    SwapInfo m_lastSwap;
    std::deque<SwapInfo> m_swapLog;
    std::atomic<uint64_t> m_swapCount{0};
};
