#include "engine/PcmDualEngine.h"

#include "engine/ThreadPriority.h"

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

PcmDualEngine::~PcmDualEngine()
{
    close();
}

bool PcmDualEngine::open(const QString &path, const QString &extension)
{
    close();
    auto decoder = createPcmDecoder(extension);
    if (!decoder || !decoder->open(path))
        return false;
    if (decoder->channels() != 2) {
        decoder->close();
        return false;
    }
    m_current = std::move(decoder);
    m_nativeRate = m_outputRate = m_current->sampleRate();
    m_channels = m_current->channels();
    m_bitsPerSample = m_current->bitsPerSample();
    m_totalFrames = m_current->totalFrames();
    m_resampling = false;
    const uint64_t frames = m_backend && m_backend->bufferFrameCount() > 0
        ? kRingPeriods * m_backend->bufferFrameCount()
        : kRingFramesWithoutBackend;
    m_ring = std::make_unique<PcmRing>(frames * m_channels + 1);
    m_eofReached = false;
    return true;
}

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
    m_running = true;
    m_eofReached = false;
    m_thread = std::thread([this] { decodeLoop(); });
}

void PcmDualEngine::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

bool PcmDualEngine::seek(double seconds)
{
    if (!m_current)
        return false;
    const bool wasRunning = m_running;
    stop();
    if (m_ring)
        m_ring->clear();
    m_pending.clear();
    const double s = seconds > 0 ? seconds : 0.0;  // NaN and negatives: the start
    double target = double(m_nativeRate) * s;
    uint64_t frame = target >= double(m_totalFrames) ? m_totalFrames : uint64_t(target);
    const bool ok = m_current->seekToFrame(frame);
    m_eofReached = false;
    if (m_resampling)
        m_resampler.reset();
    if (wasRunning)
        start();
    return ok;
}

PcmDualEngine::NextTrackInfo PcmDualEngine::armNext(const QString &path, const QString &extension)
{
    auto decoder = createPcmDecoder(extension);
    if (!decoder || !decoder->open(path))
        return {};
    if (decoder->channels() != 2) {
        decoder->close();
        return {};
    }
    NextTrackInfo info{true, decoder->sampleRate(), decoder->bitsPerSample(), decoder->totalFrames()};
    std::lock_guard lock(m_mutex);
    clearNextLocked();
    m_next = std::move(decoder);
    m_nextNativeRate = info.nativeRate;
    m_nextBits = info.bits;
    m_nextTotalFrames = info.totalFrames;
    m_nextResampling = false;
    m_nextProducedRate = info.nativeRate;
    return info;
}

void PcmDualEngine::setNextOutputRate(uint32_t rate)
{
    std::lock_guard lock(m_mutex);
    if (!m_next)
        return;
    if (rate == 0 || rate == m_nextNativeRate) {
        m_nextResampling = false;
        m_nextProducedRate = m_nextNativeRate;
        return;
    }
    m_nextResampler.prepare(int(m_nextNativeRate), int(rate));
    m_nextResampling = true;
    m_nextProducedRate = rate;
}

void PcmDualEngine::clearNextLocked()
{
    if (m_next)
        m_next->close();
    m_next.reset();
    m_nextNativeRate = 0;
    m_nextBits = 0;
    m_nextTotalFrames = 0;
    m_nextResampling = false;
    m_nextProducedRate = 0;
}

void PcmDualEngine::cancelNext()
{
    std::lock_guard lock(m_mutex);
    clearNextLocked();
}

bool PcmDualEngine::hasNext() const
{
    std::lock_guard lock(m_mutex);
    return bool(m_next);
}

void PcmDualEngine::close()
{
    stop();
    if (m_thread.joinable())
        m_thread.join();
    cancelNext();
    if (m_current)
        m_current->close();
    m_current.reset();
    if (m_ring)
        m_ring->clear();
    m_pending.clear();
    m_nativeRate = m_outputRate = m_channels = m_bitsPerSample = 0;
    m_totalFrames = 0;
    m_resampling = false;
}

PcmDualEngine::SwapInfo PcmDualEngine::lastSwap() const
{
    std::lock_guard lock(m_mutex);
    return m_lastSwap;
}

bool PcmDualEngine::pushAll(const int32_t *samples, uint64_t count)
{
    while (count > 0) {
        const uint64_t n = m_ring->push(samples, count);
        samples += n;
        count -= n;
        if (count == 0)
            return true;
        if (!m_running.load()) {
            // Dropping this would skip audio at every pause; it goes first
            // when decoding resumes (seek, open and close discard it).
            m_pending.assign(samples, samples + count);
            return false;
        }
        // The ring holds seconds of audio: while it is well filled there is no
        // hurry, and a 1 ms poll would wake this thread a thousand times a
        // second for nothing.
        const bool wellFilled = m_ring->available() > m_ring->capacity() / 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(wellFilled ? 10 : 1));
    }
    return true;
}

void PcmDualEngine::swapLanes(std::vector<int32_t> &outBlock)
{
    const uint64_t backlog = m_ring->available() / m_channels;
    m_current = std::move(m_next);
    m_nativeRate = m_nextNativeRate;
    m_bitsPerSample = m_nextBits;
    m_totalFrames = m_nextTotalFrames;
    m_resampling = m_nextResampling;
    if (m_resampling)
        m_resampler = std::move(m_nextResampler);
    m_nextNativeRate = 0;
    m_nextBits = 0;
    m_nextTotalFrames = 0;
    m_nextResampling = false;
    m_nextProducedRate = 0;
    m_lastSwap = SwapInfo{true, m_nativeRate, m_bitsPerSample, m_totalFrames, backlog};
    if (m_resampling) {
        const size_t need = size_t(outputCapacityFrames(m_resampler.step())) * m_channels;
        if (outBlock.size() < need)
            outBlock.resize(need, 0);
    }
    m_swapCount.fetch_add(1);
    char line[256];
    std::snprintf(line, sizeof line, "[PcmDualEngine] GAPLESS SWAP: backlog=%llu frames, newNativeRate=%u",
                  static_cast<unsigned long long>(backlog), m_nativeRate);
    logLine(line);
}

bool PcmDualEngine::nextLaneFits(std::unique_lock<std::mutex> &lock)
{
    // The Player arms a file and then sets its rate (or cancels it) in a second
    // call; a file ending in between must not be followed by a lane still at
    // its native rate, which would play at the wrong speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_next && m_nextProducedRate != m_outputRate && m_running.load()
           && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    return m_next && m_nextProducedRate == m_outputRate;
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
                if (n == 0)
                    continue;
                src = outBlock.data();
            }
            if (!pushAll(src, n * ch))
                break;
            continue;
        }
        if (m_resampling) {
            const uint64_t tail = m_resampler.flush(outBlock.data(), outBlock.size() / ch);
            if (!pushAll(outBlock.data(), tail * ch))
                break;  // stopped while handing over the tail: the track has not ended yet
        }
        std::unique_lock lock(m_mutex);
        const bool fits = m_next && nextLaneFits(lock);
        if (m_next && !fits && !m_running.load())
            break;  // paused while the armed lane was being set up: decide on resume
        if (!fits) {
            lock.unlock();
            logLine("[PcmDualEngine] TRUE EOF (no next decoder armed at this moment)");
            m_eofReached = true;
            break;
        }
        swapLanes(outBlock);
    }
}
