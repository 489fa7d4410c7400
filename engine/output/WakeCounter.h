#pragma once

#include <atomic>
#include <cstdint>

// A counter one thread sleeps on until another bumps it: the writer of the
// device ring sleeps here, the render thread bumps it and wakes it without
// taking a lock.
//
// Unlike std::atomic::wait, a wait does not spin or yield before it sleeps
// (the standard library yields a few times first: syscalls that buy nothing
// when the other side wakes it only once the room is there, some dozens of
// times a second). On Linux it is a private futex; elsewhere the standard wait.
//
// Contract: bump() before notifyAll(), so that a waiter that read the value
// before the bump returns at once from wait(); wait(expected) returns when the
// value differs from `expected`, after a notifyAll, or spuriously (callers
// check their condition again). Any thread; nothing allocates.
class WakeCounter {
public:
    uint32_t value() const noexcept { return m_value.load(std::memory_order_seq_cst); }
    void bump() noexcept { m_value.fetch_add(1, std::memory_order_seq_cst); }
    void notifyAll() noexcept;
    void wait(uint32_t expected) noexcept;

private:
    std::atomic<uint32_t> m_value{0};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};
