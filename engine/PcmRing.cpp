#include "engine/PcmRing.h"

#include "engine/output/RingMath.h"

PcmRing::PcmRing(uint64_t capacitySamples)
    : m_capacity(capacitySamples < 2 ? 2 : capacitySamples), m_data(new int32_t[m_capacity])
{
}

uint64_t PcmRing::available() const noexcept
{
    return RingMath::available(m_write.load(std::memory_order_acquire), m_read.load(std::memory_order_acquire),
                               m_capacity);
}

uint64_t PcmRing::freeSpace() const noexcept
{
    return RingMath::freeSpace(m_write.load(std::memory_order_acquire), m_read.load(std::memory_order_acquire),
                               m_capacity);
}

uint64_t PcmRing::push(const int32_t *samples, uint64_t count) noexcept
{
    const uint64_t w = m_write.load(std::memory_order_relaxed);
    const uint64_t space = RingMath::freeSpace(w, m_read.load(std::memory_order_acquire), m_capacity);
    const uint64_t n = count < space ? count : space;
    if (n == 0)
        return 0;
    m_write.store(RingMath::copyIn(m_data.get(), m_capacity, w, samples, n), std::memory_order_release);
    return n;
}

bool PcmRing::readExactly(int32_t *out, uint64_t count) noexcept
{
    std::lock_guard lock(m_consumerMutex);
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    if (RingMath::available(m_write.load(std::memory_order_acquire), r, m_capacity) < count)
        return false;
    m_read.store(RingMath::copyOut(m_data.get(), m_capacity, r, out, count), std::memory_order_release);
    return true;
}

uint64_t PcmRing::readUpTo(int32_t *out, uint64_t max) noexcept
{
    std::lock_guard lock(m_consumerMutex);
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    const uint64_t avail = RingMath::available(m_write.load(std::memory_order_acquire), r, m_capacity);
    const uint64_t n = avail < max ? avail : max;
    if (n > 0)
        m_read.store(RingMath::copyOut(m_data.get(), m_capacity, r, out, n), std::memory_order_release);
    return n;
}

void PcmRing::clear() noexcept
{
    std::lock_guard lock(m_consumerMutex);
    m_read.store(0, std::memory_order_release);
    m_write.store(0, std::memory_order_release);
}
