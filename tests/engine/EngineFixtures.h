/*
 * Builds test tracks on disk and reads them back as samples for comparison. make() generates the
 * signal, wraps it as WAV or AIFF, and for FLAC or WavPack passes a temporary WAV to the
 * command-line encoder. decodeAll() returns what the engine's decoder reads from such a track,
 * while samplesOf() and withoutSilence() prepare captured output to be held against it. Samples
 * travel as interleaved stereo in int32_t, so a frame is two neighbouring values.
 */
#pragma once

// Small lossless tracks for the engine tests: a deterministic signal written as
// WAV or AIFF bytes directly, and FLAC / WavPack through the reference encoders
// (flac, wavpack). Every frame has a non-zero sample, so silence an output
// inserts (an under-run, the final padding) can be told apart from the music.

#include "engine/decode/IPcmDecoder.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstring>
#include <vector>

namespace EngineFixtures {

// Describes a file written by make(). `ext` has no dot and also selects the decoder; `frames`
// counts stereo pairs, not samples.
struct Track {
    QString path;
    QString ext;
    uint32_t rate = 0;
    uint32_t bits = 0;
    uint64_t frames = 0;
};

// Writes the lowest `bytes` bytes and drops the rest: -2 as a 16-bit sample becomes FE FF.
inline void putLe(QByteArray &b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char(v >> (8 * i)));
}

inline void putBe(QByteArray &b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.append(char(v >> (8 * i)));
}

// Right-justified signed samples of `bits` width, never a frame of two zeros.
inline std::vector<int32_t> signal(uint64_t frames, uint32_t bits, uint32_t seed)
{
    std::vector<int32_t> s(frames * 2);
    uint32_t x = seed * 2654435761u + 12345u;
    const int32_t maxv = (1 << (bits - 1)) - 1;
    for (uint64_t i = 0; i < frames * 2; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top bits of the generator, as its low bits repeat after short periods. For 16
        // bits, 0..65535 is shifted to -32768..32767.
        int32_t v = int32_t(x >> (32 - bits)) - (1 << (bits - 1));
        // withoutSilence() relies on this: a frame of zeros in the output cannot come from the
        // signal.
        if (v == 0)
            v = 1;
        s[i] = std::max(-maxv - 1, std::min(maxv, v));
    }
    return s;
}

inline QByteArray wavBytes(const std::vector<int32_t> &s, uint32_t rate, uint32_t bits)
{
    // Whole bytes only, so `bits` has to be a multiple of 8.
    const int bytes = int(bits / 8);
    QByteArray data;
    for (int32_t v : s)
        putLe(data, uint64_t(uint32_t(v)), bytes);
    QByteArray f("RIFF");
    // Counts what follows this field: "WAVE" 4, the fmt chunk 8 + 16, the data header 8, then the
    // samples.
    putLe(f, 4 + 24 + 8 + uint64_t(data.size()), 4);
    f += "WAVEfmt ";
    putLe(f, 16, 4);
    putLe(f, 1, 2);
    putLe(f, 2, 2);
    putLe(f, rate, 4);
    // Bytes per second: 44100 Hz at 16 bits gives 44100 * 2 * 2 = 176400.
    putLe(f, uint64_t(rate) * 2 * bytes, 4);
    putLe(f, 2 * bytes, 2);
    putLe(f, bits, 2);
    f += "data";
    putLe(f, uint64_t(data.size()), 4);
    return f + data;
}

inline QByteArray aiffBytes(const std::vector<int32_t> &s, uint32_t rate, uint32_t bits)
{
    const int bytes = int(bits / 8);
    QByteArray data;
    for (int32_t v : s)
        putBe(data, uint64_t(uint32_t(v)), bytes);
    QByteArray comm;
    putBe(comm, 2, 2);
    putBe(comm, s.size() / 2, 4);
    putBe(comm, bits, 2);
    // 80-bit extended rate.
    int exp = 0;
    uint64_t mant = rate;
    // Shifts the rate until its top bit is set, since this format stores the leading 1. The rate
    // must not be 0, or the loop would not end. 44100 takes 48 shifts, so the exponent below is
    // 16383 + 63 - 48 = 16398.
    while (!(mant & (1ull << 63))) {
        mant <<= 1;
        ++exp;
    }
    putBe(comm, uint64_t(16383 + 63 - exp), 2);
    putBe(comm, mant, 8);
    QByteArray f("FORM");
    // "AIFF" 4, the COMM chunk 8 + 18, the SSND header 8, its offset and block size 8, then the
    // samples.
    putBe(f, 4 + 8 + 18 + 8 + 8 + uint64_t(data.size()), 4);
    f += "AIFFCOMM";
    putBe(f, 18, 4);
    f += comm;
    f += "SSND";
    putBe(f, 8 + uint64_t(data.size()), 4);
    putBe(f, 0, 8);
    return f + data;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // False as well when the program cannot be started or runs longer than 60 s. The exit code
    // only counts after a normal exit.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes `dir`/`name`.`ext`; false when the file could not be made.
inline bool make(Track &t, const QString &dir, const QString &name, const QString &ext, uint32_t rate, uint32_t bits,
                 uint64_t frames, uint32_t seed)
{
    // Filled in before anything is written, so `t` names the path even when make() fails.
    t = Track{dir + "/" + name + "." + ext, ext, rate, bits, frames};
    const auto s = signal(frames, bits, seed);
    if (ext == "wav")
        return writeFile(t.path, wavBytes(s, rate, bits));
    if (ext == "aiff" || ext == "aif")
        return writeFile(t.path, aiffBytes(s, rate, bits));
    // The encoders' input gets a name of its own and stays in `dir` afterwards.
    const QString wav = dir + "/" + name + ".src.wav";
    if (!writeFile(wav, wavBytes(s, rate, bits)))
        return false;
    if (ext == "flac")
        return runTool("flac", {"-s", "-f", "-o", t.path, wav});
    if (ext == "wv")
        return runTool("wavpack", {"-q", "-y", wav, "-o", t.path});
    return false;
}

inline QByteArray monoWav(uint32_t rate, uint64_t frames)
{
    // Two bytes of 0x01 make the 16-bit sample 257, so this track has no silence either.
    QByteArray data(int(frames * 2), '\x01');
    QByteArray f("RIFF");
    putLe(f, 36 + uint64_t(data.size()), 4);
    f += "WAVEfmt ";
    putLe(f, 16, 4);
    putLe(f, 1, 2);
    putLe(f, 1, 2);
    putLe(f, rate, 4);
    putLe(f, rate * 2, 4);
    putLe(f, 2, 2);
    putLe(f, 16, 2);
    f += "data";
    putLe(f, uint64_t(data.size()), 4);
    return f + data;
}

// The track as the engine's own decoder delivers it.
inline std::vector<int32_t> decodeAll(const Track &t)
{
    std::vector<int32_t> out;
    auto d = createPcmDecoder(t.ext);
    // An empty result may mean a missing decoder or a failed open as well as a track without
    // frames.
    if (!d || !d->open(t.path))
        return out;
    std::vector<int32_t> block(4096 * 2);
    for (;;) {
        // May return fewer than 4096 frames, so only n * 2 samples of the block are taken over; 0
        // ends the track.
        const uint64_t n = d->readFrames(block.data(), 4096);
        if (n == 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
    }
    return out;
}

inline std::vector<int32_t> samplesOf(const QByteArray &bytes)
{
    // Bytes beyond the last whole 4-byte sample are ignored.
    std::vector<int32_t> v(size_t(bytes.size()) / 4);
    std::memcpy(v.data(), bytes.constData(), v.size() * 4);
    return v;
}

// Drops whole silent frames.
inline std::vector<int32_t> withoutSilence(const std::vector<int32_t> &s)
{
    std::vector<int32_t> out;
    out.reserve(s.size());
    // Steps by frames and keeps one with a zero in a single channel; an odd last sample is
    // dropped.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0) {
            out.push_back(s[i]);
            out.push_back(s[i + 1]);
        }
    return out;
}

} // namespace EngineFixtures
