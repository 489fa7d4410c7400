#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The native engine's sample processor: loudness normalisation, the
// mid-density chain, crossfeed and one sound-field effect, in that order, on
// interleaved stereo floats in place.
//
// Owned by the Player for its whole life. The stage switches may be set from
// any thread at any time (they are read once per process call, so the
// mid-density switch takes effect on the next block); configure runs on the
// Player's thread while no pump is running, sizes the delay lines (the only
// allocation) and clears every state. process runs on the output pump thread,
// never allocates and never blocks. Copying is deleted: the delay lines and
// filter states belong to one stream.
class NativeDsp {
public:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct Crossfeed {
        double smoothing = 0; // one-pole low-pass coefficient of the crossed signal
        double direct = 1;
        double cross = 0;
    };

    static constexpr double PeakCeiling = 0.89125097; // -1 dBFS
    static constexpr double TargetLufs = -14.0;

    NativeDsp();
    NativeDsp(const NativeDsp &) = delete;
    NativeDsp &operator=(const NativeDsp &) = delete;

    void setLoudness(bool on) { m_loudness.store(on, std::memory_order_relaxed); }
    void setMidDensity(bool on) { m_midDensity.store(on, std::memory_order_relaxed); }
    void setCrossfeedHp1(bool on) { m_hp1.store(on, std::memory_order_relaxed); }
    void setCrossfeedHp2(bool on) { m_hp2.store(on, std::memory_order_relaxed); }
    // 0 none, 1 wow and flutter, 2 hall tone; anything else counts as none.
    void setEffectMode(int mode) { m_effect.store(mode, std::memory_order_relaxed); }
    bool loudness() const { return m_loudness.load(std::memory_order_relaxed); }
    bool midDensity() const { return m_midDensity.load(std::memory_order_relaxed); }
    bool crossfeedHp1() const { return m_hp1.load(std::memory_order_relaxed); }
    bool crossfeedHp2() const { return m_hp2.load(std::memory_order_relaxed); }
    int effectMode() const { return m_effect.load(std::memory_order_relaxed); }

    // Coefficients for `sampleRate` (0 counts as 44100), states cleared.
    void configure(uint32_t sampleRate);
    // Runs the enabled stages over `frames` interleaved stereo frames in place.
    void process(float *interleaved, size_t frames);

    // Read-only views of the designed filters and the running state.
    uint32_t sampleRate() const { return m_sampleRate; }
    const Biquad &presenceFilter() const { return m_presence; }
    const Biquad &phaseFilter() const { return m_phase; }
    double coilCoefficient() const { return m_coil; }
    const Crossfeed &crossfeedHp1Coefficients() const { return m_xfHp1; }
    const Crossfeed &crossfeedHp2Coefficients() const { return m_xfHp2; }
    const Biquad &kPreFilter() const { return m_kPre; }
    const Biquad &kHighPass() const { return m_kHigh; }
    double powerSmoothing() const { return m_powerSmoothing; }
    double gainFallSmoothing() const { return m_fallSmoothing; }
    double gainRiseSmoothing() const { return m_riseSmoothing; }
    double loudnessGain() const { return m_gain; }
    double meanSquare() const { return m_meanSquare; }
    size_t wowLineLength() const { return m_wowLength; }
    double wowMaxDelay() const { return m_wowMaxDelay; }
    size_t hallLineLength() const { return m_hallLength; }

    // The build of the stage loops: plain SSE2, or AVX2 with fused
    // multiply-add where the processor has it (the default). Both give the
    // same result within the rounding of double-precision sums. For tests and
    // benchmarks; set before process, not during it.
    enum class Kernel { Auto, Sse2, Avx2Fma };
    void setKernel(Kernel k) { m_kernel = k; }
    Kernel activeKernel() const;

private:
    // Filter memories for both channels (left, right). The K-weighting
    // filters keep their last two inputs and outputs: their feedback runs
    // apart from the feed-forward sums, with one multiply-add from one
    // output to the next. The mid-density filters keep the two states of the
    // transposed direct form.
    struct BiquadState {
        alignas(16) double x1[2] = {0, 0};
        alignas(16) double x2[2] = {0, 0};
        alignas(16) double y1[2] = {0, 0};
        alignas(16) double y2[2] = {0, 0};
    };
    struct TransposedState {
        alignas(16) double s1[2] = {0, 0};
        alignas(16) double s2[2] = {0, 0};
    };
    template <class Ops, bool Loud, bool Mid, bool Cross, int Effect>
    void run(float *x, size_t frames);
    template <bool Loud, bool Mid, bool Cross, int Effect>
    __attribute__((target("avx2,fma"))) void runFused(float *x, size_t frames);

    Kernel m_kernel = Kernel::Auto;

    std::atomic<bool> m_loudness{false};
    std::atomic<bool> m_midDensity{false};
    std::atomic<bool> m_hp1{false};
    std::atomic<bool> m_hp2{false};
    std::atomic<int> m_effect{0};

    uint32_t m_sampleRate = 0;

    Biquad m_presence, m_phase;
    TransposedState m_presenceState, m_phaseState;
    double m_coil = 0;
    double m_coilState[2] = {0, 0};

    Crossfeed m_xfHp1, m_xfHp2;
    double m_xfLowPass[2] = {0, 0};

    // Delay lines hold both channels interleaved (left, right per frame).
    std::vector<float> m_wowLine;
    size_t m_wowLength = 0;
    size_t m_wowWrite = 0;
    double m_wowMaxDelay = 0;
    double m_wowPhase = 0;
    double m_wowStep = 0;
    // sin/cos of m_wowPhase kept by rotation; re-anchored on the exact values
    // every so often so rounding cannot drift.
    double m_wowSin = 0, m_wowCos = 1;
    // sin and cos of one to four steps, for turning one or four frames.
    double m_wowTurnSin[4] = {0, 0, 0, 0}, m_wowTurnCos[4] = {1, 1, 1, 1};
    uint32_t m_wowSinceAnchor = 0;

    std::vector<float> m_hallLine;
    size_t m_hallLength = 0;
    size_t m_hallIndex = 0;

    Biquad m_kPre, m_kHigh;
    BiquadState m_kPreState, m_kHighState;
    double m_meanSquare = 1e-10;
    double m_gain = 1.0;
    double m_powerSmoothing = 0, m_fallSmoothing = 0, m_riseSmoothing = 0;
};
