#include "engine/dsp/NativeDsp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double MeanSquareFloor = 1e-10;
// The target gain 10^((-14 - (10 log10(ms) - 0.691)) / 20) is
// 10^((-14 + 0.691) / 20) / sqrt(ms); the +-24 dB limits become limits on it.
// A square root and a division per frame instead of a logarithm and a power.
const double GainAtUnitPower = std::pow(10.0, (NativeDsp::TargetLufs + 0.691) / 20.0);
const double GainMin = std::pow(10.0, -24.0 / 20.0);
const double GainMax = std::pow(10.0, 24.0 / 20.0);
// How many frames the wow oscillator runs on rotation before it is re-anchored.
constexpr uint32_t WowAnchorFrames = 1024;

// Both channels travel together in the two lanes of one SSE2 register: the
// same operations in the same order as one channel at a time, half the
// instructions.
using Pair = __m128d;

// The multiply-adds of the recurrences. Every loop here is bound by the
// latency of its feedback path rather than by throughput, so a processor with
// fused multiply-add gets its own build of the loops (chosen at run time), in
// which each multiply-add on that path costs one operation instead of two.
struct PlainOps {
    static Pair mulAdd(Pair a, Pair b, Pair c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static Pair negMulAdd(Pair a, Pair b, Pair c) { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
    static double mulAdd(double a, double b, double c) { return a * b + c; }
    static void targets(const double *meanSquares, double *fallTerms, double *riseTerms, size_t n, double fallIn,
                        double riseIn);
};
// Written out as instructions so that they inline into the loops whatever the
// loops are built for; they only run where hasFusedMultiplyAdd() said yes.
struct FusedOps {
    static Pair mulAdd(Pair a, Pair b, Pair c)
    {
        asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
        return c;
    }
    static Pair negMulAdd(Pair a, Pair b, Pair c)
    {
        asm("vfnmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
        return c;
    }
    static double mulAdd(double a, double b, double c)
    {
        asm("vfmadd231sd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
        return c;
    }
    __attribute__((target("avx2,fma"))) static void targets(const double *meanSquares, double *fallTerms,
                                                            double *riseTerms, size_t n, double fallIn, double riseIn);
};

bool hasFusedMultiplyAdd()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

inline Pair splat(double v) { return _mm_set1_pd(v); }
// Rounds both lanes to single precision (and back to double for the next stage).
inline Pair toFloat(Pair v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

struct BiquadPair {
    Pair b0, b1, b2, a1, a2;
    explicit BiquadPair(const NativeDsp::Biquad &c)
        : b0(splat(c.b0)), b1(splat(c.b1)), b2(splat(c.b2)), a1(splat(c.a1)), a2(splat(c.a2)) {}
};

struct BiquadMemory {
    Pair x1, x2, y1, y2;
};

// The transposed direct form: y = b0 x + s1; s1 = b1 x - a1 y + s2;
// s2 = b2 x - a2 y, in double, the output rounded to single precision
// before the next filter sees it. The terms that do not depend on this
// frame's output are summed first, so the path from y to the next y is one
// multiply-add and one add.
template <class Ops>
inline Pair biquad(const BiquadPair &c, Pair &s1, Pair &s2, Pair x)
{
    const Pair y = Ops::mulAdd(c.b0, x, s1);
    s1 = Ops::negMulAdd(c.a1, y, Ops::mulAdd(c.b1, x, s2));
    s2 = Ops::negMulAdd(c.a2, y, _mm_mul_pd(c.b2, x));
    return toFloat(y);
}

inline Pair loadPair(const double *lr) { return _mm_load_pd(lr); }
inline void storePair(Pair v, double *lr) { _mm_store_pd(lr, v); }

inline Pair loadFrame(const float *p) { return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p)))); }
inline void storeFrame(float *p, Pair v) { _mm_store_sd(reinterpret_cast<double *>(p), _mm_castps_pd(_mm_cvtpd_ps(v))); }

// Target gains unit / sqrt(ms) within the limits, as the two terms the gain
// smoothing adds: (1 - a) target and (1 - r) target.
void PlainOps::targets(const double *ms, double *fallTerms, double *riseTerms, size_t n, double fallIn, double riseIn)
{
    const Pair unit = splat(GainAtUnitPower), lowest = splat(GainMin), highest = splat(GainMax);
    const Pair fIn = splat(fallIn), rIn = splat(riseIn);
    for (size_t j = 0; j < n; j += 2) {
        const Pair t = _mm_min_pd(_mm_max_pd(_mm_div_pd(unit, _mm_sqrt_pd(_mm_loadu_pd(ms + j))), lowest), highest);
        _mm_storeu_pd(fallTerms + j, _mm_mul_pd(fIn, t));
        _mm_storeu_pd(riseTerms + j, _mm_mul_pd(rIn, t));
    }
}

// Four at a time, the reciprocal square root from the single-precision
// estimate refined by three Newton steps in double (12 -> 24 -> 48 -> 53
// bits): the square root and the division cost more than the whole rest of
// the loudness stage.
void FusedOps::targets(const double *ms, double *fallTerms, double *riseTerms, size_t n, double fallIn, double riseIn)
{
    const __m256d unit = _mm256_set1_pd(GainAtUnitPower), lowest = _mm256_set1_pd(GainMin),
                  highest = _mm256_set1_pd(GainMax), threeHalves = _mm256_set1_pd(1.5), half = _mm256_set1_pd(0.5);
    const __m256d fIn = _mm256_set1_pd(fallIn), rIn = _mm256_set1_pd(riseIn);
    for (size_t j = 0; j < n; j += 4) {
        const __m256d m = _mm256_loadu_pd(ms + j);
        __m256d y = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(m)));
        const __m256d h = _mm256_mul_pd(half, m);
        for (int k = 0; k < 3; ++k)
            y = _mm256_mul_pd(y, _mm256_fnmadd_pd(_mm256_mul_pd(h, y), y, threeHalves));
        const __m256d t = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(unit, y), lowest), highest);
        _mm256_storeu_pd(fallTerms + j, _mm256_mul_pd(fIn, t));
        _mm256_storeu_pd(riseTerms + j, _mm256_mul_pd(rIn, t));
    }
}

} // namespace

NativeDsp::NativeDsp()
{
    configure(44100);
}

void NativeDsp::configure(uint32_t sampleRate)
{
    if (sampleRate == 0)
        sampleRate = 44100;
    m_sampleRate = sampleRate;
    const double fs = sampleRate;

    {   // Presence: cookbook peaking EQ, 3200 Hz, +0.5 dB, 1.5 octaves.
        const double A = std::pow(10.0, 0.0125);
        const double w0 = 2 * Pi * 3200 / fs;
        const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * 1.5 * w0 / std::sin(w0));
        const double a0 = 1 + alpha / A;
        m_presence.b0 = (1 + alpha * A) / a0;
        m_presence.b1 = m_presence.a1 = -2 * std::cos(w0) / a0;
        m_presence.b2 = (1 - alpha * A) / a0;
        m_presence.a2 = (1 - alpha / A) / a0;
    }
    {   // Phase: cookbook all-pass, 8000 Hz, Q 0.7.
        const double w0 = 2 * Pi * 8000 / fs;
        const double alpha = std::sin(w0) / 1.4;
        m_phase.b0 = m_phase.a2 = (1 - alpha) / (1 + alpha);
        m_phase.b1 = m_phase.a1 = -2 * std::cos(w0) / (1 + alpha);
        m_phase.b2 = 1;
    }
    m_coil = std::exp(-2 * Pi * std::min(0.4995 * fs, 45000.0) / fs);

    // Crossfeed: the crossed signal sits `level` dB below the direct one and
    // the two add to unity for a centred low-frequency signal.
    auto crossfeed = [fs](double cutoff, double G) {
        Crossfeed c;
        c.smoothing = std::exp(-2 * Pi * cutoff / fs);
        c.direct = G / (1 + G);
        c.cross = 1 / (1 + G);
        return c;
    };
    m_xfHp1 = crossfeed(700, std::pow(10.0, 0.3));
    m_xfHp2 = crossfeed(650, std::pow(10.0, 0.475));

    m_wowMaxDelay = 0.0008 * fs;
    m_wowLength = static_cast<size_t>(0.0008 * fs) + 8;
    m_wowLine.assign(2 * (2 * m_wowLength + 1), 0.0f); // twice over, see process
    m_wowWrite = 0;
    m_wowPhase = 0;
    m_wowStep = Pi / fs;
    m_wowSin = 0;
    m_wowCos = 1;
    for (int k = 0; k < 4; ++k) {
        m_wowTurnSin[k] = std::sin((k + 1) * m_wowStep);
        m_wowTurnCos[k] = std::cos((k + 1) * m_wowStep);
    }
    m_wowSinceAnchor = 0;

    m_hallLength = static_cast<size_t>(0.06 * fs) + 1;
    m_hallLine.assign(2 * m_hallLength, 0.0f);
    m_hallIndex = 0;

    {   // ITU-R BS.1770 K-weighting by the bilinear transform.
        const double E = std::tan(5284.078578647624 / fs);
        const double Vh = std::pow(10.0, 0.1999921926985);
        const double Vb = std::pow(Vh, 0.4996667741545416);
        const double Q = 0.7071752369554193;
        const double a0 = 1 + E / Q + E * E;
        m_kPre.b0 = (Vh + Vb * E / Q + E * E) / a0;
        m_kPre.b1 = 2 * (E * E - Vh) / a0;
        m_kPre.b2 = (Vh - Vb * E / Q + E * E) / a0;
        m_kPre.a1 = 2 * (E * E - 1) / a0;
        m_kPre.a2 = (1 - E / Q + E * E) / a0;
    }
    {
        const double J = std::tan(119.80611514529195 / fs);
        const double Q = 0.5003270373238;
        const double a0 = 1 + J / Q + J * J;
        m_kHigh.b0 = 1;
        m_kHigh.b1 = -2;
        m_kHigh.b2 = 1;
        m_kHigh.a1 = 2 * (J * J - 1) / a0;
        m_kHigh.a2 = (1 - J / Q + J * J) / a0;
    }
    m_powerSmoothing = std::exp(-1 / (3 * fs));
    m_fallSmoothing = std::exp(-1 / fs);
    m_riseSmoothing = std::exp(-1 / (5 * fs));
    m_meanSquare = MeanSquareFloor;
    m_gain = 1.0;

    m_presenceState = m_phaseState = TransposedState{};
    m_kPreState = m_kHighState = BiquadState{};
    for (int ch = 0; ch < 2; ++ch) {
        m_coilState[ch] = 0;
        m_xfLowPass[ch] = 0;
    }
}

NativeDsp::Kernel NativeDsp::activeKernel() const
{
    if (m_kernel == Kernel::Sse2 || !hasFusedMultiplyAdd())
        return Kernel::Sse2;
    return Kernel::Avx2Fma;
}

void NativeDsp::process(float *interleaved, size_t frames)
{
    if (frames == 0 || !interleaved)
        return;
    const bool cross = crossfeedHp1() || crossfeedHp2();
    int effect = effectMode();
    if (effect < 0 || effect > 2)
        effect = 0;
    // One pass over the block per stage: each loop is short, so the processor
    // overlaps many frames of its filter recurrences; one loop doing every
    // stage per frame is too long for that and runs at the sum of their
    // latencies. Stage outputs are single precision either way.
    const bool fused = activeKernel() == Kernel::Avx2Fma;
    auto stage = [&]<bool Loud, bool Mid, bool Cross, int Effect>() {
        if (fused)
            runFused<Loud, Mid, Cross, Effect>(interleaved, frames);
        else
            run<PlainOps, Loud, Mid, Cross, Effect>(interleaved, frames);
    };
    if (loudness())
        stage.template operator()<true, false, false, 0>();
    // The crossfeed's one short recurrence rides along in the mid-density
    // pass when both are on: it costs that loop a few instructions but saves
    // a pass of its own.
    const bool mid = midDensity();
    if (mid && cross)
        stage.template operator()<false, true, true, 0>();
    else if (mid)
        stage.template operator()<false, true, false, 0>();
    else if (cross)
        stage.template operator()<false, false, true, 0>();
    if (effect == 1)
        stage.template operator()<false, false, false, 1>();
    else if (effect == 2)
        stage.template operator()<false, false, false, 2>();
}

// The same loops built for AVX2 and FMA (every instruction VEX-encoded, so
// the fused multiply-adds mix with the rest without transition costs). The
// target is on the declaration, where the compiler keeps it for every
// instantiation; run is forced inline so that it is compiled for that target.
template <bool Loud, bool Mid, bool Cross, int Effect>
void NativeDsp::runFused(float *x, size_t frames)
{
    run<FusedOps, Loud, Mid, Cross, Effect>(x, frames);
}

template <class Ops, bool Loud, bool Mid, bool Cross, int Effect>
__attribute__((always_inline)) inline void NativeDsp::run(float *x, size_t frames)
{
    // Everything the loop needs, in locals, so that the compiler keeps the
    // states in registers and the loop has no branch on a setting.
    const BiquadPair kPre(m_kPre), kHigh(m_kHigh), presence(m_presence), phase(m_phase);
    auto load = [](const BiquadState &s) {
        return BiquadMemory{loadPair(s.x1), loadPair(s.x2), loadPair(s.y1), loadPair(s.y2)};
    };
    auto store = [](const BiquadMemory &m, BiquadState &s) {
        storePair(m.x1, s.x1);
        storePair(m.x2, s.x2);
        storePair(m.y1, s.y1);
        storePair(m.y2, s.y2);
    };
    BiquadMemory kPreM = load(m_kPreState), kHighM = load(m_kHighState);
    Pair pres1 = loadPair(m_presenceState.s1), pres2 = loadPair(m_presenceState.s2);
    Pair phase1 = loadPair(m_phaseState.s1), phase2 = loadPair(m_phaseState.s2);
    Pair coilY = _mm_loadu_pd(m_coilState);
    Pair lowPass = _mm_loadu_pd(m_xfLowPass);
    const Pair coilIn = splat(1 - m_coil), coilKeep = splat(m_coil);
    const Crossfeed xf = crossfeedHp1() ? m_xfHp1 : m_xfHp2;
    const Pair xfIn = splat(1 - xf.smoothing), xfKeep = splat(xf.smoothing), xfDirect = splat(xf.direct), xfCross = splat(xf.cross);
    const __m128 harmonic = _mm_set1_ps(0.03f);
    const Pair signMask = splat(-0.0);
    const double p = m_powerSmoothing, pp = p * p, q = 1 - p;
    const double fall = m_fallSmoothing, rise = m_riseSmoothing;
    const double fallFall = fall * fall, fallRise = fall * rise, riseRise = rise * rise;
    double meanSquare = m_meanSquare;
    double gain = m_gain;
    float *wow = m_wowLine.data();
    float *hall = m_hallLine.data();
    const size_t wowN = m_wowLength;
    size_t wowW = m_wowWrite;
    size_t hallK = m_hallIndex;
    const Pair hallFeedback = splat(0.02), hallIn = splat(0.98), hallOut = splat(0.98);
    double wowPhase = m_wowPhase, wowSin = m_wowSin, wowCos = m_wowCos;
    const double wowStep = m_wowStep, wowMaxDelay = m_wowMaxDelay;
    uint32_t wowSinceAnchor = m_wowSinceAnchor;
    const double wowStep4 = 4 * wowStep;
    const Pair wowSin01 = _mm_loadu_pd(m_wowTurnSin), wowSin23 = _mm_loadu_pd(m_wowTurnSin + 2);
    const Pair wowCos01 = _mm_loadu_pd(m_wowTurnCos), wowCos23 = _mm_loadu_pd(m_wowTurnCos + 2);
    const Pair one = splat(1.0), halfDelay = splat(0.5 * wowMaxDelay);

    // Loudness in four short passes over a stretch of frames: the weighted
    // power, the mean square, the target gains, then the gain and the output.
    // Each pass has one feedback path, and the two recurrences step two frames
    // at a time (see below), so none of them waits on a long chain per frame.
    constexpr size_t Chunk = 256;
    constexpr size_t Spare = 4; // the target pass works four frames at a time
    alignas(16) double feed[Loud ? 2 * Chunk : 2];
    double squares[Loud ? Chunk + Spare : 1];
    double fallTerms[Loud ? Chunk + Spare : 1];
    double riseTerms[Loud ? Chunk + Spare : 1];
    double delays[Effect == 1 ? Chunk + 1 : 1];
    double wowFrac[Effect == 1 ? Chunk + 1 : 1], wowKeep[Effect == 1 ? Chunk + 1 : 1];
    int32_t wowOffset[Effect == 1 ? Chunk + 2 : 2];

    auto applyGain = [&](size_t i, double g) {
        Pair v = _mm_mul_pd(splat(g), loadFrame(x + 2 * i));
        const Pair mag = _mm_andnot_pd(signMask, v);
        const double m = _mm_cvtsd_f64(_mm_max_sd(mag, _mm_unpackhi_pd(mag, mag)));
        if (m > PeakCeiling)
            v = _mm_mul_pd(v, splat(PeakCeiling / m));
        storeFrame(x + 2 * i, v);
    };

    for (size_t start = 0; start < frames; start += Chunk) {
    const size_t end = std::min(frames, start + Chunk);
    const size_t n = end - start;
    if constexpr (Loud) {
        // The pre-filter's feed-forward half first, on its own: it has no
        // feedback, so it runs at full width and leaves the next loop with
        // few enough values to keep in registers.
        for (size_t j = 0; j < n; ++j) {
            const Pair in = loadFrame(x + 2 * (start + j));
            _mm_store_pd(feed + 2 * j, Ops::mulAdd(kPre.b2, kPreM.x2, Ops::mulAdd(kPre.b1, kPreM.x1, _mm_mul_pd(kPre.b0, in))));
            kPreM.x2 = kPreM.x1;
            kPreM.x1 = in;
        }
        // Then the feedback halves, and the mean square from the weighted
        // power: ms' = max(p ms + q P, floor), two frames per step. The second
        // frame is max(p^2 ms + p q P0 + q P1, p floor + q P1, floor), whose
        // only term on the feedback path is one multiply-add.
        auto weighted = [&](size_t j) {
            const Pair pre = Ops::negMulAdd(kPre.a1, kPreM.y1, Ops::negMulAdd(kPre.a2, kPreM.y2, _mm_load_pd(feed + 2 * j)));
            kPreM.y2 = kPreM.y1;
            kPreM.y1 = pre;
            // The high-pass numerator is (1, -2, 1) by design: a second
            // difference of its input.
            const Pair in = toFloat(pre);
            const Pair diff = _mm_sub_pd(_mm_sub_pd(in, kHighM.x1), _mm_sub_pd(kHighM.x1, kHighM.x2));
            const Pair high = Ops::negMulAdd(kHigh.a1, kHighM.y1, Ops::negMulAdd(kHigh.a2, kHighM.y2, diff));
            kHighM.x2 = kHighM.x1;
            kHighM.x1 = in;
            kHighM.y2 = kHighM.y1;
            kHighM.y1 = high;
            const Pair k = toFloat(high);
            // Channel powers add (weight 1.0 each for left and right).
            const Pair sq = _mm_mul_pd(k, k);
            return _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq))) * q;
        };
        size_t j = 0;
        for (; j + 1 < n; j += 2) {
            const double p0 = weighted(j), p1 = weighted(j + 1);
            squares[j] = std::max(Ops::mulAdd(p, meanSquare, p0), MeanSquareFloor);
            const double viaFloor = std::max(Ops::mulAdd(p, MeanSquareFloor, p1), MeanSquareFloor);
            meanSquare = std::max(Ops::mulAdd(pp, meanSquare, Ops::mulAdd(p, p0, p1)), viaFloor);
            squares[j + 1] = meanSquare;
        }
        if (j < n) {
            meanSquare = std::max(Ops::mulAdd(p, meanSquare, weighted(j)), MeanSquareFloor);
            squares[j] = meanSquare;
        }
        for (size_t pad = n; pad < n + Spare; ++pad)
            squares[pad] = 1.0;
        Ops::targets(squares, fallTerms, riseTerms, n, 1 - fall, 1 - rise);
        // gain' = (1 - k) target + k gain with k = a above the target, r
        // otherwise: that is the smaller of the two smoothings, and because
        // both maps rise with the gain, two frames fold into the smallest of
        // three maps (the fall-rise and rise-fall ones share their slope).
        j = 0;
        for (; j + 1 < n; j += 2) {
            const double f0 = fallTerms[j], r0 = riseTerms[j], f1 = fallTerms[j + 1], r1 = riseTerms[j + 1];
            const double first = std::min(Ops::mulAdd(fall, gain, f0), Ops::mulAdd(rise, gain, r0));
            const double mixed = std::min(Ops::mulAdd(fall, r0, f1), Ops::mulAdd(rise, f0, r1));
            gain = std::min(Ops::mulAdd(fallFall, gain, Ops::mulAdd(fall, f0, f1)),
                            std::min(Ops::mulAdd(fallRise, gain, mixed), Ops::mulAdd(riseRise, gain, Ops::mulAdd(rise, r0, r1))));
            applyGain(start + j, first);
            applyGain(start + j + 1, gain);
        }
        if (j < n) {
            gain = std::min(Ops::mulAdd(fall, gain, fallTerms[j]), Ops::mulAdd(rise, gain, riseTerms[j]));
            applyGain(start + j, gain);
        }
    }
    if constexpr (Effect == 1) {
        // The oscillator first, four frames per step: each is the last
        // frame's sine and cosine turned by one to four steps at once, so the
        // rotation's feedback path is paid once per four frames. It is
        // re-anchored on the exact values at least every WowAnchorFrames and
        // when the phase wraps.
        // Moves the phase on by `frames`; re-anchors when due (true then).
        auto advance = [&](uint32_t frames, double step) {
            wowPhase += step;
            wowSinceAnchor += frames;
            if (wowPhase <= 2 * Pi && wowSinceAnchor < WowAnchorFrames)
                return false;
            if (wowPhase > 2 * Pi)
                wowPhase -= 2 * Pi;
            wowSin = std::sin(wowPhase);
            wowCos = std::cos(wowPhase);
            wowSinceAnchor = 0;
            return true;
        };
        const double halfDelayFrames = 0.5 * wowMaxDelay;
        size_t j = 0;
        for (; j + 4 <= n; j += 4) {
            const Pair sb = splat(wowSin), cb = splat(wowCos);
            const Pair s01 = Ops::mulAdd(sb, wowCos01, _mm_mul_pd(cb, wowSin01));
            const Pair s23 = Ops::mulAdd(sb, wowCos23, _mm_mul_pd(cb, wowSin23));
            const Pair c23 = Ops::negMulAdd(sb, wowSin23, _mm_mul_pd(cb, wowCos23));
            _mm_storeu_pd(delays + j, _mm_mul_pd(_mm_add_pd(s01, one), halfDelay));
            _mm_storeu_pd(delays + j + 2, _mm_mul_pd(_mm_add_pd(s23, one), halfDelay));
            wowSin = _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
            wowCos = _mm_cvtsd_f64(_mm_unpackhi_pd(c23, c23));
            if (advance(4, wowStep4))
                delays[j + 3] = (wowSin + 1) * halfDelayFrames;
        }
        for (; j < n; ++j) {
            const double s = Ops::mulAdd(wowSin, m_wowTurnCos[0], wowCos * m_wowTurnSin[0]);
            const double c = Ops::mulAdd(-wowSin, m_wowTurnSin[0], wowCos * m_wowTurnCos[0]);
            wowSin = s;
            wowCos = c;
            advance(1, wowStep);
            delays[j] = (wowSin + 1) * halfDelayFrames;
        }
        // The read position w + N - delay as whole frames back from w + N and
        // the fraction between them, two frames at a time. N - delay is above
        // zero, so truncation is the floor.
        const Pair lineFrames = splat(static_cast<double>(wowN));
        delays[n] = 0; // the spare lane of an odd stretch
        for (j = 0; j < n; j += 2) {
            const Pair back = _mm_sub_pd(lineFrames, _mm_loadu_pd(delays + j));
            const __m128i whole = _mm_cvttpd_epi32(back);
            const Pair frac = _mm_sub_pd(back, _mm_cvtepi32_pd(whole));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(wowOffset + j), whole);
            _mm_storeu_pd(wowFrac + j, frac);
            _mm_storeu_pd(wowKeep + j, _mm_sub_pd(one, frac));
        }
        // Then the line: kept twice over (frame k also at k + N, and frame 0
        // at 2N), so the read position never wraps. It holds the input as it
        // came.
        for (j = 0; j < n;) {
            // A run up to the end of the line, with no wrap inside.
            const size_t run = std::min(n - j, wowN - wowW);
            if (wowW == 0)
                std::memcpy(wow + 4 * wowN, x + 2 * (start + j), 2 * sizeof(float));
            for (size_t w = wowW; w < wowW + run; ++w, ++j) {
                const double in = _mm_cvtsd_f64(_mm_load_sd(reinterpret_cast<const double *>(x + 2 * (start + j))));
                _mm_store_sd(reinterpret_cast<double *>(wow + 2 * w), _mm_set_sd(in));
                _mm_store_sd(reinterpret_cast<double *>(wow + 2 * (w + wowN)), _mm_set_sd(in));
                // The delay never reaches N, so i0 stays within [w + 1, w + N].
                const size_t i0 = w + static_cast<size_t>(wowOffset[j]);
                const Pair v = _mm_add_pd(_mm_mul_pd(loadFrame(wow + 2 * i0), _mm_load1_pd(wowKeep + j)),
                                          _mm_mul_pd(loadFrame(wow + 2 * i0 + 2), _mm_load1_pd(wowFrac + j)));
                storeFrame(x + 2 * (start + j), v);
            }
            wowW = wowW + run == wowN ? 0 : wowW + run;
        }
    }
    if constexpr (Mid || Cross || Effect == 2) {
    for (size_t i = start; i < end; ++i) {
        Pair v = loadFrame(x + 2 * i);

        // A stage's single-precision result is rounded once: where the
        // frame is stored right after, the store does it.
        if constexpr (Mid) {
            v = biquad<Ops>(phase, phase1, phase2, biquad<Ops>(presence, pres1, pres2, v));
            coilY = Ops::mulAdd(coilKeep, coilY, _mm_mul_pd(coilIn, v));
            const __m128 f = _mm_cvtpd_ps(coilY);
            const __m128 shaped = _mm_add_ps(f, _mm_mul_ps(_mm_mul_ps(harmonic, f), f));
            if constexpr (!Cross && Effect == 0) {
                _mm_store_sd(reinterpret_cast<double *>(x + 2 * i), _mm_castps_pd(shaped));
                continue;
            }
            v = _mm_cvtps_pd(shaped);
        }

        if constexpr (Cross) {
            lowPass = Ops::mulAdd(xfKeep, lowPass, _mm_mul_pd(xfIn, v));
            const Pair swapped = _mm_shuffle_pd(lowPass, lowPass, 1);
            v = _mm_add_pd(_mm_mul_pd(xfDirect, v), _mm_mul_pd(xfCross, swapped));
            if constexpr (Effect == 2)
                v = toFloat(v);
        }

        if constexpr (Effect == 2) {
            const Pair y = _mm_add_pd(_mm_mul_pd(hallFeedback, loadFrame(hall + 2 * hallK)), _mm_mul_pd(hallIn, v));
            storeFrame(hall + 2 * hallK, y);
            v = _mm_mul_pd(hallOut, y);
            hallK = hallK + 1 == m_hallLength ? 0 : hallK + 1;
        }

        storeFrame(x + 2 * i, v);
    }
    }
    }

    store(kPreM, m_kPreState);
    store(kHighM, m_kHighState);
    storePair(pres1, m_presenceState.s1);
    storePair(pres2, m_presenceState.s2);
    storePair(phase1, m_phaseState.s1);
    storePair(phase2, m_phaseState.s2);
    _mm_storeu_pd(m_coilState, coilY);
    _mm_storeu_pd(m_xfLowPass, lowPass);
    m_meanSquare = meanSquare;
    m_gain = gain;
    m_wowWrite = wowW;
    m_wowPhase = wowPhase;
    m_wowSin = wowSin;
    m_wowCos = wowCos;
    m_wowSinceAnchor = wowSinceAnchor;
    m_hallIndex = hallK;
}
