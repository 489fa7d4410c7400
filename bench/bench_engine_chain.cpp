// The native engine's whole per-sample path on one thread: FLAC decode ->
// resample 44.1 -> 352.8 kHz -> NativeDsp with every stage on, including the
// pump's integer/float conversions. Run by hand; prints x real time.
#include "engine/decode/IPcmDecoder.h"
#include "engine/dsp/NativeDsp.h"
#include "engine/dsp/PcmConvert.h"
#include "engine/dsp/PolyphaseResampler.h"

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
        // total is the fastest of five passes. The stage times and inFrames are reset in each
        // pass, so they describe the last one and need not add up to total.
        const double total = bestOf(5, [&] {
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
            // Output room for one input block, reading step() as input frames per output frame:
            // 44100 / 352800 = 0.125, so 4096 input frames become 32768, plus 64 spare.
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
                // A read of 0 frames means the end of the stream; flush() then delivers what the
                // resampler still holds.
                const size_t m = n ? rs.process(in.data(), n, out.data(), cap) : rs.flush(out.data(), cap);
                resampleT += threadSeconds() - t0;
                t0 = threadSeconds();
                // The conversions count single samples, two per stereo frame, hence 2 * m, while
                // process() takes frames.
                PcmConvert::toUnitFloats(out.data(), fl.data(), 2 * m);
                dsp.process(fl.data(), m);
                PcmConvert::fromUnitFloats(fl.data(), out.data(), 2 * m);
                dspT += threadSeconds() - t0;
                inFrames += n;
                // Tested only here, at the bottom, so the flushed tail still goes through the DSP
                // and is timed before the loop ends.
                if (n == 0)
                    break;
            }
        });
        // Source duration in seconds, from input frames. For 120 s of audio, a total of 2 s would
        // print as 60x.
        const double audio = double(inFrames) / 44100;
        std::printf("chain (FLAC 44.1/16 %.0f s -> 352.8 kHz -> loudness+mid+HP1+%s): %.3f s = %.0fx real time "
                    "[decode %.3f s, resample %.3f s, dsp+conversion %.3f s]\n",
                    audio, effect == 1 ? "wow" : "hall", total, audio / total, decodeT, resampleT, dspT);
    }

    // Each stage alone over 10 s of pink noise at 352.8 kHz (block of 4096
    // frames, as the pump hands them over), in ns per stereo frame.
    {
        const size_t frames = 352800 * 10, block = 4096;
        std::vector<float> noise(2 * frames);
        uint32_t seed = 12345;
        // The fixed seed gives the same signal on every run. The 32-bit state wraps by design, and
        // reading it as signed and scaling by 0.25 / 2^31 keeps values within -0.25 to 0.25.
        for (float &v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed)) * (0.25f / 2147483648.0f);
        }
        struct Stage {
            const char *name;
            bool loud, mid, hp1;
            int effect;
        };
        // The combined rows can be set against the single ones to see what stages cost together.
        // Effect 0 stands for neither wow nor hall.
        const Stage stages[] = {{"loudness", true, false, false, 0}, {"mid-density", false, true, false, 0},
                                {"crossfeed", false, false, true, 0}, {"mid+crossfeed", false, true, true, 0},
                                {"mid+cross+wow", false, true, true, 1}, {"mid+cross+hall", false, true, true, 2}, {"wow", false, false, false, 1},
                                {"hall", false, false, false, 2}};
        for (const Stage &st : stages) {
            std::vector<float> work;
            const double t = bestOf(3, [&] {
                // process() works in place, so each pass needs a fresh copy of the noise. The copy
                // and the DSP set-up are inside the timed stretch.
                work = noise;
                NativeDsp dsp;
                dsp.setLoudness(st.loud);
                dsp.setMidDensity(st.mid);
                dsp.setCrossfeedHp1(st.hp1);
                dsp.setEffectMode(st.effect);
                dsp.configure(352800);
                // The 3528000 frames do not divide evenly by 4096: 861 full blocks leave 1344
                // frames, and std::min keeps the last call inside the buffer.
                for (size_t at = 0; at < frames; at += block)
                    dsp.process(work.data() + 2 * at, std::min(block, frames - at));
            });
            // For scale, 0.03528 s over 3528000 frames prints as 10 ns per frame.
            std::printf("  %-14s %.2f ns/frame\n", st.name, t * 1e9 / double(frames));
        }
    }
    return 0;
}
