#include "engine/PcmOutputPump.h"

#include "engine/dsp/PcmConvert.h"
#include "engine/ThreadPriority.h"

#include <chrono>
#include <vector>

PcmOutputPump::PcmOutputPump(PcmRing *ring, IAudioOutputBackend *backend)
    : m_ring(ring), m_backend(backend), m_blockFrames(backend ? backend->bufferFrameCount() : 0)
{
}

PcmOutputPump::~PcmOutputPump()
{
    stop();
}

void PcmOutputPump::start()
{
    if (m_running || !m_ring || !m_backend || m_blockFrames == 0)
        return;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void PcmOutputPump::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_ring->wakeConsumer();
    m_backend->interruptWrite();
    if (m_thread.joinable())
        m_thread.join();
    m_backend->clearWriteInterrupt();
    m_idle = true;
}

void PcmOutputPump::processAndWrite(int32_t *block, std::vector<float> &floats)
{
    const size_t samples = size_t(m_blockFrames) * 2;
    if (!m_dspBypass && m_sampleCallback) {
        if (floats.size() < samples)
            floats.resize(samples);
        PcmConvert::toUnitFloats(block, floats.data(), samples);
        m_sampleCallback(floats.data(), size_t(m_blockFrames));
        PcmConvert::fromUnitFloats(floats.data(), block, samples);
    }
    const int32_t written = m_backend->write(block, uint32_t(m_blockFrames));
    if (m_levelTap && written == IAudioOutputBackend::kWriteDone)
        m_levelTap->publish(block, uint32_t(m_blockFrames), m_backend->queuedFrames() + m_backend->playedFrames(),
                            m_backend->heardFrames());
    m_blocksWritten.fetch_add(1);
}

void PcmOutputPump::run()
{
    ThreadPriority::raiseCurrent(ThreadPriority::Kind::Pump);
    const uint64_t samples = m_blockFrames * 2;
    std::vector<int32_t> block(samples);
    std::vector<float> floats(m_dspBypass || !m_sampleCallback ? 0 : samples);
    while (m_running.load()) {
        // Say "busy" before looking at the ring, so that whoever sees the ring
        // empty and then this flag idle knows nothing is in our hands.
        m_idle = false;
        if (m_ring->readExactly(block.data(), samples)) {
            m_drained = false;
            m_drainedFlag = false;
            processAndWrite(block.data(), floats);
            continue;
        }
        if (!m_drained && !m_ring->isEmpty() && m_drainCallback && m_drainCallback()) {
            const uint64_t got = m_ring->readUpTo(block.data(), samples);
            std::fill(block.begin() + long(got), block.end(), 0);
            m_drained = true;
            processAndWrite(block.data(), floats);
            m_drainedFlag = true;
            continue;
        }
        m_idle = true;
        // Sleep until the decoder has pushed a block (or stop); the drain
        // callback is asked again at least every 10 ms, every 50 ms once the
        // end has been written.
        m_ring->waitForData(samples, std::chrono::milliseconds(m_drained ? 50 : 10));
    }
    m_idle = true;
}
