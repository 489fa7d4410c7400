/*
 * Builds small WAV and AIFF files in memory, makes and converts PCM samples, and runs external
 * audio tools for tests. A test signal is a list of interleaved stereo integers; packLittle() or
 * packBig() turns it into file bytes, which go into a chunk for riff() or form(). For comparison
 * with a decoder's output, leftJustify() and rawToNative() bring expected and decoded samples to
 * the same 32-bit scale.
 */
#include "PcmFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstring>

namespace PcmFixtures {

QByteArray le16(uint16_t v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(b, 2);
}

QByteArray le32(uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    return QByteArray(b, 4);
}

QByteArray be16(uint16_t v)
{
    const char b[2] = {char(v >> 8), char(v & 0xFF)};
    return QByteArray(b, 2);
}

QByteArray be32(uint32_t v)
{
    const char b[4] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    return QByteArray(b, 4);
}

// A chunk's size field leaves out the pad byte that keeps the next chunk on an even offset, but
// the outer size counts it. One chunk with a 4-byte id and a 3-byte body gives 4 (type) + 8 + 3 +
// 1 = 16 as the outer size, in a file of 24 bytes.
static QByteArray container(const QByteArray &magic, const QList<Chunk> &chunks, const QByteArray &type, bool big)
{
    QByteArray body = type;
    for (const Chunk &c : chunks) {
        body += c.id;
        body += big ? be32(uint32_t(c.body.size())) : le32(uint32_t(c.body.size()));
        body += c.body;
        if (c.body.size() & 1)
            body += '\0';
    }
    return magic + (big ? be32(uint32_t(body.size())) : le32(uint32_t(body.size()))) + body;
}

QByteArray riff(const QList<Chunk> &chunks, const QByteArray &formType)
{
    return container("RIFF", chunks, formType, false);
}

QByteArray form(const QList<Chunk> &chunks, const QByteArray &formType)
{
    return container("FORM", chunks, formType, true);
}

QByteArray wavFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible, uint16_t subTag)
{
    // Bytes per frame: 2 channels of 16 bits give 4, so the byte rate at 44100 Hz is 176400.
    const uint16_t align = uint16_t(channels * bits / 8);
    QByteArray f = le16(extensible ? 0xFFFE : tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align)
        + le16(bits);
    // The extension makes the chunk 40 bytes instead of 16; the 22 counts what follows it: 2 + 4 +
    // 16. The format is then named by subTag, and tag is not used.
    if (extensible) {
        f += le16(22) + le16(bits) + le32(3); // cbSize, valid bits, channel mask
        // KSDATAFORMAT_SUBTYPE_xxx: the tag, then the fixed GUID tail.
        static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        f += le16(subTag) + QByteArray(reinterpret_cast<const char *>(tail), 14);
    }
    return f;
}

// Writes the 80-bit float in which AIFF stores its sample rate, big-endian. 44100 is 0.6729 *
// 2^16, so the biased exponent is 16 - 1 + 16383 = 0x400E and the bytes are 40 0E AC 44 followed
// by zeros. The mantissa's top bit is stored explicitly and is set because m is at least 0.5. Zero
// and negative values give ten zero bytes.
QByteArray extended80(double value)
{
    QByteArray out(10, '\0');
    if (value <= 0)
        return out;
    int exp = 0;
    const double m = std::frexp(value, &exp); // value = m * 2^exp, m in [0.5, 1)
    const uint64_t mantissa = uint64_t(std::ldexp(m, 64));
    const int biased = exp - 1 + 16383;
    out[0] = char((biased >> 8) & 0x7F);
    out[1] = char(biased & 0xFF);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = char((mantissa >> (56 - 8 * i)) & 0xFF);
    return out;
}

QByteArray aiffComm(uint16_t channels, uint32_t frames, uint16_t bits, double rate)
{
    return be16(channels) + be32(frames) + be16(bits) + extended80(rate);
}

// The offset field tells a reader how many filler bytes to skip. They are 0x55 and not zero, so a
// reader that ignores the offset yields visibly wrong samples.
QByteArray aiffSsnd(const QByteArray &data, uint32_t offset)
{
    return be32(offset) + be32(0) + QByteArray(int(offset), '\x55') + data;
}

QVector<int32_t> testSignal(int frames, int bits, uint32_t seed)
{
    QVector<int32_t> s(frames * 2);
    const int64_t maxv = (int64_t(1) << (bits - 1)) - 1;
    const int64_t minv = -(int64_t(1) << (bits - 1));
    // The extremes and their neighbours fill the first four stereo frames; for 16 bits they
    // include 32767 and -32768. A shorter signal gets only the first of them.
    const int64_t edges[8] = {0, maxv, minv, -1, 1, maxv - 1, minv + 1, 0};
    uint32_t x = seed * 2654435761u + 12345u;
    for (int i = 0; i < s.size(); ++i) {
        if (i < 8) {
            s[i] = int32_t(edges[i]);
            continue;
        }
        // A xorshift generator, so the same seed gives the same samples on each run. Sine and
        // noise together stay within 0.75 of full scale and cannot overflow.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // A sine with noise, so codecs see something music-like.
        const double v = 0.6 * std::sin(i * 0.01 + (i & 1)) + 0.3 * (double(x) / 4294967296.0 - 0.5);
        s[i] = int32_t(std::llround(v * double(maxv)));
    }
    return s;
}

QByteArray packLittle(const QVector<int32_t> &samples, int bits)
{
    QByteArray out;
    out.reserve(samples.size() * bits / 8);
    for (int32_t v : samples) {
        uint32_t u = uint32_t(v);
        // WAV stores 8-bit samples unsigned, so -128 becomes 0 and 127 becomes 255. packBig() has
        // no such step, since AIFF keeps them signed.
        if (bits == 8)
            u = uint32_t(v + 128);
        for (int b = 0; b < bits / 8; ++b)
            out += char((u >> (8 * b)) & 0xFF);
    }
    return out;
}

QByteArray packBig(const QVector<int32_t> &samples, int bits)
{
    QByteArray out;
    out.reserve(samples.size() * bits / 8);
    for (int32_t v : samples) {
        const uint32_t u = uint32_t(v);
        for (int b = bits / 8 - 1; b >= 0; --b)
            out += char((u >> (8 * b)) & 0xFF);
    }
    return out;
}

QVector<int32_t> leftJustify(const QVector<int32_t> &samples, int bits)
{
    QVector<int32_t> out(samples.size());
    // A 16-bit sample of 1 becomes 65536. The shift is done unsigned to keep negative samples well
    // defined; bits must be 1 to 32.
    for (int i = 0; i < samples.size(); ++i)
        out[i] = int32_t(uint32_t(samples[i]) << (32 - bits));
    return out;
}

QVector<int32_t> rawToNative(const QByteArray &raw, int bytes)
{
    QVector<int32_t> out(raw.size() / bytes);
    const auto *p = reinterpret_cast<const unsigned char *>(raw.constData());
    for (int i = 0; i < out.size(); ++i) {
        uint32_t u = 0;
        // Places little-endian bytes at the top of the word: with 2 bytes, 34 12 becomes
        // 0x12340000. An incomplete sample at the end is dropped.
        for (int b = 0; b < bytes; ++b)
            u |= uint32_t(p[i * bytes + b]) << (8 * (4 - bytes + b));
        out[i] = int32_t(u);
    }
    return out;
}

// Returns the exit code, or -1 when the program does not start, crashes or runs longer than five
// minutes. After a failed start or a timeout, out is left untouched.
int run(const QString &program, const QStringList &args, QByteArray *out)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return -1;
    // A tool that reads standard input sees its end at once instead of waiting.
    p.closeWriteChannel();
    if (!p.waitForFinished(300000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The codecs chat on stderr (clipping, legacy headers); show it only when
    // the tool failed.
    if (code != 0)
        qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
    return code;
}

bool haveTool(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool makeSineTrack(const QString &path, int seconds)
{
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                QStringLiteral("-c:a"), QStringLiteral("libvorbis"), path})
        == 0;
}

void saveSeed(const QString &target, const QString &name, const QByteArray &data)
{
    const QByteArray root = qgetenv("ONDEVA_BINARY_DIR");
    // Seeds are written only when the variable is set and the data is at most 65536 bytes; an
    // existing file of the same name is replaced.
    if (root.isEmpty() || data.size() > 64 * 1024)
        return;
    const QString dir = QFile::decodeName(root) + QStringLiteral("/fuzz-seeds/") + target;
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

} // namespace PcmFixtures
