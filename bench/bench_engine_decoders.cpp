// FlacPcmDecoder against `flac -d` to /dev/null on two-minute files, plus the
// other decoders' throughput for reference. Run by hand; prints figures.
#include "engine/decode/IPcmDecoder.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace BenchSupport;

namespace {

// Each of the five passes creates its own decoder, opens the file and reads it to the end, so
// opening counts towards the time. The return value is the best pass in seconds, and framesOut
// receives the length of one pass in frames.
double decodeSeconds(const QString &path, const QString &ext, uint64_t *framesOut)
{
    // Interleaved samples, two per frame: 4096 stereo frames need 8192 values. The sources are
    // made with two channels to match.
    std::vector<int32_t> buf(4096 * 2);
    uint64_t frames = 0;
    const double t = bestOf(5, [&] {
        auto d = createPcmDecoder(ext);
        if (!d->open(path))
            return;
        // Starts again from zero in each pass; otherwise five passes over a two-minute file would
        // report ten minutes.
        frames = 0;
        // A return of 0 frames ends the pass. Shorter reads are fine, since the count adds what
        // was really delivered.
        while (const uint64_t n = d->readFrames(buf.data(), 4096))
            frames += n;
    });
    *framesOut = frames;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Case {
        int rate, bits;
    };
    std::printf("decoder benchmark (best of 5, one thread)\n");
    for (const Case c : {Case{44100, 16}, Case{96000, 24}}) {
        const QString base = dir.path() + QStringLiteral("/src%1_%2").arg(c.rate).arg(c.bits);
        const QString wav = base + ".wav";
        // Two minutes of music-like material: pink noise with a tone mixed in.
        if (!run("sox", {"-D", "-n", "-r", QString::number(c.rate), "-b", QString::number(c.bits), "-c", "2", wav, "synth",
                         "120", "pinknoise", "sine", "mix", "220", "vol", "0.5"}))
            return 1;
        // The same WAV feeds each encoder, so all decoders work on the same audio. A tool that
        // fails ends the benchmark with exit code 1.
        if (!run("flac", {"-s", "-f", "-5", "-o", base + ".flac", wav}) || !run("wavpack", {"-q", "-y", wav, "-o", base + ".wv"})
            || !run("sox", {wav, base + ".aiff"}))
            return 1;

        uint64_t frames = 0;
        const double ours = decodeSeconds(base + ".flac", "flac", &frames);
        const double ref = bestOfCommand(5, "flac", {"-s", "-d", "-f", "-o", "/dev/null", base + ".flac"});
        // The length comes from the decoded frames, not from the requested 120 s: 5,292,000 frames
        // at 44100 Hz give 120 s.
        const double audio = double(frames) / c.rate;
        // The last figure is ref / ours, so above 1 means FlacPcmDecoder is faster: 0.5 s against
        // 0.6 s prints 1.20.
        std::printf("FLAC %d/%d  %.0f s: FlacPcmDecoder %.3f s (%.0fx real time), flac -d %.3f s (%.0fx); ours/flac speed %.2f\n",
                    c.rate / 1000, c.bits, audio, ours, audio / ours, ref, audio / ref, ref / ours);
        // The extension both completes the file name and selects the decoder. Each call overwrites
        // frames, so the FLAC length has to be used before this loop.
        for (const char *ext : {"wv", "wav", "aiff"}) {
            const double t = decodeSeconds(base + "." + ext, ext, &frames);
            std::printf("  %-4s decoder: %.3f s (%.0fx real time)\n", ext, t, double(frames) / c.rate / t);
        }
        const double wvref = bestOfCommand(3, "wvunpack", {"-q", "-y", base + ".wv", "-o", "/dev/null"});
        std::printf("  wvunpack to /dev/null: %.3f s\n", wvref);
    }
    return 0;
}
