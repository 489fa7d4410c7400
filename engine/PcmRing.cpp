/*
 * Carries samples from one producer to one consumer through a fixed array with two atomic indices,
 * and lets either side sleep until the other has made enough progress. push copies and then moves
 * the write index; the two read methods copy and then move the read index, so neither index covers
 * samples still being copied. After moving an index, a side looks at the wish the other has
 * announced and notifies only when it is met. clear resets both indices, which is why the producer
 * must be stopped for it.
 */
#include "engine/PcmRing.h"

#include "engine/output/RingMath.h"

#include <algorithm>

// One slot stays free, so a capacity below 2 could not hold a single sample.
PcmRing::PcmRing(uint64_t capacitySamples)
    : m_capacity(capacitySamples < 2 ? 2 : capacitySamples), m_data(new int32_t[m_capacity])
{
}

uint64_t PcmRing::available() const noexcept
{
    return RingMath::available(m_write.load(), m_read.load(), m_capacity);
}

uint64_t PcmRing::freeSpace() const noexcept
{
    return RingMath::freeSpace(m_write.load(), m_read.load(), m_capacity);
}

uint64_t PcmRing::push(const int32_t *samples, uint64_t count) noexcept
{
    const uint64_t w = m_write.load(std::memory_order_relaxed);
    const uint64_t space = RingMath::freeSpace(w, m_read.load(std::memory_order_acquire), m_capacity);
    const uint64_t n = count < space ? count : space;
    if (n == 0)
        return 0;
    // Stored only after the copy and with the default sequentially consistent order: the
    // consumer's acquire load then sees the samples, and notifyConsumer's check relies on that
    // order too.
    m_write.store(RingMath::copyIn(m_data.get(), m_capacity, w, samples, n));
    notifyConsumer();
    return n;
}

bool PcmRing::readExactly(int32_t *out, uint64_t count) noexcept
{
    std::lock_guard lock(m_consumerMutex);
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    if (RingMath::available(m_write.load(std::memory_order_acquire), r, m_capacity) < count)
        return false;
    m_read.store(RingMath::copyOut(m_data.get(), m_capacity, r, out, count));
    notifyProducer();
    return true;
}

uint64_t PcmRing::readUpTo(int32_t *out, uint64_t max) noexcept
{
    std::lock_guard lock(m_consumerMutex);
    const uint64_t r = m_read.load(std::memory_order_relaxed);
    const uint64_t avail = RingMath::available(m_write.load(std::memory_order_acquire), r, m_capacity);
    const uint64_t n = avail < max ? avail : max;
    if (n > 0) {
        m_read.store(RingMath::copyOut(m_data.get(), m_capacity, r, out, n));
        notifyProducer();
    }
    return n;
}

void PcmRing::clear() noexcept
{
    {
        std::lock_guard lock(m_consumerMutex);
        m_read.store(0);
        m_write.store(0);
    }
    notifyProducer();
}

void PcmRing::notifyProducer()
{
    // Pairs with the announcement in waitForSpace: the indices, the wishes and
    // the checks are all sequentially consistent, so either the producer sees
    // the index just moved, or this sees its wish.
    const uint64_t wanted = m_spaceWanted.load(std::memory_order_seq_cst);
    if (wanted == 0 || freeSpace() < wanted)
        return;
    // A waiter holds this mutex from announcing its wish until it sleeps, so taking it here keeps
    // the notify from falling between its check and its sleep.
    std::lock_guard lock(m_waitMutex);
    m_spaceCv.notify_one();
}

void PcmRing::notifyConsumer()
{
    const uint64_t wanted = m_dataWanted.load(std::memory_order_seq_cst);
    if (wanted == 0 || available() < wanted)
        return;
    std::lock_guard lock(m_waitMutex);
    m_dataCv.notify_one();
}

void PcmRing::waitForSpace(uint64_t count, const std::atomic<bool> &keepWaiting)
{
    // A larger wish could never be met: with capacity 1000 at most 999 slots are free.
    count = std::min(count, m_capacity - 1);
    std::unique_lock lock(m_waitMutex);
    m_spaceWanted.store(count, std::memory_order_seq_cst);
    while (freeSpace() < count && keepWaiting.load() && !m_producerWoken)
        m_spaceCv.wait(lock);
    m_spaceWanted.store(0, std::memory_order_relaxed);
    // Cleared only here, so a wakeProducer that came before the wait still ends it.
    m_producerWoken = false;
}

void PcmRing::wakeProducer()
{
    std::lock_guard lock(m_waitMutex);
    m_producerWoken = true;
    m_spaceCv.notify_all();
}

bool PcmRing::waitForData(uint64_t count, std::chrono::milliseconds timeout)
{
    count = std::min(count, m_capacity - 1);
    // Fixed once, so spurious wake-ups do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_waitMutex);
    m_dataWanted.store(count, std::memory_order_seq_cst);
    while (available() < count && !m_consumerWoken) {
        if (m_dataCv.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    m_dataWanted.store(0, std::memory_order_relaxed);
    m_consumerWoken = false;
    return available() >= count;
}

void PcmRing::wakeConsumer()
{
    std::lock_guard lock(m_waitMutex);
    m_consumerWoken = true;
    m_dataCv.notify_all();
}
