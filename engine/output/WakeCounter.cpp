#include "engine/output/WakeCounter.h"

#if defined(__linux__)
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
uint32_t *word(std::atomic<uint32_t> &a) noexcept
{
    // A lock-free 32-bit atomic is the plain word the kernel compares.
    return reinterpret_cast<uint32_t *>(&a);
}
} // namespace

void WakeCounter::notifyAll() noexcept
{
    ::syscall(SYS_futex, word(m_value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WakeCounter::wait(uint32_t expected) noexcept
{
    // EAGAIN (the value moved on) and EINTR both mean: look again.
    ::syscall(SYS_futex, word(m_value), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
#else
void WakeCounter::notifyAll() noexcept
{
    m_value.notify_all();
}

void WakeCounter::wait(uint32_t expected) noexcept
{
    m_value.wait(expected, std::memory_order_seq_cst);
}
#endif
