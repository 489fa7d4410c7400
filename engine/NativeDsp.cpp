#include "engine/NativeDsp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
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

// Transposed direct form II in double; the result is rounded to single
// precision before the next filter sees it. The terms that do not depend on
// this frame's output are summed first, so the feedback path from y to the
// next y is one multiply-add and one add.
template <class Ops>
inline Pair biquad(const BiquadPair &c, Pair &s1, Pair &s2, Pair x)
{
    const Pair y = Ops::mulAdd(c.b0, x, s1);
    s1 = Ops::negMulAdd(c.a1, y, Ops::mulAdd(c.b1, x, s2));
    s2 = Ops::negMulAdd(c.a2, y, _mm_mul_pd(c.b2, x));
    return toFloat(y);
}

inline Pair loadStates(const double *s1L, const double *s1R) { return _mm_set_pd(*s1R, *s1L); }
inline void storeStates(Pair v, double *l, double *r)
{
    _mm_storel_pd(l, v);
    _mm_storeh_pd(r, v);
}

inline Pair loadFrame(const float *p) { return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p)))); }
inline void storeFrame(float *p, Pair v) { _mm_store_sd(reinterpret_cast<double *>(p), _mm_castps_pd(_mm_cvtpd_ps(v))); }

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
    m_wowLine.assign(2 * m_wowLength, 0.0f);
    m_wowWrite = 0;
    m_wowPhase = 0;
    m_wowStep = Pi / fs;
    m_wowSin = 0;
    m_wowCos = 1;
    m_wowStepSin = std::sin(m_wowStep);
    m_wowStepCos = std::cos(m_wowStep);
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

    for (int ch = 0; ch < 2; ++ch) {
        m_presenceState[ch] = m_phaseState[ch] = m_kPreState[ch] = m_kHighState[ch] = BiquadState{};
        m_coilState[ch] = 0;
        m_xfLowPass[ch] = 0;
    }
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
    const bool fused = hasFusedMultiplyAdd();
    auto stage = [&]<bool Loud, bool Mid, bool Cross, int Effect>() {
        if (fused)
            runFused<Loud, Mid, Cross, Effect>(interleaved, frames);
        else
            run<PlainOps, Loud, Mid, Cross, Effect>(interleaved, frames);
    };
    if (loudness())
        stage.template operator()<true, false, false, 0>();
    if (midDensity())
        stage.template operator()<false, true, false, 0>();
    if (cross)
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
    Pair kPre1 = loadStates(&m_kPreState[0].s1, &m_kPreState[1].s1), kPre2 = loadStates(&m_kPreState[0].s2, &m_kPreState[1].s2);
    Pair kHigh1 = loadStates(&m_kHighState[0].s1, &m_kHighState[1].s1), kHigh2 = loadStates(&m_kHighState[0].s2, &m_kHighState[1].s2);
    Pair pres1 = loadStates(&m_presenceState[0].s1, &m_presenceState[1].s1), pres2 = loadStates(&m_presenceState[0].s2, &m_presenceState[1].s2);
    Pair ph1 = loadStates(&m_phaseState[0].s1, &m_phaseState[1].s1), ph2 = loadStates(&m_phaseState[0].s2, &m_phaseState[1].s2);
    Pair coilY = loadStates(&m_coilState[0], &m_coilState[1]);
    Pair lowPass = loadStates(&m_xfLowPass[0], &m_xfLowPass[1]);
    const Pair coilIn = splat(1 - m_coil), coilKeep = splat(m_coil);
    const Crossfeed xf = crossfeedHp1() ? m_xfHp1 : m_xfHp2;
    const Pair xfIn = splat(1 - xf.smoothing), xfKeep = splat(xf.smoothing), xfDirect = splat(xf.direct), xfCross = splat(xf.cross);
    const __m128 harmonic = _mm_set1_ps(0.03f);
    const Pair signMask = splat(-0.0);
    const double p = m_powerSmoothing;
    const double fall = m_fallSmoothing, rise = m_riseSmoothing, fallIn = 1 - fall, riseIn = 1 - rise;
    double meanSquare = m_meanSquare;
    double gain = m_gain;
    float *wow = m_wowLine.data();
    float *hall = m_hallLine.data();
    const size_t wowN = m_wowLength;
    const double wowNd = static_cast<double>(wowN);
    size_t wowW = m_wowWrite;
    size_t hallK = m_hallIndex;
    const Pair hallFeedback = splat(0.02), hallIn = splat(0.98), hallOut = splat(0.98);
    double wowPhase = m_wowPhase, wowSin = m_wowSin, wowCos = m_wowCos;
    const double wowStep = m_wowStep, wowStepSin = m_wowStepSin, wowStepCos = m_wowStepCos, wowMaxDelay = m_wowMaxDelay;
    uint32_t wowSinceAnchor = m_wowSinceAnchor;

    // The loudness target of a frame depends on the running power only, not on
    // the gain; working it out for a stretch of frames first keeps its long
    // chain (filters, square root) off the gain's frame-to-frame path.
    constexpr size_t Chunk = 256;
    double targets[Loud ? Chunk + 1 : 1]; // one spare for the pairwise pass
    for (size_t start = 0; start < frames; start += Chunk) {
    const size_t end = std::min(frames, start + Chunk);
    if constexpr (Loud) {
        for (size_t i = start; i < end; ++i) {
            const Pair k = biquad<Ops>(kHigh, kHigh1, kHigh2, biquad<Ops>(kPre, kPre1, kPre2, loadFrame(x + 2 * i)));
            // Channel powers add (weight 1.0 each for left and right).
            const Pair sq = _mm_mul_pd(k, k);
            const double power = _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)));
            meanSquare = std::max(Ops::mulAdd(p, meanSquare, power * (1 - p)), MeanSquareFloor);
            targets[i - start] = meanSquare;
        }
        // Mean squares to target gains, two frames per instruction (an odd
        // stretch pads with a harmless 1.0).
        targets[end - start] = 1.0;
        const Pair unit = splat(GainAtUnitPower), lowest = splat(GainMin), highest = splat(GainMax);
        for (size_t j = 0; j < end - start; j += 2) {
            const Pair t = _mm_div_pd(unit, _mm_sqrt_pd(_mm_loadu_pd(targets + j)));
            _mm_storeu_pd(targets + j, _mm_min_pd(_mm_max_pd(t, lowest), highest));
        }
    }
    for (size_t i = start; i < end; ++i) {
        Pair v = loadFrame(x + 2 * i);

        if constexpr (Loud) {
            const double target = targets[i - start];
            // Both candidates, then a branch-free choice: near equilibrium the
            // comparison flips at random and a branch would mispredict.
            const Pair falling = _mm_cmpgt_sd(_mm_set_sd(gain), _mm_set_sd(target));
            const Pair down = _mm_set_sd(Ops::mulAdd(fall, gain, fallIn * target));
            const Pair up = _mm_set_sd(Ops::mulAdd(rise, gain, riseIn * target));
            gain = _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(falling, down), _mm_andnot_pd(falling, up)));
            v = _mm_mul_pd(splat(gain), v);
            const Pair mag = _mm_andnot_pd(signMask, v);
            const double m = _mm_cvtsd_f64(_mm_max_sd(mag, _mm_unpackhi_pd(mag, mag)));
            if (m > PeakCeiling)
                v = _mm_mul_pd(v, splat(PeakCeiling / m));
            v = toFloat(v);
        }

        if constexpr (Mid) {
            v = biquad<Ops>(phase, ph1, ph2, biquad<Ops>(presence, pres1, pres2, v));
            coilY = Ops::mulAdd(coilKeep, coilY, _mm_mul_pd(coilIn, v));
            const __m128 f = _mm_cvtpd_ps(coilY);
            v = _mm_cvtps_pd(_mm_add_ps(f, _mm_mul_ps(_mm_mul_ps(harmonic, f), f)));
        }

        if constexpr (Cross) {
            lowPass = Ops::mulAdd(xfKeep, lowPass, _mm_mul_pd(xfIn, v));
            const Pair swapped = _mm_shuffle_pd(lowPass, lowPass, 1);
            v = toFloat(_mm_add_pd(_mm_mul_pd(xfDirect, v), _mm_mul_pd(xfCross, swapped)));
        }

        if constexpr (Effect == 1) {
            wowPhase += wowStep;
            const double s = Ops::mulAdd(wowSin, wowStepCos, wowCos * wowStepSin);
            const double c = Ops::mulAdd(-wowSin, wowStepSin, wowCos * wowStepCos);
            wowSin = s;
            wowCos = c;
            if (wowPhase > 2 * Pi || ++wowSinceAnchor >= WowAnchorFrames) {
                if (wowPhase > 2 * Pi)
                    wowPhase -= 2 * Pi;
                wowSin = std::sin(wowPhase);
                wowCos = std::cos(wowPhase);
                wowSinceAnchor = 0;
            }
            storeFrame(wow + 2 * wowW, v);
            const double delay = (wowSin + 1) * 0.5 * wowMaxDelay;
            // The delay never reaches the line length, so one wrap is enough.
            double f = static_cast<double>(wowW) - delay;
            f += f < 0 ? wowNd : 0.0;
            size_t i0 = static_cast<size_t>(f); // f >= 0: truncation is floor
            const double frac = f - static_cast<double>(i0);
            if (i0 >= wowN) // f rounded up to N itself
                i0 -= wowN;
            const size_t i1 = i0 + 1 == wowN ? 0 : i0 + 1;
            v = toFloat(_mm_add_pd(_mm_mul_pd(loadFrame(wow + 2 * i0), splat(1 - frac)),
                                   _mm_mul_pd(loadFrame(wow + 2 * i1), splat(frac))));
            wowW = wowW + 1 == wowN ? 0 : wowW + 1;
        } else if constexpr (Effect == 2) {
            const Pair y = _mm_add_pd(_mm_mul_pd(hallFeedback, loadFrame(hall + 2 * hallK)), _mm_mul_pd(hallIn, v));
            storeFrame(hall + 2 * hallK, y);
            v = _mm_mul_pd(hallOut, y);
            hallK = hallK + 1 == m_hallLength ? 0 : hallK + 1;
        }

        storeFrame(x + 2 * i, v);
    }
    }

    storeStates(kPre1, &m_kPreState[0].s1, &m_kPreState[1].s1);
    storeStates(kPre2, &m_kPreState[0].s2, &m_kPreState[1].s2);
    storeStates(kHigh1, &m_kHighState[0].s1, &m_kHighState[1].s1);
    storeStates(kHigh2, &m_kHighState[0].s2, &m_kHighState[1].s2);
    storeStates(pres1, &m_presenceState[0].s1, &m_presenceState[1].s1);
    storeStates(pres2, &m_presenceState[0].s2, &m_presenceState[1].s2);
    storeStates(ph1, &m_phaseState[0].s1, &m_phaseState[1].s1);
    storeStates(ph2, &m_phaseState[0].s2, &m_phaseState[1].s2);
    storeStates(coilY, &m_coilState[0], &m_coilState[1]);
    storeStates(lowPass, &m_xfLowPass[0], &m_xfLowPass[1]);
    m_meanSquare = meanSquare;
    m_gain = gain;
    m_wowWrite = wowW;
    m_wowPhase = wowPhase;
    m_wowSin = wowSin;
    m_wowCos = wowCos;
    m_wowSinceAnchor = wowSinceAnchor;
    m_hallIndex = hallK;
}
