#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

// Small measurements on sampled signals, header-only so that the benchmarks can
// use them too.
namespace SignalAnalysis {

// Least-squares fit of a*sin + b*cos + c at `freq` (cycles per sample) over
// x[begin, end); returns the residual's RMS over the fitted sine's RMS, in dB
// (THD+N over the full band).
inline double thdPlusNoiseDb(const std::vector<double> &x, size_t begin, size_t end, double freq, double *amplitude = nullptr)
{
    const double w = 2 * std::numbers::pi * freq;
    // Normal equations of the 3-parameter fit.
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    for (size_t i = begin; i < end; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s; sc += s * c; s1 += s; cc += c * c; c1 += c; n += 1;
        xs += x[i] * s; xc += x[i] * c; x1 += x[i];
    }
    // Solve [[ss sc s1][sc cc c1][s1 c1 n]] [a b d] = [xs xc x1] by Cramer's rule.
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double k) {
        return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    };
    const double D = det3(ss, sc, s1, sc, cc, c1, s1, c1, n);
    const double a = det3(xs, sc, s1, xc, cc, c1, x1, c1, n) / D;
    const double b = det3(ss, xs, s1, sc, xc, c1, s1, x1, n) / D;
    const double d = det3(ss, sc, xs, sc, cc, xc, s1, c1, x1) / D;
    double res = 0;
    for (size_t i = begin; i < end; ++i) {
        const double e = x[i] - (a * std::sin(w * double(i)) + b * std::cos(w * double(i)) + d);
        res += e * e;
    }
    const double amp = std::sqrt(a * a + b * b);
    if (amplitude)
        *amplitude = amp;
    const double sigRms = amp / std::sqrt(2.0);
    const double resRms = std::sqrt(res / n);
    return 20 * std::log10(resRms / sigRms);
}

// Magnitude (linear) at `freq` Hz of an interpolation kernel given as taps at
// offsets tau (in input samples), normalised by `phases`.
inline double kernelMagnitude(const std::vector<double> &taps, const std::vector<double> &tau, double freq,
                              double inRate, double phases)
{
    double re = 0, im = 0;
    const double w = 2 * std::numbers::pi * freq / inRate;
    for (size_t k = 0; k < taps.size(); ++k) {
        re += taps[k] * std::cos(w * tau[k]);
        im -= taps[k] * std::sin(w * tau[k]);
    }
    return std::sqrt(re * re + im * im) / phases;
}

} // namespace SignalAnalysis
