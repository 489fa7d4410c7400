/*
 * Converts interleaved stereo from one sample rate to another with a windowed-sinc filter,
 * tabulated for a fixed number of fractional positions. prepare builds the table and resets the
 * stream; process appends input to a per-channel history and produces output at a position that
 * advances by the rate ratio; flush adds the silence needed to reach the last input frames. The
 * scalar, AVX2 and AVX-512 kernels share one outer loop and differ only in how they sum the taps.
 * Position and history carry over between calls, so a stream may be fed in pieces of any size.
 */
#include "engine/PolyphaseResampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Modified Bessel function I0 by the polynomial approximations 9.8.1 and 9.8.2
// of Abramowitz and Stegun; accurate to a few parts in 10^7, which is what the
// window needs.
double besselI0(double x)
{
    const double ax = std::fabs(x);
    // The window calls this with arguments from 0 to 8.6, so both branches are used: this one near
    // the window's edges, beyond about 0.9 of its half width, the other towards its centre.
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax))
        * (0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

inline int32_t toSample(double v)
{
    // Filter overshoot on loud input can pass full scale, and casting a double outside the int32
    // range is undefined, so the ends are clamped first. Values between them are truncated toward
    // zero.
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

// What one produce call hands to a kernel. The pointers are borrowed from the table and history
// vectors and last only until those are resized; position is the one field written back.
struct Lane {
    const double *table; // Phases rows of Stride
    const double *left;
    const double *right;
    size_t length;
    double position;
    double step;
};

constexpr int Stride = PolyphaseResampler::Stride;
constexpr int Half = PolyphaseResampler::HalfTaps;

// The shared outer loop; Dot computes one channel's 65-tap sum.
template <typename Dot>
inline size_t produceWith(Lane &lane, int32_t *out, size_t capacity, Dot dot)
{
    size_t n = 0;
    double position = lane.position;
    while (n < capacity) {
        const double fb = std::floor(position);
        // The taps reach Half frames to each side of the base frame, and both ends must lie inside
        // the valid history. After a reset the history holds Half zeros and the position is Half,
        // so the first output needs Half + 1 input frames.
        if (fb < Half || fb + Half > static_cast<double>(lane.length) - 1.0)
            break;
        const size_t b = static_cast<size_t>(fb);
        // Picks the nearest tabulated phase. A fraction just below 1 rounds up to Phases, which
        // has no row, so it is held at the last one.
        int p = static_cast<int>((position - fb) * PolyphaseResampler::Phases + 0.5);
        if (p > PolyphaseResampler::Phases - 1)
            p = PolyphaseResampler::Phases - 1;
        const double *row = lane.table + static_cast<size_t>(p) * Stride;
        double l, r;
        dot(lane.left + (b - Half), lane.right + (b - Half), row, l, r);
        out[2 * n] = toSample(l);
        out[2 * n + 1] = toSample(r);
        position += lane.step;
        ++n;
    }
    lane.position = position;
    return n;
}

size_t produceScalar(Lane &lane, int32_t *out, size_t capacity)
{
    return produceWith(lane, out, capacity, [](const double *l, const double *r, const double *row, double &sl, double &sr) {
        double a = 0.0, c = 0.0;
        for (int j = 0; j < PolyphaseResampler::Taps; ++j) {
            a += l[j] * row[j];
            c += r[j] * row[j];
        }
        sl = a;
        sr = c;
    });
}

// Adds the upper half to the lower, then the two remaining lanes: (v0 + v2) + (v1 + v3).
__attribute__((target("avx2,fma"))) inline double hsum256(__m256d v)
{
    const __m128d lo = _mm256_castpd256_pd128(v);
    const __m128d hi = _mm256_extractf128_pd(v, 1);
    const __m128d s = _mm_add_pd(lo, hi);
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

// The target attribute permits these instructions in this function alone, so it may be called only
// after kernelSupported has confirmed the CPU. The lambda is a function of its own and needs the
// attribute as well.
__attribute__((target("avx2,fma"))) size_t produceAvx2(Lane &lane, int32_t *out, size_t capacity)
{
    return produceWith(lane, out, capacity, [](const double *l, const double *r, const double *row, double &sl, double &sr) __attribute__((target("avx2,fma"))) {
        __m256d l0 = _mm256_setzero_pd(), l1 = _mm256_setzero_pd();
        __m256d r0 = _mm256_setzero_pd(), r1 = _mm256_setzero_pd();
        // Eight taps per turn in two independent accumulators per channel; the 65th tap does not
        // fit the vectors and is added afterwards. Loads are unaligned because the window can
        // start at any frame.
        for (int j = 0; j < 64; j += 8) {
            const __m256d t0 = _mm256_loadu_pd(row + j);
            const __m256d t1 = _mm256_loadu_pd(row + j + 4);
            l0 = _mm256_fmadd_pd(_mm256_loadu_pd(l + j), t0, l0);
            r0 = _mm256_fmadd_pd(_mm256_loadu_pd(r + j), t0, r0);
            l1 = _mm256_fmadd_pd(_mm256_loadu_pd(l + j + 4), t1, l1);
            r1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + j + 4), t1, r1);
        }
        sl = hsum256(_mm256_add_pd(l0, l1)) + l[64] * row[64];
        sr = hsum256(_mm256_add_pd(r0, r1)) + r[64] * row[64];
    });
}

// Sum of the eight lanes, through memory: GCC 12's own extract and shuffle
// intrinsics trip its uninitialised-value warning.
__attribute__((target("avx512f"))) inline double hsum512(__m512d v)
{
    alignas(64) double lanes[8];
    _mm512_store_pd(lanes, v);
    return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

__attribute__((target("avx512f"))) size_t produceAvx512(Lane &lane, int32_t *out, size_t capacity)
{
    return produceWith(lane, out, capacity, [](const double *l, const double *r, const double *row, double &sl, double &sr) __attribute__((target("avx512f"))) {
        __m512d l0 = _mm512_setzero_pd(), l1 = _mm512_setzero_pd();
        __m512d r0 = _mm512_setzero_pd(), r1 = _mm512_setzero_pd();
        for (int j = 0; j < 64; j += 16) {
            const __m512d t0 = _mm512_loadu_pd(row + j);
            const __m512d t1 = _mm512_loadu_pd(row + j + 8);
            l0 = _mm512_fmadd_pd(_mm512_loadu_pd(l + j), t0, l0);
            r0 = _mm512_fmadd_pd(_mm512_loadu_pd(r + j), t0, r0);
            l1 = _mm512_fmadd_pd(_mm512_loadu_pd(l + j + 8), t1, l1);
            r1 = _mm512_fmadd_pd(_mm512_loadu_pd(r + j + 8), t1, r1);
        }
        sl = hsum512(_mm512_add_pd(l0, l1)) + l[64] * row[64];
        sr = hsum512(_mm512_add_pd(r0, r1)) + r[64] * row[64];
    });
}

} // namespace

bool PolyphaseResampler::kernelSupported(Kernel k)
{
    switch (k) {
    case Kernel::Scalar:
        return true;
    case Kernel::Avx2:
        // Both are needed, since produceAvx2 is compiled for both instruction sets.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Kernel::Avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

PolyphaseResampler::Kernel PolyphaseResampler::bestKernel()
{
    if (kernelSupported(Kernel::Avx512))
        return Kernel::Avx512;
    if (kernelSupported(Kernel::Avx2))
        return Kernel::Avx2;
    return Kernel::Scalar;
}

void PolyphaseResampler::setKernel(Kernel k)
{
    // produce dispatches on m_kernel without asking the CPU again, so an unsupported choice must
    // be replaced here.
    m_kernel = kernelSupported(k) ? k : Kernel::Scalar;
}

void PolyphaseResampler::prepare(int inRate, int outRate)
{
    if (inRate <= 0)
        inRate = 44100;
    if (outRate <= 0)
        outRate = inRate;
    const double fi = inRate;
    const double fo = outRate;
    m_step = fi / fo;
    // The passband edge as a fraction of the input's Nyquist frequency, 5% below the lower of the
    // two Nyquist limits. From 96000 to 48000 this gives 0.475 with a step of 2; from 44100 to
    // 48000 it gives 0.95.
    const double cutoff = std::min(fo / fi, 1.0) * 0.5 * 0.95 * 2.0;
    const double i0Beta = besselI0(8.6);

    m_table.assign(static_cast<size_t>(Phases) * Taps, 0.0f);
    m_wide.assign(static_cast<size_t>(Phases) * Stride, 0.0);
    double h[Taps];
    for (int p = 0; p < Phases; ++p) {
        double sum = 0.0;
        for (int j = 0; j < Taps; ++j) {
            // Distance in input frames from tap j to the fractional position p / Phases. For p
            // above 0 the first tap lies just outside the window and becomes 0.
            const double t = j - HalfTaps - static_cast<double>(p) / Phases;
            const double arg = std::numbers::pi * cutoff * t;
            const double sinc = std::fabs(cutoff * t) < 1e-9 ? 1.0 : std::sin(arg) / arg;
            const double x = t / HalfTaps;
            const double window = std::fabs(x) <= 1.0
                ? besselI0(8.6 * std::sqrt(std::max(1.0 - x * x, 0.0))) / i0Beta
                : 0.0;
            h[j] = cutoff * sinc * window;
            sum += h[j];
        }
        for (int j = 0; j < Taps; ++j) {
            // Dividing by the row's sum gives each phase a gain of 1 for a constant signal;
            // without it the level would vary slightly from phase to phase.
            const double v = std::fabs(sum) > 1e-12 ? h[j] / sum : h[j];
            const float f = static_cast<float>(v);
            m_table[static_cast<size_t>(p) * Taps + j] = f;
            m_wide[static_cast<size_t>(p) * Stride + j] = f;
        }
    }
    reset();
}

void PolyphaseResampler::reset()
{
    // Sized to the full capacity so that memory grown earlier is reused. The vector size is
    // therefore not the amount of history: m_length is.
    m_historyL.assign(std::max<size_t>(m_historyL.capacity(), HalfTaps), 0.0);
    m_historyR.assign(std::max<size_t>(m_historyR.capacity(), HalfTaps), 0.0);
    m_length = HalfTaps;
    m_flushed = false;
    m_position = HalfTaps;
}

void PolyphaseResampler::appendZeros(size_t count)
{
    const size_t need = m_length + count;
    if (m_historyL.size() < need) {
        m_historyL.resize(need);
        m_historyR.resize(need);
    }
    // The range may hold old frames left behind by compact, so it is cleared even when the vectors
    // did not grow.
    std::fill(m_historyL.begin() + static_cast<ptrdiff_t>(m_length), m_historyL.begin() + static_cast<ptrdiff_t>(need), 0.0);
    std::fill(m_historyR.begin() + static_cast<ptrdiff_t>(m_length), m_historyR.begin() + static_cast<ptrdiff_t>(need), 0.0);
    m_length = need;
}

size_t PolyphaseResampler::produce(int32_t *output, size_t capacity)
{
    if (m_wide.empty())
        return 0;
    Lane lane{m_wide.data(), m_historyL.data(), m_historyR.data(), m_length, m_position, m_step};
    size_t n = 0;
    switch (m_kernel) {
    case Kernel::Avx512:
        n = produceAvx512(lane, output, capacity);
        break;
    case Kernel::Avx2:
        n = produceAvx2(lane, output, capacity);
        break;
    case Kernel::Scalar:
        n = produceScalar(lane, output, capacity);
        break;
    }
    m_position = lane.position;
    compact();
    return n;
}

void PolyphaseResampler::compact()
{
    // Drops frames left of the next kernel window, keeping the whole part of the position at
    // HalfTaps. With length 100 and position HalfTaps + 10.25, ten frames go, leaving length 90
    // and position HalfTaps + 0.25.
    const double fb = std::floor(m_position);
    if (!(fb > HalfTaps))
        return;
    const size_t drop = static_cast<size_t>(fb) - HalfTaps;
    // With a very large step the position can run past the stored frames; they stay until later
    // input catches up.
    if (drop > m_length)
        return;
    std::copy(m_historyL.begin() + static_cast<ptrdiff_t>(drop), m_historyL.begin() + static_cast<ptrdiff_t>(m_length), m_historyL.begin());
    std::copy(m_historyR.begin() + static_cast<ptrdiff_t>(drop), m_historyR.begin() + static_cast<ptrdiff_t>(m_length), m_historyR.begin());
    m_length -= drop;
    m_position -= static_cast<double>(drop);
}

size_t PolyphaseResampler::process(const int32_t *input, size_t frames, int32_t *output, size_t capacity)
{
    if (frames > 0) {
        const size_t need = m_length + frames;
        if (m_historyL.size() < need) {
            m_historyL.resize(need);
            m_historyR.resize(need);
        }
        double *l = m_historyL.data() + m_length;
        double *r = m_historyR.data() + m_length;
        for (size_t i = 0; i < frames; ++i) {
            // Going through float keeps 24 significant bits: 16777217 becomes 16777216.
            l[i] = static_cast<float>(input[2 * i]);
            r[i] = static_cast<float>(input[2 * i + 1]);
        }
        m_length = need;
    }
    // If output fills up first, the unused input stays in the history; a call with zero frames
    // fetches more.
    return produce(output, capacity);
}

size_t PolyphaseResampler::flush(int32_t *output, size_t capacity)
{
    // The padding may be added only once per stream; reset allows it again. If the tail did not
    // fit into the output, process with zero frames returns the rest.
    if (m_flushed)
        return 0;
    m_flushed = true;
    appendZeros(HalfTaps);
    return produce(output, capacity);
}
