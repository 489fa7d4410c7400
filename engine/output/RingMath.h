#pragma once

#include <cstdint>
#include <cstring>

// Index arithmetic shared by the device ring (bytes) and the PCM ring (samples):
// a ring of `size` slots in which one slot always stays unused, so that a full
// ring differs from an empty one. The writer owns `write`, the reader `read`.
namespace RingMath {

constexpr uint64_t available(uint64_t write, uint64_t read, uint64_t size) noexcept
{
    return size == 0 ? 0 : (write + size - read) % size;
}

constexpr uint64_t freeSpace(uint64_t write, uint64_t read, uint64_t size) noexcept
{
    return size == 0 ? 0 : (read + size - write - 1) % size;
}

// Copies `count` elements into the ring at `at`, in at most two pieces across
// the wrap. Returns the index after the last element.
template <typename T>
uint64_t copyIn(T *ring, uint64_t size, uint64_t at, const T *src, uint64_t count) noexcept
{
    const uint64_t first = count < size - at ? count : size - at;
    std::memcpy(ring + at, src, first * sizeof(T));
    if (count > first)
        std::memcpy(ring, src + first, (count - first) * sizeof(T));
    return (at + count) % size;
}

// Copies `count` elements out of the ring from `at`. Returns the index after.
template <typename T>
uint64_t copyOut(const T *ring, uint64_t size, uint64_t at, T *dst, uint64_t count) noexcept
{
    const uint64_t first = count < size - at ? count : size - at;
    std::memcpy(dst, ring + at, first * sizeof(T));
    if (count > first)
        std::memcpy(dst + first, ring, (count - first) * sizeof(T));
    return (at + count) % size;
}

} // namespace RingMath
