#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// The engine's ring of native PCM samples between the decode thread (the only
// producer) and the output pump (the only consumer). Lock-free between those
// two: each moves only its own index, after its copy is complete. One slot is
// always left free so that a full ring differs from an empty one.
//
// Emptying (seek, close) happens while the producer is stopped but the pump may
// run; the consumer takes its block under a small mutex that clear() also takes,
// so a block is read either wholly before the emptying or wholly after it, never
// half from each side. Only the consumer and clear() take that mutex.
class PcmRing {
public:
    // The storage is not cleared: only what the producer wrote is ever read,
    // and megabytes of untouched pages then cost nothing.
    explicit PcmRing(uint64_t capacitySamples);
    PcmRing(const PcmRing &) = delete;
    PcmRing &operator=(const PcmRing &) = delete;

    uint64_t capacity() const noexcept { return m_capacity; }
    uint64_t available() const noexcept;
    uint64_t freeSpace() const noexcept;
    bool isEmpty() const noexcept { return available() == 0; }

    // Producer: copies as many of `count` samples as fit; returns that number.
    uint64_t push(const int32_t *samples, uint64_t count) noexcept;

    // Consumer: copies exactly `count` samples when that many are there.
    bool readExactly(int32_t *out, uint64_t count) noexcept;
    // Consumer: copies what is there, at most `max`; returns the count.
    uint64_t readUpTo(int32_t *out, uint64_t max) noexcept;

    // Empties the ring; only while no producer runs. Safe against the consumer.
    void clear() noexcept;

    // Producer: sleeps until at least `count` samples are free, or until
    // `keepWaiting` is false and wakeProducer was called (stop, seek, close set
    // their flag first, then call it). Returns at once when the room is there.
    // The consumer wakes it only when the wish is met: a producer that asks
    // for half the ring sleeps through hundreds of consumer reads.
    void waitForSpace(uint64_t count, const std::atomic<bool> &keepWaiting);
    void wakeProducer();
    // Consumer: sleeps until at least `count` samples are there, wakeConsumer
    // was called, or `timeout` passed; true when the samples are there.
    bool waitForData(uint64_t count, std::chrono::milliseconds timeout);
    void wakeConsumer();

private:
    const uint64_t m_capacity;
    std::unique_ptr<int32_t[]> m_data;
    std::atomic<uint64_t> m_write{0};
    std::atomic<uint64_t> m_read{0};
    std::mutex m_consumerMutex;

    // Sleeping producer / consumer (see waitForSpace, waitForData): what each
    // waits for, 0 when it does not wait; the other side notifies under
    // m_waitMutex only when that is met.
    void notifyProducer();
    void notifyConsumer();
    std::mutex m_waitMutex;
    std::condition_variable m_spaceCv;
    std::condition_variable m_dataCv;
    std::atomic<uint64_t> m_spaceWanted{0};
    std::atomic<uint64_t> m_dataWanted{0};
    bool m_producerWoken = false;  // under m_waitMutex
    bool m_consumerWoken = false;  // under m_waitMutex
};
