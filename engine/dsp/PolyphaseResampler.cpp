#include "engine/dsp/PolyphaseResampler.h"

// GCC 12's AVX-512 extract intrinsics start from an "undefined" register that
// its own uninitialised-value warning then complains about, inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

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
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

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

// The table row for the output frame at `position` in the window starting at
// fb: the nearest of the Phases fractional positions, the last one at most.
inline const double *phaseRow(const Lane &lane, double position, double fb)
{
    const int p = std::min(static_cast<int>((position - fb) * PolyphaseResampler::Phases + 0.5),
                           PolyphaseResampler::Phases - 1);
    return lane.table + static_cast<size_t>(p) * Stride;
}

// The shared outer loop; Dot computes one channel's 65-tap sum.
template <typename Dot>
inline size_t produceWith(Lane &lane, int32_t *out, size_t capacity, Dot dot)
{
    size_t n = 0;
    double position = lane.position;
    while (n < capacity) {
        const double fb = std::floor(position);
        if (fb < Half || fb + Half > static_cast<double>(lane.length) - 1.0)
            break;
        const size_t b = static_cast<size_t>(fb);
        const double *row = phaseRow(lane, position, fb);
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

// Left and right sums of a frame as one pair, clamped to the 32-bit range,
// truncated and stored interleaved.
__attribute__((target("avx2,fma"))) inline void storePair(__m128d lr, int32_t *out)
{
    const __m128d c = _mm_min_pd(_mm_max_pd(lr, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_cvttpd_epi32(c));
}

// [sum(l), sum(r)] of two four-lane vectors.
__attribute__((target("avx2,fma"))) inline __m128d reducePair256(__m256d l, __m256d r)
{
    const __m256d h = _mm256_hadd_pd(l, r); // l0+l1, r0+r1, l2+l3, r2+r3
    return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

__attribute__((target("avx2,fma"))) size_t produceAvx2(Lane &lane, int32_t *out, size_t capacity)
{
    size_t n = 0;
    double position = lane.position;
    const double last = static_cast<double>(lane.length) - 1.0;
    while (n < capacity) {
        const double fb = std::floor(position);
        if (fb < Half || fb + Half > last)
            break;
        const size_t b = static_cast<size_t>(fb);
        const double *l = lane.left + (b - Half);
        const double *r = lane.right + (b - Half);
        const __m128d tail = _mm_set_pd(r[64], l[64]);
        // Every output frame whose window starts at this input frame.
        do {
            const double *row = phaseRow(lane, position, fb);
            __m256d l0 = _mm256_setzero_pd(), l1 = _mm256_setzero_pd();
            __m256d r0 = _mm256_setzero_pd(), r1 = _mm256_setzero_pd();
            for (int j = 0; j < 64; j += 8) {
                const __m256d t0 = _mm256_loadu_pd(row + j);
                const __m256d t1 = _mm256_loadu_pd(row + j + 4);
                l0 = _mm256_fmadd_pd(_mm256_loadu_pd(l + j), t0, l0);
                r0 = _mm256_fmadd_pd(_mm256_loadu_pd(r + j), t0, r0);
                l1 = _mm256_fmadd_pd(_mm256_loadu_pd(l + j + 4), t1, l1);
                r1 = _mm256_fmadd_pd(_mm256_loadu_pd(r + j + 4), t1, r1);
            }
            const __m128d lr = reducePair256(_mm256_add_pd(l0, l1), _mm256_add_pd(r0, r1));
            storePair(_mm_add_pd(lr, _mm_mul_pd(tail, _mm_set1_pd(row[64]))), out + 2 * n);
            position += lane.step;
            ++n;
        } while (n < capacity && position < fb + 1.0);
    }
    lane.position = position;
    return n;
}

__attribute__((target("avx512f,avx2,fma"))) inline __m128d reducePair512(__m512d l, __m512d r)
{
    const __m256d l4 = _mm256_add_pd(_mm512_castpd512_pd256(l), _mm512_extractf64x4_pd(l, 1));
    const __m256d r4 = _mm256_add_pd(_mm512_castpd512_pd256(r), _mm512_extractf64x4_pd(r, 1));
    return reducePair256(l4, r4);
}

// The 64 leading history samples of both channels stay in registers while
// every output frame that shares them is computed (four frames per input frame
// at 4x, eight at 8x); only the phase rows are loaded per frame.
__attribute__((target("avx512f,avx2,fma"))) size_t produceAvx512(Lane &lane, int32_t *out, size_t capacity)
{
    size_t n = 0;
    double position = lane.position;
    const double last = static_cast<double>(lane.length) - 1.0;
    while (n < capacity) {
        const double fb = std::floor(position);
        if (fb < Half || fb + Half > last)
            break;
        const size_t b = static_cast<size_t>(fb);
        const double *l = lane.left + (b - Half);
        const double *r = lane.right + (b - Half);
        __m512d hl[8], hr[8];
        for (int k = 0; k < 8; ++k) {
            hl[k] = _mm512_loadu_pd(l + 8 * k);
            hr[k] = _mm512_loadu_pd(r + 8 * k);
        }
        const __m128d tail = _mm_set_pd(r[64], l[64]);
        do {
            const double *row = phaseRow(lane, position, fb);
            __m512d l0 = _mm512_setzero_pd(), l1 = _mm512_setzero_pd();
            __m512d r0 = _mm512_setzero_pd(), r1 = _mm512_setzero_pd();
            for (int k = 0; k < 8; k += 2) {
                const __m512d t0 = _mm512_loadu_pd(row + 8 * k);
                const __m512d t1 = _mm512_loadu_pd(row + 8 * k + 8);
                l0 = _mm512_fmadd_pd(hl[k], t0, l0);
                r0 = _mm512_fmadd_pd(hr[k], t0, r0);
                l1 = _mm512_fmadd_pd(hl[k + 1], t1, l1);
                r1 = _mm512_fmadd_pd(hr[k + 1], t1, r1);
            }
            const __m128d lr = reducePair512(_mm512_add_pd(l0, l1), _mm512_add_pd(r0, r1));
            storePair(_mm_add_pd(lr, _mm_mul_pd(tail, _mm_set1_pd(row[64]))), out + 2 * n);
            position += lane.step;
            ++n;
        } while (n < capacity && position < fb + 1.0);
    }
    lane.position = position;
    return n;
}

// Whole groups for a step of exactly 1/G: every input frame b yields G output
// frames whose phases are known in advance, so the G sums run side by side in
// the lanes of one vector (tap j of all G phases times history sample j,
// broadcast) and need no horizontal reduction. Each lane adds its taps in
// order j = 0..64 with exact products, so the result equals the scalar sum
// bit for bit. Two or four input frames are worked on together to keep
// enough independent accumulation chains in flight. Returns frames written (a
// multiple of 2G); leaves the rest to the per-frame loop.
struct Grouped {
    const double *taps; // 65 rows of G
    int phases;         // G
};

// Room for `positions` whole groups of G frames, and the history they read.
inline bool groupReady(const Lane &lane, size_t left, int G, int positions)
{
    const double fb = std::floor(lane.position);
    return left >= size_t(positions * G) && lane.position == fb && fb >= Half
        && fb + (positions - 1) + Half <= static_cast<double>(lane.length) - 1.0;
}

__attribute__((target("avx2,fma"))) inline void storeGroup4(__m256d l, __m256d r, int32_t *out)
{
    const __m256d lo = _mm256_set1_pd(-2147483648.0), hi = _mm256_set1_pd(2147483647.0);
    const __m128i li = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(l, lo), hi));
    const __m128i ri = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(r, lo), hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi32(li, ri));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi32(li, ri));
}

// G = 4 or 8 with four-lane vectors (G / 4 of them per channel).
template <int G>
__attribute__((target("avx2,fma"))) size_t produceGroupedAvx2(Lane &lane, const Grouped &g, int32_t *out, size_t capacity)
{
    constexpr int V = G / 4;
    size_t n = 0;
    if constexpr (G == 4) {
        // One vector per channel and position: four positions per step make
        // the eight independent sums that keep both multiply-add units of a
        // wide core busy. Each sum still runs over the taps in order.
        while (groupReady(lane, capacity - n, G, 4)) {
            const size_t b = static_cast<size_t>(lane.position);
            const double *l = lane.left + (b - Half);
            const double *r = lane.right + (b - Half);
            __m256d al = _mm256_setzero_pd(), ar = _mm256_setzero_pd(), bl = _mm256_setzero_pd(), br = _mm256_setzero_pd();
            __m256d cl = _mm256_setzero_pd(), cr = _mm256_setzero_pd(), dl = _mm256_setzero_pd(), dr = _mm256_setzero_pd();
            for (int j = 0; j < PolyphaseResampler::Taps; ++j) {
                const __m256d t = _mm256_loadu_pd(g.taps + j * 4);
                al = _mm256_fmadd_pd(_mm256_broadcast_sd(l + j), t, al);
                ar = _mm256_fmadd_pd(_mm256_broadcast_sd(r + j), t, ar);
                bl = _mm256_fmadd_pd(_mm256_broadcast_sd(l + j + 1), t, bl);
                br = _mm256_fmadd_pd(_mm256_broadcast_sd(r + j + 1), t, br);
                cl = _mm256_fmadd_pd(_mm256_broadcast_sd(l + j + 2), t, cl);
                cr = _mm256_fmadd_pd(_mm256_broadcast_sd(r + j + 2), t, cr);
                dl = _mm256_fmadd_pd(_mm256_broadcast_sd(l + j + 3), t, dl);
                dr = _mm256_fmadd_pd(_mm256_broadcast_sd(r + j + 3), t, dr);
            }
            storeGroup4(al, ar, out + 2 * n);
            storeGroup4(bl, br, out + 2 * (n + 4));
            storeGroup4(cl, cr, out + 2 * (n + 8));
            storeGroup4(dl, dr, out + 2 * (n + 12));
            n += 16;
            lane.position += 4.0;
        }
    }
    while (groupReady(lane, capacity - n, G, 2)) {
        const size_t b = static_cast<size_t>(lane.position);
        const double *l = lane.left + (b - Half);
        const double *r = lane.right + (b - Half);
        __m256d al[V], ar[V], bl[V], br[V];
        for (int v = 0; v < V; ++v)
            al[v] = ar[v] = bl[v] = br[v] = _mm256_setzero_pd();
        for (int j = 0; j < PolyphaseResampler::Taps; ++j) {
            const __m256d xl0 = _mm256_broadcast_sd(l + j), xr0 = _mm256_broadcast_sd(r + j);
            const __m256d xl1 = _mm256_broadcast_sd(l + j + 1), xr1 = _mm256_broadcast_sd(r + j + 1);
            for (int v = 0; v < V; ++v) {
                const __m256d t = _mm256_loadu_pd(g.taps + j * G + 4 * v);
                al[v] = _mm256_fmadd_pd(xl0, t, al[v]);
                ar[v] = _mm256_fmadd_pd(xr0, t, ar[v]);
                bl[v] = _mm256_fmadd_pd(xl1, t, bl[v]);
                br[v] = _mm256_fmadd_pd(xr1, t, br[v]);
            }
        }
        for (int v = 0; v < V; ++v) {
            storeGroup4(al[v], ar[v], out + 2 * (n + 4 * v));
            storeGroup4(bl[v], br[v], out + 2 * (n + G + 4 * v));
        }
        n += 2 * G;
        lane.position += 2.0;
    }
    return n;
}

__attribute__((target("avx512f,avx2,fma"))) size_t produceGrouped8Avx512(Lane &lane, const Grouped &g, int32_t *out, size_t capacity)
{
    const __m512d lo = _mm512_set1_pd(-2147483648.0), hi = _mm512_set1_pd(2147483647.0);
    auto store = [&](__m512d l, __m512d r, int32_t *o) __attribute__((target("avx512f,avx2,fma"))) {
        const __m256i li = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(l, lo), hi));
        const __m256i ri = _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(r, lo), hi));
        const __m256i a = _mm256_unpacklo_epi32(li, ri); // l0 r0 l1 r1 | l4 r4 l5 r5
        const __m256i c = _mm256_unpackhi_epi32(li, ri); // l2 r2 l3 r3 | l6 r6 l7 r7
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(a, c, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 8), _mm256_permute2x128_si256(a, c, 0x31));
    };
    size_t n = 0;
    // Four input frames per step where history and room allow: eight
    // independent sums keep both multiply-add units of a wide core busy
    // through their latency. Each sum still runs over the taps in order, so
    // the result is the same as two at a time.
    while (groupReady(lane, capacity - n, 8, 4)) {
        const size_t b = static_cast<size_t>(lane.position);
        const double *l = lane.left + (b - Half);
        const double *r = lane.right + (b - Half);
        __m512d al = _mm512_setzero_pd(), ar = _mm512_setzero_pd();
        __m512d bl = _mm512_setzero_pd(), br = _mm512_setzero_pd();
        __m512d cl = _mm512_setzero_pd(), cr = _mm512_setzero_pd();
        __m512d dl = _mm512_setzero_pd(), dr = _mm512_setzero_pd();
        for (int j = 0; j < PolyphaseResampler::Taps; ++j) {
            const __m512d t = _mm512_loadu_pd(g.taps + j * 8);
            al = _mm512_fmadd_pd(_mm512_set1_pd(l[j]), t, al);
            ar = _mm512_fmadd_pd(_mm512_set1_pd(r[j]), t, ar);
            bl = _mm512_fmadd_pd(_mm512_set1_pd(l[j + 1]), t, bl);
            br = _mm512_fmadd_pd(_mm512_set1_pd(r[j + 1]), t, br);
            cl = _mm512_fmadd_pd(_mm512_set1_pd(l[j + 2]), t, cl);
            cr = _mm512_fmadd_pd(_mm512_set1_pd(r[j + 2]), t, cr);
            dl = _mm512_fmadd_pd(_mm512_set1_pd(l[j + 3]), t, dl);
            dr = _mm512_fmadd_pd(_mm512_set1_pd(r[j + 3]), t, dr);
        }
        store(al, ar, out + 2 * n);
        store(bl, br, out + 2 * (n + 8));
        store(cl, cr, out + 2 * (n + 16));
        store(dl, dr, out + 2 * (n + 24));
        n += 32;
        lane.position += 4.0;
    }
    while (groupReady(lane, capacity - n, 8, 2)) {
        const size_t b = static_cast<size_t>(lane.position);
        const double *l = lane.left + (b - Half);
        const double *r = lane.right + (b - Half);
        __m512d al = _mm512_setzero_pd(), ar = _mm512_setzero_pd();
        __m512d bl = _mm512_setzero_pd(), br = _mm512_setzero_pd();
        for (int j = 0; j < PolyphaseResampler::Taps; ++j) {
            const __m512d t = _mm512_loadu_pd(g.taps + j * 8);
            al = _mm512_fmadd_pd(_mm512_set1_pd(l[j]), t, al);
            ar = _mm512_fmadd_pd(_mm512_set1_pd(r[j]), t, ar);
            bl = _mm512_fmadd_pd(_mm512_set1_pd(l[j + 1]), t, bl);
            br = _mm512_fmadd_pd(_mm512_set1_pd(r[j + 1]), t, br);
        }
        store(al, ar, out + 2 * n);
        store(bl, br, out + 2 * (n + 8));
        n += 16;
        lane.position += 2.0;
    }
    return n;
}

} // namespace

bool PolyphaseResampler::kernelSupported(Kernel k)
{
    // A resampler may be built during static initialisation, before the
    // runtime has filled in the CPU model; initialising twice is harmless.
    __builtin_cpu_init();
    switch (k) {
    case Kernel::Scalar:
        return true;
    case Kernel::Avx2:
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
    const double cutoff = std::min(fo / fi, 1.0) * 0.5 * 0.95 * 2.0;
    const double i0Beta = besselI0(8.6);

    m_table.assign(static_cast<size_t>(Phases) * Taps, 0.0f);
    m_wide.assign(static_cast<size_t>(Phases) * Stride, 0.0);
    double h[Taps];
    for (int p = 0; p < Phases; ++p) {
        double sum = 0.0;
        for (int j = 0; j < Taps; ++j) {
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
            const double v = std::fabs(sum) > 1e-12 ? h[j] / sum : h[j];
            const float f = static_cast<float>(v);
            m_table[static_cast<size_t>(p) * Taps + j] = f;
            m_wide[static_cast<size_t>(p) * Stride + j] = f;
        }
    }
    m_groupPhases = 0;
    m_grouped.clear();
    for (const int g : {4, 8}) {
        if (m_step == 1.0 / g) {
            m_groupPhases = g;
            m_grouped.resize(static_cast<size_t>(Taps) * g);
            for (int j = 0; j < Taps; ++j)
                for (int q = 0; q < g; ++q)
                    m_grouped[static_cast<size_t>(j) * g + q] = m_wide[static_cast<size_t>(q * Phases / g) * Stride + j];
        }
    }
    reset();
}

void PolyphaseResampler::reset()
{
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
    std::fill(m_historyL.begin() + static_cast<ptrdiff_t>(m_length), m_historyL.begin() + static_cast<ptrdiff_t>(need), 0.0);
    std::fill(m_historyR.begin() + static_cast<ptrdiff_t>(m_length), m_historyR.begin() + static_cast<ptrdiff_t>(need), 0.0);
    m_length = need;
}

size_t PolyphaseResampler::produce(int32_t *output, size_t capacity)
{
    if (m_wide.empty())
        return 0;
    Lane lane{m_wide.data(), m_historyL.data(), m_historyR.data(), m_length, m_position, m_step};
    auto perFrame = [&](int32_t *out, size_t cap) -> size_t {
        switch (m_kernel) {
        case Kernel::Avx512:
            return produceAvx512(lane, out, cap);
        case Kernel::Avx2:
            return produceAvx2(lane, out, cap);
        case Kernel::Scalar:
            break;
        }
        return produceScalar(lane, out, cap);
    };
    size_t n = 0;
    if (m_groupPhases != 0 && m_kernel != Kernel::Scalar) {
        // Step frame by frame to the next whole input frame, then by groups.
        while (n < capacity && lane.position != std::floor(lane.position)) {
            const size_t k = perFrame(output + 2 * n, 1);
            if (k == 0)
                break;
            n += k;
        }
        const Grouped g{m_grouped.data(), m_groupPhases};
        if (m_groupPhases == 8)
            n += m_kernel == Kernel::Avx512 ? produceGrouped8Avx512(lane, g, output + 2 * n, capacity - n)
                                            : produceGroupedAvx2<8>(lane, g, output + 2 * n, capacity - n);
        else
            n += produceGroupedAvx2<4>(lane, g, output + 2 * n, capacity - n);
    }
    n += perFrame(output + 2 * n, capacity - n);
    m_position = lane.position;
    compact();
    return n;
}

void PolyphaseResampler::compact()
{
    const double fb = std::floor(m_position);
    if (!(fb > HalfTaps))
        return;
    const size_t drop = static_cast<size_t>(fb) - HalfTaps;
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
            l[i] = static_cast<float>(input[2 * i]);
            r[i] = static_cast<float>(input[2 * i + 1]);
        }
        m_length = need;
    }
    return produce(output, capacity);
}

size_t PolyphaseResampler::flush(int32_t *output, size_t capacity)
{
    if (m_flushed)
        return 0;
    m_flushed = true;
    appendZeros(HalfTaps);
    return produce(output, capacity);
}

size_t PolyphaseResampler::pendingFrames() const
{
    if (m_flushed || m_wide.empty())
        return 0;
    // flush pads HalfTaps zeros, after which every frame centred before the
    // end of the input is produced; stepping as produce does gives the same
    // positions, so the same count.
    const double end = static_cast<double>(m_length);
    double position = m_position;
    size_t frames = 0;
    while (position < end) {
        position += m_step;
        ++frames;
    }
    return frames;
}
