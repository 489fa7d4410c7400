#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sample-rate converter for one lane of the native engine: a Kaiser-windowed
// sinc interpolator (65 taps, 1024 phases, beta 8.6) over interleaved stereo
// native PCM (signed 32-bit). Each output sample is a double-precision dot
// product of 65 history samples with the nearest phase's row. The table is
// designed in double, stored rounded to single precision, and the history
// holds each input sample rounded to single precision; both are kept widened
// to double so the dot products need no conversions (the values, and so the
// sums, are those of the single-precision data).
//
// Owned by the engine, one per lane. prepare designs the table (66,560 taps;
// milliseconds of work) and belongs on the Player's thread when a lane's rate is
// set; process/flush/reset run on the decode thread and never allocate once
// the histories have grown to their working size. Not thread-safe. Movable (a
// gapless swap hands a prepared state over whole), not copyable.
class PolyphaseResampler {
public:
    static constexpr int Taps = 65;
    static constexpr int Phases = 1024;
    static constexpr int HalfTaps = 32;

    PolyphaseResampler() = default;
    PolyphaseResampler(const PolyphaseResampler &) = delete;
    PolyphaseResampler &operator=(const PolyphaseResampler &) = delete;
    PolyphaseResampler(PolyphaseResampler &&) noexcept = default;
    PolyphaseResampler &operator=(PolyphaseResampler &&) noexcept = default;

    // inRate <= 0 counts as 44100, outRate <= 0 as inRate.
    void prepare(int inRate, int outRate);
    // Appends `frames` stereo input frames and writes as many output frames as
    // the history allows, at most `capacity`. Returns the frames written;
    // input not yet consumed waits for the next call.
    size_t process(const int32_t *input, size_t frames, int32_t *output, size_t capacity);
    // Once per stream: pads the history with 32 zeros and writes what is left.
    // 0 on a second call until reset or prepare.
    size_t flush(int32_t *output, size_t capacity);
    // Back to the start of a stream; table and step kept.
    void reset();
    // The frames flush would write now: those whose input is all in the
    // history but whose window still reaches past its end. 0 once flushed.
    size_t pendingFrames() const;
    bool isFlushed() const { return m_flushed; }

    double step() const { return m_step; }
    bool isPrepared() const { return !m_table.empty(); }
    // Row p of the phase table (Taps floats), for inspection.
    const float *phaseRow(int p) const { return m_table.data() + static_cast<size_t>(p) * Taps; }

    // The dot-product kernels, selectable for testing and benchmarking.
    enum class Kernel { Scalar, Avx2, Avx512 };
    // The best kernel this CPU runs.
    static Kernel bestKernel();
    static bool kernelSupported(Kernel k);
    // Forces a kernel (falls back to Scalar when unsupported). Default: best.
    void setKernel(Kernel k);
    Kernel kernel() const { return m_kernel; }

    // Row stride of the widened table: 65 taps padded to a multiple of 8.
    static constexpr int Stride = 72;

private:
    size_t produce(int32_t *output, size_t capacity);
    void compact();
    void appendZeros(size_t count);

    std::vector<float> m_table;
    std::vector<double> m_wide;
    // For steps of exactly 1/4 or 1/8 (4x and 8x, the common upsampling
    // cases): the rows of the phases those steps visit, transposed so that one
    // vector holds tap j of every phase; 0 when the step is anything else.
    int m_groupPhases = 0;
    std::vector<double> m_grouped;
    double m_step = 1.0;
    double m_position = HalfTaps;
    std::vector<double> m_historyL, m_historyR;
    size_t m_length = 0; // samples in use in each history
    bool m_flushed = false;
    Kernel m_kernel = bestKernel();
};
