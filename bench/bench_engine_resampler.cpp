// PolyphaseResampler speed per kernel (x real time, one thread) beside
// ffmpeg's swr (precision 28) and sox's rate -h, and its quality: passband
// ripple, stopband attenuation and THD+N of a 1 kHz tone. Run by hand.
#include "engine/dsp/PolyphaseResampler.h"

#include "BenchSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace BenchSupport;
using Kernel = PolyphaseResampler::Kernel;

namespace {

// Anything that is neither Scalar nor Avx2 gets the last label, so a new kernel needs its own
// branch here.
const char *name(Kernel k)
{
    return k == Kernel::Scalar ? "scalar" : k == Kernel::Avx2 ? "avx2+fma" : "avx512f";
}

// Returns interleaved stereo: a 440 Hz tone on the left and 554 Hz on the right, each with its own
// low-passed noise.
std::vector<int32_t> music(size_t frames, int rate)
{
    // The fixed seed gives the same samples on each call with the same arguments, so the kernels
    // are timed on equal input.
    std::mt19937 gen(1);
    std::normal_distribution<double> n(0, 1);
    std::vector<int32_t> v(2 * frames);
    double pl = 0, pr = 0;
    for (size_t i = 0; i < frames; ++i) {
        // One-pole low-pass: each value keeps 95 % of the last one and takes 5 % of new noise,
        // which settles at a standard deviation of about 0.16.
        pl = 0.95 * pl + 0.05 * n(gen);
        pr = 0.95 * pr + 0.05 * n(gen);
        const double t = double(i) / rate;
        // The noise has no upper bound, so the sum is clamped to -1..1 before scaling; a value
        // outside the int32_t range would make the conversion undefined.
        v[2 * i] = int32_t(2147483647.0 * std::clamp(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + pl, -1.0, 1.0));
        v[2 * i + 1] = int32_t(2147483647.0 * std::clamp(0.3 * std::sin(2 * std::numbers::pi * 554 * t) + pr, -1.0, 1.0));
    }
    return v;
}

// Preparing the filter and allocating the output stay outside the timed part; reset, the block
// loop and flush are inside it.
double resampleSeconds(Kernel k, const std::vector<int32_t> &in, int inRate, int outRate)
{
    PolyphaseResampler rs;
    rs.prepare(inRate, outRate);
    rs.setKernel(k);
    // step() is the input frames advanced per output frame, so a full block yields about 4096 /
    // step() frames, plus 64 spare. For 44100 to 176400 the step is 0.25 and cap is 16448 frames.
    const size_t cap = size_t(4096 / rs.step()) + 64;
    std::vector<int32_t> out(2 * cap);
    const size_t frames = in.size() / 2;
    return bestOf(3, [&] {
        // Clears what the previous pass left behind, so all three passes start from the same
        // state.
        rs.reset();
        // The last block may be short: 1,323,000 frames make 322 full blocks and one of 4088. Each
        // block overwrites the output of the one before, as only the time matters.
        for (size_t at = 0; at < frames; at += 4096)
            rs.process(in.data() + 2 * at, std::min<size_t>(4096, frames - at), out.data(), cap);
        rs.flush(out.data(), cap);
    });
}

// Reads the frequency response from the filter's own coefficients, then measures distortion on a
// tone that really passes through process().
void quality(int inRate, int outRate)
{
    PolyphaseResampler rs;
    rs.prepare(inRate, outRate);
    // The whole-number upsampling factor, 4 for 176400 and 8 for 352800 from 44100. The phase
    // selection below relies on the ratio being whole.
    const int L = int(std::lround(1 / rs.step()));
    std::vector<double> taps, tau;
    for (int q = 0; q < L; ++q) {
        // Picks the rows the conversion lands on out of 1024 phases per input frame: with L = 4
        // they are 0, 256, 512 and 768.
        const int p = q * 1024 / L;
        for (int j = 0; j < 65; ++j) {
            taps.push_back(rs.phaseRow(p)[j]);
            // Tap position in input frames relative to the output instant, with tap 32 as the
            // centre. For phase 256 the centre tap lies at -0.25.
            tau.push_back(j - 32 - p / 1024.0);
        }
    }
    auto mag = [&](double f) { return SignalAnalysis::kernelMagnitude(taps, tau, f, inRate, L); };
    // Starting beyond any real reading lets the first frequency set both limits.
    double lo = 1e9, hi = -1e9;
    for (double f = 20; f <= 20000; f += 10) {
        const double d = 20 * std::log10(mag(f));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // Both keep the highest, thus worst, level. The first scan begins right at the input's Nyquist
    // frequency and so includes the filter's transition; the second counts only from 24.1 kHz and
    // can never be the higher one.
    double stop = -1e9, stop24 = -1e9;
    for (double f = inRate / 2.0; f <= outRate / 2.0; f += 5) {
        const double d = 20 * std::log10(mag(f));
        stop = std::max(stop, d);
        if (f >= 24100)
            stop24 = std::max(stop24, d);
    }
    // THD+N of a 1 kHz tone at -1 dBFS, all the output band.
    const int frames = inRate * 2;
    // Both channels carry the same tone. The factor 0.891 is -1 dB, since 20 * log10(0.891) is
    // about -1.0.
    std::vector<int32_t> in(2 * size_t(frames));
    for (int i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = int32_t(std::lround(0.891 * 2147483647.0 * std::sin(2 * std::numbers::pi * 1000 * i / double(inRate))));
    // Two samples per frame, with 64 frames to spare: 88200 input frames at step 0.25 need room
    // for 352864 frames.
    std::vector<int32_t> out(2 * (size_t(frames / rs.step()) + 64));
    const size_t n = rs.process(in.data(), size_t(frames), out.data(), out.size() / 2);
    std::vector<double> x(n);
    // Only the left channel is analysed.
    for (size_t i = 0; i < n; ++i)
        x[i] = out[2 * i];
    // Analysis starts 2000 frames in, past the filter's start-up. The frequency is given in cycles
    // per output frame, about 0.00567 for 1 kHz at 176400 Hz.
    const double thdn = SignalAnalysis::thdPlusNoiseDb(x, 2000, n - 2000, 1000.0 / outRate);
    std::printf("quality %d -> %d: passband ripple 20 Hz-20 kHz %.4f dB (%.4f .. %.4f dB), stopband above %.2f kHz %.1f dB, "
                "above 24.1 kHz %.1f dB, THD+N 1 kHz -1 dBFS %.1f dB\n",
                inRate, outRate, hi - lo, lo, hi, inRate / 2000.0, stop, stop24, thdn);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = 30;
    const std::vector<int32_t> in = music(size_t(44100) * seconds, 44100);

    std::printf("resampler speed, %d s of stereo, 4096-frame blocks, best of 3, one thread\n", seconds);
    for (int outRate : {176400, 352800}) {
        for (Kernel k : {Kernel::Scalar, Kernel::Avx2, Kernel::Avx512}) {
            // A kernel this processor can't run is skipped, so the table may have fewer rows on
            // some machines.
            if (!PolyphaseResampler::kernelSupported(k))
                continue;
            const double t = resampleSeconds(k, in, 44100, outRate);
            std::printf("  44100 -> %d %-9s %.3f s  %6.0fx real time\n", outRate, name(k), t, seconds / t);
        }
    }
    {
        // This ratio is 7.35, not a whole number, so it steps through the phases differently from
        // the conversions above.
        const std::vector<int32_t> in48 = music(size_t(48000) * seconds, 48000);
        const double t = resampleSeconds(PolyphaseResampler::bestKernel(), in48, 48000, 352800);
        std::printf("  48000 -> 352800 %-9s %.3f s  %6.0fx real time\n", name(PolyphaseResampler::bestKernel()), t, seconds / t);
    }

    // The same input through ffmpeg and sox, raw to /dev/null.
    QTemporaryDir dir;
    const QString raw = dir.path() + "/in.raw";
    QFile f(raw);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(reinterpret_cast<const char *>(in.data()), qint64(in.size() * sizeof(int32_t)));
        // Closing flushes the samples to disk before the other programs read them.
        f.close();
        const double ff = bestOfCommand(3, "ffmpeg", {"-v", "error", "-threads", "1", "-f", "s32le", "-ar", "44100", "-ac", "2", "-i", raw,
                                                      "-af", "aresample=352800:resampler=swr:precision=28", "-f", "s32le", "-y", "/dev/null"});
        // The same command without the resampling filter, to measure the cost of starting, reading
        // and writing.
        const double ffCopy = bestOfCommand(3, "ffmpeg", {"-v", "error", "-threads", "1", "-f", "s32le", "-ar", "44100", "-ac", "2", "-i", raw,
                                                          "-f", "s32le", "-y", "/dev/null"});
        const double sx = bestOfCommand(3, "sox", {"-t", "s32", "-r", "44100", "-c", "2", raw, "-t", "s32", "/dev/null", "rate", "-h", "352800"});
        const double sxCopy = bestOfCommand(3, "sox", {"-t", "s32", "-r", "44100", "-c", "2", raw, "-t", "s32", "-r", "44100", "/dev/null"});
        // Subtracting the copy time isolates the resampling: 1.5 s with 0.5 s of copying gives 20x
        // overall and 30x without it. The lower limit of 1e-6 keeps the divisor positive if noise
        // makes the copy come out slower.
        std::printf("  ffmpeg swr precision 28: %.3f s (%.0fx real time; %.0fx without its %.3f s of plain copying)\n", ff,
                    seconds / ff, seconds / std::max(1e-6, ff - ffCopy), ffCopy);
        std::printf("  sox rate -h:             %.3f s (%.0fx real time; %.0fx without its %.3f s of plain copying)\n", sx,
                    seconds / sx, seconds / std::max(1e-6, sx - sxCopy), sxCopy);
    }

    quality(44100, 176400);
    quality(44100, 352800);
    return 0;
}
