#include "engine/NativeDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double MeanSquareFloor = 1e-10;
// The target gain 10^((-14 - (10 log10(ms) - 0.691)) / 20) is
// 10^((-14 + 0.691) / 20) / sqrt(ms); the +-24 dB limits become limits on it.
// One square root per frame instead of a logarithm and a power.
const double GainAtUnitPower = std::pow(10.0, (NativeDsp::TargetLufs + 0.691) / 20.0);
const double GainMin = std::pow(10.0, -24.0 / 20.0);
const double GainMax = std::pow(10.0, 24.0 / 20.0);
// How many frames the wow oscillator runs on rotation before it is re-anchored.
constexpr uint32_t WowAnchorFrames = 1024;

// Transposed direct form II in double; the result is rounded to single
// precision before the next filter sees it.
inline float biquad(const NativeDsp::Biquad &c, double *s, float in)
{
    const double x = in;
    const double y = c.b0 * x + s[0];
    s[0] = c.b1 * x - c.a1 * y + s[1];
    s[1] = c.b2 * x - c.a2 * y;
    return static_cast<float>(y);
}

} // namespace

const NativeDsp::Runner NativeDsp::s_runners[2][2][2][3] = {
    {{{&NativeDsp::run<false, false, false, 0>, &NativeDsp::run<false, false, false, 1>, &NativeDsp::run<false, false, false, 2>},
      {&NativeDsp::run<false, false, true, 0>, &NativeDsp::run<false, false, true, 1>, &NativeDsp::run<false, false, true, 2>}},
     {{&NativeDsp::run<false, true, false, 0>, &NativeDsp::run<false, true, false, 1>, &NativeDsp::run<false, true, false, 2>},
      {&NativeDsp::run<false, true, true, 0>, &NativeDsp::run<false, true, true, 1>, &NativeDsp::run<false, true, true, 2>}}},
    {{{&NativeDsp::run<true, false, false, 0>, &NativeDsp::run<true, false, false, 1>, &NativeDsp::run<true, false, false, 2>},
      {&NativeDsp::run<true, false, true, 0>, &NativeDsp::run<true, false, true, 1>, &NativeDsp::run<true, false, true, 2>}},
     {{&NativeDsp::run<true, true, false, 0>, &NativeDsp::run<true, true, false, 1>, &NativeDsp::run<true, true, false, 2>},
      {&NativeDsp::run<true, true, true, 0>, &NativeDsp::run<true, true, true, 1>, &NativeDsp::run<true, true, true, 2>}}},
};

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
    for (auto &line : m_wowLine)
        line.assign(m_wowLength, 0.0f);
    m_wowWrite = 0;
    m_wowPhase = 0;
    m_wowStep = Pi / fs;
    m_wowSin = 0;
    m_wowCos = 1;
    m_wowStepSin = std::sin(m_wowStep);
    m_wowStepCos = std::cos(m_wowStep);
    m_wowSinceAnchor = 0;

    m_hallLength = static_cast<size_t>(0.06 * fs) + 1;
    for (auto &line : m_hallLine)
        line.assign(m_hallLength, 0.0f);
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
    (this->*s_runners[loudness()][midDensity()][cross][effect])(interleaved, frames);
}

template <bool Loud, bool Mid, bool Cross, int Effect>
void NativeDsp::run(float *x, size_t frames)
{
    // Everything the loop needs, in locals, so that the compiler keeps the
    // states in registers and the loop has no branch on a setting.
    const Crossfeed xf = crossfeedHp1() ? m_xfHp1 : m_xfHp2;
    const double coil = m_coil;
    const double p = m_powerSmoothing, fall = m_fallSmoothing, rise = m_riseSmoothing;
    double meanSquare = m_meanSquare;
    double gain = m_gain;
    float *wowL = m_wowLine[0].data(), *wowR = m_wowLine[1].data();
    float *hallL = m_hallLine[0].data(), *hallR = m_hallLine[1].data();
    const size_t wowN = m_wowLength;
    const double wowN_d = static_cast<double>(wowN);
    size_t wowW = m_wowWrite;
    size_t hallK = m_hallIndex;

    for (size_t i = 0; i < frames; ++i) {
        float L = x[2 * i];
        float R = x[2 * i + 1];

        if constexpr (Loud) {
            const float kL = biquad(m_kHigh, &m_kHighState[0].s1, biquad(m_kPre, &m_kPreState[0].s1, L));
            const float kR = biquad(m_kHigh, &m_kHighState[1].s1, biquad(m_kPre, &m_kPreState[1].s1, R));
            // Channel powers add (weight 1.0 each for left and right).
            const double power = static_cast<double>(kL) * kL + static_cast<double>(kR) * kR;
            meanSquare = power * (1 - p) + p * meanSquare;
            if (meanSquare < MeanSquareFloor)
                meanSquare = MeanSquareFloor;
            const double target = std::clamp(GainAtUnitPower / std::sqrt(meanSquare), GainMin, GainMax);
            const double k = gain > target ? fall : rise;
            gain = (1 - k) * target + k * gain;
            double l = gain * L;
            double r = gain * R;
            const double m = std::max(std::fabs(l), std::fabs(r));
            if (m > PeakCeiling) {
                const double s = PeakCeiling / m;
                l *= s;
                r *= s;
            }
            L = static_cast<float>(l);
            R = static_cast<float>(r);
        }

        if constexpr (Mid) {
            L = biquad(m_phase, &m_phaseState[0].s1, biquad(m_presence, &m_presenceState[0].s1, L));
            R = biquad(m_phase, &m_phaseState[1].s1, biquad(m_presence, &m_presenceState[1].s1, R));
            m_coilState[0] = (1 - coil) * L + coil * m_coilState[0];
            m_coilState[1] = (1 - coil) * R + coil * m_coilState[1];
            L = static_cast<float>(m_coilState[0]);
            R = static_cast<float>(m_coilState[1]);
            L = L + 0.03f * L * L;
            R = R + 0.03f * R * R;
        }

        if constexpr (Cross) {
            m_xfLowPass[0] = (1 - xf.smoothing) * L + xf.smoothing * m_xfLowPass[0];
            m_xfLowPass[1] = (1 - xf.smoothing) * R + xf.smoothing * m_xfLowPass[1];
            const double l = xf.direct * L + xf.cross * m_xfLowPass[1];
            const double r = xf.direct * R + xf.cross * m_xfLowPass[0];
            L = static_cast<float>(l);
            R = static_cast<float>(r);
        }

        if constexpr (Effect == 1) {
            m_wowPhase += m_wowStep;
            const double s = m_wowSin * m_wowStepCos + m_wowCos * m_wowStepSin;
            const double c = m_wowCos * m_wowStepCos - m_wowSin * m_wowStepSin;
            m_wowSin = s;
            m_wowCos = c;
            if (m_wowPhase > 2 * Pi || ++m_wowSinceAnchor >= WowAnchorFrames) {
                if (m_wowPhase > 2 * Pi)
                    m_wowPhase -= 2 * Pi;
                m_wowSin = std::sin(m_wowPhase);
                m_wowCos = std::cos(m_wowPhase);
                m_wowSinceAnchor = 0;
            }
            wowL[wowW] = L;
            wowR[wowW] = R;
            const double delay = (m_wowSin + 1) * 0.5 * m_wowMaxDelay;
            double f = static_cast<double>(wowW) - delay;
            while (f < 0)
                f += wowN_d;
            const double fl = std::floor(f);
            const size_t i0 = static_cast<size_t>(fl) % wowN;
            const size_t i1 = (i0 + 1) % wowN;
            const double frac = f - fl;
            L = static_cast<float>(wowL[i0] * (1 - frac) + wowL[i1] * frac);
            R = static_cast<float>(wowR[i0] * (1 - frac) + wowR[i1] * frac);
            wowW = wowW + 1 == wowN ? 0 : wowW + 1;
        } else if constexpr (Effect == 2) {
            const double yL = 0.02 * hallL[hallK] + 0.98 * L;
            const double yR = 0.02 * hallR[hallK] + 0.98 * R;
            hallL[hallK] = static_cast<float>(yL);
            hallR[hallK] = static_cast<float>(yR);
            L = static_cast<float>(0.98 * yL);
            R = static_cast<float>(0.98 * yR);
            hallK = hallK + 1 == m_hallLength ? 0 : hallK + 1;
        }

        x[2 * i] = L;
        x[2 * i + 1] = R;
    }

    m_meanSquare = meanSquare;
    m_gain = gain;
    m_wowWrite = wowW;
    m_hallIndex = hallK;
}
