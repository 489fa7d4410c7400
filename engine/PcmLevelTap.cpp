#include "engine/PcmLevelTap.h"

void PcmLevelTap::publish(const int32_t *interleaved, uint32_t frames, uint64_t endFrame,
                          uint64_t heardFrames) noexcept
{
    constexpr double kScale = 1.0 / 2147483648.0;
    double l = 0, r = 0;
    if (!m_listening.load(std::memory_order_relaxed))
        frames = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double a = interleaved[2 * i] * kScale;
        const double b = interleaved[2 * i + 1] * kScale;
        l += a * a;
        r += b * b;
    }
    const uint64_t block = m_count.load(std::memory_order_relaxed);
    Entry &e = m_entries[block % kBlocks];
    // A sequence lock made of atomics only: each field store is a release, so
    // no reader sees a new field with the old stamp still in place.
    e.stamp.store(0, std::memory_order_relaxed);
    e.endFrame.store(endFrame, std::memory_order_release);
    e.frames.store(frames, std::memory_order_release);
    e.sumLeft.store(l, std::memory_order_release);
    e.sumRight.store(r, std::memory_order_release);
    e.stamp.store(block + 1, std::memory_order_release);
    m_heard.store(heardFrames, std::memory_order_release);
    m_count.store(block + 1, std::memory_order_release);
}

bool PcmLevelTap::load(uint64_t block, uint64_t &endFrame, uint32_t &frames, double &l,
                       double &r) const noexcept
{
    const Entry &e = m_entries[block % kBlocks];
    if (e.stamp.load(std::memory_order_acquire) != block + 1)
        return false;
    // Acquire loads keep the second look at the stamp after the fields.
    endFrame = e.endFrame.load(std::memory_order_acquire);
    frames = e.frames.load(std::memory_order_acquire);
    l = e.sumLeft.load(std::memory_order_acquire);
    r = e.sumRight.load(std::memory_order_acquire);
    return e.stamp.load(std::memory_order_acquire) == block + 1;
}

PcmLevelTap::Heard PcmLevelTap::takeHeard() noexcept
{
    Heard h;
    const uint64_t count = m_count.load(std::memory_order_acquire);
    const uint64_t heard = m_heard.load(std::memory_order_acquire);
    if (count > kBlocks && m_next < count - kBlocks)
        m_next = count - kBlocks;
    uint64_t newestEnd = 0;
    uint32_t f = 0;
    double l = 0, r = 0;
    const bool haveNewest = count > 0 && load(count - 1, newestEnd, f, l, r);
    while (m_next < count) {
        uint64_t end = 0;
        if (!load(m_next, end, f, l, r)) {
            ++m_next;  // overwritten meanwhile
            continue;
        }
        if (end > heard) {
            if (haveNewest && end > newestEnd) {
                ++m_next;  // left behind by a flush or a reopen
                continue;
            }
            break;  // not sounded yet
        }
        h.sumLeft += l;
        h.sumRight += r;
        h.frames += f;
        ++m_next;
    }
    return h;
}
