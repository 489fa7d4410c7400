#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The level of what the native engine plays, for the level meter: the output
// pump publishes the sum of squares of every block it writes to the output,
// stamped with where the block ends in the output stream (frames handed to the
// device plus frames queued, right after the write) and with how far the device
// has sounded by then. The reader takes only the blocks the device has sounded,
// so the meter follows what is heard, not what is queued.
//
// One writer (the pump's thread) and one reader at a time (the level meter,
// from whichever thread reads the levels, under its lock); lock-free, never
// blocks, never allocates. Owned by the Player for its whole
// life; a block the reader is too late for (the writer went round the ring) is
// skipped.
class PcmLevelTap {
public:
    static constexpr uint64_t kBlocks = 256;

    // Pump thread. `interleaved` is stereo, left-justified 32-bit. While
    // nobody listens the block is counted and stamped but not measured (it
    // reads as a block of no frames): at 352.8 kHz the sums are a real part
    // of the pump's work.
    void publish(const int32_t *interleaved, uint32_t frames, uint64_t endFrame,
                 uint64_t heardFrames) noexcept;

    // Whether a reader measures now (the level meter, while its needles are
    // seen). True from the start. Any thread.
    void setListening(bool listening) noexcept { m_listening.store(listening, std::memory_order_relaxed); }
    bool isListening() const noexcept { return m_listening.load(std::memory_order_relaxed); }

    // What the reader gathered since its last call.
    struct Heard {
        double sumLeft = 0;
        double sumRight = 0;
        uint64_t frames = 0;
    };
    // The reader: sums every block not read before whose end the device
    // has sounded. A block that waits beyond a restart of the stream (its end
    // lies beyond the newest block's end) is dropped.
    Heard takeHeard() noexcept;

    // Blocks published so far (any thread): tells the reader the pump is alive.
    uint64_t published() const noexcept { return m_count.load(std::memory_order_acquire); }
    uint64_t heardFrames() const noexcept { return m_heard.load(std::memory_order_acquire); }

private:
    struct Entry {
        std::atomic<uint64_t> stamp{0};  // block number + 1 when complete, 0 while written
        std::atomic<uint64_t> endFrame{0};
        std::atomic<uint32_t> frames{0};
        std::atomic<double> sumLeft{0};
        std::atomic<double> sumRight{0};
    };
    bool load(uint64_t block, uint64_t &endFrame, uint32_t &frames, double &l, double &r) const noexcept;

    std::array<Entry, kBlocks> m_entries;
    std::atomic<uint64_t> m_count{0};
    std::atomic<uint64_t> m_heard{0};
    std::atomic<bool> m_listening{true};
    uint64_t m_next = 0;  // reader only: first block not yet taken
};
