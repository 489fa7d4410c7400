/*
 * Decoded stereo samples pass from the current decoder, through the resampler when one is in use,
 * into the ring on a single decode thread. The other methods prepare, stop or describe that work,
 * usually in the order open, setOutputRate, start; seek and close join the thread before touching
 * the lane. Samples left over when a stop comes wait in m_pending and go first at the next start.
 * At a lane's end decodeLoop either swaps in the first queued lane or sets m_eofReached and
 * returns.
 */
#include "engine/PcmDualEngine.h"

#include "engine/ThreadPriority.h"
#include "engine/decode/PcmSpanDecoder.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// The engine's two lines, formatted into 256 bytes as the Windows build's
// debugger output has them (longer text is cut).
void logLine(const char *text)
{
    qDebug().noquote() << text;
}

uint64_t outputCapacityFrames(double step)
{
    return uint64_t(double(PcmDualEngine::kReadFrames) / step) + 64;
}

} // namespace

// The decode thread has to be joined before the members go: destroying a joinable std::thread ends
// the process.
PcmDualEngine::~PcmDualEngine()
{
    close();
}

PcmDualEngine::OpenedDecoder PcmDualEngine::openDecoder(const QString &path, const QString &extension,
                                                        const FrameSpan &span) const
{
    // Extension and factory are captured by value, so the copy handed to the span decoder does not
    // depend on the caller's string or on a later setDecoderFactory.
    auto makeFileDecoder = [factory = m_decoderFactory, extension] {
        return factory ? factory(extension) : createPcmDecoder(extension);
    };
    OpenedDecoder opened;
    if (span.isWholeFile()) {
        opened.decoder = makeFileDecoder();
    } else {
        auto spanDecoder = std::make_unique<PcmSpanDecoder>(makeFileDecoder, span);
        // Taken before the move, while the concrete type is still known. It does not own the
        // decoder and is valid only as long as the decoder beside it.
        opened.span = spanDecoder.get();
        opened.decoder = std::move(spanDecoder);
    }
    if (!opened.decoder || !opened.decoder->open(path))
        return {};
    // Two channels are required of each file opened here, so swapLanes can leave m_channels, the
    // ring's layout and the input block as they are.
    if (opened.decoder->channels() != 2) {
        opened.decoder->close();
        return {};
    }
    return opened;
}

// The lane before is the last queued one, or the current one when the queue is empty. If it ends
// at frame 1000, a span starting at 1000 shares its decoder and one starting at 1001 does not. A
// lane from armNext has no span, so nothing can share with it.
PcmDualEngine::OpenedDecoder PcmDualEngine::shareLaneBefore(const QString &path, const QString &extension,
                                                            const FrameSpan &span) const
{
    const bool queued = !m_queue.empty();
    const PcmSpanDecoder *before = queued ? m_queue.back().span : m_currentSpan;
    const QString &beforePath = queued ? m_queue.back().path : m_currentPath;
    const QString &beforeExtension = queued ? m_queue.back().extension : m_currentExtension;
    if (!before || span.isWholeFile() || before->spanEnd() == 0 || before->spanEnd() != span.start
        || beforePath != path || beforeExtension != extension)
        return {};
    OpenedDecoder opened;
    auto shared = before->share(span);
    opened.span = shared.get();
    opened.decoder = std::move(shared);
    return opened;
}

// The filter state may carry over only if the samples adjoin and both rates are unchanged.
// isAtSpanEnd rules out a read that returned 0 before the span was finished.
bool PcmDualEngine::continuesCurrentLane(const Lane &next) const
{
    return m_currentSpan && next.span && next.span->sharesFileWith(*m_currentSpan) && m_currentSpan->isAtSpanEnd()
        && next.span->spanStart() == m_currentSpan->spanEnd() && next.nativeRate == m_nativeRate.load()
        && next.producedRate == m_outputRate && next.resampling == m_resampling;
}

// Capacity counts samples plus one extra slot, which ringFrames takes off again: a period of 480
// frames gives 512 * 480 * 2 + 1 = 491521. With an unchanged capacity the ring is emptied and
// keeps its address; otherwise a pointer obtained earlier from ring() is no longer valid.
void PcmDualEngine::buildRing()
{
    const uint64_t frames = m_backend && m_backend->bufferFrameCount() > 0
        ? kRingPeriods * m_backend->bufferFrameCount()
        : kRingFramesWithoutBackend;
    const uint64_t capacity = frames * m_channels + 1;
    if (!m_ring || m_ring->capacity() != capacity)
        m_ring = std::make_unique<PcmRing>(capacity);
    else
        m_ring->clear();
}

// The old track is closed first, so a failed open leaves the engine without a track. Success sets
// the output rate back to the native one, so setOutputRate has to be called again after each open.
bool PcmDualEngine::open(const QString &path, const QString &extension, const FrameSpan &span)
{
    close();
    OpenedDecoder opened = openDecoder(path, extension, span);
    if (!opened.decoder)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_current = std::move(opened.decoder);
        m_currentSpan = opened.span;
        m_currentPath = path;
        m_currentExtension = extension;
    }
    m_nativeRate = m_current->sampleRate();
    m_outputRate = m_nativeRate;
    m_channels = m_current->channels();
    m_bitsPerSample = m_current->bitsPerSample();
    m_totalFrames = m_current->totalFrames();
    m_resampling = false;
    m_framesPushed = 0;
    buildRing();
    m_eofReached = false;
    return true;
}

// The pointer is kept, not owned, and each later buildRing reads the period through it, so the
// backend has to stay alive until another pointer replaces it.
void PcmDualEngine::attachBackend(IAudioOutputBackend *backend)
{
    m_backend = backend;
    // Nothing has been decoded yet: the ring can still take the device's size.
    if (m_current && !m_running.load() && m_framesPushed == 0 && m_pending.empty())
        buildRing();
}

// A rate of 0 means the native rate. Lanes already queued keep the rate they were prepared for,
// and nextLaneFits refuses one that differs from the new output rate.
void PcmDualEngine::setOutputRate(uint32_t rate)
{
    if (rate == 0 || rate == m_nativeRate) {
        m_outputRate = m_nativeRate;
        m_resampling = false;
        return;
    }
    m_outputRate = rate;
    m_resampler.prepare(int(m_nativeRate), int(rate));
    m_resampling = true;
}

void PcmDualEngine::start()
{
    if (m_running || !m_current)
        return;
    if (m_thread.joinable())
        m_thread.join();  // a decode thread that ended by itself at the end of the stream
    // Set before the thread exists, because decodeLoop would otherwise find it false and return at
    // once.
    m_running = true;
    m_eofReached = false;
    m_thread = std::thread([this] { decodeLoop(); });
}

// What the ring holds is kept, so a later start continues the stream. m_running stays true when
// the stream ends by itself, so this also joins a thread that has already returned.
void PcmDualEngine::stop()
{
    if (!m_running)
        return;
    // The flag is cleared before the wake-up, so a producer roused from waitForSpace sees the stop
    // instead of going back to sleep.
    m_running = false;
    if (m_ring)
        m_ring->wakeProducer();
    if (m_thread.joinable())
        m_thread.join();
}

// Seeks within the lane being decoded, which after a swap can be ahead of the one being heard. At
// 44100 Hz, 2.5 seconds is frame 110250. The queue is kept, and decoding resumes if it was
// running, even when the decoder reports a failed seek.
bool PcmDualEngine::seek(double seconds)
{
    if (!m_current)
        return false;
    const bool wasRunning = m_running;
    stop();
    if (m_thread.joinable())
        m_thread.join();
    if (m_ring)
        m_ring->clear();
    m_pending.clear();
    m_framesPushed = 0;
    const double s = seconds > 0 ? seconds : 0.0;  // NaN and negatives: the start
    const uint64_t total = m_totalFrames;
    double target = double(m_nativeRate.load()) * s;
    // Compared as doubles first, since converting a value too large for uint64_t is undefined. A
    // total of 0 sends any seek to frame 0.
    uint64_t frame = target >= double(total) ? total : uint64_t(target);
    const bool ok = m_current->seekToFrame(frame);
    m_eofReached = false;
    // The filter's history belongs to the old position and would otherwise sound at the new one.
    if (m_resampling)
        m_resampler.reset();
    if (wasRunning)
        start();
    return ok;
}

// If the file cannot be opened, the existing queue is left untouched.
PcmDualEngine::NextTrackInfo PcmDualEngine::armNext(const QString &path, const QString &extension)
{
    auto decoder = openDecoder(path, extension, {}).decoder;
    if (!decoder)
        return {};
    NextTrackInfo info{true, decoder->sampleRate(), decoder->bitsPerSample(), decoder->totalFrames()};
    Lane lane;
    lane.decoder = std::move(decoder);
    lane.nativeRate = info.nativeRate;
    lane.bits = info.bits;
    lane.totalFrames = info.totalFrames;
    lane.producedRate = info.nativeRate;
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    info.token = lane.token = m_nextToken++;
    info.queued = true;
    info.targetRate = info.nativeRate;
    m_queue.push_back(std::move(lane));
    return info;
}

// Acts on the last queued lane, which after armNext is the only one. Setting producedRate to the
// output rate is what ends the wait in nextLaneFits.
void PcmDualEngine::setNextOutputRate(uint32_t rate)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return;
    Lane &lane = m_queue.back();
    if (rate == 0 || rate == lane.nativeRate) {
        lane.resampling = false;
        lane.resampler.reset();
        lane.producedRate = lane.nativeRate;
        return;
    }
    auto resampler = std::make_unique<PolyphaseResampler>();
    resampler->prepare(int(lane.nativeRate), int(rate));
    lane.resampler = std::move(resampler);
    lane.resampling = true;
    lane.producedRate = rate;
}

PcmDualEngine::NextTrackInfo PcmDualEngine::queueNext(const QString &path, const QString &extension,
                                                      const RateRule &targetRate, const FrameSpan &span)
{
    // Sharing reads the queue and the current lane, so it needs the lock; opening a file may
    // block, so it happens without it. The decode thread can swap before the lane is appended,
    // which is why continuesCurrentLane tests the boundary again.
    OpenedDecoder opened;
    if (!span.isWholeFile()) {
        std::lock_guard lock(m_mutex);
        opened = shareLaneBefore(path, extension, span);
    }
    if (!opened.decoder)
        opened = openDecoder(path, extension, span);
    if (!opened.decoder)
        return {};
    std::unique_ptr<IPcmDecoder> &decoder = opened.decoder;
    NextTrackInfo info{true, decoder->sampleRate(), decoder->bitsPerSample(), decoder->totalFrames()};
    info.targetRate = targetRate ? targetRate(info.nativeRate) : info.nativeRate;
    if (info.targetRate == 0)
        info.targetRate = info.nativeRate;
    // With the output at 96000, a 48000 file whose rule answers 96000 is queued with a resampler;
    // if the rule answers 48000, the result has ok true and queued false, and the decoder is
    // released here.
    if (info.targetRate != m_outputRate)
        return info;  // the device would need another rate: a swap cannot give it
    Lane lane;
    lane.decoder = std::move(decoder);
    lane.span = opened.span;
    lane.path = path;
    lane.extension = extension;
    lane.nativeRate = info.nativeRate;
    lane.bits = info.bits;
    lane.totalFrames = info.totalFrames;
    lane.producedRate = info.targetRate;
    if (info.targetRate != info.nativeRate) {
        // The filter is designed here, on the caller's thread, not under the lock.
        lane.resampler = std::make_unique<PolyphaseResampler>();
        lane.resampler->prepare(int(info.nativeRate), int(info.targetRate));
        lane.resampling = true;
    }
    std::lock_guard lock(m_mutex);
    info.token = lane.token = m_nextToken++;
    info.queued = true;
    m_queue.push_back(std::move(lane));
    return info;
}

void PcmDualEngine::cancelNext()
{
    // The lanes are moved out under the lock and closed after it, so the decode thread does not
    // wait for the closing.
    std::deque<Lane> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_queue);
    }
    for (Lane &lane : dropped)
        lane.decoder->close();
}

bool PcmDualEngine::hasNext() const
{
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

size_t PcmDualEngine::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

uint64_t PcmDualEngine::queuedOutputFrames() const
{
    std::lock_guard lock(m_mutex);
    uint64_t frames = 0;
    // Multiplied before dividing to keep precision: 441000 frames at 44100 delivered at 96000
    // count as 960000. Each lane's result is rounded down.
    for (const Lane &lane : m_queue)
        frames += lane.nativeRate == 0 ? 0 : lane.totalFrames * lane.producedRate / lane.nativeRate;
    return frames;
}

// The thread is joined before anything it uses is cleared. Tokens, the swap count and the swap log
// run on across tracks, so a sequence number remembered from an earlier track still works with
// swapsAfter.
void PcmDualEngine::close()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
    cancelNext();
    std::unique_ptr<IPcmDecoder> current;
    {
        std::lock_guard lock(m_mutex);
        current = std::move(m_current);
        // Points into the decoder just moved out, so it is cleared under the same lock.
        m_currentSpan = nullptr;
        m_currentPath.clear();
        m_currentExtension.clear();
    }
    if (current)
        current->close();
    if (m_ring)
        m_ring->clear();
    m_pending.clear();
    m_framesPushed = 0;
    m_nativeRate = 0;
    m_outputRate = m_channels = 0;
    m_bitsPerSample = 0;
    m_totalFrames = 0;
    m_resampling = false;
}

// Before the first swap ok is already true; a sequence of 0 shows that nothing has been swapped.
PcmDualEngine::SwapInfo PcmDualEngine::lastSwap() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSwap;
}

std::vector<PcmDualEngine::SwapInfo> PcmDualEngine::swapsAfter(uint64_t seen) const
{
    std::lock_guard lock(m_mutex);
    std::vector<SwapInfo> out;
    for (const SwapInfo &s : m_swapLog)
        if (s.sequence > seen)
            out.push_back(s);
    return out;
}

// `count` is in samples, not frames. True means that everything is in the ring; false means a stop
// came and the rest is in m_pending.
bool PcmDualEngine::pushAll(const int32_t *samples, uint64_t count)
{
    while (count > 0) {
        const uint64_t n = m_ring->push(samples, count);
        samples += n;
        count -= n;
        m_framesPushed += n / m_channels;
        if (count == 0)
            return true;
        if (!m_running.load()) {
            // Dropping this would skip audio at every pause; it goes first
            // when decoding resumes (seek, open and close discard it).
            m_pending.assign(samples, samples + count);
            return false;
        }
        // The ring holds seconds of audio: sleep until half of it has been
        // played (the pump's reads wake this thread only then; stop, seek and
        // close wake it at once), then refill it in one go.
        m_ring->waitForSpace(std::max(count, m_ring->capacity() / 2), m_running);
    }
    return true;
}

// Runs on the decode thread with m_mutex held and a lane in the queue. Nothing is pushed here; the
// next turn of decodeLoop reads from the new decoder.
void PcmDualEngine::swapLanes(std::vector<int32_t> &outBlock, bool keepResampler)
{
    const uint64_t backlog = m_ring->available() / m_channels;
    // A carried-over filter still holds the last frames of the lane before:
    // they come out ahead of the new lane's first frame.
    const uint64_t held = keepResampler ? m_resampler.pendingFrames() : 0;
    Lane lane = std::move(m_queue.front());
    m_queue.pop_front();
    m_current = std::move(lane.decoder);
    m_currentSpan = lane.span;
    m_currentPath = std::move(lane.path);
    m_currentExtension = std::move(lane.extension);
    m_nativeRate = lane.nativeRate;
    m_bitsPerSample = lane.bits;
    m_totalFrames = lane.totalFrames;
    m_resampling = lane.resampling;
    // When the filter runs on, the resampler prepared for the new lane goes unused and is dropped
    // with it.
    if (m_resampling && !keepResampler)
        m_resampler = std::move(*lane.resampler);
    const uint64_t sequence = m_swapCount.load() + 1;
    // The last value is the start frame: with 100000 frames pushed and 24 still held in the
    // filter, the new lane begins at 100024.
    m_lastSwap = SwapInfo{true, lane.nativeRate, lane.bits, lane.totalFrames, backlog, sequence, lane.token,
                          m_framesPushed + held};
    m_swapLog.push_back(m_lastSwap);
    if (m_swapLog.size() > kSwapLogLength)
        m_swapLog.pop_front();
    if (m_resampling) {
        // The new lane's step may yield more output per block than the old one, so the buffer
        // grows when needed; it is not shrunk.
        const size_t need = size_t(outputCapacityFrames(m_resampler.step())) * m_channels;
        if (outBlock.size() < need)
            outBlock.resize(need, 0);
    }
    // Published after the log entry is in place, so a reader that sees the new count also finds
    // its swap.
    m_swapCount.store(sequence);
    char line[256];
    std::snprintf(line, sizeof line, "[PcmDualEngine] GAPLESS SWAP: backlog=%llu frames, newNativeRate=%u",
                  static_cast<unsigned long long>(backlog), lane.nativeRate);
    logLine(line);
}

bool PcmDualEngine::nextLaneFits(std::unique_lock<std::mutex> &lock)
{
    // armNext then setNextOutputRate (or cancelNext) come in two calls; a file
    // ending in between must not be followed by a lane still at its native
    // rate, which would play at the wrong speed. queueNext lanes are ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The lock is released during each sleep so that the Player's thread can set the rate or
    // cancel. The queue may therefore be empty afterwards, and the loop and the result both test
    // it again.
    while (!m_queue.empty() && m_queue.front().producedRate != m_outputRate && m_running.load()
           && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return !m_queue.empty() && m_queue.front().producedRate == m_outputRate;
}

void PcmDualEngine::decodeLoop()
{
    ThreadPriority::raiseCurrent(ThreadPriority::Kind::Decode);
    const uint32_t ch = m_channels;
    std::vector<int32_t> inBlock(kReadFrames * ch);
    std::vector<int32_t> outBlock;
    if (m_resampling)
        outBlock.assign(size_t(outputCapacityFrames(m_resampler.step())) * ch, 0);
    if (!m_pending.empty()) {
        // Moved into a local vector because pushAll may assign to m_pending again, and a vector
        // must not be assigned from a range of its own elements.
        std::vector<int32_t> kept;
        kept.swap(m_pending);
        if (!pushAll(kept.data(), kept.size()))
            return;
    }

    while (m_running.load()) {
        uint64_t n = m_current->readFrames(inBlock.data(), kReadFrames);
        if (n > 0) {
            const int32_t *src = inBlock.data();
            if (m_resampling) {
                n = m_resampler.process(inBlock.data(), size_t(n), outBlock.data(), outBlock.size() / ch);
                // The filter can take in a block without giving any output yet; this is not the
                // end of the lane.
                if (n == 0)
                    continue;
                src = outBlock.data();
            }
            if (!pushAll(src, n * ch))
                break;
            continue;
        }
        if (m_resampling && !m_resampler.isFlushed()) {
            // The next span of the same file: the filter runs on into it
            // instead of closing this lane with a tail of padding.
            std::unique_lock lock(m_mutex);
            if (!m_queue.empty() && continuesCurrentLane(m_queue.front())) {
                swapLanes(outBlock, true);
                continue;
            }
        }
        if (m_resampling) {
            const uint64_t tail = m_resampler.flush(outBlock.data(), outBlock.size() / ch);
            if (!pushAll(outBlock.data(), tail * ch))
                break;  // stopped while handing over the tail: the track has not ended yet
        }
        // Held from here through the swap, apart from the sleeps in nextLaneFits, so a cancelNext
        // cannot remove the lane between the check and its use.
        std::unique_lock lock(m_mutex);
        const bool armed = !m_queue.empty();
        const bool fits = armed && nextLaneFits(lock);
        if (armed && !fits && !m_running.load())
            break;  // paused while the armed lane was being set up: decide on resume
        if (!fits) {
            lock.unlock();
            logLine("[PcmDualEngine] TRUE EOF (no next decoder armed at this moment)");
            // Decoding has ended, but the ring may still hold audio to be played.
            m_eofReached = true;
            break;
        }
        swapLanes(outBlock, false);
    }
}
