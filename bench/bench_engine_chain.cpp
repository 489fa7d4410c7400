// The native engine's whole per-sample path on one thread: FLAC decode ->
// resample 44.1 -> 352.8 kHz -> NativeDsp with every stage on, including the
// pump's integer/float conversions. Run by hand; prints x real time.
#include "engine/IPcmDecoder.h"
#include "engine/NativeDsp.h"
#include "engine/PolyphaseResampler.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace BenchSupport;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wav = dir.path() + "/src.wav", flac = dir.path() + "/src.flac";
    if (!run("sox", {"-D", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "120", "pinknoise", "vol", "0.25"})
        || !run("flac", {"-s", "-f", "-o", flac, wav}))
        return 1;

    for (const int effect : {1, 2}) {
        double decodeT = 0, resampleT = 0, dspT = 0;
        uint64_t inFrames = 0;
        const double total = bestOf(3, [&] {
            auto dec = createPcmDecoder("flac");
            if (!dec->open(flac))
                return;
            PolyphaseResampler rs;
            rs.prepare(44100, 352800);
            NativeDsp dsp;
            dsp.setLoudness(true);
            dsp.setMidDensity(true);
            dsp.setCrossfeedHp1(true);
            dsp.setEffectMode(effect);
            dsp.configure(352800);
            const size_t cap = size_t(4096 / rs.step()) + 64;
            std::vector<int32_t> in(2 * 4096), out(2 * cap);
            std::vector<float> fl(2 * cap);
            double t0 = 0;
            decodeT = resampleT = dspT = 0;
            inFrames = 0;
            for (;;) {
                t0 = threadSeconds();
                const uint64_t n = dec->readFrames(in.data(), 4096);
                decodeT += threadSeconds() - t0;
                t0 = threadSeconds();
                const size_t m = n ? rs.process(in.data(), n, out.data(), cap) : rs.flush(out.data(), cap);
                resampleT += threadSeconds() - t0;
                t0 = threadSeconds();
                for (size_t i = 0; i < 2 * m; ++i)
                    fl[i] = float(out[i]) * (1.0f / 2147483648.0f);
                dsp.process(fl.data(), m);
                for (size_t i = 0; i < 2 * m; ++i) {
                    const double v = std::clamp(double(fl[i]) * 2147483648.0, -2147483648.0, 2147483647.0);
                    out[i] = int32_t(v);
                }
                dspT += threadSeconds() - t0;
                inFrames += n;
                if (n == 0)
                    break;
            }
        });
        const double audio = double(inFrames) / 44100;
        std::printf("chain (FLAC 44.1/16 %.0f s -> 352.8 kHz -> loudness+mid+HP1+%s): %.3f s = %.0fx real time "
                    "[decode %.3f s, resample %.3f s, dsp+conversion %.3f s]\n",
                    audio, effect == 1 ? "wow" : "hall", total, audio / total, decodeT, resampleT, dspT);
    }
    return 0;
}
