#pragma once

// Small audio fixtures and helpers shared by the Player tests (header only:
// each test executable includes what it needs).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace PlayerFixtures {

// Runs a tool to completion; true on exit code 0.
inline bool run(const QString &program, const QStringList &args, QByteArray *errOut = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (errOut)
        *errOut = p.readAllStandardError();
    return p.exitCode() == 0;
}

// ffmpeg with a lavfi source: `source` is e.g. "sine=frequency=440:duration=1".
// Extra args go between the input and the output (codec, tags, channels).
inline bool ffmpegMake(const QString &out, const QString &source, const QStringList &extra)
{
    QDir().mkpath(QFileInfo(out).absolutePath());
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), source};
    args << extra << out;
    return run(QStringLiteral("ffmpeg"), args);
}

// A stereo tone of `seconds` at `rate` in the format the suffix implies.
inline bool tone(const QString &out, double seconds, int rate = 44100,
                 const QStringList &extra = {})
{
    const QString src = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2")
                            .arg(rate).arg(seconds);
    QStringList args{QStringLiteral("-ac"), QStringLiteral("2")};
    args << extra;
    return ffmpegMake(out, src, args);
}

// Integrated loudness in LUFS measured by ffmpeg's ebur128 filter; NaN on failure.
inline double integratedLoudness(const QString &file)
{
    QByteArray err;
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), file,
              QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"),
              QStringLiteral("null"), QStringLiteral("-")},
             &err))
        return NAN;
    static const QRegularExpression re(QStringLiteral(R"(I:\s+(-?[0-9.]+) LUFS)"));
    double last = NAN;
    auto it = re.globalMatch(QString::fromUtf8(err));
    while (it.hasNext())
        last = it.next().captured(1).toDouble();
    return last;  // the summary comes last
}

// The PCM of a WAV file as written by mpv's pcm output.
struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    std::vector<double> samples;  // interleaved, full scale = 1.0

    double rms(int channel) const
    {
        if (channels <= 0)
            return 0;
        double sum = 0;
        size_t n = 0;
        for (size_t i = size_t(channel); i < samples.size(); i += size_t(channels), ++n)
            sum += samples[i] * samples[i];
        return n ? std::sqrt(sum / double(n)) : 0;
    }
    double frames() const { return channels ? double(samples.size()) / channels : 0; }
};

// Reads a RIFF WAVE file (PCM 16/24/32 or float 32); sizes in the header are
// not trusted, the data runs to the end of the file.
inline Wav readWav(const QString &path)
{
    Wav w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return w;
    const QByteArray d = f.readAll();
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return w;
    qsizetype pos = 12;
    while (pos + 8 <= d.size()) {
        const QByteArray id = d.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(d.constData() + pos + 4);
        const qsizetype body = pos + 8;
        if (id == "fmt ") {
            const quint16 tag = qFromLittleEndian<quint16>(d.constData() + body);
            w.channels = qFromLittleEndian<quint16>(d.constData() + body + 2);
            w.rate = int(qFromLittleEndian<quint32>(d.constData() + body + 4));
            w.bits = qFromLittleEndian<quint16>(d.constData() + body + 14);
            w.isFloat = tag == 3;
            if (tag == 0xFFFE && size >= 40)
                w.isFloat = qFromLittleEndian<quint16>(d.constData() + body + 24) == 3;
        } else if (id == "data") {
            const int bytes = w.bits / 8;
            if (bytes <= 0 || w.channels <= 0)
                return w;
            const char *p = d.constData() + body;
            const qsizetype n = (d.size() - body) / bytes;
            w.samples.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i, p += bytes) {
                double v = 0;
                if (w.isFloat && bytes == 4) {
                    v = double(qFromLittleEndian<float>(p));
                } else if (bytes == 2) {
                    v = qFromLittleEndian<qint16>(p) / 32768.0;
                } else if (bytes == 3) {
                    const qint32 s = qint32((quint32(quint8(p[0])) << 8) | (quint32(quint8(p[1])) << 16)
                                            | (quint32(quint8(p[2])) << 24));
                    v = s / 2147483648.0;
                } else if (bytes == 4) {
                    v = qFromLittleEndian<qint32>(p) / 2147483648.0;
                }
                w.samples.push_back(v);
            }
            return w;
        }
        pos = body + qsizetype(size) + (size & 1);
    }
    return w;
}

} // namespace PlayerFixtures
